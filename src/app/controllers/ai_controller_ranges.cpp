// Ranges and part labels drawn on the video, and the AI part of the window's
// event filter: Escape, drops on the AI video table and the drawing drag.
#include "app/controllers/ai_controller.h"

#include "app/ai/ai_workflow.h"
#include "app/i18n.h"
#include "app/media_player.h"
#include "app/pyvalues.h"
#include "app/ui/ai_analysis_panels.h"
#include "app/ui/unit_creation.h"
#include "app/ui/widget_map.h"
#include "main/cwidget.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QRubberBand>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>

using qor::i18n::tr_ui;
namespace ai = qor::ai;

namespace {

// Lets the user draw rectangles on the video, as unit ranges or as part labels, and shows the
// stored ones over the picture. A start method checks its conditions and sets a mode; the event
// filter then follows the drag on the overlay and hands the rectangle to the matching finish
// method, which stores an entry and leaves the mode. The two modes share one drag origin, one
// rubber band and one cursor, so the other mode has to be ended before a new one begins. Changing
// a mode also redraws both kinds of graphics, which stay hidden while drawing. Most of the state
// lives in the owner window.
QString range_title() { return tr_ui(QStringLiteral("lbl_ai_range_title"), QStringLiteral("Unit Range Setup")); }
QString labeling_title() { return tr_ui(QStringLiteral("lbl_ai_labeling_title"), QStringLiteral("Part Labeling")); }

// A missing mode and any text other than the two drawing modes count as not drawing.
bool is_drawing(const std::optional<QString> &mode) {
    return mode && (*mode == QLatin1String("add") || *mode == QLatin1String("change"));
}

const QStringList &video_endings() {
    // The endings include the dot, so a file named "clipmp4" does not match.
    static const QStringList endings{QStringLiteral(".mp4"), QStringLiteral(".avi"), QStringLiteral(".mov"),
                                     QStringLiteral(".mpg"), QStringLiteral(".mpeg"), QStringLiteral(".wma")};
    return endings;
}

// Local files of the dragged URLs that end with a video ending, in any case.
QStringList dropped_video_paths(const QMimeData *data) {
    QStringList out;
    if (!data || !data->hasUrls()) return out;
    for (const QUrl &url : data->urls()) {
        const QString path = url.toLocalFile();
        // toLocalFile() gives an empty string for a URL that is not a local file, such as a web
        // link, and such a URL is left out.
        if (path.isEmpty()) continue;
        for (const QString &ending : video_endings())
            if (path.endsWith(ending, Qt::CaseInsensitive)) {
                out.append(path);
                // Stops at the first matching ending, so one URL adds its path once.
                break;
            }
    }
    return out;
}

} // namespace

// Both pointers are checked first, so a missing tab widget or page counts as "not current" and a
// null page is never compared with a null current widget.
bool AIController::is_ai_analysis_tab_current() const {
    return owner->tabs && owner->ai_analysis_tab && owner->tabs->currentWidget() == owner->ai_analysis_tab;
}

QString AIController::get_session_key() const { return ai::session_key_or_default(owner->AI_ANALYSIS_SESSION_KEY); }

// Returns a reference to the owner's own map, so a change made through it changes the stored
// ranges.
QVariantMap &AIController::ensure_range_store_normalized() {
    ai::normalize_range_store(owner->ai_unit_ranges, get_session_key(), owner->current_unit);
    return owner->ai_unit_ranges;
}

QString AIController::get_active_source_unit() { return ai::resolve_active_unit(owner->current_unit, owner->unit_order); }

QString AIController::get_analysis_current_unit() { return get_active_source_unit(); }

// Called before a range is added or a default one is stored. The unit is resolved first and the
// store is normalized after that.
void AIController::ensure_analysis_unit_exists() {
    get_active_source_unit();
    ensure_range_store_normalized();
}

// Returns a copy of the list. Changes to it take effect after store_current_unit_ranges() has
// written it back. A unit seen for the first time gets an empty list in the store, and without a
// unit the result is empty.
QVariantList AIController::get_current_unit_ranges() {
    ensure_range_store_normalized();
    const QString unit = get_active_source_unit();
    if (unit.isEmpty()) return {};
    if (!owner->ai_unit_ranges.contains(unit)) owner->ai_unit_ranges.insert(unit, QVariantList{});
    return owner->ai_unit_ranges.value(unit).toList();
}

// Replaces the whole list of the active unit, so callers pass the complete list and not just the
// changed entry.
void AIController::store_current_unit_ranges(const QVariantList &list) {
    const QString unit = get_active_source_unit();
    // Without a unit the list belongs to nothing and is not kept.
    if (unit.isEmpty()) return;
    owner->ai_unit_ranges.insert(unit, list);
}

