// The program's style hands out the same standard icons as Fusion, read
// without waking the image plugins: the first icon of a start used to load
// every installed plugin and its libraries.
#include "app/ui/app_style.h"

#include <QApplication>
#include <QImage>
#include <QStyleFactory>
#include <gtest/gtest.h>

#include <link.h>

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
        for (const QSize &size : theirs.availableSizes())
            EXPECT_EQ(ours[i].pixmap(size).toImage(), theirs.pixmap(size).toImage()) << int(kShown[i]);
    }
    // Icons the program does not show come from Fusion itself.
    EXPECT_FALSE(style.standardIcon(QStyle::SP_DirHomeIcon).isNull());
}

} // namespace
