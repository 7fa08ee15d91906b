/*
 * Moves the Azure connection values and AI cost rates between the settings tab, the .env files,
 * the process environment and the window's own members. Loading fills the input fields first, and
 * saving, testing and applying to the environment all read the values back from those fields, so
 * the fields are the working copy. The connection test runs as a job, and its results come back
 * through the window's handlers. The window holds the shared state: the unreadable-key flag, the
 * flag that keeps the older settings block, and the pointers to the running test.
 */
#include "app/controllers/settings_controller.h"

#include "app/ai/ai_errors.h"
#include "app/controllers/worker_job.h"
#include "app/i18n.h"
#include "app/json_io.h"
#include "app/paths.h"
#include "app/pyvalues.h"
#include "app/services/azure_connection_test.h"
#include "app/services/error_reporter.h"
#include "app/ui/settings_tab.h"
#include "main/cwidget.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>

#include <exception>
#include <stdexcept>

using qor::i18n::tr_ui;

namespace {

// A widget missing from the map reads as empty text, so callers cannot tell it from a field left
// blank.
QString field_text(const qor::WidgetMap &m, const char *key) {
    auto *e = qor::widget_of<QLineEdit>(m, QString::fromLatin1(key));
    return e ? e->text() : QString();
}

void set_field(const qor::WidgetMap &m, const char *key, const QString &text) {
    if (auto *e = qor::widget_of<QLineEdit>(m, QString::fromLatin1(key))) e->setText(text);
}

QString settings_title() { return tr_ui(QStringLiteral("tab_settings"), QStringLiteral("Settings")); }

// Why the key would never be sent to the endpoint as typed, in the user's
// language; nothing for an endpoint the key may go to, or none at all.
std::optional<QString> endpoint_refusal_text(const qor::AzureSettings &payload) {
    // An empty endpoint is not a refusal: saving accepts it without a warning, and the connection
    // test reports it as a missing field instead.
    if (payload.endpoint.trimmed().isEmpty()) return std::nullopt;
    if (!qor::azure_key_transport_refusal(qor::azure_chat_completions_url(payload))) return std::nullopt;
    return tr_ui(QStringLiteral("msg_azure_key_needs_https"),
                 QStringLiteral("The API key is sent only to an https:// address or to this computer. The endpoint "
                                "must begin with https:// (or http:// for this computer)."));
}

} // namespace

// Returns what the fields hold now, saved or not, with surrounding spaces trimmed. Before the
// tab's widgets exist, every value is empty.
qor::AzureSettings SettingsController::get_azure_settings_payload() const {
    const qor::WidgetMap &m = owner->azure_settings_widgets;
    if (m.empty()) return {};
    return qor::AzureSettings{field_text(m, "edit_api_key"), field_text(m, "edit_endpoint"),
                              field_text(m, "edit_deployment"), field_text(m, "edit_api_version")}
        .trimmed();
}

// The rates come from the window's members, not from the tab, so a rate still being typed counts
// only after on_exchange_rate_edited() has accepted it.
qor::AiCostSettings SettingsController::get_ai_cost_settings_payload() const {
    qor::AiCostSettings c;
    c.input_cost_per_1m_usd = owner->ai_cost_input_per_1m_usd;
    c.output_cost_per_1m_usd = owner->ai_cost_output_per_1m_usd;
    c.exchange_rate_krw_per_usd = owner->ai_cost_exchange_rate_krw;
    c.exchange_rate_user_set = owner->ai_cost_exchange_rate_user_set;
    return c;
}

// Blank entries are dropped here, so the first element is a real path, the one the status line and
// the save message show as primary.
QStringList SettingsController::get_ai_env_file_paths() const {
    QStringList out;
    for (const QString &p : owner->ai_env_file_paths) {
        const QString t = py::strip(p);
        if (!t.isEmpty()) out.append(t);
    }
    return out;
}

