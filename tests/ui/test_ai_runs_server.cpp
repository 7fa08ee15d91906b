// The window's AI runs with the real engine and the real chat requests against
// the strict fake chat service on 127.0.0.1: a two-unit analysis imported with
// timestamps and one priced usage entry, a cancel during a hanging request,
// refused requests on one unit, and the combined run through its report.
// The units carry cycles already, so the engine skips the motion scan and a
// few seconds of a small generated video are enough.
#include "app/controllers/ai_controller.h"
#include "app/controllers/ai_workers.h"
#include "app/i18n.h"
#include "app/ui/widget_map.h"
#include "fake_chat_server.h"
#include "app/services/error_reporter.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

using namespace qor;
using qortest::FakeChatServer;

namespace {

// This is an upper limit only: a wait ends as soon as its condition holds, so the full time passes
// only on a failure.
constexpr int kWaitMs = 30000;
// The key, deployment and version go both into the settings fields and into the fake server, so
// the two sides agree on them.
const QString kKey = QStringLiteral("sk-runs-KEY-7f3a");
const QString kDeployment = QStringLiteral("vision");
const QString kVersion = QStringLiteral("2025-04-01-preview");

// qWaitFor keeps the event loop running between checks, so signals queued by worker threads still
// reach the window. A plain sleep would hold them back.
bool waitFor(const std::function<bool()> &pred, int ms = kWaitMs) { return QTest::qWaitFor(pred, ms); }

// A segment-pass reply naming segments 1 to 20, whatever the card count.
FakeChatServer::Reply segment_reply(long long prompt = 1000, long long completion = 100) {
    QString items;
    for (int i = 1; i <= 20; ++i) {
        if (i > 1) items += QStringLiteral(", ");
        // The text "pick" is what imported() looks for later. One arg() call fills all three
        // places marked %1, so segment 3 becomes "pick 3" and "reach 3".
        items += QStringLiteral(R"({"segment_index": %1, "work_element": "pick %1", "action": "reach %1",
            "classification": "VA", "waste_type": null, "note": ""})")
                     .arg(i);
    }
    return FakeChatServer::completion(
        QStringLiteral(R"({"work_elements": [], "segments": [%1], "safety_observations": []})").arg(items), prompt,
        completion);
}

// This answers the second request for a unit, and its text ends up as the unit's cycle_definition.
// Its 10 prompt tokens and the 1000 of a segment reply make 1010 for a unit.
FakeChatServer::Reply description_reply() {
    return FakeChatServer::completion(QStringLiteral("one press stroke"), 10, 5);
}

