#pragma once
// The three places the program keeps files: the resource root (form, style
// sheet, icons, models, manual pages), the application folder (settings, .env,
// crash log) and the per-user data folder (error log, recovery project, undo
// snapshots).
#include <QString>
#include <QStringList>
#include <initializer_list>

namespace qor::paths {

// The source tree (the folder that holds src/, resources/ and docs/).
QString script_dir();
QString resource_root();
QString app_dir();

// resource_path({"resources", "ui", "main_window.ui"})
QString resource_path(const QStringList &parts);
// resource path with every backslash turned into a forward slash, for url(...) in style sheets
QString css_url_path(const QStringList &parts);
QString app_data_path(const QString &file_name);
// Creates the per-user folder on every call; falls back to app_data_path when it cannot.
QString recovery_data_path(const QString &file_name);
// The folder recovery_data_path uses (without creating it).
QString user_data_dir();
// Returns the locator applied to ".env".
QString get_primary_ai_env_path(QString (*locator)(const QString &));

// Tests point the application and per-user folders at temporary folders.
void setTestOverrides(const QString &app_dir, const QString &user_dir);
void clearTestOverrides();

} // namespace qor::paths
