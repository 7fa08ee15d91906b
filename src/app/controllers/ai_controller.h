#pragma once
// The AI workflow: analysis, cycle-detection and report runs, the hidden AI
// tables and the run-time workflow status.
#include "app/models/ordered_map.h"
#include "app/ai/ai_workflow.h"
#include "app/services/ai_usage.h"

#include <QObject>
#include <QPixmap>
#include <QRect>
#include <QVariantList>
#include <array>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

class AIJobQueueManager;
class CWidget;
class QEvent;
struct AIDataItemProxy;

class AIController : public QObject {
    Q_OBJECT
public:
    explicit AIController(CWidget *owner);
    CWidget *owner;
    AIJobQueueManager *job_queue = nullptr;
    // stage ("cycle", "analysis", "report") -> unit -> "waiting" / "running" / "failed".
    qor::ai::WorkflowStatusMap _workflow_status;

    bool handle_event_filter(QObject *watched, QEvent *event);

    void begin_workflow_status(const QString &stage, const QStringList &unit_names);
    void progress_workflow_status(const QString &stage, const QString &unit_name);
    void finish_workflow_status(const QString &stage, const QStringList &successful = {});

    void on_status_table_item_changed(const AIDataItemProxy &item);
    void on_status_table_double_clicked(int row, int column);
    void toggle_all_status_checks();
    void sort_status_units();
    void start_analysis();
    void start_report();
    void start_analysis_and_report();
    void on_report_unit_changed(int index);
    void restore_analysis_unit_context();
    void update_left_controls_visibility(bool ai_mode);
    void update_bottom_panel_visibility(bool ai_mode);
    void refresh_unit_status_table();
    void refresh_unit_range_table(std::optional<int> select_row = std::nullopt);
    void refresh_video_table(const std::optional<QString> &select_path = std::nullopt);
    void refresh_part_label_table(std::optional<int> select_row = std::nullopt);
    void refresh_range_graphics();
    void refresh_part_label_graphics();
    void refresh_report_units(const std::optional<QString> &unit = std::nullopt);
    void set_range_mode(const std::optional<QString> &mode, int edit_index = -1);

    // ---- workflow texts and target units (ai_controller.cpp)
    // The elapsed time in the current language.
    QString format_elapsed_seconds(double seconds) const;
    // The status row and chip values of a unit, from the status map and the window's stores.
    QStringList workflow_status_values(const QString &unit) const;
    qor::ai::WorkflowChipValues workflow_chip_values(const QString &unit) const;
    // The units an analysis or report run acts on.
    QStringList get_checked_unit_names() const;

    // ---- ranges and part labels (ai_controller_ranges.cpp)
    QString get_session_key() const;
    QVariantMap &ensure_range_store_normalized();
    QString get_active_source_unit();
    QString get_analysis_current_unit();
    void ensure_analysis_unit_exists();
    // The active unit's range list (a fresh list belonging to nothing without a unit).
    QVariantList get_current_unit_ranges();
    QString get_current_media_path() const;
    QString get_active_video_path();
    int get_selected_range_row() const;
    void set_range_status(const std::optional<QString> &text = std::nullopt);
    void start_range_add();
    void start_range_change();
    void finish_range_selection(const QRect &dragged);
    void ensure_default_range_for_video(const QString &path);
    void clear_range_graphics();
    void set_part_label_mode(const std::optional<QString> &mode, int edit_index = -1);
    void set_part_label_status(const std::optional<QString> &text = std::nullopt);
    void add_part_label();
    void finish_part_label_selection(const QRect &dragged);
    void clear_part_label_graphics();
    bool is_ai_analysis_tab_current() const;

    // Usage and cost (ai_controller_usage.cpp). The summary priced with the
    // cost settings (the last run's when none or an empty one is given).
    qor::usage_json calculate_usage_cost_summary(const qor::usage_json &usage_summary = {}) const;
    // Appends the priced, time-stamped run to the history (newest 200 kept).
    void append_usage_history(const qor::usage_json &usage_summary);
    // Prices and stores the last run's summary and fills the Settings page's
    // usage labels and history; nothing at all without the Settings page.
    void update_usage_summary_display(const std::optional<qor::usage_json> &usage_summary = std::nullopt);
    qor::UsageHistorySummary calculate_usage_history_summary(const std::optional<qor::usage_json> &history = std::nullopt) const;
    QString build_usage_log_html() const;

    // The unchecked units and ranges as sets; the sync variants first read
    // them back from the hidden status and range tables.
    QSet<QString> get_unchecked_units_set() const;
    QSet<QString> get_unchecked_ranges_set() const;
    QSet<QString> sync_unchecked_from_table();
    QSet<QString> sync_unchecked_ranges_from_table();

private:
    // The active range list written back under the active unit (kept nowhere without one).
    void store_current_unit_ranges(const QVariantList &list);
    bool in_drawing_mode() const;
    void end_drawing_drag();
    void update_drawing_cursor(bool drawing);

private slots:
    void on_job_status_changed(const QString &stage, const QString &unit_name, const QString &state);
};
