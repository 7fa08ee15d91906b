/*
 * Turns a video into a list of work cycles. compute_motion reads the frames in order and hands the
 * sampled ones to a MotionSampler, which yields one mean grey difference per pair of successive
 * samples. dominant_period finds the repeat time of that signal, and cycles_from_motion smooths
 * the signal and cuts it at its peaks. The signal's rate travels with the values, since every step
 * converts between sample positions and seconds with it. Both detect_cycles overloads read the
 * file once per call.
 */
#include "app/vidwork/motion.h"

#include "app/vidwork/frame_reader.h"
#include "app/vidwork/motion_scan.h"

#include "app/i18n.h"
#include "app/pyvalues.h"

#include <QFile>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qor::vidwork {

namespace {

// Lags searched for the period, seconds.
constexpr double kMinPeriodSec = 3.0;
constexpr double kMaxPeriodSec = 20.0;
// Peaks closer than this share of a period are one peak.
constexpr double kPeakSpacing = 0.55;
// Peaks must rise above this share of the smoothed signal's mean.
constexpr double kPeakThreshold = 0.9;

// int() of a product that is finite in every real use; guards the rest.
long long trunc_or_zero(double x) { return py::trunc_int(x).value_or(0); }

} // namespace

// At 30 fps this gives 3; at 25 fps the quotient 2.5 rounds to 2. The negated comparison also
// sends NaN to 1, so the step can always be used as a divisor.
int motion_frame_step(double source_fps) {
    const double steps = py::round0(source_fps / CYCLE_MOTION_FPS);
    if (!(steps >= 1.0)) return 1;
    if (steps > static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(steps);
}

// Left and top are settled first because right and bottom are kept at least one pixel beyond them.
// In a frame 1920 wide, x1 = 0.25 and x2 = 0.5 give columns 480 to 960; x1 = x2 = 1 gives 1919 to
// 1920.
PixelRect roi_pixel_rect(const MotionRoi &roi, int width, int height) {
    auto clamp_ll = [](long long v, long long lo, long long hi) { return std::max(lo, std::min(hi, v)); };
    PixelRect r;
    r.left = static_cast<int>(clamp_ll(trunc_or_zero(width * roi.x1), 0, width - 1));
    r.top = static_cast<int>(clamp_ll(trunc_or_zero(height * roi.y1), 0, height - 1));
    r.right = static_cast<int>(std::max<long long>(r.left + 1, std::min<long long>(width, trunc_or_zero(width * roi.x2))));
    r.bottom =
        static_cast<int>(std::max<long long>(r.top + 1, std::min<long long>(height, trunc_or_zero(height * roi.y2))));
    return r;
}

cv::Mat crop_roi(const cv::Mat &frame, const MotionRoi &roi) {
    if (!roi.is_valid()) throw MotionError(motion_roi_error_text());
    const PixelRect r = roi_pixel_rect(roi, frame.cols, frame.rows);
    return frame(cv::Range(r.top, r.bottom), cv::Range(r.left, r.right));
}

cv::Mat rotate_frame(const cv::Mat &frame, int degrees) {
    cv::Mat out;
    switch (py::normalize_rotation(degrees)) {
    case 90:
        cv::rotate(frame, out, cv::ROTATE_90_CLOCKWISE);
        return out;
    case 180:
        cv::rotate(frame, out, cv::ROTATE_180);
        return out;
    case 270:
        cv::rotate(frame, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        return out;
    default:
        // No copy is made here: the result shares its pixels with the input, unlike the turned
        // cases, which get their own buffer.
        return frame;
    }
}

MotionSampler::MotionSampler(double fps, const std::optional<MotionRoi> &roi, int rotation)
    : step_(motion_frame_step(fps)), roi_(roi), rotation_(py::normalize_rotation(rotation)) {
    // The rate is the one really reached, not the target: 25 fps with a step of 2 gives 12.5
    // samples per second. Using CYCLE_MOTION_FPS instead would shift every time computed from the
    // signal.
    signal_.rate = fps / step_;
}

void MotionSampler::take(const cv::Mat &frame) {
    // Cropping has to come before the turn, because the region's fractions refer to the picture
    // before the unit's rotation.
    cv::Mat picture = roi_ ? crop_roi(frame, *roi_) : frame;
    picture = rotate_frame(picture, rotation_);
    cv::resize(picture, small_, cv::Size(MOTION_FRAME_WIDTH, MOTION_FRAME_HEIGHT), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(small_, grey_, cv::COLOR_BGR2GRAY);
    if (have_prev_) {
        // The absolute difference of 8-bit greys is exact, and the sum is
        // taken in double, so this is the mean over real numbers.
        cv::absdiff(grey_, prev_, diff_);
        signal_.values.push_back(cv::sum(diff_)[0] / (static_cast<double>(MOTION_FRAME_WIDTH) * MOTION_FRAME_HEIGHT));
    }
    // Swapping keeps two separate buffers in use. Assigning grey_ to prev_ would make both share
    // the same pixels, and the next conversion would overwrite the previous sample.
    std::swap(prev_, grey_);
    have_prev_ = true;
}

MotionSignal MotionSampler::finish() {
    // Two values take three sampled frames, as the first one only sets the reference. The signal
    // is moved out, so the sampler is spent afterwards.
    if (signal_.values.size() < 2) throw MotionError(motion_compute_error_text());
    return std::move(signal_);
}

MotionSignal compute_motion(const QString &path, const std::optional<MotionRoi> &roi, const MotionProgress &progress,
                            int rotation, const MotionCancelCheck &cancel) {
    // Frames come upright, as the player shows them and the work area is
    // drawn; the unit's own rotation is applied by the sampler.
    FrameReader reader;
    if (!reader.open(path)) throw MotionError(motion_open_error_text(path));

    const double fps = reader.fps();
    if (!(fps > 0.0) || !std::isfinite(fps)) throw MotionError(motion_compute_error_text());
    MotionSampler sampler(fps, roi, rotation);

    const long long count = std::max<long long>(0, trunc_or_zero(reader.frame_count()));
    // About fifty progress steps: 1000 frames report every 20th frame, 2 percent at a time. With a
    // frame count of zero or less, only the final 100 is reported.
    const long long interval = count > 0 ? std::max<long long>(1, count / 50) : 0;
    long long next_mark = interval;

    cv::Mat frame;
    long long grabbed = 0;
    while (true) {
        if (cancel && cancel()) throw MotionCancelled();
        // Every frame is grabbed to keep the count in step, but only samples are retrieved. A
        // failed grab or retrieve ends the loop, and the signal is made from the samples taken so
        // far.
        if (!reader.grab()) break;
        if (sampler.wants(grabbed)) {
            if (!reader.retrieve(frame)) break;
            sampler.take(frame);
        }
        ++grabbed;
        if (progress && count > 0 && grabbed >= next_mark) {
            if (cancel && cancel()) throw MotionCancelled();
            // Held at 99 because finish() can still throw; 100 is sent only once the signal
            // exists.
            progress(static_cast<int>(std::min<long long>(99, grabbed * 100 / count)));
            next_mark += interval;
        }
    }
    reader.release();
    MotionSignal out = sampler.finish();
    if (progress) progress(100);
    return out;
}

std::optional<double> dominant_period(const std::vector<double> &signal, double rate) {
    const long long n = static_cast<long long>(signal.size());
    if (n == 0 || !(rate > 0.0)) return std::nullopt;
    double mean = 0.0;
    for (double v : signal) mean += v;
    mean /= static_cast<double>(n);
    std::vector<double> x(signal.size());
    // Without removing the mean, the signal's constant level would dominate the products at every
    // lag and hide the repetition.
    for (size_t i = 0; i < signal.size(); ++i) x[i] = signal[i] - mean;

    auto lag_sum = [&](long long k) {
        double s = 0.0;
        for (long long i = 0; i + k < n; ++i) s += x[i] * x[i + k];
        return s;
    };
    const double zero = lag_sum(0);
    // A signal with no deviation from its mean has no period, and zero is the divisor below.
    if (zero == 0.0) return std::nullopt;

    const long long a = trunc_or_zero(kMinPeriodSec * rate);
    // At 10 samples per second the lags run from 30 up to but not including 200, or n - 1 if that
    // is smaller. Signals of 31 values or fewer therefore give no period.
    const long long b = std::min(trunc_or_zero(kMaxPeriodSec * rate), n - 1);
    if (b <= a) return std::nullopt;
    // Only the searched lags are needed; lag 0 scales them all alike.
    long long best = a;
    double best_value = lag_sum(a) / zero;
    for (long long k = a + 1; k < b; ++k) {
        const double v = lag_sum(k) / zero;
        // The strict comparison keeps the shortest lag when several score the same.
        if (v > best_value) {
            best = k;
            best_value = v;
        }
    }
    return static_cast<double>(best) / rate;
}

std::vector<double> moving_average(const std::vector<double> &signal, int window) {
    const long long n = static_cast<long long>(signal.size());
    const long long w = std::max(1, window);
    std::vector<double> out(signal.size(), 0.0);
    // Each window is summed afresh, in sample order, so equal stretches of the
    // signal give exactly equal smoothed values.
    for (long long k = 0; k < n; ++k) {
        const long long first = k - w / 2;
        double s = 0.0;
        // Only samples inside the signal are added, yet the divisor stays the full window, so the
        // ends are damped: a constant 1 with window 4 gives 0.5 at position 0.
        for (long long j = std::max<long long>(0, first); j < std::min(n, first + w); ++j) s += signal[j];
        out[k] = s / static_cast<double>(w);
    }
    return out;
}

std::vector<int> motion_peaks(const std::vector<double> &smoothed, double rate, double period) {
    const long long n = static_cast<long long>(smoothed.size());
    std::vector<int> accepted;
    if (n < 3) return accepted;
    // A period of 8 s at 10 samples per second gives a spacing of 44 samples.
    const long long spacing = trunc_or_zero(period * kPeakSpacing * rate);
    double mean = 0.0;
    for (double v : smoothed) mean += v;
    mean /= static_cast<double>(n);
    const double threshold = kPeakThreshold * mean;

    std::vector<int> candidates;
    // The uneven comparisons pick the last sample of a flat top, so a plateau yields one
    // candidate. The first and last samples are never candidates.
    for (long long k = 1; k + 1 < n; ++k)
        if (smoothed[k] >= smoothed[k - 1] && smoothed[k] > smoothed[k + 1] && smoothed[k] > threshold)
            candidates.push_back(static_cast<int>(k));
    // Highest first, so a strong peak claims its surroundings before weaker ones are tried; the
    // stable sort lets the earlier of two equal peaks win.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](int p, int q) { return smoothed[p] > smoothed[q]; });
    for (int c : candidates) {
        // Only accepted peaks block others. With spacing 44 and peaks at 100, 130 and 150 in
        // falling height, 130 is dropped and 150 stays, being 50 away from 100.
        const bool far = std::all_of(accepted.begin(), accepted.end(),
                                     [&](int p) { return std::llabs(static_cast<long long>(c) - p) >= spacing; });
        if (far) accepted.push_back(c);
    }
    std::sort(accepted.begin(), accepted.end());
    return accepted;
}

std::vector<Cycle> cycles_from_motion(const std::vector<double> &signal, double rate, double period,
                                      double smooth_sec) {
    const int window = static_cast<int>(std::clamp<long long>(trunc_or_zero(smooth_sec * rate), 1,
                                                              std::numeric_limits<int>::max()));
    const std::vector<double> smoothed = moving_average(signal, window);
    std::vector<double> bounds;
    for (int p : motion_peaks(smoothed, rate, period)) bounds.push_back(p / rate);
    const double length = static_cast<double>(signal.size()) / rate;
    const double half = period / 2.0;
    // A start stretch longer than half a period becomes its own cycle; a shorter one is left out.
    // With period 8, a first peak at 5 s adds a bound at 0, one at 3 s does not. This also fills
    // an empty list, which the back() call on the next line relies on.
    if (bounds.empty() || bounds.front() - 0.0 > half) bounds.insert(bounds.begin(), 0.0);
    if (length - bounds.back() > half) bounds.push_back(length);

    std::vector<Cycle> cycles;
    // Neighbouring cycles round the same bound, so each begins exactly where the one before it
    // ends. A single bound gives no cycles.
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        cycles.push_back(Cycle{index, py::round_n(bounds[i], 2), py::round_n(bounds[i + 1], 2),
                               QStringLiteral("사이클 ") + QString::number(index), true, {}});
    }
    return cycles;
}

DetectionResult detect_cycles(const QString &path, const std::optional<MotionRoi> &roi, double smooth_sec,
                              const MotionProgress &progress, int rotation, const MotionCancelCheck &cancel) {
    return cycles_of_signal(compute_motion(path, roi, progress, rotation, cancel), smooth_sec);
}

DetectionResult cycles_of_signal(const MotionSignal &motion, double smooth_sec) {
    DetectionResult result;
    result.period = dominant_period(motion.values, motion.rate);
    // The fallback only serves the cutting; result.period stays empty, so callers can tell that no
    // period was found.
    const double cut = result.period && *result.period != 0.0 ? *result.period : FALLBACK_PERIOD;
    result.cycles = cycles_from_motion(motion.values, motion.rate, cut, smooth_sec);
    return result;
}

double middle_cycle_median(const std::vector<Cycle> &cycles) {
    std::vector<double> durations;
    // The outer cycles may be bounded by the signal's ends instead of peaks, so they are skipped
    // once there are more than two: durations 2, 6, 8, 7, 3 leave 6, 8, 7 with median 7.
    const size_t first = cycles.size() > 2 ? 1 : 0;
    const size_t last = cycles.size() > 2 ? cycles.size() - 1 : cycles.size();
    for (size_t i = first; i < last; ++i) durations.push_back(cycles[i].duration());
    return median_of(durations);
}

DetectionResult detect_cycles(const QString &path, const std::optional<MotionRoi> &roi,
                              const std::optional<double> &smooth_sec, const MotionProgress &progress, int rotation,
                              const MotionCancelCheck &cancel) {
    // Dereferencing selects the overload taking a plain double; passing the optional on would call
    // this function again.
    if (smooth_sec) return detect_cycles(path, roi, *smooth_sec, progress, rotation, cancel);
    const MotionSignal motion = compute_motion(path, roi, progress, rotation, cancel);
    DetectionResult result;
    result.period = dominant_period(motion.values, motion.rate);
    const double cut = result.period && *result.period != 0.0 ? *result.period : FALLBACK_PERIOD;
    result.cycles = cycles_from_motion(motion.values, motion.rate, cut, 0.5);
    const double first_median = middle_cycle_median(result.cycles);
    if (first_median <= 5.0) {
        std::vector<Cycle> second = cycles_from_motion(motion.values, motion.rate, cut, 0.7);
        // Both cuts use the same signal and period, so only the smoothing differs. If the first
        // cut has 12 cycles the second needs at least 3; if it has 2, two suffice.
        if (middle_cycle_median(second) > first_median &&
            second.size() >= std::min<size_t>(3, result.cycles.size()))
            result.cycles = std::move(second);
    }
    return result;
}

} // namespace qor::vidwork
