#pragma once
// Which paths the players may be given. Qt's player opens its source on the
// GUI thread: a FIFO without a writer blocks that open for ever, and a
// device such as /dev/zero or /dev/urandom streams without end. Only a
// regular file (or a link to one) is ever handed to a player or a reader.
#include <QString>

namespace qor::vidwork {

enum class VideoFileKind {
    Missing,   // no such path (or an empty one)
    NotAFile,  // a folder, FIFO, socket or device
    File,      // a regular file, which the player may open
};

VideoFileKind video_file_kind(const QString &path);
inline bool player_may_open(const QString &path) { return video_file_kind(path) == VideoFileKind::File; }

} // namespace qor::vidwork
