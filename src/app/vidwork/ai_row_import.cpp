/*
 * Turns the JSON results of analysis runs into normalised work rows and files them in the unit
 * store. The import takes the results one by one, settles the unit's name and sends the record
 * down one of two paths: cell lists under "rows", or segment objects under "segments", which are
 * merged first. Reading is lenient: a missing or unreadable value becomes a default and does not
 * stop the import. A unit's rows must be stored before its cycle state is synced, while the unit
 * order is synced once, after the last result.
 */
#include "app/vidwork/ai_row_import.h"

#include "app/models/unit_names.h"
#include "app/pyvalues.h"
#include "app/vidwork/schema.h"

#include <algorithm>
#include <limits>

namespace qor::vidwork {

namespace {

using json::ojson;

const ojson &empty_object() {
    static const ojson e = ojson::object();
    return e;
}

// Never throws and never adds a key: a missing key or a record that is no object gives a shared
// null. Otherwise the reference points into the record, which must outlive it.
const ojson &field(const ojson &record, const char *key) {
    static const ojson null_value;
    if (!record.is_object()) return null_value;
    const auto it = record.find(key);
    return it == record.end() ? null_value : *it;
}

// Python's truth of a value.
bool truth(const ojson &v) {
    // Text counts by its length alone, so "0" and "false" are true, while 0, "", an empty list and
    // null are false.
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<long long>() != 0;
    if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get<std::string>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return false;
}

// A cell as text: strings as they are, numbers and flags as Python prints
// them, nothing for null.
QString text_of(const ojson &v) {
    if (v.is_null()) return {};
    if (v.is_string()) return json::to_qstring(v);
    return py::str(json::to_variant(v));
}

std::optional<double> real_of(const ojson &v) { return json::as_finite_number(v, true); }

// Gives 0 for a missing or unreadable number and for one outside the range of int; 2.7 gives 2.
int int_of(const ojson &v) {
    const auto r = real_of(v);
    if (!r) return 0;
    const auto i = py::trunc_int(*r);
    if (!i || *i > std::numeric_limits<int>::max() || *i < std::numeric_limits<int>::min()) return 0;
    return static_cast<int>(*i);
}

QString task_process(const ojson &task) {
    const QString d = py::strip(text_of(field(task, "description")));
    return d.isEmpty() ? kDefaultProcess : d;
}

// Spans 2-5, 1-4 and 2-3 come out as 1-4, 2-3, 2-5. The sort is stable, so rows with equal start
// and end keep the order of the result.
void sort_rows(WorkRows &rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const WorkRow &a, const WorkRow &b) {
        if (a.start != b.start) return a.start < b.start;
        return a.end < b.end;
    });
}

} // namespace

WorkRows convert_vidwork_rows_to_unit_rows(const QString &unit_name, const ojson &task, const ojson &rows) {
    WorkRows out;
    if (!rows.is_array()) return out;
    for (const ojson &cells : rows) {
        // The const operator[] of a JSON array checks no bounds, so a short entry has to be
        // dropped before its cells are read.
        if (!cells.is_array() || cells.size() < ROW_FIELD_COUNT) continue;
        WorkRow r;
        r.valid = truth(cells[COL_VALID]);
        r.unit = unit_name;
        const QString process = py::strip(text_of(cells[COL_PROCESS]));
        r.process = process.isEmpty() ? task_process(task) : process;
        r.cycle = int_of(cells[COL_CYCLE]);
        r.work_element = text_of(cells[COL_WORK_ELEMENT]);
        r.unit_motion = text_of(cells[COL_UNIT_MOTION]);
        r.start = real_of(cells[COL_START]).value_or(0.0);
        r.end = real_of(cells[COL_END]).value_or(0.0);
        // A given interval is kept even if it differs from end minus start. Without one, 4.0 to
        // 6.5 gives 2.5, and an end before the start gives 0, so start and end must be read first.
        r.interval = real_of(cells[COL_INTERVAL]).value_or(std::max(0.0, r.end - r.start));
        r.type = py::upper(text_of(cells[COL_TYPE]));
        r = normalize_unit_row(r);
        // Set again so that the row carries exactly the unit's name, whatever normalisation did to
        // that field.
        r.unit = unit_name;
        out.push_back(r);
    }
    sort_rows(out);
    return out;
}

