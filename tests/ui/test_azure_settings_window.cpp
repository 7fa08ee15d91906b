// The Azure settings as the window runs them: the connection test's request
// against a fake server on 127.0.0.1, the start-up load with its migrations,
// Save, the exchange rate, the page's texts and the usage display.
#include "app/i18n.h"
#include "app/paths.h"
#include "app/services/azure_connection_test.h"
#include "app/services/credential_service.h"
#include "app/services/error_reporter.h"
#include "app/controllers/settings_controller.h"
#include "fake_http_server.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using qortest::FakeHttpServer;
using J = nlohmann::ordered_json;

// What one run of the connection test reported. run_worker() fills result from the finished signal
// or error from the error signal, so a test tells success from failure by which of the two holds a
// value.
struct Outcome {
    std::optional<QVariantMap> result;
    std::optional<QString> error;
};

// Runs the worker to its end on the calling thread. The lambdas are connected without a receiver
// object, so they run directly inside the emit, and out is complete once run() returns. They
// capture locals by reference, which holds because the worker dies with this function. Callers
// shorten timeout_ms only to provoke a time-out.
Outcome run_worker(const qor::AzureSettings &payload, int timeout_ms = 20000) {
    qor::AzureConnectionTestWorker worker(payload);
    worker.timeout_ms = timeout_ms;
    Outcome out;
    int signals_seen = 0;
    QObject::connect(&worker, &qor::AzureConnectionTestWorker::finished, [&](const QVariantMap &r) {
        out.result = r;
        ++signals_seen;
    });
    QObject::connect(&worker, &qor::AzureConnectionTestWorker::error, [&](const QString &e) {
        out.error = e;
        ++signals_seen;
    });
    // The worker's own event loop also serves the fake server on this thread.
    worker.run();
    // A worker that emits nothing, emits twice or emits both signals fails here, so callers may
    // treat result and error as exclusive. This has to be an EXPECT: ASSERT macros return without
    // a value and do not compile in a function that returns one.
    EXPECT_EQ(signals_seen, 1);
    return out;
}

// Fills the settings by position: key, endpoint, deployment, API version. The endpoint gets a
// trailing slash, so the exact target check in the first test also shows that address and path are
// joined without a doubled slash. The default key is the text that the key-echo case expects to
// see masked.
qor::AzureSettings payload_for(const FakeHttpServer &server, const QString &key = QStringLiteral("key-123")) {
    return {key, server.base_url() + QStringLiteral("/"), QStringLiteral("dep-1"), QStringLiteral("2025-04-01-preview")};
}

} // namespace

