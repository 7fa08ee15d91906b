// The AI workers driven with fake engine runners and a fake chat transport,
// each run as a job of the program's runner: progress, results, per-task
// failures, cancel (the worker's own and the job's), the temporary work
// folders and the report request's format retry.
#include "app/controllers/ai_workers.h"
#include "app/i18n.h"
#include "app/controllers/worker_job.h"
#include "app/vidwork/motion.h"
#include "app/vidwork/vision_client.h"
#include "fake_chat_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace qor;
using namespace qor::ai;
using qor::json::ojson;

namespace {

// Checks pure helper rules first, then whole worker runs whose engine or chat call is replaced
// through the worker's runner or transport member. Most run tests follow one path: build the
// worker, install the fake, attach signal spies, hand the worker to ThreadRun, start it and wait
// on the event loop for a signal or the job's outcome. Spies and captured locals are set up before
// ThreadRun, because the fake runs during the job and the worker belongs to the job once started.
// The final test swaps the fake transport for a local chat server, so the real request code runs.
constexpr int kWaitMs = 20000;

// qWaitFor keeps processing events while it polls, which lets the job's end be delivered to this
// thread; a plain sleep here would block that delivery.
bool waitFor(const std::function<bool()> &pred, int ms = kWaitMs) { return QTest::qWaitFor(pred, ms); }

// The default path carries a trailing "_mosaic_2", which the file-name description must drop, and
// split level 0 makes the worker fall back to its default engine settings.
AIAnalysisTask task(const QString &name, const QString &video = "/v/Line_A_press_mosaic_2.mp4") {
    AIAnalysisTask t;
    t.requested_name = name;
    t.source_unit = name;
    t.video_path = video;
    t.split_level = 0;
    return t;
}

// Cycle 1 is valid and has one described segment; cycle 2 is marked invalid as an outlier and has
// no detail. Two stats entries are added so that the usage sums can be checked: with the defaults,
// 100 + 1 prompt and 20 + 2 completion tokens over two calls.
vidwork::Analysis analysis_with_rows(int prompt = 100, int completion = 20) {
    vidwork::Analysis a;
    vidwork::Cycle c1{1, 0.0, 10.0, "c1", true, ""};
    vidwork::Cycle c2{2, 10.0, 20.0, "c2", false, "outlier"};
    a.cycles = {c1, c2};
    vidwork::CycleDetail d;
    d.cycle_index = 1;
    d.start = 0;
    d.end = 10;
    vidwork::Segment s;
    s.start = 0;
    s.end = 10;
    s.action = "pick";
    s.classification = "VA";
    d.elements = {s};
    a.cycle_details = {d};
    a.cycle_definition = "one press";
    a.stats.add("segments", prompt, completion, 1.0);
    a.stats.add("describe", 1, 2, 1.0);
    a.safety_observations = {ojson{{"observation", "gloves"}}};
    return a;
}

// Runs a worker as a job of the program's runner, as the runs do.
template <typename W>
struct ThreadRun {
    // Plain pointer for use while the job runs. It is not cleared at the end, so it must not be
    // followed once the outcome has arrived.
    W *worker;
    // Holds the worker only until start() moves it into the job, so start() can be called once per
    // object. If start() is never called, the worker is freed here.
    std::unique_ptr<W> owned;
    QPointer<BackgroundJob> job;
    // Empty until the job's end is delivered; wait() polls exactly this, so a value also means
    // that the run has returned.
    std::optional<JobOutcome> outcome;
    explicit ThreadRun(W *w) : worker(w), owned(w) {}
    void start() {
        job = start_worker_job<W>(
            nullptr, JobOptions{}, std::move(owned),
            [](W &run, const JobContext &context) {
                // Must come before run(): it ties the job's cancel check to the worker, and
                // without it a cancel on the job would not reach the loop inside the run.
                run.follow_cancel(context.cancel_check());
                run.run();
            },
            [this](const JobOutcome &o) { outcome = o; });
    }
    // Until the run has returned and its end has been delivered (the worker is gone then).
    bool wait(int ms) { return QTest::qWaitFor([&] { return outcome.has_value(); }, ms); }
    // A test that leaves early through a failed ASSERT still waits here for its job. ThreadRun is
    // declared after the locals that the fakes capture, so it is destroyed first and those locals
    // outlive the run. The QPointer is null if the job is already gone.
    ~ThreadRun() {
        if (job) job->wait();
    }
};

} // namespace

