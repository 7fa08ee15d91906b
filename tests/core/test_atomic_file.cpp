/*
 * Checks that a file is replaced in one step: the content goes to a temporary file beside the
 * target, which then takes the target's name, so a failed write leaves the old bytes and no stray
 * entry. The helpers read bytes, list a folder and report mode bits, and the tests compare these
 * after a write. Each test works in its own temporary folder. The last two also change the umask,
 * which belongs to the whole process, through a scope object that puts it back.
 */
#include "app/services/atomic_file_service.h"
#include "app/services/dashboard_page.h"
#include "app/services/excel_service.h"
#include "app/services/project_db_service.h"
#include "app/vidwork/face_mosaic.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that cannot be opened reads as empty, so only a comparison with non-empty content also
// proves that the file exists.
QByteArray read_all(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// ASSERT_TRUE returns from the function it stands in, so this helper must return void, and a
// failed open ends the helper but not the calling test.
void write_plain(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Temporary names begin with a dot. Without the Hidden filter a leftover would not be listed and
// the checks for one would pass wrongly.
QStringList entries(const QString &dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Masks off the file type and keeps the permission and special bits. A failed stat gives 0, which
// no test here expects as a mode.
mode_t mode_of(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The process's umask for one test, restored afterwards.
struct UmaskScope {
    // umask() returns the mask it replaces, so one call both sets the new value and saves the old
    // one.
    explicit UmaskScope(mode_t mask) : before(::umask(mask)) {}
    ~UmaskScope() { ::umask(before); }
    mode_t before;
};

} // namespace

TEST(AtomicFile, WritesNewTargetInMissingFolderWithoutBom) {
    QTemporaryDir tmp;
    const QString target = tmp.path() + "/a/b/settings.json";
    const QString text = QString::fromUtf8("{\"name\": \"Straße\"}\nline 2\n");
    qor::atomic_write_text(target, text);
    EXPECT_EQ(read_all(target), text.toUtf8());
    EXPECT_FALSE(read_all(target).startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(entries(tmp.path() + "/a/b"), QStringList{"settings.json"});

    // Replacing keeps the permissions the file already had.
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    // The rename puts a different file under the old name, so the earlier mode survives only if it
    // is carried over to the temporary file.
    qor::atomic_write_text(target, "new");
    EXPECT_EQ(read_all(target), "new");
    EXPECT_TRUE(QFileInfo(target).permissions() & QFile::ReadOther);
}

TEST(AtomicFile, TemporaryNamePattern) {
    QTemporaryDir tmp;
    struct Case { const char *name; const char *pattern; };
    // The name is a dot, the full target name, eight characters and the last suffix again, so
    // archive.tar.gz ends in .gz. Without a suffix it ends in .tmp; the leading dot of .env does
    // not start a suffix.
    const Case cases[] = {
        {"report.xlsx", R"(^\.report\.xlsx\.[a-z0-9_]{8}\.xlsx$)"},
        {"archive.tar.gz", R"(^\.archive\.tar\.gz\.[a-z0-9_]{8}\.gz$)"},
        {"settings", R"(^\.settings\.[a-z0-9_]{8}\.tmp$)"},
        {".env", R"(^\.\.env\.[a-z0-9_]{8}\.tmp$)"},
    };
    for (const auto &c : cases) {
        QString seen;
        bool existed = false;
        qor::atomic_write_file(tmp.path() + "/" + c.name, [&](const QString &p) {
            seen = p;
            existed = QFileInfo::exists(p);  // created (empty) before the writer runs
            write_plain(p, "x");
        });
        EXPECT_TRUE(existed) << c.name;
        // The temporary file must share the target's folder, because a rename is atomic only
        // within one file system.
        EXPECT_EQ(QFileInfo(seen).absolutePath(), QFileInfo(tmp.path()).absoluteFilePath()) << c.name;
        EXPECT_TRUE(QRegularExpression(c.pattern).match(QFileInfo(seen).fileName()).hasMatch())
            << QFileInfo(seen).fileName().toStdString();
        EXPECT_FALSE(QFileInfo::exists(seen));
        EXPECT_EQ(read_all(tmp.path() + "/" + c.name), "x");
    }
    EXPECT_EQ(qor::atomic_temp_name("report.xlsx", "abcd_123"), ".report.xlsx.abcd_123.xlsx");
}

TEST(AtomicFile, FailingWriterLeavesOldFileAndNoTemporary) {
    QTemporaryDir tmp;
    const QString target = tmp.path() + "/report.xlsx";
    // The length is given because the text holds a zero byte: 11 characters plus two bytes make
    // 13.
    const QByteArray old("old content\x00\xff", 13);
    write_plain(target, old);

    // The writer's own exception reaches the caller with its type unchanged, after the temporary
    // file has been removed.
    EXPECT_THROW(qor::atomic_write_file(target,
                                        [](const QString &p) {
                                            write_plain(p, "half");
                                            throw std::runtime_error("writer broke");
                                        }),
                 std::runtime_error);
    EXPECT_EQ(read_all(target), old);
    EXPECT_EQ(entries(tmp.path()), QStringList{"report.xlsx"});

    // A device writer reports failure by returning false, and that becomes an AtomicWriteError
    // although some bytes were already written.
    EXPECT_THROW(qor::atomic_write_device(target,
                                          [](QIODevice &f) {
                                              f.write("partial");
                                              return false;
                                          }),
                 qor::AtomicWriteError);
    EXPECT_EQ(read_all(target), old);
    EXPECT_EQ(entries(tmp.path()), QStringList{"report.xlsx"});
}

TEST(AtomicFile, RenameAndFolderFailuresAreReported) {
    QTemporaryDir tmp;
    // The target is a non-empty folder: the rename fails.
    const QString target = tmp.path() + "/busy";
    ASSERT_TRUE(QDir().mkpath(target + "/inner"));
    QString err;
    EXPECT_FALSE(qor::try_atomic_write_text(target, "text", &err));
    EXPECT_TRUE(err.startsWith("[Errno ")) << err.toStdString();
    // The temporary file was complete when the rename failed, so it has to be removed on this path
    // too.
    EXPECT_EQ(entries(tmp.path()), QStringList{"busy"});

    // The folder cannot be created because a file stands in its place.
    write_plain(tmp.path() + "/plain", "p");
    EXPECT_THROW(qor::atomic_write_text(tmp.path() + "/plain/sub/x.txt", "t"), qor::AtomicWriteError);
    EXPECT_EQ(read_all(tmp.path() + "/plain"), "p");
}

// A new target gets what a plainly created file gets under the umask, also
// when the writer puts a file of its own in place of the temporary one; an
// existing target keeps its mode.
TEST(AtomicFile, NewTargetGetsThePlainCreationMode) {
    QTemporaryDir tmp;
    // The expected modes are 0644, 0640, 0664 and 0600 in this order.
    for (const mode_t mask : {mode_t(022), mode_t(027), mode_t(002), mode_t(077)}) {
        SCOPED_TRACE(mask);
        UmaskScope scope(mask);
        // The mask in the name, printed in decimal (022 gives t18.txt), makes a new target on each
        // pass. A reused one would keep the mode of the pass before.
        const QString text_target = tmp.filePath(QStringLiteral("t%1.txt").arg(mask));
        qor::atomic_write_text(text_target, "text");
        EXPECT_EQ(mode_of(text_target), 0666 & ~mask);
        const QString own_target = tmp.filePath(QStringLiteral("o%1.bin").arg(mask));
        // The file created here has mode 0600 and is not the one handed to the writer. The
        // expected mode can come out only if it is set by path after the writer returns.
        qor::atomic_write_file(own_target, [](const QString &p) {
            QFile::remove(p);
            const int fd = ::open(QFile::encodeName(p).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            ::close(fd);
        });
        EXPECT_EQ(mode_of(own_target), 0666 & ~mask);
    }
    const QString kept = tmp.filePath(QStringLiteral("kept.txt"));
    write_plain(kept, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0600), 0);
    qor::atomic_write_text(kept, "new");
    EXPECT_EQ(mode_of(kept), 0600);
}

// Every file an export or a save writes for the user: others may read what
// the umask lets them read.
TEST(ExportFileMode, EveryWrittenFileGetsThePlainCreationMode) {
    QTemporaryDir tmp;
    // 027 gives 0640, which differs both from a private 0600 and from the 0644 of the common mask
    // 022, so either of those would show up below.
    const mode_t mask = 027;
    const mode_t plain = 0666 & ~mask;
    UmaskScope scope(mask);

    qor::ProjectState state;
    state.unit_order = {QStringLiteral("Press")};
    state.units.insert(QStringLiteral("Press"), {});
    const QString qor_path = tmp.filePath(QStringLiteral("line.qor"));
    qor::ProjectDatabaseService::write_project(qor_path, state);
    const QString zip_path =
        qor::ProjectDatabaseService::create_project_bundle(tmp.filePath(QStringLiteral("line.zip")), state);
    const QString xlsx_path = tmp.filePath(QStringLiteral("line.xlsx"));
    // The callbacks and headings are the simplest that fit, since only the mode of the workbook is
    // examined.
    qor::ExcelService::write_project_workbook(
        xlsx_path, state, QStringList(10, QStringLiteral("h")), [](const qor::WorkRow &r) { return r; },
        [](const QVariant &) { return QStringLiteral("worker"); }, qor::COL_VALID, qor::COL_CYCLE, qor::COL_INTERVAL,
        qor::COL_TYPE, {});
    const QString page_path = qor::write_dashboard_page(
        xlsx_path, qor::dashboard_dataset(qor::UnitStore{}, {{"overall", qor::ojson::object()}}, QStringLiteral("-")));

    // A face mosaic copy of a small video, encoded by ffmpeg.
    const QString raw = tmp.filePath(QStringLiteral("frames.raw"));
    // Four grey frames of 64 by 48 pixels with three bytes each, 36864 bytes in all, matching the
    // size and pixel format passed to ffmpeg.
    ASSERT_TRUE(qortest::writeFile(raw, QByteArray(4 * 64 * 48 * 3, char(90))));
    const QString video = tmp.filePath(QStringLiteral("clip.avi"));
    ASSERT_TRUE(qortest::runFfmpeg({"-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "64x48", "-r", "25", "-i", raw,
                                    "-c:v", "ffv1", video}));
    const QString mosaic = qor::vidwork::build_output_path(video);
    ASSERT_TRUE(qor::vidwork::mosaic_video(video, mosaic, qor::vidwork::get_model_path()));

    // The Plotly file is expected in the same folder although no call above names it; it comes
    // with the dashboard page.
    for (const QString &path : {qor_path, zip_path, xlsx_path, page_path,
                                tmp.filePath(QString::fromLatin1(qor::kPlotlyFileName)), mosaic}) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(QFileInfo(path).isFile());
        EXPECT_EQ(mode_of(path), plain);
    }
}
