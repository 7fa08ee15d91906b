// The AI runs through the main window with fake engine runners and a fake
// chat transport: a two-unit analysis imported with timestamps and one priced
// usage entry, per-unit failures, cancel during a model wait (and the close
// refused until its job has returned), stale deliveries dropped, the combined run
// and its hand-over, the report run with a failure midway, and the
// cycle-detection run adding "_1" units.
#include "app/controllers/ai_controller.h"
#include "app/controllers/ai_job_queue.h"
#include "app/controllers/ai_workers.h"
#include "app/controllers/background_job.h"
#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"
#include "app/ui/widget_map.h"
#include "app/vidwork/element_rows.h"
#include "main/cwidget.h"
#include "synthetic_video.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace qor;
using qor::json::ojson;

namespace {

// Bounds both sides of a wait, in milliseconds: how long a test waits for a condition and how long
// a fake runner blocks. A test that never releases its runner still ends after 20 s.
constexpr int kWaitMs = 20000;

// qWaitFor keeps the event loop turning while it polls, so results queued from worker threads
// reach the window during the wait. A plain sleep would hold them back. It returns false on
// timeout, so tests wrap it in ASSERT_TRUE.
bool waitFor(const std::function<bool()> &pred, int ms = kWaitMs) { return QTest::qWaitFor(pred, ms); }

// An analysis of two cycles: the first decomposed into one VA element, the second one row.
vidwork::Analysis fake_analysis(bool second_valid = false) {
    vidwork::Analysis a;
    // With the default argument the second cycle is invalid. It has no detail entry either, so it
    // becomes one row, and a unit ends up with two: a valid "pick" and an invalid one.
    a.cycles = {vidwork::Cycle{1, 0.0, 10.0, "c1", true, ""}, vidwork::Cycle{2, 10.0, 20.0, "c2", second_valid, "last"}};
    vidwork::CycleDetail d;
    d.cycle_index = 1;
    d.end = 10;
    vidwork::Segment s;
    s.end = 10;
    s.action = "pick part";
    s.work_element = "pick";
    s.classification = "VA";
    d.elements = {s};
    a.cycle_details = {d};
    a.cycle_definition = "one press stroke";
    // The usage checks are built on these two calls. One unit costs 1000 + 10 = 1010 prompt tokens
    // and counts as two requests, so two units give 2020 tokens and 4 requests. Changing a number
    // here breaks those expectations.
    a.stats.add("segments", 1000, 100, 1.0);
    a.stats.add("describe", 10, 5, 1.0);
    return a;
}

// Wraps the content in the shape of a chat completion reply, with a fixed usage of 7 prompt
// tokens. The report tests tell answered requests from failed ones by that number.
ojson chat_reply(const std::string &content) {
    return ojson{{"choices", ojson::array({ojson{{"message", ojson{{"content", content}}}}})},
                 {"usage", ojson{{"prompt_tokens", 7}, {"completion_tokens", 3}, {"total_tokens", 10}}}};
}

// Runners that hold each unit's stage until the test lets it go.
struct Gate {
    // Guards both sets: pass() runs on a worker thread while let() and in() are called from the
    // test.
    std::mutex m;
    QSet<QString> open, entered;
    // Notes the key as entered before it blocks, so a test can wait on in(key) to know that the
    // stage has really begun. It then polls every 2 ms until the key is open or the time cap runs
    // out. The lock is dropped before each sleep, otherwise let() could hardly get in.
    void pass(const QString &key) {
        {
            std::lock_guard<std::mutex> lock(m);
            entered.insert(key);
        }
        QDeadlineTimer cap(kWaitMs);
        while (!cap.hasExpired()) {
            {
                std::lock_guard<std::mutex> lock(m);
                // "*" opens every key, including ones that have not been entered yet.
                if (open.contains(key) || open.contains("*")) return;
            }
            QThread::msleep(2);
        }
    }
    // A key stays open once let through, so let() may come before pass(), and a later pass() with
    // the same key does not block. A test that wants to block on a key again must clear the sets
    // first.
    void let(const QString &key) {
        std::lock_guard<std::mutex> lock(m);
        open.insert(key);
    }
    bool in(const QString &key) {
        std::lock_guard<std::mutex> lock(m);
        return entered.contains(key);
    }
};

// Drives the real window and controller and replaces only the engine runners and the chat
// transport. Tests put their answers to the message boxes into prompter->buttons before the call
// that asks, and read the recorded boxes from prompter->asked.
class AiRunsWindow : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        settle();
        // The settings must all be filled in, or a run stops at the missing fields message. The
        // endpoint's .invalid domain is reserved and never resolves.
        set_field("edit_api_key", "test-key");
        set_field("edit_endpoint", "https://example.invalid/");
        set_field("edit_deployment", "dep");
        set_field("edit_api_version", "2024-06-01");
        // The hook reads the fixture's members when a worker is configured, not now. A test can
        // therefore assign its own runner after SetUp, as long as it does so before it starts the
        // run. The casts pick the member that fits the worker; cycle_runner stays empty until a
        // test sets it.
        w->ai_controller->configure_worker = [this](QObject *worker) {
            if (auto *a = qobject_cast<ai::AIAnalysisWorker *>(worker)) a->runner = analysis_runner;
            if (auto *c = qobject_cast<ai::CycleAnalysisWorker *>(worker)) c->runner = cycle_runner;
            if (auto *r = qobject_cast<ai::AIReportWorker *>(worker)) r->transport = transport;
        };
        analysis_runner = [](const QString &, const vidwork::AzureConfig &, const vidwork::AnalysisOptions &) {
            return fake_analysis();
        };
        transport = [](const vidwork::AzureConfig &, const ojson &) { return chat_reply("{\"summary\": \"fine\"}"); };
    }
    void TearDown() override {
        // Tests block their fakes in two ways, through this flag or through the gate, so both are
        // opened before the wait below.
        release = true;
        gate.let("*");
        // A stuck fake worker must end before the window goes.
        waitFor([this] {
            return !w->ai_controller->has_running_jobs();
        });
        WindowTest::TearDown();
    }
    // The assertion leaves only this helper when the field is missing. The calling test goes on.
    void set_field(const char *key, const QString &text) {
        auto *e = qor::widget_of<QLineEdit>(w->azure_settings_widgets, QString::fromLatin1(key));
        ASSERT_NE(e, nullptr) << key;
        e->setText(text);
    }
    // The file must exist, because a unit without its video yields no task, but the fakes never
    // open it. The unit's name becomes the file name, which is how the runners tell from the path
    // which unit they were called for.
    QString make_video(const QString &name) {
        const QString path = QDir(dir.path()).filePath(name + ".mp4");
        qortest::writeFile(path, "not really a video");
        return path;
    }
    // A unit is spread over four containers keyed by its name, so they are filled together. Its
    // place in unit_order follows the order of the calls.
    void add_unit(const QString &name, WorkRows rows = {}) {
        w->units.insert(name, std::move(rows));
        w->unit_order.append(name);
        w->Video_paths.insert(name, make_video(name));
        w->Video_rotations.insert(name, 0);
    }
    void select_all_units() {
        // The units were put straight into the window's containers, so the list is refreshed
        // before its entries are selected.
        w->refresh_unit_list();
        w->unit_list_widget->selectAll();
    }
    // Looks only at the window's job pointers. A cancel clears the pointer at once while the
    // worker may still be running, so a test that needs the thread to be finished must wait on
    // has_running_jobs() instead.
    bool idle() const { return !w->ai_analysis_job && !w->ai_report_job && !w->ai_cycle_job; }
    // Searches every box recorded so far, not just the last one. To look for a text that may have
    // been shown earlier, clear prompter->asked first.
    bool asked(const QString &needle) const {
        for (const auto &a : prompter->asked)
            if (a.text.contains(needle)) return true;
        return false;
    }
    // Gives an empty string when the stage or the unit has no entry. Tests read that as "no
    // state", which is also how a stage looks after it succeeded.
    QString state(const QString &stage, const QString &unit) const {
        const auto *s = w->ai_controller->_workflow_status.find(stage);
        const QString *v = s ? s->find(unit) : nullptr;
        return v ? *v : QString();
    }
    bool buttons_enabled() const {
        // Panels made now take the state the runs so far have given them.
        w->ensure_ai_hidden_panels();
        auto *b = qor::widget_of<QAbstractButton>(w->ai_unit_status_widgets, QStringLiteral("btn_analyze"));
        return b && b->isEnabled();
    }
    // Makes a row of two seconds, for example start 2, end 4, interval 2. The valid flag is not
    // set here and keeps the default of WorkRow.
    WorkRow valid_row(int cycle, double start, const QString &element) {
        WorkRow r;
        r.cycle = cycle;
        r.start = start;
        r.end = start + 2;
        r.interval = 2;
        r.work_element = element;
        return r;
    }

    QTemporaryDir dir;
    ai::AnalysisRunner analysis_runner;
    ai::CycleRunner cycle_runner;
    ai::ChatTransport transport;
    // Set by the test thread and polled by the fake runners on theirs, hence atomic.
    std::atomic<bool> release{false};
    // Outlives every worker of a test: TearDown opens it and waits for them.
    Gate gate;
};

} // namespace

