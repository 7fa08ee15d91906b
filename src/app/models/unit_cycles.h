#pragma once
// A unit's cycles as its work rows give them: the reading of the cycle fields,
// the cycle count, the summed interval per cycle, the representative cycle and
// the per-unit cycle state (ai_cycle_classified, ai_representative_cycles).
//
// Plain functions of the unit store and the rows; the unit list, the LOB
// model, the AI workflow and the assistant all read the same rules.
#include "app/models/unit_store.h"
#include "app/models/work_row.h"

#include <QString>
#include <QVariantList>
#include <optional>
#include <utility>
#include <vector>

namespace qor {

// One row as the cycle rules read it. A row whose cycle or interval cannot be
// read gives no reading (rows too short count as unreadable).
struct CycleRowReading {
    std::optional<int> cycle;    // truncated toward zero
    std::optional<double> interval;
    bool valid = false;
};

// The readings of typed rows and of rows in generic list form (the ten-field
// order of a work row; the cycle field read as trimmed text -> real -> int).
std::vector<CycleRowReading> read_cycle_rows(const WorkRows &rows);
std::vector<CycleRowReading> read_cycle_rows(const QList<QVariantList> &rows);
// The cycle-number reading of one field value.
std::optional<int> read_cycle_number(const QVariant &field);

// Summed interval per cycle above 0 (ascending cycle number) and the cycles
// that have at least one row with the valid flag set. Rows whose cycle or
// interval cannot be read are left out entirely.
struct UnitCycleTable {
    std::vector<std::pair<int, double>> durations; // ascending cycle number
    std::vector<int> valid;                        // ascending cycle number

    bool has(int cycle) const;
    bool is_valid(int cycle) const;
    std::optional<double> duration_of(int cycle) const;
    bool operator==(const UnitCycleTable &o) const = default;
};
UnitCycleTable tabulate_cycles(const std::vector<CycleRowReading> &rows);

// Number of distinct cycle numbers above 0 (rows whose cycle field cannot be
// read are skipped; the interval does not matter here).
int count_cycles(const std::vector<CycleRowReading> &rows);

// The representative cycle and its summed interval in seconds;
// cycle absent (and 0.0) when there is none.
struct RepresentativeCycleInfo {
    std::optional<int> cycle;
    double duration = 0.0;
    bool operator==(const RepresentativeCycleInfo &o) const = default;
};
// stored: the unit's stored representative cycle, when it has one.
RepresentativeCycleInfo representative_cycle_info(const std::vector<CycleRowReading> &rows,
                                                  std::optional<int> stored);

// The same rules read from the unit store (0 / absent for a name that is not a unit).
int get_unit_cycle_count(const UnitStore &store, const QString &unit_name);
RepresentativeCycleInfo get_unit_representative_cycle_info(const UnitStore &store, const QString &unit_name);

// The store part of bringing a unit's cycle state in line with its rows. An
// empty unit_name means the current unit. preferred_cycle: the cycle the
// caller wants as representative (a row whose valid flag was just set).
// What is left to the caller: the AI workflow's "failed" cycle mark (to be
// removed when has_cycles), and the view refreshes.
struct CycleSyncResult {
    QString unit;            // the target unit (empty when none)
    bool unit_found = false; // false: nothing was changed
    bool has_cycles = false;
    bool operator==(const CycleSyncResult &o) const = default;
};
CycleSyncResult sync_unit_cycle_state(UnitStore &store, const QString &unit_name = {},
                                      std::optional<int> preferred_cycle = std::nullopt);

} // namespace qor