// Gives an empty string without a player and also when the source is not a local file. Callers
// read that as "nothing is playing".
QString AIController::get_current_media_path() const {
    if (!owner->mp) return {};
    if (!owner->mp->player) return {};
    return owner->mp->player->source().toLocalFile().trimmed();
}

// This is the table's current row, which Qt tracks separately from the selection. It is -1 when
// there is no table or no current index, so callers check it against their list.
int AIController::get_selected_range_row() const {
    auto *table = qor::widget_of<QAbstractItemView>(owner->ai_range_widgets, QStringLiteral("table"));
    if (!table || !table->currentIndex().isValid()) return -1;
    return table->currentIndex().row();
}

// Tries the sources from the most specific to the most general: the unit's own video, the one in
// the player, the selected range's, the first range that has one, and last the video list. Blank
// paths are passed over at each step, and an empty result means no video was found.
QString AIController::get_active_video_path() {
    const QString unit = get_active_source_unit();
    const QVariantList ranges = get_current_unit_ranges();
    if (!unit.isEmpty()) {
        const QString own = owner->Video_paths.value(unit).trimmed();
        if (!own.isEmpty()) return own;
    }
    const QString playing = get_current_media_path();
    if (!playing.isEmpty()) return playing;
    const int row = get_selected_range_row();
    // The row comes from the table and the list from the store, so the row is checked against the
    // list before it is used.
    if (row >= 0 && row < ranges.size()) {
        const QString v = ranges.at(row).toMap().value(QStringLiteral("video_path")).toString().trimmed();
        if (!v.isEmpty()) return v;
    }
    for (const QVariant &r : ranges) {
        const QString v = r.toMap().value(QStringLiteral("video_path")).toString().trimmed();
        if (!v.isEmpty()) return v;
    }
    for (const QString &p : owner->ai_video_paths)
        if (!p.trimmed().isEmpty()) return p.trimmed();
    return {};
}

// The old cursor is removed first, so one call serves for both entering and leaving a mode. The
// cross appears only while the analysis tab is in front.
void AIController::update_drawing_cursor(bool drawing) {
    if (!owner->drop_overlay) return;
    owner->drop_overlay->unsetCursor();
    if (drawing && is_ai_analysis_tab_current()) owner->drop_overlay->setCursor(Qt::CrossCursor);
}

// An origin that is set is what marks a drag as running, so resetting it makes the event filter
// ignore further moves and releases until the next press.
void AIController::end_drawing_drag() {
    owner->ai_range_drag_origin.reset();
    if (owner->ai_range_rubber_band) owner->ai_range_rubber_band->hide();
}

bool AIController::in_drawing_mode() const { return is_drawing(owner->ai_range_mode) || is_drawing(owner->ai_part_label_mode); }

// Stores the mode before anything else, because the redraws at the end ask in_drawing_mode()
// whether to draw at all. A half-finished drag is dropped, since it belonged to the previous mode.
void AIController::set_range_mode(const std::optional<QString> &mode, int edit_index) {
    owner->ai_range_mode = mode;
    owner->ai_range_edit_index = edit_index;
    end_drawing_drag();
    update_drawing_cursor(is_drawing(mode));
    // An empty optional compares unequal to any text, so a cleared mode reaches the last branch
    // and brings back the ready text.
    if (mode == QStringLiteral("add"))
        set_range_status(tr_ui(QStringLiteral("msg_ai_range_draw_add"), QStringLiteral("Drag on the video to add a new unit range.")));
    else if (mode == QStringLiteral("change"))
        set_range_status(tr_ui(QStringLiteral("msg_ai_range_draw_change"),
                               QStringLiteral("Drag on the video to update the selected unit range.")));
    else
        set_range_status();
    refresh_range_graphics();
    refresh_part_label_graphics();
}

// A missing or empty text brings back the ready hint, so leaving a mode needs no text of its own.
void AIController::set_range_status(const std::optional<QString> &text) {
    auto *label = qor::widget_of<QLabel>(owner->ai_range_widgets, QStringLiteral("status"));
    if (!label) return;
    label->setText(text && !text->isEmpty()
                       ? *text
                       : tr_ui(QStringLiteral("lbl_ai_range_status_ready"),
                               QStringLiteral("Click Add and drag on the video to define a unit range.")));
}

void AIController::start_range_add() {
    ensure_analysis_unit_exists();
    if (get_active_video_path().isEmpty()) {
        owner->prompter->information(owner, range_title(),
                                     tr_ui(QStringLiteral("msg_ai_range_video_required"),
                                           QStringLiteral("Load a video before adding or changing a unit range.")));
        return;
    }
    // Part labeling is ended before the range mode starts. In the other order, its reset would
    // take away the cross cursor and the hint that was just set for drawing.
    set_part_label_mode(std::nullopt);
    set_range_mode(QStringLiteral("add"));
}

