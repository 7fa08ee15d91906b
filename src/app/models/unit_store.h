#pragma once
// The per-unit stores of the document, keyed by unit name. The main window
// inherits this so that its fields carry these names; algorithms over the
// stores are free functions taking a UnitStore&.
#include "app/models/ordered_map.h"
#include "app/models/work_row.h"

#include <QString>
#include <QStringList>
#include <array>
#include <vector>

namespace qor {

struct LineAssignment {
    QString line;
    QString model;
    QString section;
    bool operator==(const LineAssignment &o) const = default;
};

struct UnitStore {
    OrderedMap<QString, WorkRows> units;
    QStringList unit_order;
    QString current_unit;
    OrderedMap<QString, QString> Video_paths;
    OrderedMap<QString, int> Video_rotations;
    OrderedMap<QString, LineAssignment> unit_line_assignments;
    OrderedMap<QString, bool> ai_cycle_classified;
    OrderedMap<QString, int> ai_representative_cycles;
    OrderedMap<QString, std::array<double, 4>> unit_work_areas;
    OrderedMap<QString, QString> process_descriptions;

    // AI stores keyed by unit name.
    OrderedMap<QString, QString> ai_reports;
    QStringList ai_report_order;
    OrderedMap<QString, QString> ai_analysis_timestamps;
    OrderedMap<QString, bool> ai_unchecked_units; // used as an ordered set

    bool operator==(const UnitStore &o) const = default;
};

// A blank placement: line, model and section all empty.
inline LineAssignment blank_line_assignment() { return {}; }

// Moves every per-unit record of `old_name` to `new_name`: units, Video_paths
// (empty when absent), Video_rotations (0 when absent), unit_line_assignments,
// ai_reports, ai_report_order (replaced in place), ai_analysis_timestamps,
// ai_unchecked_units, unit_work_areas, ai_cycle_classified,
// ai_representative_cycles, process_descriptions; the unit marker of every
// row becomes the new name, and the name is replaced in place in unit_order.
// current_unit is left to the caller. Returns false (and changes nothing)
// when `old_name` is no unit.
bool rename_unit_in_stores(UnitStore &store, const QString &old_name, const QString &new_name);

// Drops every per-unit record of the named units, and the names from
// unit_order and ai_report_order. current_unit is left to the caller.
void drop_units_from_stores(UnitStore &store, const QStringList &names);

} // namespace qor