TEST(AiWorkerRules, ProgressValuesAndTexts) {
    struct Case {
        int i, n;
        double step;
        int total;
        ProgressValues expected;
    };
    // The first value is the whole run, the second the current task. Task 2 of 4 at step 2.5 of 5
    // gives (1 + 0.5) / 4 = 37.5, expected as 38, while task 1 gives 12.5, expected as 12: halves
    // go to the even number. A negative step still counts by its size, so -3 of 5 gives 60, but
    // the task's own value becomes -1 for busy. Zero tasks must give 0 and not divide by zero.
    for (const Case &c : std::vector<Case>{{2, 4, 2.5, 5, {38, 50}},
                                           {1, 4, 2.5, 5, {12, 50}},
                                           {1, 1, -3, 5, {60, -1}},
                                           {4, 4, 5, 5, {100, 100}},
                                           {0, 0, 0, 5, {0, 0}}})
        EXPECT_EQ(analysis_progress_values(c.i, c.n, c.step, c.total), c.expected) << c.i << "/" << c.n;
    // Unlike the analysis figures, a negative step counts as no progress here and does not switch
    // to busy.
    EXPECT_EQ(cycle_progress_values(1, 1, -2, 3), (ProgressValues{0, 0}));
    std::vector<int> totals;
    // A report counts only the units before the current one: unit 2 of 8 gives 12.5, expected as
    // 12, and unit 4 gives 37.5, expected as 38. The last unit therefore starts at 88, and 100 is
    // left to the closing signal.
    for (int i = 1; i <= 8; ++i) totals.push_back(report_progress_values(i, 8).total);
    EXPECT_EQ(totals, (std::vector<int>{0, 12, 25, 38, 50, 62, 75, 88}));
    EXPECT_EQ(progress_message(2, 4, "Press 3", "Completed"), "[2/4] Press 3 - Completed");

    // The extension and processing suffixes such as "_mosaic_2" or "_720p" are dropped and
    // underscores become spaces. Backslash paths must work on every platform. A name made of
    // nothing but a suffix gives an empty text, not an empty description in brackets.
    EXPECT_EQ(description_from_video_name("/v/Line_A_press_mosaic_2.mp4"), "[영상 파일명 기반 공정: Line A press]");
    EXPECT_EQ(description_from_video_name("C:\\v\\Press_720p.MOV"), "[영상 파일명 기반 공정: Press]");
    EXPECT_EQ(description_from_video_name("/v/_mosaic.mp4"), "");
    EXPECT_EQ(description_from_video_name(""), "");
    // Level 0 is not the low end of the scale: it gives the default 0.5, while level 1 gives 0.1
    // and level 10 gives 1.0.
    EXPECT_DOUBLE_EQ(smoothing_for_split_level(0), 0.5);
    EXPECT_DOUBLE_EQ(smoothing_for_split_level(10), 1.0);
    EXPECT_DOUBLE_EQ(smoothing_for_split_level(1), 0.1);

    // Naming the parameter is not enough, and neither is the word "unsupported" alone; a looser
    // match would repeat requests that failed for another reason.
    EXPECT_TRUE(is_response_format_rejection("'response_format' of type 'json_object' is not supported with this model"));
    EXPECT_FALSE(is_response_format_rejection("response_format is wrong"));
    EXPECT_FALSE(is_response_format_rejection("unsupported image"));
}