// Refuses to start unless a stored range is selected, a video is known and the range fits the
// video being played. The row is then kept as the edit index for finish_range_selection().
void AIController::start_range_change() {
    const int row = get_selected_range_row();
    const QVariantList ranges = get_current_unit_ranges();
    if (row < 0 || row >= ranges.size()) {
        owner->prompter->information(owner, range_title(),
                                     tr_ui(QStringLiteral("msg_ai_range_select_first"),
                                           QStringLiteral("Select a unit range in the table first.")));
        return;
    }
    if (get_active_video_path().isEmpty()) {
        owner->prompter->information(owner, range_title(),
                                     tr_ui(QStringLiteral("msg_ai_range_video_required"),
                                           QStringLiteral("Load a video before adding or changing a unit range.")));
        return;
    }
    const QString video = ranges.at(row).toMap().value(QStringLiteral("video_path")).toString().trimmed();
    // The new rectangle is drawn on the playing picture, so a range from another video must not
    // take it over. A range without a stored path passes this check.
    if (!video.isEmpty() && video != get_current_media_path()) {
        owner->prompter->information(
            owner, range_title(),
            tr_ui(QStringLiteral("msg_ai_range_video_mismatch"),
                  QStringLiteral("The selected unit range belongs to a different video. Double-click the row to open "
                                 "its video before changing.")));
        return;
    }
    set_part_label_mode(std::nullopt);
    set_range_mode(QStringLiteral("change"), row);
}

// Runs when the mouse is released. The mode and the edit index must still be set here, as they
// decide between a new entry and a changed one. A rectangle that can't be normalized ends the mode
// and stores nothing.
void AIController::finish_range_selection(const QRect &dragged) {
    CWidget *w = owner;
    const std::optional<std::array<double, 4>> rect = w->normalize_ai_range_rect(dragged);
    if (!rect) {
        set_range_mode(std::nullopt);
        return;
    }
    const QString unit = get_active_source_unit();
    ensure_range_store_normalized();
    // A range drawn with no unit would be kept nowhere: say so instead of dropping it silently.
    if (unit.isEmpty()) {
        set_range_mode(std::nullopt);
        w->prompter->information(w, range_title(),
                                 tr_ui(QStringLiteral("msg_ai_range_unit_required"),
                                       QStringLiteral("Add a unit before drawing a unit range.")));
        return;
    }
    QVariantList list = get_current_unit_ranges();
    const QString video = get_active_video_path();
    const qint64 position = ai::position_ms_of(static_cast<double>(w->current_pos));
    int select_row = -1;
    if (w->ai_range_mode == QStringLiteral("add")) {
        const std::optional<QString> typed =
            w->prompter->getText(w, tr_ui(QStringLiteral("title_ai_range_add"), QStringLiteral("Add Unit Range")),
                                 tr_ui(QStringLiteral("msg_ai_range_name_prompt"),
                                       QStringLiteral("Enter unit name for the selected range:")),
                                 QString());
        // A cancelled prompt gives no value and ends quietly, whereas a confirmed but blank name
        // gets a message first. Neither case changes the list.
        if (!typed) {
            set_range_mode(std::nullopt);
            return;
        }
        const QString name = typed->trimmed();
        if (name.isEmpty()) {
            w->prompter->information(w, range_title(),
                                     tr_ui(QStringLiteral("msg_ai_range_name_required"),
                                           QStringLiteral("Enter a unit name before saving the range.")));
            set_range_mode(std::nullopt);
            return;
        }
        if (!qor::validate_unit_name_for_excel(*w->prompter, w, name)) {
            set_range_mode(std::nullopt);
            return;
        }
        // The undo state is saved after the last way out and before the new list is stored, so a
        // cancelled or refused name leaves no undo step behind.
        w->save_undo_state();
        list.append(ai::make_range_entry(name, video, position, *rect, w->capture_ai_roi_image_b64(*rect)));
        select_row = static_cast<int>(list.size()) - 1;
    } else if (w->ai_range_mode == QStringLiteral("change")) {
        const int index = w->ai_range_edit_index;
        // The index was stored when the mode began, so it is checked against the list as it is
        // now.
        if (index < 0 || index >= list.size()) {
            set_range_mode(std::nullopt);
            return;
        }
        const QString snapshot = w->capture_ai_roi_image_b64(*rect);
        w->save_undo_state();
        // toMap() returns a copy, so the changed entry has to be put back into the list, and the
        // list into the store further down.
        QVariantMap entry = list.at(index).toMap();
        ai::redraw_range_entry(entry, *rect, video, position, snapshot);
        list[index] = entry;
        select_row = index;
    } else {
        return;
    }
    store_current_unit_ranges(list);
    w->mark_project_dirty();
    // The mode ends before the final redraw, because refresh_range_graphics() draws nothing while
    // a drawing mode is on.
    set_range_mode(std::nullopt);
    refresh_unit_range_table(select_row);
    // Repeated after the table refresh, because the box on the video depends on the table's
    // current row.
    refresh_range_graphics();
    refresh_unit_status_table();
}