// A test adds units to the window, queues the server's replies and the answers to dialogs, starts
// a run and keeps the event loop going until the run is over. Replies are used in the order they
// were pushed, so the queue has to match the requests: segments, then description, unit by unit.
// The work happens on threads that can outlive the window's job pointers, which is why idle() and
// has_running_jobs() are asked separately.
class AiRunsServer : public qortest::WindowTest {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        video_ = new QString(dir_->filePath(QStringLiteral("clip.avi")));
        // Six seconds hold exactly the two 3 s cycles that add_unit gives each unit.
        if (!qortest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=6", "-c:v", "ffv1",
                                 "-pix_fmt", "bgr0", *video_}))
            video_->clear();
    }
    static void TearDownTestSuite() {
        delete video_;
        delete dir_;
    }
    void SetUp() override {
        ASSERT_FALSE(video_->isEmpty()) << "ffmpeg could not make the test video";
        openWindow();
        settle();
        set_field("edit_api_key", kKey);
        set_field("edit_endpoint", server.endpoint());
        set_field("edit_deployment", kDeployment);
        set_field("edit_api_version", kVersion);
    }
    void TearDown() override {
        // Order matters here. A worker held back by the cancel test is let go first, then all jobs
        // are waited for while the window still exists, and only then is the window taken down.
        // The server's violations are read last, when no worker can send another request.
        release = true;
        waitFor([&] { return !w->ai_controller->has_running_jobs(); });
        WindowTest::TearDown();
        EXPECT_TRUE(server.violations.isEmpty()) << server.violations.join('\n').toStdString();
    }
    void set_field(const char *key, const QString &text) {
        auto *e = qor::widget_of<QLineEdit>(w->azure_settings_widgets, QString::fromLatin1(key));
        ASSERT_NE(e, nullptr) << key;
        e->setText(text);
    }
    // End and interval are both derived from the start, so they agree: a row starting at 3 ends at
    // 6 with an interval of 3.
    static WorkRow row(int cycle, double start, const QString &element) {
        WorkRow r;
        r.cycle = cycle;
        r.start = start;
        r.end = start + 3;
        r.interval = 3;
        r.work_element = element;
        return r;
    }
    // A unit of two 3 s cycles on the shared clip.
    void add_unit(const QString &name) {
        w->units.insert(name, {row(1, 0, "old"), row(2, 3, "old")});
        w->unit_order.append(name);
        w->Video_paths.insert(name, *video_);
        w->Video_rotations.insert(name, 0);
    }
    void select_all_units() {
        // The units were written straight into the window's maps, so the list needs its rows
        // rebuilt before they can be selected.
        w->refresh_unit_list();
        w->unit_list_widget->selectAll();
    }
    // This looks at the window's job pointers only. After a cancel they are empty while the thread
    // may still be running.
    bool idle() const { return !w->ai_analysis_job && !w->ai_report_job && !w->ai_cycle_job; }
    bool asked(const QString &needle) const {
        // All prompts so far are searched for a part of their text, so other dialogs before or
        // after do not matter. A test that repeats a run has to clear the list first.
        for (const auto &a : prompter->asked)
            if (a.text.contains(needle)) return true;
        return false;
    }
    QString state(const QString &stage, const QString &unit) const {
        // Both lookups give null when nothing is found, and an unknown stage and a unit without a
        // state both come out as an empty string.
        const auto *s = w->ai_controller->_workflow_status.find(stage);
        const QString *v = s ? s->find(unit) : nullptr;
        return v ? *v : QString();
    }
    bool buttons_enabled() const {
        // The button is part of a panel made on demand, so the panel is ensured before the lookup.
        w->ensure_ai_hidden_panels();
        auto *b = qor::widget_of<QAbstractButton>(w->ai_unit_status_widgets, QStringLiteral("btn_analyze"));
        return b && b->isEnabled();
    }
    bool imported(const QString &unit) const {
        // One row from a segment reply is enough; the rows set by add_unit read "old" and do not
        // match.
        for (const WorkRow &r : w->units.value(unit))
            if (r.work_element.startsWith(QStringLiteral("pick"))) return true;
        return false;
    }

    static QTemporaryDir *dir_;
    static QString *video_;
    FakeChatServer server{kDeployment, kVersion, kKey};
    // Written by the test and read by the worker thread, hence atomic.
    std::atomic<bool> release{false};
};
QTemporaryDir *AiRunsServer::dir_ = nullptr;
QString *AiRunsServer::video_ = nullptr;

} // namespace

