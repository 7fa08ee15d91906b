#pragma once
// Token usage of the AI runs priced in US dollars and Korean won, the usage
// history (the newest 200 runs) and what the Settings page shows of them.
// Summaries and history entries are JSON objects, as the settings file keeps
// them; every function here is pure.
#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>

namespace qor {

using usage_json = nlohmann::ordered_json;

inline constexpr double kAiCostInputPer1mUsd = 2.5;
inline constexpr double kAiCostOutputPer1mUsd = 15.0;
inline constexpr double kAiCostExchangeRateKrw = 1530.0;
inline constexpr int kUsageHistoryLimit = 200;
inline constexpr int kUsageLogRows = 50;

// The AI cost block as the window holds it.
struct AiCostSettings {
    double input_cost_per_1m_usd = kAiCostInputPer1mUsd;
    double output_cost_per_1m_usd = kAiCostOutputPer1mUsd;
    double exchange_rate_krw_per_usd = kAiCostExchangeRateKrw;
    bool exchange_rate_user_set = false;
};

// A rate typed by the user (thousands separators allowed) when it is a finite
// number above 0; nothing for anything else (no number, nan, inf, an
// overflowing number, 0, a negative number).
std::optional<double> parse_exchange_rate(const QString &text);
// "$2.50", "$15.00"
QString format_usd_price(double usd);
// "1,530" (no decimals, ties to even: 1450.5 gives "1,450")
QString format_exchange_rate(double krw_per_usd);

// The usage summary priced with the cost settings: a copy of the summary with
// prompt_tokens, completion_tokens, total_tokens (when absent, prompt plus
// completion) and analyzed_units as integers (0 when absent or unreadable),
// estimated_cost_usd (tokens per million times the prices) and
// estimated_cost_krw (that times the exchange rate). Other keys stay as they
// are; a summary that is not an object counts as empty. Nothing is rounded.
usage_json calculate_usage_cost_summary(const usage_json &summary, const AiCostSettings &cost);

// The priced summary with avg_tokens_per_unit (0.0 without units) and the
// local time stamp "%Y-%m-%d %H:%M:%S".
usage_json make_usage_history_entry(const usage_json &summary, const AiCostSettings &cost, const QDateTime &now);
// Appends the entry for the summary and keeps the newest 200 entries. A
// history that is not an array starts afresh.
void append_usage_history(usage_json &history, const usage_json &summary, const AiCostSettings &cost,
                          const QDateTime &now);

struct UsageHistorySummary {
    long long entries = 0;
    long long total_units = 0;
    long long total_prompt_tokens = 0;
    long long total_completion_tokens = 0;
    long long total_tokens = 0;
    double total_cost_krw = 0.0;
    double avg_tokens_per_unit = 0.0;  // total tokens / total units (0.0 without units)
    double avg_cost_per_unit = 0.0;    // total KRW / total units
};
UsageHistorySummary calculate_usage_history_summary(const usage_json &history);

// The eight metric texts of the Settings page.
struct UsageDisplayTexts {
    QString units, prompt, completion, total;  // the last run's, with ","
    QString avg;                               // history's tokens per unit, 1 decimal
    QString cost;                              // history's KRW per unit, no decimals
    QString cumulative_cost;                   // history's KRW, no decimals
    QString log_entries;
};
UsageDisplayTexts usage_display_texts(const usage_json &priced_summary, const UsageHistorySummary &history);

// The usage history as the rich-text view shows it: the empty-history block,
// or a table of the newest 50 entries, newest first, with translated titles.
QString build_usage_log_html(const usage_json &history);

} // namespace qor
