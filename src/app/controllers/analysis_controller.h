#pragma once
// The workspace and project operations of the Analysis page: the work table,
// the unit list and their keys, the automatic classification.
#include "app/controllers/background_job.h"
#include "app/json_io.h"
#include "app/pyvalues.h"
#include "app/models/project_state.h"
#include "app/services/project_data_files.h"
#include "app/ui/unit_creation.h"

#include <QRect>
#include <functional>
#include <memory>
#include <utility>

#include <QList>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <optional>
#include <QtGlobal>
#include <optional>
#include <vector>

class CWidget;
class ProgressDialogHandle;
class QKeyEvent;
namespace qor { struct WorkRow; struct PasteGrid; }
class QDropEvent;
class QEvent;
class QMouseEvent;
class QObject;
class QWidget;
class UnitListItemProxy;
class WorkTableItemProxy;

namespace qor {
// Dropped files by extension, case ignored: videos (.mp4 .avi .mov .mpg .mpeg
// .wma), project and data files (.qor .zip .xlsx .xls), either of them.
bool is_video_file_path(const QString &path);
bool is_data_file_path(const QString &path);
bool is_droppable_file_path(const QString &path);
} // namespace qor

class AnalysisController {
public:
    explicit AnalysisController(CWidget *owner);
    CWidget *owner;

    // ---- keys, mouse and drops (analysis_controller_input.cpp)
    bool handle_event_filter(QObject *watched, QEvent *event);
    bool handle_keypress(QKeyEvent *event);
    bool handle_mouse_double_click(QMouseEvent *event);
    // What a double-click on the video does, also reached by Return, Enter
    // and Insert on the focused video: pauses the main player and adds a row
    // at its position. False (nothing done) off the workspace pages and while
    // a video is loading or its first picture is still to come.
    bool add_row_at_video_position();
    void play_selected_interval();
    bool is_video_area_widget(QWidget *widget) const;
    // Units for dropped videos and the unit that receives a single video.
    QStringList add_units_from_videos(const QStringList &paths);
    QString ensure_unit_ready_for_video_open();
    // Set by the work-area feature: a finished drag in area mode (overlay
    // coordinates), and the assistant refresh after leaving area mode.
    std::function<void(const QRect &rect)> finish_area_selection_handler;
    std::function<void()> refresh_assistant_panel_handler;
    // Called with an action's name before a key, mouse or drop rule runs it;
    // a value skips the action and stands for its result. Used by tests.
    std::function<std::optional<bool>(const QString &action)> input_probe;
    std::optional<QRect> last_area_selection;
    std::optional<std::pair<qint64, qint64>> last_interval_play;

    // Dropped files: data files replace the work; a single video opens in
    // the current unit (made ready first when asked) with an undo point.
    void load_dropped_data_files(const QStringList &paths);
    void open_dropped_video(const QString &path, bool ensure_unit);

private:
    std::optional<bool> probe_input(const QString &action) const;
    bool is_unit_list_widget(QObject *watched) const;
    void exit_area_mode_from_input();
    void queue_input_snapshot();
    qor::UnitCreationHooks unit_creation_hooks();

public:

