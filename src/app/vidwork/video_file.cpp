#include "app/vidwork/video_file.h"

#include <QFileInfo>

namespace qor::vidwork {

VideoFileKind video_file_kind(const QString &path) {
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) return VideoFileKind::Missing;
    // Follows links; a FIFO, socket or device is no file to Qt.
    const QFileInfo info(trimmed);
    if (!info.exists()) return VideoFileKind::Missing;
    return info.isFile() ? VideoFileKind::File : VideoFileKind::NotAFile;
}

} // namespace qor::vidwork