// Drives the worker without a window. A single server instance serves every step, so its settings
// carry over from one step to the next unless they are set again, and its request list keeps
// growing until the last check.
TEST(AzureConnectionTest, SendsTheExactRequestAndReadsEveryOutcome) {
    FakeHttpServer server;
    ASSERT_NE(server.port(), 0);
    server.body = R"({"id": "x", "model": "gpt-5.4-mini-2026-03-01", "choices": []})";
    Outcome ok = run_worker(payload_for(server));
    ASSERT_TRUE(ok.result) << ok.error.value_or(QString()).toStdString();
    EXPECT_EQ(ok.result->value("deployment").toString(), "dep-1");
    EXPECT_EQ(ok.result->value("model").toString(), "gpt-5.4-mini-2026-03-01");
    ASSERT_EQ(server.requests.size(), 1);
    // r refers into server.requests, which later runs add to, so read it only before the table of
    // cases starts.
    const FakeHttpServer::Request &r = server.requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/openai/deployments/dep-1/chat/completions?api-version=2025-04-01-preview");
    EXPECT_EQ(r.headers.value("content-type"), "application/json");
    EXPECT_EQ(r.headers.value("api-key"), "key-123");
    // Compared as text, not as parsed JSON: a changed key order or spacing in the request body
    // fails here too.
    EXPECT_EQ(r.body, R"({"messages": [{"role": "user", "content": "ping"}], "max_completion_tokens": 16})");

    struct Case {
        const char *name;
        FakeHttpServer::Mode mode;
        int status;
        QByteArray body;
        QString expected_model;  // success when not empty
        QString expected_error;  // exact text, or a prefix when ending in "*"
    };
    // The first two cases show the fallback: a reply with an empty model, or with none, reports
    // the deployment name dep-1 as the model. The echo case depends on the default key of
    // payload_for(): the reply "bad key key-123" must come back as "bad key ****".
    const Case cases[] = {
        {"empty model", FakeHttpServer::Mode::Respond, 200, R"({"model": ""})", "dep-1", ""},
        {"no model", FakeHttpServer::Mode::Respond, 200, R"({"object": "chat.completion"})", "dep-1", ""},
        {"wrong key", FakeHttpServer::Mode::Respond, 401,
         R"({"error": {"code": "401", "message": "Access denied due to invalid subscription key."}})", "",
         R"(HTTP 401: {"error": {"code": "401", "message": "Access denied due to invalid subscription key."}})"},
        {"no deployment", FakeHttpServer::Mode::Respond, 404,
         R"({"error": {"code": "DeploymentNotFound", "message": "The API deployment for this resource does not exist."}})",
         "", R"(HTTP 404: {"error": {"code": "DeploymentNotFound", "message": "The API deployment for this resource does not exist."}})"},
        {"service echoes the key", FakeHttpServer::Mode::Respond, 401, "bad key key-123", "", "HTTP 401: bad key ****"},
        {"not JSON", FakeHttpServer::Mode::Respond, 200, "<html>", "", "The reply is not JSON: *"},
        {"not an object", FakeHttpServer::Mode::Respond, 200, "[1]", "", "The reply is not a JSON object"},
    };
    // Mode, status, reason and body are all set for each case, so no case depends on the one
    // before it and the table can be reordered or extended.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.mode = c.mode;
        server.status = c.status;
        server.reason = c.status == 200 ? "OK" : "Error";
        server.body = c.body;
        const Outcome o = run_worker(payload_for(server));
        // A success case ends here with continue. Its empty expected_error is never compared, and
        // the checks below see only cases that must fail.
        if (!c.expected_model.isEmpty()) {
            ASSERT_TRUE(o.result) << o.error.value_or(QString()).toStdString();
            EXPECT_EQ(o.result->value("model").toString(), c.expected_model);
            continue;
        }
        ASSERT_TRUE(o.error);
        // chopped(1) drops the star, so "The reply is not JSON: *" demands only the prefix "The
        // reply is not JSON: ". What follows that prefix is left open.
        if (c.expected_error.endsWith(QLatin1Char('*')))
            EXPECT_TRUE(o.error->startsWith(c.expected_error.chopped(1))) << o.error->toStdString();
        else
            EXPECT_EQ(*o.error, c.expected_error);
    }

    // A connection closed without an answer: the client's own text.
    server.mode = FakeHttpServer::Mode::Close;
    const Outcome closed = run_worker(payload_for(server));
    ASSERT_TRUE(closed.error);
    EXPECT_FALSE(closed.error->isEmpty());
    // No status line was received, so the text must not look like an answer from the service,
    // which the worker reports as "HTTP 401: ..." and the like.
    EXPECT_FALSE(closed.error->startsWith(QStringLiteral("HTTP ")));
    // A service that never answers: the time-out ends the wait.
    server.mode = FakeHttpServer::Mode::Hang;
    // The limit and the expected text belong together: 400 ms is reported as 0.4 seconds. Change
    // one and the other must follow.
    const Outcome hung = run_worker(payload_for(server), 400);
    ASSERT_TRUE(hung.error);
    EXPECT_EQ(*hung.error, QStringLiteral("The request timed out after 0.4 seconds"));
    // (Qt may send a request once more after a closed connection.)
    EXPECT_GE(server.requests.size(), 2 + static_cast<int>(std::size(cases)) + 1);

    // No scheme, or a plain-text address elsewhere: refused before anything is sent.
    const qsizetype before = server.requests.size();
    // The first address names the running fake server and lacks only the scheme. If the worker
    // guessed a scheme and sent the request anyway, the server would record it and the count after
    // the loop would rise.
    for (const QString &endpoint : {QStringLiteral("127.0.0.1:%1").arg(server.port()),
                                    QStringLiteral("http://example.invalid")}) {
        qor::AzureSettings p = payload_for(server);
        p.endpoint = endpoint;
        const Outcome o = run_worker(p);
        ASSERT_TRUE(o.error) << endpoint.toStdString();
        EXPECT_FALSE(o.error->contains(QStringLiteral("key-123")));
    }
    // An exact count, unlike the lower bound above, where the first run, seven cases, the closed
    // and the hung connection make at least 10. A refused address opens no connection, so there is
    // nothing that could be sent again.
    EXPECT_EQ(server.requests.size(), before);
}

