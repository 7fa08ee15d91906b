// Archives that unpack to far more than they weigh, or that understate what
// they hold: bundles and workbooks refuse them by the limit of each member's
// kind or by the free space, and leave nothing of them on the disk. The
// bombs are made here, streamed through zlib: none is ever held in memory.
#include "app/i18n.h"
#include "app/services/archive_limits.h"
#include "app/services/project_db_service.h"
#include "app/services/project_data_files.h"
#include "app/services/xlsx_reader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zlib.h>

#include <cstring>
#include <optional>
#include <vector>

using namespace qor;

namespace {

// 64 bits wide, so products such as 300 * MiB are computed in qint64.
constexpr qint64 MiB = qint64(1) << 20;

// One member: `actual` bytes of zeros (or `content` when given), deflated;
// the sizes the local header and the central directory state, when they are
// to lie.
struct Member {
    QByteArray name;
    // Used while content is null. An empty but non-null content counts as given, and then this
    // number is ignored.
    qint64 actual = 0;
    QByteArray content;
    // Left unset, a stated size falls back to the true one. The two can be set apart, so that a
    // member may lie in one place and be honest in the other.
    std::optional<quint32> local_size;
    std::optional<quint32> central_size;
};

// ZIP stores its numbers with the low byte first, whatever the machine: put32 of 0x04034b50 writes
// 50 4b 03 04, the "PK" mark that opens a member.
void put16(QByteArray &b, quint32 v) {
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}
void put32(QByteArray &b, quint32 v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

// Builds both kinds of header, which share their middle fields. The central one adds the "made by"
// field in front and 14 bytes before the name, so it takes 46 bytes plus the name against 30 for
// the local one. The offset is ignored for a local header.
QByteArray header(quint32 signature, bool central, quint32 crc, quint32 csize, quint32 usize, const QByteArray &name,
                  quint32 offset) {
    QByteArray h;
    put32(h, signature);
    if (central) put16(h, 20);  // made by
    put16(h, 20);                // version needed
    // With no flags set, readers expect the sizes in the local header itself and not in a
    // descriptor after the data, which is why write_zip has to go back and fill them in.
    put16(h, 0);                 // flags
    put16(h, 8);                 // deflate
    put16(h, 0);                 // time
    // The day is in the low five bits and the month above it: 1 << 5 | 1 = 0x21, with year 0
    // standing for 1980.
    put16(h, 0x21);              // date: 1980-01-01
    put32(h, crc);
    put32(h, csize);
    put32(h, usize);
    put16(h, static_cast<quint32>(name.size()));
    put16(h, 0);  // extra
    if (central) {
        put16(h, 0);  // comment
        put16(h, 0);  // disk
        put16(h, 0);  // internal attributes
        put32(h, 0);  // external attributes
        put32(h, offset);
    }
    h.append(name);
    return h;
}

// Writes the members one after another and gathers their directory entries in memory, then appends
// the directory and the end record. There are no 64-bit extensions, so sizes and offsets must stay
// below 4 GiB.
bool write_zip(const QString &path, const std::vector<Member> &members) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray directory;
    // One buffer of zeros is fed to the compressor over and over, so a member of 300 MiB costs no
    // more memory than one of 1 MiB.
    const QByteArray zeros(static_cast<int>(MiB), '\0');
    std::vector<char> out(static_cast<size_t>(MiB));
    for (const Member &m : members) {
        const qint64 offset = f.pos();
        // Placeholder header, rewritten once the sizes are known.
        f.write(header(0x04034b50, false, 0, 0, 0, m.name, 0));
        z_stream z{};
        // Negative window bits select a raw deflate stream, the form ZIP members take; a positive
        // value would wrap it in a zlib header and checksum.
        if (deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
        uLong crc = crc32(0, nullptr, 0);
        qint64 left = m.content.isNull() ? m.actual : m.content.size();
        qint64 csize = 0;
        // Compresses one piece of input and writes what comes out. A completely filled output
        // buffer may mean that more is waiting, so the loop runs until deflate leaves room in it.
        const auto pump = [&](const char *data, qint64 n, int flush) {
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
            z.avail_in = static_cast<uInt>(n);
            do {
                z.next_out = reinterpret_cast<Bytef *>(out.data());
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, flush);
                const qint64 made = static_cast<qint64>(out.size()) - z.avail_out;
                f.write(out.data(), made);
                csize += made;
            } while (z.avail_out == 0);
        };
        if (!m.content.isNull()) {
            crc = crc32(crc, reinterpret_cast<const Bytef *>(m.content.constData()), static_cast<uInt>(m.content.size()));
            pump(m.content.constData(), m.content.size(), Z_FINISH);
        } else {
            while (left > 0) {
                const qint64 n = std::min<qint64>(left, MiB);
                crc = crc32(crc, reinterpret_cast<const Bytef *>(zeros.constData()), static_cast<uInt>(n));
                left -= n;
                // left has already been lowered, so the last piece sees 0 and closes the stream.
                // For 200 MiB that is 199 rounds with Z_NO_FLUSH and one with Z_FINISH.
                pump(zeros.constData(), n, left > 0 ? Z_NO_FLUSH : Z_FINISH);
            }
            // The loop above does not run for a member of no bytes, yet even empty deflate data
            // needs its end marker.
            if (m.actual == 0) pump(zeros.constData(), 0, Z_FINISH);
        }
        deflateEnd(&z);
        const quint32 real = static_cast<quint32>(m.content.isNull() ? m.actual : m.content.size());
        const qint64 end = f.pos();
        // The new header is as long as the placeholder because the name is the same, so the
        // compressed data behind it is not touched.
        f.seek(offset);
        // The checksum and the compressed size are true in every case; the unpacked size is the
        // one value that can be made to lie.
        f.write(header(0x04034b50, false, static_cast<quint32>(crc), static_cast<quint32>(csize),
                       m.local_size.value_or(real), m.name, 0));
        f.seek(end);
        directory.append(header(0x02014b50, true, static_cast<quint32>(crc), static_cast<quint32>(csize),
                                m.central_size.value_or(real), m.name, static_cast<quint32>(offset)));
    }
    // The directory begins here, and the end record needs this position for a reader to find it.
    const qint64 at = f.pos();
    f.write(directory);
    QByteArray eocd;
    put32(eocd, 0x06054b50);
    put16(eocd, 0);
    put16(eocd, 0);
    // The count is written twice, once for this disk and once for the whole archive; they agree as
    // there is one disk.
    put16(eocd, static_cast<quint32>(members.size()));
    put16(eocd, static_cast<quint32>(members.size()));
    put32(eocd, static_cast<quint32>(directory.size()));
    put32(eocd, static_cast<quint32>(at));
    put16(eocd, 0);
    f.write(eocd);
    return f.error() == QFileDevice::NoError;
}

// Limits small enough for bombs of a few hundred MiB, restored after.
class ArchiveBombs : public ::testing::Test {
protected:
    // The two limits differ, so a member between them, such as one of 80 or 100 MiB, shows which
    // limit was applied to it.
    void SetUp() override {
        ArchiveLimits limits;
        limits.document_bytes = 64 * MiB;
        limits.video_bytes = 128 * MiB;
        set_archive_limits_for_tests(limits);
    }
    // Limits and language are set for the whole process, so both go back even for tests that
    // changed one of them; later tests would inherit them otherwise.
    void TearDown() override {
        reset_archive_limits_for_tests();
        i18n::set_language(i18n::kEnglish);
    }
    QString file(const QString &name) const { return dir.filePath(name); }
    // Hidden files are included so that a leftover temporary file shows up as well. The list is
    // sorted because QDirIterator promises no order. A folder that does not exist gives an empty
    // list.
    QStringList files_under(const QString &root) const {
        QStringList out;
        for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            out << QDir(root).relativeFilePath(it.next());
        out.sort();
        return out;
    }
    QTemporaryDir dir;
};

// The length of 13 leaves out the terminating zero.
const QByteArray kVideo("a small video", 13);

} // namespace

