#pragma once
// The row chain: a unit's rows stay sorted by start, every row but the last
// ends where the next one starts, and the last row runs to the end of the
// video unless it closes a cycle. These are the document halves of the work
// table's refreshes; the window does the widget halves (signal blocking,
// row count, background, column widths, the video path label, redraws,
// selection totals, the LOB refresh) around them.
#include "app/models/unit_store.h"
#include "app/models/work_row.h"

#include <array>
#include <optional>
#include <vector>

namespace qor {

struct EndInterval {
    double end = 0.0;
    double interval = 0.0;
    bool operator==(const EndInterval &o) const = default;
};

// The last-row rule for a row with the given start, stored end, stored
// interval and cycle, `td` being the video's duration (0 when unknown):
//  1. cycle > 0 and saved end > start: end = saved end, interval = end - start;
//  2. else td > start: end = td, interval = td - start;
//  3. else end = max(saved end, start), interval = max(saved interval, end - start).
// A saved end that cannot be read (non-finite) counts as the start, a saved
// interval that cannot be read as max(0, saved end - start).
EndInterval last_row_rule(double start, double saved_end, double saved_interval, int cycle, double td);

// Stable sort by start (non-finite starts sort as 0 so the order stays strict).
void sort_rows_by_start(WorkRows &rows);

// Chains rows[from-1 .. n-1] (from is raised to at least 1): each row's start
// becomes the previous row's end, and the difference its interval; then the
// last row follows the last-row rule.
void chain_rows(WorkRows &rows, std::size_t from, double td);
void apply_last_row_rule(WorkRows &rows, double td);

// The document part of the full refresh: every row normalised, stable-sorted
// by start, chained, and the last row set by the last-row rule. Rows already
// in that form are left as they are, not rewritten, so rows shared with a
// snapshot or an undo point stay shared.
void normalize_sort_and_chain(WorkRows &rows, double td);
// The same for every unit of a store, as a load leaves them: the chain holds
// for each unit from the moment it is loaded, not only once it is shown. No
// unit's video duration is known yet, so each last row keeps its own end.
void normalize_sort_and_chain_units(OrderedMap<QString, WorkRows> &units);
// Whether normalize_sort_and_chain would leave the rows exactly as they are.
bool is_sorted_and_chained(const WorkRows &rows, double td);

// Column widths the full refresh sets (unscaled pixels, in this order):
// header section sizes first, then column widths; Type appears in both.
struct RefreshColumnWidth {
    int column;
    int px;
    bool header_section; // true: header section size, false: column width
};
inline constexpr std::array<RefreshColumnWidth, 6> kRefreshColumnWidths = {{
    {COL_START, 60, true},
    {COL_END, 60, true},
    {COL_TYPE, 76, true},
    {COL_WORK_ELEMENT, 132, false},
    {COL_INTERVAL, 78, false},
    {COL_TYPE, 76, false},
}};

// The document part of the full refresh of the current unit: false (nothing
// done) when current_unit is not a unit. The caller then shows the unit's
// video path, resets the table model and records the displayed unit.
bool dataupdate_rows(UnitStore &store, double td);

// Result of the partial refresh after rows were inserted or deleted.
struct StructuralRefresh {
    bool changed = false;    // false: same length and nothing moved; redraw nothing
    int first_changed = 0;   // first index whose row differs from the previous list
    int redraw_from = 0;     // max(0, first_changed - 1): redraw from here to the end
    bool row_count_changed = false;
};
// Sorts `rows` in place (stable, by start), finds the first position where it
// differs from `previous` (the list as it was before the change; a row at a
// position counts as unchanged when it equals the previous one there), and
// re-chains from that position with the last-row rule. Rows are not
// normalised here.
StructuralRefresh rechain_after_structural_change(WorkRows &rows,
                                                  const WorkRows &previous, double td);

// The last-row update for a new video duration: the new end and interval of
// the last row when they differ from the stored ones, nullopt when there are
// no rows, a value is unreadable (non-finite) or nothing changes.
std::optional<EndInterval> last_row_for_duration(const WorkRows &rows, double td);
// Applies it; returns the index of the changed row (the last), nullopt when unchanged.
std::optional<int> update_last_row_for_duration(WorkRows &rows, double td);

// The rows an interval edit touched and where the player goes afterwards.
struct IntervalChange {
    int edited = 0;
    int next = -1;   // -1 when the edited row is the last
    int last = 0;
    double seek_to = 0.0; // edited row's start + value (frame snapping is the player's)
};
// Sets rows[row].interval = value and its end = start + value; the next row
// (when any) starts at that end, and when a row follows it, its interval
// becomes that row's start minus its new start (its end stays); finally the
// last row's interval becomes its end minus its start. Does not re-sort.
// nullopt (nothing changed) when `row` is outside the list or the value is
// not finite. The caller drops the unit's cached LOB segments, redraws the
// three rows, refreshes totals, requests a LOB refresh and moves the player.
std::optional<IntervalChange> apply_interval_change(WorkRows &rows, int row, double value);

} // namespace qor