namespace {

// Fixture for the tests that go through the main window. Each test lays out .env and
// app_settings.json itself and then calls openWindow(); a second openWindow() in the same test
// stands for a restart of the program and reads what the first window left on disk.
class AzureSettingsWindowTest : public qortest::WindowTest {
protected:
    // Does not open the window, since start-up reads files that the tests must write first. The
    // variables are removed because the window exports settings into the process environment,
    // which outlives a single test: values from an earlier test or from the machine would
    // otherwise leak in.
    void SetUp() override {
        for (const char *v : {"AZURE_OPENAI_ENDPOINT", "AZURE_OPENAI_DEPLOYMENT_NAME", "AZURE_OPENAI_API_VERSION",
                              "AZURE_OPENAI_API_KEY"})
            qunsetenv(v);
    }
    // A test that stops at a failed ASSERT can leave a connection test running. The job has to end
    // before the base class tears the window down. w is checked first because a test may fail
    // before it has opened a window.
    void TearDown() override {
        if (w && w->azure_test_job) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !w->azure_test_job; }, 30000));
        }
        WindowTest::TearDown();
    }
    QString env_file() const { return dirs.appDir() + QStringLiteral("/.env"); }
    QString settings_file() const { return qor::paths::app_data_path(QStringLiteral("app_settings.json")); }
    QString env_text() const { return QString::fromUtf8(qortest::readFile(env_file())); }
    // Looks the widget up in the window's map on each call. After another openWindow(), fetch it
    // again instead of keeping an earlier pointer, as the tests here do.
    template <typename T>
    T *widget(const char *key) const {
        return qor::widget_of<T>(w->azure_settings_widgets, QString::fromLatin1(key));
    }
    QString status() const { return widget<QLabel>("status")->text(); }
    // Only fills in the page. Nothing reaches .env or the environment until save_azure_settings()
    // runs, while test_azure_connection() works on the typed values without a save.
    void set_fields(const QString &key, const QString &endpoint, const QString &deployment, const QString &version) {
        widget<QLineEdit>("edit_api_key")->setText(key);
        widget<QLineEdit>("edit_endpoint")->setText(endpoint);
        widget<QLineEdit>("edit_deployment")->setText(deployment);
        widget<QLineEdit>("edit_api_version")->setText(version);
    }

};

} // namespace

