/*
 * Turns a unit's work rows into a table of summed time per cycle and chooses the cycle that stands
 * for the unit. Typed rows and generic lists are both reduced to one reading per row, so the same
 * templates count and tabulate either form. The query functions read the store and leave it
 * unchanged, while the sync function writes the classified flag and the representative cycle back.
 * The choice works on the finished table and relies on two of its properties: ascending cycle
 * order, and a duration for every valid cycle.
 */
#include "app/models/unit_cycles.h"

#include "app/pyvalues.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace qor {

// Goes through text and a real number, so a field reading " 3.9 " gives 3 and "-0.5" gives 0. Zero
// and negative results are returned like others; the table and the count leave them out later.
std::optional<int> read_cycle_number(const QVariant &field) {
    const auto real = py::parse_float(py::strip(py::str(field)));
    if (!real) return std::nullopt;
    const auto whole = py::trunc_int(*real);
    // The bounds are tested before the cast, because narrowing a larger number would turn it into
    // a different cycle.
    if (!whole || *whole > std::numeric_limits<int>::max() || *whole < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(*whole);
}

namespace {

// A typed row always yields a cycle, but a NaN or infinite interval is left absent. Such a row
// still counts in count_rows_cycles, yet adds nothing in tabulate_rows, where one NaN would spoil
// the whole sum.
CycleRowReading read_cycle_row(const WorkRow &row) {
    CycleRowReading r;
    r.cycle = row.cycle;
    if (std::isfinite(row.interval)) r.interval = row.interval;
    r.valid = row.valid;
    return r;
}

// Identity overload that lets the templates below take ready readings as well as typed rows. It
// returns a reference to the caller's element, so no reading is copied; the typed overload returns
// a temporary that the const reference in each loop keeps alive.
const CycleRowReading &read_cycle_row(const CycleRowReading &reading) { return reading; }

} // namespace

std::vector<CycleRowReading> read_cycle_rows(const WorkRows &rows) {
    std::vector<CycleRowReading> out;
    out.reserve(rows.size());
    for (const auto &row : rows) out.push_back(read_cycle_row(row));
    return out;
}

std::vector<CycleRowReading> read_cycle_rows(const QList<QVariantList> &rows) {
    std::vector<CycleRowReading> out;
    out.reserve(static_cast<size_t>(rows.size()));
    for (const auto &row : rows) {
        CycleRowReading r;
        // Each field is tested against the row length separately, so a short row keeps what it
        // does have. A reading is pushed even when nothing could be read, which keeps the output
        // index equal to the row index.
        if (row.size() > COL_CYCLE) r.cycle = read_cycle_number(row[COL_CYCLE]);
        if (row.size() > COL_INTERVAL) r.interval = read_row_real(row[COL_INTERVAL]);
        if (!row.isEmpty()) r.valid = read_valid_flag(row[COL_VALID]);
        out.push_back(r);
    }
    return out;
}

bool UnitCycleTable::has(int cycle) const {
    return std::any_of(durations.begin(), durations.end(), [&](const auto &d) { return d.first == cycle; });
}

bool UnitCycleTable::is_valid(int cycle) const { return std::find(valid.begin(), valid.end(), cycle) != valid.end(); }

// An absent result means the cycle is not in the table, which differs from a cycle whose intervals
// add up to 0.0.
std::optional<double> UnitCycleTable::duration_of(int cycle) const {
    for (const auto &d : durations)
        if (d.first == cycle) return d.second;
    return std::nullopt;
}

namespace {

// The table and the count read typed rows directly, without a list of
// readings: the window works them out several times after every edit of a
// long unit. Cycle numbers up to this many times the row count (plus a
// margin) are counted in arrays indexed by the number; sparser ones in maps.
constexpr size_t kDenseCyclesPerRow = 4;
constexpr size_t kDenseCycleMargin = 1024;

// The limit grows with the row count: 100 rows allow 4 * 100 + 1024 = 1424, so a highest cycle of
// 1424 uses arrays and 1425 uses the sparse path. highest must not be negative, as the cast would
// make it huge; both callers start it at 0 and only raise it.
template <class Rows> bool dense_enough(const Rows &rows, int highest) {
    return static_cast<size_t>(highest) <= kDenseCyclesPerRow * rows.size() + kDenseCycleMargin;
}

template <class Rows> UnitCycleTable tabulate_rows(const Rows &rows) {
    // Sums follow row order, so the result matches adding the intervals one by one.
    int highest = 0;
    // Only rows that can enter the table raise highest, so a large cycle number without an
    // interval does not enlarge the arrays.
    for (const auto &row : rows) {
        const CycleRowReading &r = read_cycle_row(row);
        if (r.cycle && r.interval && *r.cycle > highest) highest = *r.cycle;
    }
    UnitCycleTable table;
    if (highest == 0) return table;
    if (dense_enough(rows, highest)) {
        // One slot more than highest makes the cycle number itself a usable index; slot 0 stays
        // unused.
        std::vector<double> sums(static_cast<size_t>(highest) + 1, 0.0);
        // Presence is kept apart from the sum, since a cycle whose intervals total 0.0 must still
        // appear in the table.
        std::vector<char> seen(sums.size(), 0), valid(sums.size(), 0);
        for (const auto &row : rows) {
            const CycleRowReading &r = read_cycle_row(row);
            if (!r.cycle || !r.interval || *r.cycle <= 0) continue;
            const size_t c = static_cast<size_t>(*r.cycle);
            sums[c] += *r.interval;
            seen[c] = 1;
            if (r.valid) valid[c] = 1;
        }
        // Walking the index upward gives the ascending order that has to hold for both lists. Rows
        // (2, 1.5), (1, 2.0), (2, 0.5) with only the last one valid give durations 1: 2.0 and 2:
        // 2.0, and valid holding 2.
        for (size_t c = 1; c < sums.size(); ++c) {
            if (seen[c]) table.durations.emplace_back(static_cast<int>(c), sums[c]);
            if (valid[c]) table.valid.push_back(static_cast<int>(c));
        }
        return table;
    }
    // Ordered maps give the same ascending result as the array path. A cycle enters valid only
    // after it has entered sums, so valid is a subset of durations on both paths.
    std::map<int, double> sums;
    std::map<int, bool> valid;
    for (const auto &row : rows) {
        const CycleRowReading &r = read_cycle_row(row);
        if (!r.cycle || !r.interval) continue;
        const int c = *r.cycle;
        if (c <= 0) continue;
        sums[c] += *r.interval;
        if (r.valid) valid[c] = true;
    }
    for (const auto &[c, d] : sums) table.durations.emplace_back(c, d);
    for (const auto &kv : valid) table.valid.push_back(kv.first);
    return table;
}

// The interval is ignored here, so the count can exceed the number of durations in the table for
// the same rows.
template <class Rows> int count_rows_cycles(const Rows &rows) {
    int highest = 0;
    for (const auto &row : rows) {
        const CycleRowReading &r = read_cycle_row(row);
        if (r.cycle && *r.cycle > highest) highest = *r.cycle;
    }
    if (highest == 0) return 0;
    if (dense_enough(rows, highest)) {
        std::vector<char> seen(static_cast<size_t>(highest) + 1, 0);
        int count = 0;
        for (const auto &row : rows) {
            const CycleRowReading &r = read_cycle_row(row);
            if (!r.cycle || *r.cycle <= 0) continue;
            char &mark = seen[static_cast<size_t>(*r.cycle)];
            if (!mark) ++count;
            mark = 1;
        }
        return count;
    }
    // Sorted rather than searched: a long unit has thousands of cycles.
    std::vector<int> seen;
    seen.reserve(rows.size());
    for (const auto &row : rows) {
        const CycleRowReading &r = read_cycle_row(row);
        if (r.cycle && *r.cycle > 0) seen.push_back(*r.cycle);
    }
    // Equal numbers must be adjacent for std::unique to drop them: 3, 1, 3 sorts to 1, 3, 3 and
    // leaves two.
    std::sort(seen.begin(), seen.end());
    return static_cast<int>(std::unique(seen.begin(), seen.end()) - seen.begin());
}

} // namespace

UnitCycleTable tabulate_cycles(const std::vector<CycleRowReading> &rows) { return tabulate_rows(rows); }

int count_cycles(const std::vector<CycleRowReading> &rows) { return count_rows_cycles(rows); }

namespace {

// Steps shared by the representative rule once the stored choice is out of
// the way: the only valid cycle, else the upper-median candidate by duration.
RepresentativeCycleInfo pick_from_table(const UnitCycleTable &table) {
    // The table must not be empty on entry. The duration can be dereferenced unchecked because
    // every valid cycle also has an entry in durations.
    if (table.valid.size() == 1) return {table.valid.front(), *table.duration_of(table.valid.front())};

    // The flag separates cycles only when some have it and some lack it. With none or all of them
    // valid, every cycle competes.
    const bool some_valid = !table.valid.empty() && table.valid.size() != table.durations.size();
    std::vector<std::pair<int, double>> candidates;
    if (some_valid) {
        for (int c : table.valid) candidates.emplace_back(c, *table.duration_of(c));
    } else {
        candidates = table.durations;
        // With every cycle in play the first and last are usually partial
        // repetitions cut by the recording; leave them out.
        if (candidates.size() >= 3) {
            // Position stands for time order here, as durations ascend by cycle number. Three
            // cycles leave just the middle one, and a single cycle skips both branches and is
            // chosen.
            candidates.erase(candidates.begin());
            candidates.pop_back();
        } else if (candidates.size() == 2) {
            // Trimming both ends of two cycles would leave nothing, so the higher-numbered one is
            // taken whatever its duration.
            return {candidates[1].first, candidates[1].second};
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto &a, const auto &b) { return a.second < b.second; });
    // Index size / 2 is the upper middle: durations 4, 5, 6, 7 give index 2, thus 6. For cycles 1
    // to 5 lasting 2, 5, 4, 6, 1, trimming leaves 5, 4, 6, which sort to 4, 5, 6 and yield cycle
    // 2. Equal durations keep cycle-number order.
    const auto &chosen = candidates[candidates.size() / 2];
    return {chosen.first, chosen.second};
}

} // namespace

namespace {

// A stored cycle still in the table wins even if it is not flagged valid. One that has vanished
// from the rows is ignored and the choice is made afresh.
RepresentativeCycleInfo representative_from_table(const UnitCycleTable &table, std::optional<int> stored) {
    if (table.durations.empty()) return {};
    if (stored) {
        if (const auto d = table.duration_of(*stored)) return {*stored, *d};
    }
    return pick_from_table(table);
}

} // namespace

RepresentativeCycleInfo representative_cycle_info(const std::vector<CycleRowReading> &rows, std::optional<int> stored) {
    return representative_from_table(tabulate_rows(rows), stored);
}

int get_unit_cycle_count(const UnitStore &store, const QString &unit_name) {
    const auto *rows = store.units.find(unit_name);
    if (!rows) return 0;
    return count_rows_cycles(*rows);
}

RepresentativeCycleInfo get_unit_representative_cycle_info(const UnitStore &store, const QString &unit_name) {
    const auto *rows = store.units.find(unit_name);
    if (!rows) return {};
    std::optional<int> stored;
    if (const int *s = store.ai_representative_cycles.find(unit_name)) stored = *s;
    return representative_from_table(tabulate_rows(*rows), stored);
}

CycleSyncResult sync_unit_cycle_state(UnitStore &store, const QString &unit_name, std::optional<int> preferred_cycle) {
    CycleSyncResult result;
    result.unit = unit_name.isEmpty() ? store.current_unit : unit_name;
    if (result.unit.isEmpty()) return result;
    const auto *rows = store.units.find(result.unit);
    if (!rows) return result;
    result.unit_found = true;

    // A wanted cycle with a timed row is in the table and wins outright:
    // finding that row costs far less than tabulating every cycle.
    if (preferred_cycle && *preferred_cycle > 0) {
        const int wanted = *preferred_cycle;
        // The test repeats the table's own conditions, a cycle above 0 and a finite interval, and
        // must stay in step with tabulate_rows. Otherwise a cycle missing from the table could be
        // stored as representative.
        const bool timed = std::any_of(rows->rbegin(), rows->rend(), [wanted](const WorkRow &r) {
            return r.cycle == wanted && std::isfinite(r.interval);
        });
        if (timed) {
            result.has_cycles = true;
            store.ai_cycle_classified[result.unit] = true;
            store.ai_representative_cycles[result.unit] = wanted;
            return result;
        }
    }

    const UnitCycleTable table = tabulate_rows(*rows);
    // Without a timed cycle both entries are removed, so no earlier choice outlives the rows it
    // came from.
    if (table.durations.empty()) {
        store.ai_cycle_classified.remove(result.unit);
        store.ai_representative_cycles.remove(result.unit);
        return result;
    }
    result.has_cycles = true;
    store.ai_cycle_classified[result.unit] = true;

    std::optional<int> stored;
    // Copied out, because the branches below write to the same map.
    if (const int *s = store.ai_representative_cycles.find(result.unit)) stored = *s;
    const bool some_valid = !table.valid.empty() && table.valid.size() != table.durations.size();

    if (preferred_cycle && table.has(*preferred_cycle)) {
        store.ai_representative_cycles[result.unit] = *preferred_cycle;
    } else if (table.valid.size() == 1) {
        // A sole valid cycle replaces the stored choice, even one that still exists in the rows.
        store.ai_representative_cycles[result.unit] = table.valid.front();
    } else if (some_valid) {
        // A stored cycle that is among the valid ones is kept; otherwise the upper median of the
        // valid ones replaces it. Valid cycles 2, 5 and 7 lasting 3, 3 and 4 give index 1, which
        // is cycle 5.
        if (!stored || !table.is_valid(*stored)) {
            // valid is already in cycle-number order; the stable sort keeps it
            // for equal durations.
            std::vector<std::pair<int, double>> valid;
            for (int c : table.valid) valid.emplace_back(c, *table.duration_of(c));
            std::stable_sort(valid.begin(), valid.end(),
                             [](const auto &a, const auto &b) { return a.second < b.second; });
            store.ai_representative_cycles[result.unit] = valid[valid.size() / 2].first;
        }
    } else if (!stored || !table.has(*stored)) {
        // Reached when none or all of the cycles are valid and the stored one is absent or gone
        // from the table, so this call ends in pick_from_table.
        const RepresentativeCycleInfo info = representative_from_table(table, stored);
        if (info.cycle) store.ai_representative_cycles[result.unit] = *info.cycle;
    }
    return result;
}

} // namespace qor
