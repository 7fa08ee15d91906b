#pragma once
// The per-frame work of the two scans of a unit's video, apart from the loops
// that read the frames: the motion scan (about ten samples a second at
// 160 x 90, for the cycle detection) and the energy pass (every second frame
// at 320 x 180, for the motion valleys). Each scan alone runs its own loop;
// Auto Classify feeds both from one read of the file.
//
// Engine code only: it needs OpenCV.
#include "app/vidwork/classification.h"
#include "app/vidwork/motion.h"

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace qor::vidwork {

// The motion scan's samples. Frames come upright (FrameReader); each sampled
// one is cut to the region, turned by the unit's rotation, reduced to 160 x 90
// grey and compared with the previous sample.
class MotionSampler {
public:
    // fps must be above 0 (the scan fails before otherwise).
    MotionSampler(double fps, const std::optional<MotionRoi> &roi, int rotation);
    // Whether frame n (from 0) is a sample.
    bool wants(long long n) const { return n % step_ == 0; }
    // Throws MotionError (region text) when the region is not valid.
    void take(const cv::Mat &frame);
    // The signal; throws MotionError when it has fewer than two values.
    MotionSignal finish();

private:
    int step_ = 1;
    std::optional<MotionRoi> roi_;
    int rotation_ = 0;
    MotionSignal signal_;
    cv::Mat small_, grey_, prev_, diff_;
    bool have_prev_ = false;
};

// The energy pass's samples: frame 0 and every even frame after it, cut to
// the region (no validity check), turned by the unit's rotation, reduced to
// 320 x 180 grey; each even frame's energy is its mean absolute difference
// from the previous even frame.
class EnergySampler {
public:
    EnergySampler(const std::optional<MotionRoi> &region, int rotation);
    static bool wants(long long n) { return n % 2 == 0; }
    void first(const cv::Mat &frame);
    void take(long long n, const cv::Mat &frame);
    std::vector<EnergySample> &samples() { return samples_; }

private:
    void picture(const cv::Mat &frame, cv::Mat &grey);
    std::optional<MotionRoi> region_;
    int rotation_ = 0;
    std::vector<EnergySample> samples_;
    cv::Mat small_, grey_, prev_, diff_;
};

// The cycles of a motion signal, cut with its dominant period (or the
// fallback) and the given smoothing: what detect_cycles does after the scan.
DetectionResult cycles_of_signal(const MotionSignal &motion, double smooth_sec);

} // namespace qor::vidwork
