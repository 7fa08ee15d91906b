#pragma once
// Analysis tasks: one record per video an AI run is to analyse, holding what
// the engine needs and what the import of the results needs. They are built
// fresh for every run from the unit stores, the range store and the part
// labels, and handed to the worker as copies.
#include "app/json_io.h"
#include "app/models/unit_store.h"
#include "app/vidwork/motion.h"
#include "app/vidwork/schema.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qor::ai {

// A part-label snapshot shown to the model.
struct PartReferenceImage {
    QString part_name;
    QString image_png_b64;
    double time = 0.0; // the label's video position in seconds
    bool operator==(const PartReferenceImage &o) const = default;
};

struct AIAnalysisTask {
    QString source_unit;
    QString requested_name;
    QString video_path;
    QString description;
    std::optional<vidwork::MotionRoi> motion_roi; // none: the whole frame
    std::vector<PartReferenceImage> part_reference_images;
    int rotation = 0;
    QStringList worker_names;
    std::optional<int> target_cycle;
    std::optional<std::vector<vidwork::Cycle>> cycles;
    double split_level = 5.0;

    bool operator==(const AIAnalysisTask &o) const = default;
    // The record as the import reads it, fields in the order above.
    json::ojson to_json() const;
};

inline constexpr int kMaxPartReferences = 16;

// What the task builder reads besides the unit stores.
struct TaskSources {
    const UnitStore *store = nullptr;
    const QVariantMap *ranges = nullptr;      // source unit -> list of range entries (normalised)
    const QVariantList *part_labels = nullptr;
    double split_level = 5.0;
    // Whether a video file exists (tests may replace it).
    std::function<bool(const QString &)> file_exists;
};

// Unit-list mode: one task per range named after a target unit (every source
// unit, in store order), then a whole-frame task for each target no range matched.
std::vector<AIAnalysisTask> collect_unit_tasks(const TaskSources &src, const QStringList &target_names);
// Range mode: the ranges of the active source unit at the checked positions.
std::vector<AIAnalysisTask> collect_range_tasks(const TaskSources &src, const QString &active_source_unit,
                                                const QSet<int> &checked_rows);

// Part snapshots for one range entry: overlapping labels first, then the
// rest, each in store order, at most max_refs (none for a negative limit).
std::vector<PartReferenceImage> collect_part_label_references(const QVariantMap &range_entry,
                                                              const QVariantList &part_labels,
                                                              int max_refs = kMaxPartReferences);
// Two [x, y, w, h] rectangles of positive size overlap (touching edges do not).
bool rects_overlap(const QVariant &left_rect, const QVariant &right_rect);
// An [x, y, w, h] rectangle as a motion region; none for a degenerate
// rectangle or one covering (nearly) the whole frame.
std::optional<vidwork::MotionRoi> rect_to_motion_roi(const QVariant &rect);
// The unit's cycles rebuilt from its rows and judged, with the target cycle.
std::pair<std::optional<std::vector<vidwork::Cycle>>, std::optional<int>>
extract_existing_cycles_for_task(const UnitStore &store, const QString &task_name, const QString &source_unit = {});

} // namespace qor::ai
