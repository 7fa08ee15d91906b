#pragma once
// Cycles: the record the motion detection produces and the rules that judge
// detected cycles and pick the one to analyse. The rules by which a unit's
// work rows give its cycle count, its representative cycle and the per-unit
// cycle state belong to the unit store (models/unit_cycles.h) and are named
// here as well, so that every cycle rule is found under one namespace.
//
// Everything here is a plain function of its arguments; the engine calls the
// first group on worker threads, the window the second group on the GUI thread.
#include "app/models/unit_cycles.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace qor::vidwork {

inline constexpr double OUTLIER_REL_THRESHOLD = 0.3;
inline constexpr int MIN_CYCLES_FOR_OUTLIER = 3;

struct Cycle {
    int index = 0;
    double start = 0.0;
    double end = 0.0;
    QString label;
    bool valid = true;
    QString exclude_reason;

    // max(0, end - start) in seconds.
    double duration() const;
    bool operator==(const Cycle &o) const = default;
};

// Median of a list of durations: the mean of the two middle values for an
// even count; 0 for an empty list.
double median_of(std::vector<double> values);

// Judges detected cycles in place: the first and the last are never valid, and
// with enough middle cycles those far from the middle median are outliers.
// Returns the same list.
std::vector<Cycle> &classify_cycles(std::vector<Cycle> &cycles, double rel_threshold = OUTLIER_REL_THRESHOLD);

// The cycle to analyse among valid cycles, with the reason text; nullopt for
// an empty list.
std::optional<std::pair<Cycle, QString>> pick_representative_cycle(const std::vector<Cycle> &valid_cycles);

// ---- cycles in the work table ----------------------------------------------

using qor::CycleRowReading;
using qor::read_cycle_rows;
using qor::read_cycle_number;
using qor::UnitCycleTable;
using qor::tabulate_cycles;
using qor::count_cycles;
using qor::RepresentativeCycleInfo;
using qor::representative_cycle_info;
using qor::get_unit_cycle_count;
using qor::get_unit_representative_cycle_info;
using qor::CycleSyncResult;
using qor::sync_unit_cycle_state;

} // namespace qor::vidwork