TEST(AiWorkerRules, FailureTextsKeepPathsOutOfTheClassification) {
    // The folder is named 401 on purpose: in the text used for classification it could pass for an
    // HTTP status. The text shown to the user keeps the full path.
    const WorkerFailure f =
        describe_task_error(vidwork::EngineError("cannot open /data/401/cycle_a.mp4"), "U", "/data/401/cycle_a.mp4");
    EXPECT_EQ(f.error, "cannot open /data/401/cycle_a.mp4");
    EXPECT_FALSE(f.match_text.contains("401"));
    EXPECT_FALSE(f.match_text.contains("cycle"));
    // A refused request is classified by its status and the service's own text only.
    const WorkerFailure s = describe_task_error(
        vidwork::ChatError(vidwork::ChatError::Kind::Status, "Error code: 500 for /data/401/cycle.mp4", 500,
                           "{\"error\": {\"message\": \"internal\"}}"),
        "U", "/other.mp4");
    // The video path passed in differs from the one inside the message, so removing the known path
    // would not be enough here; the message itself has to stay out of the match text.
    EXPECT_EQ(s.http_status, 500);
    EXPECT_FALSE(s.match_text.contains("401"));
    EXPECT_FALSE(s.match_text.contains("cycle"));
    const WorkerFailure r = describe_task_error(
        vidwork::ChatError(vidwork::ChatError::Kind::Status, "Error code: 429", 429, "{}"), "U", "");
    EXPECT_EQ(r.http_status, 429);
    // This exception is built from a message alone, yet it must be reported with status 400, and
    // its message serves as the match text.
    const WorkerFailure b = describe_task_error(ChatBadRequest("content_policy violation"), "U", "/v/a.mp4");
    EXPECT_EQ(b.http_status, 400);
    EXPECT_EQ(b.match_text, "content_policy violation");
}

TEST(AiAnalysisWorkerRun, ResultsFailuresProgressAndWorkFolders) {
    std::mutex m;
    QStringList work_dirs;
    std::vector<vidwork::AnalysisOptions> seen;
    auto *w = new AIAnalysisWorker(vidwork::AzureConfig{}, {task("A"), task("B"), task("")});
    w->runner = [&](const QString &, const vidwork::AzureConfig &, const vidwork::AnalysisOptions &o) {
        // The runner is called on the job's thread while these containers belong to the test's
        // thread.
        std::lock_guard<std::mutex> lock(m);
        work_dirs.append(o.work_dir);
        seen.push_back(o);
        EXPECT_TRUE(QFileInfo(o.work_dir).isDir());
        EXPECT_TRUE(QFileInfo(o.work_dir).fileName().startsWith("qor_ai_"));
        o.on_progress(-3, 5, "모델 대기");
        // The options were stored just above, so a size of 2 means that this is task B's call.
        // Throwing after the progress report shows that one failed task does not stop the third.
        if (seen.size() == 2) throw vidwork::EngineError("no valid cycle in the video");
        return analysis_with_rows();
    };
    QSignalSpy progress(w, &AIAnalysisWorker::progress), finished(w, &AIAnalysisWorker::finished);
    QSignalSpy cancelled(w, &AIAnalysisWorker::cancelled);
    QList<WorkerFailure> failures;
    // A direct connection copies the list inside the emit, while the worker still exists; after
    // the job's end has been delivered it could no longer be read from w.
    QObject::connect(w, &AIAnalysisWorker::finished, w, [&] { failures = w->failures; }, Qt::DirectConnection);
    ThreadRun<AIAnalysisWorker> run(w);
    run.start();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    const auto results = finished.at(0).at(0).value<QList<AIAnalysisResult>>();
    // Three tasks went in, but B failed, so it appears in the failures and leaves no gap in the
    // results.
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].task.requested_name, "A");
    EXPECT_EQ(results[1].task.requested_name, "");
    // Prompt 100 + 1, completion 20 + 2, their total 123, and 2 calls.
    EXPECT_EQ(results[0].usage_summary, (UsageSummary{101, 22, 123, 2}));
    EXPECT_EQ(results[0].cycle_definition, "one press");
    EXPECT_EQ(results[0].safety_observations.size(), 1u);
    ASSERT_EQ(results[0].rows.size(), 2u);
    EXPECT_EQ(results[0].rows[0].size(), 10u);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].unit, "B");
    EXPECT_EQ(failures[0].error, "no valid cycle in the video");
    EXPECT_EQ(cancelled.count(), 0);

    // Options handed to the engine: the split level, the smoothing and the file-name description.
    ASSERT_EQ(seen.size(), 3u);
    // The task's split level 0 reaches the engine as 5.0, not as zero.
    EXPECT_DOUBLE_EQ(seen[0].split_level, 5.0);
    EXPECT_DOUBLE_EQ(*seen[0].smooth_sec, 0.5);
    EXPECT_EQ(*seen[0].process_desc, "[영상 파일명 기반 공정: Line A press]");
    // The failed task's folder must be gone as well, so the removal cannot depend on the runner
    // returning normally.
    for (const QString &d : work_dirs) EXPECT_FALSE(QFileInfo::exists(d)) << d.toStdString();

    // Per task: Preparing, the engine's busy step, Completed; the unnamed third task is numbered.
    QStringList messages;
    for (const auto &args : progress) messages.append(args.at(3).toString());
    EXPECT_EQ(messages.first(), "[1/3] A - Preparing");
    // Step -3 of 5 in the first of three tasks gives (0 + 3/5) / 3 = 20 for the run, and -1 marks
    // the task itself as busy.
    EXPECT_EQ(progress.at(1).at(0).toInt(), 20);
    EXPECT_EQ(progress.at(1).at(1).toInt(), -1);
    EXPECT_TRUE(messages.contains("[3/3] AI Unit 3 - Completed"));
    EXPECT_EQ(progress.last().at(0).toInt(), 100);
}

