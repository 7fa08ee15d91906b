/*
 * Prices the token counts of AI runs, keeps a capped history of the results and turns that history
 * into totals, metric texts and an HTML table. A summary is priced by
 * calculate_usage_cost_summary, gains its average and time stamp in make_usage_history_entry and
 * lands at the end of the array in append_usage_history. Costs are stored with each entry, so
 * later changes to prices or the exchange rate do not touch older runs. Stored values are read
 * back through usage_count and usage_real, which turn missing or unreadable ones into zero. No
 * state is kept here; the caller owns the history.
 */
#include "app/services/ai_usage.h"

#include "app/i18n.h"
#include "app/json_io.h"
#include "app/pyvalues.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qor {

namespace {

// Booleans count as 1 and 0, as in Python. Strings give nothing here because the two callers parse
// them by different rules, whole numbers in usage_count and decimals in usage_real.
std::optional<double> numeric_value(const usage_json &v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    }
    return std::nullopt;
}

// int(value) of a usage count: 0 for anything that holds no whole number.
long long usage_count(const usage_json &summary, const char *key) {
    // On a JSON value that is not an object, find gives end(), so such input counts as 0 instead
    // of throwing.
    const auto it = summary.find(key);
    if (it == summary.end()) return 0;
    const usage_json &v = *it;
    // is_number_integer is also true for unsigned values, hence the second test; those go to the
    // next line, where anything above INT64_MAX is held at that maximum instead of turning
    // negative.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) return static_cast<long long>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX));
    // Text must be a whole number: "12" gives 12 but "12.5" gives 0, while the JSON number 12.5 is
    // cut to 12 further down.
    if (v.is_string()) return py::parse_int(QString::fromStdString(v.get<std::string>())).value_or(0);
    const auto d = numeric_value(v);
    // Casting a double outside the range of long long is undefined, so the bound stays a little
    // below 2^63 (about 9.22e18).
    if (!d || std::fabs(*d) >= 9.2e18) return 0;
    return static_cast<long long>(std::trunc(*d));
}

// float(value) of a stored cost: 0.0 when it holds no finite number.
double usage_real(const usage_json &entry, const char *key) {
    const auto it = entry.find(key);
    if (it == entry.end()) return 0.0;
    if (it->is_string()) return py::parse_float(QString::fromStdString(it->get<std::string>())).value_or(0.0);
    return numeric_value(*it).value_or(0.0);
}

// A value that is neither text nor null comes back as its JSON form, so the number 5 reads "5".
// The result is not escaped; that is left to the caller.
QString entry_text(const usage_json &entry, const char *key) {
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return {};
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(json::dumps(*it));
}

QString esc(const QString &s) { return py::html_escape(s); }

} // namespace

std::optional<double> parse_exchange_rate(const QString &text) {
    QString t = text;
    // Commas go wherever they stand, so "1,530" and "15,30" both read as 1530.
    t.remove(QLatin1Char(','));
    const auto value = py::parse_float(py::strip(t));
    if (!value || !std::isfinite(*value) || !(*value > 0.0)) return std::nullopt;
    return value;
}

QString format_usd_price(double usd) { return QStringLiteral("$") + py::fixed_grouped(usd, 2); }

QString format_exchange_rate(double krw_per_usd) { return py::fixed_grouped(krw_per_usd, 0); }

usage_json calculate_usage_cost_summary(const usage_json &summary, const AiCostSettings &cost) {
    usage_json out = summary.is_object() ? summary : usage_json::object();
    const long long prompt = usage_count(out, "prompt_tokens");
    const long long completion = usage_count(out, "completion_tokens");
    // A total the service reported counts even when it is 0.
    const long long total = out.contains("total_tokens") ? usage_count(out, "total_tokens") : prompt + completion;
    const long long units = usage_count(out, "analyzed_units");
    // The price comes from prompt and completion alone; a reported total that differs from their
    // sum does not change it. With the default settings, 200,000 prompt and 10,000 completion
    // tokens cost 0.2 * 2.5 + 0.01 * 15 = 0.65 USD, or 994.5 KRW.
    const double usd = static_cast<double>(prompt) / 1000000.0 * cost.input_cost_per_1m_usd +
                       static_cast<double>(completion) / 1000000.0 * cost.output_cost_per_1m_usd;
    // Writing the counts back replaces text or fractional originals with integers.
    // make_usage_history_entry relies on this when it reads them with get<long long>, which would
    // throw on a string.
    out["prompt_tokens"] = prompt;
    out["completion_tokens"] = completion;
    out["total_tokens"] = total;
    out["analyzed_units"] = units;
    out["estimated_cost_usd"] = usd;
    out["estimated_cost_krw"] = usd * cost.exchange_rate_krw_per_usd;
    return out;
}

usage_json make_usage_history_entry(const usage_json &summary, const AiCostSettings &cost, const QDateTime &now) {
    usage_json entry = calculate_usage_cost_summary(summary, cost);
    const long long units = entry["analyzed_units"].get<long long>();
    const long long total = entry["total_tokens"].get<long long>();
    entry["avg_tokens_per_unit"] = units > 0 ? static_cast<double>(total) / static_cast<double>(units) : 0.0;
    entry["timestamp"] = now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    return entry;
}

