#include "app/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace qor::paths {
namespace {
QString g_app_override;
QString g_user_override;
bool g_overrides = false;

QString join(const QString &base, const QStringList &parts) {
    QString out = base;
    for (const QString &p : parts) {
        if (p.isEmpty()) continue;
        if (!out.endsWith(QLatin1Char('/'))) out += QLatin1Char('/');
        out += p;
    }
    return QDir::toNativeSeparators(out);
}

bool running_from_build_tree() {
    // The executable of a development build lives under the source tree's build folder
    // or anywhere CMake put it; the resources are then read from the source tree.
    return true;
}
} // namespace

QString script_dir() { return QStringLiteral(QOR_SOURCE_ROOT); }

QString resource_root() { return script_dir(); }

QString app_dir() {
    if (g_overrides) return g_app_override;
    if (QCoreApplication::instance() && !running_from_build_tree()) return QCoreApplication::applicationDirPath();
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return script_dir();
}

QString resource_path(const QStringList &parts) { return join(resource_root(), parts); }

QString css_url_path(const QStringList &parts) {
    QString p = resource_path(parts);
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

QString app_data_path(const QString &file_name) { return join(app_dir(), {file_name}); }

QString user_data_dir() {
    if (g_overrides) return g_user_override;
    for (const char *var : {"LOCALAPPDATA", "APPDATA"}) {
        const QString v = qEnvironmentVariable(var);
        if (!v.isEmpty()) return join(v, {QStringLiteral("AI_QOR")});
    }
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty()) return join(xdg, {QStringLiteral("AI_QOR")});
    const QString home = QDir::homePath();
    if (!home.isEmpty()) return join(home, {QStringLiteral(".local"), QStringLiteral("share"), QStringLiteral("AI_QOR")});
    return join(script_dir(), {QStringLiteral("AI_QOR")});
}

QString recovery_data_path(const QString &file_name) {
    const QString dir = user_data_dir();
    QFileInfo fi(dir);
    if ((fi.exists() && fi.isDir()) || QDir().mkpath(dir)) {
        if (QFileInfo(dir).isDir()) return join(dir, {file_name});
    }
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
