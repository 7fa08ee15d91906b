/*
 * Derives the state of each unit's AI stages by laying the marks of a run over the results in the
 * unit store, and turns it into row texts and chip values. The marks follow the run: begin_stage
 * sets them to waiting, progress_stage to running, and finish_stage keeps only the failures, after
 * which stage_state falls back on the stored result. The other functions choose target units and
 * build or read range and part-label entries, which are plain maps. The builders and the readers
 * must agree on the key names, and videos are matched by trimmed path text.
 */
#include "app/ai/ai_workflow.h"

#include "app/i18n.h"
#include "app/pyvalues.h"
#include "app/vidwork/schema.h"
#include "app/vidwork/work_area.h"

#include <algorithm>
#include <cmath>

namespace qor::ai {

using qor::i18n::tr_ui;

// Replaces the whole stage, so marks left by an earlier run vanish, failures included, even for
// units not named here. A repeated name yields one entry.
void begin_stage(WorkflowStatusMap &map, const QString &stage, const QStringList &names) {
    OrderedMap<QString, QString> fresh;
    for (const QString &n : names)
        if (!n.isEmpty()) fresh[n] = STATE_WAITING;
    map[stage] = fresh;
}

// Returns nullopt for a stage that has no record, as distinct from a recorded stage with no units.
// restore_stage relies on the difference: it removes the stage in the first case and writes back
// an empty one in the second.
StageEntries stage_entries(const WorkflowStatusMap &map, const QString &stage) {
    if (const auto *entries = map.find(stage)) return *entries;
    return std::nullopt;
}

void restore_stage(WorkflowStatusMap &map, const QString &stage, const StageEntries &entries) {
    if (entries)
        map[stage] = *entries;
    else
        map.remove(stage);
}

bool progress_stage(WorkflowStatusMap &map, const QString &stage, const QString &name) {
    if (name.isEmpty()) return false;
    // Creates the stage or the unit's entry if begin_stage did not. Other units keep their marks,
    // so several can read as running at once.
    map[stage][name] = STATE_RUNNING;
    return true;
}

// Judges the units that were marked, not the names in successful. With A, B and C marked and only
// A successful, B and C become failed even if they were still waiting, while A loses its mark. A
// successful name without a mark adds nothing.
void finish_stage(WorkflowStatusMap &map, const QString &stage, const QStringList &successful) {
    OrderedMap<QString, QString> fresh;
    if (const auto *old = map.find(stage))
        for (const auto &kv : *old)
            if (!successful.contains(kv.first)) fresh[kv.first] = STATE_FAILED;
    // Assigned only after the loop, because old points into the map entry that this replaces.
    map[stage] = fresh;
}

// A mark outranks done: a unit with an earlier result that is queued again reads as waiting until
// finish_stage clears its mark. Text other than the three run states is ignored.
QString stage_state(const WorkflowStatusMap &map, const QString &stage, const QString &unit, bool done) {
    if (const auto *per_unit = map.find(stage)) {
        if (const QString *s = per_unit->find(unit)) {
            if (*s == STATE_RUNNING || *s == STATE_FAILED || *s == STATE_WAITING) return *s;
        }
    }
    return done ? STATE_COMPLETED : STATE_WAITING;
}

QString state_text(const QString &state) {
    if (state == STATE_RUNNING) return tr_ui(QStringLiteral("lbl_ai_workflow_running"), QStringLiteral("In progress"));
    if (state == STATE_FAILED) return tr_ui(QStringLiteral("lbl_ai_workflow_failed"), QStringLiteral("Failed"));
    if (state == STATE_COMPLETED) return tr_ui(QStringLiteral("lbl_ai_workflow_completed"), QStringLiteral("Completed"));
    // Unknown text also reads as waiting, so a row never shows a raw state.
    return tr_ui(QStringLiteral("lbl_ai_workflow_waiting"), QStringLiteral("Waiting"));
}

QString format_elapsed_seconds(double seconds, const QString &language) {
    // NaN and infinity become 0 here, since std::clamp would let NaN through to the integer cast.
    // Rounding before the split carries correctly: 59.7 becomes 60 and reads "1m 0s", not "60s".
    const double rounded = std::isfinite(seconds) ? py::round0(seconds) : 0.0;
    // Past about 68 years the count no longer matters; keep the integer maths safe.
    const long long total = static_cast<long long>(std::clamp(rounded, 0.0, 2.0e9));
    // 3725 seconds split into 1 hour, 125 / 60 = 2 minutes and 5 seconds. Larger units that are
    // zero are left out of the text, smaller ones are kept.
    const long long hours = total / 3600, minutes = (total % 3600) / 60, secs = total % 60;
    const QString h = QString::number(hours), m = QString::number(minutes), s = QString::number(secs);
    const QString lang = qor::i18n::normalize_language(language);
    if (lang == qor::i18n::kKorean) {
        if (hours > 0) return QStringLiteral("%1시간 %2분 %3초").arg(h, m, s);
        if (minutes > 0) return QStringLiteral("%1분 %2초").arg(m, s);
        return QStringLiteral("%1초").arg(s);
    }
    if (lang == qor::i18n::kChinese) {
        if (hours > 0) return QStringLiteral("%1小时 %2分 %3秒").arg(h, m, s);
        if (minutes > 0) return QStringLiteral("%1分 %2秒").arg(m, s);
        return QStringLiteral("%1秒").arg(s);
    }
    if (hours > 0) return QStringLiteral("%1h %2m %3s").arg(h, m, s);
    if (minutes > 0) return QStringLiteral("%1m %2s").arg(m, s);
    return QStringLiteral("%1s").arg(s);
}

UnitWorkflowFacts facts_from_store(const UnitStore &store, const QString &unit) {
    UnitWorkflowFacts f;
    f.unit = unit;
    f.video_path = store.Video_paths.value(unit).trimmed();
    f.analysis_timestamp = store.ai_analysis_timestamps.value(unit);
    f.has_report = !store.ai_reports.value(unit).isEmpty();
    f.cycle_count = qor::vidwork::get_unit_cycle_count(store, unit);
    // The flag lets a unit that was classified without yielding cycles count as done; by the count
    // alone it would read as waiting.
    f.cycle_done = f.cycle_count > 0 || store.ai_cycle_classified.value(unit, false);
    const auto rep = qor::vidwork::get_unit_representative_cycle_info(store, unit);
    f.representative_cycle = rep.cycle;
    f.representative_duration = rep.duration;
    f.process_description = store.process_descriptions.value(unit);
    return f;
}

// The unit's own description settles it. Otherwise a described range under any source unit will
// do, provided its name equals the unit exactly and its video is the unit's; a range of the same
// name on another video does not count.
bool description_registered(const UnitWorkflowFacts &facts, const QVariantMap &ranges) {
    if (!facts.process_description.trimmed().isEmpty()) return true;
    const QString video = facts.video_path.trimmed();
    for (auto it = ranges.cbegin(); it != ranges.cend(); ++it) {
        for (const QVariant &v : it.value().toList()) {
            const QVariantMap e = v.toMap();
            if (e.value(QStringLiteral("name")).toString() != facts.unit) continue;
            if (e.value(QStringLiteral("video_path")).toString().trimmed() != video) continue;
            if (!e.value(QStringLiteral("description")).toString().trimmed().isEmpty()) return true;
        }
    }
    return false;
}

int part_label_count(const QString &video_path, const QVariantList &labels) {
    const QString video = video_path.trimmed();
    // Without this, a unit that has no video would match every label whose path is empty.
    if (video.isEmpty()) return 0;
    int count = 0;
    for (const QVariant &v : labels) {
        const QVariantMap e = v.toMap();
        if (e.value(QStringLiteral("video_path")).toString().trimmed() != video) continue;
        if (part_name_of(e).isEmpty()) continue;
        // Workers and equipment are marked with the same kind of entry but are not parts. The
        // label's unit_name is not consulted, so units sharing a video show the same count.
        if (is_work_subject(marker_type_of(e))) continue;
        ++count;
    }
    return count;
}

QString file_name_of(const QString &path) {
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    // With no separator cut is -1, and mid(0) returns the whole path.
    return path.mid(cut + 1);
}

QStringList workflow_status_values(const WorkflowStatusMap &map, const UnitWorkflowFacts &facts,
                                   const QVariantMap &ranges, const QVariantList &labels) {
    // The indexes are fixed column positions. Slot 0 is left as a null string here.
    QStringList row(9);
    QString analysis = state_text(stage_state(map, STAGE_ANALYSIS, facts.unit, !facts.analysis_timestamp.isEmpty()));
    // The time is added whatever the state, so during a repeat run "In progress" stands above the
    // time of the previous analysis.
    if (!facts.analysis_timestamp.isEmpty()) analysis += QLatin1Char('\n') + facts.analysis_timestamp;
    row[1] = analysis;
    row[2] = state_text(stage_state(map, STAGE_REPORT, facts.unit, facts.has_report));
    row[3] = facts.unit;
    row[4] = facts.video_path.isEmpty()
                 ? qor::i18n::tr_ui(QStringLiteral("lbl_unregistered"))
                 : file_name_of(facts.video_path);
    QString cycle = state_text(stage_state(map, STAGE_CYCLE, facts.unit, facts.cycle_done));
    if (facts.cycle_count > 0)
        cycle += QLatin1Char('\n') + tr_ui(QStringLiteral("lbl_ai_workflow_cycles"), QStringLiteral("{count} cycles"),
                                           {{QStringLiteral("count"), facts.cycle_count}});
    row[5] = cycle;
    // Whether there is a representative cycle is decided by the optional being set, not by its
    // number. The waiting text in its place is a plain fallback; no stage mark is read for this
    // column.
    row[6] = facts.representative_cycle
                 ? QStringLiteral("C%1 · %2s").arg(QString::number(*facts.representative_cycle),
                                                   py::fixed(facts.representative_duration, 1))
                 : state_text(STATE_WAITING);
    row[7] = description_registered(facts, ranges)
                 ? tr_ui(QStringLiteral("lbl_ai_workflow_registered"), QStringLiteral("Registered"))
                 : tr_ui(QStringLiteral("lbl_ai_workflow_missing"), QStringLiteral("Missing"));
    row[8] = tr_ui(QStringLiteral("lbl_ai_workflow_video_parts"), QStringLiteral("{count} labels (video)"),
                   {{QStringLiteral("count"), part_label_count(facts.video_path, labels)}});
    return row;
}

// Uses the same helpers as workflow_status_values, so chips and row agree for the same input.
// States are returned as raw constants here, not as translated text.
WorkflowChipValues workflow_chip_values(const WorkflowStatusMap &map, const UnitWorkflowFacts &facts,
                                        const QVariantMap &ranges, const QVariantList &labels) {
    WorkflowChipValues c;
    c.parts_count = part_label_count(facts.video_path, labels);
    c.description_registered = description_registered(facts, ranges);
    c.analysis = stage_state(map, STAGE_ANALYSIS, facts.unit, !facts.analysis_timestamp.isEmpty());
    c.report = stage_state(map, STAGE_REPORT, facts.unit, facts.has_report);
    return c;
}

// The first source that yields a name wins and the sources are never merged: fully selected rows,
// then selected names, then the current unit, then the checked units. The result is empty only if
// all four are.
QStringList resolve_target_units(const QStringList &unit_order, const std::function<bool(int row)> &row_fully_selected,
                                 const QStringList &selected_unit_names, const QString &current_unit,
                                 const QStringList &checked_status_units) {
    QStringList out;
    // Calling an empty std::function throws, so a caller without a row selection may pass none.
    if (row_fully_selected)
        for (int r = 0; r < unit_order.size(); ++r)
            if (row_fully_selected(r)) out.append(unit_order.at(r));
    if (!out.isEmpty()) return out;
    for (const QString &n : selected_unit_names)
        if (!n.isEmpty()) out.append(n);
    if (!out.isEmpty()) return out;
    if (!current_unit.isEmpty()) return {current_unit};
    return checked_status_units;
}

// Clamps the two corners and derives the size from them, so a part outside the frame is cut off.
// {-0.1, 0.2, 0.5, 0.9} has its right edge at 0.4 and its bottom at 1.1, giving {0, 0.2, 0.4,
// 0.8}; clamping the width alone would leave it at 0.5. A negative size ends as zero.
std::array<double, 4> clamp_frame_fractions(const std::array<double, 4> &rect) {
    auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
    auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
    const double x = finite(rect[0]), y = finite(rect[1]), w = finite(rect[2]), h = finite(rect[3]);
    const double x0 = unit(x), y0 = unit(y);
    const double x1 = unit(x + w), y1 = unit(y + h);
    return {x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

std::optional<std::array<double, 4>> range_fractions_from_drag(
    const QRect &drag, const std::function<QPointF(const QPoint &)> &overlay_to_scene, const QRectF &item_scene_rect,
    const std::function<QPointF(const QPointF &)> &scene_to_item, const QRectF &item_rect) {
    const auto area = qor::vidwork::work_area_from_drag(drag, overlay_to_scene, item_scene_rect, scene_to_item, item_rect);
    if (!area) return std::nullopt;
    return clamp_frame_fractions(*area);
}

// All four numbers or nothing. Text that parses as a number is accepted, and neither range nor
// size is checked, so a zero or negative width passes through.
std::optional<std::array<double, 4>> rect_of(const QVariant &value) {
    const QVariantList list = value.toList();
    if (list.size() != 4) return std::nullopt;
    std::array<double, 4> out{};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        out[static_cast<size_t>(i)] = list.at(i).toDouble(&ok);
        if (!ok || !std::isfinite(out[static_cast<size_t>(i)])) return std::nullopt;
    }
    return out;
}

QVariantList rect_to_variant(const std::array<double, 4> &rect) { return {rect[0], rect[1], rect[2], rect[3]}; }

QString session_key_or_default(const QString &key) { return key.isEmpty() ? DEFAULT_SESSION_KEY : key; }

// Writes the first unit back into the caller's variable, so the choice persists. A current unit
// that is missing from unit_order is kept as it is.
QString resolve_active_unit(QString &current_unit, const QStringList &unit_order) {
    if (current_unit.isEmpty() && !unit_order.isEmpty()) current_unit = unit_order.first();
    return current_unit;
}

bool normalize_range_store(QVariantMap &store, const QString &session_key, const QString &current_unit) {
    // The unit's own key blocks the move even if its list is empty, so nothing already stored
    // under it is overwritten. This also covers both keys being equal. On false the store is
    // unchanged.
    if (current_unit.isEmpty() || !store.contains(session_key) || store.contains(current_unit)) return false;
    // take removes the session key as it reads it, so a second call finds nothing to move.
    store.insert(current_unit, store.take(session_key));
    return true;
}

QString video_stem(const QString &path) {
    const QString name = file_name_of(path.trimmed());
    // Like a path's stem: a leading dot starts no extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers both no dot and a single leading one: ".clip" stays whole, while "a.b.mp4" goes on to
    // become "a.b".
    if (dot <= 0) return name;
    qsizetype first_non_dot = 0;
    while (first_non_dot < name.size() && name.at(first_non_dot) == QLatin1Char('.')) ++first_non_dot;
    // If the last dot belongs to the leading run there is no extension: "..mp4" stays whole, since
    // its last dot is at 1 and its first other character at 2. "..a.mp4" gives "..a".
    return dot < first_non_dot ? name : name.left(dot);
}

qint64 position_ms_of(double position) {
    if (!std::isfinite(position)) return 0;
    // The limits lie just inside 2^53, up to which a double holds every whole number, and well
    // inside qint64, so the cast is defined.
    return static_cast<qint64>(py::round0(std::clamp(position, -9.0e15, 9.0e15)));
}

QVariantMap make_range_entry(const QString &name, const QString &video_path, qint64 position_ms,
                             const std::array<double, 4> &rect, const QString &image_png_b64) {
    QVariantMap e;
    e.insert(QStringLiteral("name"), name);
    e.insert(QStringLiteral("target_type"), QStringLiteral("worker"));
    e.insert(QStringLiteral("video_path"), video_path);
    // Starts empty, so description_registered ignores the range until text is entered.
    e.insert(QStringLiteral("description"), QString());
    e.insert(QStringLiteral("position_ms"), position_ms);
    e.insert(QStringLiteral("rect"), rect_to_variant(rect));
    e.insert(QStringLiteral("image_png_b64"), image_png_b64);
    return e;
}

bool add_default_range(QVariantList &list, const QString &path) {
    const QString video = path.trimmed();
    if (video.isEmpty()) return false;
    // One range on this video is enough to refuse, whatever part of the frame it covers, so
    // repeated calls add no duplicates.
    for (const QVariant &v : list)
        if (v.toMap().value(QStringLiteral("video_path")).toString().trimmed() == video) return false;
    // The default covers the whole frame at position 0, has no snapshot and takes its name from
    // the file: "press 1.mp4" gives "press 1".
    list.append(make_range_entry(video_stem(video), video, 0, {0.0, 0.0, 1.0, 1.0}, QString()));
    return true;
}

// Name, target type and description stay untouched, so a redraw keeps what was entered. The four
// values change together because the snapshot belongs to this rectangle, video and position.
void redraw_range_entry(QVariantMap &entry, const std::array<double, 4> &rect, const QString &video_path,
                        qint64 position_ms, const QString &image_png_b64) {
    entry.insert(QStringLiteral("rect"), rect_to_variant(rect));
    entry.insert(QStringLiteral("video_path"), video_path);
    entry.insert(QStringLiteral("position_ms"), position_ms);
    entry.insert(QStringLiteral("image_png_b64"), image_png_b64);
}

QString marker_type_of(const QVariantMap &label) {
    QString t = label.value(QStringLiteral("marker_type")).toString();
    // Only empty text falls through to the next key; a value of spaces is kept, as nothing is
    // trimmed here.
    if (t.isEmpty()) t = label.value(QStringLiteral("type")).toString();
    if (t.isEmpty()) t = QStringLiteral("part");
    return py::lower(t);
}

bool is_work_subject(const QString &marker_type) {
    // Lowercased again so that a type not read through marker_type_of also matches.
    const QString t = py::lower(marker_type);
    return t == QLatin1String("worker") || t == QLatin1String("equipment");
}

QString part_name_of(const QVariantMap &label) {
    // Trimmed before the test, so a part_name of spaces falls back to name.
    QString n = label.value(QStringLiteral("part_name")).toString().trimmed();
    if (n.isEmpty()) n = label.value(QStringLiteral("name")).toString().trimmed();
    return n;
}

QVariantMap make_part_label_entry(const QString &id, const QString &video_path, const QString &unit_name,
                                  const QString &name, const QString &type, const std::array<double, 4> &rect,
                                  const QString &image_png_b64, qint64 position_ms) {
    QVariantMap e;
    e.insert(QStringLiteral("id"), id);
    e.insert(QStringLiteral("video_path"), video_path);
    e.insert(QStringLiteral("unit_name"), unit_name);
    // Name and type are each stored under two keys. part_name_of and marker_type_of prefer the
    // first of each pair, so a later edit must change both to keep them equal.
    e.insert(QStringLiteral("part_name"), name);
    e.insert(QStringLiteral("name"), name);
    e.insert(QStringLiteral("marker_type"), type);
    e.insert(QStringLiteral("type"), type);
    e.insert(QStringLiteral("rect"), rect_to_variant(rect));
    e.insert(QStringLiteral("image_png_b64"), image_png_b64);
    e.insert(QStringLiteral("position_ms"), position_ms);
    // Seconds to one decimal, coarser than position_ms: 12345 ms gives 12.3.
    e.insert(QStringLiteral("time"), py::round_n(static_cast<double>(position_ms) / 1000.0, 1));
    return e;
}

std::pair<QString, QString> take_pending_label(std::optional<QString> &pending_name,
                                               std::optional<QString> &pending_type) {
    const QString name = pending_name.value_or(QString()).trimmed();
    QString type = pending_type.value_or(QString()).trimmed();
    if (type.isEmpty()) type = QStringLiteral("part");
    // Both are cleared even when the name turns out empty, so a pending label is used once. A
    // second call returns an empty name with type "part".
    pending_name.reset();
    pending_type.reset();
    return {name, type};
}

} // namespace qor::ai
