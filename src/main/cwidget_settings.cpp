// The settings file: reading at start-up, saving at once or 300 ms after the
// last of a burst of changes, and the window geometry.
#include "main/cwidget.h"

#include "app/json_io.h"
#include "app/paths.h"

#include "app/services/video_service.h"
#include "app/ui/window_restore.h"

#include <QCheckBox>
#include <QSlider>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

qor::settings_json variant_json(const QVariant &v) { return qor::json::from_variant(v); }

} // namespace

qor::AppSettings CWidget::load_app_settings() const {
    // An installed program's settings may still sit beside the executable.
    return qor::load_app_settings_file(qor::paths::app_data_read_path(settings_path));
}

void CWidget::schedule_app_settings_save(int delay_ms) {
    if (is_initializing || !window_settings_timer) return;
    window_settings_timer->start(std::max(0, delay_ms));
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
    // The last run's summary is priced again with today's costs; the history
    // keeps the costs of its time.
    st.ai_usage_summary = qor::calculate_usage_cost_summary(variant_json(QVariant(last_ai_usage_summary)), st.ai_cost);
    qor::settings_json history = qor::settings_json::array();
    for (const QVariant &entry : ai_usage_history)
        if (entry.typeId() == QMetaType::QVariantMap) history.push_back(variant_json(entry));
    st.ai_usage_history = std::move(history);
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
    // One pass re-fits what depends on the settled window size.
    hooks.layout_pass = [guard] {
        if (!guard) return;
        CWidget *w = guard.data();
        if (w->main_splitter) w->adjust_main_splitter_sizes();
        if (w->video_v_splitter) {
            const QList<int> sizes = w->video_v_splitter->sizes();
            if (sizes.isEmpty() || std::any_of(sizes.begin(), sizes.end(), [](int s) { return s <= 0; }))
                w->video_v_splitter->setSizes({w->scale_px(520), w->scale_px(360)});
        }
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
