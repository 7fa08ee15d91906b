#include "app/vidwork/classification.h"

#include "app/i18n.h"
#include "app/pyvalues.h"

#include <QFile>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>

namespace qor::vidwork {

namespace {

// An energy progress report falls due at every multiple of this frame number.
constexpr long long kEnergyReportFrames = 300;

// The picture the energy pass compares: the same cut and turn as the
// detection, then 320 x 180 grey.
void energy_picture(const cv::Mat &frame, const std::optional<MotionRoi> &region, int rotation, cv::Mat &small,
                    cv::Mat &grey) {
    cv::Mat picture = frame;
    if (region) {
        const PixelRect r = roi_pixel_rect(*region, frame.cols, frame.rows);
        picture = frame(cv::Range(r.top, r.bottom), cv::Range(r.left, r.right));
    }
    picture = rotate_frame(picture, rotation);
    cv::resize(picture, small, cv::Size(ENERGY_FRAME_WIDTH, ENERGY_FRAME_HEIGHT), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
}

} // namespace

MotionEnergy extract_motion_energy(const QString &path, const std::optional<MotionRoi> &region, int rotation,
                                   const ClassifyProgress &progress, const MotionCancelCheck &cancel) {
    const QString read_error = i18n::tr_ui(QStringLiteral("msg_cannot_read_video"));
    cv::VideoCapture cap;
    if (!cap.open(QFile::encodeName(path).toStdString(), cv::CAP_FFMPEG)) throw ClassificationError(read_error);
    cap.set(cv::CAP_PROP_ORIENTATION_AUTO, 0);

    MotionEnergy out;
    const double fps = cap.get(cv::CAP_PROP_FPS);
    out.fps = fps > 0.0 && std::isfinite(fps) ? fps : 30.0;
    out.frame_count = std::max<long long>(0, py::trunc_int(cap.get(cv::CAP_PROP_FRAME_COUNT)).value_or(0));
    const int degrees = py::normalize_rotation(rotation);

    cv::Mat frame, small, grey, prev, diff;
    if (!cap.read(frame) || frame.empty())
        throw ClassificationError(i18n::tr_ui(QStringLiteral("msg_failed_read_first_frame_video")));
    energy_picture(frame, region, degrees, small, prev);

    const double pixels = static_cast<double>(ENERGY_FRAME_WIDTH) * ENERGY_FRAME_HEIGHT;
    for (long long n = 1;; ++n) {
        if (cancel && cancel()) throw MotionCancelled();
        if (n % 2 == 1) {
            // Odd frames are never looked at; grabbing keeps the decoder in step.
            if (!cap.grab()) break;
            continue;
        }
        if (!cap.read(frame) || frame.empty()) break;
        energy_picture(frame, region, degrees, small, grey);
        cv::absdiff(grey, prev, diff);
        out.samples.push_back({n, cv::sum(diff)[0] / pixels});
        std::swap(prev, grey);
        if (n % kEnergyReportFrames == 0 && progress && out.frame_count > 0)
            progress(10 + static_cast<int>(static_cast<double>(n) / static_cast<double>(out.frame_count) * 80.0),
                     i18n::tr_ui(QStringLiteral("msg_extracting_motion_energy")));
    }
    cap.release();
    if (out.samples.empty())
        throw ClassificationError(i18n::tr_ui(QStringLiteral("msg_failed_extract_motion_energy")));
    return out;
}

} // namespace qor::vidwork
