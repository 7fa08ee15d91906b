#pragma once
// An analysis turned into element rows, the one form in which it reaches the
// work table: one row per analysed work element and one row per other cycle,
// in the field order of a work row. Waste types, notes and the reason of the
// pick stay behind.
#include "app/vidwork/analysis_records.h"

#include <QString>
#include <vector>

namespace qor::vidwork {

// Unit motion of the one-line row of a valid cycle that was not decomposed:
// the cycle counts for the cycle time. Rebuilding cycles from rows relies on
// this exact text.
inline const QString kCountedCycleMotion = QStringLiteral("사이클타임 산정대상");
// Work element shown for an analysed element that has none.
inline const QString kEmptyWorkElement = QStringLiteral("-");

struct ElementRow {
    bool valid = false;
    bool unit_marker = false; // the integer 1 when set, else empty text
    QString process;
    int cycle = 0;
    QString work_element;
    QString unit_motion;
    double start = 0.0;    // rounded to two decimals
    double end = 0.0;      // rounded to two decimals
    double interval = 0.0; // rounded to two decimals
    QString type;          // "VA", "BVA", "NVA" or empty

    bool operator==(const ElementRow &o) const = default;
    // The ten values as a JSON list: [valid, 1 or "", process, cycle, ...].
    ojson to_json() const;
};

// Rows in ascending cycle number: each decomposed cycle (one with at least one
// element) gives its elements in order, every other cycle one row.
std::vector<ElementRow> element_rows(const Analysis &analysis);
// The same rows as a JSON list of lists.
ojson element_rows_json(const Analysis &analysis);

} // namespace qor::vidwork
