#include "app/vidwork/picture_check.h"

#include "app/vidwork/frame_times.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace qor::vidwork {

namespace {

// How much of the stream around the last frame found is decoded again.
constexpr qint64 kTailBeforeMs = 2000;
constexpr qint64 kTailAfterMs = 10000;
// How much of the stream from a frame on is read to tell that it decodes:
// a stretch ends at the first packet past it in the file's order, which with
// B-frames comes well before the pictures of the stretch are out.
constexpr qint64 kProbeSpanMs = 1000;

} // namespace

// The pictures are decoded by ffprobe, in a process of its own: the only
// decoder in this program is the one of the video on screen, and a check
// made for every file opened leaves none of its frames in this process's
// heap.
PictureCheck check_pictures(const QString &path, const std::atomic<bool> &cancel) {
    PictureCheck out;
    // Without ffprobe nothing can be told: the file is taken as the player
    // takes it.
    if (find_ffprobe().isEmpty()) return out;
    const auto claim = read_stream_claim(path, cancel);
    if (!claim || !claim->has_video) {
        out.verdict = PictureCheck::Verdict::NoPicture;
        return out;
    }
    // Two pictures read from the start tell a video from a single picture
    // (image files claim no usable frame count).
    const int read = std::min(2, count_first_pictures(path, 4, cancel).value_or(0));
    if (read == 0) {
        out.verdict = PictureCheck::Verdict::NoPicture;
        return out;
    }
    if (read == 1) {
        out.verdict = PictureCheck::Verdict::Still;
        return out;
    }
    // The last picture that decodes in the stretch from `from_ms`, or -1.
    const auto last_picture_from = [&](qint64 from_ms, qint64 span_ms) {
        return read_last_picture_ms(path, claim->start_s, from_ms, span_ms, cancel).value_or(-1);
    };
    const double fps = claim->fps;
    const double count = claim->frames;
    if (!(fps > 0.0) || !std::isfinite(fps) || !std::isfinite(count) || count < 2.0 || count > 1e9) return out;
    const auto frames = static_cast<long long>(count);
    const double frame_ms = 1000.0 / fps;
    const auto ms_of = [frame_ms](long long index) { return std::llround(static_cast<double>(index) * frame_ms); };
    const auto index_of = [fps](qint64 ms) { return std::llround(static_cast<double>(ms) * fps / 1000.0); };
    // Containers without a frame index give a count worked out from the
    // length, which can be a few frames off: half a second short of it is
    // no damage.
    const long long slack = std::max<long long>(2, std::llround(fps / 2.0));
    // The stream from half a second before its claimed end (from the
    // keyframe before that) to where its data ends.
    const qint64 tail = last_picture_from(ms_of(frames - 1 - slack), kTailAfterMs);
    if (tail >= 0 && index_of(tail) >= frames - 1 - slack) return out;
    long long last = tail >= 0 ? index_of(tail) : 1;
    if (tail < 0) {
        // The pictures stop before the stretch at the end. Frame `index`
        // decodes: a picture comes out of the stream where it lies; a seek
        // past the data a cut-off file holds reads nothing.
        const auto decodes = [&](long long index) {
            const qint64 found = last_picture_from(ms_of(index), kProbeSpanMs);
            return found >= 0 && index_of(found) >= index;
        };
        // The largest frame that decodes; frame 1 did.
        long long good = 1;
        long long bad = frames - 1;
        while (bad - good > 1) {
            const long long mid = good + (bad - good) / 2;
            (decodes(mid) ? good : bad) = mid;
        }
        // The stretch around the frame found is decoded to its end, as the
        // player's decoder will: a cut-off file's last pictures come only
        // when the decoder is drained.
        last = good;
        if (const qint64 end = last_picture_from(ms_of(good) - kTailBeforeMs, kTailBeforeMs + kTailAfterMs);
            end >= 0)
            last = std::max<long long>(last, index_of(end));
    }
    out.verdict = PictureCheck::Verdict::Damaged;
    out.playable_end_ms = std::llround(static_cast<double>(last + 1) * 1000.0 / fps);
    return out;
}

} // namespace qor::vidwork
