#pragma once
// The workspace and project operations of the Analysis page: the work table,
// the unit list and their keys, the automatic classification.
#include <QStringList>

class CWidget;
class QEvent;
class QObject;
class UnitListItemProxy;
class WorkTableItemProxy;

class AnalysisController {
public:
    explicit AnalysisController(CWidget *owner) : owner(owner) {}
    CWidget *owner;

    bool handle_event_filter(QObject *watched, QEvent *event);

    // ---- work table
    void on_table_clicked(int row, int column);
    void on_table_changed(int row, int column);
    void on_table_item_changed(const WorkTableItemProxy &item);
    void update_selection_info();
    void handle_table_return_shortcut();

    // ---- units
    void on_unit_list_selection_changed();
    void on_unit_list_item_changed(const UnitListItemProxy &item);
    void add_unit_via_dialog();
    void remove_selected_units();
    void toggle_all_unit_checks();
    void sort_units_by_name_with_confirm();
    void rename_selected_unit_via_dialog();
    QStringList get_selected_unit_names() const;
    void restore_current_analysis_context();

    // ---- classification
    void click_auto_classify();
};
