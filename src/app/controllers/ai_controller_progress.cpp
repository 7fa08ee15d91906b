// Services every AI run uses: the run configuration, the progress display,
// the AI action buttons, and the assistant panel's side of a run.
#include "app/controllers/ai_controller.h"

#include "app/i18n.h"
#include "app/pyvalues.h"
#include "app/ui/widget_map.h"
#include "app/vidwork/analysis_records.h"
#include "app/controllers/ai_job_queue.h"
#include "main/cwidget.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <cmath>

using qor::i18n::tr_ui;

// Serves an AI run at its start, while it is going and at its end. Settings are checked and turned
// into a configuration, and unit names are handed to the job queue with their stages. Progress,
// finish and queue texts go to the assistant panel if it exists and are also kept in the
// controller, so that a panel built in the middle of a run can be given them again. The hidden
// workflow widgets have their own remembered progress, and the enabled state of the action buttons
// is remembered in the same way.
std::pair<std::optional<qor::vidwork::AzureConfig>, QStringList> AIController::build_azure_config() const {
    const qor::AzureSettings s = owner->get_azure_settings_payload().trimmed();
    QString endpoint = s.endpoint;
    while (endpoint.endsWith(QLatin1Char('/'))) endpoint.chop(1);
    // Collects the label of every empty setting, so the caller can name all the gaps at once. An
    // endpoint made of slashes alone counts as empty, because the slashes are cut first.
    QStringList missing;
    if (s.api_key.isEmpty()) missing << tr_ui(QStringLiteral("lbl_azure_api_key"), QStringLiteral("API Key"));
    if (endpoint.isEmpty()) missing << tr_ui(QStringLiteral("lbl_azure_endpoint"), QStringLiteral("Endpoint URL"));
    if (s.deployment_name.isEmpty())
        missing << tr_ui(QStringLiteral("lbl_azure_deployment"), QStringLiteral("Deployment Name"));
    if (s.api_version.isEmpty()) missing << tr_ui(QStringLiteral("lbl_azure_api_version"), QStringLiteral("API Version"));
    if (!missing.isEmpty()) return {std::nullopt, missing};
    // Zero, NaN and infinity count as "not set" and give way to the default: an input price of 0
    // becomes 2.5, while 3.1 stays 3.1.
    auto or_default = [](double v, double def) { return (std::isfinite(v) && v != 0.0) ? v : def; };
    qor::vidwork::AzureConfig cfg;
    cfg.api_key = s.api_key;
    cfg.endpoint = endpoint;
    cfg.deployment = s.deployment_name;
    cfg.api_version = s.api_version;
    cfg.price_input_per_1m = or_default(owner->ai_cost_input_per_1m_usd, 2.5);
    cfg.price_output_per_1m = or_default(owner->ai_cost_output_per_1m_usd, 15.0);
    cfg.usd_krw = or_default(owner->ai_cost_exchange_rate_krw, 1530.0);
    return {cfg, {}};
}

// Records the progress first and shows it afterwards, so the record is complete even when no panel
// exists. Dropping last_finished keeps a panel built later from showing an older result in place
// of this run.
void AIController::set_workflow_progress(double total_percent, double unit_percent,
                                         const std::optional<QString> &status_text, const QString &mode) {
    last_progress = {total_percent, unit_percent, status_text.value_or(QString()), mode};
    last_finished.reset();
    panel_shows_progress = true;
    // The assistant panel's progress section is given the values unchanged.
    if (auto *panel = owner->ai_workflow_assistant_panel)
        panel->set_progress(total_percent, unit_percent, owner->current_unit, status_text.value_or(QString()), mode);
    hidden_progress.given = true;
    hidden_progress.total = total_percent;
    hidden_progress.unit = unit_percent;
    // A missing status leaves the earlier text on the hidden label, whereas the assistant panel is
    // given an empty string in that case.
    if (status_text) hidden_progress.status = status_text;
    show_progress_on_hidden_panel();
}

// Draws from hidden_progress alone, so it serves both a fresh update and widgets that were built
// after the update came. It does nothing until a first progress has been given.
void AIController::show_progress_on_hidden_panel() {
    const qor::WidgetMap &m = owner->ai_workflow_widgets;
    if (m.empty() || !hidden_progress.given) return;
    const double total_percent = hidden_progress.total, unit_percent = hidden_progress.unit;
    auto percent = [](double v) {
        // NaN and infinity must be replaced before the cast, since turning them into an int is
        // undefined. Finite values are rounded and then held to 0..100, so 130 shows as 100.
        return static_cast<int>(std::clamp(std::isfinite(v) ? py::round0(v) : 0.0, 0.0, 100.0));
    };
    if (auto *bar = qor::widget_of<QProgressBar>(m, QStringLiteral("bar_total"))) {
        const int v = percent(total_percent);
        bar->setValue(v);
        bar->setFormat(QStringLiteral("%1%").arg(v));
    }
    if (auto *bar = qor::widget_of<QProgressBar>(m, QStringLiteral("bar_unit"))) {
        // A negative unit percentage means the amount is unknown. The range 0..0 makes a
        // QProgressBar show its busy indicator, and the empty format removes the number.
        if (unit_percent < 0) {
            if (bar->minimum() != 0 || bar->maximum() != 0) bar->setRange(0, 0);
            bar->setFormat(QString());
        } else {
            // The range has to return to 0..100 after a busy phase, or the bar would go on showing
            // the busy indicator instead of the value set below.
            if (bar->minimum() != 0 || bar->maximum() != 100) bar->setRange(0, 100);
            const int v = percent(unit_percent);
            bar->setValue(v);
            bar->setFormat(QStringLiteral("%1%").arg(v));
        }
    }
    if (hidden_progress.status)
        if (auto *label = qor::widget_of<QLabel>(m, QStringLiteral("lbl_status"))) label->setText(*hidden_progress.status);
}

