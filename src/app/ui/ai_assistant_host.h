#pragma once
// What the AI workflow assistant reads of the document and asks of the
// program around it. The window implements it; tests use a plain fake, so the
// panel is built and driven without a window.
#include "app/ai/ai_workflow.h"
#include "app/models/unit_store.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>

class Prompter;
class QWidget;

class AIAssistantHost {
public:
    virtual ~AIAssistantHost() = default;

    // ---- the document (edited in place)
    virtual qor::UnitStore &store() = 0;
    // Source unit -> list of range entries.
    virtual QVariantMap &unit_ranges() = 0;
    virtual QVariantList &part_labels() = 0;
    virtual QString selected_marker_id() const = 0;
    virtual void set_selected_marker_id(const QString &id) = 0;

    // ---- view state
    virtual QString language() const = 0;
    virtual int scale_px(double value) const = 0;
    // The main player's position.
    virtual qint64 position_ms() const = 0;
    // True while the work area is being drawn.
    virtual bool drawing_work_area() const = 0;
    virtual bool work_area_shown() const = 0;
    // Shows the work area overlay, with its toggle button following.
    virtual void reveal_work_area() = 0;

    // ---- dialogs (null prompter: none can be shown)
    virtual Prompter *prompter() = 0;
    virtual QWidget *dialog_parent() = 0;

    // ---- AI runs and their status
    // Filled-in settings only: no request is made.
    virtual bool ai_configured() const = 0;
    // Null when there is no AI controller.
    virtual const qor::ai::WorkflowStatusMap *workflow_status() const = 0;
    virtual QStringList workflow_status_values(const QString &unit) const = 0;
    virtual void start_analysis_and_report() = 0;
    virtual void start_analysis() = 0;
    virtual void start_report() = 0;
    virtual void cancel_analysis() = 0;
    virtual void drop_cancelled_workflow_entries() = 0;

    // ---- target units
    // Whether a unit-list row is selected; empty when there is no selection model.
    virtual std::function<bool(int)> unit_row_selection() const = 0;
    virtual QStringList analysis_selected_units() const = 0;
    virtual void clear_unit_selection() = 0;

    // ---- navigation and player
    virtual void open_settings_tab() = 0;
    virtual void open_report_tab() = 0;
    virtual void play_interval(qint64 start_ms, qint64 end_ms) = 0;
    // Seeks the player, pauses it and shows the position reached.
    virtual void seek_and_pause(qint64 position_ms) = 0;

    // ---- edits and what follows them
    virtual void save_undo_state(const QString &scope) = 0;
    virtual void mark_project_dirty(const QString &scope, const std::optional<QStringList> &units = std::nullopt) = 0;
    // Redraws the current unit's rows.
    virtual void refresh_current_unit_rows() = 0;
    virtual void invalidate_lob_cache(const QString &unit) = 0;
    virtual void schedule_lob_refresh() = 0;
    virtual void refresh_unit_list_row(const QString &unit) = 0;
    virtual void refresh_ai_unit_status_table() = 0;
    virtual void refresh_ai_part_label_graphics() = 0;
    virtual void toggle_work_area_drawing() = 0;
    virtual void toggle_work_area_display() = 0;
    virtual void clear_current_unit_area() = 0;
    virtual void run_auto_classify() = 0;
    // Starts drawing a part label: the pending name and type, then the mode.
    virtual void start_part_label_mode(const QString &mode, const QString &name, const QString &type,
                                       int edit_index = -1) = 0;
    virtual void start_range_mode(const QString &mode, int edit_index) = 0;
};
