// The program's style hands out the same standard icons as Fusion, read
// without waking the image plugins: the first icon of a start used to load
// every installed plugin and its libraries.
#include "app/ui/app_style.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

int mapped_image_plugins() {
    int count = 0;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/imageformats/")) ++*static_cast<int *>(data);
            return 0;
        },
        &count);
    return count;
}

// The largest difference of one colour channel between two pictures of one
// size (a PNG's gamma note can move a channel by a step or two between
// Qt's two ways of reading it).
int largest_channel_difference(const QImage &a, const QImage &b) {
    if (a.size() != b.size()) return 256;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

const QStyle::StandardPixmap kShown[] = {
    QStyle::SP_ArrowUp,          QStyle::SP_ArrowDown,          QStyle::SP_TrashIcon,
    QStyle::SP_FileDialogNewFolder, QStyle::SP_DialogOpenButton, QStyle::SP_FileDialogDetailedView,
    QStyle::SP_MediaPlay,        QStyle::SP_BrowserReload,      QStyle::SP_MediaVolume,
    QStyle::SP_MediaVolumeMuted, QStyle::SP_FileDialogContentsView, QStyle::SP_DialogApplyButton,
};

TEST(AppStyle, StandardIconsAreFusionsReadWithoutImagePlugins) {
    qor::AppStyle style;
    const int plugins_before = mapped_image_plugins();
    std::vector<QIcon> ours;
    for (QStyle::StandardPixmap sp : kShown) ours.push_back(style.standardIcon(sp));
    EXPECT_EQ(mapped_image_plugins(), plugins_before);

    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    for (size_t i = 0; i < ours.size(); ++i) {
        const QIcon theirs = fusion->standardIcon(kShown[i]);
        ASSERT_FALSE(ours[i].isNull()) << int(kShown[i]);
        // Qt declares the 16 x 14 volume pictures as 16 x 16; the pixmaps drawn are the same.
        // Fusion hands out the 15 px wide apply tick as it is; ours is padded to
        // its square size (the same drawing, half a pixel apart once centred).
        if (kShown[i] == QStyle::SP_DialogApplyButton) {
            EXPECT_EQ(ours[i].availableSizes(), theirs.availableSizes());
            continue;
        }
        for (const QSize &size : theirs.availableSizes())
            EXPECT_LE(largest_channel_difference(ours[i].pixmap(size).toImage(), theirs.pixmap(size).toImage()), 3)
                << int(kShown[i]) << " at " << size.width();
        // Each picture is read when a size first asks for it: sizes between
        // and beyond the pictures, a disabled button's and a HiDPI screen's
        // pixmaps come out as Fusion's.
        for (int side : {13, 20, 24, 48, 200}) {
            const QSize size(side, side);
            qor::AppStyle fresh_style; // its icons have read no picture yet
            const QIcon fresh = fresh_style.standardIcon(kShown[i]);
            EXPECT_EQ(fresh.actualSize(size), theirs.actualSize(size)) << int(kShown[i]) << " at " << side;
            EXPECT_LE(largest_channel_difference(fresh.pixmap(size, QIcon::Disabled).toImage(),
                                                 theirs.pixmap(size, QIcon::Disabled).toImage()),
                      3)
                << int(kShown[i]) << " disabled at " << side;
            const QPixmap ours_hidpi = fresh_style.standardIcon(kShown[i]).pixmap(size, 2.0), theirs_hidpi = theirs.pixmap(size, 2.0);
            EXPECT_EQ(ours_hidpi.devicePixelRatio(), theirs_hidpi.devicePixelRatio());
            EXPECT_LE(largest_channel_difference(ours_hidpi.toImage(), theirs_hidpi.toImage()), 3)
                << int(kShown[i]) << " at " << side << " x 2";
        }
    }
    // Icons the program does not show come from Fusion itself.
    EXPECT_FALSE(style.standardIcon(QStyle::SP_DirHomeIcon).isNull());
}

// A desktop icon theme that has the icon comes first; the fallback theme Qt
// names when the desktop names none is not asked.
TEST(AppStyle, ADesktopThemeComesFirstTheFallbackThemeIsNotAsked) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString &theme : {QStringLiteral("qortest"), QStringLiteral("qorfallback")}) {
        const QString folder = dir.filePath(theme + QStringLiteral("/16x16/actions"));
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile index(dir.filePath(theme + QStringLiteral("/index.theme")));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=" + theme.toUtf8() +
                    "\nDirectories=16x16/actions\n\n[16x16/actions]\nSize=16\nType=Fixed\n");
        index.close();
        QImage red(16, 16, QImage::Format_ARGB32);
        red.fill(QColor(255, 0, 0));
        ASSERT_TRUE(red.save(folder + QStringLiteral("/go-up.png")));
    }
    const QStringList paths = QIcon::themeSearchPaths();
    const QString name = QIcon::themeName(), fallback = QIcon::fallbackThemeName();
    QIcon::setThemeSearchPaths({dir.path()});
    QIcon::setFallbackThemeName(QStringLiteral("qorfallback"));
    const QColor ours_in_desktop_theme = [] {
        QIcon::setThemeName(QStringLiteral("qortest"));
        qor::AppStyle style;
        return style.standardIcon(QStyle::SP_ArrowUp).pixmap(16).toImage().pixelColor(8, 8);
    }();
    const QImage ours_in_fallback = [] {
        QIcon::setThemeName(QIcon::fallbackThemeName());
        qor::AppStyle style;
        return style.standardIcon(QStyle::SP_ArrowUp).pixmap(16).toImage();
    }();
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(name);
    QIcon::setFallbackThemeName(fallback);
    EXPECT_EQ(ours_in_desktop_theme, QColor(255, 0, 0));
    EXPECT_NE(ours_in_fallback.pixelColor(8, 8), QColor(255, 0, 0));
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QIcon::setThemeName(QString()); // Qt's own picture, as Fusion draws it without a theme
    EXPECT_LE(largest_channel_difference(ours_in_fallback, fusion->standardIcon(QStyle::SP_ArrowUp).pixmap(16).toImage()), 3);
    QIcon::setThemeName(name);
}

} // namespace
