// The program's style hands out the same standard icons as Fusion, read
// without waking the image plugins: the first icon of a start used to load
// every installed plugin and its libraries.
#include "app/ui/app_style.h"

#include <QApplication>
#include <QImage>
#include <QStyleFactory>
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
    }
    // Icons the program does not show come from Fusion itself.
    EXPECT_FALSE(style.standardIcon(QStyle::SP_DirHomeIcon).isNull());
}

} // namespace