// Writes the list back only if the helper reports a change. A blank path does nothing.
void AIController::ensure_default_range_for_video(const QString &path) {
    if (path.trimmed().isEmpty()) return;
    ensure_analysis_unit_exists();
    QVariantList list = get_current_unit_ranges();
    if (ai::add_default_range(list, path)) store_current_unit_ranges(list);
}

// An item taken out of its scene belongs to the caller, so it is deleted here. The list is emptied
// at the end so that no pointer to a deleted item remains.
void AIController::clear_range_graphics() {
    for (QGraphicsItem *item : owner->ai_range_graphics_items) {
        if (!item) continue;
        if (QGraphicsScene *scene = item->scene()) scene->removeItem(item);
        delete item;
    }
    owner->ai_range_graphics_items.clear();
}

// Removes the old items first, so each early return below leaves the picture without a range box.
// At most one range is drawn: the table's current row, and only if its video is the one playing.
void AIController::refresh_range_graphics() {
    CWidget *w = owner;
    clear_range_graphics();
    if (!is_ai_analysis_tab_current() || in_drawing_mode() || !w->show_work_area) return;
    if (w->ai_workflow_assistant_panel && w->ai_workflow_assistant_panel->isVisible()) return;
    const QString playing = get_current_media_path();
    if (playing.isEmpty() || !w->video_item) return;
    const QRectF item_rect = w->video_item->boundingRect();
    // Written as a negated "greater than", so that NaN is turned away together with zero and
    // negative sizes.
    if (!(item_rect.width() > 0) || !(item_rect.height() > 0)) return;
    const QVariantList list = get_current_unit_ranges();
    const int row = get_selected_range_row();
    if (row < 0 || row >= list.size()) return;
    const QVariantMap range = list.at(row).toMap();
    if (range.value(QStringLiteral("video_path")).toString().trimmed() != playing) return;
    const auto rect = ai::rect_of(range.value(QStringLiteral("rect")));
    if (!rect) return;
    // The stored rectangle holds fractions of the picture: on an item 640 wide that starts at 0, a
    // left value of 0.25 gives x = 160. This keeps a range in place when the picture size changes.
    const QRectF box = QRectF(item_rect.left() + (*rect)[0] * item_rect.width(), item_rect.top() + (*rect)[1] * item_rect.height(),
                              (*rect)[2] * item_rect.width(), (*rect)[3] * item_rect.height())
                           .normalized();
    if (!(box.width() > 0) || !(box.height() > 0)) return;
    // As a child of the video item, the frame uses that item's coordinates and moves and scales
    // with it.
    auto *frame = new QGraphicsRectItem(box, w->video_item);
    frame->setPen(QPen(QColor(QStringLiteral("#a50034")), 3));
    frame->setBrush(QColor(165, 0, 52, 40));
    frame->setZValue(20);
    auto *tag = new QGraphicsTextItem(w->video_item);
    tag->setDefaultTextColor(QColor(QStringLiteral("#7a1637")));
    // The name is typed by the user and is set as HTML, so it is escaped; otherwise a "<" in it
    // would be read as markup.
    tag->setHtml(QStringLiteral("<div style=\"background:#fff7fa; border:1px solid #efc8d6; border-radius:4px; "
                                "padding:2px 6px; font-weight:700; color:#7a1637;\">%1</div>")
                     .arg(py::html_escape(tr_ui(QStringLiteral("lbl_ai_range_box_prefix"), QStringLiteral("Unit")) +
                                          QLatin1Char(':') + range.value(QStringLiteral("name")).toString())));
    // Puts the tag 4 units above the box but not above the picture. With the picture's top at 0, a
    // box top of 10 and a tag height of 24, the result would be -18 and becomes 0.
    tag->setPos(box.left(), std::max(item_rect.top(), box.top() - tag->boundingRect().height() - 4));
    tag->setZValue(21);
    w->ai_range_graphics_items = {frame, tag};
}

