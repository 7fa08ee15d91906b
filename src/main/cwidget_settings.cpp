// The settings file: reading at start-up, saving at once or 300 ms after the
// last of a burst of changes, and the window geometry.
#include "main/cwidget.h"

#include "app/ui/window_restore.h"

#include <QCheckBox>
#include <QSlider>
#include <QTimer>

qor::AppSettings CWidget::load_app_settings() const { return qor::load_app_settings_file(settings_path); }

void CWidget::schedule_app_settings_save(int delay_ms) {
    if (is_initializing || !window_settings_timer) return;
    window_settings_timer->start(delay_ms);
}

qor::AppSettingsState CWidget::collect_app_settings_state() const {
    qor::AppSettingsState st;
    st.language = current_lang;
    st.volume = vol ? vol->value() : qor::kDefaultVolume;
    st.muted = mp ? mp->isMuted() : false;
    st.ai_cost.input_cost_per_1m_usd = ai_cost_input_per_1m_usd;
    st.ai_cost.output_cost_per_1m_usd = ai_cost_output_per_1m_usd;
    st.ai_cost.exchange_rate_krw_per_usd = ai_cost_exchange_rate_krw;
    st.ai_cost.exchange_rate_user_set = ai_cost_exchange_rate_user_set;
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
    if (const auto visible = settings.lob_timeline_visible()) chk_lob_timeline->setChecked(*visible);
}

void CWidget::restore_window_settings(const qor::AppSettings &settings) {
    qor::WindowRestoreHooks hooks;
    hooks.scale = [](int v) { return qor::scale_px(v); };
    QPointer<CWidget> guard(this);
    hooks.layout_pass = [guard] {
        if (!guard) return;
        guard->adjust_main_splitter_sizes();
        guard->update_analysis_workspace_mode();
    };
    qor::restore_window_settings(this, settings, hooks);
}
