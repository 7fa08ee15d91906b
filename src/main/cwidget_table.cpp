// The work table: its columns, the editor classes and the forwards of its
// signals and refreshes.
#include "main/cwidget.h"

#include "app/controllers/analysis_controller.h"
#include "app/ui/work_input_widgets.h"

void CWidget::tablecreate() {
    spin_company_class = &spinCompanies::staticMetaObject;
    combo_company_class = &comboCompanies::staticMetaObject;
    configure_analysis_table();
}

void CWidget::TableWidget_QOR_clicked(int row, int column) {
    if (analysis_controller) analysis_controller->on_table_clicked(row, column);
}
void CWidget::TableWidget_QOR_changed(int row, int column) {
    if (analysis_controller) analysis_controller->on_table_changed(row, column);
}
void CWidget::TableWidget_QOR_item_changed(const WorkTableItemProxy &item) {
    if (analysis_controller) analysis_controller->on_table_item_changed(item);
}
void CWidget::update_selection_info() {
    if (analysis_controller) analysis_controller->update_selection_info();
}
void CWidget::handle_table_return_shortcut() {
    if (analysis_controller) analysis_controller->handle_table_return_shortcut();
}
void CWidget::dataupdate() {
    if (analysis_controller) analysis_controller->dataupdate();
}
void CWidget::update_table_for_video_duration() {
    if (analysis_controller) analysis_controller->update_table_for_video_duration();
}
void CWidget::tb_dataadd() {
    if (analysis_controller) analysis_controller->add_table_data(true);
}
void CWidget::sync_current_table_to_units() {
    if (analysis_controller) analysis_controller->sync_current_table_to_units();
}
