#pragma once
// The Settings page: the four Azure settings kept in the .env file (the key
// protected), the exchange rate, and the connection test. The controller keeps
// no settings of its own: they live in the page's fields and the window.
#include "app/services/azure_settings.h"
#include "app/ui/app_settings_io.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

class CWidget;

class SettingsController {
public:
    explicit SettingsController(CWidget *owner) : owner(owner) {}
    CWidget *owner;
    // How long the connection test waits for the whole reply (tests shorten it).
    int connection_test_timeout_ms = 20000;

    // The four field values, trimmed; all empty without the Settings page.
    qor::AzureSettings get_azure_settings_payload() const;
    qor::AiCostSettings get_ai_cost_settings_payload() const;
    // ai_env_file_paths, trimmed, empty entries dropped.
    QStringList get_ai_env_file_paths() const;

    // Start-up: fills the page from the .env file (or the settings file's
    // older block), restores the rate and the usage, exports the
    // environment, and moves a plain or older key into the protected form.
    void load_from_app(const qor::AppSettings &settings);
    // The status line: the given text, else the default status (the re-entry
    // notice while the stored key could not be opened, else the .env path).
    void update_status(const std::optional<QString> &text = std::nullopt);
    void apply_to_environment();
    void save_settings();
    void on_exchange_rate_edited();

    void test_connection();
    void on_connection_test_finished(const QVariantMap &result);
    void on_connection_test_failed(const QString &error_message);
    void cleanup_connection_test();

private:
    void set_own_status(const QString &text);
};
