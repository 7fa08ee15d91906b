#include "app/controllers/settings_controller.h"

#include "app/i18n.h"
#include "app/json_io.h"
#include "app/ui/app_settings_io.h"
#include "main/cwidget.h"

#include <QLabel>

void SettingsController::save_settings() {
    // Written by the Azure settings side (.env files, settings file, confirmation).
}

void SettingsController::test_connection() {
    // Runs on the connection-test worker thread; started by the Azure settings side.
}

void SettingsController::on_exchange_rate_edited() {
    // Parsing and storing the user's rate belongs to the Azure settings side.
}

void SettingsController::load_from_app(const qor::AppSettings &settings) {
    if (owner->azure_settings_widgets.empty()) return;
    // The Azure connection fields (.env files, legacy block) are read by the
    // Azure settings side; the costs and the usage come back here.
    if (const auto rate = settings.user_exchange_rate()) {
        owner->ai_cost_exchange_rate_krw = *rate;
        owner->ai_cost_exchange_rate_user_set = true;
    }
    owner->last_ai_usage_summary = qor::json::to_variant(settings.ai_usage_summary()).toMap();
    owner->ai_usage_history.clear();
    for (const auto &entry : settings.ai_usage_history())
        owner->ai_usage_history.append(qor::json::to_variant(entry));
    update_status();
}

void SettingsController::update_status(const std::optional<QString> &text) {
    auto *status = qor::widget_of<QLabel>(owner->azure_settings_widgets, QStringLiteral("status"));
    if (!status) return;
    if (text) {
        status->setText(*text);
        return;
    }
    const QString path = owner->ai_env_file_paths.isEmpty() ? QString() : owner->ai_env_file_paths.first();
    status->setText(qor::i18n::tr_ui(QStringLiteral("lbl_settings_env_status"), QStringLiteral(".env sync path: {path}"),
                                     {{QStringLiteral("path"), path}}));
}

qor::AiCostSettings SettingsController::get_ai_cost_settings_payload() const {
    qor::AiCostSettings c;
    c.input_cost_per_1m_usd = owner->ai_cost_input_per_1m_usd;
    c.output_cost_per_1m_usd = owner->ai_cost_output_per_1m_usd;
    c.exchange_rate_krw_per_usd = owner->ai_cost_exchange_rate_krw;
    c.exchange_rate_user_set = owner->ai_cost_exchange_rate_user_set;
    return c;
}