TEST_F(AiRunsWindow, TwoUnitAnalysisImportsRowsWithTimestampsAndOneUsageEntry) {
    add_unit("A");
    add_unit("B");
    select_all_units();
    const size_t history_before = w->ai_usage_history.size();
    // The confirmation is asked inside start_ai_analysis(), so its answer has to be queued before
    // the call.
    prompter->buttons.push_back(QMessageBox::Yes);
    w->start_ai_analysis();
    ASSERT_TRUE(w->ai_analysis_job);
    EXPECT_FALSE(buttons_enabled());
    ASSERT_TRUE(waitFor([&] { return idle() && asked("AI analysis completed for 2 unit(s)."); }));
    EXPECT_TRUE(prompter->asked.front().text.contains("AI analysis will start for 2 unit(s)."));
    for (const QString &u : {QString("A"), QString("B")}) {
        // Two rows per unit: the one element of cycle 1, and the single row that stands for cycle
        // 2, which has no elements.
        ASSERT_EQ(w->units.value(u).size(), 2u) << u.toStdString();
        EXPECT_EQ(w->units.value(u)[0].work_element, "pick");
        EXPECT_FALSE(w->units.value(u)[1].valid);
        // Sixteen characters is the length of a timestamp such as "2026-01-01 10:00".
        EXPECT_EQ(w->ai_analysis_timestamps.value(u).size(), 16);
        EXPECT_EQ(w->ai_report_context.value(u).toMap().value("cycle_definition").toString(), "one press stroke");
    }
    // The whole run adds one entry, not one for each unit: 2 x 1010 = 2020 prompt tokens and 2 x 2
    // = 4 requests.
    ASSERT_EQ(w->ai_usage_history.size(), history_before + 1);
    const ojson &entry = w->ai_usage_history.back();
    EXPECT_EQ(entry["analyzed_units"], 2);
    EXPECT_EQ(entry["prompt_tokens"], 2020);
    EXPECT_EQ(entry["requests"], 4);
    EXPECT_GT(entry["estimated_cost_usd"].get<double>(), 0.0);
    // A unit that succeeds has its state removed instead of being marked as done, so the stage is
    // empty after a run without failures.
    EXPECT_TRUE(w->ai_controller->_workflow_status.value("analysis").isEmpty());
    EXPECT_TRUE(buttons_enabled());
    EXPECT_EQ(w->ai_controller->last_progress.total, 100);
    EXPECT_EQ(w->tabs->currentWidget(), w->analysis_tab);
}

TEST_F(AiRunsWindow, RefusalsBeforeAnyRun) {
    // No unit at all.
    w->start_ai_analysis();
    EXPECT_TRUE(asked("Select at least one process in the Process List."));
    // A unit whose video is gone yields no task.
    add_unit("A");
    // Only the file goes; the unit stays in the window's containers. This gets past the check for
    // a chosen unit and reaches the one for valid ranges.
    QFile::remove(w->Video_paths.value("A"));
    // Nothing is selected in the list, so the run falls back on the current unit. Without it, the
    // first message would appear again.
    w->current_unit = "A";
    w->start_ai_analysis();
    EXPECT_TRUE(asked("There are no valid unit ranges to analyze."));
    // Missing settings are told after the confirmation, in the labels' order.
    w->Video_paths["A"] = make_video("A");
    set_field("edit_api_key", "");
    // A field holding only spaces counts as missing, just like the empty one above.
    set_field("edit_api_version", " ");
    prompter->buttons.push_back(QMessageBox::Yes);
    w->start_ai_analysis();
    EXPECT_TRUE(asked("Fill in the following fields first: API Key, API Version"));
    EXPECT_FALSE(w->ai_analysis_job);
    // A refused question starts nothing.
    set_field("edit_api_key", "k");
    set_field("edit_api_version", "v");
    prompter->buttons.push_back(QMessageBox::No);
    w->start_ai_analysis();
    EXPECT_FALSE(w->ai_analysis_job);
}

