#pragma once
// The AI workflow's plain rules, free of any window: the run-time status map
// and its transitions, the state a unit shows per stage, the status row and
// chip values, the elapsed-time text, the choice of target units, the range
// fractions and the range and part-label entries. The controller and the
// views call these; the tests call them directly.
#include "app/models/ordered_map.h"
#include "app/models/unit_store.h"

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <functional>
#include <optional>

namespace qor::ai {

inline const QString STAGE_CYCLE = QStringLiteral("cycle");
inline const QString STAGE_ANALYSIS = QStringLiteral("analysis");
inline const QString STAGE_REPORT = QStringLiteral("report");
inline const QString STATE_WAITING = QStringLiteral("waiting");
inline const QString STATE_RUNNING = QStringLiteral("running");
inline const QString STATE_FAILED = QStringLiteral("failed");
inline const QString STATE_COMPLETED = QStringLiteral("completed");
inline const QString DEFAULT_SESSION_KEY = QStringLiteral("__ai_analysis__");

// stage -> unit -> "waiting" / "running" / "failed"; never "completed".
using WorkflowStatusMap = OrderedMap<QString, OrderedMap<QString, QString>>;

// The stage's units become the given non-empty names, all waiting.
void begin_stage(WorkflowStatusMap &map, const QString &stage, const QStringList &names);
// The unit runs; false (nothing changed) for an empty name.
bool progress_stage(WorkflowStatusMap &map, const QString &stage, const QString &name);
// Listed units that did not succeed stay, as failed; the others leave.
void finish_stage(WorkflowStatusMap &map, const QString &stage, const QStringList &successful = {});
// A stage's entries as they stand (no value: the stage is not in the map),
// and the stage put back to them: a cancelled run leaves every unit's state
// as it was before the run began.
using StageEntries = std::optional<OrderedMap<QString, QString>>;
StageEntries stage_entries(const WorkflowStatusMap &map, const QString &stage);
void restore_stage(WorkflowStatusMap &map, const QString &stage, const StageEntries &entries);

// The unit's state in a stage: its explicit run state when the map holds one
// of the three words, else completed when done, else waiting.
QString stage_state(const WorkflowStatusMap &map, const QString &stage, const QString &unit, bool done);
// The state's text in the current language ("In progress", "Failed", "Waiting", "Completed").
QString state_text(const QString &state);

// The elapsed time in a language: "1h 2m 3s", "2m 3s" or "3s" and the Korean
// and Chinese forms; rounded half to even, never negative, non-numbers as 0.
QString format_elapsed_seconds(double seconds, const QString &language);

// What the status row and chips are computed from, read by the caller from the window.
struct UnitWorkflowFacts {
    QString unit;
    QString video_path;           // the unit's video, trimmed
    QString analysis_timestamp;   // empty when none
    bool has_report = false;
    bool cycle_done = false;      // cycles in the rows or the classified flag
    int cycle_count = 0;
    std::optional<int> representative_cycle;
    double representative_duration = 0.0;
    QString process_description;
};

// The facts of a unit read from the unit stores.
UnitWorkflowFacts facts_from_store(const UnitStore &store, const QString &unit);

// A description is registered from the unit's own text, else from the first
// range of the same name and video that carries one.
bool description_registered(const UnitWorkflowFacts &facts, const QVariantMap &ranges);
// Part labels on the unit's video that name a work target.
int part_label_count(const QString &video_path, const QVariantList &labels);

// The nine texts of a unit's row in the status table, in the current language.
QStringList workflow_status_values(const WorkflowStatusMap &map, const UnitWorkflowFacts &facts,
                                   const QVariantMap &ranges, const QVariantList &labels);

struct WorkflowChipValues {
    int parts_count = 0;
    bool description_registered = false;
    QString analysis = STATE_WAITING;
    QString report = STATE_WAITING;
};
WorkflowChipValues workflow_chip_values(const WorkflowStatusMap &map, const UnitWorkflowFacts &facts,
                                        const QVariantMap &ranges, const QVariantList &labels);

// The target units of a run: the whole-row selection of the unit list (in unit
// order), else the selected unit names, else the current unit, else the checked
// units of the status table.
QStringList resolve_target_units(const QStringList &unit_order, const std::function<bool(int row)> &row_fully_selected,
                                 const QStringList &selected_unit_names, const QString &current_unit,
                                 const QStringList &checked_status_units);

// Fractions [x, y, w, h] kept inside the frame in both corners: each corner
// clamped to 0..1, so x + w <= 1 and y + h <= 1; non-finite values count as 0.
std::array<double, 4> clamp_frame_fractions(const std::array<double, 4> &rect);
// A dragged rectangle (overlay pixels) as clamped frame fractions; nullopt for
// a drag under 6 pixels either way or one that misses the picture.
std::optional<std::array<double, 4>> range_fractions_from_drag(
    const QRect &drag, const std::function<QPointF(const QPoint &)> &overlay_to_scene, const QRectF &item_scene_rect,
    const std::function<QPointF(const QPointF &)> &scene_to_item, const QRectF &item_rect);
// Four finite numbers read from a stored rectangle, or nullopt.
std::optional<std::array<double, 4>> rect_of(const QVariant &value);
QVariantList rect_to_variant(const std::array<double, 4> &rect);

// The session key, or the default when empty.
QString session_key_or_default(const QString &key);
// The first unit becomes current when none is; the active unit or empty.
QString resolve_active_unit(QString &current_unit, const QStringList &unit_order);
// Moves the session list under the current unit when that unit has no list;
// true when the store changed.
bool normalize_range_store(QVariantMap &store, const QString &session_key, const QString &current_unit);

// The part of a path after its last '/' or '\\'.
QString file_name_of(const QString &path);
// The file name without its extension, for '/' and '\' separated paths.
QString video_stem(const QString &path);
// Whole milliseconds of a player position, half to even.
qint64 position_ms_of(double position);

QVariantMap make_range_entry(const QString &name, const QString &video_path, qint64 position_ms,
                             const std::array<double, 4> &rect, const QString &image_png_b64);
// Appends the whole-frame range of a video unless the list already has a
// range on it; true when one was added.
bool add_default_range(QVariantList &list, const QString &path);
// A redrawn range: rectangle, video, position and snapshot replaced, the rest kept.
void redraw_range_entry(QVariantMap &entry, const std::array<double, 4> &rect, const QString &video_path,
                        qint64 position_ms, const QString &image_png_b64);

// A part label's marker type ("marker_type", else "type", else "part"), lower-cased.
QString marker_type_of(const QVariantMap &label);
// Worker and equipment markers mark a work subject.
bool is_work_subject(const QString &marker_type);
// "part_name", else "name", trimmed.
QString part_name_of(const QVariantMap &label);
// The entry of a finished label drag, fields in their stored order.
QVariantMap make_part_label_entry(const QString &id, const QString &video_path, const QString &unit_name,
                                  const QString &name, const QString &type, const std::array<double, 4> &rect,
                                  const QString &image_png_b64, qint64 position_ms);

// Reads and clears the pending name and type that the next label drag takes
// without a dialog: the name trimmed (empty when none), the type "part" when none.
std::pair<QString, QString> take_pending_label(std::optional<QString> &pending_name,
                                               std::optional<QString> &pending_type);

} // namespace qor::ai