TEST_F(AiRunsServer, TwoUnitAnalysisImportsRowsWithTimestampsAndOnePricedUsageEntry) {
    add_unit("A");
    add_unit("B");
    select_all_units();
    // Two replies for each of the two units, queued in the order the engine asks for them.
    for (int i = 0; i < 2; ++i) {
        server.push(segment_reply());
        server.push(description_reply());
    }
    const size_t history_before = w->ai_usage_history.size();
    prompter->buttons.push_back(QMessageBox::Yes);
    w->start_ai_analysis();
    ASSERT_TRUE(w->ai_analysis_job);
    // Waiting for both conditions covers either order of the job ending and its message appearing.
    ASSERT_TRUE(waitFor([&] { return idle() && asked("AI analysis completed for 2 unit(s)."); }));
    EXPECT_EQ(server.requests.size(), 4);
    EXPECT_EQ(server.pending(), 0);
    for (const QString &u : {QString("A"), QString("B")}) {
        SCOPED_TRACE(u.toStdString());
        EXPECT_TRUE(imported(u));
        // Sixteen characters are a date and a time to the minute: 10, a space and 5.
        EXPECT_EQ(w->ai_analysis_timestamps.value(u).size(), 16);
        EXPECT_EQ(w->ai_report_context.value(u).toMap().value("cycle_definition").toString(), "one press stroke");
    }
    // The run adds one entry for both units together, not one for each.
    ASSERT_EQ(w->ai_usage_history.size(), history_before + 1);
    const auto &entry = w->ai_usage_history.back();
    EXPECT_EQ(entry["analyzed_units"], 2);
    // Each unit pays 1000 for its segments and 10 for its description, so two units make 2020.
    EXPECT_EQ(entry["prompt_tokens"], 2020);
    EXPECT_EQ(entry["requests"], 4);
    // Only the sign is checked, so a change of prices does not break the test.
    EXPECT_GT(entry["estimated_cost_usd"].get<double>(), 0.0);
    EXPECT_TRUE(buttons_enabled());
}

TEST_F(AiRunsServer, CancelDuringAHangingRequestImportsNothingAndCloseWaitsForTheThread) {
    add_unit("A");
    // Nothing is selected in the list here; the run takes the current unit.
    w->current_unit = "A";
    server.push(FakeChatServer::hang());
    // The engine gives up at once on a cancel; hold the thread after that, as a
    // slow teardown would, so that the close sees a thread still running.
    w->ai_controller->configure_worker = [this](QObject *worker) {
        // The hook is handed workers as plain QObjects, and the cast picks out the analysis
        // worker. It has to be set before the run starts, since that is when the worker is made.
        if (auto *a = qobject_cast<ai::AIAnalysisWorker *>(worker))
            a->runner = [this](const QString &video, const vidwork::AzureConfig &cfg,
                               const vidwork::AnalysisOptions &o) {
                try {
                    return vidwork::run_analysis(video, cfg, o);
                } catch (...) {
                    // The cancel leaves run_analysis as an exception and is caught here on the
                    // worker's thread. The time limit keeps the thread from being held for good if
                    // the test ends without a release.
                    QDeadlineTimer cap(kWaitMs);
                    while (!release && !cap.hasExpired()) QThread::msleep(2);
                    // Thrown on unchanged, so the worker sees the same end as it would without the
                    // delay.
                    throw;
                }
            };
    };
    prompter->buttons.push_back(QMessageBox::Yes);
    w->start_ai_analysis();
    // The server has the request and the unit counts as running, so the cancel surely falls within
    // an open request.
    ASSERT_TRUE(waitFor([&] { return server.requests.size() == 1 && state("analysis", "A") == "running"; }));
    EXPECT_FALSE(buttons_enabled());

    w->cancel_ai_analysis();
    // The window lets go of the job at once, although its thread is still held in the runner;
    // has_running_jobs() below still sees it.
    EXPECT_FALSE(w->ai_analysis_job);
    EXPECT_TRUE(buttons_enabled());
    // Said at once, and the unit's state is what it was before the run.
    EXPECT_EQ(prompter->asked.back().title, "AI Analysis");
    EXPECT_TRUE(prompter->asked.back().text.startsWith("AI analysis was cancelled."));
    EXPECT_EQ(state("analysis", "A"), "");
    ASSERT_TRUE(w->ai_controller->has_running_jobs());

    const size_t before = prompter->asked.size();
    w->close();
    // Exactly one message: the close reports the running task and does not go on to the question
    // about quitting.
    ASSERT_EQ(prompter->asked.size(), before + 1);
    EXPECT_TRUE(prompter->asked.back().text.contains("A background task is still running."));

    release = true;
    ASSERT_TRUE(waitFor([&] { return !w->ai_controller->has_running_jobs(); }));
    // Signals the worker queued just before it ended are delivered now. Without this a late import
    // could arrive after the checks and go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(imported("A"));
    EXPECT_EQ(w->units.value("A")[0].work_element, "old");
    EXPECT_FALSE(w->ai_analysis_timestamps.contains("A"));
    EXPECT_EQ(state("analysis", "A"), "");
    // The other question shows that the task no longer blocks the close. No keeps the window open,
    // and TearDown still needs it.
    prompter->buttons.push_back(QMessageBox::No);
    w->close();
    EXPECT_TRUE(prompter->asked.back().text.contains("Are you sure you want to quit?"));
}

