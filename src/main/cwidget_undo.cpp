// Undo and redo of the work table and the project.
//
// The history itself (qor::UndoHistory) knows nothing of widgets; this file
// binds it to the window's stores and views, and gives the analysis
// controller the operations the workspace calls.
#include "main/cwidget.h"

#include "app/controllers/analysis_controller.h"
#include "app/controllers/unit_list_selection.h"
#include "app/i18n.h"
#include "app/media_player.h"
#include "app/controllers/video_service.h"
#include "app/services/project_db_service.h"
#include "app/services/undo_snapshot_writer.h"
#include "app/ui/message_kinds.h"
#include "app/ui/unit_list_view.h"
#include "app/vidwork/schema.h"

#include <QGraphicsVideoItem>
#include <QLabel>
#include <QTabWidget>
#include <QUrl>

namespace {

qor::UndoScope scope_of(const QString &scope) {
    return scope == QStringLiteral("unit") ? qor::UndoScope::Unit : qor::UndoScope::Project;
}

} // namespace

void CWidget::create_undo_history() {
    // Folders of earlier runs that ended without closing are removed once per
    // process; a run that is still alive keeps its own.
    static bool stale_folders_checked = false;
    if (!stale_folders_checked) {
        stale_folders_checked = true;
        qor::UndoHistory::remove_stale_run_folders();
    }

    qor::UndoHooks hooks;
    hooks.current_unit = [this] { return current_unit; };
    hooks.unit_exists = [this](const QString &unit) { return !unit.isEmpty() && units.contains(unit); };
    hooks.table_cell = [this] {
        qor::UndoTableCell cell;
        if (TableWidget_QOR) {
            cell.row = TableWidget_QOR->currentRow();
            cell.col = TableWidget_QOR->currentColumn();
        }
        return cell;
    };
    hooks.capture_unit = [this](const QString &unit) { return qor::capture_unit_undo_state(*this, unit); };
    hooks.capture_project = [this] {
        return qor::ProjectUndoState{build_project_state_snapshot(), export_lob_layout_rows()};
    };
    hooks.restore_unit = [this](const qor::UnitUndoState &state, const qor::UndoTableCell &cell) {
        if (state.unit_name.isEmpty()) return;
        invalidate_lob_cache(state.unit_name);
        qor::restore_unit_undo_state(*this, state);
        rotation_angle = 0.0;
        if (video_item) video_item->setRotation(0.0);
        if (analysis_controller) {
            analysis_controller->sync_unit_cycle_state(state.unit_name, std::nullopt, false);
            // Only this unit changed: the list selects it and its row reads
            // its cycles again; the other rows keep their cells.
            qor::select_unit_in_list(*analysis_controller, state.unit_name);
            if (unit_list_widget) unit_list_widget->refresh_unit_cycles(state.unit_name);
            if (!bulk_loading && !is_initializing) mark_line_settings_dirty();
        } else {
            qor::vidwork::sync_unit_cycle_state(*this, state.unit_name);
            refresh_unit_list(state.unit_name);
        }
        if (analysis_controller) analysis_controller->dataupdate();
        restore_table_cell(cell);
        const QString path = state.video_path.trimmed();
        if (!path.isEmpty() && path != current_player_file() && video_service) video_service->load_video(path);
        if (path.isEmpty() && video_service) video_service->show_no_video();
    };
    hooks.restore_project = [this](const qor::ProjectUndoState &state, const QString &unit,
                                   const qor::UndoTableCell &cell) {
        _apply_project_state(state.project_state, state.lob_layout_rows,
                             lbl_excel_file ? lbl_excel_file->text() : QString(), unit);
        restore_table_cell(cell);
    };
    hooks.mark_project_dirty = [this] { mark_project_dirty(QStringLiteral("project")); };
    hooks.report_unreadable_snapshot = [this](const QString &path, const QString &error) {
        if (!prompter) return;
        qor::ui::show_message(prompter.get(), this, qor::ui::MessageKind::UndoFailed,
                          qor::i18n::tr_ui(QStringLiteral("msg_undo_snapshot_unreadable"),
                                     QStringLiteral("This undo step could not be read and has been removed.\n"
                                                    "{path}\n{error}"),
                                     {{QStringLiteral("path"), path}, {QStringLiteral("error"), error}}));
    };
    // A whole-project point's file is written on a worker: the change it
    // precedes need not wait for a whole project file.
    undo_history = std::make_unique<qor::UndoHistory>(std::move(hooks), qor::background_snapshot_files());
    history_limit = qor::UndoHistory::HISTORY_LIMIT;
}

