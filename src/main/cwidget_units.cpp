// Units: the forwards of the unit list and its buttons.
#include "main/cwidget.h"

#include "app/controllers/ai_controller.h"
#include "app/controllers/analysis_controller.h"
#include "app/ui/unit_list_source.h"
#include "app/ui/unit_list_view.h"


namespace {

// The unit list over the window: its stores, its AI workflow state and its
// work-area commands.
class WindowUnitListSource : public UnitListSource {
public:
    explicit WindowUnitListSource(CWidget *window) : w_(window) {}
    qor::UnitStore &unit_store() const override { return *w_; }
    int scale_px(double value) const override { return w_->scale_px(value); }
    QTableView *unit_list() const override { return w_->unit_list_widget; }
    void update_unit_selection_count() override { w_->update_unit_selection_count(); }
    void select_unit(const QString &unit) override { w_->select_unit(unit); }
    QString workflow_state(const QString &stage, const QString &unit) const override {
        if (!w_->ai_controller) return {};
        const auto &status = w_->ai_controller->_workflow_status;
        if (!status.contains(stage)) return {};
        const auto &per_unit = status.value(stage);
        return per_unit.contains(unit) ? per_unit.value(unit) : QString();
    }
    UnitWorkflowChips workflow_chips(const QString &unit) const override {
        UnitWorkflowChips c;
        if (!w_->ai_controller) return c;
        const qor::ai::WorkflowChipValues v = w_->ai_controller->workflow_chip_values(unit);
        c.parts = v.parts_count;
        c.description = v.description_registered;
        c.analysis = v.analysis;
        c.report = v.report;
        return c;
    }
    QStringList workflow_status_values(const QString &unit) const override {
        if (!w_->ai_controller) return QStringList(9);
        return w_->ai_controller->workflow_status_values(unit);
    }
    bool area_mode_active() const override { return w_->analysis_area_mode; }
    void toggle_area_mode() override { w_->on_toggle_analysis_area_mode(); }
    void reset_work_area(const QString &unit) override {
        w_->unit_work_areas.remove(unit);
        if (unit == w_->current_unit) {
            w_->analysis_area_mode = false;
            if (w_->analysis_controller) {
                w_->analysis_controller->clear_area_graphics();
                w_->analysis_controller->update_area_button_state();
            }
        }
        w_->update_area_display_button();
        w_->mark_project_dirty();
    }

private:
    CWidget *w_;
};

} // namespace

std::unique_ptr<UnitListSource> make_window_unit_list_source(CWidget *window) {
    if (!window) return nullptr;
    return std::make_unique<WindowUnitListSource>(window);
}

void CWidget::unit_list_selection_changed() {
    if (analysis_controller) analysis_controller->on_unit_list_selection_changed();
}
void CWidget::unit_list_item_changed(const UnitListItemProxy &item) {
    if (analysis_controller) analysis_controller->on_unit_list_item_changed(item);
}
void CWidget::btn_unit_add_clicked() {
    if (analysis_controller) analysis_controller->add_unit_via_dialog();
}
void CWidget::btn_unit_remove_clicked() {
    if (analysis_controller) analysis_controller->remove_selected_units();
}
void CWidget::toggle_all_unit_checks() {
    if (analysis_controller) analysis_controller->toggle_all_unit_checks();
}
void CWidget::sort_units_by_name() {
    if (analysis_controller) analysis_controller->sort_units_by_name_with_confirm();
}
void CWidget::btn_unit_rename_clicked() {
    if (analysis_controller) analysis_controller->rename_selected_unit_via_dialog();
}
void CWidget::on_toggle_analysis_area_mode() {
    if (analysis_controller) analysis_controller->on_toggle_area_mode();
}
void CWidget::click_auto_classify() {
    if (analysis_controller) analysis_controller->click_auto_classify();
}
void CWidget::auto_classify_progress(int percent, const QString &text) {
    if (analysis_controller) analysis_controller->auto_classify_progress(percent, text);
}
void CWidget::select_unit(const QString &unit_name) {
    if (analysis_controller) analysis_controller->select_unit(unit_name);
}
QStringList CWidget::get_selected_unit_names() const {
    return analysis_controller ? analysis_controller->get_selected_unit_names() : QStringList();
}
void CWidget::refresh_unit_video_label(const QString &unit_name) {
    if (analysis_controller) analysis_controller->refresh_unit_video_label(unit_name);
}

void CWidget::refresh_unit_list(const std::optional<QString> &selected_unit) {
    if (analysis_controller) analysis_controller->refresh_unit_list(selected_unit);
    else if (unit_list_widget) unit_list_widget->refresh_from_source();
    if (!bulk_loading && !is_initializing) mark_line_settings_dirty();
}
