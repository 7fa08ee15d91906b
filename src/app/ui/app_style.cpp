#include "app/ui/app_style.h"

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>

namespace qor {
namespace {

struct StandardPicture {
    QStyle::StandardPixmap icon;
    const char *theme_name; // the freedesktop name an icon theme knows it by
    const char *file;       // Qt's picture, "<file>-<size>.png"
    int sizes[3];           // 0 ends the list
};

constexpr StandardPicture kPictures[] = {
    {QStyle::SP_ArrowUp, "go-up", "up", {16, 32, 128}},
    {QStyle::SP_ArrowDown, "go-down", "down", {16, 32, 128}},
    {QStyle::SP_TrashIcon, "user-trash", "trash", {16, 32, 128}},
    {QStyle::SP_FileDialogNewFolder, "folder-new", "newdirectory", {16, 32, 128}},
    {QStyle::SP_DialogOpenButton, "document-open", "standardbutton-open", {16, 32, 128}},
    {QStyle::SP_FileDialogDetailedView, "view-list-details", "viewdetailed", {16, 32, 128}},
    {QStyle::SP_FileDialogContentsView, "view-list-icons", "filecontents", {16, 32, 128}},
    {QStyle::SP_DialogApplyButton, "dialog-ok-apply", "standardbutton-apply", {16, 32, 128}},
    {QStyle::SP_MediaPlay, "media-playback-start", "media-play", {16, 32, 0}},
    {QStyle::SP_BrowserReload, "view-refresh", "refresh", {24, 32, 0}},
    {QStyle::SP_MediaVolume, "audio-volume-medium", "media-volume", {16, 0, 0}},
    {QStyle::SP_MediaVolumeMuted, "audio-volume-muted", "media-volume-muted", {16, 0, 0}},
};

const StandardPicture *picture_of(QStyle::StandardPixmap icon) {
    for (const StandardPicture &p : kPictures)
        if (p.icon == icon) return &p;
    return nullptr;
}

QIcon read_pictures(const StandardPicture &p) {
    QIcon out;
    for (int size : p.sizes) {
        if (size == 0) break;
        QImageReader reader(QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1-%2.png")
                                .arg(QLatin1String(p.file))
                                .arg(size),
                            "png");
        reader.setAutoDetectImageFormat(false);
        QImage image = reader.read();
        if (image.isNull()) continue;
        // Qt files a picture under its nominal square size (the apply tick is
        // 15 x 16 filed as 16): a smaller picture would lose the choice of
        // size to the next larger one, scaled down.
        if (image.width() < size && image.height() == size) {
            QImage square(size, size, QImage::Format_ARGB32_Premultiplied);
            square.fill(Qt::transparent);
            QPainter painter(&square);
            painter.drawImage(0, 0, image);
            painter.end();
            image = square;
        }
        out.addPixmap(QPixmap::fromImage(image));
    }
    return out;
}

} // namespace

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QIcon AppStyle::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const {
    const StandardPicture *picture = picture_of(icon);
    if (!picture) return QProxyStyle::standardIcon(icon, option, widget);
    // With no icon theme of the desktop's, Qt names the freedesktop fallback
    // theme (hicolor): it holds applications' own icons, not these actions,
    // and each lookup there walks all its folders.
    const QString theme = QIcon::themeName();
    if (QGuiApplication::desktopSettingsAware() && !theme.isEmpty() && theme != QIcon::fallbackThemeName()) {
        const QIcon themed = QIcon::fromTheme(QLatin1String(picture->theme_name));
        if (!themed.isNull()) return themed;
    }
    auto it = pictures_.constFind(int(icon));
    if (it == pictures_.constEnd()) it = pictures_.insert(int(icon), read_pictures(*picture));
    // A Qt whose pictures moved or were left out keeps its own icon.
    return it->isNull() ? QProxyStyle::standardIcon(icon, option, widget) : *it;
}

} // namespace qor
