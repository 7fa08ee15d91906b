// Line settings: the catalog tree, unit placement and their history.
#include "main/cwidget.h"

#include <QTabWidget>

// Filled in by the line settings feature.
void CWidget::on_line_settings_tree_selection_changed() {}
void CWidget::show_line_settings_tree_menu(const QPoint &) {}
void CWidget::on_line_settings_tree_moved(const QString &, const QStringList &, const QStringList &) {}
void CWidget::reset_line_settings() {}
void CWidget::add_line_setting_line() {}
void CWidget::add_line_setting_child() {}
void CWidget::rename_line_setting_node() {}
void CWidget::delete_line_setting_node() {}
void CWidget::assign_selected_line_settings_to_units() {}
void CWidget::undo_line_settings() {}
void CWidget::redo_line_settings() {}

void CWidget::refresh_line_settings_tab() {
    if (line_settings_widgets.empty()) return;
    // The tree and the placement table are rebuilt by the line settings feature.
    line_settings_dirty = false;
}

void CWidget::mark_line_settings_dirty() {
    line_settings_dirty = true;
    if (tabs && tabs->currentWidget() == line_settings_tab && !bulk_loading && !is_initializing)
        refresh_line_settings_tab();
}