TEST_F(ArchiveBombs, BundleMembersAreRefusedAndNothingOfThemStays) {
    struct Case {
        const char *what;
        std::vector<Member> members;
        ProjectBundleError::Kind kind;  // Io: the archive is found damaged
        const char *refused;            // the member named, for a refusal
    };
    // In most cases a harmless video comes first, so the refusal may find something already
    // unpacked, and that has to go too. The manifest's 100 MiB would pass as a video: it is
    // refused because it is held to the 64 MiB for documents.
    const std::vector<Case> cases = {
        {"a project file of 300 MiB", {{"videos/a.mp4", 0, kVideo}, {"Line.qor", 300 * MiB}},
         ProjectBundleError::Kind::TooLarge, "Line.qor"},
        {"a manifest of 100 MiB", {{"videos/a.mp4", 0, kVideo}, {"manifest.json", 100 * MiB}},
         ProjectBundleError::Kind::TooLarge, "manifest.json"},
        {"a video past the video limit", {{"videos/big.mp4", 200 * MiB}}, ProjectBundleError::Kind::TooLarge,
         "videos/big.mp4"},
        // Both headers say 1000 bytes; the stream holds 300 MiB.
        {"an understated project file", {{"videos/a.mp4", 0, kVideo}, {"Line.qor", 300 * MiB, {}, 1000, 1000}},
         ProjectBundleError::Kind::Io, nullptr},
        // The local header claims 300 MiB, the directory 1000 bytes.
        {"a local header that lies", {{"videos/a.mp4", 0, kVideo}, {"Line.qor", 300 * MiB, {}, {}, 1000}},
         ProjectBundleError::Kind::Io, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString zip = file(QStringLiteral("Line.zip"));
        ASSERT_TRUE(write_zip(zip, c.members));
        // Shows that the archive really is a bomb: under 2 MiB on the disk for members of 100 to
        // 300 MiB.
        ASSERT_LT(QFileInfo(zip).size(), 2 * MiB);
        try {
            ProjectDatabaseService::extract_project_bundle(zip);
            ADD_FAILURE() << "extracted";
        } catch (const ProjectBundleError &e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            // The damaged archives have no member to name, so their refusal is not looked at.
            if (c.refused) {
                ASSERT_TRUE(e.refusal().has_value());
                EXPECT_EQ(e.refusal()->member, QLatin1String(c.refused));
            }
        } catch (const std::exception &e) {
            ADD_FAILURE() << "other error: " << e.what();
        }
        // Nothing of the extraction is left, not even its folder.
        EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("Line"))))
            << files_under(file(QStringLiteral("Line"))).join(QStringLiteral(" ")).toStdString();
        // Clears what a failed case might leave, so that it cannot spoil the next one.
        QDir(file(QStringLiteral("Line"))).removeRecursively();
    }
}