// Covers two starts. The first finds a readable key and replaces its line with the
// AZURE_OPENAI_API_KEY_DPAPI form; the second has only that form to read from and must show the
// same key.
TEST_F(AzureSettingsWindowTest, StartUpMovesAPlainKeyIntoTheProtectedFormAndExportsTheRest) {
    ASSERT_TRUE(qortest::writeFile(env_file(), "AZURE_OPENAI_API_KEY=plain-key-1\n"
                                               "AZURE_OPENAI_ENDPOINT=https://res.openai.azure.com/\n"
                                               "AZURE_OPENAI_DEPLOYMENT_NAME=dep\n"
                                               "AZURE_OPENAI_API_VERSION=2025-04-01-preview\n"));
    openWindow();
    EXPECT_EQ(widget<QLineEdit>("edit_api_key")->text(), "plain-key-1");
    EXPECT_EQ(widget<QLineEdit>("edit_api_key")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(widget<QLineEdit>("edit_api_key")->placeholderText(), "AZURE_OPENAI_API_KEY");
    EXPECT_TRUE(widget<QLineEdit>("edit_endpoint")->placeholderText().endsWith(QLatin1Char('/')));
    EXPECT_EQ(widget<QLineEdit>("edit_deployment")->placeholderText(), "gpt-5.4-mini");
    // Rewritten at once: the key protected, the plain line gone.
    const QString text = env_text();
    EXPECT_FALSE(text.contains(QStringLiteral("plain-key-1")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("# QOR Azure OpenAI settings\nAZURE_OPENAI_API_KEY_DPAPI=\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nAZURE_OPENAI_ENDPOINT=\"https://res.openai.azure.com/\"\n")));
    EXPECT_EQ(qgetenv("AZURE_OPENAI_ENDPOINT"), "https://res.openai.azure.com/");
    EXPECT_EQ(qgetenv("AZURE_OPENAI_API_VERSION"), "2025-04-01-preview");
    // The key is the one value kept out of the environment, while the endpoint and the version
    // next to it are exported.
    EXPECT_TRUE(qgetenv("AZURE_OPENAI_API_KEY").isEmpty());
    EXPECT_EQ(status(), ".env sync path: " + env_file());
    // No usage yet: zeros, and the empty-history text.
    for (const char *key : {"val_usage_units", "val_usage_total", "val_usage_log", "val_usage_cost"})
        EXPECT_EQ(widget<QLabel>(key)->text(), "0") << key;
    EXPECT_EQ(widget<QLabel>("val_usage_avg")->text(), "0.0");
    EXPECT_TRUE(widget<QTextBrowser>("usage_log")->toPlainText().contains(QStringLiteral("No AI usage history yet.")));
    EXPECT_EQ(widget<QLabel>("val_input_rate")->text(), "$2.50");
    EXPECT_EQ(widget<QLabel>("val_output_rate")->text(), "$15.00");
    EXPECT_EQ(widget<QLineEdit>("val_exchange_rate")->text(), "1,530");

    // The next start reads the protected key back and rewrites nothing.
    const QByteArray migrated = qortest::readFile(env_file());
    openWindow();
    EXPECT_EQ(widget<QLineEdit>("edit_api_key")->text(), "plain-key-1");
    EXPECT_EQ(qortest::readFile(env_file()), migrated);
}

TEST_F(AzureSettingsWindowTest, UnreadableKeyShowsTheReentryNoticeUntilASave) {
    // The key must be sealed before the key file is removed. Sealed afterwards, it would belong to
    // the key file then in use and could be opened, and the notice would not appear.
    ASSERT_TRUE(qortest::writeFile(
        env_file(), "AZURE_OPENAI_API_KEY_DPAPI=\"" + qor::WindowsCredentialService::protect("k").toLatin1() +
                        "\"\nAZURE_OPENAI_ENDPOINT=\"https://e.example/\"\n"));
    // Another user's key file: what was sealed cannot be opened.
    ASSERT_TRUE(QFile::remove(qor::WindowsCredentialService::key_file_path()));
    const QByteArray before = qortest::readFile(env_file());
    ASSERT_TRUE(qortest::writeFile(settings_file(), R"({"language": "Korean", "azure_openai": {"api_key": "legacy",
        "endpoint": "https://legacy/"}})"));
    openWindow();
    EXPECT_EQ(widget<QLineEdit>("edit_api_key")->text(), "");
    EXPECT_EQ(widget<QLineEdit>("edit_endpoint")->text(), "https://e.example/") << "the older block is not consulted";
    EXPECT_EQ(status(), qor::i18n::tr_ui_in("Korean", "lbl_settings_api_key_reentry"));
    EXPECT_EQ(qortest::readFile(env_file()), before) << "left as it is until the next Save";
    // The page in Korean; the section title is never translated.
    EXPECT_EQ(widget<QLabel>("title")->text(), qor::i18n::tr_ui_in("Korean", "lbl_settings_title"));
    EXPECT_EQ(widget<QLabel>("lbl_endpoint")->text(), qor::i18n::tr_ui_in("Korean", "lbl_azure_endpoint"));
    EXPECT_EQ(widget<QPushButton>("btn_connection_test")->text(), qor::i18n::tr_ui_in("Korean", "btn_connection_test"));
    EXPECT_EQ(widget<QLabel>("usage_title")->text(), qor::i18n::tr_ui_in("Korean", "lbl_ai_usage_title"));
    EXPECT_FALSE(w->azure_settings_widgets.find(QStringLiteral("settingsSectionTitle")));
    // The section title has no entry in the widget map, so it is searched for by its text among
    // the labels of the tab.
    bool section_found = false;
    for (QLabel *l : widget<QWidget>("tab")->findChildren<QLabel *>()) section_found |= l->text() == "Azure OpenAI";
    EXPECT_TRUE(section_found);

    // The notice is a state, not a one-time text: a language change shows it again in the new
    // language. After the save below, the same call yields the .env path instead, which shows that
    // the state has ended.
    w->change_language(QStringLiteral("English"));
    EXPECT_EQ(status(), "The saved API key cannot be opened. Enter and save it again.");
    widget<QLineEdit>("edit_api_key")->setText(QStringLiteral("new-key"));
    w->save_azure_settings();
    EXPECT_EQ(status(), "Azure settings were saved securely.\nPrimary path: " + env_file());
    ASSERT_EQ(prompter->count(QStringLiteral("message")), 1);
    EXPECT_EQ(prompter->asked.back().title, "Settings");
    EXPECT_EQ(prompter->asked.back().text,
              "Azure OpenAI settings were saved.\nThe API Key is protected for this user account on this computer.");
    w->change_language(QStringLiteral("English"));
    EXPECT_EQ(status(), ".env sync path: " + env_file());
    EXPECT_FALSE(env_text().contains(QStringLiteral("new-key")));
    // The key now on disk is protected: the older block may go.
    EXPECT_FALSE(w->keep_legacy_azure_block);
    EXPECT_FALSE(qor::load_app_settings_file(settings_file()).contains("azure_openai"));
}

