/*
 * Condenses the work rows of the named units into per-cycle profiles for the improvement report.
 * One pass over a unit's rows sets the invalid ones aside in a short excluded list and sums the
 * valid ones per element and per value class. A second pass over the keys, in first-seen order,
 * divides the sums by the number of distinct cycles. A unit without a usable row is left out, so
 * the result can be shorter than the list of names.
 */
#include "app/ai/ecrs_inputs.h"
#include "app/models/work_row.h"

#include <QSet>
#include <cmath>
#include <set>

namespace qor::ai {

namespace {

using json::ojson;

// One NaN or infinite interval would spoil the sums it is added to, so it counts as 0.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

struct ElementAcc {
    QString element, motion, type;
    double total = 0.0;
    std::set<int> cycles;
};

} // namespace

std::vector<EcrsReportInput> build_ecrs_report_inputs(const UnitStore &store, const QStringList &unit_names,
                                                      const QVariantMap &contexts) {
    std::vector<EcrsReportInput> out;
    for (const QString &name : unit_names) {
        const WorkRows *rows = store.units.find(name);
        ojson excluded = ojson::array();
        QStringList keys;
        QHash<QString, ElementAcc> acc;
        std::set<int> unit_cycles;
        double valid_time = 0.0, va = 0.0, bva = 0.0, nva = 0.0;
        if (rows) {
            for (const WorkRow &r : *rows) {
                const double duration = finite_or_zero(r.interval);
                if (!r.valid) {
                    QString reason = r.unit_motion.trimmed();
                    if (reason.isEmpty()) reason = r.work_element.trimmed();
                    // Invalid rows never reach the sums. One without any text, or beyond the
                    // limit, is not listed either.
                    if (!reason.isEmpty() && static_cast<int>(excluded.size()) < kMaxExcludedCycles)
                        excluded.push_back(ojson{{"cycle", r.cycle}, {"reason", reason.toStdString()}, {"duration", duration}});
                    continue;
                }
                const QString element = r.work_element.trimmed(), motion = r.unit_motion.trimmed();
                const QString type = qor::work_type_class(r.type);
                if (element.isEmpty() && motion.isEmpty()) continue;
                if (r.cycle > 0) unit_cycles.insert(r.cycle);
                // Rows that share an element merge even when their motions differ. The first row
                // supplies the motion and type shown, while the class totals below follow the type
                // of each row.
                const QString key = element.isEmpty() ? motion : element;
                if (!acc.contains(key)) {
                    keys.append(key);
                    acc.insert(key, ElementAcc{element, motion, type, 0.0, {}});
                }
                ElementAcc &a = acc[key];
                a.total += duration;
                if (r.cycle > 0) a.cycles.insert(r.cycle);
                valid_time += duration;
                if (type == QLatin1String("VA")) va += duration;
                else if (type == QLatin1String("BVA")) bva += duration;
                else if (type == QLatin1String("NVA")) nva += duration;
            }
        }
        if (keys.isEmpty()) continue;
        // Rows without a positive cycle number count as one cycle. An element lasting 2 s in cycle
        // 1 and 4 s in cycle 2 reports 6 / 2 = 3 s.
        const int cycle_count = std::max(1, static_cast<int>(unit_cycles.size()));
        EcrsReportInput in;
        in.unit_name = name;
        for (const QString &key : keys) {
            const ElementAcc &a = acc[key];
            in.elements.push_back(ojson{{"element", a.element.toStdString()},
                                        {"motion", a.motion.toStdString()},
                                        {"type", a.type.toStdString()},
                                        {"duration", a.total / cycle_count},
                                        {"cycles_seen", a.cycles.empty() ? cycle_count : static_cast<int>(a.cycles.size())}});
        }
        // Avoids dividing zero by zero. Time of any other type stays in this base, so the three
        // shares can add up to less than 100.
        const double base = valid_time == 0.0 ? 1.0 : valid_time;
        const double avg = valid_time / cycle_count;
        in.summary = ojson{{"cycle_count", cycle_count},
                           {"avg_cycle_s", avg},
                           {"total_s", avg},
                           {"va_s", va / cycle_count},
                           {"bva_s", bva / cycle_count},
                           {"nva_s", nva / cycle_count},
                           {"va_pct", va / base * 100.0},
                           {"bva_pct", bva / base * 100.0},
                           {"nva_pct", nva / base * 100.0},
                           {"excluded_cycles", excluded}};
        // Without an entry the context stays null, which the report code reads as an empty object.
        if (contexts.contains(name)) in.context = json::from_variant(contexts.value(name));
        out.push_back(std::move(in));
    }
    return out;
}

} // namespace qor::ai
