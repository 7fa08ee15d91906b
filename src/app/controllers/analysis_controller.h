#pragma once
// The workspace and project operations of the Analysis page: the work table,
// the unit list and their keys, the automatic classification.
#include <QList>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <vector>

class CWidget;
class QKeyEvent;
namespace qor { struct WorkRow; }
class QEvent;
class QObject;
class UnitListItemProxy;
class WorkTableItemProxy;

class AnalysisController {
public:
    explicit AnalysisController(CWidget *owner) : owner(owner) {}
    CWidget *owner;

    bool handle_event_filter(QObject *watched, QEvent *event);

    // ---- work table (analysis_controller_table.cpp)
    // Landed edits, clicks and keys of the table.
    void on_table_clicked(int row, int column);
    void on_table_changed(int row, int column);
    void on_table_item_changed(const WorkTableItemProxy &item);
    void update_selection_info();
    void handle_table_return_shortcut();
    bool toggle_selected_valid_cells();
    bool toggle_valid_rows(const QList<int> &rows);
    bool should_capture_table_edit(QKeyEvent *event) const;
    bool is_table_related_widget(QObject *widget) const;
    bool is_editing_table_text() const;
    bool is_unit_list_related_widget(QObject *widget) const;
    std::optional<WorkTableItemProxy> get_or_create_table_item(int row, int column);
    std::optional<WorkTableItemProxy> get_or_create_valid_item(int row, int column);
    void refresh_table_rows(const QList<int> &row_indices);
    void ensure_work_table_delegate();
    // The colours come from the model: kept for callers written for item tables.
    void set_type_item_style(const std::optional<WorkTableItemProxy> &item, const QString &value, bool is_valid);
    // The row chain's table refreshes.
    void dataupdate();
    void refresh_table_after_structural_change(const std::vector<qor::WorkRow> &previous_rows);
    void update_table_for_video_duration();
    void apply_interval_change(int row, double value);
    // The table edits the rows in place: nothing to copy back.
    void sync_current_table_to_units() {}
    // Rows, clipboard and bulk input.
    void add_table_data(bool record_undo = true);
    void delete_selected_rows();
    QList<int> get_selected_rows() const;
    bool copy_selection_to_clipboard();
    bool paste_from_clipboard();
    void apply_paste_value(int row, int column, const QString &text);
    std::optional<QString> get_bulk_source_value(int row, int column) const;
    bool fill_selected_cells_from_current();

private:
    // While a paste writes cell after cell, the per-cell reactions that scan
    // the whole unit (cycle state, selection totals, the player) are gathered
    // and run once when the paste ends.
    struct TableBatch {
        bool active = false;
        bool sync_cycles = false;
        std::optional<int> preferred_cycle;
        std::optional<qint64> seek_ms;
        bool totals = false;
    };
    TableBatch table_batch_;
    void sync_cycle_state(std::optional<int> preferred_cycle);
    void seek_player_seconds(double seconds);
    bool column_hidden(int column) const;

public:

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
