/*
 * Turns the settings file into an AppSettings object, and the window's state back into the file.
 * Loading filters the numbers, parses the text and keeps the result only when it is a JSON object;
 * the accessors check the kind of a value when it is asked for. Saving builds a fresh object key
 * by key, makes text of it and hands that to the atomic write. Both paths meet in
 * save_app_settings, which must load the earlier settings before writing, because parts of them
 * may be carried into the new file.
 */
#include "app/ui/app_settings_io.h"

#include "app/json_io.h"
#include "app/paths.h"
#include "app/pyvalues.h"
#include "app/services/atomic_file_service.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <locale.h>
#include <string>

namespace qor {

namespace {

// A shared null with static lifetime lets AppSettings::value return a reference even for an absent
// key, where a local object would dangle.
const settings_json &null_json() {
    static const settings_json kNull;
    return kNull;
}

// strtod in the C locale whatever LC_NUMERIC says.
double c_strtod(const std::string &token) {
    // Made once and kept for the life of the process. Under a locale with a decimal comma, plain
    // strtod would stop at the point and read 1.5 as 1.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(token.c_str(), nullptr, c_locale);
}

bool is_number_start(char c) { return c == '-' || (c >= '0' && c <= '9'); }
bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Files written by other tools may carry NaN, Infinity or numbers too large
// for a double. Such a value cannot be used, but it must not make the whole
// file unreadable: each one becomes null, so only its own setting falls back
// to the default. Everything else (strings included) is left byte for byte.
std::string neutralize_non_finite_numbers(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            // Strings are copied whole, so a NaN or 1e999 inside a text is not taken for a number.
            const size_t start = i++;
            while (i < n && text[i] != '"') i += (text[i] == '\\') ? 2 : 1;
            // Stepping over an escape moves two characters and can pass the end of an unterminated
            // string: for a quote, an a and a lone backslash, n is 3 and i reaches 4. The cut to n
            // keeps i in range.
            i = std::min(n, i + 1);
            out.append(text, start, i - start);
            continue;
        }
        if (text.compare(i, 3, "NaN") == 0) {
            out += "null";
            i += 3;
            continue;
        }
        if (text.compare(i, 8, "Infinity") == 0) {
            out += "null";
            i += 8;
            continue;
        }
        // This test has to come before the number branch, which would take the minus sign alone as
        // a token and leave -null, which is not JSON.
        if (text.compare(i, 9, "-Infinity") == 0) {
            out += "null";
            i += 9;
            continue;
        }
        // The whole run of number characters is judged at once: 1e999 overflows to infinity and
        // becomes null, while 1e-999 does not and keeps its text. A malformed run such as 1-2 is
        // copied too, which leaves its rejection to the parser.
        if (is_number_start(c)) {
            size_t j = i;
            while (j < n && is_number_char(text[j])) ++j;
            const std::string token = text.substr(i, j - i);
            if (std::isinf(c_strtod(token)))
                out += "null";
            else
                out += token;
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// int(value) for the settings readers: numbers and booleans only.
std::optional<double> numeric_value(const settings_json &v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number_integer() || v.is_number_unsigned() || v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    }
    return std::nullopt;
}

// float(value): numbers, booleans and texts that float() accepts; finite only.
std::optional<double> real_value(const settings_json &v) {
    if (v.is_string()) return py::parse_float(QString::fromStdString(v.get<std::string>()));
    return numeric_value(v);
}

QString text_or_empty(const settings_json &obj, const char *key) {
    if (!obj.contains(key)) return {};
    const settings_json &v = obj.at(key);
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

bool is_known_language(const QString &s) {
    return s == QLatin1String("English") || s == QLatin1String("Korean") || s == QLatin1String("Chinese");
}

} // namespace

bool settings_truth(const settings_json &v) {
    switch (v.type()) {
    case settings_json::value_t::null:
    case settings_json::value_t::discarded:
        return false;
    case settings_json::value_t::boolean:
        return v.get<bool>();
    case settings_json::value_t::number_integer:
        return v.get<std::int64_t>() != 0;
    case settings_json::value_t::number_unsigned:
        return v.get<std::uint64_t>() != 0;
    case settings_json::value_t::number_float:
        return v.get<double>() != 0.0;  // NaN counts as true, as in Python
    case settings_json::value_t::string:
        return !v.get_ref<const std::string &>().empty();
    case settings_json::value_t::array:
    case settings_json::value_t::object:
    case settings_json::value_t::binary:
        return !v.empty();
    }
    return true;
}

// A value that is not an object is dropped and data_ keeps the empty object of its initialiser, so
// the accessors can rely on an object being there.
AppSettings::AppSettings(settings_json object) {
    if (object.is_object()) data_ = std::move(object);
}

// The reference points into data_ or at the shared null, so it must not outlive this AppSettings.
const settings_json &AppSettings::value(const char *key) const {
    auto it = data_.find(key);
    return it == data_.end() ? null_json() : *it;
}

QString AppSettings::language() const {
    const settings_json &v = value("language");
    if (v.is_string()) {
        const QString s = QString::fromStdString(v.get<std::string>());
        if (is_known_language(s)) return s;
    }
    return QStringLiteral("English");
}

int AppSettings::volume() const {
    const settings_json &v = value("volume");
    // In nlohmann::json, is_number_integer holds for unsigned values too, hence the second test.
    // The clamp is done in 64 bits before the cast: -4294967246 gives 0, where narrowing first
    // would give 50.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        const std::int64_t i = v.get<std::int64_t>();
        return static_cast<int>(std::clamp<std::int64_t>(i, 0, 100));
    }
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() > 100 ? 100 : static_cast<int>(v.get<std::uint64_t>());
    // Only a float or a boolean can still give a number here. Both bounds are tested before the
    // cast because converting a double beyond the range of int is undefined; 1e300 gives 100, -0.5
    // gives 0 and 72.9 gives 72.
    const auto d = numeric_value(v);
    if (!d) return kDefaultVolume;
    if (*d >= 100.0) return 100;
    if (*d <= 0.0) return 0;
    return static_cast<int>(std::trunc(*d));
}

int AppSettings::last_nonzero_volume() const {
    const int v = volume();
    return v == 0 ? kDefaultVolume : v;
}

bool AppSettings::show_work_area() const {
    // Absence is tested apart from truth: a missing key gives true, while a stored null gives
    // false.
    if (!data_.contains("show_work_area")) return true;
    return settings_truth(data_.at("show_work_area"));
}

std::optional<double> AppSettings::user_exchange_rate() const {
    const settings_json &cost = value("ai_cost");
    if (!cost.is_object()) return std::nullopt;
    auto flag = cost.find("exchange_rate_user_set");
    // Saving writes a rate whether or not the user chose it, so the flag alone tells a chosen one
    // from the rest.
    if (flag == cost.end() || !settings_truth(*flag)) return std::nullopt;
    auto rate = cost.find("exchange_rate_krw_per_usd");
    if (rate == cost.end()) return std::nullopt;
    const auto r = real_value(*rate);
    if (!r || !(*r > 0.0)) return std::nullopt;
    return r;
}

settings_json AppSettings::ai_usage_summary() const {
    const settings_json &v = value("ai_usage_summary");
    return v.is_object() ? v : settings_json::object();
}

settings_json AppSettings::ai_usage_history() const {
    const settings_json &v = value("ai_usage_history");
    if (!v.is_array()) return settings_json::array();
    // One entry that is not an object discards the whole list, so callers can use the entries as
    // objects without checking.
    for (const auto &entry : v)
        if (!entry.is_object()) return settings_json::array();
    return v;
}

std::optional<bool> AppSettings::lob_timeline_visible() const {
    const settings_json &lob = value("lob");
    if (!lob.is_object() || !lob.contains("timeline_visible")) return std::nullopt;
    return settings_truth(lob.at("timeline_visible"));
}

std::optional<settings_json> AppSettings::window_value() const {
    if (!data_.contains("window")) return std::nullopt;
    return data_.at("window");
}

std::optional<LegacyAzureSettings> AppSettings::legacy_azure_openai() const {
    const settings_json &v = value("azure_openai");
    if (!v.is_object()) return std::nullopt;
    LegacyAzureSettings out;
    out.api_key = text_or_empty(v, "api_key");
    out.endpoint = text_or_empty(v, "endpoint");
    out.deployment_name = text_or_empty(v, "deployment_name");
    out.api_version = text_or_empty(v, "api_version");
    return out;
}

AppSettings load_app_settings_file(const QString &path) {
    QFile file(path);
    // A file that does not exist gives empty settings without a log line, unlike the failures
    // below.
    if (!file.exists()) return {};
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Settings file could not be opened:" << path << file.errorString();
        return {};
    }
    const QByteArray bytes = file.readAll();
    std::string error;
    auto parsed = json::parse(neutralize_non_finite_numbers(bytes.toStdString()), &error);
    if (!parsed) {
        qWarning().noquote() << "Settings file is not valid JSON:" << path << QString::fromStdString(error);
        return {};
    }
    if (!parsed->is_object()) {
        qWarning().noquote() << "Settings file does not hold a JSON object:" << path;
        return {};
    }
    return AppSettings(std::move(*parsed));
}

