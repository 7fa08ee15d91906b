/*
 * Keeps the per-unit stores consistent when a unit is renamed or dropped, by applying the change
 * to each store keyed by unit name and to both order lists. A new per-unit store has to be added
 * to both functions, or its records would stay behind under the old name.
 */
#include "app/models/unit_store.h"

namespace qor {

namespace {

template <typename V>
void move_entry(OrderedMap<QString, V> &m, const QString &from, const QString &to) {
    // d[to] = d.pop(from) when present: the entry moves to the end.
    m.rename_to_end(from, to);
}

template <typename V>
void move_entry_or_default(OrderedMap<QString, V> &m, const QString &from, const QString &to, const V &def) {
    // Starting from the default gives the new name a record even if the old one had none.
    V v = def;
    m.take(from, v);
    m.remove(to);
    m.insert(to, std::move(v));
}

} // namespace

bool rename_unit_in_stores(UnitStore &s, const QString &old_name, const QString &new_name) {
    if (!s.units.contains(old_name)) return false;
    // Returns before any store is touched, as moving an entry onto itself could still change its
    // position.
    if (old_name == new_name) return true;
    move_entry(s.units, old_name, new_name);
    move_entry_or_default(s.Video_paths, old_name, new_name, QString());
    move_entry_or_default(s.Video_rotations, old_name, new_name, 0);
    move_entry(s.unit_line_assignments, old_name, new_name);
    move_entry(s.ai_reports, old_name, new_name);
    for (QString &n : s.ai_report_order)
        if (n == old_name) n = new_name;
    move_entry(s.ai_analysis_timestamps, old_name, new_name);
    // Membership is the information here, so the new name is added only if the old one was in the
    // set.
    if (s.ai_unchecked_units.remove(old_name)) s.ai_unchecked_units.insert(new_name, true);
    move_entry(s.unit_work_areas, old_name, new_name);
    move_entry(s.ai_cycle_classified, old_name, new_name);
    move_entry(s.ai_representative_cycles, old_name, new_name);
    move_entry(s.process_descriptions, old_name, new_name);
    // The rows are looked up under the new name because the entry has already moved.
    if (auto *rows = s.units.find(new_name))
        for (WorkRow &r : *rows) r.unit = new_name;
    for (QString &n : s.unit_order)
        if (n == old_name) n = new_name;
    return true;
}

// names must be a separate list from the store's unit_order and ai_report_order, as both shrink
// inside the loop.
void drop_units_from_stores(UnitStore &s, const QStringList &names) {
    for (const QString &u : names) {
        s.units.remove(u);
        s.Video_paths.remove(u);
        s.Video_rotations.remove(u);
        s.unit_line_assignments.remove(u);
        s.ai_reports.remove(u);
        s.unit_work_areas.remove(u);
        s.ai_cycle_classified.remove(u);
        s.ai_representative_cycles.remove(u);
        s.process_descriptions.remove(u);
        s.ai_analysis_timestamps.remove(u);
        s.ai_unchecked_units.remove(u);
        s.unit_order.removeAll(u);
        s.ai_report_order.removeAll(u);
    }
}

} // namespace qor
