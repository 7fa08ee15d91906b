// The unit list's operations: selection queries, the list's own mouse
// handling, switching to a unit, the list refresh, and renaming, deleting,
// reordering and sorting units.
#include "app/controllers/ai_controller.h"
#include "app/controllers/analysis_controller.h"
#include "app/controllers/unit_list_selection.h"
#include "app/i18n.h"
#include "app/media_player.h"
#include "app/models/unit_names.h"
#include "app/pyvalues.h"
#include "app/controllers/video_service.h"
#include "app/ui/unit_creation.h"
#include "app/ui/unit_list_cells.h"
#include "main/cwidget.h"

#include <QApplication>
#include <QDropEvent>
#include <QFrame>
#include <QGraphicsVideoItem>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cstdio>

using qor::i18n::tr_ui;

// ---- the stores

bool AnalysisController::rename_unit_everywhere(CWidget &w, const QString &old_name, const QString &new_name) {
    if (!qor::rename_unit_in_stores(w, old_name, new_name)) return false;
    // Steps back in the line settings keep the unit's placement under its new name.
    qor::rename_unit_in_line_settings_history(w.line_settings_undo_stack, w.line_settings_redo_stack, old_name,
                                              new_name);
    if (w.ai_controller) {
        for (auto &stage : w.ai_controller->_workflow_status) stage.second.rename_to_end(old_name, new_name);
    }
    // Stores that name the unit inside their entries follow it too, so that
    // ranges, labels, report context and LOB placements stay with the unit.
    if (w.ai_unit_ranges.contains(old_name)) {
        const QVariant v = w.ai_unit_ranges.take(old_name);
        w.ai_unit_ranges.insert(new_name, v);
    }
    for (auto it = w.ai_unit_ranges.begin(); it != w.ai_unit_ranges.end(); ++it) {
        QVariantList entries = it.value().toList();
        bool changed = false;
        for (QVariant &e : entries) {
            QVariantMap m = e.toMap();
            if (m.value(QStringLiteral("name")).toString() == old_name) {
                m.insert(QStringLiteral("name"), new_name);
                e = m;
                changed = true;
            }
        }
        if (changed) it.value() = entries;
    }
    for (QVariant &e : w.ai_part_labels) {
        QVariantMap m = e.toMap();
        if (m.value(QStringLiteral("unit_name")).toString() == old_name) {
            m.insert(QStringLiteral("unit_name"), new_name);
            e = m;
        }
    }
    if (w.ai_report_context.contains(old_name)) {
        const QVariant v = w.ai_report_context.take(old_name);
        w.ai_report_context.insert(new_name, v);
    }
    // The renamed unit's segments get new keys, so the next LOB rebuild puts
    // them back on the unit's own lane; its old placements are not carried over.
    w.invalidate_lob_cache();
    return true;
}

void AnalysisController::drop_units_everywhere(CWidget &w, const QStringList &names) {
    qor::drop_units_from_stores(w, names);
    if (w.ai_controller) {
        for (auto &stage : w.ai_controller->_workflow_status)
            for (const QString &n : names) stage.second.remove(n);
    }
    w.invalidate_lob_cache();
}

// ---- selection queries

QString AnalysisController::get_unit_name_at_row(int row) const {
    UnitListView *v = owner->unit_list_widget;
    if (!v) return {};
    const auto it = v->item(row, 1);
    return it ? it->text().trimmed() : QString();
}