void SettingsController::load_from_app(const qor::AppSettings &settings) {
    const qor::WidgetMap &m = owner->azure_settings_widgets;
    if (m.empty()) return;
    // Stays unset when the settings have no older block. It is used twice: as input to the loader,
    // and at the end to decide whether that block must be kept.
    std::optional<qor::AzureSettings> legacy;
    if (const auto block = settings.legacy_azure_openai())
        legacy = qor::AzureSettings{block->api_key, block->endpoint, block->deployment_name, block->api_version};
    const qor::AzureSettingsLoad load =
        qor::load_azure_settings(get_ai_env_file_paths(), legacy, &qor::paths::app_data_read_path);
    set_field(m, "edit_api_key", load.values.api_key);
    set_field(m, "edit_endpoint", load.values.endpoint);
    set_field(m, "edit_deployment", load.values.deployment_name);
    set_field(m, "edit_api_version", load.values.api_version);
    // Has to be set before update_status() below, which picks its text by this flag.
    owner->ai_api_key_unreadable = load.key_unreadable;

    // Without a rate chosen by the user, the window's current rate and its user-set flag stay as
    // they are.
    if (const auto rate = settings.user_exchange_rate()) {
        owner->ai_cost_exchange_rate_krw = *rate;
        owner->ai_cost_exchange_rate_user_set = true;
    }
    if (auto *l = qor::widget_of<QLabel>(m, QStringLiteral("val_input_rate")))
        l->setText(qor::format_usd_price(owner->ai_cost_input_per_1m_usd));
    if (auto *l = qor::widget_of<QLabel>(m, QStringLiteral("val_output_rate")))
        l->setText(qor::format_usd_price(owner->ai_cost_output_per_1m_usd));
    // Comes after the user's rate has been taken over, so the field shows the rate that is in
    // force.
    set_field(m, "val_exchange_rate", qor::format_exchange_rate(owner->ai_cost_exchange_rate_krw));

    owner->last_ai_usage_summary = settings.ai_usage_summary();
    owner->ai_usage_history = settings.ai_usage_history();
    update_status();
    owner->update_ai_usage_summary_display();
    // Reads the values back from the input fields, so it must come after they have been filled.
    apply_to_environment();

    // Stays false when the loader names no file to migrate, so that case counts as no new copy of
    // the key.
    bool migrated = false;
    if (!load.migrate_path.isEmpty()) migrated = qor::migrate_azure_env_file(load.migrate_path, load.values);
    // The older block is dropped by the next settings save only once a key it
    // holds cannot be lost with it.
    const bool legacy_has_key = legacy && !py::strip(legacy->api_key).isEmpty();
    // The key is safe if it was read from protected storage or has just been migrated and is not
    // blank. For example, with a key in the older block, key_from_protected false and a failed
    // migration, key_safe is false and the block is kept; had the migration succeeded with a
    // non-blank key, the block could go.
    const bool key_safe = load.key_from_protected || (migrated && !py::strip(load.values.api_key).isEmpty());
    owner->keep_legacy_azure_block = legacy_has_key && !key_safe;
}

// A text given by the caller wins, then the request to enter the key again, and last the sync
// path. With no paths configured, the path part is empty.
void SettingsController::update_status(const std::optional<QString> &text) {
    auto *status = qor::widget_of<QLabel>(owner->azure_settings_widgets, QStringLiteral("status"));
    if (!status) return;
    if (text) {
        status->setText(*text);
        return;
    }
    if (owner->ai_api_key_unreadable) {
        status->setText(tr_ui(QStringLiteral("lbl_settings_api_key_reentry"),
                              QStringLiteral("The saved API key cannot be opened. Enter and save it again.")));
        return;
    }
    const QStringList paths = get_ai_env_file_paths();
    status->setText(tr_ui(QStringLiteral("lbl_settings_env_status"), QStringLiteral(".env sync path: {path}"),
                          {{QStringLiteral("path"), paths.isEmpty() ? QString() : paths.first()}}));
}

// Clears the unreadable-key flag as well as showing the text, so a later update_status() without a
// text shows the sync path and not the request to enter the key again.
void SettingsController::set_own_status(const QString &text) {
    owner->ai_api_key_unreadable = false;
    update_status(text);
}

void SettingsController::apply_to_environment() { qor::apply_azure_environment(get_azure_settings_payload()); }

