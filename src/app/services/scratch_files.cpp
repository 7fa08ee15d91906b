/*
 * Tracks half-written files and folders so that those of a killed process can be told from those
 * still being written. A ScratchGuard enters its path in the register, then holds an flock on the
 * scratch; release undoes both. Each change of the register goes through edit_register, which
 * reads, edits and rewrites it under a mutex and a file lock. The two sweeps, one over the
 * register and one over a target's folder, ask scratch_in_use before they delete. ScratchFolder
 * joins a guard with a folder that lives as long as the object.
 */
#include "app/services/scratch_files.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <mutex>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor {

namespace {

std::mutex &register_mutex() {
    static std::mutex m;
    return m;
}
// Read or set this only with register_mutex held.
QString &register_path_ref() {
    static QString p;
    return p;
}

// Paths one per line; a path may hold any character, so it is stored
// percent-encoded.
QByteArray encode_line(const QString &path) { return path.toUtf8().toPercentEncoding("/._-~ ") + '\n'; }

// Runs `edit` over the register's entries with the register locked against
// other processes of this program; writes the result back.
template <typename Edit>
void edit_register(Edit edit) {
    // The mutex keeps this process's threads apart, the flock below other processes. Both are held
    // while edit runs, so edit must not call scratch_register or create or release a listed guard:
    // the mutex is not recursive.
    const std::lock_guard<std::mutex> guard(register_mutex());
    const QString reg = register_path_ref();
    if (reg.isEmpty()) return;
    QDir().mkpath(QFileInfo(reg).absolutePath());
    const int fd = ::open(QFile::encodeName(reg).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return;
    }
    QByteArray content;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        content.append(buf, static_cast<qsizetype>(n));
    }
    QStringList entries;
    for (const QByteArray &line : content.split('\n'))
        if (!line.isEmpty()) entries.append(QString::fromUtf8(QByteArray::fromPercentEncoding(line)));
    const QStringList before = entries;
    edit(entries);
    if (entries != before) {
        QByteArray out;
        for (const QString &e : entries) out += encode_line(e);
        // Reading left the offset at the end; without the seek the new text would start after a
        // gap of zero bytes.
        if (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0) {
            qsizetype done = 0;
            while (done < out.size()) {
                const ssize_t n = ::write(fd, out.constData() + done, static_cast<size_t>(out.size() - done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += n;
            }
        }
    }
    ::close(fd);
}

// Removes a scratch file with its SQLite journal, or a folder with its content.
bool remove_scratch(const QString &path) {
    const QFileInfo info(path);
    // A link to a folder does not count as a folder, so the content it points to is not deleted.
    if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
    // The journal goes first: if the process dies between the two steps, the file is still there
    // for a later sweep to find, while sweep_stale_siblings passes over a lone journal.
    QFile::remove(path + QStringLiteral("-journal"));
    return !QFileInfo::exists(path) || QFile::remove(path);
}

// The names this program gives its scratch: ".<name>.<8 characters><ext>"
// beside a target, "qor_scratch_<8 characters>" or "qor_ai_<8 characters>"
// for a folder.
bool is_scratch_name(const QString &name) {
    // ".plan.qor.ab12cd34.tmp" and "qor_ai_ab12cd34" match; "plan.qor" does not, having no leading
    // dot.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\..+\\.[a-z0-9_]{8}\\.[^/]+|qor_(scratch|ai)_[a-z0-9]{8})$"));
    return pattern.match(name).hasMatch();
}

QString random_part() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString r;
    // sizeof counts the closing zero byte, so the bound is 36 and the index runs from 0 to 35.
    for (int i = 0; i < 8; ++i)
        r += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(static_cast<int>(sizeof(alphabet) - 1))]);
    return r;
}

} // namespace

ScratchGuard ScratchGuard::listed(const QString &path) {
    ScratchGuard g;
    // Made absolute because the register is shared by processes that may have different working
    // directories.
    g.path_ = QFileInfo(path).absoluteFilePath();
    const QString p = g.path_;
    edit_register([&p](QStringList &entries) {
        if (!entries.contains(p)) entries.append(p);
    });
    return g;
}

