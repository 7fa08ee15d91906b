// The analysis workspace's keys, mouse and drops: the rules of the
// application-wide filter, the key map of the window, the double click that
// adds a row on the video, span playback of the selected rows.
#include "app/controllers/analysis_controller.h"

#include "app/i18n.h"
#include "app/ui/user_text.h"
#include "app/media_player.h"
#include "app/pyvalues.h"
#include "app/controllers/video_service.h"
#include "app/ui/unit_creation.h"
#include "main/cwidget.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QRubberBand>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <exception>
#include <iostream>

namespace {

// Turns keys, mouse events and drops into actions of the analysis workspace. handle_event_filter
// sees events before their widgets and returns true to stop them there; its order matters, since
// area drawing comes first, then undo and redo, then list and table keys, then undo snapshots,
// then dropped files. handle_keypress is the window's own key map, and handle_mouse_double_click
// shares add_row_at_video_position with it. Many actions first ask probe_input, which can answer
// in place of the real action.
const QStringList kVideoExtensions = {QStringLiteral(".mp4"), QStringLiteral(".avi"), QStringLiteral(".mov"),
                                      QStringLiteral(".mpg"), QStringLiteral(".mpeg"), QStringLiteral(".wma")};
const QStringList kDataExtensions = {QStringLiteral(".qor"), QStringLiteral(".zip"), QStringLiteral(".xlsx"),
                                     QStringLiteral(".xls")};

// Lowers the path but not the extensions, so entries in the lists must be lower case. "CLIP.MP4"
// matches ".mp4".
bool ends_with_any(const QString &path, const QStringList &extensions) {
    const QString lower = path.toLower();
    return std::any_of(extensions.begin(), extensions.end(), [&](const QString &e) { return lower.endsWith(e); });
}

// A URL that is not a local file gives an empty string, which stays in the list but matches no
// extension. Missing mime data gives an empty list.
QStringList local_paths(const QMimeData *data) {
    QStringList out;
    if (!data) return out;
    for (const QUrl &url : data->urls()) out << url.toLocalFile();
    return out;
}

bool is_undo_key(const QKeyEvent *ke) { return ke->matches(QKeySequence::Undo); }

bool is_redo_key(const QKeyEvent *ke) {
    // Ctrl+Y is tested apart because the platform's standard redo keys may not include it.
    return ke->matches(QKeySequence::Redo) ||
           (ke->key() == Qt::Key_Y && ke->modifiers().testFlag(Qt::ControlModifier));
}

bool is_area_drag_event(QEvent::Type t) {
    return t == QEvent::MouseButtonPress || t == QEvent::MouseMove || t == QEvent::MouseButtonRelease;
}

// The keys that do on the focused video what a double-click on it does.
bool is_add_row_key(const QKeyEvent *ke) {
    const int key = ke->key();
    // Shift and the keypad flag are not excluded, so Enter on the number pad counts as well.
    return (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Insert) &&
           !(ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

} // namespace

namespace qor {

bool is_video_file_path(const QString &path) { return ends_with_any(path, kVideoExtensions); }
bool is_data_file_path(const QString &path) { return ends_with_any(path, kDataExtensions); }
bool is_droppable_file_path(const QString &path) { return is_video_file_path(path) || is_data_file_path(path); }

} // namespace qor

// Lets a hook stand in for an action. Callers that write if (probe_input(...)) test whether there
// is an answer, so an answer of false also replaces the action. Callers that read the value use it
// as the action's own result. nullopt means the real action runs.
std::optional<bool> AnalysisController::probe_input(const QString &action) const {
    if (input_probe) return input_probe(action);
    return std::nullopt;
}

// Walks up the parents, so a child of the container or the overlay counts too. A null widget, such
// as no focus or no child at a point, gives false.
bool AnalysisController::is_video_area_widget(QWidget *widget) const {
    QGraphicsView *gv = owner->gv;
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (w == owner->video_container || w == owner->drop_overlay) return true;
        if (gv && (w == gv || w == gv->viewport())) return true;
    }
    return false;
}

// Checks the viewport as well, since Qt's item views receive mouse and drag events there while
// keys go to the view itself.
bool AnalysisController::is_unit_list_widget(QObject *watched) const {
    UnitListView *list = owner->unit_list_widget;
    return list && watched && (watched == list || watched == list->viewport());
}

void AnalysisController::exit_area_mode_from_input() {
    if (probe_input(QStringLiteral("exit_area_mode"))) return;
    leave_area_mode();
    show_ready_status();
}

// Called before the edit reaches its widget, so that the queued undo state holds the values from
// before it.
void AnalysisController::queue_input_snapshot() {
    if (probe_input(QStringLiteral("queue_undo_state"))) return;
    queue_undo_state(QStringLiteral("unit"));
}

void AnalysisController::load_dropped_data_files(const QStringList &paths) {
    if (probe_input(QStringLiteral("load_data_files"))) return;
    owner->load_data_files(paths);
}

void AnalysisController::open_dropped_video(const QString &path, bool ensure_unit) {
    if (probe_input(QStringLiteral("load_video"))) return;
    // The unit has to exist before the video is loaded. File drops pass false and skip this step.
    if (ensure_unit) ensure_unit_ready_for_video_open();
    if (owner->video_service) owner->video_service->load_video(path, true);
}

// Hands the unit creation code its way back into the window. The hooks hold this controller's
// address, so they must not be kept beyond its life.
qor::UnitCreationHooks AnalysisController::unit_creation_hooks() {
    qor::UnitCreationHooks hooks;
    hooks.save_project_undo_state = [this] { owner->save_undo_state(QStringLiteral("project")); };
    hooks.invalidate_lob_cache_all = [this] { owner->invalidate_lob_cache(); };
    hooks.refresh_unit_list = [this](const QString &unit) { owner->refresh_unit_list(unit); };
    hooks.load_video = [this](const QString &unit) {
        const QString path = owner->Video_paths.value(unit).trimmed();
        // A unit whose stored path is blank is left without a load.
        if (!path.isEmpty() && owner->video_service) owner->video_service->load_video(path, false);
    };
    hooks.dataupdate = [this] { owner->dataupdate(); };
    hooks.refresh_line_settings_tab = [this] { owner->refresh_line_settings_tab(); };
    hooks.refresh_lob_tab_preserving_layout = [this] { owner->refresh_lob_tab(true); };
    hooks.is_bulk_loading = [this] { return owner->bulk_loading; };
    hooks.refuse_not_a_video = [this](const QString &path) {
        if (owner->video_service) owner->video_service->refuse_not_a_video(path, false);
    };
    return hooks;
}

QStringList AnalysisController::add_units_from_videos(const QStringList &paths) {
    if (probe_input(QStringLiteral("add_units_from_videos"))) return {};
    return qor::add_units_from_videos(*owner, paths, unit_creation_hooks());
}

QString AnalysisController::ensure_unit_ready_for_video_open() {
    return qor::ensure_unit_ready_for_video_open(*owner, unit_creation_hooks());
}

// True stops the event and false lets it go on to the watched object. Several branches below just
// queue an undo state and then fall through, because the widget still has to do the edit.
bool AnalysisController::handle_event_filter(QObject *watched, QEvent *event) {
    CWidget *w = owner;
    if (!watched || !event) return false;
    const QEvent::Type type = event->type();

    // Drawing the work area on the video.
    if (watched == w->drop_overlay && is_area_drag_event(type) && w->analysis_area_mode &&
        w->is_analysis_workspace_tab()) {
        // The cast relies on is_area_drag_event, which admits three mouse types and nothing else.
        auto *me = static_cast<QMouseEvent *>(event);
        const QPoint pos = me->position().toPoint();
        if (type == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
            if (!probe_input(QStringLiteral("area_drag_start"))) {
                // A set origin means that a drag is under way. Moves and releases without one fall
                // through to the later rules.
                w->ai_range_drag_origin = pos;
                if (w->ai_range_rubber_band) {
                    w->ai_range_rubber_band->setGeometry(QRect(pos, QSize()));
                    w->ai_range_rubber_band->show();
                }
            }
            // Consumed even when the probe answered, so the press does not reach the overlay.
            return true;
        }
        if (type == QEvent::MouseButtonPress && me->button() == Qt::RightButton) {
            exit_area_mode_from_input();
            return true;
        }
        if (type == QEvent::MouseMove && w->ai_range_drag_origin) {
            // The pointer may move up or left of the origin; normalized() swaps the corners so
            // that the band still gets a positive size.
            if (w->ai_range_rubber_band)
                w->ai_range_rubber_band->setGeometry(QRect(*w->ai_range_drag_origin, pos).normalized());
            return true;
        }
        if (type == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton && w->ai_range_drag_origin) {
            const QRect rect = QRect(*w->ai_range_drag_origin, pos).normalized();
            // Reset after the rectangle has been computed from it and before the handler runs, so
            // the drag is already over when the handler acts.
            w->ai_range_drag_origin.reset();
            if (w->ai_range_rubber_band) w->ai_range_rubber_band->hide();
            // Recorded ahead of the probe, so the selection is known even when the probe takes the
            // handler's place.
            last_area_selection = rect;
            if (!probe_input(QStringLiteral("finish_area_selection")) && finish_area_selection_handler)
                finish_area_selection_handler(rect);
            return true;
        }
    }

    // Undo and redo on the shortcut announcement, whatever the receiver.
    // Accepting it as well keeps Qt from offering the same press to each
    // parent in turn, which would run the step once per widget.
    if (type == QEvent::ShortcutOverride) {
        auto *ke = static_cast<QKeyEvent *>(event);
        if (is_undo_key(ke)) {
            ke->accept();
            if (!probe_input(QStringLiteral("handle_undo_shortcut"))) w->handle_undo_shortcut();
            return true;
        }
        if (is_redo_key(ke)) {
            ke->accept();
            if (!probe_input(QStringLiteral("handle_redo_shortcut"))) w->handle_redo_shortcut();
            return true;
        }
        // On the focused video Return adds a row (the key map): the window's
        // Return shortcut, which moves the table's cell, must not take it.
        if (is_add_row_key(ke) && is_video_area_widget(qobject_cast<QWidget *>(watched))) {
            // Unlike undo, nothing is done yet: the key press that follows goes on to
            // handle_keypress, which adds the row.
            ke->accept();
            return true;
        }
    }
    // An accepted override is still followed by the key press itself: the
    // step has run, so the press must reach neither the widgets nor the key
    // map, where Ctrl+Z would also step the video back.
    if (type == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(event);
        if (is_undo_key(ke) || is_redo_key(ke)) {
            ke->accept();
            return true;
        }
    }

    // Key presses on the unit list and the work table.
    if (type == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(event);
        const int key = ke->key();
        if (is_unit_list_widget(watched)) {
            // Must be settled here, because Delete in handle_keypress removes table rows whatever
            // has the focus.
            if (key == Qt::Key_Delete) {
                if (!probe_input(QStringLiteral("delete_selected_units"))) delete_selected_units();
                return true;
            }
            if (key == Qt::Key_F2) {
                if (!probe_input(QStringLiteral("begin_unit_inline_rename"))) begin_unit_inline_rename();
                return true;
            }
        }
        if (is_table_related_widget(watched)) {
            if (key == Qt::Key_F2) {
                const auto probed = probe_input(QStringLiteral("fill_selected_cells_from_current"));
                // Consumed when cells were filled. Otherwise the press goes on, past the capture
                // test below, to the table.
                if (probed ? *probed : fill_selected_cells_from_current()) return true;
            }
            // While a cell's text is being edited, Space has to reach the editor as a character.
            if (key == Qt::Key_Space && !is_editing_table_text()) {
                const auto probed = probe_input(QStringLiteral("toggle_selected_valid_cells"));
                if (probed ? *probed : toggle_selected_valid_cells()) return true;
            }
            if (key == Qt::Key_Delete) {
                if (!probe_input(QStringLiteral("delete_selected_rows"))) delete_selected_rows();
                return true;
            }
            // Does not return: the table still needs the key to make the edit, and the snapshot
            // comes ahead of it.
            if (should_capture_table_edit(ke)) queue_input_snapshot();
        }
    }

    // The unit list's own mouse handling and its internal drags.
    if (is_unit_list_widget(watched)) {
        if (handle_unit_list_mouse_event(event)) return true;
        if (type == QEvent::DragEnter || type == QEvent::DragMove) {
            auto *de = static_cast<QDragMoveEvent *>(event);
            // A drag from another program has no source widget, so it fails this test and stays
            // available to the rules further down.
            if (is_unit_list_widget(de->source())) {
                de->setDropAction(Qt::MoveAction);
                de->accept();
                return true;
            }
        } else if (type == QEvent::Drop) {
            auto *de = static_cast<QDropEvent *>(event);
            if (move_selected_units_by_drop(de)) {
                // Set once the units have been moved; a drop that moved nothing is left to the
                // rules below.
                de->setDropAction(Qt::MoveAction);
                de->accept();
                return true;
            }
        }
    }

    // A double click on the table opens an editor: the point is taken first.
    if (type == QEvent::MouseButtonDblClick && w->TableWidget_QOR &&
        (watched == w->TableWidget_QOR || watched == w->TableWidget_QOR->viewport()))
        queue_input_snapshot();

    // The Interval and Type editors change the value by mouse and keys.
    if ((type == QEvent::MouseButtonPress || type == QEvent::Wheel || type == QEvent::KeyPress) &&
        ((w->spin_company_class && watched->metaObject()->inherits(w->spin_company_class)) ||
         (w->combo_company_class && watched->metaObject()->inherits(w->combo_company_class)))) {
        // A press or a wheel turn counts as an edit at once. A key counts if it steps, opens or
        // commits the value; a digit queues nothing here.
        bool editing = type != QEvent::KeyPress;
        if (!editing) {
            switch (static_cast<QKeyEvent *>(event)->key()) {
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space: editing = true; break;
            default: break;
            }
        }
        if (editing) queue_input_snapshot();
    }

    // Files dropped on the video or the left panel.
    if ((watched == w->drop_overlay || watched == w->left_panel) &&
        (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop)) {
        // Qt derives the drag enter and drag move events from QDropEvent, so one cast serves the
        // three types.
        auto *de = static_cast<QDropEvent *>(event);
        if (de->mimeData() && de->mimeData()->hasUrls()) {
            const QStringList paths = local_paths(de->mimeData());
            if (type == QEvent::DragEnter) {
                // One usable file among the dragged ones is enough to accept the drag; which files
                // are taken is decided at the drop.
                if (std::any_of(paths.begin(), paths.end(), qor::is_droppable_file_path)) {
                    de->acceptProposedAction();
                    return true;
                }
                return false;
            }
            // Qt sends moves after an accepted enter, so the paths are not tested again.
            if (type == QEvent::DragMove) {
                de->acceptProposedAction();
                return true;
            }
            // Dropping a.qor with b.xlsx loads both, while a.mp4 with b.qor falls through and
            // opens a.mp4 alone. The empty check is needed because all_of is true for an empty
            // list.
            if (!paths.isEmpty() && std::all_of(paths.begin(), paths.end(), qor::is_data_file_path)) {
                de->acceptProposedAction();
                load_dropped_data_files(paths);
                return true;
            }
            // value(0) gives an empty string for an empty list, which neither test below accepts.
            const QString first = paths.value(0);
            if (qor::is_video_file_path(first)) {
                de->acceptProposedAction();
                open_dropped_video(first, false);
                return true;
            }
            if (qor::is_data_file_path(first)) {
                de->acceptProposedAction();
                load_dropped_data_files({first});
                return true;
            }
        }
    }

    return false;
}

// Returns true when the key was used, and false to leave it to the caller. Keys that depend on
// focus come before the playback keys, so that Space on the table can toggle cells rather than the
// video.
bool AnalysisController::handle_keypress(QKeyEvent *event) {
    if (!event) return false;
    CWidget *w = owner;
    const int key = event->key();
    QWidget *focus = QApplication::focusWidget();
    qor::CMultiMedia *mp = w->mp;

    switch (key) {
    case Qt::Key_Escape:
        // Outside area mode Escape stays unhandled, so it keeps its usual meaning elsewhere.
        if (!w->analysis_area_mode) return false;
        exit_area_mode_from_input();
        if (!probe_input(QStringLiteral("refresh_assistant_panel")) && refresh_assistant_panel_handler)
            refresh_assistant_panel_handler();
        return true;
    case Qt::Key_F1:
        if (!probe_input(QStringLiteral("play_selected_interval"))) play_selected_interval();
        return true;
    case Qt::Key_Delete:
        if (!probe_input(QStringLiteral("delete_selected_rows"))) delete_selected_rows();
        return true;
    default: break;
    }

    if (key == Qt::Key_F2 && is_table_related_widget(focus)) {
        const auto probed = probe_input(QStringLiteral("fill_selected_cells_from_current"));
        if (probed ? *probed : fill_selected_cells_from_current()) return true;
    }

    // Passes on the result of the add, so the key counts as unhandled when another tab is open or
    // the video is still loading.
    if (is_add_row_key(event) && is_video_area_widget(focus)) return add_row_at_video_position();

    if (key == Qt::Key_Space) {
        if (is_editing_table_text()) return false;
        if (is_table_related_widget(focus)) {
            const auto probed = probe_input(QStringLiteral("toggle_selected_valid_cells"));
            // If no cell was toggled, Space goes on to start or pause the video.
            if (probed ? *probed : toggle_selected_valid_cells()) return true;
        }
        if (probe_input(QStringLiteral("toggle_play"))) return true;
        if (mp && mp->player) {
            switch (mp->player->playbackState()) {
            case QMediaPlayer::PlayingState: mp->pauseMedia(); break;
            case QMediaPlayer::PausedState: mp->player->play(); break;
            case QMediaPlayer::StoppedState:
                // From the stopped state, playback starts at the beginning, provided the playlist
                // label names something.
                if (w->lbl_playlist && !w->lbl_playlist->text().trimmed().isEmpty()) mp->playMedia(0);
                break;
            }
        }
        return true;
    }

    if (key == Qt::Key_Z || key == Qt::Key_X) {
        const int steps = key == Qt::Key_Z ? -1 : 1;
        // Z steps one frame back and X one forward. The key is used up even when there is no
        // player.
        if (!probe_input(steps < 0 ? QStringLiteral("step_back") : QStringLiteral("step_forward")) && mp)
            mp->step_frame(steps);
        return true;
    }

    int seek_delta = 0;
    switch (key) {
    case Qt::Key_A: seek_delta = -100; break;
    case Qt::Key_S: seek_delta = 100; break;
    case Qt::Key_Q: seek_delta = -1000; break;
    case Qt::Key_W: seek_delta = 1000; break;
    default: break;
    }
    if (seek_delta != 0) {
        // The distance is part of the action name, so the probe sees for example "seek-1000" for
        // Q.
        if (!probe_input(QStringLiteral("seek") + py::str(QVariant(seek_delta))) && mp) {
            const double base = w->bar ? w->bar->value() : 0;
            // With the bar at 5000, Q asks for 4000, which is snapped to a frame before the move.
            // The position update then uses the value that posMoveMedia returned, not the one
            // asked for.
            const qint64 target = mp->posMoveMedia(mp->snap_to_frame(base + seek_delta));
            mp->_emit_position_update(target, true);
        }
        return true;
    }

    // C and V count with Ctrl held; without it they fall through as unhandled.
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    if (key == Qt::Key_C && ctrl) {
        if (!probe_input(QStringLiteral("copy_selection_to_clipboard"))) copy_selection_to_clipboard();
        return true;
    }
    if (key == Qt::Key_V && ctrl) {
        if (!probe_input(QStringLiteral("paste_from_clipboard"))) paste_from_clipboard();
        return true;
    }
    return false;
}

bool AnalysisController::handle_mouse_double_click(QMouseEvent *event) {
    if (!event || event->button() != Qt::LeftButton) return false;
    // childAt expects coordinates of the owner, so the event must be one delivered to the window
    // itself. A point with no child there gives null and is refused.
    if (!is_video_area_widget(owner->childAt(event->position().toPoint()))) return false;
    return add_row_at_video_position();
}

bool AnalysisController::add_row_at_video_position() {
    CWidget *w = owner;
    if (!w->is_analysis_workspace_tab()) return false;
    // No row is added while a video is loading or its first frame is still pending. These checks
    // precede the probe, so they hold for it too.
    if (w->video_loading || w->pending_show_first_frame) return false;
    if (probe_input(QStringLiteral("tb_dataadd"))) return true;
    // Paused first, so that the playback position does not run on while the row is being added.
    if (w->mp) w->mp->pauseMedia();
    w->tb_dataadd();
    return true;
}

// Plays one span covering the selected rows, from the earliest start to the latest end. The stored
// span is also kept in last_interval_play.
void AnalysisController::play_selected_interval() {
    try {
        CWidget *w = owner;
        WorkTableView *table = w->TableWidget_QOR;
        if (!table) return;
        QList<int> rows = get_selected_rows();
        if (rows.isEmpty()) {
            const int current = table->currentRow();
            // With no selected rows the current row stands in, provided its index still lies
            // inside the table.
            if (current >= 0 && current < table->rowCount()) rows = {current};
        }
        if (rows.isEmpty()) return;
        const qor::WorkRows stored = w->units.value(w->current_unit);
        // A cell's text as shown (two decimals), else the stored row's value.
        auto cell_ms = [&](int row, int column) -> std::optional<double> {
            if (const auto item = table->item(row, column)) {
                // Cells hold seconds and the player takes milliseconds, so "1.25" becomes 1250.
                // Text that is not a number falls through to the stored row.
                const std::optional<double> v = py::parse_float(item->text());
                if (v) return *v * 1000.0;
            }
            if (row >= 0 && row < static_cast<int>(stored.size())) {
                const qor::WorkRow r = qor::normalize_unit_row(stored[static_cast<size_t>(row)]);
                return (column == qor::COL_START ? r.start : r.end) * 1000.0;
            }
            return std::nullopt;
        };
        std::optional<double> start, end;
        for (int row : rows) {
            // Rows of 1.00 to 2.50 and 4.00 to 5.25 give 1000 to 5250, so the gap between them is
            // played too. A row without a readable value is left out.
            if (const auto s = cell_ms(row, qor::COL_START)) start = start ? std::min(*start, *s) : *s;
            if (const auto e = cell_ms(row, qor::COL_END)) end = end ? std::max(*end, *e) : *e;
        }
        if (!start || !end || !w->mp) return;
        double a = *start, b = *end;
        // An end before its start is accepted by playing the same span in forward order.
        if (a > b) std::swap(a, b);
        if (probe_input(QStringLiteral("startIntervalPlay"))) {
            // The span is recorded here as well, so it can be read when the probe replaces
            // playback. The cast drops fractions of a millisecond.
            last_interval_play = {static_cast<qint64>(a), static_cast<qint64>(b)};
            return;
        }
        last_interval_play = {static_cast<qint64>(a), static_cast<qint64>(b)};
        w->mp->startIntervalPlay(last_interval_play->first, last_interval_play->second);
    } catch (const std::exception &e) {
        std::cout << "Interval play error: " << e.what() << std::endl;
    }
}