// The files are written before anything else changes. If building or writing fails, the method
// stops there: the environment, the app settings and the flag for the older block stay untouched,
// though files earlier in the list may already hold the new text.
void SettingsController::save_settings() {
    const qor::AzureSettings payload = get_azure_settings_payload();
    const QStringList paths = get_ai_env_file_paths();
    try {
        const QString text = qor::build_azure_env_text(payload);
        for (const QString &path : paths) qor::write_azure_env_file(path, text);
    } catch (const std::exception &e) {
        // The report shows the error's text: it must never carry the key.
        qor::handle_unhandled_exception(std::make_exception_ptr(
            std::runtime_error(qor::mask_secret(QString::fromUtf8(e.what()), payload.api_key).toStdString())));
        return;
    }
    // Must precede save_app_settings(), since that save goes by this flag. Saving with an empty
    // key leaves the flag alone, because no new copy of the key has been written.
    if (!payload.api_key.isEmpty()) owner->keep_legacy_azure_block = false;
    apply_to_environment();
    owner->save_app_settings();
    const QString synced = tr_ui(QStringLiteral("msg_azure_env_synced"),
                                 QStringLiteral("Azure settings were saved securely.\nPrimary path: {path}"),
                                 {{QStringLiteral("path"), paths.isEmpty() ? QString() : paths.first()}});
    // Worked out once from the payload that was saved, so the status line and the dialog below
    // agree.
    const std::optional<QString> refusal = endpoint_refusal_text(payload);
    set_own_status(refusal ? synced + QStringLiteral("\n") + *refusal : synced);
    owner->update_ai_usage_summary_display();
    const QString saved = tr_ui(QStringLiteral("msg_azure_settings_saved"),
                                QStringLiteral("Azure OpenAI settings were saved.\nThe API Key is protected "
                                               "for this user account on this computer."));
    // The values are kept as typed, but an endpoint the key can never be sent
    // to is said at once, as the connection test would say it.
    if (refusal) {
        owner->prompter->warning(owner, settings_title(), saved + QStringLiteral("\n\n") + *refusal);
        return;
    }
    owner->prompter->information(owner, settings_title(), saved);
}

// Text that does not parse changes no rate: the field is rewritten from the stored rate, which
// brings back the last accepted value. Accepted input is rewritten too, in the standard format.
void SettingsController::on_exchange_rate_edited() {
    auto *field = qor::widget_of<QLineEdit>(owner->azure_settings_widgets, QStringLiteral("val_exchange_rate"));
    if (!field) return;
    if (const auto rate = qor::parse_exchange_rate(field->text())) {
        owner->ai_cost_exchange_rate_krw = *rate;
        owner->ai_cost_exchange_rate_user_set = true;
    }
    field->setText(qor::format_exchange_rate(owner->ai_cost_exchange_rate_krw));
    owner->update_ai_usage_summary_display();
    // While the window is still being set up, the new rate stays in memory and no settings are
    // written.
    if (!owner->is_initializing) owner->save_app_settings();
}

