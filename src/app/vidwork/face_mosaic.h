#pragma once
// Anonymised copies of work videos: every face pixelated before a video leaves
// the factory. Two passes over the video: the first only detects faces; the
// detections are then linked into tracks, gaps filled, held past the ends,
// smoothed and faded; the second pass pixelates on a block grid fixed to the
// frame and encodes. Smoothing, the fixed grid and the fades keep the mosaic
// from adding frame-to-frame differences that motion-based cycle detection
// would read as motion.
#include <opencv2/core.hpp>

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

namespace qor::vidwork {

inline constexpr const char *MODEL_FILENAME = "face_detection_yunet_2023mar.onnx";
inline constexpr const char *MOSAIC_SUFFIX = "_mosaic";
inline constexpr int MOSAIC_MAX_HEIGHT = 720;
inline constexpr int MOSAIC_MAX_FPS = 30;
inline constexpr const char *MOSAIC_DEFAULT_MODE = "quality";
inline constexpr int DETECT_MAX_WIDTH = 640;
inline constexpr double SCORE_THRESHOLD = 0.5;
inline constexpr double MAX_GAP_SECONDS = 3.0;
inline constexpr double EDGE_HOLD_SECONDS = 0.5;
inline constexpr double SMOOTH_SECONDS = 0.3;
inline constexpr double BOX_PADDING = 0.25;
inline constexpr int FADE_FRAMES = 3;
// How long the encoder may take to end after the last frame, and to accept one frame.
inline constexpr int ENCODER_WAIT_MS = 120000;

// H.264 settings of a mode ("quality" or "size").
struct MosaicProfile {
    int crf = 20;
    QString preset;
};
// The mode's profile; any mode but "size" gets the "quality" one.
MosaicProfile mosaic_profile(const QString &mode);
// "quality" or "size"; anything else becomes "quality".
QString normalize_mosaic_mode(const QString &mode);

struct FaceBox {
    double x = 0.0, y = 0.0, w = 0.0, h = 0.0;
    bool operator==(const FaceBox &) const = default;
};
// Frame index (from 0) -> boxes in source pixels; frames without faces have no entry.
using Detections = std::map<int, std::vector<FaceBox>>;

struct FaceTrack {
    std::map<int, FaceBox> boxes;  // by frame index
    int last_frame = 0;
    FaceBox last_box;
};

struct RenderEntry {
    FaceBox box;        // padded box
    int block = 4;      // mosaic block size in pixels
    double opacity = 1.0;
};
using RenderList = std::map<int, std::vector<RenderEntry>>;

// The raised errors of a run; what() is the user's text.
class MosaicError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// resources/models/face_detection_yunet_2023mar.onnx under the resource root.
QString get_model_path();
// src without its extension + "_mosaic.mp4", or "_mosaic_2.mp4", "_mosaic_3.mp4", ...
// when that exists: the first name not taken.
QString build_output_path(const QString &src_path);

// Links detections into tracks, frames ascending, boxes in detector order.
std::vector<FaceTrack> build_tracks(const Detections &detections, double fps);
// Fills the gaps between detections, holds the ends and smooths the boxes.
void expand_and_smooth(FaceTrack &track, double fps, int frame_total);
// The render list of a video of frame_total frames.
RenderList build_frame_boxes(const Detections &detections, double fps, int frame_total);
// Pixelates one box of a BGR frame in place on the frame's block grid.
void apply_mosaic(cv::Mat &frame, const FaceBox &box, int block, double opacity);

// Output size of a source frame size: at most 720 high, both sides even.
cv::Size mosaic_output_size(cv::Size source);
// Output rate: the source rate, at most 30.
double mosaic_output_rate(double fps);
// Key-frame interval of the encoder at an output rate (half a second).
int keyframe_interval(double rate);
// The encoder's arguments, in order.
QStringList ffmpeg_arguments(const QString &dst_path, cv::Size size, double rate, const MosaicProfile &profile);

// The application's FFmpeg locator: an ffmpeg executable in the application
// folder; empty when there is none.
QString application_ffmpeg();
// Tests replace the application's locator (an empty function restores it).
void set_ffmpeg_locator_for_tests(std::function<QString()> locator);
// The application's executable, else `ffmpeg` on the search path; empty when none.
QString find_ffmpeg();

using ProgressCallback = std::function<void(int)>;
using CancelCallback = std::function<bool()>;
// Writes the anonymised copy. A video the file asks players to turn (a
// phone's portrait video) is read upright and written upright, with no turn
// of its own, so the copy shows as the original does. True when written; false when cancelled or the
// video gave no frame (no file is left then). Raises MosaicError (and, for a
// broken model file, OpenCV's errors); a failed copy leaves no file.
bool mosaic_video(const QString &src_path, const QString &dst_path, const QString &model_path,
                  const QString &mode = QString::fromLatin1(MOSAIC_DEFAULT_MODE),
                  const ProgressCallback &progress_cb = {}, const CancelCallback &cancel_cb = {});

// Makes the copies of a list of videos; run() is meant for a worker thread.
class FaceMosaicWorker : public QObject {
    Q_OBJECT
public:
    FaceMosaicWorker(const QStringList &video_paths, const QString &model_path, const QString &mode,
                     QObject *parent = nullptr);

    QStringList video_paths;
    QString model_path;
    QString mode;
    // True when the run found no FFmpeg and wrote with the fallback writer.
    bool used_fallback = false;

public slots:
    void run();
    // Any thread; the run stops at its next check.
    void cancel();

public:
    // Its own cancel, or that of the job it runs under.
    bool is_cancelled() const { return cancel_requested_.load() || (job_cancelled_ && job_cancelled_()); }
    // Before run(), on the run's thread: the job's cancel counts as cancel().
    void follow_cancel(CancelCallback job_cancelled) { job_cancelled_ = std::move(job_cancelled); }

signals:
    void progress(int index, int total, int percent);
    void finished(const QStringList &created_paths);
    void error(const QString &message);

private:
    std::atomic<bool> cancel_requested_{false};
    CancelCallback job_cancelled_; // read on the run's thread only
};

} // namespace qor::vidwork