TEST_F(AiRunsWindow, FailedUnitsAreSkippedAndSummarised) {
    add_unit("A");
    add_unit("B");
    add_unit("C");
    select_all_units();
    // The three units take three paths: A succeeds, B fails after one paid request, and C fails
    // without spending anything.
    analysis_runner = [](const QString &video, const vidwork::AzureConfig &, const vidwork::AnalysisOptions &o) {
        if (video.endsWith("B.mp4")) {
            o.spent->add("segments", 300, 0, 1.0); // answered before the second request was refused
            throw std::runtime_error("Error code: 429 - Too Many Requests");
        }
        if (video.endsWith("C.mp4")) throw std::runtime_error("Error code: 500 - no valid cycle found");
        return fake_analysis();
    };
    prompter->buttons.push_back(QMessageBox::Yes);
    w->start_ai_analysis();
    ASSERT_TRUE(waitFor([&] { return idle() && asked("AI analysis completed for 1 unit(s)."); }));
    // The 429 is turned into advice for the user. The 500 fits none of the known categories, so
    // its own text is shown unchanged.
    EXPECT_TRUE(asked("The following unit(s) failed and were skipped:\n• B: Azure request limit exceeded. Wait and "
                      "retry.\n• C: Error code: 500 - no valid cycle found"));
    EXPECT_EQ(w->units.value("A").size(), 2u);
    EXPECT_TRUE(w->units.value("B").empty());
    EXPECT_EQ(state("analysis", "B"), "failed");
    EXPECT_EQ(state("analysis", "C"), "failed");
    EXPECT_EQ(state("cycle", "C"), "failed"); // its text speaks of a cycle
    EXPECT_EQ(state("cycle", "B"), "");
    // Only A counts as analyzed, but B's spending before its failure is kept: 1010 + 300 = 1310
    // prompt tokens and 2 + 1 = 3 requests.
    EXPECT_EQ(w->ai_usage_history.back()["analyzed_units"], 1);
    EXPECT_EQ(w->ai_usage_history.back()["prompt_tokens"], 1010 + 300);
    EXPECT_EQ(w->ai_usage_history.back()["requests"], 3);
}

TEST_F(AiRunsWindow, ErrorCategories) {
    auto *c = w->ai_controller;
    // raw is the message as received, status the HTTP code if one is known, and match an optional
    // text to classify by in place of raw. In the case with the path, raw contains "401" as a
    // folder name; match leaves the path out, so it is not taken for a failed login. In the 403
    // case the text says nothing, so the status decides.
    struct Case {
        QString raw;
        std::optional<int> status;
        std::optional<QString> match;
        QString expected_start;
    };
    const std::vector<Case> cases = {
        {"사이클 자동분류 실패: 유효한 대표 사이클 없음", {}, {}, "Auto cycle classification failed"},
        {"Error code: 400 content_policy_violation", 400, {}, "Azure content safety blocked"},
        {"Error code: 401", {}, {}, "Azure authentication failed."},
        {"service said no", 403, QString("service said no"), "Azure authentication failed."},
        {"Rate limit reached", {}, {}, "Azure request limit exceeded."},
        {"Request timed out", {}, {}, "Network or timeout error."},
        {"cannot open /videos/401/a.mp4", {}, QString("cannot open  "), "cannot open /videos/401/a.mp4"},
        {"   ", {}, {}, "Unknown error."},
    };
    // Compares only the beginning, because some messages go on with advice or details.
    for (const Case &k : cases)
        EXPECT_TRUE(c->categorize_ai_error(k.raw, k.status, k.match).startsWith(k.expected_start)) << k.raw.toStdString();
}

// The skipped-units summary is in the user's language, its placeholder for a
// unit without a name too.
TEST_F(AiRunsWindow, FailureSummaryIsInTheLanguageUnnamedUnitsToo) {
    // The language outlasts the test, so it is set back to English at the end. The check between
    // is an EXPECT, which does not leave the test early and skip that.
    qor::i18n::set_language(QStringLiteral("Korean"));
    // A name of only spaces counts as no name and gets the placeholder.
    const QString text = w->ai_controller->build_failure_summary({{QStringLiteral(" "), QStringLiteral("Error code: 401"), 401}});
    EXPECT_TRUE(text.startsWith(QStringLiteral("다음 유닛은 실패하여 건너뛰었습니다:\n• (이름 없음): Azure 인증에 실패했습니다.")))
        << text.toStdString();
    qor::i18n::set_language(QStringLiteral("English"));
}

