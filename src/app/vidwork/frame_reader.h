#pragma once
// How the engine reads the frames of a video: every scan, sampler and copy
// goes through FrameReader, so that all of them see the same pictures.
//
// OpenCV is told not to apply the file's rotation itself (it would also report
// the turned size for some backends and not for others); the reader reads the
// file's quarter turn once and turns every frame it hands out upright, as the
// players show the video. Phones store portrait videos as landscape pictures
// with a quarter turn: without this the image cards, the motion scan and the
// face detector would see the picture sideways while the work area is drawn
// on the upright one.
//
// Engine code only: it needs OpenCV's video module.
#include "app/pyvalues.h"

#include <QFile>
#include <QString>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include <atomic>
#include <cmath>

namespace qor::vidwork {

// What the readers did while a FrameReadCounter was alive, on any thread:
// how often a video was opened and how many frames were pulled from a
// decoder. Tests use it to see how often a scan reads a file, reads it hands
// to threads of its own included.
struct FrameReadCounts {
    int opens = 0;
    long long grabs = 0;
};

namespace detail {
struct FrameReadTally {
    std::atomic<int> opens{0};
    std::atomic<long long> grabs{0};
};
inline std::atomic<FrameReadTally *> frame_read_tally{nullptr};
} // namespace detail

// Counts the reads made for its lifetime (not nested, one at a time).
class FrameReadCounter {
public:
    FrameReadCounter() : previous_(detail::frame_read_tally.exchange(&tally_)) {}
    ~FrameReadCounter() { detail::frame_read_tally.store(previous_); }
    FrameReadCounter(const FrameReadCounter &) = delete;
    FrameReadCounter &operator=(const FrameReadCounter &) = delete;
    FrameReadCounts counts() const { return {tally_.opens.load(), tally_.grabs.load()}; }

private:
    detail::FrameReadTally tally_;
    detail::FrameReadTally *previous_;
};

// The file's turn as 0, 90, 180 or 270 degrees clockwise, the way players
// turn the picture, from the value OpenCV reports (CAP_PROP_ORIENTATION_META);
// anything unreadable is 0. OpenCV 4.6 reports the angle of the file's display
// matrix counter-clockwise: a file that ffmpeg, ffprobe and GStreamer turn a
// quarter counter-clockwise reads 90 (measured; OpenCV's own automatic
// orientation turns such a file the wrong way, one more reason to leave it off).
inline int stream_turn_degrees(double meta) {
    if (!std::isfinite(meta) || std::abs(meta) > 1e9) return 0;
    return py::normalize_rotation(-static_cast<long long>(std::lround(meta / 90.0)) * 90);
}

// A stored frame turned upright by the file's clockwise turn.
inline void turn_upright(const cv::Mat &stored, int turn, cv::Mat &out) {
    switch (turn) {
    case 90: cv::rotate(stored, out, cv::ROTATE_90_CLOCKWISE); return;
    case 180: cv::rotate(stored, out, cv::ROTATE_180); return;
    case 270: cv::rotate(stored, out, cv::ROTATE_90_COUNTERCLOCKWISE); return;
    default: out = stored; return;
    }
}

class FrameReader {
public:
    FrameReader() = default;
    explicit FrameReader(const QString &path) { open(path); }
    FrameReader(const FrameReader &) = delete;
    FrameReader &operator=(const FrameReader &) = delete;

    // FFmpeg when OpenCV has it (the other backends are slow to give up on a
    // file they cannot read). False when the video does not open.
    bool open(const QString &path) {
        release();
        if (auto *tally = detail::frame_read_tally.load(std::memory_order_relaxed)) ++tally->opens;
        const int api = cv::videoio_registry::hasBackend(cv::CAP_FFMPEG) ? cv::CAP_FFMPEG : cv::CAP_ANY;
        if (path.isEmpty() || !cap_.open(QFile::encodeName(path).toStdString(), api) || !cap_.isOpened()) return false;
        cap_.set(cv::CAP_PROP_ORIENTATION_AUTO, 0);
        turn_ = stream_turn_degrees(cap_.get(cv::CAP_PROP_ORIENTATION_META));
        return true;
    }
    bool is_open() const { return cap_.isOpened(); }
    void release() { cap_.release(); }

    // Rate and count as the file reports them (may be 0 or not finite).
    double fps() const { return cap_.get(cv::CAP_PROP_FPS); }
    double frame_count() const { return cap_.get(cv::CAP_PROP_FRAME_COUNT); }
    // The upright picture's size.
    int width() const { return static_cast<int>(quarter_turn() ? stored_height() : stored_width()); }
    int height() const { return static_cast<int>(quarter_turn() ? stored_width() : stored_height()); }
    int turn() const { return turn_; }

    // The next frame, decoded but not turned into a picture.
    bool grab() {
        if (auto *tally = detail::frame_read_tally.load(std::memory_order_relaxed)) ++tally->grabs;
        return cap_.grab();
    }
    // The grabbed frame as an upright BGR picture.
    bool retrieve(cv::Mat &out) {
        if (turn_ == 0) return cap_.retrieve(out) && !out.empty();
        if (!cap_.retrieve(stored_) || stored_.empty()) return false;
        turn_upright(stored_, turn_, out);
        return true;
    }
    bool read(cv::Mat &out) { return grab() && retrieve(out); }
    // The decoder placed before frame `index`.
    void seek(long long index) { cap_.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(index)); }

private:
    bool quarter_turn() const { return turn_ == 90 || turn_ == 270; }
    double stored_width() const { return finite_or_zero(cap_.get(cv::CAP_PROP_FRAME_WIDTH)); }
    double stored_height() const { return finite_or_zero(cap_.get(cv::CAP_PROP_FRAME_HEIGHT)); }
    static double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

    cv::VideoCapture cap_;
    int turn_ = 0;
    cv::Mat stored_;
};

} // namespace qor::vidwork