    // ---- undo and redo of the work table and project (cwidget_undo.cpp)
    void save_undo_state(const QString &scope);
    void queue_undo_state(const QString &scope = QStringLiteral("unit"));
    void commit_pending_undo_state();
    void undo_table_action();
    void redo_table_action();
    void cleanup_undo_snapshots();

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
    void refresh_table_after_structural_change(const qor::WorkRows &previous_rows);
    void update_table_for_video_duration();
    void apply_interval_change(int row, double value);
    // The table edits the rows in place: nothing to copy back.
    void sync_current_table_to_units() {}
    // Rows, clipboard and bulk input.
    void add_table_data(bool record_undo = true);
    void delete_selected_rows();
    QList<int> get_selected_rows() const;
    bool copy_selection_to_clipboard();
    // Starts a paste of the clipboard's text at the selected cells; a long
    // one lands later, after its text has been read into cells on a worker.
    bool paste_from_clipboard();
    // A paste has been started and its cells have not landed yet.
    bool paste_pending() const { return paste_pending_; }
    void apply_paste_value(int row, int column, const QString &text);
    std::optional<QString> get_bulk_source_value(int row, int column) const;
    bool fill_selected_cells_from_current();

private:
    // While a paste writes cell after cell, each cell's edit is applied to
    // the rows at once, but the reactions to it (the change mark and its
    // autosave restart, the LOB cache and refresh, cycle state, selection
    // totals, the player) are gathered and run once when the paste ends.
    struct TableBatch {
        bool active = false;
        bool dirty = false;
        bool lob = false;
        bool sync_cycles = false;
        std::optional<int> preferred_cycle;
        std::optional<qint64> seek_ms;
        bool totals = false;
    };
    TableBatch table_batch_;
    // Where pasted values land: the current unit's rows (none without a table
    // or unit) and the table's hidden columns as bits. A block paste looks
    // them up once, not once per cell.
    struct PasteTarget {
        qor::WorkRows *rows = nullptr;
        quint32 hidden_columns = 0;
    };
    PasteTarget paste_target() const;
    // Writes one pasted value; false when the cell was left as it was.
    bool write_paste_value(int row, int column, const QString &text);
    bool write_paste_value(const PasteTarget &target, int row, int column, const QString &text);
    // The landed-edit steps of one pasted cell, gathered into the batch.
    void land_pasted_cell(qor::WorkRows &rows, int row, int column);
    // Runs what a paste gathered, once.
    void finish_table_batch();
    // A paste on its way, from the key press to its cells landing: the unit
    // and the cells it was meant for.
    struct PasteRequest;
    // Reads the pasted text into cells and writes them, at once for a short
    // text, on a worker for a long one; false when nothing was or will be
    // written. `progress` is the dialog shown already, if any; it closes
    // once the cells have landed.
    bool paste_text(const PasteRequest &request, const QString &text, std::shared_ptr<ProgressDialogHandle> progress);
    // Writes the cells read for `request` as one edit; nothing when its unit
    // is no longer the one shown.
    bool apply_paste_grid(const PasteRequest &request, const qor::PasteGrid &grid);
    bool paste_pending_ = false;
    // The current unit's cycle state after a table edit; gathered while a
    // paste runs.
    void sync_cycle_state(std::optional<int> preferred_cycle);
    void seek_player_seconds(double seconds);
    bool column_hidden(int column) const;

public:

    // ---- units (analysis_controller_units.cpp)
    // Selection queries: the selected units are the rows selected in the list.
    QString get_unit_name_at_row(int row) const;
    QList<int> get_selected_unit_rows() const;
    QStringList get_selected_unit_names() const;
    QStringList get_checked_unit_names() const { return get_selected_unit_names(); }
    QStringList get_action_unit_names() const { return get_selected_unit_names(); }
    int get_current_unit_row() const;
    QString get_selected_unit_name() const;
    void select_unit_rows(const QStringList &unit_names, const std::optional<QString> &current_unit = std::nullopt);
    void select_single_unit_row(int row);
    void toggle_all_unit_checks();
    void on_unit_list_selection_changed();

    // Switching and refresh.
    std::optional<QString> _pending_unit_switch;
    void select_unit(const QString &unit_name);
    void on_unit_list_double_clicked(int row = -1);
    void _apply_pending_unit_switch();
    void refresh_unit_list(const std::optional<QString> &unit_to_select = std::nullopt,
                           const std::optional<QStringList> &names_to_select = std::nullopt);
    void refresh_unit_video_label(const QString &unit_name);
    void restore_current_analysis_context();
    // The list's own mouse handling; true when the event was consumed.
    bool handle_unit_list_mouse_event(QEvent *event);
    static QPoint get_event_position(const QMouseEvent *event);

