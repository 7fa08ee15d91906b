#pragma once
// Automatic cycle classification of one unit: the motion energy of its video,
// the motion valleys (moments of little movement), the detected cycles judged
// and one picked as representative, and the work rows that cut every valid
// cycle at the valleys. Without a valid cycle the whole video is cut at the
// valleys instead.
//
// The window runs this for every selected unit and shows the outcome; what
// happens to the unit store is applied by apply_motion_classification.
#include "app/models/unit_store.h"
#include "app/models/work_row.h"
#include "app/vidwork/motion.h"

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qor::vidwork {

// The split level when the form offers none.
inline constexpr double DEFAULT_SPLIT_LEVEL = 5.0;
// Size of the pictures the energy pass compares.
inline constexpr int ENERGY_FRAME_WIDTH = 320;
inline constexpr int ENERGY_FRAME_HEIGHT = 180;
// A valley this close to a valid cycle's start or end does not cut it, seconds.
inline constexpr double MIN_PIECE_SEC = 0.2;

// What a split level sets (d = level - 5).
struct SplitLevelValues {
    int valley_window = 5;        // samples: round(5 - 0.75 d), 3..9
    double valley_gap_time = 0.4; // seconds: 0.4 - 0.03 d, 0.25..0.6
    double valley_limit = 1.8;    // energy: 1.8 + 0.08 d, 1.2..2.4
    double cycle_smoothing = 0.5; // seconds: level / 10, 0.1..1.0
};
SplitLevelValues split_level_values(double level);
// max(3, int(fps x gap time)).
int min_valley_gap(double fps, double valley_gap_time);

// (frame number, energy) for every even-numbered frame from 2 on.
struct EnergySample {
    long long frame = 0;
    double energy = 0.0;
    bool operator==(const EnergySample &o) const = default;
};
struct MotionEnergy {
    double fps = 30.0;
    long long frame_count = 0;
    std::vector<EnergySample> samples;
};

// Percent and a text for the status line.
using ClassifyProgress = std::function<void(int, const QString &)>;

// A failure of one unit's classification, with a text for the user.
class ClassificationError : public std::runtime_error {
public:
    explicit ClassificationError(const QString &text);
    QString text() const { return text_; }

private:
    QString text_;
};

// The region a work area [x, y, w, h] gives: (x, y, min(1, x + w), min(1, y + h)),
// so that an area dragged to the picture's edge never breaks the region rule
// by rounding. nullopt without an area.
std::optional<MotionRoi> work_area_region(const std::array<double, 4> *area);

// The energy pass: every second frame, upright as the file asks players to
// show it, cut to the region, turned by the rotation, reduced to 320 x 180
// grey, compared with the previous one.
// Throws ClassificationError when the video cannot be read, its first frame
// is missing or no energy came out.
// A cancel check answering true stops it before the next frame with
// MotionCancelled.
MotionEnergy extract_motion_energy(const QString &path, const std::optional<MotionRoi> &region, int rotation,
                                   const ClassifyProgress &progress = {}, const MotionCancelCheck &cancel = {});

// What Auto Classify reads of a unit's video: the energy pass and the cycle
// detection (with the given smoothing) from one read of the file, each with
// the results, progress and failures it has when run alone: the energy pass's
// reports, then (92, "Detecting motion cycles...") once the read is done;
// the energy pass's failures first (ClassificationError), then the
// detection's (MotionError). The cancel check runs before every frame
// (MotionCancelled).
struct ClassificationScans {
    MotionEnergy energy;
    DetectionResult detected;
};
ClassificationScans classification_scans(const QString &path, const std::optional<MotionRoi> &region, int rotation,
                                         double smooth_sec, const ClassifyProgress &progress = {},
                                         const MotionCancelCheck &cancel = {});

// Valley times (seconds, rounded to 0.01): local minima of the smoothed
// energy that lie below the limit or far enough from the previous valley.
std::vector<double> find_motion_valleys(const MotionEnergy &energy, int window, int min_gap, double limit);

// The video length for the fallback split, rounded to 0.01 s.
double motion_video_length(const MotionEnergy &energy);

// Rows of the fallback: the video cut at the valleys into "motion-n" pieces,
// all checked, cycle 0.
WorkRows fallback_rows(const QString &unit, const std::vector<double> &valleys, double length);

// Rows of judged cycles: one unchecked row per invalid cycle, and every valid
// cycle cut at the valleys into pieces, checked only for the representative.
// Sorted by start and then end.
WorkRows cycle_rows(const QString &unit, const std::vector<Cycle> &cycles, int representative,
                                const std::vector<double> &valleys);

struct MotionClassification {
    WorkRows rows;
    std::optional<QString> fallback_reason; // set when no valid cycle was found
    std::optional<int> representative;     // set when one was
};

// The text a fallback unit gets as its reason.
QString not_enough_cycles_text();

// One unit's whole classification. work_area: the unit's [x, y, w, h] or null.
// Throws ClassificationError, MotionError or MotionCancelled.
MotionClassification extract_motion_only(const QString &path, const QString &unit,
                                         const std::array<double, 4> *work_area, int rotation,
                                         double split_level, const ClassifyProgress &progress = {},
                                         const MotionCancelCheck &cancel = {});

// The unit store after one unit's run: rows replaced, and the representative
// cycle with the classified flag set on success or dropped on a fallback.
void apply_motion_classification(UnitStore &store, const QString &unit, const MotionClassification &result);
// After a failed run: the rows stay, the cycle state goes.
void drop_unit_cycle_state(UnitStore &store, const QString &unit);

// ---- the command over several units ----------------------------------------

// The units the command works on: the selected ones in row order, else the
// current unit; names that are no unit are left out.
QStringList classification_targets(const UnitStore &store, const QStringList &selected);
// Units whose trimmed video path is set and names an existing file.
QStringList runnable_units(const UnitStore &store, const QStringList &targets);

struct ClassificationReport {
    QString text;
    bool warning = false;
};
// The closing message: total rows, units skipped for want of a video, units cut
// at the valleys only (with the last such reason), and units whose run failed
// and kept their rows (with the last error). A warning when any unit fell back
// or failed.
ClassificationReport classification_report(int total_rows, const QStringList &skipped,
                                           const QStringList &fallback_units, const QString &fallback_reason,
                                           const QStringList &failed_units = {}, const QString &failure_reason = {});

} // namespace qor::vidwork
