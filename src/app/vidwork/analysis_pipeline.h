#pragma once
// The engine's two entry points, each analysing one video of one work station
// into one Analysis record:
//  - run_analysis settles the unit's cycles (given, or found by motion
//    periodicity), picks one, cuts it at motion valleys into image cards, asks
//    the vision model for the elements of every segment and for a short
//    description of a cycle, and prices the tokens;
//  - run_cycle_detection finds and judges the cycles and splits every valid
//    one into numbered movements, without any model call.
//
// Both run synchronously on the calling (worker) thread and keep no state
// between calls. A cancel check answering true ends the call with
// MotionCancelled ("Cancelled by user"); any other failure is an EngineError
// (or MotionError / the client's errors) whose text the caller shows.
#include "app/vidwork/analysis_records.h"
#include "app/vidwork/motion.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qor::vidwork {

// Totals of the progress steps.
inline constexpr int TOTAL_STEPS = 5;
inline constexpr int CYCLE_DETECTION_STEPS = 3;

// (step, total, message). The step runs from 0 to the total; a negative step
// -k says step k is done and the next stage has no measurable progress. The
// callback may throw MotionCancelled; it then leaves the entry point as is.
using PipelineProgress = std::function<void(double step, int total, const QString &message)>;
// True when the caller wants the run to stop.
using PipelineCancel = std::function<bool()>;

// The named arguments of run_analysis after the configuration.
struct AnalysisOptions {
    double fps = 5.0;           // copied into the result only
    std::pair<int, int> grid{4, 4}; // copied into the result only
    int max_width = 768;        // frames are scaled down to this width
    int cell_width = 480;       // width of one cell of an image card
    std::optional<double> takt; // mentioned to the model in the description pass
    std::optional<MotionRoi> motion_roi;
    std::optional<double> smooth_sec; // none: the motion scan's own default
    double split_level = 5.0;
    // Part reference records (JSON objects: part_name/label/name,
    // image_png_b64, time/timestamp/position_ms); none or an empty array.
    std::optional<ojson> part_refs;
    // Worker reference records (JSON objects: name/worker_name/label).
    std::optional<ojson> worker_refs;
    std::optional<QStringList> worker_names;
    std::optional<QString> process_desc;
    int rotation = 0;
    std::optional<int> target_cycle;
    // Cycles already classified by the caller; none: the engine finds them.
    std::optional<std::vector<Cycle>> cycles;
    QString work_dir = QStringLiteral(".cache/frames");
    PipelineCancel cancel_cb;
    PipelineProgress on_progress;
    // Time-out of one model request in milliseconds; 0 keeps the client's own.
    int request_timeout_ms = 0;
    // When set, receives the token figures of every request made so far, also
    // when the call fails or is cancelled later: what was spent is paid.
    RunStats *spent = nullptr;
};

// The named arguments of run_cycle_detection.
struct CycleDetectionOptions {
    std::optional<MotionRoi> motion_roi;
    std::optional<double> smooth_sec;
    double split_level = 5.0;
    PipelineCancel cancel_cb;
    PipelineProgress on_progress;
};

Analysis run_analysis(const QString &video_path, const AzureConfig &cfg, const AnalysisOptions &options = {});

Analysis run_cycle_detection(const QString &video_path, const CycleDetectionOptions &options = {});

} // namespace qor::vidwork