// A cancel during a model wait: the run ends through the program's one job
// runner, says that it was cancelled, imports nothing, leaves the unit's state
// as it was before the run, and the close waits until the job has returned.
TEST_F(AiRunsWindow, CancelDuringAModelWaitEndsThroughTheRunnerAndSaysSo) {
    add_unit("A", {valid_row(1, 0, "old")});
    w->current_unit = "A";
    w->ai_analysis_timestamps["A"] = "2026-01-01 10:00";
    w->ai_controller->_workflow_status["analysis"]["A"] = "failed"; // an earlier run of this session failed
    QStringList jobs_run;
    std::mutex jobs_mutex;
    // The probe belongs to the class, not to one job, and captures locals of this test. It must be
    // cleared before the test returns, or a later job would call into variables that are gone.
    BackgroundJob::set_worker_probe([&](const QString &name) {
        std::lock_guard<std::mutex> lock(jobs_mutex);
        jobs_run << name;
    });
    std::atomic<bool> waiting{false};
    analysis_runner = [&](const QString &, const vidwork::AzureConfig &, const vidwork::AnalysisOptions &o) {
        // Reports progress before raising the flag, so that the state "running" is already on its
        // way to the window when the test sees the flag.
        o.on_progress(-3, 5, "waiting for the model");
        waiting = true;
        // A model request runs to its end whatever the cancel flag says.
        QDeadlineTimer cap(kWaitMs);
        while (!release && !cap.hasExpired()) QThread::msleep(2);
        return fake_analysis();
    };
    prompter->buttons.push_back(QMessageBox::Yes);
    w->start_ai_analysis();
    // The flag alone is not enough: it is set on the worker's thread, while the state changes only
    // once the event loop has delivered the progress.
    ASSERT_TRUE(waitFor([&] { return waiting && state("analysis", "A") == "running"; }));
    // The cancel clears the window's own pointer, so the job is kept here. QPointer turns null
    // should the job be deleted in the meantime.
    QPointer<BackgroundJob> job = w->ai_analysis_job;
    ASSERT_TRUE(job);
    // Attached before the cancel, so that the delivery which comes after it is counted.
    QSignalSpy delivered(job.data(), &BackgroundJob::finishedDelivered);

    w->cancel_ai_analysis();
    // The window lets go of the job at once and its buttons come back, although the runner is
    // still blocked. The has_running_jobs() check below shows that the controller still knows
    // about it.
    EXPECT_FALSE(w->ai_analysis_job);
    EXPECT_TRUE(buttons_enabled());
    EXPECT_EQ(prompter->asked.back().title, "AI Analysis");
    EXPECT_TRUE(prompter->asked.back().text.startsWith("AI analysis was cancelled.")) << prompter->asked.back().text.toStdString();
    // The run had changed the state to "running". The cancel puts back what was there before, not
    // an empty state.
    EXPECT_EQ(state("analysis", "A"), "failed");
    EXPECT_TRUE(w->ai_controller->workflow_status_values("A").at(1).startsWith("Failed"));
    EXPECT_EQ(w->ai_controller->workflow_chip_values("A").analysis, "failed");
    EXPECT_EQ(w->ai_controller->last_progress.text, "AI analysis was cancelled.");
    ASSERT_TRUE(w->ai_controller->has_running_jobs());

    // While the job runs, a close shows exactly one box, the notice about the running task, and
    // does not get as far as the question about quitting.
    const size_t before = prompter->asked.size();
    w->close();
    ASSERT_EQ(prompter->asked.size(), before + 1);
    EXPECT_TRUE(prompter->asked.back().text.contains("A background task is still running."));
    EXPECT_TRUE(w->isVisible() || !w->testAttribute(Qt::WA_WState_ExplicitShowHide));

    release = true;
    ASSERT_TRUE(waitFor([&] { return !w->ai_controller->has_running_jobs(); }));
    EXPECT_EQ(delivered.count(), 1);
    BackgroundJob::set_worker_probe({});
    EXPECT_EQ(jobs_run.count("ai_analysis"), 1); // other jobs of the window may run beside it
    // Handles whatever is still queued, so that a late import would show up in the checks below.
    QCoreApplication::processEvents();
    ASSERT_EQ(w->units.value("A").size(), 1u);
    EXPECT_EQ(w->units.value("A")[0].work_element, "old");
    EXPECT_EQ(w->ai_analysis_timestamps.value("A"), "2026-01-01 10:00");
    EXPECT_EQ(state("analysis", "A"), "failed");
    // Now the close gets as far as its question (answered No).
    prompter->buttons.push_back(QMessageBox::No);
    w->close();
    EXPECT_TRUE(prompter->asked.back().text.contains("Are you sure you want to quit?"));
}

// A cancelled report says so and keeps the unit's report state and page.
TEST_F(AiRunsWindow, CancelledReportSaysSoAndKeepsTheEarlierState) {
    add_unit("A", {valid_row(1, 0, "a")});
    w->ai_reports["A"] = "<p>earlier page</p>";
    transport = [this](const vidwork::AzureConfig &, const ojson &) -> ojson {
        gate.pass("report");
        return chat_reply("{\"summary\": \"late\"}");
    };
    // Two rounds: one where the unit had failed earlier, and one without any earlier state.
    for (const QString &before : {QString("failed"), QString()}) {
        SCOPED_TRACE(before.toStdString());
        auto &stages = w->ai_controller->_workflow_status;
        if (before.isEmpty())
            stages.remove("report");
        else
            stages["report"]["A"] = before;
        // The first round left "report" open, which would let the second run straight through. The
        // sets are changed without the lock here because no worker is running: the round before
        // waited for its job to return.
        gate.open.clear();
        gate.entered.clear();
        w->ai_controller->start_report_for_units({"A"}, false, false);
        ASSERT_TRUE(waitFor([&] { return gate.in("report"); }));
        w->cancel_ai_analysis();
        EXPECT_EQ(prompter->asked.back().title, "AI Report");
        EXPECT_TRUE(prompter->asked.back().text.startsWith("AI report generation was cancelled."));
        EXPECT_EQ(state("report", "A"), before);
        // With no earlier state the whole "report" stage must be missing again. An empty entry
        // left behind by the cancel would fail here.
        EXPECT_EQ(stages.contains("report"), !before.isEmpty());
        gate.let("report");
        ASSERT_TRUE(waitFor([&] { return !w->ai_controller->has_running_jobs(); }));
        QCoreApplication::processEvents();
        // The transport has returned its reply by now, but the page from before the run must still
        // be there.
        EXPECT_EQ(w->ai_reports.value("A"), "<p>earlier page</p>");
    }
}

