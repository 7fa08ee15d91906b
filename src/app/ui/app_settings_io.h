#pragma once
// app_settings.json: the user's preferences that outlive a project (language,
// volume, AI cost and usage, work-area display, LOB timeline flag, window
// geometry). Reading never fails: a missing or broken file, or a value of the
// wrong kind, gives the default of that setting. Writing always rewrites the
// whole file in one fixed key order through the atomic write, so the file is
// either the old one or the complete new one.
#include "app/services/ai_usage.h"
#include "app/ui/ui_scale.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace qor {

using settings_json = nlohmann::ordered_json;

inline constexpr int kDefaultVolume = 50;
inline constexpr int kSettingsSaveDelayMs = 300;

// The place and size of the main window as the settings file keeps them:
// the client area (without the frame) in screen coordinates. Saving and
// restoring in the same terms keeps the window from creeping by its frame
// margins at every restart.
struct WindowGeometryRecord {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
    QString screen_name;

    bool operator==(const WindowGeometryRecord &) const = default;
};

// The older form of the Azure settings, read only as a fallback.
struct LegacyAzureSettings {
    QString api_key;
    QString endpoint;
    QString deployment_name;
    QString api_version;
};

// Python-style truth of a stored value: false, 0, 0.0, null, "", [] and {}
// are false, everything else (the text "false" included) is true.
bool settings_truth(const settings_json &value);

// The settings as read from the file: always a JSON object underneath (empty
// when the file was missing or unusable), with one typed accessor per setting
// and the default beside it.
class AppSettings {
public:
    AppSettings() = default;
    explicit AppSettings(settings_json object);

    const settings_json &raw() const { return data_; }
    bool empty() const { return data_.empty(); }
    bool contains(const char *key) const { return data_.contains(key); }
    // The stored value, or null when absent.
    const settings_json &value(const char *key) const;

    // "English", "Korean" or "Chinese"; anything else gives "English".
    QString language() const;
    // Truncated to an integer and clamped to 0..100 (true/false count as 1/0);
    // a missing, non-numeric or non-finite value gives 50.
    int volume() const;
    // The last non-zero volume the window remembers: volume(), or 50 when 0.
    int last_nonzero_volume() const;
    // Truth of show_work_area; true when absent.
    bool show_work_area() const;
    // The exchange rate the user chose, when ai_cost marks it user-set and it
    // reads as a finite real above 0.
    std::optional<double> user_exchange_rate() const;
    // ai_usage_summary when it is an object, else an empty object.
    settings_json ai_usage_summary() const;
    // ai_usage_history when it is an array of objects, else an empty array.
    settings_json ai_usage_history() const;
    // lob.timeline_visible when lob is an object holding that key.
    std::optional<bool> lob_timeline_visible() const;
    // The stored window value (any JSON type), when present.
    std::optional<settings_json> window_value() const;
    // The azure_openai block when it is an object.
    std::optional<LegacyAzureSettings> legacy_azure_openai() const;

private:
    settings_json data_ = settings_json::object();
};

// path -> the file's JSON object, or empty settings when the file is missing,
// unreadable, not valid JSON or not an object. Problems are only logged.
AppSettings load_app_settings_file(const QString &path);
// The start-up language of the settings (see AppSettings::language).
QString resolve_startup_language(const AppSettings &settings);

// The cost basis shared with the usage pricing (ai_usage.h).
static_assert(AI_COST_INPUT_PER_1M_USD == kAiCostInputPer1mUsd && AI_COST_OUTPUT_PER_1M_USD == kAiCostOutputPer1mUsd &&
                  AI_COST_EXCHANGE_RATE_KRW == kAiCostExchangeRateKrw,
              "one cost basis");

// Everything of the window that goes into the file, as plain values. The
// window fills it at each save; nothing here refers to a widget.
struct AppSettingsState {
    QString language = QStringLiteral("English");
    int volume = kDefaultVolume;     // the volume slider (50 without one)
    bool muted = false;              // the main player (false without one)
    AiCostSettings ai_cost;
    // The last run's usage summary, already priced with the current costs
    // (calculate_usage_cost_summary).
    settings_json ai_usage_summary = settings_json::object();
    // The priced usage entries of past runs (array of objects).
    settings_json ai_usage_history = settings_json::array();
    bool show_work_area = true;
    bool lob_timeline_visible = true;  // true without the check box
    // While minimised the geometry of the previous file is kept unchanged.
    bool minimized = false;
    std::optional<WindowGeometryRecord> window;
    // Whether the older azure_openai block is carried over unchanged. It may
    // hold the only copy of a key, so it stays until the window knows its
    // values have reached the .env file (or it holds no key).
    bool keep_legacy_azure_openai = true;
};

settings_json window_geometry_to_json(const WindowGeometryRecord &g);

// The whole object to write, keys in the file's fixed order. `previous` is the
// file as it stood before this save; it supplies the window block while the
// window is minimised, and the older azure_openai block, written back
// unchanged after the other keys while state.keep_legacy_azure_openai says it
// holds a key found nowhere else. Other keys not listed here are never
// carried over.
settings_json build_app_settings_payload(const AppSettingsState &state,
                                         const AppSettings *previous = nullptr);
// The file's text form: indent 2, non-ASCII as is, no final newline.
std::string serialize_app_settings(const settings_json &payload);
// Writes the payload through the atomic write; false (and a log line) on any
// error, leaving the old file in place.
bool save_app_settings_file(const QString &path, const settings_json &payload);
// Re-reads the file (for the minimised case and the older Azure block; an
// application-folder copy when a per-user one does not exist yet, see
// paths::app_data_read_path), builds the payload, writes it.
bool save_app_settings(const QString &path, const AppSettingsState &state);

} // namespace qor