// Checks run from cheap to costly: a test already running, missing fields, a refused endpoint, and
// only then the job. Each early return comes before the button is disabled, so none of them needs
// the cleanup.
void SettingsController::test_connection() {
    if (owner->azure_test_job) return;
    qor::AzureSettings payload = get_azure_settings_payload();
    while (payload.endpoint.endsWith(QLatin1Char('/'))) payload.endpoint.chop(1);

    // The pointers refer to members of payload, which outlives the loop. The order of the entries
    // is the order in which missing fields are named to the user.
    struct Required { const QString *value; const char *key, *def; };
    QStringList missing;
    for (const Required &r : {Required{&payload.api_key, "lbl_azure_api_key", "API Key"},
                              Required{&payload.endpoint, "lbl_azure_endpoint", "Endpoint URL"},
                              Required{&payload.deployment_name, "lbl_azure_deployment", "Deployment Name"},
                              Required{&payload.api_version, "lbl_azure_api_version", "API Version"}})
        if (r.value->isEmpty()) missing.append(tr_ui(QString::fromLatin1(r.key), QString::fromLatin1(r.def)));
    if (!missing.isEmpty()) {
        const QString text = tr_ui(QStringLiteral("msg_azure_test_missing_fields"),
                                   QStringLiteral("Fill in the following fields first: {fields}"),
                                   {{QStringLiteral("fields"), missing.join(QStringLiteral(", "))}});
        set_own_status(text);
        owner->prompter->warning(owner, settings_title(), text);
        return;
    }
    // The key goes nowhere it could be read on the way.
    if (const auto refusal = endpoint_refusal_text(payload)) {
        // Reported like a failed test, although no worker exists yet and nothing has been sent.
        on_connection_test_failed(*refusal);
        return;
    }

    set_own_status(tr_ui(QStringLiteral("msg_azure_test_running"), QStringLiteral("Testing Azure OpenAI connection...")));
    if (auto *b = qor::widget_of<QAbstractButton>(owner->azure_settings_widgets, QStringLiteral("btn_connection_test")))
        b->setEnabled(false);

    // Owned here until it is moved into the job below; the timeout and the connections have to be
    // set up before that move.
    auto worker = std::make_unique<qor::AzureConnectionTestWorker>(payload);
    worker->timeout_ms = connection_test_timeout_ms;
    CWidget *w = owner;
    // With the window as context object, the handler runs on the window's thread and the
    // connection ends with the window.
    QObject::connect(worker.get(), &qor::AzureConnectionTestWorker::finished, w,
                     [w](const QVariantMap &result) { w->on_azure_connection_test_finished(result); });
    // The user reads what happened and what to do; the raw detail goes to the error log.
    QObject::connect(worker.get(), &qor::AzureConnectionTestWorker::error, w,
                     [w, test = worker.get()](const QString &detail) {
                         qor::ai::AiErrorFacts facts;
                         facts.text = detail;
                         // The failure recorded by the worker replaces the facts as a whole; the
                         // bare detail text serves only when there is none.
                         if (test->failure) facts = qor::ai::chat_error_facts(*test->failure);
                         qor::ai::log_ai_error(QStringLiteral("Azure connection test failed"), detail);
                         w->on_azure_connection_test_failed(qor::ai::ai_error_message(facts));
                     });
    // A plain pointer that owns nothing. It is taken before the unique_ptr is moved away and is
    // reset in cleanup_connection_test().
    owner->azure_test_worker = worker.get();
    // No title is set, so no progress dialog shows, and hold_input stays off, so the window
    // remains usable. blocks_close keeps its default of true, so the window will not close during
    // the test.
    qor::JobOptions options;
    options.name = QStringLiteral("azure_connection_test");
    options.window = owner;
    // The stored job is what makes a second test_connection() return at once. The finished
    // callback does not look at the outcome, so the cleanup runs after success and failure alike.
    owner->azure_test_job = qor::start_worker_job<qor::AzureConnectionTestWorker>(
        owner, std::move(options), std::move(worker),
        [](qor::AzureConnectionTestWorker &test, const qor::JobContext &) { test.run(); },
        [w](const qor::JobOutcome &) { w->cleanup_azure_connection_test(); });
}

// An entry missing from the result shows as blank text, since a missing map value converts to an
// empty string.
void SettingsController::on_connection_test_finished(const QVariantMap &result) {
    const QString text = tr_ui(QStringLiteral("msg_azure_test_success"),
                               QStringLiteral("Connection succeeded.\nDeployment: {deployment}\nModel: {model}"),
                               {{QStringLiteral("deployment"), result.value(QStringLiteral("deployment")).toString()},
                                {QStringLiteral("model"), result.value(QStringLiteral("model")).toString()}});
    set_own_status(text);
    owner->prompter->information(owner, tr_ui(QStringLiteral("btn_connection_test"), QStringLiteral("Connection Test")),
                                 text);
}

// Shows the message as it is, in the status line and in the dialog, so callers must pass text
// meant for the user and not raw error detail.
void SettingsController::on_connection_test_failed(const QString &error_message) {
    const QString text = tr_ui(QStringLiteral("msg_azure_test_failed"), QStringLiteral("Connection test failed.\n{error}"),
                               {{QStringLiteral("error"), error_message}});
    set_own_status(text);
    owner->prompter->warning(owner, tr_ui(QStringLiteral("btn_connection_test"), QStringLiteral("Connection Test")),
                             text);
}

void SettingsController::cleanup_connection_test() {
    if (auto *b = qor::widget_of<QAbstractButton>(owner->azure_settings_widgets, QStringLiteral("btn_connection_test")))
        b->setEnabled(true);
    // The job deletes the worker once its run has returned.
    owner->azure_test_worker = nullptr;
    // Once this is null, test_connection() can start another run.
    owner->azure_test_job = nullptr;
}
