/*
 * Keeps a list of rows in start order and derives each end and interval from the start that
 * follows. The full path first tests whether the rows already have that form and otherwise
 * normalises, sorts and chains a new list. The structural path sorts and chains only from the
 * first difference, while duration and interval edits write a few rows directly. Sorting has to
 * come before chaining, because chaining reads neighbouring starts.
 */
#include "app/models/row_chain.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qor {

namespace {
// A NaN compares false with everything, which would break the strict ordering std::stable_sort
// requires, so such a start is ranked as 0.
inline double sort_key(double start) { return std::isfinite(start) ? start : 0.0; }
} // namespace

// Take start 10, saved end 14 and saved interval 6. With cycle 2 the result is {14, 4}; with cycle
// 0 and td 60 it is {60, 50}; with cycle 0 and td 0 it is {14, 6}, since the saved 6 exceeds 14 -
// 10.
EndInterval last_row_rule(double start, double saved_end, double saved_interval, int cycle, double td) {
    if (!std::isfinite(start)) start = 0.0;
    if (!std::isfinite(saved_end)) saved_end = start;
    // This relies on the start and end repaired just above, so the three checks must stay in this
    // order.
    if (!std::isfinite(saved_interval)) saved_interval = std::max(0.0, saved_end - start);
    if (cycle > 0 && saved_end > start) return {saved_end, saved_end - start};
    if (std::isfinite(td) && td > start) return {td, td - start};
    const double end = std::max(saved_end, start);
    return {end, std::max(saved_interval, end - start)};
}

void sort_rows_by_start(WorkRows &rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const WorkRow &a, const WorkRow &b) { return sort_key(a.start) < sort_key(b.start); });
}

void apply_last_row_rule(WorkRows &rows, double td) {
    if (rows.empty()) return;
    WorkRow &last = rows.back();
    const EndInterval ei = last_row_rule(last.start, last.end, last.interval, last.cycle, td);
    last.end = ei.end;
    last.interval = ei.interval;
}

void chain_rows(WorkRows &rows, std::size_t from, double td) {
    // Each pass writes row i - 1, so the row before `from` is rewritten too: its end depends on
    // the start at `from`. Starts 0, 4, 9 give the first two rows ends 4 and 9 and intervals 4 and
    // 5.
    for (std::size_t i = std::max<std::size_t>(from, 1); i < rows.size(); ++i) {
        WorkRow &prev = rows[i - 1];
        const double start = rows[i].start;
        prev.interval = start - prev.start;
        prev.end = start;
    }
    apply_last_row_rule(rows, td);
}

bool is_sorted_and_chained(const WorkRows &rows, double td) {
    // Equal to the bit: a -0.0 that the chain would write as 0.0 is a change.
    const auto same = [](double a, double b) { return a == b && std::signbit(a) == std::signbit(b); };
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const WorkRow &r = rows[i];
        if (!is_normal_unit_row(r)) return false;
        if (i == 0) continue;
        const WorkRow &prev = rows[i - 1];
        if (sort_key(prev.start) > sort_key(r.start)) return false;
        if (!same(prev.interval, r.start - prev.start) || !same(prev.end, r.start)) return false;
    }
    if (rows.empty()) return true;
    const WorkRow &last = rows.back();
    // The rule is fed the row's own stored values, so the rows pass only if applying it again
    // would change nothing. A last row 10 to 14 without a cycle fails once td is 60.
    const EndInterval ei = last_row_rule(last.start, last.end, last.interval, last.cycle, td);
    return same(ei.end, last.end) && same(ei.interval, last.interval);
}

void normalize_sort_and_chain(WorkRows &rows, double td) {
    if (is_sorted_and_chained(std::as_const(rows), td)) return;
    // Working on a separate list leaves `rows` as it was if normalising or sorting throws.
    WorkRows fresh;
    fresh.reserve(rows.size());
    for (const WorkRow &r : rows) fresh.push_back(normalize_unit_row(r));
    sort_rows_by_start(fresh);
    chain_rows(fresh, 1, td);
    rows = std::move(fresh);
}

void normalize_sort_and_chain_units(OrderedMap<QString, WorkRows> &units) {
    for (auto &kv : units) normalize_sort_and_chain(kv.second, 0.0);
}

bool dataupdate_rows(UnitStore &store, double td) {
    WorkRows *rows = store.units.find(store.current_unit);
    if (!rows) return false;
    normalize_sort_and_chain(*rows, td);
    return true;
}

StructuralRefresh rechain_after_structural_change(WorkRows &rows,
                                                  const WorkRows &previous, double td) {
    sort_rows_by_start(rows);
    const std::size_t shorter = std::min(rows.size(), previous.size());
    // If one list is a prefix of the other, no position differs and `first` stays at the shorter
    // length. After the final row is deleted, chaining then only reapplies the last-row rule.
    std::size_t first = shorter;
    for (std::size_t i = 0; i < shorter; ++i)
        if (!(rows[i] == previous[i])) {
            first = i;
            break;
        }
    StructuralRefresh out;
    out.row_count_changed = rows.size() != previous.size();
    out.first_changed = static_cast<int>(first);
    out.redraw_from = first > 0 ? static_cast<int>(first) - 1 : 0;
    if (!out.row_count_changed && first == shorter) return out;
    out.changed = true;
    // With previous starts 0, 5, 9 and a row inserted at 7, the first difference is 2. Chaining
    // from 2 also makes row 1 end at 7, which is why redrawing begins at 1.
    chain_rows(rows, std::max<std::size_t>(first, 1), td);
    return out;
}

std::optional<EndInterval> last_row_for_duration(const WorkRows &rows, double td) {
    if (rows.empty()) return std::nullopt;
    const WorkRow &last = rows.back();
    if (!std::isfinite(last.start) || !std::isfinite(last.end) || !std::isfinite(last.interval))
        return std::nullopt;
    const EndInterval ei = last_row_rule(last.start, last.end, last.interval, last.cycle, td);
    if (ei.end == last.end && ei.interval == last.interval) return std::nullopt;
    return ei;
}

std::optional<int> update_last_row_for_duration(WorkRows &rows, double td) {
    const auto ei = last_row_for_duration(rows, td);
    // The rule is evaluated through a const view first, so an unchanged list is never opened for
    // writing.
    if (!ei) return std::nullopt;
    rows.back().end = ei->end;
    rows.back().interval = ei->interval;
    return static_cast<int>(rows.size()) - 1;
}

// With starts 0, 5, 9, setting row 0 to 3 makes it end at 3; row 1 then starts at 3 and gets
// interval 9 - 3 = 6.
std::optional<IntervalChange> apply_interval_change(WorkRows &rows, int row, double value) {
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size() || !std::isfinite(value)) return std::nullopt;
    const std::size_t r = static_cast<std::size_t>(row);
    WorkRow &edited = rows[r];
    edited.interval = value;
    edited.end = edited.start + value;
    IntervalChange out;
    out.edited = row;
    out.seek_to = edited.start + value;
    if (r + 1 < rows.size()) {
        WorkRow &next = rows[r + 1];
        next.start = edited.end;
        if (r + 2 < rows.size()) next.interval = rows[r + 2].start - next.start;
        out.next = row + 1;
    }
    WorkRow &last = rows.back();
    // When the row after the edited one is the last, the branch above moved its start but not its
    // interval; this line brings the interval up to date.
    last.interval = last.end - last.start;
    out.last = static_cast<int>(rows.size()) - 1;
    return out;
}

} // namespace qor