    // Rename, delete, reorder, sort; each records one project undo point.
    void add_unit_via_dialog();
    void rename_selected_unit_via_dialog();
    void begin_unit_inline_rename();
    bool rename_unit(const QString &old_name, const QString &requested_name);
    void on_unit_list_item_changed(const UnitListItemProxy &item);
    void delete_selected_units();
    void remove_selected_units();
    bool move_selected_units_to_row(int insert_row, const std::optional<QList<int>> &rows = std::nullopt);
    bool move_selected_units_by_drop(QDropEvent *event);
    int get_unit_drop_insert_row(const QPoint &viewport_pos) const;
    void ensure_unit_drop_indicator();
    void show_unit_drop_indicator(int insert_row);
    void hide_unit_drop_indicator();
    void sort_units_by_name_with_confirm();

    // The store part of a rename or delete over every store of the window
    // keyed by (or naming) the unit; features that keep per-unit stores of
    // their own extend these two.
    static bool rename_unit_everywhere(CWidget &window, const QString &old_name, const QString &new_name);
    static void drop_units_everywhere(CWidget &window, const QStringList &names);

    // ---- cycles
    // Brings the unit's classified flag and stored representative cycle in
    // line with its rows (empty name: the current unit), drops a "failed"
    // cycle mark once the rows hold cycles, and with refresh_ui redraws the
    // unit's list row, the assistant panel and the AI status views.
    void sync_unit_cycle_state(const QString &unit_name = QString(), std::optional<int> preferred_cycle = std::nullopt,
                               bool refresh_ui = true);

    // ---- work area on the video (analysis_controller_area.cpp)
    void on_toggle_area_mode();
    // The end of a drag in area mode (overlay coordinates): the current
    // unit's work area becomes the dragged part of the picture.
    void finish_area_selection(const QRect &rect);
    void clear_current_unit_area();
    // Leaves area mode: the flag, the shared drag and rubber band, the
    // overlay cursor, the area button and the list's drawing look.
    void leave_area_mode();
    void refresh_area_graphics();
    void clear_area_graphics();
    void update_area_button_state();

    // ---- classification (analysis_controller_cycles.cpp)
    void click_auto_classify();
    // Status text and the active unit's list row during a run; pending
    // events are processed so the window repaints and its timers fire.
    void auto_classify_progress(int percent, const QString &text);
    // The classification status line. A text of the translation table is
    // kept with its key and values, so a language switch says it again in
    // the new language; a plain text is shown as it is.
    void set_classify_status(const QString &key, const std::optional<QString> &def,
                             const py::NamedValues &values = {});
    void set_classify_status_text(const QString &text);
    // Says the kept keyed status in the current language; false when the
    // line shows no keyed text.
    bool retext_classify_status();
    // The status line back at "Ready", as when nothing has happened yet.
    void show_ready_status();
    // True while a classification runs. The window goes on meanwhile, so
    // unit switches, table edits and a second run ask this.
    bool auto_classify_running() const { return auto_classify_running_; }
    // Whether user input to the window is held back: while a run replaces
    // the units' rows, clicks and keys on the window could switch units,
    // edit the rows being replaced or load another document under it.
    bool blocks_input_during_classification(QObject *watched, QEvent *event) const;

    // ---- import of AI work rows (analysis_controller_cycles.cpp)
    struct AiImportedUnit {
        QString unit_name;
        qor::json::ojson task;
        qor::json::ojson result;
    };
    // Writes every result into a unit (overwrite: the unit of the requested
    // name is replaced) under one project undo point, and refreshes the list
    // with the written units selected. Returns one entry per result.
    std::vector<AiImportedUnit> import_ai_analysis_results(const qor::json::ojson &results, bool overwrite = false);

