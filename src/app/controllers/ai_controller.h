#pragma once
// The AI workflow: analysis, cycle-detection and report runs, the hidden AI
// tables and the run-time workflow status.
#include "app/models/ordered_map.h"
#include "app/ai/ai_workflow.h"
#include "app/services/ai_usage.h"
#include "app/vidwork/analysis_records.h"

#include <QObject>
#include <QPixmap>
#include <QRect>
#include <QVariantList>
#include <array>
#include <map>
#include <functional>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class AIDataTableView;
namespace qor::ai {
struct AIAnalysisResult;
struct CycleAnalysisResult;
struct AIReportResult;
struct AIAnalysisTask;
struct EcrsReportInput;
struct WorkerFailure;
}
namespace qor::vidwork {
struct AzureConfig;
class FaceMosaicWorker;
}
class AIDataTableView;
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
    // The same for a run that can be cancelled: the stage's entries before it are kept for the cancel.
    void begin_run_workflow_status(const QString &stage, const QStringList &unit_names);
    void progress_workflow_status(const QString &stage, const QString &unit_name);
    void finish_workflow_status(const QString &stage, const QStringList &successful = {});

    void on_status_table_item_changed(const AIDataItemProxy &item);
    void on_status_table_double_clicked(int row, int column);
    void toggle_all_status_checks();
    void sort_status_units();
    void on_report_unit_changed(int index);
    void restore_analysis_unit_context();
    void update_left_controls_visibility(bool ai_mode);
    void update_bottom_panel_visibility(bool ai_mode);
    void refresh_unit_status_table();
    void refresh_unit_range_table(std::optional<int> select_row = std::nullopt);
    void refresh_video_table(const std::optional<QString> &select_path = std::nullopt);

    // ---- AI video list (ai_controller_videos.cpp)
    // Normalises ai_video_paths in place against the ranges and labels that use its videos.
    QStringList normalize_ai_video_paths();
    void sync_video_table_selection();
    AIDataTableView *get_video_table() const;
    QStringList get_checked_video_paths() const;
    void set_all_video_checks(bool checked);
    void toggle_all_video_checks();
    void toggle_selected_video_checks();
    void sort_video_paths();
    void on_video_table_selection_changed();
    void on_video_table_double_clicked(int row, int column);
    void add_video_paths();
    void add_videos_from_paths(const QStringList &paths);
    void delete_selected_video_paths();

    // ---- face-mosaic launch (ai_controller_mosaic.cpp)
    void start_face_mosaic();
    // The progress dialog's text while the video at `index` (from 1) is worked on.
    QString face_mosaic_progress_text(int index, int total) const;
    void on_face_mosaic_finished(const QStringList &created_paths);
    void on_face_mosaic_failed(const QString &message);
    void cleanup_face_mosaic_thread();
    // Where the face model is looked for (the program's models folder when unset).
    std::function<QString()> face_mosaic_model_locator;
    // Runs a worker on its thread (the worker's own run when unset); tests drive a run through it.
    std::function<void(qor::vidwork::FaceMosaicWorker &)> face_mosaic_runner;
    void refresh_part_label_table(std::optional<int> select_row = std::nullopt);
    void refresh_range_graphics();
    void refresh_part_label_graphics();
    void refresh_report_units(const std::optional<QString> &unit = std::nullopt);
    // The unit's stored report in the AI Report tab, or the empty-state block (ai_controller_report.cpp).
    void render_report(const QString &unit_name);
    void set_range_mode(const std::optional<QString> &mode, int edit_index = -1);

    // ---- workflow texts and target units (ai_controller.cpp)
    // The elapsed time in the current language.
    QString format_elapsed_seconds(double seconds) const;
    // The status row and chip values of a unit, from the status map and the window's stores.
    QStringList workflow_status_values(const QString &unit) const;
    qor::ai::WorkflowChipValues workflow_chip_values(const QString &unit) const;
    // The units an analysis or report run acts on.
    QStringList get_checked_unit_names() const;

    // ---- run services (ai_controller_progress.cpp)
    // The part of the total progress that belongs to the analysis when a report follows it.
    static constexpr int COMBINED_ANALYSIS_SHARE = 80;
    // The run configuration from the Settings page, or the labels of the empty fields.
    std::pair<std::optional<qor::vidwork::AzureConfig>, QStringList> build_azure_config() const;
    // mode: "analysis", "classify" or "report"; a unit value of -1 is busy.
    void set_workflow_progress(double total_percent = 0, double unit_percent = 0,
                               const std::optional<QString> &status_text = std::nullopt,
                               const QString &mode = QStringLiteral("analysis"));
    void set_ai_action_buttons_enabled(bool enabled);
    // What the progress display was last given.
    struct ProgressShown {
        double total = 0, unit = 0;
        QString text, mode;
    };
    ProgressShown last_progress;
    // What a run shows on the assistant panel (its result tiles, busy flags, queue line).
    void panel_set_finished(const QStringList &units, const QString &mode);
    void panel_clear_busy_flags();
    void panel_set_queue_detail(const QString &text);
    // The assistant panel is made the first time it is needed: this gives a new
    // one what the runs so far have shown (progress, result tiles, queue line,
    // whether its run buttons take a click).
    void show_runs_on_new_assistant_panel();
    // The progress and the run buttons' state, given to hidden panels made now.
    void show_runs_on_new_hidden_panels();
    // What the hidden progress panel shows: the bars last given, the last status line.
    struct HiddenProgress {
        bool given = false;
        double total = 0, unit = 0;
        std::optional<QString> status;
    };
    HiddenProgress hidden_progress;
    void show_progress_on_hidden_panel();
    bool ai_action_buttons_enabled = true;
    bool panel_shows_progress = false;                            // progress given since the last finish or clear
    std::optional<std::pair<QStringList, QString>> last_finished; // units, mode
    QString last_queue_detail;

    // ---- tasks and runs (ai_controller_runs.cpp)
    // Exactly one filter: the target unit names, or the checked rows of the range table.
    std::vector<qor::ai::AIAnalysisTask> collect_analysis_tasks(const std::optional<QStringList> &filter_names,
                                                               const std::optional<QSet<int>> &filter_range_rows);
    double _ai_split_level() const;
    // The checked rows of the range table (positions in the active unit's list).
    QSet<int> get_checked_range_rows() const;

    void start_analysis(bool show_report = false, const QString &source = QStringLiteral("status"));
    void start_analysis_and_report(const QString &source = QStringLiteral("status"));
    void on_analysis_progress(quint64 generation, int total_percent, int unit_percent, const QString &unit_name,
                              const QString &message);
    void on_analysis_finished(quint64 generation, const QList<qor::ai::AIAnalysisResult> &results);
    // The import of an analysis' results with its timestamps, report context
    // and LOB cache drops; the direct run and the job queue share it.
    struct AnalysisImport {
        QStringList created;           // unit names written
        QStringList imported_requests; // the requested names of the imported tasks
        qor::usage_json usage;         // the run's totals with analyzed_units
    };
    AnalysisImport import_analysis_results(const QList<qor::ai::AIAnalysisResult> &results, bool overwrite);
    // Stores a report run's pages; returns the units given a page and the usage totals.
    std::pair<QStringList, qor::usage_json> store_report_results(const QList<qor::ai::AIReportResult> &results);
    void finalize_analysis_success(const QStringList &created_units, const QString &status_text);
    void on_analysis_failed(quint64 generation, const QString &message);
    void cleanup_analysis_thread(quint64 generation);
    // The user's message for a worker error.
    QString categorize_ai_error(const QString &raw_message, const std::optional<int> &http_status = std::nullopt,
                                const std::optional<QString> &match_text = std::nullopt) const;
    QString build_failure_summary(const QList<qor::ai::WorkerFailure> &failures) const;
    // Cancels every AI run and the job queue; says what was cancelled, and
    // each unit's status is again what it was before the cancelled run.
    void cancel_analysis();
    // Whether a job of an AI run, the mosaic or the queue has not returned
    // yet (a cancelled one included): the window does not close meanwhile.
    bool has_running_jobs() const;

    std::vector<qor::ai::EcrsReportInput> build_ecrs_report_inputs(const QStringList &unit_names) const;
    void start_report(const QString &source = QStringLiteral("status"));
    void start_report_for_units(const QStringList &unit_names, bool navigate = true, bool combined = false);
    void start_report_for_inputs(const std::vector<qor::ai::EcrsReportInput> &inputs, bool navigate = true,
                                 bool combined = false);
    void on_report_progress(quint64 generation, int total_percent, int unit_percent, const QString &unit_name,
                            const QString &message);
    void on_report_finished(quint64 generation, const QList<qor::ai::AIReportResult> &results);
    void on_report_failed(quint64 generation, const QString &message);
    void cleanup_report_thread(quint64 generation);

    void start_cycle_analysis(const QString &source = QStringLiteral("range"));
    void on_cycle_analysis_progress(quint64 generation, int total_percent, int unit_percent, const QString &unit_name,
                                    const QString &message);
    void on_cycle_analysis_finished(quint64 generation, const QList<qor::ai::CycleAnalysisResult> &results);
    void finalize_cycle_analysis_success(const QString &status_text);
    void on_cycle_analysis_failed(quint64 generation, const QString &message);
    void cleanup_cycle_analysis_thread(quint64 generation);

    // The current run of each kind; results, progress and failures of another are dropped.
    quint64 analysis_generation() const { return analysis_generation_; }
    quint64 report_generation() const { return report_generation_; }
    quint64 cycle_generation() const { return cycle_generation_; }

    // Seams for the engine and the chat service (tests replace them).
    std::function<void(QObject *worker)> configure_worker;

    // Run bookkeeping of the current or last run.
    bool _ai_overwrite_mode = false;
    bool _ai_show_report_after_analysis = false;
    std::optional<qint64> ai_analysis_started_at; // monotonic milliseconds
    QString _pending_analysis_failure_text;
    bool _ai_report_navigate = true;
    int _ai_report_progress_offset = 0;

    // ---- the assistant's side (ai_controller_assistant.cpp)
    // The units of a cancelled run leave the running and waiting states, so
    // nothing shows them busy afterwards; failed entries stay.
    void drop_cancelled_workflow_entries();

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

    // ---- the status, range and part-label tables (ai_controller_tables.cpp)
    // The hidden panels' tables, null until the window makes them: an unmade
    // table holds nothing checked or selected.
    AIDataTableView *get_range_table() const;
    AIDataTableView *get_part_label_table() const;
    // Drops the unchecked marks of ranges the current unit no longer has.
    void prune_unchecked_ranges();
    void toggle_selected_status_checks();
    void on_range_table_selection_changed();
    void on_range_table_double_clicked(int row, int column);
    void on_range_table_item_changed(const AIDataItemProxy &item);
    void clear_range_selection();
    void toggle_all_range_checks();
    void toggle_selected_range_checks();
    void delete_selected_range();
    void sort_unit_ranges();
    // Seeks the main player to whole milliseconds (0 for an unreadable value) and pauses.
    void seek_to_range_position(const QVariant &position);
    // Store indices of the part-label table's current and checked rows.
    int get_selected_part_label_row() const;
    QList<int> get_checked_part_label_rows() const;
    void change_selected_part_label();
    void clear_part_label_selection();
    void on_part_label_selection_changed();
    void on_part_label_double_clicked(int row, int column);
    void on_part_label_item_changed(const AIDataItemProxy &item);
    void toggle_all_part_label_checks();
    void toggle_selected_label_checks();
    void delete_selected_part_label();
    void sort_part_labels();
    void seek_to_part_label_position(const QVariant &position);

    // The unchecked units and ranges as sets; the sync variants first read
    // them back from the hidden status and range tables.
    QSet<QString> get_unchecked_units_set() const;
    QSet<QString> get_unchecked_ranges_set() const;
    QSet<QString> sync_unchecked_from_table();
    QSet<QString> sync_unchecked_ranges_from_table();

private:
    QList<int> checked_video_rows() const;
    quint64 analysis_generation_ = 0;
    quint64 report_generation_ = 0;
    quint64 cycle_generation_ = 0;
    quint64 next_generation_ = 0;
    // Each stage's entries as they were when its current run began, for a
    // cancel to put back (no value: the stage had no entries).
    std::map<QString, qor::ai::StageEntries> status_before_run_;
    // The active range list written back under the active unit (kept nowhere without one).
    void store_current_unit_ranges(const QVariantList &list);
    bool in_drawing_mode() const;
    void end_drawing_drag();
    void update_drawing_cursor(bool drawing);
    // A press on a table's current row repeats its seek once, on the next turn.
    bool range_reseek_pending_ = false;
    bool label_reseek_pending_ = false;

public:
    // Enqueues the units (default: the target units) for the stages (default: analysis and report).
    QStringList start_pipeline_workflow(const std::optional<QStringList> &unit_names = std::nullopt,
                                        const std::optional<QStringList> &stages = std::nullopt);
    // The assistant's queue line from the queue summary.
    void _on_queue_status_changed(const QVariantMap &summary);
};