// Each segment is compared with the last one written, whose end may already have grown. With equal
// labels, 0-1.00, 1.04-2.00 and 2.20-3.00 become 0-2.00 and 2.20-3.00. The input is not sorted
// here, so only neighbours in the given order can join.
std::vector<AiSegment> merge_consecutive_ai_segments(const std::vector<AiSegment> &segments) {
    std::vector<AiSegment> out;
    for (const AiSegment &s : segments) {
        if (!out.empty()) {
            AiSegment &prev = out.back();
            if (prev.cycle == s.cycle && prev.work_element == s.work_element && prev.unit_motion == s.unit_motion &&
                prev.type == s.type && s.start <= prev.end + AI_SEGMENT_JOIN_GAP) {
                // The larger end is kept because a segment may lie wholly inside the one before
                // it. The interval is worked out anew, replacing any given one.
                prev.end = std::max(prev.end, s.end);
                prev.interval = std::max(0.0, prev.end - prev.start);
                continue;
            }
        }
        out.push_back(s);
    }
    return out;
}

WorkRows convert_ai_segments_to_rows(const QString &unit_name, const ojson &task, const ojson &segments) {
    std::vector<AiSegment> read;
    if (segments.is_array()) {
        for (const ojson &seg : segments) {
            if (!seg.is_object()) continue;
            AiSegment s;
            s.start = real_of(field(seg, "start_time")).value_or(0.0);
            s.end = real_of(field(seg, "end_time")).value_or(0.0);
            s.interval = real_of(field(seg, "interval")).value_or(std::max(0.0, s.end - s.start));
            s.cycle = int_of(field(seg, "cycle"));
            // Labels are trimmed, and the type put in upper case, before merging, because merging
            // compares them exactly: "va " and "VA" must match.
            s.work_element = py::strip(text_of(field(seg, "work_element")));
            s.unit_motion = py::strip(text_of(field(seg, "unit_motion")));
            s.type = py::upper(py::strip(text_of(field(seg, "type"))));
            read.push_back(s);
        }
    }
    const QString process = task_process(task);
    WorkRows out;
    for (const AiSegment &s : merge_consecutive_ai_segments(read)) {
        WorkRow r;
        r.valid = true;
        r.unit = unit_name;
        r.process = process;
        r.cycle = s.cycle;
        r.work_element = s.work_element;
        r.unit_motion = s.unit_motion;
        r.start = s.start;
        r.end = s.end;
        r.interval = s.interval;
        r.type = s.type;
        r = normalize_unit_row(r);
        r.unit = unit_name;
        out.push_back(r);
    }
    sort_rows(out);
    return out;
}

AiImportOutcome import_ai_results_into_store(UnitStore &store, const ojson &results, bool overwrite,
                                             int current_rotation) {
    AiImportOutcome outcome;
    if (!results.is_array()) return outcome;
    for (const ojson &result : results) {
        // A result that is not an object still makes a unit, with the default name and no rows.
        const ojson &task_field = field(result, "task");
        const ojson &task = task_field.is_object() ? task_field : empty_object();

        QString requested = py::strip(text_of(field(task, "requested_name")));
        if (requested.isEmpty()) requested = kAiImportUnitName;
        // Overwriting keeps the exact name of an existing unit. Any other name
        // is made unique, so that no two units differ only in case, which the
        // workbook's sheet names could not hold.
        const QString unit = overwrite && store.units.contains(requested) ? requested
                                                                          : make_unique_unit_name(store, requested);

        const ojson &rows_field = field(result, "rows");
        // The presence of the key decides, not its content: an empty "rows" gives a unit without
        // rows even if segments are there.
        const bool has_rows = result.is_object() && result.contains("rows");
        store.units[unit] = has_rows ? convert_vidwork_rows_to_unit_rows(unit, task, rows_field)
                                     : convert_ai_segments_to_rows(unit, task, field(result, "segments"));
        sync_unit_cycle_state(store, unit);

        store.Video_paths[unit] = text_of(field(task, "video_path"));
        const QString source = text_of(field(task, "source_unit"));
        const int *source_rotation = source.isEmpty() ? nullptr : store.Video_rotations.find(source);
        // The right side is evaluated first, so the pointer is read before operator[] can add an
        // entry to the same map.
        store.Video_rotations[unit] = source_rotation ? *source_rotation : current_rotation;

        if (!store.unit_order.contains(unit)) store.unit_order.append(unit);
        const LineAssignment *existing = store.unit_line_assignments.find(unit);
        // Taken as a copy before operator[] below can add an entry. An overwritten unit thus keeps
        // its placement, and a new one starts blank.
        const LineAssignment placement = existing ? *existing : blank_line_assignment();
        store.unit_line_assignments[unit] = placement;

        // In overwrite mode two results may name the same unit: the later rows replace the earlier
        // ones, entries lists both and written lists the unit once.
        outcome.entries.push_back({unit, task, result});
        if (!outcome.written.contains(unit)) outcome.written.append(unit);
    }
    sync_unit_order(store);
    // With no results the current unit stays as it was.
    if (!outcome.written.isEmpty()) store.current_unit = outcome.written.front();
    return outcome;
}

} // namespace qor::vidwork