    // ---- project state (analysis_controller_state.cpp); save, load and
    // reset (analysis_controller_project.cpp)
    qor::ProjectState build_project_state_snapshot();
    // The same with `units` left empty, for the autosave, which shares the
    // rows of unchanged units with its earlier snapshots.
    qor::ProjectState build_project_state_without_rows();
    qor::LobSettings build_lob_settings_dict() const;
    void apply_lob_settings_dict(const qor::LobSettings &settings);
    void _apply_project_state(const qor::ProjectState &state, const qor::LobLayoutRows &lob_layout_rows,
                              const QString &load_label, const std::optional<QString> &unit_to_select = std::nullopt);
    // How a project load or a data-file merge that replaced the whole document has it shown.
    struct DocumentShow {
        QString load_label;
        // Becomes current when it is in the order; else the first unit.
        std::optional<QString> unit_to_select;
        bool reset_ai_target = true;
        // The current unit's video: Always remembers its trimmed path, resets
        // the rotation and, without a path, the player; WhenUnitHasEntry does
        // so only for a current unit with a path entry; Keep leaves them.
        enum class Video { Always, WhenUnitHasEntry, Keep } video = Video::Always;
        // Used only without layout rows.
        bool preserve_lob_layout = false;
    };
    // Rebuilds every view over stores that were just replaced (with the bulk
    // flags set): the area graphics, the file label, the unit order and the
    // current unit, the unit list, the player, the work table and its empty
    // picture, the LOB tab, the AI tables and the Line Settings tab. Returns
    // the video path to load once control is back in the event loop.
    QString show_replaced_document(const DocumentShow &how, const qor::LobLayoutRows &lob_layout_rows);
    // The document into the LOB model, and into the LOB tab's widgets only
    // while the tab is shown (a hidden tab is laid out when next shown).
    // Layout rows, when given, place the segments.
    void refresh_lob_for_document(bool preserve_layout, const qor::LobLayoutRows &lob_layout_rows);
    // Once a load's change marks are let go: a shown LOB tab, refreshed with
    // the document already, fills its empty T/Time inputs as its own
    // refreshes do outside a load. Nothing is rebuilt a second time.
    void finish_shown_lob_after_load();
    // The video of a document just shown, set on the workspace's player (an
    // empty path opens nothing).
    void open_document_video(const QString &video_path);
    // A user save or load runs its file work as a job and goes on once it
    // has ended; `done` hears how it ended (a recovery save writes at once).
    void save_project_to_path(const QString &path, bool recovery = false, qor::CommandDone done = {});
    void load_project_from_path(const QString &path, bool recovery = false, qor::CommandDone done = {});
    // The keys every save passes to the writer: recovery, source_project_path,
    // source_excel_path.
    qor::ojson project_save_metadata(const QString &path, bool recovery) const;
    void reset_project_state();
    void reset_lob_controls_to_defaults();

    // ---- data files: Load, Add and their merge (analysis_controller_project.cpp)
    // Each reads its files as a job and applies them once it has ended;
    // `done` hears whether they were applied.
    void load_data_files(const QStringList &paths, qor::CommandDone done = {});
    void load_excel_files(const QStringList &paths, qor::CommandDone done = {});
    void add_excel_files(const QStringList &paths, qor::CommandDone done = {});
    static qor::ProjectDataRead read_project_data_file(const QString &path);

    // ---- Excel export (analysis_controller_export.cpp)
    // The workbook and its dashboard written to `file` by a job; `done`
    // hears true once both are written and told, false when invalid unit
    // names refuse the export (at once) or a write failed.
    void save_excel_to_path(const QString &file, qor::CommandDone done = {});

private:
    struct DataFileReads;
    void run_data_file_command(const QStringList &paths, bool add, qor::CommandDone done);
    // The reads of a data-file command applied to the window; true when the
    // document was replaced or merged.
    bool apply_data_files(DataFileReads &reads, bool add, const py::NamedValues &values);
    // The window's stores replaced by those of a merged record.
    void replace_stores_with(const qor::ProjectState &state);
    bool auto_classify_running_ = false;
};
