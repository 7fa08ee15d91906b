/*
 * Turns the work rows of a unit into timed segments and arranges their keys in lanes, one per unit
 * plus a temporary lane. Rows are normalised, cut down to one target cycle, sorted by time and
 * given a text key; the lane map holds just those keys, so layouts, undo steps and saved rows find
 * their segments again by key. LobLaneRules works on the data it is handed, while LobModel owns
 * the segments, lanes, selection, history and a per-unit cache. Undo, redo and loading a layout
 * rebuild the segments from the store first and then place them. The cache must be invalidated
 * before a rebuild that should see changed rows.
 */
#include "app/models/lob_model.h"

#include "app/models/shown_text.h"
#include "app/models/unit_cycles.h"
#include "app/models/work_row.h"
#include "app/pyvalues.h"

#include <QCryptographicHash>
#include <QSet>
#include <algorithm>

namespace qor {

namespace {

// UTF-16 order differs from code-point order only above the surrogate range.
int cp_compare(const QString &a, const QString &b) {
    // Compares unit by unit up to the shorter length; when one text is the start of the other, the
    // shorter sorts first.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ca = a.at(i), cb = b.at(i);
        if (ca == cb) continue;
        const bool sa = ca.isSurrogate(), sb = cb.isSurrogate();
        // A surrogate belongs to a code point above U+FFFF, so it sorts after any other unit.
        // Example: U+1F600 starts with the unit D83D, which is below FFFD as a number, yet the
        // text with U+FFFD has to come first.
        if (sa != sb) return sa ? 1 : -1;
        return ca.unicode() < cb.unicode() ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

} // namespace

bool cp_less(const QString &a, const QString &b) { return cp_compare(a, b) < 0; }

namespace {

QString qstr(const std::string &s) { return QString::fromStdString(s); }
std::string sstr(const QString &s) { return s.toStdString(); }

// A layout-row cell as text: strings as they are, numbers as Python prints
// them, a missing or null cell as empty text.
QString cell_text(const ojson &row, const char *field) {
    const auto it = row.find(field);
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return qstr(it->get<std::string>());
    if (it->is_boolean()) return it->get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (it->is_number_integer()) return QString::number(it->get<long long>());
    if (it->is_number_float()) return py::float_repr(it->get<double>());
    return qstr(it->dump());
}

// order_index as a whole number: missing, empty or unreadable counts as 0.
long long cell_order_index(const ojson &row) {
    // Accepts whatever type the cell was saved with, since a layout may come back with its numbers
    // as text or floats.
    const auto it = row.find("order_index");
    if (it == row.end() || it->is_null()) return 0;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_float()) return py::trunc_int(it->get<double>()).value_or(0);
    if (it->is_string()) {
        const QString t = py::strip(qstr(it->get<std::string>()));
        if (t.isEmpty()) return 0;
        // Whole-number text is read as an integer first, so a large value does not lose digits by
        // passing through a double; the float reading is the second try.
        if (auto i = py::parse_int(t)) return *i;
        if (auto f = py::parse_float(t)) return py::trunc_int(*f).value_or(0);
    }
    return 0;
}

// Maps a key to its position in the vector. The positions hold only while the vector is neither
// reordered nor shortened, and if a key occurred twice the later position would win.
QHash<QString, int> index_by_key(const LobSegments &segments) {
    QHash<QString, int> index;
    index.reserve(static_cast<qsizetype>(segments.size()));
    for (int i = 0; i < static_cast<int>(segments.size()); ++i) index.insert(segments[static_cast<size_t>(i)].key, i);
    return index;
}

// Where a segment goes when the lane it should take is not shown: its own
// unit's lane, else the current unit's.
QString fallback_lane(const LobSegment &seg, const QSet<QString> &lanes, const QString &current_unit) {
    // The result can still be a lane that is not shown: when neither unit has a lane, the segment
    // keeps its own unit's name, and the callers then add a lane of that name to the map, so no
    // segment is lost.
    if (lanes.contains(seg.source_unit)) return seg.source_unit;
    if (!current_unit.isEmpty() && lanes.contains(current_unit)) return current_unit;
    return seg.source_unit;
}

QSet<QString> lane_set(const QStringList &display_lanes) { return QSet<QString>(display_lanes.begin(), display_lanes.end()); }

LobLaneMap empty_lanes(const QStringList &display_lanes) {
    LobLaneMap lanes;
    // The bare subscript creates the lane with an empty list, so lanes without segments are
    // present too and follow the display order.
    for (const QString &lane : display_lanes) lanes[lane];
    return lanes;
}

} // namespace

// ---- the key -----------------------------------------------------------------------

namespace {
// A text of a row enters its key whole while it has a length people type. A
// longer one (a pasted document) enters as its first kKeyTextLimit code
// points, "…" and the SHA-1 of the whole text: the key still changes with
// any change of the text, while every lookup and comparison of keys, the
// undo steps and the saved layout rows stay small (a workbook cell holds at
// most 32,767 characters, and hashing a 50 MB key takes a fifth of a second).
constexpr int kKeyTextLimit = 1000;
QString key_text(const QString &text) {
    // The UTF-16 length is at least the code-point count, so the cheap size test settles ordinary
    // texts and the count runs just for long ones. Example: 600 emoji are 1,200 units but 600 code
    // points, and enter whole.
    if (text.size() <= kKeyTextLimit || py::cp_len(text) <= kKeyTextLimit) return text;
    return shown_text(text, kKeyTextLimit) +
           QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}
} // namespace

// Joins the parts with bars: unit "A", row 3, cycle 2, from 1.5 to 4 gives "A|3|2|1.50|4.00|"
// followed by element, motion and type. The row index keeps two otherwise equal rows apart. Saved
// layouts are matched on this exact text, so a change in the order or format of the parts would
// orphan their rows.
QString build_lob_segment_key(const QString &unit_name, int row_index, const WorkRow &row) {
    const QChar sep('|');
    const QString element = key_text(row.work_element), motion = key_text(row.unit_motion), type = key_text(row.type);
    QString key;
    key.reserve(unit_name.size() + element.size() + motion.size() + type.size() + 40);
    key += unit_name;
    key += sep;
    key += QString::number(row_index);
    key += sep;
    key += QString::number(row.cycle);
    key += sep;
    key += py::fixed(row.start, 2);
    key += sep;
    key += py::fixed(row.end, 2);
    key += sep;
    key += element;
    key += sep;
    key += motion;
    key += sep;
    key += type;
    return key;
}

// A unit name may itself contain a bar, so the key cannot simply be cut at the first one. The
// longest known name followed by a bar wins: with "A" and "A|B" known, "A|B|0|1|…" belongs to
// "A|B".
QString lob_key_unit_name(const QString &key, const QStringList &unit_names) {
    const QString *best = nullptr;
    for (const QString &name : unit_names) {
        if (best && name.size() <= best->size()) continue;
        if (key.size() > name.size() && key.startsWith(name) && key.at(name.size()) == QChar('|')) best = &name;
    }
    if (best) return *best;
    // No known name fits, so the text before the first bar is taken; a key without a bar comes
    // back whole.
    const qsizetype bar = key.indexOf(QChar('|'));
    return bar < 0 ? key : key.left(bar);
}

// Carries renamed units into saved layout rows, in the unit cells as well as at the front of the
// key, so that the rows still match keys built under the new names. The order and number of rows
// stay as they are, and entries that are not objects pass through unchanged.
LobLayoutRows remap_lob_layout_rows(const LobLayoutRows &layout_rows, const OrderedMap<QString, QString> &unit_name_map) {
    if (unit_name_map.isEmpty()) return layout_rows;
    // Units that keep their name must be known too. If "A" is renamed and a row comes from "A|B",
    // the key "A|B|0|…" would otherwise be read as a key of "A" and get the wrong prefix.
    QStringList known;
    for (const auto &kv : unit_name_map) known.push_back(kv.first);
    for (const ojson &row : layout_rows) {
        if (!row.is_object()) continue;
        const QString src = cell_text(row, "source_unit");
        if (!src.isEmpty() && !known.contains(src)) known.push_back(src);
    }
    // A name is looked up once, by its old form, and the result is not mapped again, so two units
    // can swap names in one call.
    auto renamed = [&](const QString &name) {
        const QString *to = unit_name_map.find(name);
        return to ? *to : name;
    };
    LobLayoutRows out;
    out.reserve(layout_rows.size());
    for (const ojson &row : layout_rows) {
        ojson r = row;
        if (r.is_object()) {
            for (const char *field : {"source_unit", "assigned_unit"}) {
                const auto it = r.find(field);
                if (it != r.end() && it->is_string()) {
                    const QString from = qstr(it->get<std::string>());
                    if (unit_name_map.contains(from)) *it = sstr(renamed(from));
                }
            }
            const auto kit = r.find("key");
            if (kit != r.end() && kit->is_string()) {
                const QString key = qstr(kit->get<std::string>());
                const QString unit = lob_key_unit_name(key, known);
                // A key that is nothing but a unit name has no row part and is left alone.
                // Otherwise just the prefix is exchanged, and the rest, from the bar on, is kept
                // letter for letter.
                if (unit.size() < key.size() && unit_name_map.contains(unit))
                    *kit = sstr(renamed(unit) + key.mid(unit.size()));
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

// ---- target cycle and segments ------------------------------------------------------------

namespace {

// The target-cycle steps over the unit's rows already normalised.
std::optional<int> target_cycle_of(const UnitStore &store, const QString &unit_name, const WorkRows &rows) {
    // Tries the sources in order: the chosen cycle, the single cycle with valid rows, the computed
    // representative cycle, the lowest valid cycle and last the lowest of all. Cycles of 0 or
    // below never qualify; with nothing else to go by the result is empty.
    if (rows.empty()) return std::nullopt;
    // A chosen cycle counts only while some row still has it; a choice left over from rows since
    // removed falls through to the next steps.
    if (const int *chosen = store.ai_representative_cycles.find(unit_name); chosen && *chosen > 0) {
        for (const WorkRow &r : rows)
            if (r.cycle == *chosen) return *chosen;
    }

    // One pass gathers what the later steps need. Example: valid rows in cycle 2 and an invalid
    // one in cycle 1 give only_valid 2, lowest_valid 2 and lowest_any 1, so the answer is 2. Valid
    // rows in 2 and 3 set several_valid and leave the decision to the representative cycle.
    std::optional<int> only_valid;
    bool several_valid = false;
    std::optional<int> lowest_valid, lowest_any;
    for (const WorkRow &r : rows) {
        if (r.cycle <= 0) continue;
        if (!lowest_any || r.cycle < *lowest_any) lowest_any = r.cycle;
        if (!r.valid) continue;
        if (!lowest_valid || r.cycle < *lowest_valid) lowest_valid = r.cycle;
        if (!only_valid) only_valid = r.cycle;
        else if (*only_valid != r.cycle) several_valid = true;
    }
    if (only_valid && !several_valid) return only_valid;

    const RepresentativeCycleInfo info = get_unit_representative_cycle_info(store, unit_name);
    if (info.cycle && *info.cycle > 0) return info.cycle;
    if (lowest_valid) return lowest_valid;
    return lowest_any;
}

} // namespace

std::optional<int> get_unit_lob_target_cycle(const UnitStore &store, const QString &unit_name) {
    const auto *raw = store.units.find(unit_name);
    if (!raw) return std::nullopt;
    return target_cycle_of(store, unit_name, normal_rows(*raw));
}

// Filters the rows to the target cycle, drops invalid ones where possible, sorts by time and
// numbers the result. Each segment starts in its own unit's lane. A unit that is unknown or has no
// rows gives an empty list.
LobSegments build_unit_lob_segments(const UnitStore &store, const QString &unit_name) {
    const auto *raw = store.units.find(unit_name);
    if (!raw || raw->empty()) return {};
    const WorkRows rows = normal_rows(*raw);
    const std::optional<int> target = target_cycle_of(store, unit_name, rows);

    // A row together with its position among all normalised rows. The position is taken before
    // filtering and sorting because it goes into the key and must not depend on which rows were
    // dropped.
    struct Kept {
        int index;
        WorkRow row;
    };
    std::vector<Kept> kept;
    bool any_valid = false;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const WorkRow &row = rows[i];
        // Without a target cycle no row is filtered out here, and the segments get cycle 0 further
        // down.
        if (target && row.cycle != *target) continue;
        any_valid = any_valid || row.valid;
        kept.push_back({i, row});
    }
    // Invalid rows give way as soon as one kept row is valid. If all of them are invalid they
    // stay, so that the unit does not show up empty.
    if (any_valid) std::erase_if(kept, [](const Kept &k) { return !k.row.valid; });
    std::stable_sort(kept.begin(), kept.end(), [](const Kept &a, const Kept &b) {
        if (a.row.start != b.row.start) return a.row.start < b.row.start;
        if (a.row.end != b.row.end) return a.row.end < b.row.end;
        return a.index < b.index;
    });

    const QString video = store.Video_paths.value(unit_name);
    LobSegments out;
    out.reserve(kept.size());
    int step = 0;
    for (const Kept &k : kept) {
        LobSegment s;
        s.key = build_lob_segment_key(unit_name, k.index, k.row);
        s.source_unit = unit_name;
        s.assigned_unit = unit_name;
        s.process = k.row.process;
        // The segment says 0 when no single cycle was chosen, though its key still carries the
        // row's own cycle number.
        s.cycle = target ? k.row.cycle : 0;
        s.work_element = k.row.work_element;
        s.unit_motion = k.row.unit_motion;
        s.start = py::round_n(k.row.start, 2);
        s.end = py::round_n(k.row.end, 2);
        // A negative interval counts as zero, so it cannot take time away from a lane's total.
        s.interval = py::round_n(std::max(0.0, k.row.interval), 2);
        s.preview_start = s.start;
        s.preview_end = s.end;
        s.type = k.row.type;
        s.video_path = video;
        s.source_cycles = 1;
        // The step number follows the sorted order, not the row order, and also serves as the
        // first sort position until a layout or a move gives another.
        s.step_index = step;
        s.order_hint = step;
        ++step;
        out.push_back(std::move(s));
    }
    return out;
}

// ---- snapshots ------------------------------------------------------------------------------

bool LobLaneSnapshot::operator==(const LobLaneSnapshot &o) const {
    if (selected_key != o.selected_key) return false;
    // The loop below checks the lanes of one side only; equal sizes make sure that the other side
    // has no extra lane. The order of the lanes does not matter, but the order of the keys within
    // a lane does.
    if (lane_segments.size() != o.lane_segments.size()) return false;
    for (const auto &[lane, keys] : lane_segments) {
        const QStringList *other = o.lane_segments.find(lane);
        if (!other || *other != keys) return false;
    }
    return true;
}

// ---- LobLaneRules ---------------------------------------------------------------------------

LobSegments LobLaneRules::get_segments_in_display_order(const QStringList &display_lanes,
                                                        const LobLaneMap &lane_segments, const LobSegments &segments) {
    // Walks the lanes as given and copies out the segments behind their keys. Keys without a
    // segment are skipped, and segments in lanes that are not listed are left out.
    const QHash<QString, int> index = index_by_key(segments);
    LobSegments out;
    out.reserve(segments.size());
    for (const QString &lane : display_lanes) {
        const QStringList *keys = lane_segments.find(lane);
        if (!keys) continue;
        for (const QString &key : *keys) {
            const auto it = index.constFind(key);
            if (it != index.constEnd()) out.push_back(segments[static_cast<size_t>(*it)]);
        }
    }
    return out;
}

// Adds up intervals by assigned lane, not by source unit, so a moved segment counts where it now
// lies. Segments in a lane that is not in unit_order, such as the temporary lane when it is not
// listed, count nowhere.
LobSummaryRows LobLaneRules::get_summary_rows(const QStringList &unit_order, const LobSegments &segments) {
    LobSummaryRows rows;
    rows.reserve(static_cast<size_t>(unit_order.size()));
    QHash<QString, int> row_of;
    for (const QString &unit : unit_order) {
        // For a repeated unit the first row collects the sums; the last loop copies them to the
        // later rows.
        if (!row_of.contains(unit)) row_of.insert(unit, static_cast<int>(rows.size()));
        rows.push_back(LobSummaryRow{unit, 0.0, 0.0, 0.0, 0.0});
    }
    // A type counts in the class its upper-cased text names: "va" is VA, as
    // the work table and its figures read it.
    for (const LobSegment &s : segments) {
        const auto it = row_of.constFind(s.assigned_unit);
        if (it == row_of.constEnd()) continue;
        LobSummaryRow &r = rows[static_cast<size_t>(*it)];
        const QString c = work_type_class(s.type);
        if (c == QLatin1String("VA")) r.VA += s.interval;
        else if (c == QLatin1String("BVA")) r.BVA += s.interval;
        else if (c == QLatin1String("NVA")) r.NVA += s.interval;
    }
    // A unit listed twice shows the same lane twice.
    for (LobSummaryRow &r : rows) {
        const LobSummaryRow &src = rows[static_cast<size_t>(row_of.value(r.label))];
        r.VA = src.VA;
        r.BVA = src.BVA;
        r.NVA = src.NVA;
        // The total is the sum of the three classes, so an interval whose type falls in none of
        // them is missing from it. Example: VA 3.0, BVA 1.5 and NVA 0.5 give 5.0.
        r.total = r.VA + r.BVA + r.NVA;
    }
    return rows;
}

LobLaneSnapshot LobLaneRules::capture_lane_state(const LobLaneMap &lane_segments,
                                                 const std::optional<QString> &selected_key) {
    return LobLaneSnapshot{lane_segments, selected_key};
}

bool LobLaneRules::is_same_lane_state(const LobLaneSnapshot &left, const LobLaneSnapshot &right) {
    return left == right;
}

bool LobLaneRules::save_undo_snapshot(LobHistory &undo_stack, LobHistory &redo_stack, const LobLaneSnapshot &snapshot,
                                      int history_limit) {
    // A state equal to the newest step is not stored again, and the redo steps then survive as
    // well.
    if (!undo_stack.empty() && is_same_lane_state(undo_stack.back(), snapshot)) return false;
    undo_stack.push_back(snapshot);
    const size_t limit = static_cast<size_t>(std::max(0, history_limit));
    // Drops the oldest steps beyond the limit: with a limit of 50, the 51st step pushes out the
    // first. A limit of 0 or less keeps no history, yet the call still clears the redo steps and
    // returns true.
    if (undo_stack.size() > limit) undo_stack.erase(undo_stack.begin(), undo_stack.end() - static_cast<long>(limit));
    redo_stack.clear();
    return true;
}

std::optional<LobLaneSnapshot> LobLaneRules::prepare_undo_transition(LobHistory &undo_stack, LobHistory &redo_stack,
                                                                     const LobLaneSnapshot &current) {
    while (!undo_stack.empty() && is_same_lane_state(undo_stack.back(), current)) undo_stack.pop_back();
    // Steps equal to the current state were dropped above, so that one undo makes a visible
    // change. If nothing is left, the redo stack stays untouched.
    if (undo_stack.empty()) return std::nullopt;
    // The current state goes to the other stack before the target is taken, so that a redo can
    // come back to it.
    redo_stack.push_back(current);
    LobLaneSnapshot target = std::move(undo_stack.back());
    undo_stack.pop_back();
    return target;
}

std::optional<LobLaneSnapshot> LobLaneRules::prepare_redo_transition(LobHistory &undo_stack, LobHistory &redo_stack,
                                                                     const LobLaneSnapshot &current) {
    while (!redo_stack.empty() && is_same_lane_state(redo_stack.back(), current)) redo_stack.pop_back();
    if (redo_stack.empty()) return std::nullopt;
    undo_stack.push_back(current);
    LobLaneSnapshot target = std::move(redo_stack.back());
    redo_stack.pop_back();
    return target;
}

LobLaneRules::Restored LobLaneRules::restore_lane_segments_from_snapshot(const QStringList &display_lanes,
                                                                         LobSegments &segments,
                                                                         const LobLaneSnapshot &snapshot,
                                                                         const QString &current_unit) {
    // Fills the lanes in three passes: by the snapshot's order, then by the lane a segment already
    // has, then by fallback. Segments that appeared after the snapshot thus end up behind the ones
    // it knew.
    const QHash<QString, int> index = index_by_key(segments);
    const QSet<QString> lanes_shown = lane_set(display_lanes);
    std::vector<bool> placed(segments.size(), false);
    Restored out;
    out.lane_segments = empty_lanes(display_lanes);
    for (const QString &lane : display_lanes) {
        const QStringList *keys = snapshot.lane_segments.find(lane);
        if (!keys) continue;
        QStringList &dest = out.lane_segments[lane];
        for (const QString &key : *keys) {
            const auto it = index.constFind(key);
            // The placed flag lets a segment in once even if its key is listed in two lanes; the
            // first lane in display order gets it.
            if (it == index.constEnd() || placed[static_cast<size_t>(*it)]) continue;
            placed[static_cast<size_t>(*it)] = true;
            segments[static_cast<size_t>(*it)].assigned_unit = lane;
            dest.push_back(key);
        }
    }
    for (const QString &lane : display_lanes) {
        QStringList &dest = out.lane_segments[lane];
        for (size_t i = 0; i < segments.size(); ++i) {
            // Reads the lane the caller left on the segment. After a plain rebuild that is its own
            // unit's lane.
            if (placed[i] || segments[i].assigned_unit != lane) continue;
            placed[i] = true;
            dest.push_back(segments[i].key);
        }
    }
    // Only a segment whose own lane is not shown is still out; it goes where
    // a layout row with an unknown lane would put it.
    for (size_t i = 0; i < segments.size(); ++i) {
        if (placed[i]) continue;
        const QString lane = fallback_lane(segments[i], lanes_shown, current_unit);
        segments[i].assigned_unit = lane;
        out.lane_segments[lane].push_back(segments[i].key);
    }
    // The selection comes back only if its segment still exists, because its row may have changed
    // since the snapshot was taken.
    if (snapshot.selected_key && index.contains(*snapshot.selected_key)) out.selected_key = snapshot.selected_key;
    return out;
}

LobLaneMap LobLaneRules::restore_lane_segments_from_layout_rows(const QStringList &display_lanes,
                                                                  LobSegments &segments,
                                                                  const LobLayoutRows &layout_rows,
                                                                  const QString &current_unit) {
    // Sorts the saved rows by lane and position, places their segments in that order and appends
    // the segments no row mentions. Rows whose key matches nothing are ignored, so an old layout
    // can be applied to changed data.
    const QHash<QString, int> index = index_by_key(segments);
    const QSet<QString> lanes_shown = lane_set(display_lanes);
    // A layout row with its sort values worked out once. It points into layout_rows, which must
    // stay unchanged while the entries are in use.
    struct Entry {
        QString lane_text;
        long long order;
        const ojson *row;
    };
    std::vector<Entry> entries;
    entries.reserve(layout_rows.size());
    for (const ojson &row : layout_rows)
        if (row.is_object()) entries.push_back({cell_text(row, "assigned_unit"), cell_order_index(row), &row});
    // Only the order of order_index matters, not its values: 0, 5 and 9 become positions 0, 1 and
    // 2. Rows that tie keep their order from the input.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        const int c = cp_compare(a.lane_text, b.lane_text);
        if (c != 0) return c < 0;
        return a.order < b.order;
    });

    std::vector<bool> placed(segments.size(), false);
    LobLaneMap lanes = empty_lanes(display_lanes);
    for (const Entry &e : entries) {
        const QString key = py::strip(cell_text(*e.row, "key"));
        const auto it = index.constFind(key);
        // When two rows name the same segment, the first in sorted order decides its lane.
        if (it == index.constEnd() || placed[static_cast<size_t>(*it)]) continue;
        LobSegment &seg = segments[static_cast<size_t>(*it)];
        QString lane = py::strip(e.lane_text);
        // Rows from several hidden lanes can fall back to one lane. They are appended in the order
        // of their lane names, so each group stays together.
        if (!lanes_shown.contains(lane)) lane = fallback_lane(seg, lanes_shown, current_unit);
        placed[static_cast<size_t>(*it)] = true;
        seg.assigned_unit = lane;
        lanes[lane].push_back(key);
    }
    for (size_t i = 0; i < segments.size(); ++i) {
        if (placed[i]) continue;
        const QString lane = fallback_lane(segments[i], lanes_shown, current_unit);
        segments[i].assigned_unit = lane;
        lanes[lane].push_back(segments[i].key);
    }
    return lanes;
}

// Writes one row per placed segment, in the form that restore_lane_segments_from_layout_rows reads
// back. The key, assigned_unit and order_index are what it restores from; the other fields
// describe the segment.
LobLayoutRows LobLaneRules::export_layout_rows(const QStringList &display_lanes, const LobLaneMap &lane_segments,
                                               const LobSegments &segments) {
    const QHash<QString, int> index = index_by_key(segments);
    LobLayoutRows rows;
    rows.reserve(segments.size());
    for (const QString &lane : display_lanes) {
        const QStringList *keys = lane_segments.find(lane);
        if (!keys) continue;
        for (int pos = 0; pos < keys->size(); ++pos) {
            const auto it = index.constFind(keys->at(pos));
            if (it == index.constEnd()) continue;
            const LobSegment &s = segments[static_cast<size_t>(*it)];
            ojson row;
            row["key"] = sstr(s.key);
            row["source_unit"] = sstr(s.source_unit);
            row["assigned_unit"] = sstr(lane);
            // The position in the key list, counting skipped keys too, so the numbers may have
            // gaps. Reading back needs just their order.
            row["order_index"] = pos;
            row["work_element"] = sstr(s.work_element);
            row["unit_motion"] = sstr(s.unit_motion);
            row["start"] = s.start;
            row["interval"] = s.interval;
            row["type"] = sstr(s.type);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// ---- LobModel ---------------------------------------------------------------------------------

void LobModel::invalidate_lob_cache(const std::optional<QString> &unit_name) {
    // Cached segments are not compared with the store. They depend on the unit's rows, its chosen
    // cycle and its video path, so after a change to any of these the entry has to go; without a
    // name the whole cache is emptied.
    if (unit_name) segment_cache_.remove(*unit_name);
    else segment_cache_.clear();
}

LobSegments LobModel::build_lob_cycle_average_segments(const UnitStore &store, const QString &unit_name) {
    const auto it = segment_cache_.constFind(unit_name);
    if (it != segment_cache_.constEnd()) return *it;
    LobSegments segs = build_unit_lob_segments(store, unit_name);
    const auto *rows = store.units.find(unit_name);
    // A unit without rows is not cached: building its empty list costs next to nothing, and rows
    // added later are seen without an invalidation.
    if (rows && !rows->empty()) segment_cache_.insert(unit_name, segs);
    return segs;
}

QStringList LobModel::get_lob_display_lanes(const QStringList &unit_order) {
    QStringList lanes = unit_order;
    lanes.push_back(kLobTempLane);
    return lanes;
}

// Makes the segments anew from the cache or the store and files them into lanes. With
// preserve_layout, a key that still exists keeps its lane and position; without it, everything
// returns to its own unit in time order. The selection and the undo stacks are not touched.
void LobModel::rebuild_lob_model(const UnitStore &store, bool preserve_layout) {
    // Where a key lay before the rebuild. It is copied out of the old lane map, which is replaced
    // at the end.
    struct Place {
        QString lane;
        int index;
    };
    QHash<QString, Place> remembered;
    if (preserve_layout && !lob_lane_segments.isEmpty()) {
        for (const auto &[lane, keys] : lob_lane_segments)
            for (int i = 0; i < keys.size(); ++i) remembered.insert(keys.at(i), Place{lane, i});
    }
    const QStringList display = get_lob_display_lanes(store.unit_order);
    const QSet<QString> shown = lane_set(display);

    // Lane positions: a segment is filed under its lane's index once.
    QHash<QString, int> lane_pos;
    lane_pos.reserve(display.size());
    for (int i = 0; i < display.size(); ++i) lane_pos.insert(display.at(i), i);
    std::vector<std::vector<int>> members(static_cast<size_t>(display.size()));

    LobSegments segments;
    qsizetype expected = 0;
    for (const QString &unit : store.unit_order)
        if (const auto it = segment_cache_.constFind(unit); it != segment_cache_.constEnd()) expected += it->size();
    segments.reserve(static_cast<size_t>(expected));
    for (const QString &unit : store.unit_order) {
        // Read cached entries in place; the model's records are copies anyway.
        const auto it = segment_cache_.constFind(unit);
        const bool cached = it != segment_cache_.constEnd();
        // Building may insert into the cache and so invalidate the iterator, but in that case only
        // the fresh copy is read.
        const LobSegments fresh = cached ? LobSegments{} : build_lob_cycle_average_segments(store, unit);
        const LobSegments &unit_segs = cached ? *it : fresh;
        for (const LobSegment &src : unit_segs) {
            segments.push_back(src);
            LobSegment &s = segments.back();
            const auto rit = remembered.constFind(s.key);
            if (rit != remembered.constEnd()) {
                // A remembered lane that is gone, for instance that of a removed unit, sends the
                // segment home to its own unit, still with its old position as sort value.
                s.assigned_unit = shown.contains(rit->lane) ? rit->lane : s.source_unit;
                s.order_hint = rit->index;
            } else {
                s.assigned_unit = s.source_unit;
                s.order_hint = s.step_index;
            }
            // The lane is always found here: it is either checked against the shown lanes or the
            // unit from unit_order being processed.
            members[static_cast<size_t>(lane_pos.value(s.assigned_unit))].push_back(static_cast<int>(segments.size() - 1));
        }
    }

    LobLaneMap lanes = empty_lanes(display);
    for (int lane = 0; lane < display.size(); ++lane) {
        std::vector<int> &idx = members[static_cast<size_t>(lane)];
        // New and remembered segments share one scale, so ties happen: a new segment with step 1
        // meets an old one at position 1, and the earlier start goes first. The key settles what
        // is left, which keeps the result the same on each rebuild.
        std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) {
            const LobSegment &x = segments[static_cast<size_t>(a)], &y = segments[static_cast<size_t>(b)];
            if (x.order_hint != y.order_hint) return x.order_hint < y.order_hint;
            if (x.start != y.start) return x.start < y.start;
            return cp_less(x.key, y.key);
        });
        QStringList &keys = lanes[display.at(lane)];
        keys.reserve(static_cast<qsizetype>(idx.size()));
        for (int i : idx) keys.push_back(segments[static_cast<size_t>(i)].key);
    }
    lob_segments = std::move(segments);
    lob_lane_segments = std::move(lanes);
    // The index holds positions in lob_segments, so it has to be renewed after the vector is
    // replaced and before the next lookup.
    reindex();
}

LobSegments LobModel::get_lob_segments_in_display_order(const QStringList &visible_units) const {
    return LobLaneRules::get_segments_in_display_order(get_lob_display_lanes(visible_units), lob_lane_segments,
                                                       lob_segments);
}

LobSummaryRows LobModel::get_lob_summary_rows(const QStringList &visible_units) const {
    return LobLaneRules::get_summary_rows(visible_units, lob_segments);
}

void LobModel::reindex() { segment_index_ = index_by_key(lob_segments); }

// The pointer goes into lob_segments and is good until the next rebuild. An unknown key gives
// null.
const LobSegment *LobModel::find_segment(const QString &key) const {
    const auto it = segment_index_.constFind(key);
    return it == segment_index_.constEnd() ? nullptr : &lob_segments[static_cast<size_t>(*it)];
}

// The cast is sound because this method is not const, so the model itself can be changed. The key
// must not be altered through the pointer, or the index would no longer lead to the segment.
LobSegment *LobModel::find_segment_mut(const QString &key) { return const_cast<LobSegment *>(find_segment(key)); }

// Moves a key to another place and records an undo step first. insert_index counts in the target
// lane after the key has been taken out: in [a, b, c], moving a to 1 gives [b, a, c]. The two
// early returns leave the lanes and the history as they were.
LobModel::MoveResult LobModel::move_segment(const QString &segment_key, const QString &target_lane, int insert_index) {
    QStringList *from = nullptr;
    int from_index = -1;
    QString from_lane;
    for (auto &[lane, keys] : lob_lane_segments) {
        const int i = static_cast<int>(keys.indexOf(segment_key));
        if (i >= 0) {
            from = &keys;
            from_index = i;
            from_lane = lane;
            break;
        }
    }
    if (!from) return MoveResult::NotFound;
    if (from_lane == target_lane && insert_index == from_index) return MoveResult::SamePlace;

    // Recording the step copies the lane map and leaves the live one where it is.
    save_lob_undo_state();
    // Taken out before the target lane is looked up, because the subscript may add a lane and from
    // is not used after that. It also makes the size below right for a move within one lane.
    from->removeAt(from_index);
    QStringList &dest = lob_lane_segments[target_lane];
    // An index outside the lane is pulled to its nearest end, so a large number means "at the
    // end".
    const int at = std::clamp(insert_index, 0, static_cast<int>(dest.size()));
    dest.insert(at, segment_key);
    if (LobSegment *s = find_segment_mut(segment_key)) s->assigned_unit = target_lane;
    // The sort positions a rebuild would give the two lanes' segments, so
    // that the model after a move equals one rebuilt from it.
    for (const QStringList *keys : {&lob_lane_segments[from_lane], &dest})
        for (int i = 0; i < keys->size(); ++i)
            if (LobSegment *s = find_segment_mut(keys->at(i))) s->order_hint = i;
    return MoveResult::Moved;
}

LobModel::MoveResult LobModel::move_selected_segment_to_temp() {
    if (!lob_selected_key) return MoveResult::NotFound;
    const LobSegment *s = find_segment(*lob_selected_key);
    if (!s) return MoveResult::NotFound;
    if (s->assigned_unit == kLobTempLane) return MoveResult::SamePlace;
    const QStringList *temp = lob_lane_segments.find(kLobTempLane);
    // The segment goes to the end of the temporary lane. If that lane is not in the map yet,
    // position 0 is passed and the move creates it.
    return move_segment(*lob_selected_key, kLobTempLane, temp ? static_cast<int>(temp->size()) : 0);
}

LobModel::MoveResult LobModel::move_selected_segment_from_temp() {
    if (!lob_selected_key) return MoveResult::NotFound;
    const LobSegment *s = find_segment(*lob_selected_key);
    if (!s) return MoveResult::NotFound;
    if (s->assigned_unit != kLobTempLane) return MoveResult::SamePlace;
    // The way back leads to the segment's own unit, at the end of that lane, not to the lane or
    // position it was taken from. The name is copied because the move works on the same segment.
    const QString own = s->source_unit;
    const QStringList *lane = lob_lane_segments.find(own);
    return move_segment(*lob_selected_key, own, lane ? static_cast<int>(lane->size()) : 0);
}

LobLaneSnapshot LobModel::capture_lob_state() const {
    return LobLaneRules::capture_lane_state(lob_lane_segments, lob_selected_key);
}

bool LobModel::save_lob_undo_state() {
    return LobLaneRules::save_undo_snapshot(lob_undo_stack, lob_redo_stack, capture_lob_state(), history_limit);
}

bool LobModel::undo_lob_action(const UnitStore &store) {
    // The state is captured before anything is rebuilt, since it becomes the redo step.
    const auto target = LobLaneRules::prepare_undo_transition(lob_undo_stack, lob_redo_stack, capture_lob_state());
    if (!target) return false;
    restore_lob_state(store, *target);
    return true;
}

bool LobModel::redo_lob_action(const UnitStore &store) {
    const auto target = LobLaneRules::prepare_redo_transition(lob_undo_stack, lob_redo_stack, capture_lob_state());
    if (!target) return false;
    restore_lob_state(store, *target);
    return true;
}

void LobModel::restore_lob_state(const UnitStore &store, const LobLaneSnapshot &snapshot) {
    // Rebuilding without the old layout puts each segment in its own unit's lane first, so one the
    // snapshot does not know lands there and not where it lies at the moment.
    rebuild_lob_model(store, false);
    auto restored = LobLaneRules::restore_lane_segments_from_snapshot(get_lob_display_lanes(store.unit_order),
                                                                      lob_segments, snapshot, store.current_unit);
    lob_lane_segments = std::move(restored.lane_segments);
    lob_selected_key = restored.selected_key;
}

void LobModel::check_selection_visible(const QStringList &visible_units) {
    if (!lob_selected_key) return;
    const LobSegment *s = find_segment(*lob_selected_key);
    // The temporary lane counts as visible whatever units are shown. A selection whose segment no
    // longer exists is cleared too.
    if (!s || (s->assigned_unit != kLobTempLane && !visible_units.contains(s->assigned_unit)))
        lob_selected_key.reset();
}

LobLayoutRows LobModel::export_lob_layout_rows(const QStringList &unit_order) const {
    return LobLaneRules::export_layout_rows(get_lob_display_lanes(unit_order), lob_lane_segments, lob_segments);
}

void LobModel::apply_lob_layout_rows(const UnitStore &store, const LobLayoutRows &layout_rows, bool record_undo) {
    // Has to come before the rebuild, which overwrites the lanes that the undo step should bring
    // back.
    if (record_undo) save_lob_undo_state();
    rebuild_lob_model(store, false);
    lob_lane_segments = LobLaneRules::restore_lane_segments_from_layout_rows(
        get_lob_display_lanes(store.unit_order), lob_segments, layout_rows, store.current_unit);
    // Unlike undo and redo, applying a layout drops the selection.
    lob_selected_key.reset();
    // Needed even with record_undo set: saving skips a state equal to the newest step and then
    // leaves the redo steps, which no longer follow from the new layout.
    lob_redo_stack.clear();
}

} // namespace qor
