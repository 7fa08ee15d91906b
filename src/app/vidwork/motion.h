#pragma once
// Motion-cycle detection: a video of repeated work is turned into a motion
// signal (how much the picture changes between sampled frames), its dominant
// period is taken from the autocorrelation, and cycle boundaries are placed at
// the strongest peaks of the smoothed signal.
//
// No state is kept between calls: each call opens its own video handle, and
// the progress callback and cancel check run on the calling thread, so worker
// threads may run detections while the GUI thread runs another.
#include "app/vidwork/schema.h"

#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace cv {
class Mat;
}

namespace qor::vidwork {

// Target sampling rate of the motion signal, samples per second.
inline constexpr double CYCLE_MOTION_FPS = 10.0;
// Period used to cut cycles when no dominant period is found, seconds.
inline constexpr double FALLBACK_PERIOD = 8.0;

// Size every sampled frame is reduced to before any arithmetic.
inline constexpr int MOTION_FRAME_WIDTH = 160;
inline constexpr int MOTION_FRAME_HEIGHT = 90;

// The motion region: left, top, right and bottom edges as fractions of the
// frame. Valid when 0 <= x1 < x2 <= 1 and 0 <= y1 < y2 <= 1.
struct MotionRoi {
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 1.0;
    double y2 = 1.0;
    bool is_valid() const;
    bool operator==(const MotionRoi &o) const = default;
};

// Percent 0..100.
using MotionProgress = std::function<void(int)>;
// True when the caller wants the pass to stop.
using MotionCancelCheck = std::function<bool()>;

// A failure of the detection, with a text for the user.
class MotionError : public std::runtime_error {
public:
    explicit MotionError(const QString &text);
    QString text() const { return text_; }

private:
    QString text_;
};

// A stop asked for by the cancel check. Kept apart from MotionError so that
// callers can tell a cancel from a failure.
class MotionCancelled : public std::runtime_error {
public:
    MotionCancelled();
    QString text() const;
};

// The texts of the detection's failures.
QString motion_open_error_text(const QString &path);
QString motion_compute_error_text();
QString motion_roi_error_text();

struct MotionSignal {
    std::vector<double> values; // sample k compares sampled frames k and k + 1
    double rate = 0.0;          // samples per second
};

// Frames between samples for a source rate: rate / CYCLE_MOTION_FPS rounded
// half to even, at least 1.
int motion_frame_step(double source_fps);

// The region's pixel rectangle in a width x height frame, by truncation and
// clamping (always at least one pixel). No validity check.
struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;  // exclusive
    int bottom = 0; // exclusive
    bool operator==(const PixelRect &o) const = default;
};
PixelRect roi_pixel_rect(const MotionRoi &roi, int width, int height);

// The frame cut to the region; throws MotionError (region text) when the
// region is not valid. The result shares the frame's pixels.
cv::Mat crop_roi(const cv::Mat &frame, const MotionRoi &roi);
// Quarter and half turns for 90 (clockwise), 180 and 270 (counter-clockwise)
// after reducing the degrees modulo 360; other angles leave the frame as is.
cv::Mat rotate_frame(const cv::Mat &frame, int degrees);

// The motion signal of a video at about CYCLE_MOTION_FPS samples per second.
// Each sampled frame, upright as the file asks players to show it, is cut to
// the region (where the work area is drawn on that picture), then turned by
// the given rotation, reduced to 160 x 90 and turned grey.
// Throws MotionError (cannot open, no frame rate, fewer than two values,
// invalid region) or MotionCancelled.
MotionSignal compute_motion(const QString &path, const std::optional<MotionRoi> &roi = std::nullopt,
                            const MotionProgress &progress = {}, int rotation = 0,
                            const MotionCancelCheck &cancel = {});

// The signal's dominant period in seconds from its autocorrelation, searched
// over lags of 3 to 20 seconds; nullopt when there is none.
std::optional<double> dominant_period(const std::vector<double> &signal, double rate);

// Centred box average over `window` samples; samples beyond either end count
// as 0 and every sum is divided by the window. An even window reaches one
// sample further back than forward.
std::vector<double> moving_average(const std::vector<double> &signal, int window);

// Ascending positions of the peaks of a smoothed signal, kept at least 0.55 of
// a period apart, the highest first.
std::vector<int> motion_peaks(const std::vector<double> &smoothed, double rate, double period);

// Cycles cut from a signal with a given period (seconds) and smoothing length.
std::vector<Cycle> cycles_from_motion(const std::vector<double> &signal, double rate, double period,
                                      double smooth_sec);

struct DetectionResult {
    std::vector<Cycle> cycles;     // time order, numbered from 1
    std::optional<double> period; // the dominant period; nullopt when none was found
};

// The whole detection. smooth_sec: the callers pass clamp(split level / 10, 0.1, 1.0).
DetectionResult detect_cycles(const QString &path, const std::optional<MotionRoi> &roi, double smooth_sec,
                              const MotionProgress &progress = {}, int rotation = 0,
                              const MotionCancelCheck &cancel = {});
// Without smoothing seconds the scan chooses them: it cuts at 0.5 s and, when
// the middle cycles' median lasts at most 5 s, once more at 0.7 s, keeping the
// second cut when its median is longer and it has at least min(3, first
// count) cycles.
DetectionResult detect_cycles(const QString &path, const std::optional<MotionRoi> &roi,
                              const std::optional<double> &smooth_sec, const MotionProgress &progress = {},
                              int rotation = 0, const MotionCancelCheck &cancel = {});
// The median duration of the middle cycles (all of them for two or fewer); 0 for none.
double middle_cycle_median(const std::vector<Cycle> &cycles);

} // namespace qor::vidwork
