/*
 * Converts between the window's live stores and the plain project record, and between LOB settings
 * and their stored texts. On a save, the unit names are filtered first, their rows are then shared
 * into the record, and the per-unit fields are copied beside them; a load assigns the same fields
 * back and fills in missing video entries. LOB filters and AI ranges have their own pairs of
 * converters, because the unit store does not hold them. Sets are sorted by code point on the way
 * out, so equal content gives the same lists whatever the hash order.
 */
#include "app/models/project_state.h"

#include "app/pyvalues.h"

#include <algorithm>
#include <cmath>

namespace qor {

const std::array<LobSettingSpec, 11> &lob_setting_specs() {
    // The missing text and the reset value are independent: recovery_rate is stored as "0.00" when
    // its control is absent, yet a reset puts 85 into it.
    static const std::array<LobSettingSpec, 11> specs{{
        {"tt_current", "spin_lob_tt_current", LobSettingKind::Real, "0.00", 0.0},
        {"tt_target", "spin_lob_tt_target", LobSettingKind::Real, "0.00", 0.0},
        {"tt_current_on", "chk_lob_tt_current", LobSettingKind::Flag, "0", 0.0},
        {"tt_target_on", "chk_lob_tt_target", LobSettingKind::Flag, "0", 0.0},
        {"visible_count", "spin_lob_visible_count", LobSettingKind::Integer, "0", 0.0},
        {"recovery_rate", "spin_lob_recovery_rate", LobSettingKind::Real, "0.00", 85.0},
        {"headcount", "spin_lob_headcount", LobSettingKind::Integer, "0", 0.0},
        {"worst1_on", "chk_lob_worst_1", LobSettingKind::Flag, "0", 1.0},
        {"worst2_on", "chk_lob_worst_2", LobSettingKind::Flag, "0", 1.0},
        {"worst3_on", "chk_lob_worst_3", LobSettingKind::Flag, "0", 1.0},
        {"timeline_on", "chk_lob_timeline", LobSettingKind::Flag, "0", 1.0},
    }};
    return specs;
}

QString lob_setting_text(LobSettingKind kind, double value) {
    switch (kind) {
    case LobSettingKind::Real: return py::fixed(value, 2);
    // A value that cannot be truncated to an integer is written as "0".
    case LobSettingKind::Integer: return QString::fromStdString(std::to_string(py::trunc_int(value).value_or(0)));
    case LobSettingKind::Flag: return value != 0.0 ? QStringLiteral("1") : QStringLiteral("0");
    }
    return {};
}

std::optional<double> lob_setting_real(const QString &text) {
    if (py::strip(text).isEmpty()) return 0.0;
    return py::parse_float(text);
}

std::optional<long long> lob_setting_integer(const QString &text) {
    const auto v = lob_setting_real(text);
    // Unreadable text stops here, so it stays distinct from a real 0; blank text passes on as 0,
    // and "12.9" becomes 12.
    if (!v) return std::nullopt;
    return py::trunc_int(*v);
}

bool lob_setting_flag(const QString &text) {
    const QString t = py::strip(text).toLower();
    if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("on")) return true;
    // Anything that is neither one of the words nor a number leaves v empty and so reads as off;
    // "0.0" is off, "2" is on.
    const auto v = py::parse_float(t);
    return v && *v != 0.0;
}

LobSettings lob_settings_when_missing() {
    LobSettings out;
    for (const auto &spec : lob_setting_specs())
        out.insert(QString::fromLatin1(spec.key), QString::fromLatin1(spec.missing_value));
    return out;
}

namespace {

// For example, U+1F600 is stored as the surrogates D83D DE00, so plain UTF-16 order puts it before
// U+FF5E, while this order puts it after.
bool code_point_less(const QString &a, const QString &b) {
    // UTF-16 order differs from code-point order only for surrogates against
    // U+E000..U+FFFF; compare code points to keep Python's order.
    const auto ua = py::to_u32(a);
    const auto ub = py::to_u32(b);
    return ua < ub;
}

QStringList sorted_list(QStringList list) {
    std::stable_sort(list.begin(), list.end(), code_point_less);
    return list;
}

} // namespace

QStringList sorted_code_point(const QSet<QString> &values) {
    return sorted_list(QStringList(values.begin(), values.end()));
}

QStringList sorted_code_point(const QStringList &values) { return sorted_list(values); }

OrderedMap<QString, QStringList> lob_filters_to_record(const OrderedMap<QString, QSet<QString>> &window_filters) {
    OrderedMap<QString, QStringList> out;
    for (const auto &[key, values] : window_filters) {
        // Collecting into a set merges texts that differ only in outer blanks: " A" and "A" leave
        // one entry. A key whose texts are all blank still gets an empty list.
        QSet<QString> cleaned;
        for (const QString &v : values) {
            const QString t = py::strip(v);
            if (!t.isEmpty()) cleaned.insert(t);
        }
        out.insert(key, sorted_code_point(cleaned));
    }
    return out;
}

OrderedMap<QString, QSet<QString>> lob_filters_from_record(const OrderedMap<QString, QStringList> &record_filters) {
    OrderedMap<QString, QSet<QString>> out;
    for (const char *key : {"line", "model", "section"}) {
        QSet<QString> values;
        // A key absent from the record still receives an empty set below, so the result holds all
        // three keys whatever was stored.
        if (const QStringList *list = record_filters.find(QString::fromLatin1(key))) {
            for (const QString &v : *list) {
                const QString t = py::strip(v);
                if (!t.isEmpty()) values.insert(t);
            }
        }
        out.insert(QString::fromLatin1(key), values);
    }
    return out;
}

