#include "app/ui/startup_splash.h"

#include "app/i18n.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QSplashScreen>

namespace qor {
namespace {
constexpr int kWidth = 520;
constexpr int kHeight = 260;
constexpr int kIconBox = 76;
constexpr int kIconTop = 42;
} // namespace

QString resolve_startup_language(const nlohmann::ordered_json &settings) {
    if (settings.is_object()) {
        const auto it = settings.find("language");
        if (it != settings.end() && it->is_string()) {
            const QString word = QString::fromStdString(it->get<std::string>());
            if (i18n::is_language(word)) return word;
        }
    }
    return i18n::kEnglish;
}

QString startup_text(const QString &language, const QString &key, const QString &def) {
    return i18n::startup_text(language, key, def);
}

QPixmap paint_startup_picture(const QString &icon_path, const QString &language) {
    // A fixed pixel size: the picture is not scaled with the interface. Drawn
    // straight into the pixmap the splash shows, not into an image copied over.
    QPixmap picture(kWidth, kHeight);
    picture.fill(QColor(QStringLiteral("#111827")));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // The icon is a PNG file. Named so, without guessing, Qt reads it with
    // its own decoder; guessing from the file name first asks every image
    // plugin installed whether it reads PNG, which loads them all.
    QImageReader reader(icon_path, "png");
    reader.setAutoDetectImageFormat(false);
    const QImage icon = reader.read();
    if (!icon.isNull()) {
        const QImage fitted = icon.scaled(kIconBox, kIconBox, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawImage((kWidth - fitted.width()) / 2, kIconTop, fitted);
    }

    QFont title_font = QApplication::font();
    title_font.setPointSize(24);
    title_font.setBold(true);
    painter.setFont(title_font);
    painter.setPen(QColor(QStringLiteral("#F8FAFC")));
    painter.drawText(QRect(0, 137, kWidth, 48), Qt::AlignCenter, QStringLiteral("AI QOR"));

    QFont subtitle_font = QApplication::font();
    subtitle_font.setPointSize(10);
    painter.setFont(subtitle_font);
    painter.setPen(QColor(QStringLiteral("#94A3B8")));
    painter.drawText(QRect(0, 181, kWidth, 30), Qt::AlignCenter,
                     startup_text(language, QStringLiteral("startup_subtitle"), QStringLiteral("Velmora")));
    painter.end();
    return picture;
}

QSplashScreen *create_startup_splash(const QString &icon_path, const QString &language) {
    auto *splash = new QSplashScreen(paint_startup_picture(icon_path, language), Qt::WindowStaysOnTopHint);
    return splash;
}

void update_startup_status(QSplashScreen *splash, const QString &message) {
    if (!splash) return;
    splash->showMessage(message, Qt::AlignBottom | Qt::AlignHCenter, QColor(QStringLiteral("#CBD5E1")));
    // The start-up holds the event loop: the splash's show and message reach the screen here.
    QApplication::processEvents();
}

} // namespace qor