void append_usage_history(usage_json &history, const usage_json &summary, const AiCostSettings &cost,
                          const QDateTime &now) {
    if (!history.is_array()) history = usage_json::array();
    history.push_back(make_usage_history_entry(summary, cost, now));
    // New entries go to the end, so the oldest are at the front and are cut there. An array that
    // was already too long is trimmed in one go: 205 entries lose their first 5.
    if (history.size() > static_cast<size_t>(kUsageHistoryLimit))
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(history.size() - kUsageHistoryLimit));
}

UsageHistorySummary calculate_usage_history_summary(const usage_json &history) {
    UsageHistorySummary s;
    if (!history.is_array()) return s;
    for (const usage_json &entry : history) {
        // Counted before the type check, so an entry that is not an object still raises the number
        // of entries but adds nothing to the sums.
        ++s.entries;
        if (!entry.is_object()) continue;
        s.total_units += usage_count(entry, "analyzed_units");
        s.total_prompt_tokens += usage_count(entry, "prompt_tokens");
        s.total_completion_tokens += usage_count(entry, "completion_tokens");
        s.total_tokens += usage_count(entry, "total_tokens");
        s.total_cost_krw += usage_real(entry, "estimated_cost_krw");
    }
    // Averages are weighted by units, not averaged over runs: 1,000 tokens for 10 units and 1,800
    // for 90 give 2,800 / 100 = 28, not the mean of 100 and 20. Without units both stay 0.0.
    if (s.total_units > 0) {
        s.avg_tokens_per_unit = static_cast<double>(s.total_tokens) / static_cast<double>(s.total_units);
        s.avg_cost_per_unit = s.total_cost_krw / static_cast<double>(s.total_units);
    }
    return s;
}

UsageDisplayTexts usage_display_texts(const usage_json &priced, const UsageHistorySummary &h) {
    UsageDisplayTexts t;
    t.units = py::int_grouped(usage_count(priced, "analyzed_units"));
    t.prompt = py::int_grouped(usage_count(priced, "prompt_tokens"));
    t.completion = py::int_grouped(usage_count(priced, "completion_tokens"));
    t.total = py::int_grouped(usage_count(priced, "total_tokens"));
    t.avg = py::fixed_grouped(h.avg_tokens_per_unit, 1);
    t.cost = py::fixed_grouped(h.avg_cost_per_unit, 0);
    t.cumulative_cost = py::fixed_grouped(h.total_cost_krw, 0);
    t.log_entries = py::int_grouped(h.entries);
    return t;
}

QString build_usage_log_html(const usage_json &history) {
    using i18n::tr_ui;
    if (!history.is_array() || history.empty())
        return QStringLiteral("<div style=\"padding:16px;color:#7a1637;font-weight:700;\">") +
               esc(tr_ui(QStringLiteral("msg_ai_usage_log_empty"), QStringLiteral("No AI usage history yet."))) +
               QStringLiteral("</div>");
    // The templates are filled by the two-argument arg(), which replaces both places in one pass,
    // so a "%1" inside a title or time stamp is not taken for a placeholder.
    const QString head_cell = QStringLiteral("<th style=\"padding:8px 10px;text-align:%1;\">%2</th>");
    const QString cell = QStringLiteral("<td style=\"padding:8px 10px;border-bottom:1px solid #f1dbe2;text-align:%1;\">%2</td>");
    QString html = QStringLiteral("<table width=\"100%\" cellspacing=\"0\" style=\"width:100%;border-collapse:collapse;"
                                  "font-size:9pt;color:#334155;\">"
                                  "<tr style=\"background:#fff4f8;color:#7a1637;\" bgcolor=\"#fff4f8\">");
    struct Title { const char *key, *def; };
    bool first = true;
    for (const Title &t : {Title{"hdr_ai_usage_timestamp", "Time"}, Title{"hdr_ai_usage_units", "Units"},
                           Title{"hdr_ai_usage_prompt", "Prompt"}, Title{"hdr_ai_usage_completion", "Completion"},
                           Title{"hdr_ai_usage_total", "Total"}, Title{"hdr_ai_usage_avg", "Avg/Unit"},
                           Title{"hdr_ai_usage_cost", "Cost"}}) {
        html += head_cell.arg(first ? QStringLiteral("left") : QStringLiteral("right"),
                              esc(tr_ui(QString::fromLatin1(t.key), QString::fromLatin1(t.def))));
        first = false;
    }
    html += QStringLiteral("</tr>");
    const size_t n = history.size();
    const size_t shown = std::min<size_t>(n, kUsageLogRows);
    const QString left = QStringLiteral("left"), right = QStringLiteral("right");
    for (size_t i = 0; i < shown; ++i) {
        // Reads from the end to put the newest first: with 120 entries, i = 0 takes index 119 and
        // i = 49 takes index 70.
        const usage_json &e = history.at(n - 1 - i);
        // An entry that is not an object still gets a row, with an empty time and zeros.
        const usage_json entry = e.is_object() ? e : usage_json::object();
        html += QStringLiteral("<tr>");
        // The time stamp can be any text the history holds, so it is escaped; the other cells are
        // formatted from parsed numbers.
        html += cell.arg(left, esc(entry_text(entry, "timestamp")));
        for (const char *key : {"analyzed_units", "prompt_tokens", "completion_tokens", "total_tokens"})
            html += cell.arg(right, py::int_grouped(usage_count(entry, key)));
        html += cell.arg(right, py::fixed_grouped(usage_real(entry, "avg_tokens_per_unit"), 1));
        html += cell.arg(right, py::fixed_grouped(usage_real(entry, "estimated_cost_krw"), 0));
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
    return html;
}

} // namespace qor
