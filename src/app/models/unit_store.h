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
    OrderedMap<QString, std::vector<WorkRow>> units;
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

} // namespace qor