// An empty list still has to emit finished, or a caller waiting for the end would wait forever.
TEST(AiAnalysisWorkerRun, EmptyTaskListFinishesWithNothing) {
    auto *w = new AIAnalysisWorker(vidwork::AzureConfig{}, {});
    QSignalSpy progress(w, &AIAnalysisWorker::progress), finished(w, &AIAnalysisWorker::finished);
    ThreadRun<AIAnalysisWorker> run(w);
    run.start();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    EXPECT_TRUE(finished.at(0).at(0).value<QList<AIAnalysisResult>>().isEmpty());
    EXPECT_EQ(progress.count(), 0);
}

TEST(AiAnalysisWorkerRun, CancelDuringTheModelWaitEndsWithoutResults) {
    std::atomic<bool> in_call{false};
    QString work_dir;
    auto *w = new AIAnalysisWorker(vidwork::AzureConfig{}, {task("A"), task("B")});
    w->runner = [&](const QString &, const vidwork::AzureConfig &, const vidwork::AnalysisOptions &o) {
        work_dir = o.work_dir;
        in_call = true;
        // The model request runs to its end whatever the flag says.
        QDeadlineTimer cap(kWaitMs);
        while (!o.cancel_cb() && !cap.hasExpired()) QThread::msleep(2);
        // A complete result comes back although the run was cancelled; the worker has to check the
        // flag again after the call and drop it.
        return analysis_with_rows();
    };
    QSignalSpy progress(w, &AIAnalysisWorker::progress), finished(w, &AIAnalysisWorker::finished);
    QSignalSpy cancelled(w, &AIAnalysisWorker::cancelled);
    ThreadRun<AIAnalysisWorker> run(w);
    run.start();
    ASSERT_TRUE(waitFor([&] { return in_call.load(); }));
    // Taken while the runner is blocked inside task A, so any later difference would be progress
    // sent after the cancel.
    const int before = progress.count();
    w->cancel();
    w->cancel();
    ASSERT_TRUE(run.wait(kWaitMs));
    // Delivers anything still queued before the counts are read; otherwise a late finished signal
    // could go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 0);
    // However often cancel is called and the run sees the flag: one signal.
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(progress.count(), before);
    EXPECT_FALSE(QFileInfo::exists(work_dir));
}

