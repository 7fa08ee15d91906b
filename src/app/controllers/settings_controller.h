#pragma once
// The Settings page: Azure connection settings, AI cost rates, usage display.
#include "app/ui/app_settings_io.h"

#include <QString>
#include <optional>

class CWidget;

class SettingsController {
public:
    explicit SettingsController(CWidget *owner) : owner(owner) {}
    CWidget *owner;

    void save_settings();
    void test_connection();
    void on_exchange_rate_edited();
    // Fills the Settings page from the .env files and the settings file.
    void load_from_app(const qor::AppSettings &settings);
    // The status line: the given text, else the .env sync path.
    void update_status(const std::optional<QString> &text = std::nullopt);
    qor::AiCostSettings get_ai_cost_settings_payload() const;
};