TEST_F(ArchiveBombs, BundleVideosMayBeLargeButNotLargerThanTheFreeSpace) {
    // A video past the document limit is fine; the project file next to it too.
    const QString zip = file(QStringLiteral("Line.zip"));
    // 80 MiB lies between the document limit of 64 and the video limit of 128. With no project
    // file inside, the call ends in NoProject, but after unpacking, so the video can be measured
    // on the disk.
    ASSERT_TRUE(write_zip(zip, {{"videos/a.mp4", 80 * MiB}, {"notes.txt", 0, QByteArray("x")}}));
    try {
        ProjectDatabaseService::extract_project_bundle(zip);
        ADD_FAILURE() << "a bundle without a project file opened";
    } catch (const ProjectBundleError &e) {
        EXPECT_EQ(e.kind(), ProjectBundleError::Kind::NoProject) << e.what();
    }
    EXPECT_EQ(QFileInfo(file(QStringLiteral("Line/videos/a.mp4"))).size(), 80 * MiB);
    // A missing project file leaves the unpacked files in place, unlike a refusal, so the test
    // removes them before its second half.
    QDir(file(QStringLiteral("Line"))).removeRecursively();

    // With 50 MiB free the same video is refused before a byte is written,
    // and an earlier extraction's files stay as they were.
    QDir().mkpath(file(QStringLiteral("Line")));
    // The temporary QFile closes at the end of the statement and leaves an empty file behind.
    ASSERT_TRUE(QFile(file(QStringLiteral("Line/earlier.txt"))).open(QIODevice::WriteOnly));
    // Starts from the limits set in SetUp, so the free space is the one thing that changes and the
    // 80 MiB video still passes the video limit.
    ArchiveLimits limits = archive_limits();
    QStringList asked;
    // Stands in for the disk's real free space. The folders asked about are recorded, so that the
    // test can tell that the refusal came from this answer.
    limits.free_bytes = [&asked](const QString &folder) {
        asked << folder;
        return 50 * MiB;
    };
    set_archive_limits_for_tests(limits);
    i18n::set_language(i18n::kKorean);
    try {
        ProjectDatabaseService::extract_project_bundle(zip);
        ADD_FAILURE() << "extracted";
    } catch (const ProjectBundleError &e) {
        EXPECT_EQ(e.kind(), ProjectBundleError::Kind::NoSpace);
        // Goes through an exception_ptr, so the refusal must be recoverable without the caller
        // knowing which reader threw it.
        const auto refusal = archive_refusal_of(std::make_exception_ptr(e));
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(archive_refusal_text(*refusal),
                  QStringLiteral("파일을 열 수 없습니다. \"videos/a.mp4\"의 압축을 풀려면 대상 폴더의 여유 공간(50 MB)보다 "
                                 "더 많은 공간이 필요합니다."));
    }
    EXPECT_FALSE(asked.isEmpty());
    // The folder existed beforehand, so it must survive with its earlier file and nothing of the
    // refused video beside it.
    EXPECT_EQ(files_under(file(QStringLiteral("Line"))), QStringList{QStringLiteral("earlier.txt")});
}