// The state is stored before any widget is touched, because panels created later read it to
// disable their buttons. Buttons that don't exist yet are skipped.
void AIController::set_ai_action_buttons_enabled(bool enabled) {
    ai_action_buttons_enabled = enabled;
    const std::pair<const qor::WidgetMap *, QStringList> groups[] = {
        {&owner->ai_unit_status_widgets, {"btn_analyze", "btn_report", "btn_analyze_report"}},
        {&owner->ai_range_widgets, {"btn_cycle", "btn_analyze", "btn_analyze_report"}},
    };
    for (const auto &[map, keys] : groups)
        for (const QString &key : keys)
            if (auto *b = qor::widget_of<QAbstractButton>(*map, key)) b->setEnabled(enabled);
    if (auto *panel = owner->ai_workflow_assistant_panel)
        for (QAbstractButton *b : {static_cast<QAbstractButton *>(panel->btn_run_ai_all),
                                   static_cast<QAbstractButton *>(panel->btn_run_ai_analysis),
                                   static_cast<QAbstractButton *>(panel->btn_run_ai_report)})
            if (b) b->setEnabled(enabled);
}

void AIController::_on_queue_status_changed(const QVariantMap &summary) {
    const QStringList queued = summary.value(QStringLiteral("queued_units")).toStringList();
    if (queued.isEmpty()) {
        panel_set_queue_detail(QString());
        return;
    }
    // Names at most three units, while the count covers the whole queue: A, B, C, D and E give "A,
    // B, C..." with a count of 5.
    QString list = queued.mid(0, 3).join(QStringLiteral(", "));
    if (queued.size() > 3) list += QStringLiteral("...");
    panel_set_queue_detail(tr_ui(QStringLiteral("ai.queue_status_detail"), QStringLiteral("Queue: {queued_count} waiting ({queued_list})"),
                                 {{"queued_count", static_cast<int>(queued.size())}, {"queued_list", list}}));
}

// A missing list of names means the checked units. A list that is given but empty is not replaced
// by them and ends at the message, with nothing queued.
QStringList AIController::start_pipeline_workflow(const std::optional<QStringList> &unit_names,
                                                  const std::optional<QStringList> &stages) {
    const QStringList names = unit_names ? *unit_names : get_checked_unit_names();
    if (names.isEmpty()) {
        if (owner->prompter)
            owner->prompter->information(owner, tr_ui(QStringLiteral("btn_ai_workflow_analyze"), QStringLiteral("AI Analysis")),
                                         tr_ui(QStringLiteral("msg_ai_status_no_checked"),
                                               QStringLiteral("Select at least one process in the Process List.")));
        return {};
    }
    return job_queue->enqueue_jobs(names, stages ? *stages : QStringList{qor::ai::STAGE_ANALYSIS, qor::ai::STAGE_REPORT});
}

// Keeps the units and the mode for a later panel and ends the progress state, so the replay picks
// the result. An empty unit list is passed on as "no count" rather than as 0.
void AIController::panel_set_finished(const QStringList &units, const QString &mode) {
    last_finished = std::make_pair(units, mode);
    panel_shows_progress = false;
    if (auto *panel = owner->ai_workflow_assistant_panel)
        panel->set_finished(units.isEmpty() ? std::nullopt : std::optional<int>(static_cast<int>(units.size())), mode);
}

// Ends the busy display without recording a result. The flags are cleared before the refresh so
// that the panel redraws from the new state.
void AIController::panel_clear_busy_flags() {
    panel_shows_progress = false;
    if (auto *panel = owner->ai_workflow_assistant_panel) {
        panel->is_analyzing = false;
        panel->is_classifying = false;
        panel->is_generating_report = false;
        panel->refresh_if_shown();
    }
}

void AIController::panel_set_queue_detail(const QString &text) {
    last_queue_detail = text;
    if (auto *panel = owner->ai_workflow_assistant_panel) panel->set_queue_detail(text);
}

// Progress takes precedence over a finished result, so at most one of the two is replayed. Queue
// text and disabled buttons are separate from that choice and are restored in both cases.
void AIController::show_runs_on_new_assistant_panel() {
    AIWorkflowAssistantPanel *panel = owner->ai_workflow_assistant_panel;
    if (!panel) return;
    // What an existing panel was given last, given again.
    if (panel_shows_progress)
        panel->set_progress(last_progress.total, last_progress.unit, owner->current_unit, last_progress.text,
                            last_progress.mode);
    else if (last_finished)
        panel->set_finished(last_finished->first.isEmpty() ? std::nullopt
                                                            : std::optional<int>(static_cast<int>(last_finished->first.size())),
                            last_finished->second);
    if (!last_queue_detail.isEmpty()) panel->set_queue_detail(last_queue_detail);
    if (!ai_action_buttons_enabled) set_ai_action_buttons_enabled(false);
}

void AIController::show_runs_on_new_hidden_panels() {
    show_progress_on_hidden_panel();
    if (!ai_action_buttons_enabled) set_ai_action_buttons_enabled(false);
}
