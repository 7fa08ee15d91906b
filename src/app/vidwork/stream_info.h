#pragma once
// What a video file says about its picture stream, read without decoding a
// frame: the player and the video area ask this to pace frame steps and to
// fit the picture.
#include "app/vidwork/video_file.h"

#include <QFileInfo>
#include <QString>
#include <functional>
#include <optional>

namespace qor::vidwork {

struct StreamInfo {
    double fps = 0.0;    // as the file reports it; may be 0 or not finite
    double width = 0.0;  // stored picture, unrotated
    double height = 0.0;
    // Quarter turns the file asks players to apply when showing the picture:
    // 0, 90, 180 or 270 degrees clockwise.
    int rotation = 0;
};

// The path a reader is asked about: trimmed; empty when it names no file the
// player may open (player_may_open), so that nothing has to be opened (or
// loaded) to say no.
inline QString stream_path(const QString &path) {
    const QString key = path.trimmed();
    return player_may_open(key) ? key : QString();
}

// nullopt when the path is empty, not a file, or no reader opens it.
std::optional<StreamInfo> read_stream_info(const QString &path);

// Test hook: runs on the reading thread before each file is opened
// (nullptr: none).
void set_stream_info_read_probe(std::function<void()> probe);

} // namespace qor::vidwork
