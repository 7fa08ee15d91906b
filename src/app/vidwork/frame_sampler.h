#pragma once
// Reading a video for the engine: its length, rate and size, the motion
// energy inside one cycle, the motion valleys (moments of little movement
// where one unit of work hands over to the next), the cut of the cycle at
// those valleys into segments, and a few frames of each segment: its bounds
// and one or two frames in between.
//
// Frames are taken upright, as the file asks players to show them (a phone's
// portrait video is stored on its side); neither a unit's rotation nor its
// motion region applies here (those act on the cycle scan only).
// Every call opens its own video handle; nothing is kept between calls.
#include "app/vidwork/analysis_records.h"
#include "app/vidwork/classification.h"
#include "app/vidwork/motion.h"

#include <QImage>
#include <QString>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace cv {
class Mat;
}

namespace qor::vidwork {

// The shortest segment a valley may leave before or after it, seconds.
inline constexpr double MIN_SEG_SEC = 0.2;
// Frames wider than this are scaled down as they are fetched.
inline constexpr int DEFAULT_MAX_FRAME_WIDTH = 768;
// A frame belongs to a segment when its time lies within the bounds widened
// by this much, so a frame on a shared bound shows on both neighbours.
inline constexpr double BOUND_TOLERANCE = 1e-6;
// The most memory the cut of one cycle spends on decoded frames, whatever the
// video's size: the frame it reads into and the ones it holds while it cannot
// yet tell whether a card shows them, 10 frames of a 1080p video in all, 2 of
// a 4K one. Frames let go beyond it are fetched again by seeking. A larger cap
// saves few of those fetches: the frames an open segment may still show span
// two thirds of it, several times what a cap that leaves room for the card
// pictures can hold, and every frame held is a copy into memory that a plain
// read never touches, which costs about what the fetches it saves would.
inline constexpr std::size_t CARD_FRAME_HOLD_BYTES = std::size_t{64} << 20;

struct VideoMeta {
    double duration = 0.0; // seconds
    double src_fps = 0.0;  // as the file reports it
    int width = 0;  // the upright picture's
    int height = 0;
};

struct Frame {
    double timestamp = 0.0;         // frame number / rate
    QImage image;                   // RGB
    std::optional<int> cycle_index; // the cycle it was fetched for
};

struct SegmentCard {
    int index = 0; // from 1 within its cycle
    double start = 0.0;
    double end = 0.0;
    std::vector<Frame> frames; // time order
    std::optional<QString> path; // the composed JPEG, once there is one
};

// (frame number, energy), even ascending frame numbers.
using EnergySeries = std::vector<std::pair<long long, double>>;

// The failure texts of the readers.
QString open_failed_text(const QString &path);
QString no_fps_text();
QString first_frame_failed_text();

// Length, rate and size. Throws EngineError when the video does not open or
// reports no frame rate.
VideoMeta probe(const QString &video_path);

// Energy of every second frame between start and end against the previous
// sampled one, both reduced to `sample` grey. Throws EngineError (open, rate,
// the first frame of the range unreadable) and MotionCancelled when the
// cancel check answers true (polled before every frame). progress gets whole
// percents of the range read.
std::pair<EnergySeries, double> cycle_energy(const QString &video_path, double start, double end,
                                             std::pair<int, int> sample = {ENERGY_FRAME_WIDTH, ENERGY_FRAME_HEIGHT},
                                             const MotionProgress &progress = {},
                                             const MotionCancelCheck &cancel = {});

// Valley times in seconds (ascending, unrounded) at a split level.
std::vector<double> valley_times(const EnergySeries &energies, double fps, double split_level = 5.0);

// The cut times of a cycle: its start, the valleys far enough from the last
// bound and from the end, and its end (all rounded to three decimals).
std::vector<double> cycle_bounds(double start, double end, const std::vector<double> &valleys,
                                 double min_seg_sec = MIN_SEG_SEC);

// The times of the frames to fetch: every bound and, per gap, its midpoint,
// or its two third points when the gap is longer than the median gap.
std::vector<double> bounds_timestamps(const std::vector<double> &bounds);

// Frames at the given times (ascending; repeated frame numbers fetched once).
// Unreadable times give fewer frames, no error. Throws EngineError when the
// video does not open or reports no frame rate.
std::vector<Frame> extract_at(const QString &video_path, const std::vector<double> &times,
                              int max_width = DEFAULT_MAX_FRAME_WIDTH);

// A decoded BGR frame as an RGB picture at most max_width wide (area averaging).
QImage to_picture(const cv::Mat &bgr, int max_width = DEFAULT_MAX_FRAME_WIDTH);

// The cards of a cut cycle: per pair of consecutive bounds the frames that lie
// between them; segments without frames are dropped and the cards numbered on
// without a gap.
std::vector<SegmentCard> cards_from_frames(const std::vector<double> &bounds, const std::vector<Frame> &frames);

// The whole cut of one cycle into segment cards (only the cycle's number,
// start and end are read). The video is read once: the card frames are
// taken from the energy scan's own read.
std::vector<SegmentCard> select_cycle_segments(const QString &video_path, const Cycle &cycle,
                                               double split_level = 5.0, double min_seg_sec = MIN_SEG_SEC,
                                               int max_width = DEFAULT_MAX_FRAME_WIDTH,
                                               const MotionProgress &progress = {},
                                               const MotionCancelCheck &cancel = {});

// The same cut, holding at most hold_bytes of decoded frames.
std::vector<SegmentCard> select_cycle_segments_holding(std::size_t hold_bytes, const QString &video_path,
                                                       const Cycle &cycle, double split_level = 5.0,
                                                       double min_seg_sec = MIN_SEG_SEC,
                                                       int max_width = DEFAULT_MAX_FRAME_WIDTH,
                                                       const MotionProgress &progress = {},
                                                       const MotionCancelCheck &cancel = {});

} // namespace qor::vidwork