// Three starts in a row: one where the move to .env fails, one where it succeeds, and one that can
// find the key only in .env. The block with the readable key may leave app_settings.json only
// after the protected copy exists, or the user's key would be lost.
TEST_F(AzureSettingsWindowTest, OlderSettingsBlockIsMovedToTheEnvFileAndKeptUntilThen) {
    const QByteArray settings = R"({"azure_openai": {"api_key": "legacy-key", "endpoint": "https://legacy/",
        "deployment_name": "ld", "api_version": "lv"}})";
    // First the move fails (no key file can be made): every save keeps the block.
    ASSERT_TRUE(QDir(dirs.userDir()).removeRecursively());
    // A plain file now stands where the per-user folder belongs, so no key file can be created
    // below it and the key cannot be sealed.
    ASSERT_TRUE(qortest::writeFile(dirs.userDir(), "a file in the way"));
    ASSERT_TRUE(qortest::writeFile(settings_file(), settings));
    openWindow();
    EXPECT_EQ(widget<QLineEdit>("edit_api_key")->text(), "legacy-key");
    // With no protected form available, no .env is written at all, neither with the readable key
    // nor with the other three values alone. The page still shows the older key.
    EXPECT_FALSE(QFile::exists(env_file()));
    w->save_app_settings();
    EXPECT_EQ(qor::load_app_settings_file(settings_file()).value("azure_openai")["api_key"], "legacy-key");

    // With the per-user folder back the next start moves it, and saves drop it.
    ASSERT_TRUE(QFile::remove(dirs.userDir()));
    ASSERT_TRUE(QDir().mkpath(dirs.userDir()));
    openWindow();
    EXPECT_EQ(widget<QLineEdit>("edit_deployment")->text(), "ld");
    const QString text = env_text();
    EXPECT_FALSE(text.contains(QStringLiteral("legacy-key")));
    EXPECT_TRUE(text.contains(QStringLiteral("AZURE_OPENAI_DEPLOYMENT_NAME=\"ld\"\n")));
    w->save_app_settings();
    EXPECT_FALSE(qor::load_app_settings_file(settings_file()).contains("azure_openai"));
    // The settings file no longer holds the block, so the key shown after this start can come only
    // from the protected line in .env.
    openWindow();
    EXPECT_EQ(widget<QLineEdit>("edit_api_key")->text(), "legacy-key");
}