TEST(CycleAnalysisWorkerRun, RowsTakeTheirCyclesValidity) {
    auto *w = new CycleAnalysisWorker({task("C")});
    std::optional<double> smoothing;
    w->runner = [&](const QString &, const vidwork::CycleDetectionOptions &o) {
        smoothing = o.smooth_sec;
        vidwork::Analysis a = analysis_with_rows();
        a.cycle_details.front().elements.front().classification = "VA";
        return a;
    };
    QSignalSpy finished(w, &CycleAnalysisWorker::finished), progress(w, &CycleAnalysisWorker::progress);
    ThreadRun<CycleAnalysisWorker> run(w);
    run.start();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    const auto results = finished.at(0).at(0).value<QList<CycleAnalysisResult>>();
    ASSERT_EQ(results.size(), 1);
    const ojson &rows = results[0].rows;
    ASSERT_EQ(rows.size(), 2u);
    // Column 3 is the cycle number and column 0 the validity flag. Cycle 2 has no detail but still
    // gets a row, with the flag false because the cycle was marked as an outlier.
    EXPECT_EQ(rows[0][3], 1);
    EXPECT_EQ(rows[0][0], true);
    EXPECT_EQ(rows[1][3], 2);
    EXPECT_EQ(rows[1][0], false);
    EXPECT_DOUBLE_EQ(*smoothing, 0.5);
    EXPECT_EQ(progress.first().at(3).toString(), "[1/1] C - Preparing");
    EXPECT_EQ(progress.last().at(0).toInt(), 100);
}

TEST(AiReportWorkerRun, FormatRetryFallbackPageAndClosingProgress) {
    EcrsReportInput a;
    a.unit_name = "A";
    EcrsReportInput unnamed;
    std::vector<ojson> bodies;
    auto *w = new AIReportWorker(vidwork::AzureConfig{"k", "https://x", "dep", "v"}, {a, unnamed}, "Korean");
    w->transport = [&](const vidwork::AzureConfig &, const ojson &body) -> ojson {
        bodies.push_back(body);
        // The number of stored bodies tells the calls apart: the first is rejected for its format,
        // the second is unit A's retry, and the third belongs to the unnamed unit.
        if (bodies.size() == 1)
            throw ChatBadRequest("Invalid parameter: 'response_format' of type 'json_object' is not supported");
        // The retry answers with JSON inside a Markdown code fence, which the worker must unwrap;
        // the plain prose cannot be parsed and leads to the fallback page.
        const std::string content = bodies.size() == 2 ? "```json\n{\"summary\": \"ok\"}\n```" : "plain prose";
        return ojson{{"choices", ojson::array({ojson{{"message", ojson{{"content", content}}}}})},
                     {"usage", ojson{{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}}};
    };
    QSignalSpy finished(w, &AIReportWorker::finished), progress(w, &AIReportWorker::progress);
    ThreadRun<AIReportWorker> run(w);
    run.start();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    const auto results = finished.at(0).at(0).value<QList<AIReportResult>>();
    ASSERT_EQ(results.size(), 2);
    EXPECT_FALSE(results[0].report_failed);
    // One call, not two: the rejected attempt returned no usage and is not counted.
    EXPECT_EQ(results[0].usage_summary, (UsageSummary{10, 5, 15, 1}));
    EXPECT_TRUE(results[1].report_failed);
    EXPECT_EQ(results[1].unit_name, "Unit 2");
    // The page says why in the worker's language; the reply goes with it for the error log.
    EXPECT_TRUE(results[1].report_html.contains(
        qor::i18n::tr_ui_in("Korean", "msg_ai_error_unreadable_reply").toHtmlEscaped()));
    EXPECT_EQ(results[1].reply_text, "plain prose");
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0].at("response_format"), (ojson{{"type", "json_object"}}));
    EXPECT_FALSE(bodies[1].contains("response_format"));
    EXPECT_EQ(bodies[0].at("model"), "dep");
    EXPECT_EQ(bodies[0].at("max_completion_tokens"), 6000);
    EXPECT_EQ(bodies[0].at("messages").size(), 2u);
    ASSERT_GE(progress.count(), 3);
    // The second signal belongs to unit 2 of 2, so the figure is (2 - 1) / 2 = 50; unit A's retry
    // sent no progress of its own in between.
    EXPECT_EQ(progress.at(1).at(0).toInt(), 50);
    EXPECT_EQ(progress.at(1).at(1).toInt(), -1);
    EXPECT_EQ(progress.last().at(0).toInt(), 100);
    EXPECT_EQ(progress.last().at(2).toString(), "");
    EXPECT_EQ(progress.last().at(3).toString(), "Completed");
}