TEST_F(AiRunsWindow, AStaleDeliveryIsDropped) {
    add_unit("A", {valid_row(1, 0, "old")});
    w->current_unit = "A";
    analysis_runner = [&](const QString &, const vidwork::AzureConfig &, const vidwork::AnalysisOptions &) {
        QDeadlineTimer cap(kWaitMs);
        while (!release && !cap.hasExpired()) QThread::msleep(2);
        return fake_analysis();
    };
    prompter->buttons.push_back(QMessageBox::Yes);
    w->start_ai_analysis();
    // Each run has its own generation number, which comes back with its deliveries. It is taken
    // before the cancel, after which it no longer matches.
    const quint64 first = w->ai_controller->analysis_generation();
    // A result built by hand in the form the worker delivers. Its rows say "pick", so they would
    // visibly replace "old" if they were accepted.
    ai::AIAnalysisResult late;
    late.task.requested_name = "A";
    late.task.video_path = w->Video_paths.value("A");
    late.rows = vidwork::element_rows_json(fake_analysis());
    w->cancel_ai_analysis();
    // Calls the handlers directly instead of going through signals. What is tested is therefore
    // the check of the generation, not whether the cancelled job was disconnected.
    w->ai_controller->on_analysis_finished(first, {late});
    w->ai_controller->on_analysis_progress(first, 50, 50, "A", "late");
    EXPECT_EQ(w->units.value("A")[0].work_element, "old");
    EXPECT_EQ(state("analysis", "A"), ""); // as before the cancelled run

    // Nor into a newer run.
    prompter->buttons.push_back(QMessageBox::Yes);
    w->start_ai_analysis();
    ASSERT_TRUE(w->ai_analysis_job);
    w->ai_controller->on_analysis_finished(first, {late});
    EXPECT_EQ(w->units.value("A")[0].work_element, "old");
    // The old delivery must not end the new run either: taking it for the current one would clear
    // the job pointer.
    EXPECT_TRUE(w->ai_analysis_job);
    // Frees the runners of both runs. Only the delivery of the newer one may bring in the rows.
    release = true;
    ASSERT_TRUE(waitFor([&] { return idle() && w->units.value("A")[0].work_element == "pick"; }));
}

TEST_F(AiRunsWindow, CombinedRunHandsOverAtEightyAndStoresTheReports) {
    add_unit("A");
    add_unit("B");
    select_all_units();
    std::vector<double> analysis_totals;
    prompter->buttons.push_back(QMessageBox::Yes);
    const size_t history_before = w->ai_usage_history.size();
    w->start_ai_analysis_and_report();
    ASSERT_TRUE(prompter->asked.front().text.contains("AI analysis and the ECRS report will run for 2 unit(s)."));
    // The analysis fills the first 80 % of the bar.
    w->ai_controller->on_analysis_progress(w->ai_controller->analysis_generation(), 50, 10, "A", "m");
    // Analysis progress is scaled by 0.8 in a combined run: 50 becomes 40, and 99 becomes 79.2,
    // shown as 79. No events are handled between these calls, so real progress cannot get in
    // between.
    EXPECT_EQ(w->ai_controller->last_progress.total, 40);
    w->ai_controller->on_analysis_progress(w->ai_controller->analysis_generation(), 99, 10, "A", "m");
    EXPECT_EQ(w->ai_controller->last_progress.total, 79);
    ASSERT_TRUE(waitFor([&] { return idle() && w->ai_reports.contains("B") && asked("AI report generated for 2 unit(s)."); }));
    EXPECT_TRUE(w->ai_reports.value("A").contains("<"));
    EXPECT_EQ(w->ai_report_order, (QStringList{"A", "B"}));
    EXPECT_EQ(w->tabs->currentWidget(), w->ai_report_tab);
    EXPECT_EQ(w->ai_controller->last_progress.total, 100);
    // One entry for the analysis and one for the report. The last is the report's, with one
    // request for each of the two units.
    EXPECT_EQ(w->ai_usage_history.size(), history_before + 2);
    EXPECT_EQ(w->ai_usage_history.back()["requests"], 2);
}

TEST_F(AiRunsWindow, CombinedRunWhoseReportStartsNothingEndsWithItsCompletion) {
    add_unit("A");
    add_unit("B");
    select_all_units();
    analysis_runner = [](const QString &video, const vidwork::AzureConfig &, const vidwork::AnalysisOptions &) {
        if (video.endsWith("B.mp4")) throw std::runtime_error("Error code: 429");
        vidwork::Analysis a = fake_analysis();
        // Without details each cycle becomes a single row. Cycle 2 is invalid already and the next
        // line makes cycle 1 so, which leaves A without a usable row while its analysis still
        // counts as a success.
        a.cycle_details.clear(); // every row invalid: nothing for a report
        a.cycles[0].valid = false;
        return a;
    };
    prompter->buttons.push_back(QMessageBox::Yes);
    w->start_ai_analysis_and_report();
    // The report has nothing to do, so the completion box of the analysis must still come, and the
    // bar must reach 100 instead of staying at 80.
    ASSERT_TRUE(waitFor([&] { return idle() && asked("AI analysis completed for 1 unit(s)."); }));
    EXPECT_EQ(w->ai_controller->last_progress.total, 100);
    EXPECT_TRUE(asked("The following unit(s) failed and were skipped:"));
    // The text about B is held back during a combined run. It must be shown and then emptied, or a
    // later run could show it again.
    EXPECT_TRUE(w->ai_controller->_pending_analysis_failure_text.isEmpty());
    EXPECT_TRUE(w->ai_reports.isEmpty());
}

TEST_F(AiRunsWindow, ReportFailingMidwayKeepsEarlierPagesAndPaysForEveryRequest) {
    add_unit("A", {valid_row(1, 0, "a"), valid_row(2, 2, "a")});
    add_unit("B", {valid_row(1, 0, "b")});
    add_unit("C", {valid_row(1, 0, "c")});
    select_all_units();
    int calls = 0;
    transport = [&](const vidwork::AzureConfig &, const ojson &) -> ojson {
        // There is one request for each unit, in order, so the second call is B's. A needs only
        // one request although it has two cycles.
        if (++calls == 2) throw std::runtime_error("connection reset");
        return chat_reply("{\"summary\": \"ok\"}");
    };
    const size_t history_before = w->ai_usage_history.size();
    prompter->buttons.push_back(QMessageBox::Yes);
    w->start_ai_report();
    EXPECT_TRUE(prompter->asked.back().text.contains("An ECRS improvement report will be generated for 3 unit(s)."));
    ASSERT_TRUE(waitFor([&] { return idle() && asked("AI report generation failed.\n\nNetwork or timeout error. Check the connection and retry."); }));
    EXPECT_TRUE(w->ai_reports.contains("A"));
    // The failure ends the run: A's page is kept, B gets none, and C is never asked for, which the
    // count of two requests below confirms.
    EXPECT_FALSE(w->ai_reports.contains("B"));
    EXPECT_EQ(state("report", "A"), "");
    EXPECT_EQ(state("report", "B"), "failed");
    ASSERT_EQ(w->ai_usage_history.size(), history_before + 1);
    EXPECT_EQ(w->ai_usage_history.back()["requests"], 2);
    // The refused request counts as a request but brought no usage, so only the 7 tokens of A's
    // reply are in the entry.
    EXPECT_EQ(w->ai_usage_history.back()["prompt_tokens"], 7);
    EXPECT_TRUE(buttons_enabled());
}