ScratchGuard ScratchGuard::new_file(const QString &path) {
    ScratchGuard g = listed(path);
    const int fd = ::open(QFile::encodeName(g.path_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return {};  // unlists it
    g.lock(fd);
    return g;
}

// The source is left with no path and no descriptor, so its destructor neither unlists the scratch
// nor drops the lock that moved here.
ScratchGuard::ScratchGuard(ScratchGuard &&o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {
    o.path_.clear();
}

ScratchGuard &ScratchGuard::operator=(ScratchGuard &&o) noexcept {
    if (this != &o) {
        release();
        path_ = std::move(o.path_);
        o.path_.clear();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

ScratchGuard::~ScratchGuard() { release(); }

void ScratchGuard::release() {
    if (!path_.isEmpty()) {
        const QString p = path_;
        // Unlisting comes before the unlock; the other way round, a sweep in between could find
        // the entry free and delete scratch that is still wanted.
        edit_register([&p](QStringList &entries) { entries.removeAll(p); });
        path_.clear();
    }
    if (fd_ >= 0) ::close(fd_);  // releases the lock
    fd_ = -1;
}

void ScratchGuard::lock(int fd) {
    // Opening for reading is enough for flock and works for a folder as well as a file.
    if (fd < 0) fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // A file system without locks still gets the file written; the sweep
    // then counts it as in use and leaves it.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

void set_scratch_register(const QString &register_path) {
    const std::lock_guard<std::mutex> guard(register_mutex());
    register_path_ref() = register_path.isEmpty() ? QString() : QFileInfo(register_path).absoluteFilePath();
}

QString scratch_register() {
    const std::lock_guard<std::mutex> guard(register_mutex());
    return register_path_ref();
}

bool scratch_in_use(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A missing path, or a link refused by O_NOFOLLOW (ELOOP), is not in use; other errors, such
    // as a denied permission, count as in use.
    if (fd < 0) return errno != ENOENT && errno != ELOOP;
    // An flock belongs to the open descriptor, so this test also fails against a guard held in
    // this same process. Closing the descriptor drops the lock the test took.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return !free;
}

int sweep_listed_scratch() {
    int removed = 0;
    edit_register([&removed](QStringList &entries) {
        QStringList kept;
        for (const QString &path : entries) {
            // exists() follows links and is false for a dangling one, hence the second test. An
            // entry with nothing left at its path is dropped, along with any journal left there.
            if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
                QFile::remove(path + QStringLiteral("-journal"));
                continue;
            }
            if (!is_scratch_name(QFileInfo(path).fileName())) continue;  // not a name of ours: left alone
            if (scratch_in_use(path)) {
                kept.append(path);
                continue;
            }
            if (remove_scratch(path)) ++removed;
            else kept.append(path);
        }
        entries = kept;
    });
    return removed;
}

int sweep_stale_siblings(const QString &target) {
    const QFileInfo info(target);
    const QString name = info.fileName();
    if (name.isEmpty()) return 0;
    // The names atomic_write_file gives (see atomic_temp_name).
    static const QString random = QStringLiteral("[a-z0-9_]{8}");
    // For the target "plan.qor" this takes ".plan.qor.ab12cd34.tmp" but not ".plan.qor.old", which
    // the wider filter below lets through.
    const QRegularExpression pattern(QStringLiteral("^\\.") + QRegularExpression::escape(name) + QStringLiteral("\\.") +
                                     random + QStringLiteral("\\.[^/]*$"));
    const QDir dir = info.absoluteDir();
    int removed = 0;
    const QStringList found = dir.entryList({QStringLiteral(".") + name + QStringLiteral(".*")},
                                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : found) {
        // A journal is not judged by itself; remove_scratch deletes it together with its file.
        if (entry.endsWith(QLatin1String("-journal")) || !pattern.match(entry).hasMatch()) continue;
        const QString path = dir.filePath(entry);
        if (scratch_in_use(path)) continue;
        if (remove_scratch(path)) ++removed;
    }
    return removed;
}

ScratchFolder::ScratchFolder(const QString &prefix) {
    const QDir tmp(QDir::tempPath());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = tmp.filePath(prefix + random_part());
        if (QFileInfo::exists(candidate)) continue;
        ScratchGuard guard = ScratchGuard::listed(candidate);
        // mkdir has the last word on whether the name is free, since another process may take it
        // after the check above. After 100 taken names, or another error, path_ stays empty and
        // isValid is false.
        if (::mkdir(QFile::encodeName(candidate).constData(), 0700) != 0) {
            const int err = errno;
            if (err == EEXIST) continue;  // the guard unlists it
            return;
        }
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        guard.lock(fd);
        // Set only once the folder has been made here, so the destructor cannot remove one that
        // belongs to someone else.
        path_ = candidate;
        guard_ = std::move(guard);
        return;
    }
}

ScratchFolder::~ScratchFolder() {
    // guard_ is destroyed after this body, so the folder stays listed and locked until its content
    // is gone.
    if (!path_.isEmpty()) QDir(path_).removeRecursively();
}

QString ScratchFolder::filePath(const QString &name) const { return QDir(path_).filePath(name); }

} // namespace qor
