/*
 * Turns a caught exception and a target path into a cause and then into text for the user. The
 * error's own code is mapped first, and a code that maps to neither cause leads on to a trial file
 * in the folder and then to its free space. Those later checks describe the disk at the time of
 * the call, so they are worth most right after the failure. An empty result passes up through each
 * step and ends as an empty explanation.
 */
#include "app/services/write_failure.h"

#include "app/i18n.h"
#include "app/services/atomic_file_service.h"
#include "app/services/project_db_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qor {

namespace {

using i18n::tr_ui;

std::optional<WriteFailure> from_errno(int err) {
    switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return WriteFailure::NoSpace;
    case EACCES:
    case EPERM:
    case EROFS: return WriteFailure::NotWritable;
    default: return std::nullopt;
    }
}

std::optional<WriteFailure> from_sqlite(int code) {
    // Extended SQLite codes keep the primary code in the low byte: 1032 (SQLITE_READONLY_DBMOVED)
    // & 0xff is 8, SQLITE_READONLY.
    switch (code & 0xff) {
    case SQLITE_FULL: return WriteFailure::NoSpace;
    case SQLITE_READONLY:
    case SQLITE_PERM: return WriteFailure::NotWritable;
    default: return std::nullopt;
    }
}

// The first folder of the target's path that exists.
QString existing_folder_of(const QString &target) {
    QString dir = QFileInfo(target).absolutePath();
    while (!QFileInfo(dir).isDir()) {
        const QString up = QFileInfo(dir).absolutePath();
        // The root is its own parent, so without this stop the loop would never end if no folder
        // were found.
        if (up == dir) break;
        dir = up;
    }
    return dir;
}

// Whether a new file can be made in the folder: tried, not guessed from the
// mode bits (a read-only mount or an ACL decides too).
bool folder_writable(const QString &dir) {
    const QByteArray probe = QFile::encodeName(dir + QStringLiteral("/.qor_write_probe_") +
                                               QString::number(static_cast<qlonglong>(::getpid())));
    // O_EXCL makes the open fail on an existing file, so the unlink below only removes a file made
    // here.
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Only a permission error counts as not writable. ENOSPC maps to NoSpace and an unmapped errno
    // to nullopt; both compare unequal and give true, which leaves the decision to the free space
    // check.
    if (fd < 0) return errno == EEXIST || from_errno(errno) != WriteFailure::NotWritable;
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

// Less than this left counts as a full disk when the error did not say.
constexpr qint64 kNearlyFullBytes = 1024 * 1024;

} // namespace

std::optional<WriteFailure> write_failure_of(const std::exception_ptr &error, const QString &target) {
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const AtomicWriteError &e) {
            if (const auto f = from_errno(e.error_number())) return f;
        } catch (const ProjectDbError &e) {
            if (const auto f = from_sqlite(e.sqlite_code())) return f;
        } catch (...) {
        }
    }
    const QString dir = existing_folder_of(target);
    if (!folder_writable(dir)) return WriteFailure::NotWritable;
    struct statvfs fs {};
    // Example with 4096-byte fragments: 255 available make 1044480 bytes, which is NoSpace; 256
    // make exactly 1048576, which is not. If statvfs fails, no cause is given.
    if (::statvfs(QFile::encodeName(dir).constData(), &fs) == 0 &&
        static_cast<qint64>(fs.f_bavail) * static_cast<qint64>(fs.f_frsize) < kNearlyFullBytes)
        return WriteFailure::NoSpace;
    return std::nullopt;
}

QString write_failure_text(WriteFailure failure, const QString &target) {
    const QString folder = QDir::toNativeSeparators(QFileInfo(target).absolutePath());
    if (failure == WriteFailure::NoSpace)
        return tr_ui(QStringLiteral("msg_write_fail_no_space"),
                     QStringLiteral("There is not enough free space on the disk of {folder}."),
                     {{QStringLiteral("folder"), folder}});
    return tr_ui(QStringLiteral("msg_write_fail_not_writable"),
                 QStringLiteral("The folder {folder} cannot be written to."), {{QStringLiteral("folder"), folder}});
}

QString write_failure_explanation(const std::exception_ptr &error, const QString &target, bool target_existed) {
    const auto failure = write_failure_of(error, target);
    if (!failure) return {};
    QString text = write_failure_text(*failure, target);
    text += QLatin1Char('\n');
    text += target_existed ? tr_ui(QStringLiteral("msg_write_fail_old_unchanged"),
                                   QStringLiteral("The file that was already there is unchanged."))
                           : tr_ui(QStringLiteral("msg_write_fail_nothing_written"),
                                   QStringLiteral("Nothing was written."));
    return text;
}

} // namespace qor