TEST_F(AzureSettingsWindowTest, SaveWritesTheFileAndExportsOrReportsTheFailure) {
    openWindow();
    // Set by hand so that saving an empty endpoint has something to clear. The check below asks
    // whether the variable is set at all, because an empty value and a missing one read the same
    // through qgetenv().
    qputenv("AZURE_OPENAI_ENDPOINT", "stale");
    w->save_azure_settings();
    EXPECT_EQ(env_text(), "# QOR Azure OpenAI settings\nAZURE_OPENAI_API_KEY_DPAPI=\"\"\nAZURE_OPENAI_ENDPOINT=\"\"\n"
                          "AZURE_OPENAI_DEPLOYMENT_NAME=\"\"\nAZURE_OPENAI_API_VERSION=\"\"\n");
    EXPECT_FALSE(qEnvironmentVariableIsSet("AZURE_OPENAI_ENDPOINT"));

    // The spaces around the key and the endpoint are deliberate: both must be trimmed, in the file
    // as well as in the environment.
    set_fields(QStringLiteral(" secret-key-9 "), QStringLiteral(" https://r.example/ "), QStringLiteral("d"),
               QStringLiteral("v"));
    w->save_azure_settings();
    EXPECT_EQ(qgetenv("AZURE_OPENAI_ENDPOINT"), "https://r.example/");
    EXPECT_EQ(qor::load_azure_settings({env_file()}, std::nullopt).values.api_key, "secret-key-9");
    // One confirmation for each of the two saves so far. The count must still be 2 after the
    // failing save, which is how the missing confirmation is shown.
    EXPECT_EQ(prompter->count(QStringLiteral("message")), 2);

    // A failing write: the error is reported (never with the key), the old
    // file stays, nothing else is updated and no confirmation is shown.
    const QByteArray old_env = qortest::readFile(env_file());
    const QByteArray old_settings = qortest::readFile(settings_file());
    const QString blocked = dirs.appDir() + QStringLiteral("/blocked");
    ASSERT_TRUE(qortest::writeFile(blocked, "a file"));
    // The paths are written in order. The first one works; the second lies below a plain file and
    // cannot be created, so the save fails halfway.
    w->ai_env_file_paths = {env_file(), blocked + QStringLiteral("/.env")};
    QStringList notified;
    qor::install_exception_reporter(dirs.userDir() + QStringLiteral("/error_log.txt"),
                                    [&](const QString &p) { notified << p; });
    widget<QLineEdit>("edit_endpoint")->setText(QStringLiteral("https://changed.example/"));
    w->save_azure_settings();
    // The reporter's callback holds a reference to the local list notified, so it has to be
    // uninstalled before the test function ends.
    qor::uninstall_exception_reporter();
    EXPECT_EQ(notified.size(), 1);
    const QString log = QString::fromUtf8(qortest::readFile(dirs.userDir() + QStringLiteral("/error_log.txt")));
    EXPECT_TRUE(log.contains(QStringLiteral("blocked"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("secret-key-9")));
    EXPECT_EQ(prompter->count(QStringLiteral("message")), 2);
    // Still the address of the save before: the environment is updated only when every file has
    // been written, although the first .env has already been replaced.
    EXPECT_EQ(qgetenv("AZURE_OPENAI_ENDPOINT"), "https://r.example/");
    EXPECT_EQ(qortest::readFile(settings_file()), old_settings);
    // The first path was written before the second failed; a fresh temporary never stays behind.
    EXPECT_EQ(QDir(dirs.appDir()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("env")),
              QStringList{".env"});
    EXPECT_NE(qortest::readFile(env_file()), old_env);
}

// An endpoint the key can never be sent to is saved as typed, and Save says
// why at once, in the words of the connection test and the user's language.
TEST_F(AzureSettingsWindowTest, SaveSaysWhenTheEndpointCannotCarryTheKey) {
    openWindow();
    for (const QString &language : {QStringLiteral("English"), QStringLiteral("Korean"), QStringLiteral("Chinese")}) {
        SCOPED_TRACE(language.toStdString());
        w->change_language(language);
        set_fields(QStringLiteral("k-1"), QStringLiteral("127.0.0.1:8080"), QStringLiteral("d"), QStringLiteral("v"));
        w->save_azure_settings();
        const QString refusal = qor::i18n::tr_ui_in(language, "msg_azure_key_needs_https");
        // An empty text would let both endsWith() checks below pass whatever Save showed, so a
        // language without this message has to stop the test here.
        ASSERT_FALSE(refusal.isEmpty());
        EXPECT_EQ(prompter->asked.back().icon, Prompter::Icon::Warning);
        EXPECT_TRUE(prompter->asked.back().text.endsWith(refusal)) << prompter->asked.back().text.toStdString();
        // The confirmation comes first and the refusal last: the settings were saved, and the
        // warning is added to that message, not shown in its place.
        EXPECT_TRUE(prompter->asked.back().text.startsWith(qor::i18n::tr_ui_in(language, "msg_azure_settings_saved")));
        EXPECT_TRUE(status().endsWith(refusal));
        EXPECT_EQ(widget<QLineEdit>("edit_endpoint")->text(), "127.0.0.1:8080");
        EXPECT_TRUE(env_text().contains(QStringLiteral("AZURE_OPENAI_ENDPOINT=\"127.0.0.1:8080\"")));
    }
    // An address the key may go to, or none yet: the plain confirmation.
    for (const QString &endpoint : {QStringLiteral("https://r.example/"), QStringLiteral("http://localhost:9/"), QString()}) {
        widget<QLineEdit>("edit_endpoint")->setText(endpoint);
        w->save_azure_settings();
        EXPECT_EQ(prompter->asked.back().icon, Prompter::Icon::Information) << endpoint.toStdString();
    }
}

// The first cost follows from the rates on the page: 1,000,000 prompt tokens at $2.50 and 200,000
// completion tokens at $15.00 per million give 2.50 + 3.00 = $5.50, and at 1,530 won that is
// 8,415.
TEST_F(AzureSettingsWindowTest, ExchangeRateEditsRepriceTheLastRunOnly) {
    openWindow();
    w->last_ai_usage_summary = J{{"prompt_tokens", 1000000}, {"completion_tokens", 200000}, {"analyzed_units", 1}};
    w->append_ai_usage_history(w->last_ai_usage_summary);
    w->update_ai_usage_summary_display();
    EXPECT_EQ(widget<QLabel>("val_usage_cumulative_cost")->text(), "8,415");
    auto *rate = widget<QLineEdit>("val_exchange_rate");
    rate->setText(QStringLiteral("1,450.5"));
    // Called directly because setText() does not emit the signal that ends an edit by the user.
    w->on_exchange_rate_edited();
    // The field shows no decimals, but the rate in use and the one saved keep 1450.5, so the last
    // run now costs 5.5 * 1450.5 = 7977.75.
    EXPECT_EQ(rate->text(), "1,450");
    EXPECT_EQ(w->ai_cost_exchange_rate_krw, 1450.5);
    EXPECT_TRUE(w->ai_cost_exchange_rate_user_set);
    EXPECT_DOUBLE_EQ(w->last_ai_usage_summary["estimated_cost_krw"].get<double>(), 5.5 * 1450.5);
    EXPECT_EQ(widget<QLabel>("val_usage_cumulative_cost")->text(), "8,415") << "the history keeps its costs";
    EXPECT_EQ(widget<QLabel>("val_usage_cost")->text(), "8,415");
    EXPECT_EQ(qor::load_app_settings_file(settings_file()).value("ai_cost")["exchange_rate_krw_per_usd"], 1450.5);
    // Covers text that is no number, zero and negative values, the words for infinity and
    // not-a-number, and a number beyond the range of a double. Each must restore the field and
    // leave the rate alone.
    for (const char *bad : {"abc", "0", "-5", "inf", "nan", "1e999"}) {
        rate->setText(QString::fromLatin1(bad));
        w->on_exchange_rate_edited();
        EXPECT_EQ(rate->text(), "1,450") << bad;
        EXPECT_EQ(w->ai_cost_exchange_rate_krw, 1450.5) << bad;
    }
    w->change_language(QStringLiteral("Chinese"));
    EXPECT_EQ(rate->text(), "1,450") << "the current rate, not the default one";
    openWindow();
    EXPECT_EQ(w->ai_cost_exchange_rate_krw, 1450.5);
    EXPECT_EQ(widget<QLineEdit>("val_exchange_rate")->text(), "1,450");
}

TEST_F(AzureSettingsWindowTest, ConnectionTestFromThePage) {
    openWindow();
    w->test_azure_connection();
    EXPECT_EQ(status(), "Fill in the following fields first: API Key, Endpoint URL, Deployment Name, API Version");
    ASSERT_EQ(prompter->asked.size(), 1u);
    EXPECT_EQ(prompter->asked[0].icon, Prompter::Icon::Warning);
    EXPECT_EQ(prompter->asked[0].title, "Settings");
    EXPECT_FALSE(w->azure_test_job);

    FakeHttpServer server;
    set_fields(QStringLiteral("k-7"), QStringLiteral("http://res.example.invalid/"), QStringLiteral("dep"),
               QStringLiteral("v1"));
    w->test_azure_connection();
    // Read without waiting for events: the refusal comes straight from the call, and no job is
    // created for it.
    EXPECT_TRUE(status().startsWith(QStringLiteral("Connection test failed.\nThe API key is sent only to an https://")));
    EXPECT_FALSE(w->azure_test_job);
    // An address without a scheme is refused too, and the text says how to write
    // one for this computer as well, in every language.
    for (const QString &language : {QStringLiteral("English"), QStringLiteral("Korean"), QStringLiteral("Chinese")}) {
        w->change_language(language);
        widget<QLineEdit>("edit_endpoint")->setText(QStringLiteral("127.0.0.1:8080"));
        w->test_azure_connection();
        EXPECT_FALSE(w->azure_test_job);
        EXPECT_TRUE(status().contains(QStringLiteral("http://"))) << language.toStdString() << ": " << status().toStdString();
        if (language == QStringLiteral("English"))
            EXPECT_TRUE(status().contains(QStringLiteral("must begin with https:// (or http:// for this computer)")));
    }
    w->change_language(QStringLiteral("English"));

    server.body = R"({"model": "m-1"})";
    // Ends in two slashes on purpose; the target recorded below must still begin with a single
    // one.
    widget<QLineEdit>("edit_endpoint")->setText(server.base_url() + QStringLiteral("//"));
    auto *button = widget<QPushButton>("btn_connection_test");
    w->test_azure_connection();
    // Checked before any event runs, so the button must be disabled by the call itself. The single
    // request counted further down shows that the second call started nothing.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(status(), "Testing Azure OpenAI connection...");
    w->test_azure_connection();  // a second click while running does nothing
    // Waiting also runs the event loop of this thread, which the fake server needs in order to
    // answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->azure_test_job; }, 30000));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(status(), "Connection succeeded.\nDeployment: dep\nModel: m-1");
    EXPECT_EQ(prompter->asked.back().title, "Connection Test");
    EXPECT_EQ(prompter->asked.back().icon, Prompter::Icon::Information);
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].target, "/openai/deployments/dep/chat/completions?api-version=v1");

    server.mode = FakeHttpServer::Mode::Hang;
    // The page shows a general text here instead of the worker's own wording with the seconds.
    // Nothing below sets the limit back, so the later cases run with 500 ms too.
    w->settings_controller->connection_test_timeout_ms = 500;
    w->test_azure_connection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->azure_test_job; }, 30000));
    EXPECT_EQ(status(), "Connection test failed.\nNetwork or timeout error. Check the connection and retry.");
    EXPECT_EQ(prompter->asked.back().icon, Prompter::Icon::Warning);
    EXPECT_TRUE(button->isEnabled());

    // The service's answers say what happened and what to do in the user's
    // language; its body and the parser's words go to the error log only.
    const QString log_path = dirs.userDir() + QStringLiteral("/error_log.txt");
    qor::install_exception_reporter(log_path, {});
    w->change_language(QStringLiteral("Korean"));
    // key names the translated text that the status must contain; logged is a piece of the raw
    // reply or error that must appear in the error log.
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        const char *key;
        QByteArray logged;
    };
    const Case cases[] = {
        {"wrong key", 401, R"({"error": {"code": "401", "message": "Access denied due to invalid subscription key."}})",
         "msg_ai_error_auth", "Access denied"},
        {"no deployment", 404, R"({"error": {"code": "DeploymentNotFound"}})", "msg_ai_error_not_found",
         "DeploymentNotFound"},
        {"not the service", 200, "<html>로그인", "msg_ai_error_bad_reply", "The reply is not JSON"},
    };
    server.mode = FakeHttpServer::Mode::Respond;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.status = c.status;
        server.reason = c.status == 200 ? "OK" : "Error";
        server.body = c.body;
        w->test_azure_connection();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->azure_test_job; }, 30000));
        // Only the first line of the template is compared, since the reason for the failure
        // follows below it.
        EXPECT_TRUE(status().startsWith(qor::i18n::tr_ui_in("Korean", "msg_azure_test_failed").section('\n', 0, 0)));
        EXPECT_TRUE(status().contains(qor::i18n::tr_ui_in("Korean", c.key))) << status().toStdString();
        for (const char *raw : {"HTTP", "{", "json.exception", "<html"})
            EXPECT_FALSE(status().contains(QString::fromLatin1(raw))) << raw << ": " << status().toStdString();
        // The log grows over all cases, so each logged text has to be one that no earlier case
        // produces. The key looked for next is still the one typed into the page near the start.
        EXPECT_TRUE(qortest::readFile(log_path).contains(c.logged));
        EXPECT_FALSE(qortest::readFile(log_path).contains("k-7"));
    }
    qor::uninstall_exception_reporter();
    w->change_language(QStringLiteral("English"));
}

