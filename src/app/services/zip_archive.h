#pragma once
// Zip archives through the system minizip, the library the workbook writer
// already links: bundles, the workbook post-pass and the workbook reader read
// and write their archives here, one small wrapper over its C calls.
#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

namespace qor {

// One member as the archive's central directory states it.
struct ZipEntry {
    QByteArray raw_name;       // the stored bytes of the name
    bool utf8_name = false;    // general-purpose flag bit 11
    qint64 uncompressed_size = 0;
    qint64 compressed_size = 0;
    quint32 crc = 0;
    quint32 dos_date = 0;      // the stored DOS date and time
    int method = 0;            // 0 stored, 8 deflated
    quint64 directory_offset = 0;  // where the member's central record lies
};

class ZipReader {
public:
    explicit ZipReader(const QString &path);
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    bool is_open() const { return zip_ != nullptr; }
    // Every member in the order of the central directory; false when the
    // directory cannot be walked to its end.
    bool list(std::vector<ZipEntry> &out);
    // The member's bytes as a sequential device, inflated, or (raw) as they
    // are stored. One member is open at a time; the device fails its reads
    // when the member's data or checksum is damaged. Null when it cannot be
    // opened.
    std::unique_ptr<QIODevice> open(const ZipEntry &entry, bool raw = false);

private:
    friend class ZipMemberDevice;
    void *zip_ = nullptr;
};

class ZipWriter {
public:
    // Creates (or truncates) the archive; members of any size (zip64).
    explicit ZipWriter(const QString &path);
    ~ZipWriter();  // closes what is still open, without a verdict
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    bool is_open() const { return zip_ != nullptr; }
    // A deflated (level > 0) or stored (level 0) member from a device read to
    // its end. Non-ASCII names are written as UTF-8 with flag bit 11 set.
    bool add(const QString &name, QIODevice &source, const QDateTime &when, int level = -1,
             quint32 external_attributes = 0);
    bool add(const QString &name, const QByteArray &bytes, quint32 dos_date, int level = -1);
    // A member copied as it is stored in another archive, without inflating it.
    bool add_raw(const ZipEntry &entry, const QString &name, QIODevice &stored_bytes);
    // Writes the central directory; false when anything of the archive failed.
    bool close();

private:
    bool open_member(const QString &name, quint32 dos_date, int method, int level, bool raw, quint32 external);
    bool write(const char *data, qint64 size);
    void *zip_ = nullptr;
    bool failed_ = false;
};

// The DOS date and time of a moment in local time (1980 at the earliest).
quint32 zip_dos_date(const QDateTime &when);

} // namespace qor