TEST_F(AiRunsServer, RefusedRequestsOnOneUnitLeaveTheOtherUnitsResult) {
    struct Case {
        const char *name;
        int status;
        bool on_first_unit;    // the refusal hits A's first request, else B's second
        long long prompt_tokens; // what the run pays: the good unit and what the failed one spent
        long long requests;     // the answered ones
        QString told;
    };
    // With A refused at once only B pays, 1000 + 10 = 1010 for 2 answered requests. With B refused
    // on its second request A pays 1010 and B's segments another 1000, so 2010 for 3. The refused
    // request counts in neither.
    const std::vector<Case> cases = {
        {"429 on the first request", 429, true, 1010, 2, "Azure request limit exceeded."},
        {"500 on the second request", 500, false, 1010 + 1000, 3, "The Azure service failed to answer (HTTP 500). Try again later."},
    };
    add_unit("A");
    add_unit("B");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows start as "old" again for each case. B imports in the first case and is the
        // failed unit in the second, where rows left over would look like a new import.
        for (const QString &u : {QString("A"), QString("B")}) w->units[u] = {row(1, 0, "old"), row(2, 3, "old")};
        // Both cases end with the same completion message, so the first one's must not be there
        // for the second to find.
        prompter->asked.clear();
        select_all_units();
        const auto refusal = FakeChatServer::error(c.status, "busy", "try later");
        if (c.on_first_unit) {
            // A refused first request ends A's part, so no description is asked for it and three
            // replies are enough.
            server.push(refusal);
            server.push(segment_reply());
            server.push(description_reply());
        } else {
            server.push(segment_reply());
            server.push(description_reply());
            server.push(segment_reply());
            server.push(refusal);
        }
        const QString failed = c.on_first_unit ? "A" : "B", good = c.on_first_unit ? "B" : "A";
        prompter->buttons.push_back(QMessageBox::Yes);
        w->start_ai_analysis();
        ASSERT_TRUE(waitFor([&] { return idle() && asked("AI analysis completed for 1 unit(s)."); }));
        // An empty queue shows that the run went on to the other unit and used every reply.
        EXPECT_EQ(server.pending(), 0);
        EXPECT_TRUE(imported(good));
        EXPECT_FALSE(imported(failed));
        EXPECT_EQ(state("analysis", failed), "failed");
        EXPECT_TRUE(asked(QStringLiteral("• %1: %2").arg(failed, c.told)));
        EXPECT_EQ(w->ai_usage_history.back()["analyzed_units"], 1);
        EXPECT_EQ(w->ai_usage_history.back()["prompt_tokens"], c.prompt_tokens);
        EXPECT_EQ(w->ai_usage_history.back()["requests"], c.requests);
        EXPECT_TRUE(buttons_enabled());
    }
}

