#include "app/vidwork/classification.h"

#include "app/i18n.h"
#include "app/pyvalues.h"
#include "app/vidwork/frame_reader.h"
#include "app/vidwork/motion_scan.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace qor::vidwork {

namespace {

// An energy progress report falls due at every multiple of this frame number.
constexpr long long kEnergyReportFrames = 300;

QString read_error_text() { return i18n::tr_ui(QStringLiteral("msg_cannot_read_video")); }

// The reader opened for the energy pass, with the rate and count it reports
// (30 fps when it reports none).
MotionEnergy open_for_energy(FrameReader &reader, const QString &path) {
    if (!reader.open(path)) throw ClassificationError(read_error_text());
    MotionEnergy out;
    const double fps = reader.fps();
    out.fps = fps > 0.0 && std::isfinite(fps) ? fps : 30.0;
    out.frame_count = std::max<long long>(0, py::trunc_int(reader.frame_count()).value_or(0));
    return out;
}

// The report after even frame n, when one falls due.
void report_energy(const ClassifyProgress &progress, long long frame_count, long long n) {
    if (n % kEnergyReportFrames == 0 && progress && frame_count > 0)
        progress(10 + static_cast<int>(static_cast<double>(n) / static_cast<double>(frame_count) * 80.0),
                 i18n::tr_ui(QStringLiteral("msg_extracting_motion_energy")));
}

} // namespace

EnergySampler::EnergySampler(const std::optional<MotionRoi> &region, int rotation)
    : region_(region), rotation_(py::normalize_rotation(rotation)) {}

// The same cut and turn as the motion scan, then 320 x 180 grey.
void EnergySampler::picture(const cv::Mat &frame, cv::Mat &grey) {
    cv::Mat picture = frame;
    if (region_) {
        const PixelRect r = roi_pixel_rect(*region_, frame.cols, frame.rows);
        picture = frame(cv::Range(r.top, r.bottom), cv::Range(r.left, r.right));
    }
    picture = rotate_frame(picture, rotation_);
    cv::resize(picture, small_, cv::Size(ENERGY_FRAME_WIDTH, ENERGY_FRAME_HEIGHT), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(small_, grey, cv::COLOR_BGR2GRAY);
}

void EnergySampler::first(const cv::Mat &frame) { picture(frame, prev_); }

void EnergySampler::take(long long n, const cv::Mat &frame) {
    picture(frame, grey_);
    cv::absdiff(grey_, prev_, diff_);
    samples_.push_back({n, cv::sum(diff_)[0] / (static_cast<double>(ENERGY_FRAME_WIDTH) * ENERGY_FRAME_HEIGHT)});
    std::swap(prev_, grey_);
}

MotionEnergy extract_motion_energy(const QString &path, const std::optional<MotionRoi> &region, int rotation,
                                   const ClassifyProgress &progress, const MotionCancelCheck &cancel) {
    FrameReader reader;
    MotionEnergy out = open_for_energy(reader, path);
    EnergySampler energy(region, rotation);

    cv::Mat frame;
    if (!reader.read(frame))
        throw ClassificationError(i18n::tr_ui(QStringLiteral("msg_failed_read_first_frame_video")));
    energy.first(frame);
    for (long long n = 1;; ++n) {
        if (cancel && cancel()) throw MotionCancelled();
        if (!EnergySampler::wants(n)) {
            // Odd frames are never looked at; grabbing keeps the decoder in step.
            if (!reader.grab()) break;
            continue;
        }
        if (!reader.read(frame)) break;
        energy.take(n, frame);
        report_energy(progress, out.frame_count, n);
    }
    reader.release();
    out.samples = std::move(energy.samples());
    if (out.samples.empty())
        throw ClassificationError(i18n::tr_ui(QStringLiteral("msg_failed_extract_motion_energy")));
    return out;
}

ClassificationScans classification_scans(const QString &path, const std::optional<MotionRoi> &region, int rotation,
                                         double smooth_sec, const ClassifyProgress &progress,
                                         const MotionCancelCheck &cancel) {
    FrameReader reader;
    ClassificationScans out;
    out.energy = open_for_energy(reader, path);
    EnergySampler energy(region, rotation);

    // The motion scan fails where it would have failed on a read of its own:
    // no frame rate, then a region that breaks the rule at its first sample
    // (frame 0, which the energy pass has read). Its failure is raised only
    // after the energy pass's own checks, in the order the scans have.
    const double fps = reader.fps();
    std::optional<QString> motion_error;
    std::optional<MotionSampler> motion;
    if (!(fps > 0.0) || !std::isfinite(fps))
        motion_error = motion_compute_error_text();
    else if (region && !region->is_valid())
        motion_error = motion_roi_error_text();
    else
        motion.emplace(fps, region, rotation);

    cv::Mat frame;
    if (!reader.read(frame))
        throw ClassificationError(i18n::tr_ui(QStringLiteral("msg_failed_read_first_frame_video")));
    energy.first(frame);
    if (motion) motion->take(frame);

    // Each scan stops where its own read would have stopped: at the end of
    // the video, or at a frame it needed that did not decode.
    bool energy_reads = true;
    bool motion_reads = motion.has_value();
    for (long long n = 1; energy_reads || motion_reads; ++n) {
        if (cancel && cancel()) throw MotionCancelled();
        if (!reader.grab()) break;
        const bool for_energy = energy_reads && EnergySampler::wants(n);
        const bool for_motion = motion_reads && motion->wants(n);
        if (!for_energy && !for_motion) continue;
        if (!reader.retrieve(frame)) {
            if (for_energy) energy_reads = false;
            if (for_motion) motion_reads = false;
            continue;
        }
        if (for_motion) motion->take(frame);
        if (for_energy) {
            energy.take(n, frame);
            report_energy(progress, out.energy.frame_count, n);
        }
    }
    reader.release();
    out.energy.samples = std::move(energy.samples());
    if (out.energy.samples.empty())
        throw ClassificationError(i18n::tr_ui(QStringLiteral("msg_failed_extract_motion_energy")));

    if (progress) progress(92, i18n::tr_ui(QStringLiteral("lbl_detecting_motion_cycles")));
    if (motion_error) throw MotionError(*motion_error);
    out.detected = cycles_of_signal(motion->finish(), smooth_sec);
    return out;
}

} // namespace qor::vidwork