TEST_F(AiRunsWindow, ReportWithAnUnreadableReplyStoresTheFallbackAndNamesTheUnit) {
    add_unit("A", {valid_row(1, 0, "a")});
    add_unit("B", {valid_row(1, 0, "b")});
    select_all_units();
    int calls = 0;
    transport = [&](const vidwork::AzureConfig &, const ojson &) -> ojson {
        return chat_reply(++calls == 2 ? "no json here" : "{\"summary\": \"ok\"}");
    };
    prompter->buttons.push_back(QMessageBox::Yes);
    w->start_ai_report();
    // Unlike a failed request, a reply without JSON does not stop the run. Both units get a page,
    // and B's is the fallback.
    ASSERT_TRUE(waitFor([&] { return idle() && w->ai_reports.size() == 2; }));
    // The page and the box say why, in the words an analysis failure uses.
    const QString why = qor::i18n::tr_ui(QStringLiteral("msg_ai_error_unreadable_reply"));
    EXPECT_FALSE(w->ai_reports.value("A").contains(why));
    // toHtmlEscaped() leaves apostrophes alone, while the page writes them as &#x27;, so the
    // expected text is adjusted to match.
    EXPECT_TRUE(w->ai_reports.value("B").contains(why.toHtmlEscaped().replace("'", "&#x27;")));
    EXPECT_EQ(state("report", "B"), "failed");
    EXPECT_TRUE(asked("AI report generation failed.\n• B: " + why)) << prompter->asked.back().text.toStdString();
    EXPECT_TRUE(asked("AI report generated for 1 unit(s)."));

    // In Korean both say it in Korean.
    w->change_language(QStringLiteral("Korean"));
    // The transport answers without JSON when the counter reaches 2, so starting from 1 makes the
    // very next request the unreadable one.
    calls = 1;
    // asked() looks through all the boxes, and the wait below ends at the first new one, so the
    // earlier boxes have to go.
    prompter->asked.clear();
    prompter->buttons.push_back(QMessageBox::Yes);
    w->ai_controller->start_report_for_units({"B"}, false, false);
    ASSERT_TRUE(waitFor([&] { return idle() && !w->ai_controller->has_running_jobs() && !prompter->asked.empty(); }));
    const QString ko = qor::i18n::tr_ui_in(QStringLiteral("Korean"), QStringLiteral("msg_ai_error_unreadable_reply"));
    EXPECT_TRUE(asked(qor::i18n::tr_ui_in(QStringLiteral("Korean"), QStringLiteral("msg_ai_report_failed")) +
                      "\n• B: " + ko))
        << prompter->asked.back().text.toStdString();
    EXPECT_TRUE(w->ai_reports.value("B").contains(ko.toHtmlEscaped()));
    w->change_language(QStringLiteral("English"));
}

TEST_F(AiRunsWindow, CycleDetectionAddsSuffixedUnitsWithInvalidEdgeCycles) {
    add_unit("X", {valid_row(1, 0, "keep")});
    w->current_unit = "X";
    QVariantMap range{{"name", "X"}, {"target_type", "worker"}, {"video_path", w->Video_paths.value("X")},
                      {"description", ""}, {"position_ms", 0}, {"rect", QVariantList{0.0, 0.0, 1.0, 1.0}},
                      {"image_png_b64", ""}};
    w->ai_unit_ranges["X"] = QVariantList{range};
    cycle_runner = [](const QString &, const vidwork::CycleDetectionOptions &) {
        vidwork::Analysis a;
        for (int i = 1; i <= 5; ++i) a.cycles.push_back(vidwork::Cycle{i, (i - 1) * 10.0, i * 10.0, "", true, ""});
        // Of five cycles of ten seconds only 2 and 4 stay valid, which gives the pattern false,
        // true, false, true, false checked below.
        a.cycles[0].valid = a.cycles[4].valid = a.cycles[2].valid = false; // first, last, outlier
        return a;
    };
    // Refused silently while an analysis runs.
    analysis_runner = [&](const QString &, const vidwork::AzureConfig &, const vidwork::AnalysisOptions &) {
        QDeadlineTimer cap(kWaitMs);
        while (!release && !cap.hasExpired()) QThread::msleep(2);
        return fake_analysis();
    };
    prompter->buttons.push_back(QMessageBox::Yes);
    w->start_ai_analysis();
    // Counted after the analysis has asked its own question, so a refusal that shows a box would
    // raise the number.
    const size_t asked_before = prompter->asked.size();
    w->start_ai_range_cycle_analysis();
    EXPECT_EQ(prompter->asked.size(), asked_before);
    EXPECT_FALSE(w->ai_cycle_job);
    w->cancel_ai_analysis();
    release = true;
    ASSERT_TRUE(waitFor([&] { return !w->ai_controller->has_running_jobs(); }));

    prompter->buttons.push_back(QMessageBox::Yes);
    w->start_ai_range_cycle_analysis();
    EXPECT_TRUE(prompter->asked.back().text.contains("Cycle detection without an LLM will run for 1 unit(s)."));
    ASSERT_TRUE(waitFor([&] { return idle() && asked("Cycle detection completed for 1 unit(s)."); }));
    // The result goes into a new unit named after the old one with "_1" added. The rows of X
    // itself stay untouched.
    ASSERT_TRUE(w->units.contains("X_1"));
    const auto &rows = w->units.value("X_1");
    ASSERT_EQ(rows.size(), 5u);
    std::vector<bool> valid;
    for (const WorkRow &r : rows) valid.push_back(r.valid);
    EXPECT_EQ(valid, (std::vector<bool>{false, true, false, true, false}));
    EXPECT_EQ(w->units.value("X")[0].work_element, "keep");
    EXPECT_TRUE(w->ai_controller->_workflow_status.value("cycle").isEmpty());
    EXPECT_EQ(w->ai_controller->last_progress.mode, "classify");
    EXPECT_EQ(w->tabs->currentWidget(), w->analysis_tab);
}

// ---- the job queue -------------------------------------------------------------------