QList<int> AnalysisController::get_selected_unit_rows() const {
    QList<int> rows;
    UnitListView *v = owner->unit_list_widget;
    if (!v || !v->selectionModel()) return rows;
    for (const QModelIndex &i : v->selected_indexes())
        if (!rows.contains(i.row())) rows.append(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

QStringList AnalysisController::get_selected_unit_names() const {
    QStringList names;
    for (int r : get_selected_unit_rows()) {
        const QString n = get_unit_name_at_row(r);
        if (!n.isEmpty()) names.append(n);
    }
    return names;
}

int AnalysisController::get_current_unit_row() const {
    return owner->unit_list_widget ? owner->unit_list_widget->currentRow() : -1;
}

QString AnalysisController::get_selected_unit_name() const {
    const int row = get_current_unit_row();
    if (row >= 0) return get_unit_name_at_row(row);
    const QStringList names = get_selected_unit_names();
    return names.isEmpty() ? QString() : names.first();
}

void AnalysisController::select_unit_rows(const QStringList &unit_names, const std::optional<QString> &current) {
    UnitListView *v = owner->unit_list_widget;
    if (!v || !v->selectionModel()) return;
    QItemSelectionModel *sm = v->selectionModel();
    sm->clearSelection();
    QItemSelection sel;
    for (int r = 0; r < v->rowCount(); ++r) {
        const QString n = get_unit_name_at_row(r);
        if (!n.isEmpty() && unit_names.contains(n))
            sel.select(v->model()->index(r, 0), v->model()->index(r, v->columnCount() - 1));
    }
    sm->select(sel, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (current) {
        const int row = static_cast<int>(owner->unit_order.indexOf(*current));
        if (row >= 0) sm->setCurrentIndex(v->model()->index(row, 1), QItemSelectionModel::NoUpdate);
    }
}

void AnalysisController::select_single_unit_row(int row) {
    UnitListView *v = owner->unit_list_widget;
    if (!v || !v->selectionModel() || row < 0 || row >= v->rowCount()) return;
    QItemSelectionModel *sm = v->selectionModel();
    sm->clearSelection();
    sm->setCurrentIndex(v->model()->index(row, 1), QItemSelectionModel::NoUpdate);
    sm->select(v->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    owner->update_unit_selection_count();
}

void AnalysisController::toggle_all_unit_checks() {
    UnitListView *v = owner->unit_list_widget;
    if (!v || !v->selectionModel() || owner->unit_order.isEmpty()) return;
    if (get_selected_unit_rows().size() < owner->unit_order.size()) {
        const QItemSelection all(v->model()->index(0, 1), v->model()->index(v->rowCount() - 1, 1));
        v->selectionModel()->select(all, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    } else {
        v->selectionModel()->clearSelection();
    }
    owner->update_unit_selection_count();
    owner->refresh_ai_unit_status_table();
}

void AnalysisController::on_unit_list_selection_changed() {
    owner->update_unit_selection_count();
    if (!owner->current_unit.isEmpty() && get_selected_unit_name() == owner->current_unit) {
        owner->refresh_ai_unit_range_table();
        owner->refresh_ai_range_graphics();
    }
}

// ---- switching

void AnalysisController::select_unit(const QString &unit_name) {
    if (unit_name.isEmpty() || !owner->units.contains(unit_name) || auto_classify_running()) return;
    _pending_unit_switch = unit_name;
    _apply_pending_unit_switch();
    const int row = static_cast<int>(owner->unit_order.indexOf(unit_name));
    if (row >= 0 && owner->unit_list_widget) owner->unit_list_widget->setCurrentCell(row, 1);
}

void AnalysisController::on_unit_list_double_clicked(int row) {
    if (row < 0) row = get_current_unit_row();
    const QString name = get_unit_name_at_row(row);
    if (name.isEmpty() || !owner->units.contains(name) || name == owner->current_unit) return;
    _pending_unit_switch = name;
    _apply_pending_unit_switch();
}

namespace {
// Puts the main player on the unit's video, or stops it when the unit has none.
void show_unit_video(CWidget *w, const QString &unit) {
    const QString path = w->Video_paths.value(unit).trimmed();
    if (!path.isEmpty()) {
        if (w->video_service) w->video_service->load_video(path, false);
        return;
    }
    if (w->video_service) w->video_service->show_no_video();
}
} // namespace

void AnalysisController::_apply_pending_unit_switch() {
    if (!_pending_unit_switch) return;
    const QString target = *_pending_unit_switch;
    if (!owner->units.contains(target) || target == owner->current_unit) return;
    // A running classification replaces the rows the table shows.
    if (auto_classify_running()) return;
    if (owner->analysis_area_mode) leave_area_mode();
    owner->current_unit = target;
    owner->ai_analysis_current_unit = target;
    try {
        owner->dataupdate();
        // A unit without a video must not leave the previous unit's video in the player.
        show_unit_video(owner, target);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "model change error: %s\n", e.what());
    }
    owner->set_ai_range_mode(std::nullopt);
    owner->refresh_ai_unit_range_table();
    owner->refresh_ai_range_graphics();
    owner->refresh_ai_video_table();
    owner->refresh_ai_part_label_table();
    if (owner->video_service) owner->video_service->set_video_overlay_text(target);
    refresh_area_graphics();
    update_area_button_state();
    owner->update_work_table_process_title();
    if (owner->unit_list_widget) owner->unit_list_widget->update_active_unit_visuals();
    if (owner->ai_workflow_assistant_panel) owner->ai_workflow_assistant_panel->refresh_if_shown();
}

namespace {

// The list's current row and selection as a refresh of it leaves them.
void select_listed_units(AnalysisController &c, const QString &target,
                         const std::optional<QStringList> &names_to_select) {
    CWidget *owner = c.owner;
    UnitListView *v = owner->unit_list_widget;
    int row = static_cast<int>(owner->unit_order.indexOf(target));
    if (row < 0) row = 0;
    v->setCurrentCell(row, 1);
    if (names_to_select) {
        c.select_unit_rows(*names_to_select, target);
    } else if (QItemSelectionModel *sm = v->selectionModel()) {
        sm->clearSelection();
        sm->select(v->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    owner->current_unit = c.get_unit_name_at_row(v->currentRow());
    v->update_active_unit_visuals();
    owner->update_work_table_process_title();
}

// True when the list's rows are these units, in this order.
bool lists_units(const UnitListView &v, const QStringList &order) {
    if (v.rowCount() != order.size()) return false;
    for (int r = 0; r < order.size(); ++r)
        if (v.list_model->unit_at(r) != order[r]) return false;
    return true;
}

} // namespace

void AnalysisController::refresh_unit_list(const std::optional<QString> &unit_to_select,
                                           const std::optional<QStringList> &names_to_select) {
    qor::sync_unit_order(*owner);
    UnitListView *v = owner->unit_list_widget;
    if (!v) return;
    const QSignalBlocker block(v);
    v->setUpdatesEnabled(false);
    const QString target = unit_to_select.value_or(owner->current_unit);
    v->refresh_from_source(std::max(0, static_cast<int>(owner->unit_order.indexOf(target))));
    if (v->rowCount() == 0) {
        owner->current_unit.clear();
        owner->update_work_table_process_title();
        v->setUpdatesEnabled(true);
        return;
    }
    select_listed_units(*this, target, names_to_select);
    v->setUpdatesEnabled(true);
    owner->update_unit_selection_count();
}

void qor::select_unit_in_list(AnalysisController &c, const QString &unit) {
    CWidget *owner = c.owner;
    qor::sync_unit_order(*owner);
    UnitListView *v = owner->unit_list_widget;
    if (!v || v->rowCount() == 0 || !lists_units(*v, owner->unit_order)) {
        c.refresh_unit_list(unit);
        return;
    }
    {
        const QSignalBlocker block(v);
        select_listed_units(c, unit, std::nullopt);
    }
    owner->update_unit_selection_count();
}

void AnalysisController::refresh_unit_video_label(const QString &unit_name) {
    if (!owner->unit_order.contains(unit_name) || !owner->unit_list_widget) return;
    owner->unit_list_widget->refresh_unit_by_name(unit_name);
}

void AnalysisController::restore_current_analysis_context() {
    if (owner->bulk_loading || !owner->units.contains(owner->current_unit)) return;
    try {
        owner->dataupdate();
        const QString path = owner->Video_paths.value(owner->current_unit).trimmed();
        if (!path.isEmpty()) {
            if (owner->video_service) owner->video_service->load_video(path, false);
        } else {
            if (owner->video_service) owner->video_service->show_no_video();
            if (owner->video_service) owner->video_service->fit_video_view();
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "analysis context restore error: %s\n", e.what());
    }
    qor::select_unit_in_list(*this, owner->current_unit);
    refresh_area_graphics();
    update_area_button_state();
}

// ---- the list's mouse handling

QPoint AnalysisController::get_event_position(const QMouseEvent *event) { return event->position().toPoint(); }

bool AnalysisController::handle_unit_list_mouse_event(QEvent *event) {
    UnitListView *v = owner->unit_list_widget;
    if (!v || !event) return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::Leave || type == QEvent::Hide) {
        hide_unit_drop_indicator();
        return false;
    }
    if (type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease)
        return false;
    auto *me = static_cast<QMouseEvent *>(event);
    const QPoint pos = get_event_position(me);
    const QModelIndex idx = v->indexAt(pos);
    const bool on_row = idx.isValid() && idx.row() < owner->unit_order.size();
    auto clear_drag = [this] {
        owner->_unit_drag_rows.reset();
        owner->_unit_drag_pressed_row = -1;
        owner->_unit_drag_start_pos = QPoint();
        owner->_unit_drag_active = false;
    };

    if (type == QEvent::MouseButtonDblClick) {
        if (me->button() != Qt::LeftButton || !on_row) return false;
        clear_drag();
        on_unit_list_double_clicked(idx.row());
        return true;
    }
    if (type == QEvent::MouseButtonPress) {
        if (me->button() != Qt::LeftButton) return false;
        if (on_row && idx.column() == 0) {
            const bool selected = v->is_row_selected(idx.row());
            v->selectionModel()->select(idx, (selected ? QItemSelectionModel::Deselect : QItemSelectionModel::Select) |
                                                 QItemSelectionModel::Rows);
            owner->update_unit_selection_count();
            return true;
        }
        if (me->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) return false;
        if (!on_row) return false;
        if (v->is_row_selected(idx.row())) {
            owner->_unit_drag_rows = get_selected_unit_rows();
        } else {
            select_single_unit_row(idx.row());
            owner->_unit_drag_rows = QList<int>{idx.row()};
        }
        owner->_unit_drag_pressed_row = idx.row();
        owner->_unit_drag_start_pos = pos;
        owner->_unit_drag_active = false;
        return true;
    }
    if (type == QEvent::MouseMove) {
        if (!owner->_unit_drag_rows) return false;
        if (!(me->buttons() & Qt::LeftButton)) {
            hide_unit_drop_indicator();
            clear_drag();
            return false;
        }
        if (!owner->_unit_drag_active &&
            (pos - owner->_unit_drag_start_pos).manhattanLength() >= QApplication::startDragDistance())
            owner->_unit_drag_active = true;
        if (owner->_unit_drag_active) show_unit_drop_indicator(get_unit_drop_insert_row(pos));
        return true;
    }
    // release
    if (!owner->_unit_drag_rows) return false;
    const QList<int> rows = *owner->_unit_drag_rows;
    const bool active = owner->_unit_drag_active;
    const int pressed = owner->_unit_drag_pressed_row;
    hide_unit_drop_indicator();
    clear_drag();
    if (active) move_selected_units_to_row(get_unit_drop_insert_row(pos), rows);
    else select_single_unit_row(pressed);
    return true;
}

// ---- rename

void AnalysisController::add_unit_via_dialog() {
    qor::UnitCreationHooks hooks;
    hooks.save_project_undo_state = [this] { owner->save_undo_state(QStringLiteral("project")); };
    hooks.invalidate_lob_cache_all = [this] { owner->invalidate_lob_cache(); };
    hooks.refresh_unit_list = [this](const QString &unit) { refresh_unit_list(unit); };
    hooks.load_video = [this](const QString &unit) {
        const QString path = owner->Video_paths.value(unit).trimmed();
        if (!path.isEmpty() && owner->video_service) owner->video_service->load_video(path, false);
    };
    hooks.dataupdate = [this] { owner->dataupdate(); };
    hooks.refresh_line_settings_tab = [this] { owner->refresh_line_settings_tab(); };
    hooks.refresh_lob_tab_preserving_layout = [this] { owner->refresh_lob_tab(true); };
    hooks.is_bulk_loading = [this] { return owner->bulk_loading; };
    if (owner->prompter) qor::add_unit_via_dialog(*owner->prompter, owner, *owner, hooks);
}

void AnalysisController::rename_selected_unit_via_dialog() {
    QStringList targets = get_selected_unit_names();
    if (targets.isEmpty() && !owner->current_unit.isEmpty()) targets = {owner->current_unit};
    const QString title = tr_ui(QStringLiteral("title_rename_unit"), QStringLiteral("Rename Unit Input"));
    if (!owner->prompter) return;
    if (targets.size() != 1) {
        owner->prompter->information(owner, title,
                                     tr_ui(QStringLiteral("msg_rename_single_select"),
                                           QStringLiteral("Please select exactly one process to rename.")));
        return;
    }
    const QString old_name = targets.first();
    const auto answer = owner->prompter->getText(
        owner, title,
        tr_ui(QStringLiteral("msg_rename_unit_prompt"), QStringLiteral("\"{name}\" rename to:"),
              {{QStringLiteral("name"), old_name}}),
        old_name);
    if (!answer) return;
    const QString requested = answer->trimmed();
    if (requested.isEmpty() || requested == old_name) return;
    rename_unit(old_name, requested);
}

void AnalysisController::begin_unit_inline_rename() { rename_selected_unit_via_dialog(); }

bool AnalysisController::rename_unit(const QString &old_name, const QString &requested_name) {
    if (!owner->units.contains(old_name)) return false;
    const QString trimmed = py::strip(requested_name);
    if (!owner->prompter || !qor::validate_unit_name_for_excel(*owner->prompter, owner, trimmed)) return false;
    const QString new_name = qor::make_unique_unit_name(*owner, trimmed, old_name);
    if (new_name.isEmpty()) return false;
    owner->save_undo_state(QStringLiteral("project"));
    owner->invalidate_lob_cache();
    const bool was_current = owner->current_unit == old_name;
    rename_unit_everywhere(*owner, old_name, new_name);
    if (owner->mp) owner->mp->posMoveMedia(0);
    owner->current_pos = 0;
    owner->current_unit = new_name;
    owner->ai_analysis_current_unit = new_name;
    refresh_unit_list(new_name);
    // The renamed unit is now current: the player must hold its video, not the
    // previously current unit's.
    if (!was_current) {
        if (owner->analysis_area_mode) leave_area_mode();
        show_unit_video(owner, new_name);
    }
    if (owner->video_service) owner->video_service->set_video_overlay_text(new_name);
    owner->refresh_ai_report_units(owner->ai_reports.contains(new_name) ? std::optional<QString>(new_name)
                                                                        : std::nullopt);
    owner->dataupdate();
    owner->refresh_ai_unit_status_table();
    refresh_area_graphics();
    update_area_button_state();
    owner->update_work_table_process_title();
    owner->mark_line_settings_dirty();
    return true;
}

void AnalysisController::on_unit_list_item_changed(const UnitListItemProxy &item) {
    if (!item.model() || owner->unit_list_rename_in_progress || item.column() != 1) return;
    const int row = item.row();
    if (row < 0 || row >= owner->unit_order.size()) return;
    const QString old_name = owner->unit_order[row];
    const QString text = item.text().trimmed();
    if (text == old_name) {
        if (owner->unit_list_widget) owner->unit_list_widget->refresh_unit(row);
        return;
    }
    owner->unit_list_rename_in_progress = true;
    bool ok = false;
    try {
        ok = !text.isEmpty() && rename_unit(old_name, text);
    } catch (...) {
        owner->unit_list_rename_in_progress = false;
        throw;
    }
    // The row shows the old name again; the current unit stays current, so the
    // player keeps showing the current unit's video.
    if (!ok) {
        const QString keep = owner->units.contains(owner->current_unit) ? owner->current_unit : old_name;
        refresh_unit_list(keep, QStringList{old_name});
    }
    owner->unit_list_rename_in_progress = false;
}

// ---- delete

void AnalysisController::delete_selected_units() {
    const QStringList targets = get_selected_unit_names();
    if (targets.isEmpty() || !owner->prompter) return;
    const auto answer = owner->prompter->question(
        owner, tr_ui(QStringLiteral("title_delete_units"), QStringLiteral("Delete Processes")),
        tr_ui(QStringLiteral("msg_delete_units"), QStringLiteral("Delete {count} selected process(es)?"),
              {{QStringLiteral("count"), static_cast<int>(targets.size())}}),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    owner->save_undo_state(QStringLiteral("project"));
    owner->invalidate_lob_cache();
    const int noted = std::max<qsizetype>(0, owner->unit_order.indexOf(owner->current_unit));
    drop_units_everywhere(*owner, targets);
    if (owner->analysis_area_mode) leave_area_mode();
    if (!owner->unit_order.isEmpty()) {
        const int at = std::min<int>(noted, static_cast<int>(owner->unit_order.size()) - 1);
        const QString next = owner->unit_order[at];
        owner->current_unit = next;
        owner->ai_analysis_current_unit = next;
        owner->rotation_angle = owner->Video_rotations.value(next, 0);
        refresh_unit_list(next);
        owner->dataupdate();
        show_unit_video(owner, next);
        refresh_area_graphics();
        update_area_button_state();
        owner->update_work_table_process_title();
    } else {
        owner->current_unit.clear();
        owner->rotation_angle = 0;
        if (owner->video_item) owner->video_item->setRotation(0);
        refresh_unit_list();
        // No unit is current, so the table's model now has no rows: a reset
        // with the signals blocked empties the view without edit reactions.
        if (WorkTableView *t = owner->TableWidget_QOR) {
            const QSignalBlocker block(t);
            const QSignalBlocker block_selection(t->selectionModel());
            t->table_model->reset_source();
            t->selectionModel()->clear();
            // The empty table's picture is its own sheet, set and cleared with its rows.
            t->setStyleSheet(owner->get_table_background_stylesheet());
            owner->_table_display_unit.reset();
        }
        if (owner->video_service) owner->video_service->show_no_video();
        owner->update_selection_info();
        owner->refresh_ai_unit_range_table();
        owner->refresh_ai_range_graphics();
        owner->refresh_ai_part_label_table();
        owner->refresh_ai_part_label_graphics();
        owner->refresh_ai_video_table();
        clear_area_graphics();
        update_area_button_state();
        owner->update_work_table_process_title();
    }
    owner->refresh_ai_report_units();
    owner->mark_line_settings_dirty();
}

void AnalysisController::remove_selected_units() { delete_selected_units(); }

// ---- reorder

int AnalysisController::get_unit_drop_insert_row(const QPoint &pos) const {
    UnitListView *v = owner->unit_list_widget;
    const int count = static_cast<int>(owner->unit_order.size());
    if (!v) return count;
    const QModelIndex idx = v->indexAt(pos);
    if (!idx.isValid()) return count;
    const QRect r = v->visualRect(idx);
    return pos.y() > r.top() + r.height() / 2.0 ? idx.row() + 1 : idx.row();
}

void AnalysisController::ensure_unit_drop_indicator() {
    UnitListView *v = owner->unit_list_widget;
    if (owner->_unit_drop_indicator || !v) return;
    auto *f = new QFrame(v->viewport());
    f->setObjectName(QStringLiteral("unit_drop_indicator"));
    f->setFixedHeight(std::max(3, owner->scale_px(3)));
    f->hide();
    owner->_unit_drop_indicator = f;
}

void AnalysisController::show_unit_drop_indicator(int insert_row) {
    UnitListView *v = owner->unit_list_widget;
    if (!v) return;
    ensure_unit_drop_indicator();
    QFrame *f = owner->_unit_drop_indicator;
    const int n = v->rowCount();
    int y = 0;
    if (n == 0) y = 0;
    else if (insert_row <= 0) y = v->rowViewportPosition(0);
    else if (insert_row >= n) y = v->rowViewportPosition(n - 1) + v->rowHeight(n - 1);
    else y = v->rowViewportPosition(insert_row);
    f->setGeometry(0, std::max(0, static_cast<int>(y - f->height() / 2.0)), v->viewport()->width(), f->height());
    f->raise();
    f->show();
}

void AnalysisController::hide_unit_drop_indicator() {
    if (owner->_unit_drop_indicator) owner->_unit_drop_indicator->hide();
}

bool AnalysisController::move_selected_units_to_row(int insert_row, const std::optional<QList<int>> &given) {
    QList<int> rows = given && !given->isEmpty() ? *given : get_selected_unit_rows();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.isEmpty()) return false;
    const QStringList order = owner->unit_order;
    QStringList moving;
    QList<int> moving_rows;
    for (int r : rows)
        if (r >= 0 && r < order.size() && owner->units.contains(order[r])) {
            moving.append(order[r]);
            moving_rows.append(r);
        }
    if (moving.isEmpty()) return false;
    int at = std::clamp(insert_row, 0, static_cast<int>(order.size()));
    for (int r : moving_rows)
        if (r < insert_row) --at;
    at = std::max(0, at);
    QStringList others;
    for (int r = 0; r < order.size(); ++r)
        if (!moving_rows.contains(r)) others.append(order[r]);
    QStringList next = others.mid(0, at) + moving + others.mid(at);
    if (next == order) return true;
    owner->save_undo_state(QStringLiteral("project"));
    owner->unit_order = next;
    // The current unit stays current; the moved block stays selected.
    const QString keep = owner->units.contains(owner->current_unit) ? owner->current_unit : moving.first();
    refresh_unit_list(keep, moving);
    owner->mark_line_settings_dirty();
    if (!owner->bulk_loading) owner->schedule_lob_refresh();
    return true;
}

bool AnalysisController::move_selected_units_by_drop(QDropEvent *event) {
    UnitListView *v = owner->unit_list_widget;
    if (!event || !v || event->source() != v) return false;
    const QPoint pos = event->position().toPoint();
    const QModelIndex idx = v->indexAt(pos);
    int insert = static_cast<int>(owner->unit_order.size());
    // Qt's own drop indicator position is not public on the view; the half of
    // the row under the point decides as for the list's own drag.
    if (idx.isValid()) insert = get_unit_drop_insert_row(pos);
    return move_selected_units_to_row(insert);
}

// ---- sort

void AnalysisController::sort_units_by_name_with_confirm() {
    if (owner->unit_order.size() <= 1) return;
    owner->_unit_sort_ascending = !owner->_unit_sort_ascending;
    const bool ascending = owner->_unit_sort_ascending;
    QStringList order = owner->unit_order;
    std::vector<std::pair<QString, QString>> keyed;
    for (const QString &n : order) keyed.emplace_back(py::casefold(n), n);
    std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto &a, const auto &b) {
        const std::u32string ka = py::to_u32(a.first), kb = py::to_u32(b.first);
        return ascending ? ka < kb : kb < ka;
    });
    QStringList sorted;
    for (const auto &k : keyed) sorted.append(k.second);
    const QStringList selected = get_selected_unit_names();
    owner->save_undo_state(QStringLiteral("project"));
    owner->unit_order = sorted;
    QString current = owner->current_unit;
    if (!owner->units.contains(current)) current = sorted.first();
    refresh_unit_list(current, selected.isEmpty() ? std::optional<QStringList>(QStringList{current})
                                                  : std::optional<QStringList>(selected));
    if (QPushButton *b = owner->btn_unit_sort) {
        b->setIcon(b->style()->standardIcon(ascending ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown));
        b->setToolTip(ascending ? tr_ui(QStringLiteral("tip_unit_sort_desc"),
                                        QStringLiteral("공정 이름 정렬 (현재: 오름차순, 클릭 시 내림차순)"))
                                : tr_ui(QStringLiteral("tip_unit_sort_asc"),
                                        QStringLiteral("공정 이름 정렬 (현재: 내림차순, 클릭 시 오름차순)")));
    }
    owner->mark_line_settings_dirty();
    if (!owner->bulk_loading) owner->schedule_lob_refresh();
}