// Works as set_range_mode() does, for part labels. The cursor follows this mode alone, so clearing
// it also removes a cross that the range mode had set.
void AIController::set_part_label_mode(const std::optional<QString> &mode, int edit_index) {
    owner->ai_part_label_mode = mode;
    owner->ai_part_label_edit_index = edit_index;
    end_drawing_drag();
    update_drawing_cursor(is_drawing(mode));
    if (mode == QStringLiteral("add"))
        set_part_label_status(tr_ui(QStringLiteral("msg_ai_label_draw_add"), QStringLiteral("Drag on the video to capture the part ROI.")));
    else if (mode == QStringLiteral("change"))
        set_part_label_status(tr_ui(QStringLiteral("msg_ai_label_draw_change"),
                                    QStringLiteral("Drag on the video to update the selected part ROI.")));
    else
        set_part_label_status();
    refresh_range_graphics();
    refresh_part_label_graphics();
}

void AIController::set_part_label_status(const std::optional<QString> &text) {
    auto *label = qor::widget_of<QLabel>(owner->ai_labeling_widgets, QStringLiteral("status"));
    if (!label) return;
    label->setText(text && !text->isEmpty()
                       ? *text
                       : tr_ui(QStringLiteral("lbl_ai_label_status_ready"),
                               QStringLiteral("Click Add to register a labeled part for the current video.")));
}

// Looks for the video in the player and then under the current unit. Unlike the range start, it
// does not fall back to stored ranges or the video list.
void AIController::add_part_label() {
    QString video = get_current_media_path();
    if (video.isEmpty()) video = owner->Video_paths.value(owner->current_unit).trimmed();
    if (video.isEmpty()) {
        owner->prompter->information(owner, labeling_title(),
                                     tr_ui(QStringLiteral("msg_ai_label_video_required"),
                                           QStringLiteral("Load a video before adding a part label.")));
        return;
    }
    // The range mode is ended first, so that its reset does not undo the cursor and the hint of
    // the label mode.
    set_range_mode(std::nullopt);
    set_part_label_mode(QStringLiteral("add"));
}

void AIController::finish_part_label_selection(const QRect &dragged) {
    CWidget *w = owner;
    const std::optional<std::array<double, 4>> rect = w->normalize_ai_range_rect(dragged);
    if (!rect) {
        set_part_label_mode(std::nullopt);
        return;
    }
    // The video is looked up again, because the player may have changed since the mode was
    // started.
    QString video = get_current_media_path();
    if (video.isEmpty()) video = w->Video_paths.value(w->current_unit).trimmed();
    if (video.isEmpty()) {
        set_part_label_mode(std::nullopt);
        return;
    }
    // The index and the mode are read before set_part_label_mode() replaces them. A "change" whose
    // index no longer fits the list is treated as an addition.
    const int index = w->ai_part_label_edit_index;
    const bool change = w->ai_part_label_mode == QStringLiteral("change") && index >= 0 && index < w->ai_part_labels.size();
    auto [name, type] = ai::take_pending_label(w->ai_part_label_pending_name, w->ai_part_label_pending_type);
    // A name that was waiting from elsewhere is used as it is, without a prompt. Otherwise the
    // user is asked, and for a change the prompt starts with the present name.
    if (name.isEmpty()) {
        const QString title = change ? tr_ui(QStringLiteral("title_ai_label_change"), QStringLiteral("Change Part Label"))
                                     : tr_ui(QStringLiteral("title_ai_label_add"), QStringLiteral("Add Part Label"));
        const QString start = change ? ai::part_name_of(w->ai_part_labels.at(index).toMap()) : QString();
        const std::optional<QString> typed = w->prompter->getText(
            w, title, tr_ui(QStringLiteral("msg_ai_label_name_prompt"), QStringLiteral("Enter the part name:")), start);
        if (!typed) {
            set_part_label_mode(std::nullopt);
            return;
        }
        name = typed->trimmed();
        if (name.isEmpty()) {
            w->prompter->information(w, labeling_title(),
                                     tr_ui(QStringLiteral("msg_ai_label_name_required"),
                                           QStringLiteral("Enter a part name before saving.")));
            set_part_label_mode(std::nullopt);
            return;
        }
    }
    const QString snapshot = w->capture_ai_roi_image_b64(*rect);
    // A new label gets an id from the clock in milliseconds. For a changed label this is just a
    // fallback, used if the old entry has no id.
    QString id = QStringLiteral("marker_") + QString::number(QDateTime::currentMSecsSinceEpoch());
    const qint64 position = ai::position_ms_of(static_cast<double>(w->current_pos));
    // Saved after all the early exits and right before the list is changed, so undo returns to the
    // labels as they were.
    w->save_undo_state();
    int stored_at = -1;
    if (change) {
        const QString old_id = w->ai_part_labels.at(index).toMap().value(QStringLiteral("id")).toString();
        // Keeping the old id lets a changed label still be found by whatever remembers it, such as
        // selected_marker_id.
        if (!old_id.isEmpty()) id = old_id;
        w->ai_part_labels[index] = ai::make_part_label_entry(id, video, w->current_unit, name, type, *rect, snapshot, position);
        stored_at = index;
    } else {
        w->ai_part_labels.append(ai::make_part_label_entry(id, video, w->current_unit, name, type, *rect, snapshot, position));
        stored_at = static_cast<int>(w->ai_part_labels.size()) - 1;
    }
    // Makes the stored label the highlighted one. It is set before the redraw below, which
    // compares ids with it.
    w->selected_marker_id = id;
    w->mark_project_dirty();
    // Ends the mode before the graphics are refreshed, since in_drawing_mode() would otherwise
    // stop them from being drawn.
    set_part_label_mode(std::nullopt);
    refresh_part_label_table(stored_at);
    refresh_part_label_graphics();
    if (w->ai_workflow_assistant_panel) w->ai_workflow_assistant_panel->refresh_if_shown();
    refresh_unit_status_table();
}

