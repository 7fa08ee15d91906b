/*
 * Flattens an analysis into table rows. The decompositions are first indexed by cycle number, then
 * the cycles are walked in ascending number, and each gives either its elements or a single row of
 * its own. The walk follows the cycles, so a decomposition whose number matches no cycle gives no
 * rows.
 */
#include "app/vidwork/element_rows.h"

#include "app/pyvalues.h"

#include <algorithm>
#include <map>

namespace qor::vidwork {

namespace {

double round2(double x) { return py::round_n(x, 2); }

} // namespace

ojson ElementRow::to_json() const {
    ojson row = ojson::array();
    row.push_back(valid);
    if (unit_marker)
        row.push_back(1);
    else
        row.push_back("");
    row.push_back(process.toStdString());
    row.push_back(cycle);
    row.push_back(work_element.toStdString());
    row.push_back(unit_motion.toStdString());
    row.push_back(start);
    row.push_back(end);
    row.push_back(interval);
    row.push_back(type.toStdString());
    return row;
}

std::vector<ElementRow> element_rows(const Analysis &analysis) {
    // A later decomposition of the same cycle replaces an earlier one.
    std::map<int, const CycleDetail *> details;
    // One without elements is skipped, so it neither replaces an earlier one that has some nor
    // keeps its cycle from getting the single row.
    for (const CycleDetail &d : analysis.cycle_details)
        if (!d.elements.empty()) details[d.cycle_index] = &d;

    std::vector<const Cycle *> cycles;
    for (const Cycle &c : analysis.cycles) cycles.push_back(&c);
    // Sorts pointers, which leaves the analysis as it is; cycles with equal numbers keep their
    // order there.
    std::stable_sort(cycles.begin(), cycles.end(), [](const Cycle *a, const Cycle *b) { return a->index < b->index; });

    std::vector<ElementRow> rows;
    for (const Cycle *c : cycles) {
        const auto it = details.find(c->index);
        if (it != details.end()) {
            for (const Segment &s : it->second->elements) {
                ElementRow r;
                r.valid = true;
                r.unit_marker = true;
                r.process = analysis.video_name;
                r.cycle = c->index;
                r.work_element = s.work_element.isEmpty() ? kEmptyWorkElement : s.work_element;
                r.unit_motion = s.action;
                r.start = round2(s.start);
                r.end = round2(s.end);
                // Rounded from the duration, not from the rounded ends: with 1.004 to 2.006 the
                // ends become 1.00 and 2.01, but a duration of 1.002 gives 1.00, not 1.01.
                r.interval = round2(s.duration());
                r.type = s.classification;
                rows.push_back(r);
            }
            continue;
        }
        ElementRow r;
        // Stays false even for a valid cycle; only the unit motion text below tells a counted
        // cycle from an excluded one.
        r.valid = false;
        r.process = analysis.video_name;
        r.cycle = c->index;
        r.unit_motion = c->valid ? kCountedCycleMotion : c->exclude_reason;
        r.start = round2(c->start);
        r.end = round2(c->end);
        r.interval = round2(c->duration());
        rows.push_back(r);
    }
    return rows;
}

ojson element_rows_json(const Analysis &analysis) {
    ojson out = ojson::array();
    for (const ElementRow &r : element_rows(analysis)) out.push_back(r.to_json());
    return out;
}

} // namespace qor::vidwork