TEST_F(AzureSettingsWindowTest, UsageHistorySurvivesARestart) {
    openWindow();
    // Adds runs 0 to 200, one more than the 200 entries kept, so run 0 drops out and run 1 becomes
    // the oldest.
    for (int i = 0; i < 201; ++i)
        w->append_ai_usage_history(J{{"analyzed_units", 1}, {"prompt_tokens", i}, {"total_tokens", i}, {"run", i}});
    // A summary passed in becomes the last run on display but is not added to the history. Had it
    // been added, run 1 would have been pushed out and the front would be run 2.
    w->update_ai_usage_summary_display(J{{"analyzed_units", 3}, {"prompt_tokens", 1234}});
    ASSERT_EQ(w->ai_usage_history.size(), 200u);
    EXPECT_EQ(w->ai_usage_history.front()["run"], 1);
    EXPECT_EQ(widget<QLabel>("val_usage_log")->text(), "200");
    EXPECT_EQ(widget<QLabel>("val_usage_prompt")->text(), "1,234");
    w->save_app_settings();
    openWindow();
    ASSERT_EQ(w->ai_usage_history.size(), 200u);
    EXPECT_EQ(w->ai_usage_history.back()["run"], 200);
    EXPECT_EQ(w->last_ai_usage_summary["prompt_tokens"], 1234);
    EXPECT_EQ(widget<QLabel>("val_usage_log")->text(), "200");
    EXPECT_EQ(widget<QLabel>("val_usage_units")->text(), "3");
    // The newest 50 of the restored history, newest first.
    const QString html = widget<QTextBrowser>("usage_log")->toHtml();
    // Token counts equal run numbers here, so they identify the rows: the newest 50 of runs 1 to
    // 200 are 200 down to 151, and 150 is the first one left out.
    EXPECT_LT(html.indexOf(QStringLiteral(">200<")), html.indexOf(QStringLiteral(">199<")));
    EXPECT_TRUE(html.contains(QStringLiteral(">151<")));
    EXPECT_FALSE(html.contains(QStringLiteral(">150<")));
}