// Same ownership rule as for the range items: out of the scene, deleted, and then forgotten.
void AIController::clear_part_label_graphics() {
    for (QGraphicsItem *item : owner->ai_part_label_graphics_items) {
        if (!item) continue;
        if (QGraphicsScene *scene = item->scene()) scene->removeItem(item);
        delete item;
    }
    owner->ai_part_label_graphics_items.clear();
}

// Collects part labels and the ranges whose target is a work subject into one list of markers,
// then draws those near the playing position. Old items are removed first, so an early return
// leaves no marker on the picture.
void AIController::refresh_part_label_graphics() {
    CWidget *w = owner;
    clear_part_label_graphics();
    if (!is_ai_analysis_tab_current() || in_drawing_mode() || !w->show_work_area || !w->video_item) return;
    const QString playing = get_current_media_path();
    if (playing.isEmpty()) return;
    const QRectF item_rect = w->video_item->boundingRect();
    if (!(item_rect.width() > 0) || !(item_rect.height() > 0)) return;

    // Common form for both sources. The rectangle is still in fractions of the picture, and the
    // time is in seconds: a position of 1500 ms is kept as 1.5.
    struct Marker {
        QString id, type, name;
        std::array<double, 4> rect;
        double time = 0.0;
    };
    auto time_of = [](const QVariantMap &e) { return e.value(QStringLiteral("position_ms")).toDouble() / 1000.0; };
    std::vector<Marker> markers;
    for (int i = 0; i < w->ai_part_labels.size(); ++i) {
        const QVariantMap e = w->ai_part_labels.at(i).toMap();
        const QString unit = e.value(QStringLiteral("unit_name")).toString().trimmed();
        // A label of the current unit is shown even if its stored path differs from the playing
        // one. Labels of other units, or with no unit, need a matching path.
        const bool mine = !unit.isEmpty() && unit == w->current_unit;
        if (!mine && e.value(QStringLiteral("video_path")).toString().trimmed() != playing) continue;
        const auto rect = ai::rect_of(e.value(QStringLiteral("rect")));
        if (!rect) continue;
        QString id = e.value(QStringLiteral("id")).toString();
        // The substitute id is made from the list position and used for this drawing only. It is
        // not written back to the entry.
        if (id.isEmpty()) id = QStringLiteral("part_%1").arg(i);
        markers.push_back({id, ai::marker_type_of(e), ai::part_name_of(e), *rect, time_of(e)});
    }
    const QVariantList ranges = w->ai_unit_ranges.value(w->current_unit).toList();
    for (int i = 0; i < ranges.size(); ++i) {
        const QVariantMap e = ranges.at(i).toMap();
        const QString type = py::lower(e.value(QStringLiteral("target_type")).toString());
        // Ranges with other targets are skipped here; refresh_range_graphics() can still show them
        // as the selected range.
        if (!ai::is_work_subject(type)) continue;
        const auto rect = ai::rect_of(e.value(QStringLiteral("rect")));
        if (!rect) continue;
        QString id = e.value(QStringLiteral("id")).toString();
        if (id.isEmpty()) id = QStringLiteral("worker_%1").arg(i);
        markers.push_back({id, type, e.value(QStringLiteral("name")).toString().trimmed(), *rect, time_of(e)});
    }
    // The highlighted marker is drawn last, over the others.
    const QString selected = w->selected_marker_id;
    // The stable form keeps the order of the remaining markers. With a, b, c and b selected, the
    // drawing order becomes a, c, b.
    std::stable_partition(markers.begin(), markers.end(), [&](const Marker &m) { return m.id != selected; });
    const double now = static_cast<double>(w->current_pos) / 1000.0;
    for (const Marker &m : markers) {
        // A marker is visible up to 0.8 seconds before and after its own time: one set at 5.0 s
        // shows from about 4.2 s to 5.8 s.
        if (std::abs(now - m.time) > 0.8) continue;
        const QRectF box = QRectF(item_rect.left() + m.rect[0] * item_rect.width(), item_rect.top() + m.rect[1] * item_rect.height(),
                                  m.rect[2] * item_rect.width(), m.rect[3] * item_rect.height())
                               .normalized();
        if (!(box.width() > 0) || !(box.height() > 0)) continue;
        // With nothing selected, no marker is highlighted.
        const bool sel = !selected.isEmpty() && m.id == selected;
        const bool subject = ai::is_work_subject(m.type);
        const QColor border(subject ? (sel ? "#f59e0b" : "#d97706") : (sel ? "#0284c7" : "#0ea5e9"));
        const QColor fill = subject ? QColor(245, 158, 11, sel ? 45 : 25) : QColor(2, 132, 199, sel ? 45 : 25);
        auto *frame = new QGraphicsRectItem(box, w->video_item);
        frame->setPen(QPen(border, sel ? 4 : 2));
        frame->setBrush(fill);
        // The selected frame and its tag get 28 and 29, above the 24 and 25 of the others. All of
        // them lie above the range box, which uses 20 and 21.
        frame->setZValue(sel ? 28 : 24);
        const char *tag_bg = subject ? (sel ? "#fde68a" : "#fef3c7") : (sel ? "#e0f2fe" : "#f0f9ff");
        const char *tag_border = subject ? (sel ? "#b45309" : "#fde68a") : (sel ? "#0284c7" : "#bae6fd");
        const char *tag_fg = subject ? (sel ? "#78350f" : "#92400e") : (sel ? "#0c4a6e" : "#0369a1");
        const QString prefix = subject ? QStringLiteral("👤 ") + tr_ui(QStringLiteral("lbl_ai_worker_box_prefix"), QStringLiteral("Worker"))
                                       : QStringLiteral("🏷️ ") + tr_ui(QStringLiteral("lbl_ai_part_box_prefix"), QStringLiteral("Part"));
        const QString when = QStringLiteral("(") + py::fixed(m.time, 1) + QStringLiteral("s)");
        // Without a name the colon is left out: "Part (1.5s)" instead of "Part: bolt (1.5s)".
        const QString text = m.name.isEmpty() ? prefix + QLatin1Char(' ') + when : prefix + QStringLiteral(": ") + m.name + QLatin1Char(' ') + when;
        auto *tag = new QGraphicsTextItem(w->video_item);
        tag->setHtml(QStringLiteral("<div style=\"background:%1; border:1px solid %2; border-radius:4px; padding:2px 6px; "
                                    "font-weight:700; font-size:11px; color:%3;\">%4</div>")
                         .arg(QLatin1String(tag_bg), QLatin1String(tag_border), QLatin1String(tag_fg), py::html_escape(text)));
        const double th = tag->boundingRect().height();
        double y = std::max(item_rect.top(), box.top() - th - 4);
        // A tag pushed against the top edge would cover its box, so it moves below. With a picture
        // from 0 to 360, a box from 10 to 100 and a tag height of 20, y is first 0 and then
        // min(340, 104) = 104.
        if (y <= item_rect.top() + 2) y = std::min(item_rect.bottom() - th, box.bottom() + 4);
        tag->setPos(box.left(), y);
        tag->setZValue(sel ? 29 : 25);
        w->ai_part_label_graphics_items.append(frame);
        w->ai_part_label_graphics_items.append(tag);
    }
}

