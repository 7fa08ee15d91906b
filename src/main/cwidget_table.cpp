// The work table: its columns and the forwards of its signals.
#include "main/cwidget.h"

#include "app/controllers/analysis_controller.h"

void CWidget::tablecreate() { configure_analysis_table(); }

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
