#include "app/vidwork/seekable_copy.h"

#include "app/vidwork/face_mosaic.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace qor::vidwork {

namespace {

std::mutex g_copies_mutex;

// The folder of this run's copies, made with the first copy; it and its
// copies are removed when the program ends.
QTemporaryDir *copies_dir() {
    static std::unique_ptr<QTemporaryDir> dir;
    if (!dir) dir = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("qor-copies-XXXXXX")));
    return dir->isValid() ? dir.get() : nullptr;
}

// The copy of each file, by the file's path, size and time.
QHash<QString, QString> &copies() {
    static QHash<QString, QString> made;
    return made;
}

QString key_of(const QFileInfo &file) {
    return file.absoluteFilePath() + QLatin1Char('\n') + QString::number(file.size()) + QLatin1Char('\n') +
           QString::number(file.lastModified().toMSecsSinceEpoch());
}

// Runs ffmpeg with `args`; false when it fails or `cancel` is set.
bool run_ffmpeg(const QString &exe, const QStringList &args, const std::atomic<bool> &cancel) {
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::SeparateChannels);
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.setStandardErrorFile(QProcess::nullDevice());
    ffmpeg.start(exe, args);
    if (!ffmpeg.waitForStarted(10000)) return false;
    while (!ffmpeg.waitForFinished(100)) {
        if (cancel.load() || ffmpeg.state() == QProcess::NotRunning) {
            ffmpeg.kill();
            ffmpeg.waitForFinished(5000);
            return false;
        }
    }
    return !cancel.load() && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

} // namespace

bool plays_through_copy(const QString &path) {
    static const QStringList kinds = {QStringLiteral("ts"),  QStringLiteral("m2ts"), QStringLiteral("mts"),
                                      QStringLiteral("m2t"), QStringLiteral("tp"),   QStringLiteral("trp"),
                                      QStringLiteral("mpg"), QStringLiteral("mpeg"), QStringLiteral("m2p"),
                                      QStringLiteral("vob")};
    return kinds.contains(QFileInfo(path.trimmed()).suffix().toLower());
}

std::optional<QString> seekable_copy(const QString &path, const std::atomic<bool> &cancel) {
    const QFileInfo file(path.trimmed());
    if (!file.isFile()) return std::nullopt;
    const QString key = key_of(file);
    QString target;
    {
        const std::lock_guard<std::mutex> lock(g_copies_mutex);
        if (const auto it = copies().constFind(key); it != copies().constEnd() && QFileInfo(*it).isFile()) return *it;
        QTemporaryDir *dir = copies_dir();
        if (!dir) return std::nullopt;
        const QByteArray name = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
        target = dir->filePath(QString::fromLatin1(name) + QStringLiteral(".mp4"));
    }
    const QString exe = find_ffmpeg();
    if (exe.isEmpty()) return std::nullopt;
    // Written beside the copy's name and renamed when whole, so that a copy
    // broken off is never taken for one; two players copying the same file
    // at once write apart.
    const QString part = target + QStringLiteral(".%1.part").arg(reinterpret_cast<quintptr>(&cancel), 0, 16);
    // The file protocol by name, as for the probe; the copy's clock starts
    // at its first picture.
    const QStringList head = {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                              QStringLiteral("-y"), QStringLiteral("-i"),
                              QStringLiteral("file:") + file.absoluteFilePath()};
    const QStringList tail = {QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-sn"), QStringLiteral("-dn"),
                              QStringLiteral("-f"), QStringLiteral("mp4"), QStringLiteral("file:") + part};
    // With the sound when an MP4 can hold it (MPEG audio, AC-3 and AAC can;
    // a Blu-ray's PCM cannot), else the pictures alone.
    bool made = run_ffmpeg(exe, head + QStringList{QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-map"),
                                                   QStringLiteral("0:a:0?")} + tail,
                           cancel);
    if (!made && !cancel.load())
        made = run_ffmpeg(exe, head + QStringList{QStringLiteral("-map"), QStringLiteral("0:v:0")} + tail, cancel);
    if (!made) {
        QFile::remove(part);
        return std::nullopt;
    }
    QFile::remove(target);
    if (!QFile::rename(part, target)) {
        QFile::remove(part);
        return std::nullopt;
    }
    const std::lock_guard<std::mutex> lock(g_copies_mutex);
    copies().insert(key, target);
    return target;
}

} // namespace qor::vidwork