QStringList snapshot_unit_names(const UnitStore &store) {
    QStringList names;
    QSet<QString> seen;
    for (const QString &name : store.unit_order) {
        // The first occurrence decides a repeated name's place; a name without an entry in units
        // is skipped.
        if (seen.contains(name) || !store.units.contains(name)) continue;
        seen.insert(name);
        names.append(name);
    }
    return names;
}

WorkRows normal_rows(const WorkRows &rows) {
    // Finds the first row that needs work. If row 5 is the first odd one, rows 0 to 4 are appended
    // unchanged and every row from 5 on is normalised, including later ones that were already
    // normal.
    const auto odd = std::find_if_not(rows.cbegin(), rows.cend(), is_normal_unit_row);
    if (odd == rows.cend()) return rows;
    WorkRows out;
    out.reserve(rows.size());
    out.append(rows.cbegin(), odd);  // normal rows are copied as they are
    for (auto it = odd; it != rows.cend(); ++it) out.append(normalize_unit_row(*it));
    return out;
}

OrderedMap<QString, WorkRows> snapshot_units(const UnitStore &store) {
    OrderedMap<QString, WorkRows> units;
    // at() throws on an absent key, but the names were already checked against store.units, so it
    // cannot do so here.
    for (const QString &name : snapshot_unit_names(store)) units.insert(name, store.units.at(name));
    return units;
}

ProjectState snapshot_unit_store(const UnitStore &store) {
    ProjectState s = snapshot_unit_store_without_rows(store);
    s.units = snapshot_units(store);
    return s;
}

ProjectState snapshot_unit_store_without_rows(const UnitStore &store) {
    ProjectState s;
    // Names for the video fields: the order, then every name the video stores
    // still know (units removed since may linger there).
    QStringList video_names = store.unit_order;
    for (const auto &kv : store.Video_paths) video_names.append(kv.first);
    for (const auto &kv : store.Video_rotations) video_names.append(kv.first);
    for (const QString &name : video_names) {
        // The first sighting fills both maps, which therefore share the same keys in the same
        // order. A name known to just one video store gets an empty path or rotation 0 for the
        // other.
        if (s.video_paths.contains(name)) continue;
        s.video_paths.insert(name, store.Video_paths.value(name));
        s.video_rotations.insert(name, store.Video_rotations.value(name, 0));
    }
    s.unit_order = store.unit_order;
    s.unit_line_assignments = store.unit_line_assignments;
    s.ai_reports = store.ai_reports;
    s.ai_report_order = store.ai_report_order;
    s.ai_analysis_timestamps = store.ai_analysis_timestamps;
    QStringList unchecked;
    // Membership alone is recorded; the mapped values are dropped, and apply_unit_store sets each
    // name to true again.
    for (const auto &kv : store.ai_unchecked_units) unchecked.append(kv.first);
    s.ai_unchecked_units = sorted_code_point(unchecked);
    s.ai_cycle_classified = store.ai_cycle_classified;
    s.ai_representative_cycles = store.ai_representative_cycles;
    s.process_descriptions = store.process_descriptions;
    s.unit_work_areas = store.unit_work_areas;
    return s;
}

void apply_unit_store(const ProjectState &state, UnitStore &store) {
    // Records reach the window from the project reader, which hands out rows
    // already normalised; a second pass would build every text again.
    store.units = state.units;
    store.Video_paths = state.video_paths;
    store.Video_rotations = state.video_rotations;
    // Has to follow the two assignments above, which would otherwise wipe the filled-in defaults.
    // Entries for names without rows are kept as the record has them.
    for (const auto &kv : state.units) {
        if (!store.Video_paths.contains(kv.first)) store.Video_paths.insert(kv.first, QString());
        if (!store.Video_rotations.contains(kv.first)) store.Video_rotations.insert(kv.first, 0);
    }
    store.unit_order = state.unit_order;
    store.unit_line_assignments = state.unit_line_assignments;
    store.ai_reports = state.ai_reports;
    store.ai_report_order = state.ai_report_order;
    store.ai_analysis_timestamps = state.ai_analysis_timestamps;
    // The other fields are replaced whole, but this one is filled name by name, so old entries
    // would survive without the clear.
    store.ai_unchecked_units.clear();
    for (const QString &u : state.ai_unchecked_units) store.ai_unchecked_units.insert(u, true);
    store.ai_cycle_classified = state.ai_cycle_classified;
    store.ai_representative_cycles = state.ai_representative_cycles;
    store.process_descriptions = state.process_descriptions;
    store.unit_work_areas = state.unit_work_areas;
}

OrderedMap<QString, std::vector<ojson>> ai_ranges_to_record(const QVariantMap &ranges) {
    OrderedMap<QString, std::vector<ojson>> out;
    // A QVariantMap iterates in key order, so the record lists the units sorted by name; entries
    // within a unit keep their list order. A value that is not a list gives the unit an empty
    // entry list.
    for (auto it = ranges.constBegin(); it != ranges.constEnd(); ++it) {
        std::vector<ojson> entries;
        for (const QVariant &entry : it.value().toList()) entries.push_back(json::from_variant(entry));
        out.insert(it.key(), std::move(entries));
    }
    return out;
}

// The reverse of ai_ranges_to_record: units without entries keep an empty list, while the record's
// own unit order is lost to the map's key order.
QVariantMap ai_ranges_from_record(const OrderedMap<QString, std::vector<ojson>> &ranges) {
    QVariantMap out;
    for (const auto &[unit, entries] : ranges) {
        QVariantList list;
        for (const ojson &entry : entries) list.append(json::to_variant(entry));
        out.insert(unit, list);
    }
    return out;
}

} // namespace qor
