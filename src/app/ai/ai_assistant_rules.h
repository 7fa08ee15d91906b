#pragma once
// The rules behind the AI workflow assistant, free of any widget: a unit's
// cycle list, the recommended and the representative cycle, the valid flags a
// cycle pick writes, the visual reference markers read from the label and
// range stores, the result counts of an analysis, the busy flags read from the
// workflow status map, and the short texts the panel composes. The panel calls
// these; the tests call them directly.
#include "app/ai/ai_workflow.h"
#include "app/models/work_row.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <optional>
#include <vector>

namespace qor::assistant {

// One cycle of a unit's work rows.
struct CycleEntry {
    int cycle = 0;
    double start = 0.0;
    double end = 0.0;
    double duration = 0.0;  // two decimals
    int row_count = 0;
    bool valid = false;     // at least one of its rows is valid
    bool operator==(const CycleEntry &o) const = default;
};

// The cycles above 0 found in the rows, in ascending cycle number.
std::vector<CycleEntry> extract_cycles_list(const WorkRows &rows);

// The recommended cycle and the reason in the current language; no cycle (and
// an empty reason) for an empty list. The cycle is the one the work table's
// representative-cycle rule gives without a stored pick, so that it never
// contradicts the valid flags: the only valid cycle, else the upper-median
// one of the valid cycles, else of the middle cycles.
struct CycleRecommendation {
    std::optional<int> cycle;
    QString reason;
};
CycleRecommendation recommend_cycle(const std::vector<CycleEntry> &cycles);

// The cycle the chips show as representative: the stored pick, else the
// window's representative-cycle answer, else the recommendation, else the
// first entry; each only when one of the entries carries it. The list must
// not be empty.
int resolve_representative_cycle(const std::vector<CycleEntry> &cycles, std::optional<int> stored,
                                 std::optional<int> info_cycle, std::optional<int> recommended);

// The rows of the unit whose valid flag a pick of `cycle` changes (a row is
// valid exactly when its cycle is the chosen one).
int count_valid_flag_changes(const WorkRows &rows, int cycle);
// Writes those flags; returns the number of rows changed.
int apply_valid_flags(WorkRows &rows, int cycle);

// A unit name for a narrow button: over 12 characters it keeps its first 10
// followed by "..".
QString shorten_unit_name(const QString &name);
// "50%×33%" for a work area's width and height fractions (whole percents, half to even).
QString work_area_size_text(const std::array<double, 4> &area);
// The first three names joined by ", ", with "..." when there are more.
QString scope_names_text(const QStringList &names);

// ---- markers

struct Marker {
    QString source;  // "part_label" or "unit_range"
    int index = -1;  // position in its store list
    QString id;
    QString name;
    QString type;    // "part" marks a work target, anything else a work subject
    double time = 0.0;  // seconds, one decimal
    std::optional<std::array<double, 4>> rect;
    bool is_multi_angle = false;
    int angle_index = 1;
    int total_angles = 1;
};
inline const QString SOURCE_PART_LABEL = QStringLiteral("part_label");
inline const QString SOURCE_UNIT_RANGE = QStringLiteral("unit_range");

// The markers of a unit, in time order: its part labels (by unit name or by
// its video) and the worker and equipment ranges of its range list that carry
// a rectangle. Missing ids are written into the entries. No markers for an
// empty unit name.
std::vector<Marker> extract_markers(const QString &unit_name, const QString &unit_video_path, QVariantList &labels,
                                    QVariantList *unit_ranges);

// Indexes of the unit's labels (by unit name exactly) whose part name, else
// name, trimmed, equals `name`.
QList<int> same_name_labels(const QVariantList &labels, const QString &unit_name, const QString &name);

// ---- results and runs

struct ResultSummary {
    int rowCount = 0;
    int vaCount = 0;
    int bvaCount = 0;
    int nvaCount = 0;
    bool operator==(const ResultSummary &o) const = default;
};
ResultSummary summarize_rows(const WorkRows &rows);

// The three busy flags of the panel.
struct BusyFlags {
    bool classifying = false;
    bool analyzing = false;
    bool generating_report = false;
    bool any() const { return classifying || analyzing || generating_report; }
    bool operator==(const BusyFlags &o) const = default;
};
// A stage the map holds sets its flag from whether any of its units runs or
// waits; a stage the map does not hold keeps the flag as it was.
BusyFlags recompute_busy_flags(const qor::ai::WorkflowStatusMap &map, BusyFlags flags);
// After a cancel no unit of any stage is running or waiting any more; failed
// entries stay. True when something was removed.
bool drop_unfinished_entries(qor::ai::WorkflowStatusMap &map);

} // namespace qor::assistant