// A failed report says in the user's language what happened and what to do;
// the service's body and the parser's text go to the error log only.
TEST_F(AiRunsServer, ReportErrorsSayWhatHappenedInTheUsersLanguage) {
    add_unit("A");
    w->change_language(QStringLiteral("Korean"));
    const QString log_path = dirs.userDir() + QStringLiteral("/error_log.txt");
    // The log goes into the test's own user folder, where its text can be read back after each
    // case.
    qor::install_exception_reporter(log_path, {});
    struct Case {
        const char *name;
        FakeChatServer::Reply reply;
        QString told;             // a part of what the user reads, values filled in
        QByteArray logged;        // what only the error log holds
    };
    FakeChatServer::Reply html;
    // A web page in place of JSON, with text outside ASCII, so the reply fails in parsing and not
    // by its status.
    html.body = "<html><body>proxy login 로그인</body></html>";
    // Each case pairs a reply with what the user reads and what only the log holds. The
    // Retry-After value of 3 has to come back inside the Korean sentence, as "3초 후에".
    const std::vector<Case> cases = {
        {"wrong key", FakeChatServer::error(401, "401", "Access denied due to invalid subscription key."),
         qor::i18n::tr_ui_in("Korean", "msg_ai_error_auth"), "Access denied"},
        {"throttled", FakeChatServer::error(429, "429", "Too many requests", {{"Retry-After", "3"}}),
         QStringLiteral("3초 후에"), "Too many requests"},
        {"not the service", html, qor::i18n::tr_ui_in("Korean", "msg_ai_error_bad_reply"),
         "The reply is not JSON"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.push(c.reply);
        // The report is started on its own, without an analysis, so each case uses exactly one
        // reply.
        w->ai_controller->start_report_for_units({"A"}, false, false);
        // Waiting for the threads as well lets the next case start with no job left over.
        ASSERT_TRUE(waitFor([&] { return idle() && !w->ai_controller->has_running_jobs(); }));
        const QString text = prompter->asked.back().text;
        EXPECT_TRUE(text.startsWith(qor::i18n::tr_ui_in("Korean", "msg_ai_report_failed"))) << text.toStdString();
        EXPECT_TRUE(text.contains(c.told)) << text.toStdString();
        // Pieces of protocol, JSON and the service's English text; one of them in the message
        // would mean that raw error text reached the user.
        for (const char *raw : {"HTTP", "{", "json.exception", "retry after", "Access denied", "<html"})
            EXPECT_FALSE(text.contains(QString::fromLatin1(raw))) << raw << ": " << text.toStdString();
        EXPECT_TRUE(qortest::readFile(log_path).contains(c.logged));
        // Checked after each case, because the log keeps growing and an error text might carry the
        // key.
        EXPECT_FALSE(qortest::readFile(log_path).contains(kKey.toUtf8()));
    }
    qor::uninstall_exception_reporter();
    // English is put back so that the Korean setting does not carry over into later tests.
    w->change_language(QStringLiteral("English"));
}

TEST_F(AiRunsServer, CombinedRunReachesTheReportAndCompletes) {
    add_unit("A");
    w->current_unit = "A";
    server.push(segment_reply());
    server.push(description_reply());
    // The third reply serves the report stage, which starts after the two analysis requests.
    server.push(FakeChatServer::completion(QStringLiteral("{\"executive_summary\": \"fewer reaches\"}"), 50, 20));
    prompter->buttons.push_back(QMessageBox::Yes);
    w->start_ai_analysis_and_report();
    // The stored report is part of the condition, since idle() alone does not say that the report
    // stage has been reached.
    ASSERT_TRUE(waitFor([&] { return idle() && w->ai_reports.contains("A"); }));
    EXPECT_EQ(server.requests.size(), 3);
    EXPECT_TRUE(imported("A"));
    EXPECT_TRUE(w->ai_reports.value("A").contains("fewer reaches"));
    EXPECT_TRUE(asked("AI report generated for 1 unit(s)."));
    EXPECT_EQ(w->ai_controller->last_progress.total, 100);
    // A report that succeeded leaves no state behind for the unit, unlike a failed analysis, which
    // stays marked.
    EXPECT_EQ(state("report", "A"), "");
    EXPECT_TRUE(buttons_enabled());
}