// Returning true ends the event here, while false lets it go on to its receiver. The checks run
// from the general to the particular: Escape, file drops, the space key, presses in the tables and
// last the drag on the overlay.
bool AIController::handle_event_filter(QObject *watched, QEvent *event) {
    CWidget *w = owner;
    const QEvent::Type type = event->type();

    // Escape is taken only during drawing, so at other times it keeps its usual effect. Both modes
    // are cleared, and the second call redraws the graphics once neither is active.
    if (type == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && in_drawing_mode()) {
        set_range_mode(std::nullopt);
        set_part_label_mode(std::nullopt);
        event->accept();
        return true;
    }

    auto *video_table = qor::widget_of<QAbstractItemView>(w->ai_video_widgets, QStringLiteral("table"));
    // Drag events may arrive at the table or at its viewport, so both are accepted as the target.
    if ((type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) && video_table &&
        (watched == video_table || watched == video_table->viewport()) && is_ai_analysis_tab_current()) {
        // In Qt the drag enter and drag move events derive from QDropEvent, so this one cast fits
        // all three types.
        auto *drop = static_cast<QDropEvent *>(event);
        const QStringList paths = dropped_video_paths(drop->mimeData());
        // A drag without a usable video path is not consumed and continues to the table.
        if (!paths.isEmpty()) {
            drop->acceptProposedAction();
            // Enter and move just signal that the drop would be accepted; the files are added on
            // the drop itself.
            if (type == QEvent::Drop) w->add_ai_videos_from_paths(paths);
            return true;
        }
    }

    // Space on an AI table toggles the marks of its selected rows, also with none selected.
    if (type == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space) {
        AIDataTableView *range_table = get_range_table();
        AIDataTableView *label_table = get_part_label_table();
        AIDataTableView *status_table = w->ai_unit_status_table;
        if (range_table && watched == range_table) {
            toggle_selected_range_checks();
            return true;
        }
        if (label_table && watched == label_table) {
            toggle_selected_label_checks();
            return true;
        }
        if (status_table && watched == status_table) {
            toggle_selected_status_checks();
            return true;
        }
        if (video_table && watched == video_table) {
            toggle_selected_checks(qobject_cast<AIDataTableView *>(video_table));
            return true;
        }
    }

    // A press beside the rows clears the selection; a press on the current row
    // changes no selection, so its seek is repeated on the next turn.
    if (type == QEvent::MouseButtonPress) {
        // Mouse presses reach the viewport of an item view, not the view itself, unlike the key
        // presses handled above.
        for (AIDataTableView *table : {get_range_table(), get_part_label_table()}) {
            if (!table || watched != table->viewport()) continue;
            const QModelIndex at = table->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint());
            const bool ranges = table == get_range_table();
            if (!at.isValid()) {
                if (ranges) clear_range_selection();
                else clear_part_label_selection();
            } else if (at.row() == table->currentRow()) {
                // The press passes the application's filter and the viewport's: one repeat.
                bool &pending = ranges ? range_reseek_pending_ : label_reseek_pending_;
                // A repeat is already waiting, so the press goes on without queuing another.
                if (pending) return false;
                pending = true;
                QPointer<AIController> guard(this);
                // After the press: the handler rebuilds the table under it.
                QTimer::singleShot(0, this, [guard, ranges] {
                    // The controller may be gone by the time the timer fires, so the guarded
                    // pointer is tested before any member is used.
                    if (!guard) return;
                    if (ranges) {
                        // Cleared before the handler runs, so that a later press can queue a new
                        // repeat.
                        guard->range_reseek_pending_ = false;
                        guard->on_range_table_selection_changed();
                    } else {
                        guard->label_reseek_pending_ = false;
                        guard->on_part_label_selection_changed();
                    }
                });
            }
            // The press is not consumed, so the table still does its own work with it, such as
            // moving the selection.
            return false;
        }
    }

    // The overlay's mouse events are taken over only while a drawing mode is on and the analysis
    // tab is in front. Otherwise they pass through unchanged.
    if (w->drop_overlay && watched == w->drop_overlay && is_ai_analysis_tab_current() && in_drawing_mode()) {
        const bool range = is_drawing(w->ai_range_mode);
        if (type == QEvent::MouseButtonPress) {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() != Qt::LeftButton) return false;
            // Starts the drag. Moves and releases below are ignored as long as this origin is not
            // set.
            w->ai_range_drag_origin = me->position().toPoint();
            if (w->ai_range_rubber_band) {
                w->ai_range_rubber_band->setGeometry(QRect(*w->ai_range_drag_origin, QSize()));
                w->ai_range_rubber_band->show();
            }
            return true;
        }
        if (type == QEvent::MouseMove && w->ai_range_drag_origin) {
            const QPoint p = static_cast<QMouseEvent *>(event)->position().toPoint();
            if (w->ai_range_rubber_band) {
                // Normalizing allows a drag in any direction, since a drag up or to the left would
                // give a negative size.
                w->ai_range_rubber_band->setGeometry(QRect(*w->ai_range_drag_origin, p).normalized());
                w->ai_range_rubber_band->show();
            }
            return true;
        }
        if (type == QEvent::MouseButtonRelease && w->ai_range_drag_origin) {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() != Qt::LeftButton) return false;
            // Copied by value, because end_drawing_drag() resets the stored origin.
            const QPoint origin = *w->ai_range_drag_origin;
            const QPoint p = me->position().toPoint();
            // The spanned size, not QRect's inclusive corners: a 100 -> 96 drag is 4 pixels wide.
            const QRect dragged(std::min(origin.x(), p.x()), std::min(origin.y(), p.y()), std::abs(p.x() - origin.x()),
                                std::abs(p.y() - origin.y()));
            // The drag ends before the rectangle is processed, so the rubber band is already
            // hidden when a finish method opens a name prompt.
            end_drawing_drag();
            if (range) finish_range_selection(dragged);
            else finish_part_label_selection(dragged);
            return true;
        }
    }
    return false;
}
