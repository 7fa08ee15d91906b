// The window behind the AI workflow assistant: its stores, its player and
// the controllers the assistant's buttons reach.
#include "main/cwidget.h"

#include "app/controllers/ai_controller.h"
#include "app/controllers/analysis_controller.h"
#include "app/media_player.h"
#include "app/ui/ai_assistant_host.h"
#include "app/ui/ai_workflow_assistant_panel.h"
#include "app/ui/unit_list_view.h"

#include <QItemSelectionModel>
#include <QTabWidget>

namespace {

// Lets the assistant work on the window without knowing its class. Queries read the window's live
// state, and actions go to the window, its controllers or its player. Controllers, player, list
// and tabs are tested on each call: if one is missing, a query gives an empty, false or null
// result and an action does nothing.
class WindowAssistantHost final : public AIAssistantHost {
public:
    explicit WindowAssistantHost(CWidget *w) : w_(w) {}

    qor::UnitStore &store() override { return *w_; }
    // Hands out the live map, as part_labels does with its list. A change made through the
    // reference takes effect at once but records no undo step and no dirty mark; save_undo_state
    // and mark_project_dirty are separate calls.
    QVariantMap &unit_ranges() override { return w_->ai_unit_ranges; }
    QVariantList &part_labels() override { return w_->ai_part_labels; }
    QString selected_marker_id() const override { return w_->selected_marker_id; }
    void set_selected_marker_id(const QString &id) override { w_->selected_marker_id = id; }

    QString language() const override { return w_->current_lang; }
    int scale_px(double value) const override { return w_->scale_px(value); }
    qint64 position_ms() const override { return w_->current_pos; }
    bool drawing_work_area() const override { return w_->analysis_area_mode; }
    bool work_area_shown() const override { return w_->show_work_area; }
    // Sets the flag instead of toggling it, so a repeated call keeps the area shown. The button
    // needs its own update because writing the flag does not touch it.
    void reveal_work_area() override {
        w_->show_work_area = true;
        w_->update_area_display_button();
    }

    Prompter *prompter() override { return w_->prompter.get(); }
    QWidget *dialog_parent() override { return w_; }

    bool ai_configured() const override {
        // Builds the configuration anew on each call, so the answer follows the current settings;
        // only whether the first part holds a value counts.
        return w_->ai_controller && w_->ai_controller->build_azure_config().first.has_value();
    }
    // Points into the controller's own map, so the pointer is valid only as long as the controller
    // exists, and is null without one.
    const qor::ai::WorkflowStatusMap *workflow_status() const override {
        return w_->ai_controller ? &w_->ai_controller->_workflow_status : nullptr;
    }
    QStringList workflow_status_values(const QString &unit) const override {
        return w_->ai_controller ? w_->ai_controller->workflow_status_values(unit) : QStringList();
    }
    void start_analysis_and_report() override {
        if (w_->ai_controller) w_->ai_controller->start_analysis_and_report();
    }
    void start_analysis() override {
        if (w_->ai_controller) w_->ai_controller->start_analysis();
    }
    void start_report() override {
        if (w_->ai_controller) w_->ai_controller->start_report();
    }
    void cancel_analysis() override { w_->cancel_ai_analysis(); }
    void drop_cancelled_workflow_entries() override {
        if (w_->ai_controller) w_->ai_controller->drop_cancelled_workflow_entries();
    }

    // Returns a row test with the selection model already looked up, for checking many rows. The
    // result is an empty function when there is no list or model, and calling that throws, so
    // callers must test it first. It holds raw pointers and must not be kept beyond the list or
    // its model.
    std::function<bool(int)> unit_row_selection() const override {
        UnitListView *list = w_->unit_list_widget;
        QItemSelectionModel *sel = list ? list->selectionModel() : nullptr;
        if (!sel) return {};
        return [sel, list](int r) { return sel->isRowSelected(r, list->rootIndex()); };
    }
    QStringList analysis_selected_units() const override {
        return w_->analysis_controller ? w_->analysis_controller->get_selected_unit_names() : QStringList();
    }
    void clear_unit_selection() override {
        if (w_->unit_list_widget && w_->unit_list_widget->selectionModel())
            w_->unit_list_widget->selectionModel()->clearSelection();
    }

    void open_settings_tab() override {
        if (w_->tabs && w_->settings_tab) w_->tabs->setCurrentWidget(w_->settings_tab);
    }
    void open_report_tab() override {
        if (w_->tabs && w_->ai_report_tab) w_->tabs->setCurrentWidget(w_->ai_report_tab);
    }
    void play_interval(qint64 start_ms, qint64 end_ms) override {
        if (w_->mp) w_->mp->startIntervalPlay(start_ms, end_ms);
    }
    void seek_and_pause(qint64 position_ms) override {
        if (!w_->mp) return;
        // Seeks before pausing, then updates the window with the position that posMoveMedia
        // returned, which need not equal the requested one.
        const qint64 pos = w_->mp->posMoveMedia(position_ms);
        w_->mp->pauseMedia();
        w_->updatePos(pos);
    }

    void save_undo_state(const QString &scope) override { w_->save_undo_state(scope); }
    void mark_project_dirty(const QString &scope, const std::optional<QStringList> &units) override {
        w_->mark_project_dirty(scope, units);
    }
    void refresh_current_unit_rows() override { w_->dataupdate(); }
    void invalidate_lob_cache(const QString &unit) override { w_->invalidate_lob_cache(unit); }
    void schedule_lob_refresh() override { w_->schedule_lob_refresh(); }
    void refresh_unit_list_row(const QString &unit) override {
        if (w_->unit_list_widget) w_->unit_list_widget->refresh_unit_by_name(unit);
    }
    void refresh_ai_unit_status_table() override { w_->refresh_ai_unit_status_table(); }
    void refresh_ai_part_label_graphics() override { w_->refresh_ai_part_label_graphics(); }
    void toggle_work_area_drawing() override { w_->on_toggle_analysis_area_mode(); }
    void toggle_work_area_display() override { w_->toggle_area_display(); }
    void clear_current_unit_area() override {
        if (w_->analysis_controller) w_->analysis_controller->clear_current_unit_area();
    }
    void run_auto_classify() override { w_->click_auto_classify(); }
    // Name and type are stored before the mode is switched, because the mode call carries only
    // mode and index; anything that reads them during the switch would otherwise find the previous
    // values.
    void start_part_label_mode(const QString &mode, const QString &name, const QString &type,
                               int edit_index) override {
        w_->ai_part_label_pending_name = name;
        w_->ai_part_label_pending_type = type;
        w_->set_ai_part_label_mode(mode, edit_index);
    }
    void start_range_mode(const QString &mode, int edit_index) override { w_->set_ai_range_mode(mode, edit_index); }

private:
    CWidget *w_;
};

} // namespace

// Each call makes a new host owned by the caller. It holds a plain pointer to this window and so
// must not outlive it.
std::unique_ptr<AIAssistantHost> CWidget::make_ai_assistant_host() { return std::make_unique<WindowAssistantHost>(this); }
