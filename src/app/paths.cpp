#include "app/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace qor::paths {
namespace {
QString g_app_override;
QString g_user_override;
bool g_overrides = false;

const QString kUserFolderName = QStringLiteral("AI_QOR");

QString join(const QString &base, const QStringList &parts) {
    QString out = base;
    for (const QString &p : parts) {
        if (p.isEmpty()) continue;
        if (!out.endsWith(QLatin1Char('/'))) out += QLatin1Char('/');
        out += p;
    }
    return QDir::toNativeSeparators(out);
}

// The folder of the running executable. The crash log is opened before the
// application object exists, so this must not depend on QCoreApplication.
QString executable_dir() {
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString target = self.canonicalFilePath();
    if (!target.isEmpty()) return QFileInfo(target).absolutePath();
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QString();
}
// access() asks what the process may do (permissions, read-only mounts),
// which a look at the permission bits would not tell.
bool is_writable_dir(const QString &dir) {
    if (dir.isEmpty()) return false;
    const QByteArray native = QFile::encodeName(dir);
    return QFileInfo(dir).isDir() && ::access(native.constData(), W_OK | X_OK) == 0;
}
} // namespace

QString script_dir() { return QStringLiteral(QOR_SOURCE_ROOT); }

QString resource_root() {
    // An installed program carries its resources beside the executable; a
    // program run from the build tree reads them from the source tree.
    const QString exe = executable_dir();
    if (!exe.isEmpty() && QFileInfo(join(exe, {QStringLiteral("resources")})).isDir()) return exe;
    return script_dir();
}

QString app_dir() {
    if (g_overrides) return g_app_override;
    const QString exe = executable_dir();
    if (!exe.isEmpty()) return exe;
    return script_dir();
}

QString resource_path(const QStringList &parts) { return join(resource_root(), parts); }

QString css_url_path(const QStringList &parts) {
    QString p = resource_path(parts);
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

QString user_config_dir() {
    if (g_overrides) return join(g_user_override, {QStringLiteral("config")});
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return join(xdg, {kUserFolderName});
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) return join(home, {QStringLiteral(".config"), kUserFolderName});
    return join(script_dir(), {kUserFolderName});
}

QString app_data_path(const QString &file_name) {
    const QString dir = app_dir();
    if (is_writable_dir(dir)) return join(dir, {file_name});
    const QString config = user_config_dir();
    QDir().mkpath(config);
    return join(config, {file_name});
}

QString app_data_read_path(const QString &path) {
    const QFileInfo info(path);
    if (info.exists()) return path;
    const QString config = QDir::cleanPath(user_config_dir());
    if (QDir::cleanPath(info.absolutePath()) != config) return path;
    const QString own = join(app_dir(), {info.fileName()});
    return QFileInfo::exists(own) ? own : path;
}

QString user_data_dir() {
    if (g_overrides) return g_user_override;
    for (const char *var : {"LOCALAPPDATA", "APPDATA"}) {
        const QString v = qEnvironmentVariable(var);
        if (!v.isEmpty()) return join(v, {kUserFolderName});
    }
    // The XDG data home must be an absolute path; anything else is ignored.
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return join(xdg, {kUserFolderName});
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return join(home, {QStringLiteral(".local"), QStringLiteral("share"), kUserFolderName});
    return join(script_dir(), {kUserFolderName});
}

QString recovery_data_path(const QString &file_name) {
    const QString dir = user_data_dir();
    // mkpath succeeds for an existing folder and fails when a file stands in
    // the way or a parent cannot be written.
    if (QDir().mkpath(dir) && QFileInfo(dir).isDir()) return join(dir, {file_name});
    return app_data_path(file_name);
}

QString get_primary_ai_env_path(QString (*locator)(const QString &)) { return locator(QStringLiteral(".env")); }

void setTestOverrides(const QString &app, const QString &user) {
    g_app_override = app;
    g_user_override = user;
    g_overrides = true;
}
void clearTestOverrides() {
    g_overrides = false;
    g_app_override.clear();
    g_user_override.clear();
}

} // namespace qor::paths
