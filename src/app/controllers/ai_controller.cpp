/*
 * Keeps the run-time status of the AI workflow stages, works out which units a run acts on, and
 * fits the window's panels to AI mode. Status changes go through the qor::ai functions on the
 * _workflow_status map, followed by a refresh of the status table. The row and chip getters
 * combine that map with facts read from the window's stores at each call. Widgets are reached
 * through owner and tested for null before use.
 */
#include "app/controllers/ai_controller.h"

#include "app/controllers/ai_job_queue.h"
#include "app/controllers/background_job.h"
#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"
#include "app/ui/ai_analysis_panels.h"
#include "app/ui/misc_tabs.h"
#include "main/cwidget.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QSplitter>
#include <QTextBrowser>
#include <QTimer>

AIController::AIController(CWidget *w) : QObject(w), owner(w) {
    job_queue = new AIJobQueueManager(w, this, this);
    connect(job_queue, &AIJobQueueManager::queue_status_changed, this, &AIController::_on_queue_status_changed);
}

void AIController::begin_workflow_status(const QString &stage, const QStringList &unit_names) {
    qor::ai::begin_stage(_workflow_status, stage, unit_names);
    refresh_unit_status_table();
}

void AIController::begin_run_workflow_status(const QString &stage, const QStringList &unit_names) {
    // The copy has to come before begin_workflow_status changes the map; taken after it, a cancel
    // would put back the new run's own entries.
    status_before_run_[stage] = qor::ai::stage_entries(_workflow_status, stage);
    begin_workflow_status(stage, unit_names);
}

void AIController::progress_workflow_status(const QString &stage, const QString &unit_name) {
    // A false result skips the table refresh.
    if (!qor::ai::progress_stage(_workflow_status, stage, unit_name)) return;
    refresh_unit_status_table();
}

void AIController::finish_workflow_status(const QString &stage, const QStringList &successful) {
    qor::ai::finish_stage(_workflow_status, stage, successful);
    refresh_unit_status_table();
}

QString AIController::format_elapsed_seconds(double seconds) const {
    return qor::ai::format_elapsed_seconds(seconds, qor::i18n::current_language());
}

QStringList AIController::workflow_status_values(const QString &unit) const {
    return qor::ai::workflow_status_values(_workflow_status, qor::ai::facts_from_store(*owner, unit),
                                           owner->ai_unit_ranges, owner->ai_part_labels);
}

qor::ai::WorkflowChipValues AIController::workflow_chip_values(const QString &unit) const {
    return qor::ai::workflow_chip_values(_workflow_status, qor::ai::facts_from_store(*owner, unit),
                                         owner->ai_unit_ranges, owner->ai_part_labels);
}

QStringList AIController::get_checked_unit_names() const {
    CWidget *w = owner;
    // Stays empty when there is no unit list or no selection model; resolve_target_units receives
    // it either way.
    std::function<bool(int)> row_selected;
    if (w->unit_list_widget) {
        if (QItemSelectionModel *sel = w->unit_list_widget->selectionModel())
            row_selected = [sel](int r) { return sel->isRowSelected(r, QModelIndex()); };
    }
    const QStringList selected = w->analysis_controller ? w->analysis_controller->get_selected_unit_names() : QStringList();
    // The status table's marks: every unit not unchecked, in unit order.
    QStringList checked;
    {
        const QSet<QString> unchecked = get_unchecked_units_set();
        for (const QString &u : w->unit_order)
            if (!unchecked.contains(u)) checked.append(u);
    }
    // This method only gathers the candidates: list rows, the analysis selection, the current unit
    // and the checked units. Which of them wins is decided in resolve_target_units.
    return qor::ai::resolve_target_units(w->unit_order, row_selected, selected, w->current_unit, checked);
}





// The mode changes only the splitter sizes; the unit list is shown and the video management panel
// hidden in both modes.
void AIController::update_left_controls_visibility(bool ai_mode) {
    CWidget *w = owner;
    if (w->unit_list_widget) w->unit_list_widget->show();
    if (w->unit_button_panel) w->unit_button_panel->show();
    if (w->unit_list_panel) w->unit_list_panel->show();
    if (w->ai_video_management_panel) w->ai_video_management_panel->hide();
    // The lambda runs on a later turn of the event loop, so it holds a guarded pointer that reads
    // null once the window is gone.
    QPointer<CWidget> guard(w);
    // Waits for the mode switch to show and hide the splitter's panes first.
    QTimer::singleShot(0, w, [guard, ai_mode] {
        if (!guard || !guard->video_v_splitter) return;
        // QSplitter shares out its real height by the ratio of these sizes: 500 to 300 gives the
        // first pane about 62% in AI mode, 520 to 360 about 59% otherwise, minimum sizes
        // permitting.
        guard->video_v_splitter->setSizes(ai_mode ? QList<int>{guard->scale_px(500), guard->scale_px(300)}
                                                  : QList<int>{guard->scale_px(520), guard->scale_px(360)});
    });
}

void AIController::update_bottom_panel_visibility(bool ai_mode) {
    CWidget *w = owner;
    const bool show = !ai_mode;
    if (w->TableWidget_QOR) w->TableWidget_QOR->setVisible(show);
    if (w->table_file_actions_bar) w->table_file_actions_bar->setVisible(show);
    // The casts give the list one element type.
    for (QWidget *label : {static_cast<QWidget *>(w->lbl_interval_sum_text), static_cast<QWidget *>(w->lbl_selection_total),
                           static_cast<QWidget *>(w->lbl_selection_va), static_cast<QWidget *>(w->lbl_selection_bva),
                           static_cast<QWidget *>(w->lbl_selection_nva)})
        if (label) label->setVisible(show);
}



bool AIController::has_running_jobs() const {
    // The search covers the whole object tree below the controller, so a job counts only while it
    // is a descendant of it.
    for (const qor::BackgroundJob *job : findChildren<qor::BackgroundJob *>())
        if (!job->delivered()) return true;
    return false;
}

QSet<QString> AIController::get_unchecked_units_set() const {
    QSet<QString> out;
    // Only the keys matter: an entry's presence marks the unit as unchecked, whatever value it
    // maps to.
    for (const auto &kv : owner->ai_unchecked_units) out.insert(kv.first);
    return out;
}

QSet<QString> AIController::get_unchecked_ranges_set() const { return owner->ai_unchecked_ranges; }


