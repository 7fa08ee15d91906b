// The settings file: reading at start-up, saving at once or 300 ms after the
// last of a burst of changes, and the window geometry.
#include "main/cwidget.h"

#include "app/controllers/ai_controller.h"
#include "app/controllers/settings_controller.h"
#include "app/json_io.h"
#include "app/paths.h"

#include "app/controllers/video_service.h"
#include "app/ui/settings_tab.h"
#include "app/ui/window_restore.h"

#include <QCheckBox>
#include <QSlider>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cmath>

// Reading goes through a path lookup, while save_app_settings writes to settings_path itself, so
// the file read and the file written can differ.
qor::AppSettings CWidget::load_app_settings() const {
    // An installed program's settings may still sit beside the executable.
    return qor::load_app_settings_file(qor::paths::app_data_read_path(settings_path));
}

// Starting a running timer begins its wait anew. With a delay of 300 ms, calls at 0, 100 and 200
// ms lead to a timeout at about 500 ms. A negative delay counts as 0.
void CWidget::schedule_app_settings_save(int delay_ms) {
    // Resize and move events also call this, so those that arrive during construction must not
    // start a save of half-built settings.
    if (is_initializing || !window_settings_timer) return;
    window_settings_timer->start(std::max(0, delay_ms));
}

// Builds the record from the live widgets and fields. A widget that does not exist yet is replaced
// by a fixed value, so the record can be collected at any stage of the window.
qor::AppSettingsState CWidget::collect_app_settings_state() const {
    qor::AppSettingsState st;
    st.language = current_lang;
    st.volume = vol ? vol->value() : qor::kDefaultVolume;
    st.muted = mp ? mp->isMuted() : false;
    // The costs must be filled in before the summary below, which is priced with them.
    st.ai_cost = get_ai_cost_settings_payload();
    // The last run's summary is priced again with today's costs; the history
    // keeps the costs of its time.
    st.ai_usage_summary = qor::calculate_usage_cost_summary(last_ai_usage_summary, st.ai_cost);
    // The history is copied entry by entry and only objects are kept. If the stored value is not
    // an array, the result is an empty array rather than null.
    qor::settings_json history = qor::settings_json::array();
    if (ai_usage_history.is_array())
        for (const auto &entry : ai_usage_history)
            if (entry.is_object()) history.push_back(entry);
    st.ai_usage_history = std::move(history);
    st.keep_legacy_azure_openai = keep_legacy_azure_block;
    st.show_work_area = show_work_area;
    st.lob_timeline_visible = chk_lob_timeline ? chk_lob_timeline->isChecked() : true;
    qor::fill_window_settings_state(this, st);
    return st;
}

void CWidget::save_app_settings() {
    // Nothing is written while the window is still being built.
    if (is_initializing) return;
    qor::save_app_settings(settings_path, collect_app_settings_state());
}

void CWidget::restore_lob_settings(const qor::AppSettings &settings) {
    if (!chk_lob_timeline) return;
    // A file without this setting leaves the check box in the state it already has.
    if (const auto visible = settings.lob_timeline_visible()) chk_lob_timeline->setChecked(*visible);
}

void CWidget::restore_window_settings(const qor::AppSettings &settings) {
    qor::WindowRestoreHooks hooks;
    hooks.scale = [](int v) { return qor::scale_px(v); };
    // The hook holds a guarded pointer instead of this, so a pass that runs after the window is
    // destroyed finds null and ends.
    QPointer<CWidget> guard(this);
    // One pass re-fits what depends on the settled window size.
    hooks.layout_pass = [guard] {
        if (!guard) return;
        CWidget *w = guard.data();
        if (w->main_splitter) w->adjust_main_splitter_sizes();
        if (w->video_v_splitter) {
            const QList<int> sizes = w->video_v_splitter->sizes();
            // A pane of zero height counts as unusable: sizes of 700 and 0 are replaced by the
            // scaled 520 and 360, while 600 and 300 stay as they are.
            if (sizes.isEmpty() || std::any_of(sizes.begin(), sizes.end(), [](int s) { return s <= 0; }))
                w->video_v_splitter->setSizes({w->scale_px(520), w->scale_px(360)});
        }
        // The steps below depend on the page in front, so hidden pages are not fitted here.
        // Without tabs the page is null and both page checks fail.
        QWidget *page = w->tabs ? w->tabs->currentWidget() : nullptr;
        if (w->analysis_right_splitter && page &&
            (page == static_cast<QWidget *>(w->analysis_tab) || page == static_cast<QWidget *>(w->ai_analysis_tab)))
            w->update_analysis_workspace_mode();
        if (page && page == static_cast<QWidget *>(w->lob_tab)) {
            w->adapt_lob_layout_to_viewport(false);
            w->schedule_lob_layout_refresh();
        }
        if (w->video_service) w->video_service->schedule_video_fit();
    };
    qor::restore_window_settings(this, settings, hooks);
}

// ---- Azure settings and usage

qor::AzureSettings CWidget::get_azure_settings_payload() const {
    // Without a controller the caller gets a default-constructed record, not the stored settings.
    return settings_controller ? settings_controller->get_azure_settings_payload() : qor::AzureSettings{};
}

qor::AiCostSettings CWidget::get_ai_cost_settings_payload() const {
    // The controller's values take precedence. The window's own four cost fields serve only while
    // there is no controller, so pricing and saving have costs to work with either way.
    if (settings_controller) return settings_controller->get_ai_cost_settings_payload();
    qor::AiCostSettings c;
    c.input_cost_per_1m_usd = ai_cost_input_per_1m_usd;
    c.output_cost_per_1m_usd = ai_cost_output_per_1m_usd;
    c.exchange_rate_krw_per_usd = ai_cost_exchange_rate_krw;
    c.exchange_rate_user_set = ai_cost_exchange_rate_user_set;
    return c;
}

// Pricing also works without the AI controller, using the costs from get_ai_cost_settings_payload.
// The two methods after it have no such fallback: without the controller, a history entry is
// dropped and the display stays unchanged.
qor::usage_json CWidget::calculate_ai_usage_cost_summary(const qor::usage_json &usage_summary) const {
    if (ai_controller) return ai_controller->calculate_usage_cost_summary(usage_summary);
    return qor::calculate_usage_cost_summary(usage_summary, get_ai_cost_settings_payload());
}

void CWidget::append_ai_usage_history(const qor::usage_json &usage_summary) {
    if (ai_controller) ai_controller->append_usage_history(usage_summary);
}

void CWidget::update_ai_usage_summary_display(const std::optional<qor::usage_json> &usage_summary) {
    if (ai_controller) ai_controller->update_usage_summary_display(usage_summary);
}

void CWidget::on_azure_connection_test_finished(const QVariantMap &result) {
    if (settings_controller) settings_controller->on_connection_test_finished(result);
}

void CWidget::on_azure_connection_test_failed(const QString &error_message) {
    if (settings_controller) settings_controller->on_connection_test_failed(error_message);
}

void CWidget::cleanup_azure_connection_test() {
    if (settings_controller) settings_controller->cleanup_connection_test();
}

void CWidget::apply_azure_settings_language() {
    // With no settings widgets built there is nothing to translate, and the status and the usage
    // display are skipped as well.
    if (azure_settings_widgets.empty()) return;
    qor::apply_azure_settings_tab_texts(azure_settings_widgets, ai_cost_input_per_1m_usd, ai_cost_output_per_1m_usd,
                                        ai_cost_exchange_rate_krw);
    update_azure_settings_status();
    // The history table's column titles follow the language.
    update_ai_usage_summary_display();
}