QString resolve_startup_language(const AppSettings &settings) { return settings.language(); }

settings_json window_geometry_to_json(const WindowGeometryRecord &g) {
    settings_json w = settings_json::object();
    w["x"] = g.x;
    w["y"] = g.y;
    w["width"] = g.width;
    w["height"] = g.height;
    w["maximized"] = g.maximized;
    w["screen_name"] = g.screen_name.toStdString();
    return w;
}

settings_json build_app_settings_payload(const AppSettingsState &state, const AppSettings *previous) {
    // ordered_json keeps keys in the order of insertion, so the order of these assignments is the
    // order in the file; moving a line moves its key.
    settings_json o = settings_json::object();
    o["language"] = state.language.toStdString();
    o["volume"] = state.volume;
    o["muted"] = state.muted;

    settings_json cost = settings_json::object();
    cost["input_cost_per_1m_usd"] = state.ai_cost.input_cost_per_1m_usd;
    cost["output_cost_per_1m_usd"] = state.ai_cost.output_cost_per_1m_usd;
    cost["exchange_rate_krw_per_usd"] = state.ai_cost.exchange_rate_krw_per_usd;
    cost["exchange_rate_user_set"] = state.ai_cost.exchange_rate_user_set;
    o["ai_cost"] = std::move(cost);

    o["ai_usage_summary"] = state.ai_usage_summary.is_object() ? state.ai_usage_summary : settings_json::object();
    o["ai_usage_history"] = state.ai_usage_history.is_array() ? state.ai_usage_history : settings_json::array();
    o["show_work_area"] = state.show_work_area;

    settings_json lob = settings_json::object();
    lob["timeline_visible"] = state.lob_timeline_visible;
    o["lob"] = std::move(lob);

    // Three outcomes are possible: a minimised window repeats the earlier block if there is one, a
    // window that is not minimised writes its record, and otherwise the payload has no window key.
    if (state.minimized) {
        // A minimised window has no meaningful place: keep what was saved.
        if (previous) {
            if (auto w = previous->window_value()) o["window"] = *w;
        }
    } else if (state.window) {
        o["window"] = window_geometry_to_json(*state.window);
    }
    // The block is copied as stored rather than through legacy_azure_openai, which would drop
    // fields it does not read and values that are not text.
    if (state.keep_legacy_azure_openai && previous && previous->contains("azure_openai")) o["azure_openai"] = previous->value("azure_openai");
    return o;
}

std::string serialize_app_settings(const settings_json &payload) { return json::dumps_indented(payload, 2); }

bool save_app_settings_file(const QString &path, const settings_json &payload) {
    // Serialising is inside the try as well, so an exception there also returns false, before the
    // file has been touched.
    try {
        const std::string text = serialize_app_settings(payload);
        atomic_write_text(path, QString::fromStdString(text));
        return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Saving the settings file failed:" << path << e.what();
    } catch (...) {
        qWarning().noquote() << "Saving the settings file failed:" << path;
    }
    return false;
}

bool save_app_settings(const QString &path, const AppSettingsState &state) {
    // The earlier settings may come from another place than path, but only path is written.
    const AppSettings previous = load_app_settings_file(paths::app_data_read_path(path));
    return save_app_settings_file(path, build_app_settings_payload(state, &previous));
}

} // namespace qor