TEST_F(ArchiveBombs, WorkbookPartsPastTheLimitAreRefused) {
    // Names xl/workbook.xml as the main part, which leads the reader to the oversized member.
    const QByteArray rels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
    struct Case {
        const char *what;
        Member bomb;
        XlsxReadError::Kind kind;
    };
    const std::vector<Case> cases = {
        {"a workbook part of 300 MiB", {"xl/workbook.xml", 300 * MiB}, XlsxReadError::Kind::TooLarge},
        {"an understated workbook part", {"xl/workbook.xml", 300 * MiB, {}, 1000, 1000}, XlsxReadError::Kind::Io},
        {"a local header that lies", {"xl/workbook.xml", 300 * MiB, {}, {}, 1000}, XlsxReadError::Kind::Io},
        {"package relationships of 100 MiB", {"_rels/.rels", 100 * MiB}, XlsxReadError::Kind::TooLarge},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString book = file(QStringLiteral("book.xlsx"));
        std::vector<Member> members;
        // Added unless the bomb is this very part; otherwise the archive would hold two members of
        // the same name.
        if (c.bomb.name != "_rels/.rels") members.push_back({"_rels/.rels", 0, rels});
        members.push_back(c.bomb);
        ASSERT_TRUE(write_zip(book, members));
        try {
            read_xlsx_sheets(book);
            ADD_FAILURE() << "read";
        } catch (const XlsxReadError &e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            if (c.kind == XlsxReadError::Kind::TooLarge) {
                ASSERT_TRUE(e.refusal().has_value());
                EXPECT_EQ(e.refusal()->member, QString::fromLatin1(c.bomb.name));
                // Workbook parts are held to the document limit, 64 MiB in this fixture.
                EXPECT_EQ(e.refusal()->limit_bytes, 64 * MiB);
            }
        }
    }
}

TEST_F(ArchiveBombs, RefusalsAreToldInTheUsersLanguage) {
    const ArchiveRefusal large{ArchiveRefusal::Reason::TooLarge, QStringLiteral("Line.qor"), 256 * MiB};
    // For lack of space the number is the free space, not a limit. It is rounded up for display:
    // one byte over 10 MiB reads as 11 MB, while an exact 256 MiB stays 256 MB.
    const ArchiveRefusal space{ArchiveRefusal::Reason::NoSpace, QStringLiteral("videos/a.mp4"), 10 * MiB + 1};
    i18n::set_language(i18n::kEnglish);
    EXPECT_EQ(archive_refusal_text(large), QStringLiteral("The file cannot be opened: its part \"Line.qor\" unpacks to "
                                                          "more than 256 MB, more than a part of its kind may hold."));
    EXPECT_EQ(archive_refusal_text(space),
              QStringLiteral("The file cannot be opened: unpacking \"videos/a.mp4\" needs more space than the folder it "
                             "goes to has free (11 MB)."));
    i18n::set_language(i18n::kChinese);
    EXPECT_EQ(archive_refusal_text(large),
              QStringLiteral("无法打开该文件：其中的部分“Line.qor”解压后超过 256 MB，超出此类部分允许的大小。"));
    i18n::set_language(i18n::kKorean);
    EXPECT_EQ(archive_refusal_text(large), QStringLiteral("파일을 열 수 없습니다. 포함된 항목 \"Line.qor\"의 압축을 풀면 256 MB를 "
                                                          "넘어, 이 종류의 항목에 허용된 크기를 초과합니다."));

    // A workbook refused after the project reader failed on the same file:
    // the refusal is what the user hears.
    const auto other = std::make_exception_ptr(std::runtime_error("not a project file"));
    const auto refused = std::make_exception_ptr(XlsxReadError(large, "too large"));
    // Exception pointers compare equal when they refer to the same exception object, so these
    // lines check which one was picked. The refusal wins in either position; with no refusal among
    // them, the first error is kept.
    EXPECT_EQ(preferred_read_error(other, refused), refused);
    EXPECT_EQ(preferred_read_error(refused, other), refused);
    EXPECT_EQ(preferred_read_error(other, std::make_exception_ptr(std::runtime_error("x"))), other);
}