namespace {

// Gets the unit's name back from the path made by make_video(): ".../U1.mp4" gives "U1". Only the
// last suffix is cut, so a name containing a dot stays whole.
QString unit_of(const QString &video) { return QFileInfo(video).completeBaseName(); }

} // namespace

TEST_F(AiRunsWindow, QueuePipelinesStagesAndCompletesOnce) {
    for (const QString &u : {"U1", "U2", "U3"}) add_unit(u);
    // The key holds both the stage and the unit, so a test can let "cycle U1" go while "analysis
    // U1" and "cycle U2" stay blocked.
    cycle_runner = [&](const QString &video, const vidwork::CycleDetectionOptions &) {
        gate.pass("cycle " + unit_of(video));
        return fake_analysis();
    };
    analysis_runner = [&](const QString &video, const vidwork::AzureConfig &, const vidwork::AnalysisOptions &) {
        gate.pass("analysis " + unit_of(video));
        return fake_analysis();
    };
    AIJobQueueManager *q = w->ai_controller->job_queue;
    QSignalSpy completed(q, &AIJobQueueManager::queue_completed);
    const QStringList ids = q->enqueue_jobs({"U1", "U2", "U3"}, {"cycle", "analysis"});
    ASSERT_EQ(ids.size(), 3);
    EXPECT_EQ(ids[0].size(), 8);
    // The first job starts inside enqueue_jobs(), before any event is handled. The others wait,
    // since a stage takes one unit at a time.
    EXPECT_EQ(state("cycle", "U1"), "running");
    for (const QString &u : {"U2", "U3"}) {
        EXPECT_EQ(state("cycle", u), "waiting");
        EXPECT_EQ(state("analysis", u), "waiting");
    }
    EXPECT_FALSE(buttons_enabled());
    // Adding a stage to a waiting job keeps its id.
    EXPECT_EQ(q->enqueue_jobs({"U3"}, {"report", "nonsense"}), QStringList{ids[2]});
    // The new stage is added after the existing ones, and the unknown one is dropped without an
    // error.
    EXPECT_EQ(q->task_of("U3")->stages, (QStringList{"cycle", "analysis", "report"}));
    q->cancel_unit("U3");
    EXPECT_EQ(q->get_queue_summary().value("queued_units").toStringList(), (QStringList{"U2"}));

    gate.let("cycle U1");
    // This is the pipeline: as soon as U1 leaves the cycle stage, U2 enters it while U1 goes on to
    // the analysis. Both are blocked at the same time, which proves the overlap.
    ASSERT_TRUE(waitFor([&] { return gate.in("analysis U1") && gate.in("cycle U2"); }));
    EXPECT_EQ(state("analysis", "U1"), "running");
    EXPECT_EQ(state("cycle", "U2"), "running");
    EXPECT_EQ(q->get_queue_summary().value("running_units").toStringList(),
              (QStringList{"U2 (Cycle)", "U1 (Analysis)"}));
    EXPECT_TRUE(w->units.contains("U1_1")); // the cycle stage adds its result as a new unit
    gate.let("*");
    ASSERT_TRUE(waitFor([&] { return !q->is_active() && completed.count() == 1; }));
    // Gives a second completion signal the chance to arrive before the count is checked again.
    QCoreApplication::processEvents();
    EXPECT_EQ(completed.count(), 1);
    // U3 was cancelled while waiting and is not counted, which leaves U1 and U2.
    EXPECT_EQ(q->queue_processed_count, 2);
    EXPECT_FALSE(w->ai_analysis_timestamps.value("U1").isEmpty());
    EXPECT_TRUE(buttons_enabled());
}

TEST_F(AiRunsWindow, QueueStagesSkipFailAndTimeOut) {
    add_unit("Done", {valid_row(1, 0, "a"), valid_row(2, 2, "a")});
    add_unit("Bad");
    add_unit("Stuck");
    AIJobQueueManager *q = w->ai_controller->job_queue;
    // The queue takes its time from this value, which moves only when the test sets it. The other
    // stages therefore cannot time out, however slow the machine is.
    std::atomic<qint64> now{0};
    q->clock_ms = [&] { return now.load(); };
    q->stage_limit_ms = 1000;
    // This interval runs on real time: the watchdog looks every 5 ms, but compares ages by the
    // fake clock.
    q->set_watchdog_interval(5);
    analysis_runner = [&](const QString &video, const vidwork::AzureConfig &, const vidwork::AnalysisOptions &) {
        if (unit_of(video) == "Bad") throw std::runtime_error("Error code: 401");
        if (unit_of(video) == "Stuck") gate.pass("stuck");
        return fake_analysis();
    };
    QSignalSpy failed(q, &AIJobQueueManager::job_failed), completed(q, &AIJobQueueManager::queue_completed);
    // A unit with cycles skips the cycle stage.
    q->enqueue_jobs({"Done"}, {"cycle", "analysis", "report"});
    // The unit already has rows with cycles, so the cycle stage is taken out when the job is
    // queued.
    EXPECT_EQ(q->task_of("Done")->stages, (QStringList{"analysis", "report"}));
    ASSERT_TRUE(waitFor([&] { return !q->is_active(); }));
    EXPECT_TRUE(w->ai_reports.contains("Done"));
    EXPECT_EQ(completed.count(), 1);

    // A failed analysis never reaches its report; a report without rows fails naming the unit.
    q->enqueue_jobs({"Bad"}, {"analysis", "report"});
    ASSERT_TRUE(waitFor([&] { return !q->is_active(); }));
    ASSERT_EQ(failed.count(), 1);
    // Argument 2 of the signal is the stage that failed and argument 3, used below, is the
    // message.
    EXPECT_EQ(failed.at(0).at(2).toString(), "analysis");
    // The report was queued but never begun, so its state stays "waiting" after the analysis
    // before it failed.
    EXPECT_EQ(state("report", "Bad"), "waiting");
    q->enqueue_jobs({"Stuck"}, {"report"});
    ASSERT_TRUE(waitFor([&] { return failed.count() == 2; }));
    EXPECT_EQ(failed.at(1).at(3).toString(), "No table rows or context available to generate report for Stuck");

    // The watchdog ends a stage that outlives the limit.
    q->enqueue_jobs({"Stuck"}, {"analysis"});
    ASSERT_TRUE(waitFor([&] { return gate.in("stuck"); }));
    // Earlier jobs have completed the queue already, so the check below compares with the count at
    // this point.
    const int completions = completed.count();
    // The stage began at 0, so its age jumps to 5000 ms, past the limit of 1000 ms, and the
    // watchdog's next look ends it.
    now = 5000;
    ASSERT_TRUE(waitFor([&] { return failed.count() == 3; }));
    EXPECT_EQ(failed.at(2).at(3).toString(), "Stage timed out (10 min limit)");
    // The queue counts as completed after a timeout although the runner is still blocked in the
    // gate. The worker returns only when the gate opens at the end of the test.
    EXPECT_EQ(completed.count(), completions + 1);
    EXPECT_FALSE(q->watchdog_timer.isActive());
    EXPECT_TRUE(buttons_enabled());
    gate.let("*");
}

