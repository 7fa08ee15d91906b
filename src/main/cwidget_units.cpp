// Units: the forwards of the unit list and its buttons.
#include "main/cwidget.h"

#include "app/controllers/analysis_controller.h"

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
