#pragma once
// The size a video's picture is shown at, for the players' video surfaces.
#include "app/vidwork/stream_info.h"

#include <QSizeF>
#include <QString>
#include <optional>

namespace qor {

// The video's frame size as OpenCV reports it, turned by the file's own
// rotation (a 1280 x 720 picture with a quarter turn is shown 720 x 1280), or
// nothing for an empty or missing path, a size not above 0 or any failure.
// Found sizes are cached by trimmed path for the life of the process.
std::optional<QSizeF> display_video_size(const QString &path);

// The size display_video_size has found or been told for the path, without
// opening the file: what the GUI thread asks (a file may take long to open,
// or never answer; the player reads each file it opens off that thread).
std::optional<QSizeF> known_display_video_size(const QString &path);

// The size a picture of this stream is shown at, turned as above; nothing
// for a size not above 0.
std::optional<QSizeF> display_size_of(const vidwork::StreamInfo &info);

// Keeps the size of a stream read elsewhere (the player reads each file it
// opens on a thread of its own), so that display_video_size need not open
// the file again.
void remember_display_video_size(const QString &path, const vidwork::StreamInfo &info);

} // namespace qor
