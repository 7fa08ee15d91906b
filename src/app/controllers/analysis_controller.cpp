#include "app/controllers/analysis_controller.h"

#include "main/cwidget.h"

#include <QItemSelectionModel>
#include <algorithm>

bool AnalysisController::handle_event_filter(QObject *, QEvent *) {
    // Workspace keys and mouse rules are added by the input side.
    return false;
}

// Bodies below are completed by the table editing, unit and classification work.
void AnalysisController::on_unit_list_selection_changed() {}
void AnalysisController::on_unit_list_item_changed(const UnitListItemProxy &) {}
void AnalysisController::add_unit_via_dialog() {}
void AnalysisController::remove_selected_units() {}
void AnalysisController::toggle_all_unit_checks() {}
void AnalysisController::sort_units_by_name_with_confirm() {}
void AnalysisController::rename_selected_unit_via_dialog() {}
void AnalysisController::restore_current_analysis_context() {}
void AnalysisController::click_auto_classify() {}

QStringList AnalysisController::get_selected_unit_names() const {
    QStringList names;
    UnitListView *view = owner->unit_list_widget;
    if (!view || !view->selectionModel()) return names;
    QList<int> rows;
    for (const QModelIndex &i : view->selectionModel()->selectedIndexes())
        if (!rows.contains(i.row())) rows.append(i.row());
    std::sort(rows.begin(), rows.end());
    for (int r : rows)
        if (r >= 0 && r < owner->unit_order.size() && !owner->unit_order[r].isEmpty()) names.append(owner->unit_order[r]);
    return names;
}
