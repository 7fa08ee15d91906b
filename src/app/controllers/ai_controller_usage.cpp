// Token usage of the AI runs: pricing, the history and the Settings page's
// usage display.
#include "app/controllers/ai_controller.h"

#include "main/cwidget.h"

#include <QDateTime>
#include <QLabel>
#include <QTextBrowser>

// Prices one run's usage with the current cost settings. A null, non-object or empty summary
// stands for the last stored run, so a caller without new usage gets that run priced again.
qor::usage_json AIController::calculate_usage_cost_summary(const qor::usage_json &usage_summary) const {
    const bool none = !usage_summary.is_object() || usage_summary.empty();
    return qor::calculate_usage_cost_summary(none ? owner->last_ai_usage_summary : usage_summary,
                                             owner->get_ai_cost_settings_payload());
}

// The cost settings and the local time are read at the moment of the append, so the history
// receives the run with the settings in force then.
void AIController::append_usage_history(const qor::usage_json &usage_summary) {
    qor::append_usage_history(owner->ai_usage_history, usage_summary, owner->get_ai_cost_settings_payload(),
                              QDateTime::currentDateTime());
}

qor::UsageHistorySummary AIController::calculate_usage_history_summary(const std::optional<qor::usage_json> &history) const {
    return qor::calculate_usage_history_summary(history ? *history : owner->ai_usage_history);
}

QString AIController::build_usage_log_html() const { return qor::build_usage_log_html(owner->ai_usage_history); }

void AIController::update_usage_summary_display(const std::optional<qor::usage_json> &usage_summary) {
    const qor::WidgetMap &m = owner->azure_settings_widgets;
    // Without the settings widgets the call ends here and the stored last summary stays as it is.
    if (m.empty()) return;
    owner->last_ai_usage_summary = calculate_usage_cost_summary(usage_summary.value_or(qor::usage_json::object()));
    // The totals come from the stored history, so a new run has to be appended before this call to
    // be counted in them.
    const qor::UsageDisplayTexts t =
        qor::usage_display_texts(owner->last_ai_usage_summary, calculate_usage_history_summary());
    struct Value { const char *key; const QString *text; };
    // The text pointers refer to members of t, which outlives the loop. A key without a label is
    // skipped.
    for (const Value &v : {Value{"val_usage_units", &t.units}, Value{"val_usage_prompt", &t.prompt},
                           Value{"val_usage_completion", &t.completion}, Value{"val_usage_total", &t.total},
                           Value{"val_usage_avg", &t.avg}, Value{"val_usage_cost", &t.cost},
                           Value{"val_usage_cumulative_cost", &t.cumulative_cost},
                           Value{"val_usage_log", &t.log_entries}})
        if (auto *l = qor::widget_of<QLabel>(m, QString::fromLatin1(v.key))) l->setText(*v.text);
    if (auto *log = qor::widget_of<QTextBrowser>(m, QStringLiteral("usage_log"))) log->setHtml(build_usage_log_html());
}
