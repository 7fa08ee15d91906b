#pragma once
#include <QString>
#include <QTemporaryDir>

namespace qortest {
// The folder with the shared test models and photographs.
QString sharedDir();
// The checkout the tests were built from (fixtures live under tests/fixtures).
QString sourceRoot();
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
// A folder every user can pass through (it and each folder above it may be
// searched by others), for what a test hands to another user: the system
// temporary folder when it qualifies, else /tmp, /var/tmp or /dev/shm. The
// checkout and the build tree may lie under a private folder (/root).
QString folderOthersCanReach();
} // namespace qortest