TEST(AiReportWorkerRun, OtherBadRequestEndsTheRunWithItsError) {
    EcrsReportInput a;
    a.unit_name = "A";
    auto *w = new AIReportWorker(vidwork::AzureConfig{}, {a});
    int calls = 0;
    // This bad request does not mention the response format, so a retry would not help. One call,
    // one error signal and no finished signal show that the run ends there, unlike an analysis
    // run, which goes on to its next task.
    w->transport = [&](const vidwork::AzureConfig &, const ojson &) -> ojson {
        ++calls;
        throw ChatBadRequest("max_completion_tokens is too large");
    };
    QSignalSpy finished(w, &AIReportWorker::finished), error(w, &AIReportWorker::error);
    ThreadRun<AIReportWorker> run(w);
    run.start();
    ASSERT_TRUE(waitFor([&] { return error.count() == 1; }));
    EXPECT_EQ(error.at(0).at(0).toString(), "max_completion_tokens is too large");
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(calls, 1);
}

// The runner's cancel is the worker's: the run stops at its next check and
// ends with one cancelled signal, no results, and a job that says cancelled.
TEST(AiWorkerJob, TheJobsCancelStopsTheRun) {
    std::atomic<bool> in_call{false};
    auto *w = new AIAnalysisWorker(vidwork::AzureConfig{}, {task("A"), task("B")});
    w->runner = [&](const QString &, const vidwork::AzureConfig &, const vidwork::AnalysisOptions &o) {
        in_call = true;
        QDeadlineTimer cap(kWaitMs);
        while (!o.cancel_cb() && !cap.hasExpired()) QThread::msleep(2);
        return analysis_with_rows();
    };
    QSignalSpy finished(w, &AIAnalysisWorker::finished), cancelled(w, &AIAnalysisWorker::cancelled);
    ThreadRun<AIAnalysisWorker> run(w);
    run.start();
    ASSERT_TRUE(waitFor([&] { return in_call.load(); }));
    // Cancels through the job and never touches the worker, so the loop above can end early only
    // if follow_cancel passed the request on.
    run.job->cancel();
    ASSERT_TRUE(run.wait(kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_TRUE(run.outcome->cancelled);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(cancelled.count(), 1);
}

TEST(AiReportWorkerRun, RealRequestRetriesWithoutTheFormatAgainstTheFakeService) {
    qortest::FakeChatServer server("dep", "2024-06-01", "secret-key");
    // Replies are queued in the order the requests will arrive: the format refusal first, then the
    // completion for the retry.
    server.push(qortest::FakeChatServer::error(
        400, "BadRequest", "Invalid parameter: 'response_format' of type 'json_object' is not supported with this model."));
    server.push(qortest::FakeChatServer::completion("{\"summary\": \"fine\"}", 12, 4));
    EcrsReportInput a;
    a.unit_name = "A";
    auto *w = new AIReportWorker(vidwork::AzureConfig{"secret-key", server.endpoint(), "dep", "2024-06-01"}, {a});
    QSignalSpy finished(w, &AIReportWorker::finished), error(w, &AIReportWorker::error);
    ThreadRun<AIReportWorker> run(w);
    run.start();
    // Waiting for either signal lets a failed run end at once, and the next assertion can then
    // print its error text instead of a bare timeout.
    ASSERT_TRUE(waitFor([&] { return finished.count() + error.count() == 1; }));
    ASSERT_EQ(finished.count(), 1) << (error.isEmpty() ? "" : error.at(0).at(0).toString().toStdString());
    const auto results = finished.at(0).at(0).value<QList<AIReportResult>>();
    ASSERT_EQ(results.size(), 1);
    EXPECT_FALSE(results[0].report_failed);
    EXPECT_EQ(results[0].usage_summary, (UsageSummary{12, 4, 16, 1}));
    ASSERT_EQ(server.requests.size(), 2);
    ASSERT_TRUE(server.requests[0].json && server.requests[1].json);
    EXPECT_TRUE(server.requests[0].json->contains("response_format"));
    EXPECT_FALSE(server.requests[1].json->contains("response_format"));
    // The server keeps its own list of requests that broke its expectations, so a malformed
    // request fails the test even if a reply was sent.
    EXPECT_TRUE(server.violations.isEmpty()) << server.violations.join("; ").toStdString();
}
