#include "app/services/atomic_file_service.h"

#include "app/services/scratch_files.h"
#include "app/test_probe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringConverter>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor {

namespace {

std::string os_error_text(int err, const QString &path, const QString &other = QString()) {
    std::string msg = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path.toStdString() + "'";
    if (!other.isEmpty()) msg += " -> '" + other.toStdString() + "'";
    return msg;
}

[[noreturn]] void throw_os_error(int err, const QString &path, const QString &other = QString()) {
    throw AtomicWriteError(os_error_text(err, path, other), err);
}

// The extension with its dot, the way os.path.splitext sees it: leading dots
// of the name do not start an extension (".env" has none).
QString extension_of(const QString &name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    for (qsizetype i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.')) return name.mid(dot);
    }
    return {};
}

QString random_part() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    constexpr int n = sizeof(alphabet) - 1;
    QString r;
    for (int i = 0; i < 8; ++i) r += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(n)]);
    return r;
}

struct TempFile {
    QString path;
    mode_t plain_mode = 0644;  // what a plainly created file gets under the umask
    // Listed and locked while it is written, so that what a killed write
    // leaves is found and removed, and a running one is never.
    ScratchGuard guard;
};

TestProbe<const QString &, const QString &> &write_probe() {
    static TestProbe<const QString &, const QString &> p;
    return p;
}

// Creates the temporary file exclusively and returns its path. It is created
// the way any program creates a file (mode 0666, the umask applied by the
// system), so its mode is the one a plainly created target would get; that
// mode is kept for the final file. Reading the umask itself would mean
// setting it, which races with other threads creating files.
TempFile create_temp(const QString &folder, const QString &name) {
    int last_err = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString tmp = folder + QLatin1Char('/') + atomic_temp_name(name, random_part());
        const QByteArray native = QFile::encodeName(tmp);
        if (QFileInfo::exists(tmp)) continue;
        ScratchGuard guard = ScratchGuard::listed(tmp);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            TempFile t{tmp};
            struct stat st {};
            if (::fstat(fd, &st) == 0) t.plain_mode = st.st_mode & 0777;
            guard.lock(fd);
            t.guard = std::move(guard);
            return t;
        }
        last_err = errno;
        if (last_err != EEXIST) break;
    }
    throw_os_error(last_err, folder);
}

// Forces the written data to disk and sets the final permissions: an existing
// target keeps its own (a rewrite does not change who may read the file, as
// writing over it in place would not), a new one gets the plain mode even when
// the writer replaced the temporary file with one of its own.
void finish_temp(const TempFile &temp, const QString &target) {
    const QString &tmp = temp.path;
    const QByteArray native = QFile::encodeName(tmp);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_os_error(errno, tmp);
    struct stat st {};
    const mode_t mode = ::stat(QFile::encodeName(target).constData(), &st) == 0 ? (st.st_mode & 07777) : temp.plain_mode;
    // Some shared-folder file systems refuse modes; the file is written anyway.
    (void)::fchmod(fd, mode);
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        const int err = errno;
        ::close(fd);
        throw_os_error(err, tmp);
    }
    ::close(fd);
}

// The temporary file, and the journal a database writer may have left beside it.
void remove_if_present(const QString &tmp) {
    ::unlink(QFile::encodeName(tmp).constData());
    ::unlink(QFile::encodeName(tmp + QStringLiteral("-journal")).constData());
}

} // namespace

QString atomic_temp_name(const QString &target_file_name, const QString &random_part) {
    QString suffix = extension_of(target_file_name);
    if (suffix.isEmpty()) suffix = QStringLiteral(".tmp");
    return QLatin1Char('.') + target_file_name + QLatin1Char('.') + random_part + suffix;
}

void atomic_write_file(const QString &path, const AtomicPathWriter &writer) {
    const QFileInfo info(path);
    const QString target = info.absoluteFilePath();
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        const int err = errno ? errno : EACCES;
        throw_os_error(err, folder);
    }
    // What an earlier, killed rewrite of this target left beside it.
    sweep_stale_siblings(target);
    const TempFile temp = create_temp(folder, info.fileName());
    const QString &tmp = temp.path;
    try {
        writer(tmp);
        write_probe().run(target, tmp);
        finish_temp(temp, target);
        const QByteArray from = QFile::encodeName(tmp);
        const QByteArray to = QFile::encodeName(target);
        if (std::rename(from.constData(), to.constData()) != 0) throw_os_error(errno, tmp, target);
    } catch (...) {
        remove_if_present(tmp);
        throw;
    }
}

void set_atomic_write_probe(AtomicWriteProbe hook) {
    write_probe().set(std::move(hook));
}

void atomic_write_device(const QString &path, const AtomicDeviceWriter &writer) {
    atomic_write_file(path, [&writer](const QString &tmp) {
        QFile f(tmp);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            throw AtomicWriteError("cannot open '" + tmp.toStdString() + "': " + f.errorString().toStdString());
        }
        if (!writer(f)) {
            throw AtomicWriteError("writing '" + tmp.toStdString() + "' failed");
        }
        if (!f.flush() || f.error() != QFileDevice::NoError) {
            throw AtomicWriteError("writing '" + tmp.toStdString() + "' failed: " + f.errorString().toStdString());
        }
        f.close();
    });
}

void atomic_write_text(const QString &path, const QString &text, const QString &encoding) {
    QByteArray bytes;
    const QString enc = encoding.trimmed().toLower();
    if (enc == QLatin1String("utf-8") || enc == QLatin1String("utf8") || enc == QLatin1String("utf_8")) {
        bytes = text.toUtf8();
    } else {
        auto e = QStringConverter::encodingForName(encoding.toLatin1().constData());
        if (!e) throw AtomicWriteError("unknown encoding: " + encoding.toStdString());
        QStringEncoder encoder(*e, QStringConverter::Flag::Stateless);
        bytes = encoder.encode(text);
        if (encoder.hasError()) throw AtomicWriteError("text cannot be encoded as " + encoding.toStdString());
    }
    atomic_write_device(path, [&bytes](QIODevice &f) { return f.write(bytes) == bytes.size(); });
}

bool try_atomic_write_text(const QString &path, const QString &text, QString *error) {
    try {
        atomic_write_text(path, text);
        return true;
    } catch (const std::exception &e) {
        if (error) *error = QString::fromStdString(e.what());
    }
    return false;
}

} // namespace qor
