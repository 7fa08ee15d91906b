#pragma once
// Whether a file the user gave as a video can be measured: does it hold
// moving pictures, and can they be decoded to the end it claims? A player
// plays sound-only files, single pictures and cut-off downloads without a
// word, so that rows could be measured on a black or frozen picture.
#include <QString>
#include <QtGlobal>

#include <atomic>

namespace qor::vidwork {

struct PictureCheck {
    enum class Verdict {
        Video,      // pictures to the end, or an end that cannot be told
        NoPicture,  // no picture can be decoded (sound only, or not a media file)
        Still,      // a single picture (an image file under a video's name)
        Damaged,    // pictures stop before the end the file claims
    };
    Verdict verdict = Verdict::Video;
    // Damaged: where the last decodable picture ends, in milliseconds.
    qint64 playable_end_ms = -1;
};

// Reads the file's stream; decodes the pictures at its end and, only when
// none decodes, searches for the last one that does (a handful of seeks).
// ffprobe decodes them, in a process of its own; without ffprobe a file is
// taken as a video. Once `cancel` is set the running ffprobe is ended and
// the answer is of no use.
PictureCheck check_pictures(const QString &path, const std::atomic<bool> &cancel);

} // namespace qor::vidwork
