/*
 * Reads and writes zip archives over one minizip handle per object, with failures reported as
 * false or null instead of exceptions. On the reading side, list() walks the central directory and
 * records each member's offset, and open() jumps back to such an offset and wraps the member in a
 * sequential device. That device works on the reader's own handle, so it must be gone before the
 * reader is, and before the next member is opened. On the writing side each add opens a member,
 * writes it in chunks and closes it. The first failure sticks in failed_, which blocks later
 * members and makes close() return false.
 */
#include "app/services/zip_archive.h"

#include <QFile>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

namespace qor {

namespace {

// Bit 11 of a member's flags (1 << 11 = 0x800): list() tests it, and open_member() sets it for
// names outside ASCII.
constexpr uLong kUtf8NameFlag = 0x800;
// "Made by" Unix (3), zip format version 6.3, the version that defines UTF-8 names.
constexpr uLong kMadeBy = (3u << 8) | 63u;
constexpr qint64 kChunk = 1 << 20;

unzFile unz(void *p) { return static_cast<unzFile>(p); }
zipFile zf(void *p) { return static_cast<zipFile>(p); }

// Sizes come unsigned from the archive; one above the qint64 maximum is capped there, since a
// plain cast would turn it negative.
qint64 clamp64(ZPOS64_T v) {
    return static_cast<qint64>(std::min<ZPOS64_T>(v, static_cast<ZPOS64_T>(std::numeric_limits<qint64>::max())));
}

bool is_ascii(const QString &s) {
    return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

} // namespace

// The open member of a reader, read front to back.
class ZipMemberDevice : public QIODevice {
public:
    // The member must already be open on the handle; the device takes over closing it, but not the
    // handle itself.
    explicit ZipMemberDevice(void *zip) : zip_(zip) { QIODevice::open(QIODevice::ReadOnly); }
    ~ZipMemberDevice() override { finish(); }
    bool isSequential() const override { return true; }
    void close() override {
        finish();
        QIODevice::close();
    }

protected:
    qint64 readData(char *data, qint64 max) override {
        // After the end the verdict is repeated on each further read: 0 for a good member, -1 for
        // a damaged one. The closed member is not touched again.
        if (done_) return failed_ ? -1 : 0;
        const int want = static_cast<int>(std::min<qint64>(max, std::numeric_limits<int>::max()));
        if (want == 0) return 0;
        const int n = unzReadCurrentFile(unz(zip_), data, static_cast<unsigned>(want));
        if (n > 0) return n;
        // The end, or damage: the checksum is checked when the member closes.
        failed_ = n < 0;
        // A result of 0 still needs the close, because minizip reports a checksum mismatch only
        // there. A mismatch thus turns the end of the data into a failed read, after the bytes
        // themselves were handed out.
        finish();
        return failed_ ? -1 : 0;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    // Runs at most once per device, whether the end of the data, close() or the destructor comes
    // first; a second close could hit a member opened later on the same handle.
    void finish() {
        if (done_) return;
        done_ = true;
        if (unzCloseCurrentFile(unz(zip_)) != UNZ_OK) failed_ = true;
    }
    void *zip_;
    bool done_ = false;
    bool failed_ = false;
};

ZipReader::ZipReader(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    zip_ = unzOpen64(name.constData());
}

ZipReader::~ZipReader() {
    if (zip_) unzClose(unz(zip_));
}

// On false, `out` may still hold the members read before the failure, so callers must check the
// result and not just the list.
bool ZipReader::list(std::vector<ZipEntry> &out) {
    out.clear();
    if (!zip_) return false;
    int rc = unzGoToFirstFile(unz(zip_));
    while (rc == UNZ_OK) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(unz(zip_), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
        // The first info call gives the name's length, the second fills a buffer of exactly that
        // size. The bytes stay undecoded; utf8_name tells how they were meant.
        QByteArray name(static_cast<qsizetype>(info.size_filename), Qt::Uninitialized);
        if (info.size_filename > 0 &&
            unzGetCurrentFileInfo64(unz(zip_), nullptr, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                                    nullptr, 0) != UNZ_OK)
            return false;
        ZipEntry e;
        e.raw_name = name;
        e.utf8_name = (info.flag & kUtf8NameFlag) != 0;
        e.uncompressed_size = clamp64(info.uncompressed_size);
        e.compressed_size = clamp64(info.compressed_size);
        e.crc = static_cast<quint32>(info.crc);
        e.dos_date = static_cast<quint32>(info.dosDate);
        e.method = static_cast<int>(info.compression_method);
        e.directory_offset = unzGetOffset64(unz(zip_));
        out.push_back(std::move(e));
        rc = unzGoToNextFile(unz(zip_));
    }
    return rc == UNZ_END_OF_LIST_OF_FILE;
}

// The entry must come from list() on the same archive, as only its directory_offset is used to
// find the member.
std::unique_ptr<QIODevice> ZipReader::open(const ZipEntry &entry, bool raw) {
    if (!zip_ || unzSetOffset64(unz(zip_), entry.directory_offset) != UNZ_OK) return nullptr;
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(unz(zip_), &method, &level, raw ? 1 : 0) != UNZ_OK) return nullptr;
    return std::make_unique<ZipMemberDevice>(zip_);
}

quint32 zip_dos_date(const QDateTime &when) {
    const QDateTime t = when.isValid() ? when.toLocalTime() : QDateTime::currentDateTime();
    const int year = std::max(1980, t.date().year());
    // Packs year, month, day, hour, minute and half seconds from the high bits down. 2026-12-01
    // 08:00:02 local time gives 46, 12, 1, 8, 0 and 1, which is 0x5D814001. Odd seconds round
    // down, and a year before 1980 is raised to 1980 with its month and day kept.
    return static_cast<quint32>(((year - 1980) << 25) | (t.date().month() << 21) | (t.date().day() << 16) |
                                (t.time().hour() << 11) | (t.time().minute() << 5) | (t.time().second() / 2));
}

ZipWriter::ZipWriter(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    zip_ = zipOpen64(name.constData(), APPEND_STATUS_CREATE);
}

ZipWriter::~ZipWriter() {
    if (zip_) zipClose(zf(zip_), nullptr);
}

bool ZipWriter::open_member(const QString &name, quint32 dos_date, int method, int level, bool raw,
                            quint32 external) {
    if (!zip_ || failed_) return false;
    zip_fileinfo zi{};
    zi.dosDate = dos_date;
    zi.external_fa = external;
    // ASCII names have the same bytes in Latin-1 and UTF-8, so they go without the flag. The last
    // argument of the call below turns on zip64 for the member, as its size is not known in
    // advance.
    const bool utf8 = !is_ascii(name);
    const QByteArray encoded = utf8 ? name.toUtf8() : name.toLatin1();
    if (zipOpenNewFileInZip4_64(zf(zip_), encoded.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, method, level,
                                raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeBy,
                                utf8 ? kUtf8NameFlag : 0u, 1) != ZIP_OK) {
        failed_ = true;
        return false;
    }
    return true;
}

// Splits the data so that each length fits minizip's unsigned parameter; size 0 writes nothing and
// succeeds. A failure is only returned here, and the callers record it in failed_.
bool ZipWriter::write(const char *data, qint64 size) {
    while (size > 0) {
        const unsigned n = static_cast<unsigned>(std::min<qint64>(size, kChunk));
        if (zipWriteInFileInZip(zf(zip_), data, n) != ZIP_OK) return false;
        data += n;
        size -= n;
    }
    return true;
}

bool ZipWriter::add(const QString &name, QIODevice &source, const QDateTime &when, int level, quint32 external) {
    const int method = level == 0 ? 0 : Z_DEFLATED;
    if (!open_member(name, zip_dos_date(when), method, level == 0 ? 0 : level, false, external)) return false;
    QByteArray buf(kChunk, Qt::Uninitialized);
    bool ok = true;
    while (ok) {
        const qint64 n = source.read(buf.data(), kChunk);
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = write(buf.constData(), n);
    }
    // The member is closed even after a failed read or write, so that the handle is not left with
    // an open member; `ok` keeps the earlier failure.
    const bool closed = zipCloseFileInZip(zf(zip_)) == ZIP_OK;
    if (!ok || !closed) failed_ = true;
    return !failed_;
}

bool ZipWriter::add(const QString &name, const QByteArray &bytes, quint32 dos_date, int level) {
    const int method = level == 0 ? 0 : Z_DEFLATED;
    if (!open_member(name, dos_date, method, level == 0 ? 0 : level, false, 0)) return false;
    const bool ok = write(bytes.constData(), bytes.size());
    const bool closed = zipCloseFileInZip(zf(zip_)) == ZIP_OK;
    if (!ok || !closed) failed_ = true;
    return !failed_;
}

bool ZipWriter::add_raw(const ZipEntry &entry, const QString &name, QIODevice &stored_bytes) {
    if (!open_member(name, entry.dos_date, entry.method, Z_DEFAULT_COMPRESSION, true, 0)) return false;
    const QByteArray data = stored_bytes.readAll();
    // `stored_bytes` has to deliver the raw form of `entry`. A read that breaks off yields fewer
    // bytes than compressed_size and is caught here before anything is written.
    const bool ok = data.size() == entry.compressed_size && write(data.constData(), data.size());
    // Minizip never sees the inflated data of a raw member, so its size and checksum are carried
    // over from the source entry.
    const bool closed =
        zipCloseFileInZipRaw64(zf(zip_), static_cast<ZPOS64_T>(entry.uncompressed_size), entry.crc) == ZIP_OK;
    if (!ok || !closed) failed_ = true;
    return !failed_;
}

bool ZipWriter::close() {
    if (!zip_) return false;
    const bool closed = zipClose(zf(zip_), nullptr) == ZIP_OK;
    // Cleared whatever the outcome, so the destructor does not close the handle a second time;
    // another close() returns false.
    zip_ = nullptr;
    return closed && !failed_;
}

} // namespace qor
