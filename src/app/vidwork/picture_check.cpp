#include "app/vidwork/picture_check.h"

#include "app/vidwork/frame_times.h"

#include <QFile>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>

namespace qor::vidwork {

namespace {

// How much of the stream around the last frame found is decoded again.
constexpr qint64 kTailBeforeMs = 2000;
constexpr qint64 kTailAfterMs = 10000;

// Frame `index` decodes: a seek that lands on it and a picture read there.
// A seek past the data a cut-off file holds lands elsewhere or reads nothing.
bool decodes(cv::VideoCapture &cap, long long index) {
    if (!cap.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(index))) return false;
    if (std::llround(cap.get(cv::CAP_PROP_POS_FRAMES)) != index) return false;
    return cap.grab() && std::llround(cap.get(cv::CAP_PROP_POS_FRAMES)) == index + 1;
}

} // namespace

PictureCheck check_pictures(const QString &path) {
    PictureCheck out;
    try {
        cv::VideoCapture cap;
        if (!cap.open(QFile::encodeName(path).toStdString(), cv::CAP_FFMPEG) || !cap.isOpened()) {
            out.verdict = PictureCheck::Verdict::NoPicture;
            return out;
        }
        cap.set(cv::CAP_PROP_ORIENTATION_AUTO, 0);
        const double fps = cap.get(cv::CAP_PROP_FPS);
        const double count = cap.get(cv::CAP_PROP_FRAME_COUNT);
        // Two pictures read from the start tell a video from a single picture
        // (image files report no usable frame count).
        int read = 0;
        while (read < 2 && cap.grab()) ++read;
        if (read == 0) {
            out.verdict = PictureCheck::Verdict::NoPicture;
            return out;
        }
        if (read == 1) {
            out.verdict = PictureCheck::Verdict::Still;
            return out;
        }
        if (!(fps > 0.0) || !std::isfinite(fps) || !std::isfinite(count) || count < 2.0 || count > 1e9) return out;
        const auto frames = static_cast<long long>(count);
        if (decodes(cap, frames - 1)) return out;
        // Containers without a frame index give a count worked out from the
        // length, which can be a few frames off: half a second short of it
        // is no damage.
        const long long slack = std::max<long long>(2, std::llround(fps / 2.0));
        if (frames - 1 - slack > 1 && decodes(cap, frames - 1 - slack)) return out;
        // The largest frame that decodes; frame 1 did.
        long long good = 1;
        long long bad = frames - 1;
        while (bad - good > 1) {
            const long long mid = good + (bad - good) / 2;
            (decodes(cap, mid) ? good : bad) = mid;
        }
        // OpenCV's reader loses a cut-off file's last pictures (those the
        // decoder gives only when it is drained) and lands a seek to a
        // broken picture on the next one: ffprobe decodes the stretch around
        // the frame found, as the player's decoder will.
        long long last = good;
        const std::atomic<bool> not_cancelled{false};
        const qint64 good_ms = std::llround(static_cast<double>(good) * 1000.0 / fps);
        if (const auto tail = read_last_picture_ms(path, good_ms - kTailBeforeMs, kTailBeforeMs + kTailAfterMs, not_cancelled))
            last = std::max(last, std::llround(static_cast<double>(*tail) * fps / 1000.0));
        out.verdict = PictureCheck::Verdict::Damaged;
        out.playable_end_ms = std::llround(static_cast<double>(last + 1) * 1000.0 / fps);
        return out;
    } catch (...) {
        out.verdict = PictureCheck::Verdict::NoPicture;
        return out;
    }
}

} // namespace qor::vidwork
