#include "app/ui/app_style.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>

#include <algorithm>
#include <vector>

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

QString picture_path(const StandardPicture &p, int size) {
    return QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1-%2.png").arg(QLatin1String(p.file)).arg(size);
}

// Qt files a picture under its nominal square size (the apply tick is 15 x 16
// filed as 16): a smaller picture would lose the choice of size to the next
// larger one, scaled down.
QSize filed_size(QSize read, int nominal) {
    return read.width() < nominal && read.height() == nominal ? QSize(nominal, nominal) : read;
}

QImage read_picture(const StandardPicture &p, int nominal) {
    QImageReader reader(picture_path(p, nominal), "png");
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (image.isNull() || filed_size(image.size(), nominal) == image.size()) return image;
    QImage square(nominal, nominal, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.drawImage(0, 0, image);
    painter.end();
    return square;
}

// An icon of Qt's pictures of one action, each read the first time a size
// asks for it: a button draws its icon at one size, and the 128 px pictures
// cost more to read than all the rest. The pixels come from a plain icon of
// the pictures read so far, which picks among them as one of all would: the
// one picked for a size is always among them.
class StandardPictureEngine final : public QIconEngine {
public:
    explicit StandardPictureEngine(const StandardPicture &p) : picture_(&p) {
        for (int nominal : p.sizes) {
            if (nominal == 0) break;
            // The header alone gives the size.
            QImageReader reader(picture_path(p, nominal), "png");
            reader.setAutoDetectImageFormat(false);
            const QSize read = reader.size();
            if (read.isValid()) entries_.push_back({nominal, filed_size(read, nominal), false});
        }
    }
    QIconEngine *clone() const override { return new StandardPictureEngine(*this); }
    QString key() const override { return QStringLiteral("qor-standard-picture"); }
    bool isNull() override { return entries_.empty(); }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        QList<QSize> out;
        if (mode != QIcon::Normal || state != QIcon::Off) return out;
        for (const Entry &e : entries_)
            if (!out.contains(e.size)) out.push_back(e.size);
        return out;
    }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override {
        const Entry *e = best(size);
        if (!e) return {};
        QSize actual = e->size;
        if (actual.width() > size.width() || actual.height() > size.height()) actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return icon_for(size).pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        if (!(scale > 1.0)) return pixmap(size, mode, state);
        return icon_for(size).pixmap(size / scale, scale, mode, state);
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : qApp->devicePixelRatio();
        painter->drawPixmap(rect, scaledPixmap(rect.size() * dpr, mode, state, dpr));
    }

private:
    struct Entry {
        int nominal;
        QSize size;
        bool read;
    };
    // Qt's choice for a size: the smallest picture at least that large, else the largest.
    Entry *best(const QSize &size) {
        const qint64 wanted = qint64(size.width()) * size.height();
        Entry *out = nullptr;
        for (Entry &e : entries_) {
            if (!out) {
                out = &e;
                continue;
            }
            const qint64 a = qint64(out->size.width()) * out->size.height();
            const qint64 b = qint64(e.size.width()) * e.size.height();
            const qint64 pick = std::min(a, b) >= wanted ? std::min(a, b) : std::max(a, b);
            if (pick != a) out = &e;
        }
        return out;
    }
    const QIcon &icon_for(const QSize &size) {
        if (Entry *e = best(size); e && !e->read) {
            e->read = true;
            const QImage image = read_picture(*picture_, e->nominal);
            if (!image.isNull()) read_.addPixmap(QPixmap::fromImage(image));
        }
        return read_;
    }

    const StandardPicture *picture_;
    std::vector<Entry> entries_;
    QIcon read_;
};

} // namespace

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QPalette AppStyle::standardPalette() const { return light_palette(); }

QPalette light_palette() {
    const QColor window(0xef, 0xef, 0xef);
    const QColor text(Qt::black);
    const QColor base(Qt::white);
    const QColor disabled_text(0xbe, 0xbe, 0xbe);
    const QColor highlight(0x30, 0x8c, 0xc6);
    QColor placeholder = text;
    placeholder.setAlpha(128);

    QPalette p;
    // Every role of every group, so nothing is left to resolve against the desktop's palette.
    const auto all = [&p](QPalette::ColorRole role, const QColor &c) { p.setColor(role, c); };
    all(QPalette::Window, window);
    all(QPalette::WindowText, text);
    all(QPalette::Base, base);
    all(QPalette::AlternateBase, QColor(0xf7, 0xf7, 0xf7));
    all(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xdc));
    all(QPalette::ToolTipText, text);
    all(QPalette::PlaceholderText, placeholder);
    all(QPalette::Text, text);
    all(QPalette::Button, window);
    all(QPalette::ButtonText, text);
    all(QPalette::BrightText, Qt::white);
    all(QPalette::Light, Qt::white);
    all(QPalette::Midlight, QColor(0xca, 0xca, 0xca));
    all(QPalette::Dark, QColor(0x9f, 0x9f, 0x9f));
    all(QPalette::Mid, QColor(0xb8, 0xb8, 0xb8));
    all(QPalette::Shadow, QColor(0x76, 0x76, 0x76));
    all(QPalette::Highlight, highlight);
    all(QPalette::HighlightedText, Qt::white);
    all(QPalette::Link, QColor(0x00, 0x00, 0xff));
    all(QPalette::LinkVisited, QColor(0xff, 0x00, 0xff));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled_text);
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x91, 0x91, 0x91));
    p.setColor(QPalette::Disabled, QPalette::Shadow, QColor(0xb1, 0xb1, 0xb1));
    return p;
}

void install_app_style() {
    QApplication::setStyle(new AppStyle);
    QApplication::setPalette(light_palette());
}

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
    if (it == pictures_.constEnd()) it = pictures_.insert(int(icon), QIcon(new StandardPictureEngine(*picture)));
    // A Qt whose pictures moved or were left out keeps its own icon.
    return it->isNull() ? QProxyStyle::standardIcon(icon, option, widget) : *it;
}

} // namespace qor
