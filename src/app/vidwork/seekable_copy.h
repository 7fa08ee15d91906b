#pragma once
// MPEG transport streams (.ts, .m2ts, .mts) and program streams (.mpg,
// .mpeg, .vob) cannot be stepped through with Qt's GStreamer player:
// measured with Qt 6.4 and GStreamer 1.22, the player finds no length in a
// transport stream and refuses every seek, and it lands a program stream's
// seeks on the keyframe before. Such a file is played from a copy of its
// streams in an MP4 (the pictures are copied, not encoded again), which the
// player seeks to the frame. The user's file stays the unit's video; only
// the player reads the copy.
#include <QString>

#include <atomic>
#include <optional>

namespace qor::vidwork {

// True for the names of MPEG transport and program stream files.
bool plays_through_copy(const QString &path);

// The copy of the file's first video stream (and its first sound stream
// when an MP4 can hold it) in a folder of this run that goes when the
// program ends; made once per file while its size and time stay the same.
// Blocks while ffmpeg copies (call it off the GUI thread); nullopt when
// ffmpeg is missing, fails or `cancel` is set.
std::optional<QString> seekable_copy(const QString &path, const std::atomic<bool> &cancel);

} // namespace qor::vidwork
