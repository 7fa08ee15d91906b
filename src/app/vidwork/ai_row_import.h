#pragma once
// Results of AI analysis and cycle-detection runs turned into units: each
// result record becomes a new unit, or in overwrite mode replaces the rows of
// the unit of the requested name. This is the unit-store part; the window
// records the undo point before it and refreshes its views after it.
#include "app/json_io.h"
#include "app/models/unit_store.h"
#include "app/models/work_row.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace qor::vidwork {

// Name of a unit made for a result that asks for none.
inline const QString kAiImportUnitName = QStringLiteral("AIUnit");
// Segments that follow each other within this many seconds are one segment.
inline constexpr double AI_SEGMENT_JOIN_GAP = 0.05;

// Element rows of the engine (10 cells in work-row order) as normalised work
// rows of the unit, sorted by start and then end. Entries of fewer than 10
// cells are skipped.
WorkRows convert_vidwork_rows_to_unit_rows(const QString &unit_name, const json::ojson &task,
                                                       const json::ojson &rows);

// One segment record of the older result form.
struct AiSegment {
    double start = 0.0;
    double end = 0.0;
    double interval = 0.0;
    int cycle = 0;
    QString work_element;
    QString unit_motion;
    QString type;
    bool operator==(const AiSegment &o) const = default;
};
// Consecutive segments of the same cycle, work element, unit motion and type
// that start at most AI_SEGMENT_JOIN_GAP after the previous one ends are joined.
std::vector<AiSegment> merge_consecutive_ai_segments(const std::vector<AiSegment> &segments);
// Segment records (start_time, end_time, interval, cycle, work_element,
// unit_motion, type) as valid work rows of the unit, sorted by start and then end.
WorkRows convert_ai_segments_to_rows(const QString &unit_name, const json::ojson &task,
                                                 const json::ojson &segments);

struct AiImportEntry {
    QString unit_name;
    json::ojson task;
    json::ojson result;
};
struct AiImportOutcome {
    std::vector<AiImportEntry> entries; // one per result, in result order
    QStringList written;                // the units written, in order, without repeats
};

// Writes every result into the store: rows replaced, cycle state brought in
// line, video path and rotation set (the source unit's rotation, else
// current_rotation), unit order and line placement kept or added. The first
// written unit becomes current. Nothing else is touched.
AiImportOutcome import_ai_results_into_store(UnitStore &store, const json::ojson &results, bool overwrite,
                                             int current_rotation);

} // namespace qor::vidwork