TEST_F(AiRunsWindow, QueueCancelStopsEverythingAndEndsTheWait) {
    add_unit("A");
    add_unit("B");
    analysis_runner = [&](const QString &video, const vidwork::AzureConfig &, const vidwork::AnalysisOptions &) {
        gate.pass(unit_of(video));
        return fake_analysis();
    };
    AIJobQueueManager *q = w->ai_controller->job_queue;
    QSignalSpy cancelled(q, &AIJobQueueManager::queue_cancelled), completed(q, &AIJobQueueManager::queue_completed);
    q->enqueue_jobs({"A", "B"}, {"analysis"});
    ASSERT_TRUE(waitFor([&] { return gate.in("A"); }));
    EXPECT_TRUE(q->has_running_jobs());
    w->cancel_ai_analysis(); // every cancel also cancels the queue
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_FALSE(q->is_active());
    // B never began; the cancel leaves its displayed state at "waiting".
    EXPECT_EQ(state("analysis", "B"), "waiting");
    EXPECT_EQ(q->task_of("A")->state, "cancelled");
    EXPECT_TRUE(buttons_enabled());
    gate.let("*");
    // The cancel does not interrupt the runner of A. Its thread ends only after the gate opens,
    // and its result must then be dropped.
    ASSERT_TRUE(waitFor([&] { return !w->ai_controller->has_running_jobs(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->units.value("A").empty()); // nothing arrives after the cancel
    EXPECT_EQ(completed.count(), 0);
    // Cancelling an empty queue is harmless.
    q->cancel_all();
    // The signal is sent even when nothing was queued, so the count rises to 2.
    EXPECT_EQ(cancelled.count(), 2);
}

TEST_F(AiRunsWindow, AReportAfterAnAnalysisFillsTheLastFifth) {
    add_unit("A", {valid_row(1, 0, "a")});
    transport = [this](const vidwork::AzureConfig &, const ojson &) -> ojson {
        gate.pass("report");
        return chat_reply("{\"summary\": \"ok\"}");
    };
    // The last argument says that the report follows an analysis. The bar then starts at 80
    // instead of 0, and the report's own progress is squeezed into the rest.
    w->ai_controller->start_report_for_units({"A"}, false, true);
    ASSERT_TRUE(w->ai_report_job);
    EXPECT_EQ(w->ai_controller->last_progress.total, 80);
    ASSERT_TRUE(waitFor([&] { return gate.in("report"); }));
    w->ai_controller->on_report_progress(w->ai_controller->report_generation(), 50, -1, "A", "Generating report");
    // Half of the report gives 80 + 50 x 0.2 = 90.
    EXPECT_EQ(w->ai_controller->last_progress.total, 90);
    EXPECT_EQ(state("report", "A"), "running");
    gate.let("report");
    ASSERT_TRUE(waitFor([&] { return idle() && w->ai_reports.contains("A"); }));
    EXPECT_EQ(w->ai_controller->last_progress.total, 100);
    EXPECT_EQ(w->ai_controller->last_progress.text, "Completed");
    EXPECT_NE(w->tabs->currentWidget(), w->ai_report_tab); // no navigation asked
}

TEST_F(AiRunsWindow, CycleDetectionOnASyntheticVideoAddsTheSuffixedUnit) {
    const qortest::BlockBursts plan = qortest::sevenCycleBursts();
    const QString video =
        qortest::writeVideo(dir, "bursts", qortest::kSevenCycleFrames, [&](int i, cv::Mat &m) { plan.paint(i, m); });
    ASSERT_FALSE(video.isEmpty());
    // Filled in by hand because add_unit() would attach a placeholder file, and this test needs
    // frames that can be decoded.
    w->units.insert("bursts", {});
    w->unit_order.append("bursts");
    w->Video_paths.insert("bursts", video);
    w->current_unit = "bursts";
    w->ai_unit_ranges["bursts"] = QVariantList{QVariantMap{
        {"name", "bursts"}, {"target_type", "range"}, {"video_path", video}, {"description", ""},
        {"position_ms", 0}, {"rect", QVariantList{0.0, 0.0, 1.0, 1.0}}, {"image_png_b64", ""}}};
    // Puts the real detection in place of the fake, so this test covers the way from video frames
    // to rows.
    cycle_runner = ai::default_cycle_runner();
    prompter->buttons.push_back(QMessageBox::Yes);
    w->start_ai_range_cycle_analysis();
    // Also ends on the failure line for the unit, so that a failed detection is seen at once
    // instead of after the full two minutes. The limit is longer than elsewhere because a real
    // video is processed.
    ASSERT_TRUE(waitFor([&] { return idle() && (asked("Cycle detection completed") || asked("- bursts:")); }, 120000));
    ASSERT_TRUE(w->units.contains("bursts_1"));
    const auto &rows = w->units.value("bursts_1");
    ASSERT_FALSE(rows.empty());
    int first = rows.front().cycle, last = rows.front().cycle;
    for (const WorkRow &r : rows) {
        first = std::min(first, r.cycle);
        last = std::max(last, r.cycle);
    }
    // A distance of at least 2 means that there is room for a cycle between the first and the
    // last, for example 1, 2, 3. Otherwise every cycle would be an edge.
    EXPECT_GE(last - first, 2);
    bool some_valid = false;
    for (const WorkRow &r : rows) {
        if (r.cycle == first || r.cycle == last) EXPECT_FALSE(r.valid) << "cycle " << r.cycle;
        some_valid = some_valid || r.valid;
    }
    // Without this check a detection that marks all rows invalid would pass the loop above.
    EXPECT_TRUE(some_valid);
}
