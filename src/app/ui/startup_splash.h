#pragma once
// The small dark picture shown while the main window is being built, in the
// language saved in the settings file.
#include <nlohmann/json.hpp>

#include <QPixmap>
#include <QString>

class QSplashScreen;

namespace qor {

// The settings' "language" when it is "English", "Korean" or "Chinese";
// "English" for anything else, a missing key or settings that are not an object.
QString resolve_startup_language(const nlohmann::ordered_json &settings);

// The key's text in the language's table (English for an unknown word), else the default.
QString startup_text(const QString &language, const QString &key, const QString &def);

// The 520 x 260 picture: icon (fitted into 76 x 76, centred, top at y 42; left
// out when it does not load), title and translated subtitle.
QPixmap paint_startup_picture(const QString &icon_path, const QString &language);

// A stay-on-top splash over that picture, not yet shown.
QSplashScreen *create_startup_splash(const QString &icon_path, const QString &language);

// Shows the message on the splash's status line and processes pending events
// once so that it paints while the GUI thread is busy.
void update_startup_status(QSplashScreen *splash, const QString &message);

} // namespace qor
