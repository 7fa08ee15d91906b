/*
 * Helpers the tests share: running the suite, files in a temporary folder, calls to ffmpeg and
 * ffprobe, and system-level set-ups such as a read-only mount or a half-written SQLite database.
 * Most report failure through their return value rather than failing the test, so the caller
 * decides between a failure, a skip and another way. Two types tie an outside change to their own
 * lifetime: one redirects the program's paths, the other mounts a folder, and their destructors
 * undo it.
 */
#include "test_support.h"

#include "app/i18n.h"
#include "app/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <algorithm>
#include <filesystem>

#include <sys/mount.h>
#include <unistd.h>

namespace qortest {

int runAllTests() {
    const int status = RUN_ALL_TESTS();
    // Only a status of 0 is replaced, so a failure is still reported as one when other cases
    // skipped.
    if (status == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return QOR_TEST_SKIP_CODE;
    return status;
}

QString sourceRoot() { return QStringLiteral(QOR_SOURCE_ROOT); }
QString dataDir() { return sourceRoot() + QStringLiteral("/tests/data"); }

TempAppDirs::TempAppDirs() {
    QDir(root.path()).mkpath(QStringLiteral("app"));
    QDir(root.path()).mkpath(QStringLiteral("user"));
    // Both folders exist before the program is pointed at them. The destructor's body runs before
    // the member root is destroyed, so the overrides are gone before the folder is removed.
    qor::paths::setTestOverrides(appDir(), userDir());
}
TempAppDirs::~TempAppDirs() { qor::paths::clearTestOverrides(); }
QString TempAppDirs::appDir() const { return root.path() + QStringLiteral("/app"); }
QString TempAppDirs::userDir() const { return root.path() + QStringLiteral("/user"); }

bool writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QSet<QString> textsSameInEveryLanguage() {
    using qor::i18n::kChinese;
    using qor::i18n::kEnglish;
    using qor::i18n::kKorean;
    QSet<QString> out;
    for (const QString &key : qor::i18n::keys(kEnglish)) {
        const auto en = qor::i18n::lookup_text(kEnglish, key);
        // A key missing in Korean or Chinese gives an empty optional, which never equals a present
        // English text, so that key adds nothing here.
        if (en && en == qor::i18n::lookup_text(kKorean, key) && en == qor::i18n::lookup_text(kChinese, key)) out << *en;
        const auto len = qor::i18n::lookup_list(kEnglish, key);
        const auto lko = qor::i18n::lookup_list(kKorean, key);
        const auto lzh = qor::i18n::lookup_list(kChinese, key);
        // Lists are compared item by item, up to the English length. value(i) gives an empty
        // string past the end of a shorter translation, where at(i) would be out of range.
        if (len && lko && lzh)
            for (int i = 0; i < len->size(); ++i)
                if (len->at(i) == lko->value(i) && len->at(i) == lzh->value(i)) out << len->at(i);
    }
    return out;
}

bool resetPeakResidentSize() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

bool runFfmpeg(const QStringList &args, int timeoutMs) {
    QProcess p;
    // With -y ffmpeg overwrites an existing output file instead of asking, a question no test
    // could answer.
    QStringList full{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y")};
    full += args;
    p.start(QStringLiteral("ffmpeg"), full);
    // This is false both when ffmpeg could not be started and when it ran out of time.
    if (!p.waitForFinished(timeoutMs)) return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

double lastDecodedPictureSeconds(const QString &path) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-select_streams"),
                                        QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                        QStringLiteral("frame=pts_time"), QStringLiteral("-of"),
                                        QStringLiteral("csv=p=0"), path});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) return -1.0;
    double last = -1.0;
    // Each line is one frame. Text after a comma is dropped, so "1.5," counts as 1.5, and a line
    // that is no number is passed over. Taking the largest time makes the result independent of
    // the order of the lines.
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        bool ok = false;
        const double t = line.split(',').first().trimmed().toDouble(&ok);
        if (ok) last = std::max(last, t);
    }
    return last;
}

namespace {
bool others_can_pass(const QString &folder) {
    QString at = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (!QFileInfo(at).isDir()) return false;
    // Goes up one folder at a time, for /tmp/a through /tmp to /, and stops at the first one
    // others may not search. The root is its own parent, which ends the loop.
    while (true) {
        if (!(QFile::permissions(at) & QFileDevice::ExeOther)) return false;
        const QString up = QFileInfo(at).absolutePath();
        if (up == at) return true;
        at = up;
    }
}
} // namespace

QString folderOthersCanReach() {
    for (const QString &candidate : {QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/var/tmp"),
                                     QStringLiteral("/dev/shm")})
        if (others_can_pass(candidate)) return QDir::cleanPath(candidate);
    // When no candidate qualifies the temporary folder is returned all the same, so a result is no
    // proof that others can reach it.
    return QDir::tempPath();
}

// Two mounts are needed, and active_ is set only after both. If the second fails, the first is
// taken off again, so an inactive object has nothing for its destructor to undo.
ReadOnlyFolder::ReadOnlyFolder(const QString &folder) : path_(QFile::encodeName(folder)) {
    if (::geteuid() != 0) return;
    if (::mount(path_.constData(), path_.constData(), nullptr, MS_BIND, nullptr) != 0) return;
    // A bind mount takes the flags of its source; read-only needs a remount.
    if (::mount(nullptr, path_.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        ::umount2(path_.constData(), MNT_DETACH);
        return;
    }
    active_ = true;
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (active_) ::umount2(path_.constData(), MNT_DETACH);
}

// The order matters: the transaction must still be open while both files are copied, since the
// rollback puts the file back and ends the journal. `change` must end with a semicolon, because
// more SQL is appended straight after it.
bool copyWithHotJournal(const QString &path, const QString &copy, const char *change) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed too;
        // closing null does nothing.
        sqlite3_close(db);
        return false;
    }
    // A one-page cache makes the change spill into the file before commit.
    const QByteArray sql = QByteArray("PRAGMA cache_size=1; BEGIN; ") + change +
                           " CREATE TABLE filler(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                           "WHERE i<3000) INSERT INTO filler SELECT randomblob(200) FROM n;";
    // The filler rows hold 3000 x 200 = 600,000 bytes, far more than a cache of one page, so pages
    // reach the file before any commit. A journal with content shows that there is something to
    // roll back.
    const QString journal = path + QStringLiteral("-journal");
    bool ok = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK &&
              QFileInfo(journal).size() > 0;
    if (ok) {
        std::error_code e1, e2;
        // Without an overwrite option copy_file fails when the target exists, so `copy` and its
        // journal must be new names.
        std::filesystem::copy_file(QFile::encodeName(path).toStdString(), QFile::encodeName(copy).toStdString(), e1);
        std::filesystem::copy_file(QFile::encodeName(journal).toStdString(),
                                   QFile::encodeName(copy + QStringLiteral("-journal")).toStdString(), e2);
        ok = !e1 && !e2;
    }
    // Runs after a failed step as well, so nothing of the change is kept.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ok;
}

} // namespace qortest
