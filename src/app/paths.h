#pragma once
// The three places the program keeps files: the resource root (form, style
// sheet, icons, models, manual pages), the application folder (settings, .env,
// crash log) and the per-user data folder (error log, recovery project, undo
// snapshots). An installed program cannot write its own folder: its
// application-folder files then live in a per-user configuration folder.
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
// Where an application-folder file is written: the application folder when
// it can be written, else user_config_dir() (created on the way).
QString app_data_path(const QString &file_name);
// The copy to read of an application-folder file whose place app_data_path
// gave: that file when it exists or lies in the application folder; when it
// lies in the per-user configuration folder and does not exist yet, the
// application folder's own copy if there is one.
QString app_data_read_path(const QString &path);
// The per-user configuration folder: AI_QOR under $XDG_CONFIG_HOME (when
// absolute), else under ~/.config; with the test overrides, "config" in the
// per-user test folder.
QString user_config_dir();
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