QString CWidget::current_player_file() const {
    if (!mp || !mp->player) return {};
    const QUrl url = mp->player->source();
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

void CWidget::restore_table_cell(const qor::UndoTableCell &cell) {
    if (!TableWidget_QOR) return;
    if (cell.row >= 0 && cell.col >= 0 && cell.row < TableWidget_QOR->rowCount() &&
        cell.col < TableWidget_QOR->columnCount())
        TableWidget_QOR->setCurrentCell(cell.row, cell.col);
}

void CWidget::save_undo_state(const QString &scope) {
    if (analysis_controller) analysis_controller->save_undo_state(scope);
    else if (undo_history) undo_history->save_undo_state(scope_of(scope));
    // Marked also when no point was recorded (equal to the top, restore running).
    mark_project_dirty(scope);
}

void CWidget::save_project_undo_state(qor::ProjectUndoState present) {
    if (undo_history) undo_history->save_project_undo_state(std::move(present));
    mark_project_dirty(QStringLiteral("project"));
}

void CWidget::queue_undo_state(const QString &scope) {
    if (analysis_controller) analysis_controller->queue_undo_state(scope);
}

void CWidget::commit_pending_undo_state() {
    if (analysis_controller) analysis_controller->commit_pending_undo_state();
}

void CWidget::undo_table_action() {
    if (analysis_controller) analysis_controller->undo_table_action();
}

void CWidget::redo_table_action() {
    if (analysis_controller) analysis_controller->redo_table_action();
}

void CWidget::cleanup_undo_snapshots() {
    // Every file is written before the clean-up deletes it, the run's folder with them.
    qor::wait_for_snapshot_writes();
    if (analysis_controller) analysis_controller->cleanup_undo_snapshots();
    else if (undo_history) undo_history->cleanup_undo_snapshots();
}

void CWidget::handle_undo_shortcut() {
    QWidget *page = tabs ? tabs->currentWidget() : nullptr;
    if (page && page == lob_tab) undo_lob_action();
    else if (page && page == line_settings_tab) undo_line_settings();
    else undo_table_action();
}

void CWidget::handle_redo_shortcut() {
    QWidget *page = tabs ? tabs->currentWidget() : nullptr;
    if (page && page == lob_tab) redo_lob_action();
    else if (page && page == line_settings_tab) redo_line_settings();
    else redo_table_action();
}

// ---- the analysis controller's side of the history

void AnalysisController::save_undo_state(const QString &scope) {
    if (owner->undo_history) owner->undo_history->save_undo_state(scope_of(scope));
}

void AnalysisController::queue_undo_state(const QString &scope) {
    if (owner->undo_history) owner->undo_history->queue_undo_state(scope_of(scope));
}

void AnalysisController::commit_pending_undo_state() {
    if (owner->undo_history) owner->undo_history->commit_pending_undo_state();
}

void AnalysisController::undo_table_action() {
    if (owner->undo_history) owner->undo_history->undo_table_action();
}

void AnalysisController::redo_table_action() {
    if (owner->undo_history) owner->undo_history->redo_table_action();
}

void AnalysisController::cleanup_undo_snapshots() {
    if (owner->undo_history) owner->undo_history->cleanup_undo_snapshots();
}
