#pragma once
#include "proc_status.h"
#include <QSet>
#include <QString>
#include <QTemporaryDir>

namespace qortest {
// Runs every selected case (after InitGoogleTest) and returns the program's
// status: GoogleTest's, or the skip status CTest knows when a case skipped
// and none failed, so that a check that did not run is not taken for a pass.
int runAllTests();
// The checkout the tests were built from (fixtures live under tests/fixtures).
QString sourceRoot();
// The project's own test data: tests/data of the checkout.
QString dataDir();
// A temporary folder that the paths of the program are pointed at
// (application folder, per-user folder); removed at the end of the test.
struct TempAppDirs {
    TempAppDirs();
    ~TempAppDirs();
    QTemporaryDir root;
    QString appDir() const;
    QString userDir() const;
};
// Writes text to a file (creating folders); returns false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);
// Runs the ffmpeg program with an argument list; true on exit code 0.
bool runFfmpeg(const QStringList &args, int timeoutMs = 120000);

// The texts (and list items) that read the same in English, Korean and
// Chinese: symbols, codes and names the program shows in every language.
QSet<QString> textsSameInEveryLanguage();

// The peak resident size (VmHWM) starts again from the present one; false
// where the kernel does not allow it.
bool resetPeakResidentSize();
// The time (seconds on the stream's clock) of the last picture ffprobe
// decodes from the file's first video stream, or -1 when it decodes none.
double lastDecodedPictureSeconds(const QString &path);
// A folder every user can pass through (it and each folder above it may be
// searched by others), for what a test hands to another user: the system
// temporary folder when it qualifies, else /tmp, /var/tmp or /dev/shm. The
// checkout and the build tree may lie under a private folder (/root).
QString folderOthersCanReach();
// What a crash in the middle of a save leaves: a copy (`copy`, with its hot
// journal) of the project file at `path` taken while a transaction running
// `change` (SQL) had spilled into the file. The file at `path` is rolled back
// and stays as it was. False when SQLite refused a step or left no journal.
bool copyWithHotJournal(const QString &path, const QString &copy, const char *change);

// Keeps everyone from writing under a folder while it lives, root too (root
// ignores file modes): the folder is bind-mounted read-only onto itself.
// Without the right to mount (not root, or a container that forbids it)
// nothing is mounted and active() is false; the caller then relies on file
// modes, which hold for every user but root.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString &folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;
    bool active() const { return active_; }

private:
    QByteArray path_;
    bool active_ = false;
};
} // namespace qortest
