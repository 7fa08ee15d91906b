#include "app/controllers/ai_controller.h"

#include "app/controllers/ai_job_queue.h"
#include "app/controllers/analysis_controller.h"
#include "app/ui/ai_analysis_panels.h"
#include "app/ui/misc_tabs.h"
#include "main/cwidget.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QSplitter>
#include <QTextBrowser>
#include <QTimer>

AIController::AIController(CWidget *w) : QObject(w), owner(w) {
    job_queue = new AIJobQueueManager(w, this);
    connect(job_queue, &AIJobQueueManager::statusChanged, this, &AIController::on_job_status_changed);
}

bool AIController::handle_event_filter(QObject *, QEvent *) {
    // Range and marker drawing, AI video drops and Space on the AI tables are handled by the AI workflow.
    return false;
}

void AIController::begin_workflow_status(const QString &stage, const QStringList &unit_names) {
    qor::OrderedMap<QString, QString> m;
    for (const QString &n : unit_names)
        if (!n.isEmpty()) m[n] = QStringLiteral("waiting");
    _workflow_status[stage] = m;
    refresh_unit_status_table();
}

void AIController::progress_workflow_status(const QString &stage, const QString &unit_name) {
    if (unit_name.isEmpty()) return;
    _workflow_status[stage][unit_name] = QStringLiteral("running");
    refresh_unit_status_table();
}

void AIController::finish_workflow_status(const QString &stage, const QStringList &successful) {
    qor::OrderedMap<QString, QString> m;
    if (const auto *old = _workflow_status.find(stage))
        for (const QString &n : old->keys())
            if (!successful.contains(n)) m[n] = QStringLiteral("failed");
    _workflow_status[stage] = m;
    refresh_unit_status_table();
}

void AIController::on_status_table_item_changed(const AIDataItemProxy &) {}
void AIController::on_status_table_double_clicked(int, int) {}
void AIController::toggle_all_status_checks() {}

void AIController::sort_status_units() {
    if (owner->analysis_controller) owner->analysis_controller->sort_units_by_name_with_confirm();
}

void AIController::start_analysis() {}
void AIController::start_report() {}
void AIController::start_analysis_and_report() {}

void AIController::on_report_unit_changed(int index) {
    auto *browser = qor::widget_of<QTextBrowser>(owner->ai_report_widgets, QStringLiteral("browser"));
    auto *combo = qor::widget_of<QComboBox>(owner->ai_report_widgets, QStringLiteral("combo_units"));
    if (!browser) return;
    const QString unit = (combo && index >= 0) ? combo->itemText(index) : QString();
    const QString *html = unit.isEmpty() ? nullptr : owner->ai_reports.find(unit);
    browser->setHtml(html ? *html : qor::ai_report_empty_html());
}

void AIController::restore_analysis_unit_context() {
    if (owner->bulk_loading) return;
    // Selecting the unit and previewing its video follow the unit selection side.
}

void AIController::update_left_controls_visibility(bool ai_mode) {
    CWidget *w = owner;
    if (w->unit_list_widget) w->unit_list_widget->show();
    if (w->unit_button_panel) w->unit_button_panel->show();
    if (w->unit_list_panel) w->unit_list_panel->show();
    if (w->ai_video_management_panel) w->ai_video_management_panel->hide();
    QPointer<CWidget> guard(w);
    QTimer::singleShot(0, w, [guard, ai_mode] {
        if (!guard || !guard->video_v_splitter) return;
        guard->video_v_splitter->setSizes(ai_mode ? QList<int>{guard->scale_px(500), guard->scale_px(300)}
                                                  : QList<int>{guard->scale_px(520), guard->scale_px(360)});
    });
}

void AIController::update_bottom_panel_visibility(bool ai_mode) {
    CWidget *w = owner;
    const bool show = !ai_mode;
    if (w->TableWidget_QOR) w->TableWidget_QOR->setVisible(show);
    if (w->table_file_actions_bar) w->table_file_actions_bar->setVisible(show);
    for (QWidget *label : {static_cast<QWidget *>(w->lbl_interval_sum_text), static_cast<QWidget *>(w->lbl_selection_total),
                           static_cast<QWidget *>(w->lbl_selection_va), static_cast<QWidget *>(w->lbl_selection_bva),
                           static_cast<QWidget *>(w->lbl_selection_nva)})
        if (label) label->setVisible(show);
}

void AIController::refresh_unit_status_table() {
    if (owner->unit_list_widget) owner->unit_list_widget->refresh_workflow_status();
    if (owner->ai_workflow_assistant_panel && owner->ai_workflow_assistant_panel->isVisible())
        owner->ai_workflow_assistant_panel->refresh();
}

void AIController::refresh_unit_range_table(std::optional<int>) {}
void AIController::refresh_video_table(const std::optional<QString> &) {}
void AIController::refresh_part_label_table(std::optional<int>) {}
void AIController::refresh_range_graphics() {}
void AIController::refresh_part_label_graphics() {}

void AIController::refresh_report_units(const std::optional<QString> &unit) {
    auto *combo = qor::widget_of<QComboBox>(owner->ai_report_widgets, QStringLiteral("combo_units"));
    if (!combo) return;
    const QString keep = unit.value_or(combo->currentText());
    {
        QSignalBlocker block(combo);
        combo->clear();
        combo->addItems(owner->ai_report_order);
        const int at = combo->findText(keep);
        combo->setCurrentIndex(at >= 0 ? at : (combo->count() > 0 ? 0 : -1));
    }
    if (!owner->bulk_loading) on_report_unit_changed(combo->currentIndex());
}

void AIController::on_job_status_changed(const QString &, const QString &, const QString &) {
    refresh_unit_status_table();
}

void AIController::set_range_mode(const std::optional<QString> &mode, int edit_index) {
    // The overlay cursor, the range status text and the redraw of the range and marker graphics are filled by the range drawing.
    owner->ai_range_mode = mode;
    owner->ai_range_edit_index = mode ? edit_index : -1;
}

QSet<QString> AIController::get_unchecked_units_set() const {
    QSet<QString> out;
    for (const auto &kv : owner->ai_unchecked_units) out.insert(kv.first);
    return out;
}

QSet<QString> AIController::get_unchecked_ranges_set() const { return owner->ai_unchecked_ranges; }

QSet<QString> AIController::sync_unchecked_from_table() {
    // Reading the marks back from the status table is filled once that table is filled from the units.
    return get_unchecked_units_set();
}

QSet<QString> AIController::sync_unchecked_ranges_from_table() {
    // Reading the marks back from the range table is filled once that table is filled from the ranges.
    return get_unchecked_ranges_set();
}
