// The engine's two entry points end to end on synthetic videos made here, the
// analysis against the strict fake chat service: progress steps and texts,
// the records, the token usage (also what was spent before a failure or a
// cancel), the poll points of the cancel check and the failure texts.
#include "app/pyvalues.h"
#include "app/vidwork/analysis_pipeline.h"
#include "app/vidwork/element_rows.h"
#include "app/vidwork/vision_client.h"
#include "fake_chat_server.h"
#include "synthetic_video.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <atomic>
#include <QFile>
#include <QGuiApplication>
#include <QMutex>
#include <QTemporaryDir>

#include <clocale>
#include <cmath>
#include <functional>

using namespace qor;
using namespace qor::vidwork;
using qortest::FakeChatServer;

namespace {

// TearDown searches the captured log lines for this exact text, so it has to be a string no
// ordinary message would contain. The fake server and config() share it.
const QString kKey = QStringLiteral("sk-pipeline-KEY-51d0e2");
const QString kDeployment = QStringLiteral("vision");
const QString kVersion = QStringLiteral("2025-04-01-preview");

// QGuiApplication keeps references to argc and argv for its whole life, so both are static here.
// The object is not deleted and lasts until the process ends. If an application already exists,
// the function returns without touching the locale.
void ensure_gui_application() {
    static int argc = 1;
    static char name[] = "core_tests";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance()) return;
    new QGuiApplication(argc, argv);
    // On Unix the Qt application constructor adopts the user's locale, so this reset has to come
    // after it. Under a locale with a decimal comma, C functions such as printf and strtod would
    // otherwise use 6,0 for 6.0.
    std::setlocale(LC_NUMERIC, "C");
}

// Qt calls a message handler on whichever thread logs, so appends to the list are serialised by
// this lock.
QMutex log_mutex;
QStringList captured_logs;
void capture(QtMsgType, const QMessageLogContext &, const QString &text) {
    QMutexLocker lock(&log_mutex);
    captured_logs << text;
}

// 40 s of work in bursts about 6 s apart: seven cycles, the middle five valid
// (6.0, 6.2, 5.8, 6.4 and 5.6 s), cycle 2 the one nearest the median. A small
// hand swings back and forth every 2 s as well, so that its turning points
// leave motion valleys inside every cycle.
void paint_work_with_sway(int frame, cv::Mat &m) {
    // Static because the painter runs once per frame: the plan is built on the first call and
    // reused.
    static const qortest::BlockBursts plan = qortest::sevenCycleBursts();
    plan.paint(frame, m);
    // One swing takes 60 frames: x is 160 at frame 0, 190 at frame 15, 220 at frame 30 and 160
    // again at frame 60. The cosine makes the square slow to a stop at both ends, which is where
    // the motion valleys come from.
    const int x = static_cast<int>(std::lround(160 + 30.0 * (1.0 - std::cos(2.0 * M_PI * frame / 60.0))));
    cv::rectangle(m, cv::Rect(x, 140, 12, 12), cv::Scalar(200, 200, 200), cv::FILLED);
}

using Step = std::pair<double, QString>;

// The videos are made once for the whole suite because encoding them is slow work to repeat; the
// server, the work folder, the spent usage and the recorded steps are fresh for each test.
class AnalysisPipeline : public ::testing::Test {
protected:
    // The folder must exist before the videos are written into it. Their paths are checked in
    // SetUp, where a failed assertion keeps the test body from running.
    static void SetUpTestSuite() {
        ensure_gui_application();
        dir_ = new QTemporaryDir();
        bursts_ = new QString(qortest::writeVideo(*dir_, "bursts", qortest::kSevenCycleFrames, paint_work_with_sway));
        qortest::BlockBursts one;
        one.bursts = {{30, 30}};
        short_ = new QString(qortest::writeVideo(*dir_, "short", 90, [&](int i, cv::Mat &m) { one.paint(i, m); }));
        // The painter leaves its frames untouched, so this video holds no motion at all.
        still_ = new QString(qortest::writeVideo(*dir_, "still", 360, [](int, cv::Mat &) {}));
    }
    static void TearDownTestSuite() {
        delete bursts_;
        delete short_;
        delete still_;
        delete dir_;
    }
    // If one of these assertions fails, SetUp returns before the handler is installed. TearDown
    // still runs then, and handing the null previous_ to qInstallMessageHandler just selects Qt's
    // default handler.
    void SetUp() override {
        ASSERT_FALSE(bursts_->isEmpty()) << "ffmpeg could not make the test videos";
        ASSERT_FALSE(short_->isEmpty());
        ASSERT_FALSE(still_->isEmpty());
        captured_logs.clear();
        previous_ = qInstallMessageHandler(capture);
    }
    // The old handler goes back first, so that nothing is appended while the list is read. The
    // checks here hold for every test of the fixture: the key must not show up in a log line, and
    // the server must have recorded no violation.
    void TearDown() override {
        qInstallMessageHandler(previous_);
        for (const QString &line : captured_logs) EXPECT_FALSE(line.contains(kKey)) << line.toStdString();
        EXPECT_TRUE(server.violations.isEmpty()) << server.violations.join('\n').toStdString();
    }

    AzureConfig config() const {
        AzureConfig c;
        c.api_key = kKey;
        c.endpoint = server.endpoint();
        c.deployment = kDeployment;
        c.api_version = kVersion;
        // The two prices are far apart, so a cost computed with input and output swapped would not
        // match the expected sum.
        c.price_input_per_1m = 2.5;
        c.price_output_per_1m = 15.0;
        return c;
    }
    AnalysisOptions options() {
        AnalysisOptions o;
        o.smooth_sec = 0.5;
        o.work_dir = work.path();
        // The usage is written through this pointer because run_analysis returns nothing when it
        // throws; the tests read it after a failure or a cancel.
        o.spent = &spent;
        // The callback captures the fixture, so the options must not outlive the test. A test that
        // sets its own on_progress loses both the recording and the check of the total.
        o.on_progress = [this](double step, int total, const QString &message) {
            EXPECT_EQ(total, TOTAL_STEPS);
            steps.emplace_back(step, message);
        };
        return o;
    }
    // The steps after the motion scan's percents.
    std::vector<Step> steps_without_scan() const {
        // Filters by message prefix, so the probe step reported before the scan stays in. The
        // number of percent reports is not fixed, and without them the remaining steps can be
        // compared as an exact list.
        std::vector<Step> out;
        for (const Step &s : steps)
            if (!s.second.startsWith(QStringLiteral("영상 모션 스캔: "))) out.push_back(s);
        return out;
    }
    // Element 1 of the messages is the user's, and the first part of its content is the text. The
    // server must have parsed the body, since r.json is dereferenced unchecked here.
    static QString user_text(const FakeChatServer::Request &r) {
        return QString::fromStdString((*r.json)["messages"][1]["content"][0]["text"].get<std::string>());
    }
    // One part is the text that user_text() reads and the rest are pictures, so a request with
    // text alone gives 0.
    static size_t image_parts(const FakeChatServer::Request &r) {
        return (*r.json)["messages"][1]["content"].size() - 1;
    }

    static QTemporaryDir *dir_;
    static QString *bursts_;
    static QString *short_;
    static QString *still_;
    FakeChatServer server{kDeployment, kVersion, kKey};
    QTemporaryDir work;
    RunStats spent;
    std::vector<Step> steps;
    QtMessageHandler previous_ = nullptr;
};
QTemporaryDir *AnalysisPipeline::dir_ = nullptr;
QString *AnalysisPipeline::bursts_ = nullptr;
QString *AnalysisPipeline::short_ = nullptr;
QString *AnalysisPipeline::still_ = nullptr;

// A segment reply naming segments 1 to 20, whatever the card count.
FakeChatServer::Reply segment_reply(long long prompt = 3000, long long completion = 700) {
    QString items;
    // Indexed by i % 3, so segment 1 is BVA, segment 2 NVA and segment 3 VA. The waste type is
    // filled in for i % 3 == 2, which is exactly the NVA segments.
    const char *classes[] = {"VA", "BVA", "NVA"};
    for (int i = 1; i <= 20; ++i) {
        if (i > 1) items += ", ";
        // Two neighbouring segments share a work element through (i + 1) / 2: segments 1 and 2
        // belong to element 1, segments 3 and 4 to element 2. The %1 placeholder occurs twice and
        // one arg() call fills both.
        items += QStringLiteral(R"({"segment_index": %1, "work_element": "작업 %2", "action": "동작 %1",
            "classification": "%3", "waste_type": %4, "note": ""})")
                     .arg(i)
                     .arg((i + 1) / 2)
                     .arg(QString::fromLatin1(classes[i % 3]))
                     .arg(i % 3 == 2 ? QStringLiteral("\"대기(Waiting)\"") : QStringLiteral("null"));
    }
    return FakeChatServer::completion(
        QStringLiteral(R"({"work_elements": [], "segments": [%1], "safety_observations": [
            {"observation": "허리 굽힘", "risk": "요통", "severity": "medium", "recommendation": "작업대 높이 조정"}]})")
            .arg(items),
        prompt, completion);
}

std::vector<Cycle> given_cycles(bool valid) {
    // The lengths are 5.7, 6.0 and 6.2 s, so cycle 2 sits at the median. With valid set, the tests
    // expect a period of 6.0 s and cycle 2 as the representative.
    return {Cycle{1, 0.0, 5.7, QStringLiteral("사이클 1"), valid, {}},
            Cycle{2, 5.7, 11.7, QStringLiteral("사이클 2"), valid, {}},
            Cycle{3, 11.7, 17.9, QStringLiteral("사이클 3"), valid, {}}};
}

} // namespace

TEST_F(AnalysisPipeline, DetectsCyclesAnalysesTheRepresentativeAndDescribesIt) {
    // Replies are queued in the order the run asks for them: segments first, then the description.
    server.push(segment_reply());
    // The blanks at both ends are there to be trimmed; the cycle definition is compared without
    // them further down.
    server.push(FakeChatServer::completion(QStringLiteral("  한 사이클은 작업 1과 작업 2로 이루어집니다.  "), 500, 90));
    const AzureConfig cfg = config();
    const Analysis a = run_analysis(*bursts_, cfg, options());

    // The motion scan's percents climb from 0.2 to 2.
    ASSERT_GE(steps.size(), 8u);
    EXPECT_EQ(steps.front(), (Step{0.2, QStringLiteral("영상: 40.0s 320x180")}));
    double last = 0.2;
    int scans = 0;
    for (const Step &s : steps) {
        if (!s.second.startsWith(QStringLiteral("영상 모션 스캔: "))) continue;
        // The prefix is ten characters long, so mid(9) keeps its last blank, which toInt skips,
        // and chopped(1) drops the percent sign. A report of 50% gives p = 50 and an expected step
        // of 0.2 + 0.9 = 1.1.
        const int p = s.second.mid(9).chopped(1).toInt();
        EXPECT_DOUBLE_EQ(s.first, 0.2 + 1.8 * p / 100.0) << s.second.toStdString();
        EXPECT_GE(s.first, last);
        last = s.first;
        ++scans;
    }
    EXPECT_GT(scans, 10);
    // Reaching exactly 2.0 means that the last scan report was 100%.
    EXPECT_DOUBLE_EQ(last, 2.0);

    ASSERT_TRUE(a.cycle_detail);
    const CycleDetail &d = *a.cycle_detail;
    const QString cards_dir = QDir(work.path()).filePath(QStringLiteral("cards"));
    // How many cards there are depends on the valleys found in the picture, so the count is read
    // from the disk and the texts, records and request are held against it. At least two are
    // needed because elements[1] is read below.
    const int n = static_cast<int>(QDir(cards_dir).entryList({QStringLiteral("card_*.jpg")}, QDir::Files).size());
    ASSERT_GE(n, 2);
    ASSERT_TRUE(a.cycle_period);
    const QString cards = QStringLiteral("대표 사이클 2 세그먼트 %1개 → 카드 %1장").arg(n);
    // The whole sequence is compared, signs included. Step 3 and step -3 carry the same text, and
    // -4 announces the description as in progress before 5 reports it finished.
    const std::vector<Step> expected = {
        {0.2, QStringLiteral("영상: 40.0s 320x180")},
        {2, QStringLiteral("모션 사이클: 전체 7 / 유효 5, 주기≈%1s").arg(py::fixed(*a.cycle_period, 1))},
        {3, cards},
        {-3, cards},
        {4, QStringLiteral("대표 사이클 2 상세 분해 완료")},
        {-4, QStringLiteral("사이클 설명 생성 중")},
        {5, QStringLiteral("사이클 설명 생성 완료")}};
    EXPECT_EQ(steps_without_scan(), expected);

    // The records.
    EXPECT_EQ(a.video_name, "bursts");
    EXPECT_DOUBLE_EQ(a.duration, 40.0);
    EXPECT_EQ(a.deployment, kDeployment);
    ASSERT_EQ(a.cycles.size(), 7u);
    EXPECT_FALSE(a.cycles.front().valid);
    EXPECT_FALSE(a.cycles.back().valid);
    EXPECT_EQ(d.cycle_index, 2);
    // Cycle indexes count from 1 and the vector from 0, so cycle 2 is a.cycles[1].
    EXPECT_EQ((std::pair{d.start, d.end}), (std::pair{a.cycles[1].start, a.cycles[1].end}));
    // The valid lengths sorted are 5.6, 5.8, 6.0, 6.2 and 6.4 s; the middle one is 6.0, the length
    // of cycle 2.
    EXPECT_EQ(d.select_reason, "유효 5개 중 사이클타임 중앙값(6.0s) 최근접");
    ASSERT_EQ(d.elements.size(), static_cast<size_t>(n));
    EXPECT_DOUBLE_EQ(d.elements.front().start, d.start);
    EXPECT_DOUBLE_EQ(d.elements.back().end, d.end);
    // Compared exactly, without a tolerance: neighbouring elements must share the very same
    // boundary value, so that they cover the cycle with no gap or overlap.
    for (size_t i = 1; i < d.elements.size(); ++i) EXPECT_EQ(d.elements[i].start, d.elements[i - 1].end);
    EXPECT_EQ(d.elements[0].work_element, "작업 1");
    EXPECT_EQ(d.elements[1].waste_type, std::optional<QString>("대기(Waiting)"));
    EXPECT_EQ(a.segments, d.elements);
    ASSERT_EQ(a.cycle_details.size(), 1u);
    EXPECT_EQ(a.cycle_details[0], d);
    EXPECT_EQ(a.cycle_definition, "한 사이클은 작업 1과 작업 2로 이루어집니다.");
    ASSERT_EQ(a.safety_observations.size(), 1u);
    // Besides the n elements of the analysed cycle there are six rows, as many as there are cycles
    // without a detail (7 - 1).
    EXPECT_EQ(element_rows(a).size(), static_cast<size_t>(n) + 6);

    // The usage and its price.
    ASSERT_EQ(a.stats.passes.size(), 2u);
    // The sums are 3000 + 500 prompt tokens and 700 + 90 completion tokens. At 2.5 and 15 per
    // million that makes 0.00875 + 0.01185 = 0.0206.
    EXPECT_EQ(a.stats.prompt_tokens(), 3500);
    EXPECT_EQ(a.stats.completion_tokens(), 790);
    EXPECT_DOUBLE_EQ(a.cost, 3500 / 1e6 * 2.5 + 790 / 1e6 * 15.0);
    EXPECT_EQ(a.usd_krw, cfg.usd_krw);
    EXPECT_EQ(spent, a.stats);

    // What went out: the cards as pictures with their limit and schema, then the timeline as text.
    ASSERT_EQ(server.requests.size(), 2);
    const ojson &pass3 = *server.requests[0].json;
    EXPECT_EQ(image_parts(server.requests[0]), static_cast<size_t>(n));
    // The limit grows by 1000 tokens a card between a floor and a ceiling: 3 cards get 4000, 6
    // cards 6000 and 20 cards 16000.
    EXPECT_EQ(pass3["max_completion_tokens"], std::max(4000, std::min(16000, 1000 * n)));
    EXPECT_EQ(pass3["response_format"]["type"], "json_schema");
    EXPECT_TRUE(user_text(server.requests[0]).contains(QStringLiteral("- 세그먼트 %1: ").arg(n)));
    const ojson &pass2 = *server.requests[1].json;
    EXPECT_FALSE(pass2.contains("response_format"));
    EXPECT_EQ(pass2["max_completion_tokens"], 1500);
    EXPECT_EQ(image_parts(server.requests[1]), 0u);
    // Cycle 7 is one of the two invalid ones, so the timeline sent for the description is not cut
    // down to the valid cycles.
    EXPECT_TRUE(user_text(server.requests[1]).contains(QStringLiteral("- 사이클 7: ")));
}

TEST_F(AnalysisPipeline, GivenCyclesSkipTheScanAndSpentTokensSurviveAFailure) {
    // No given cycle is valid: all are candidates, the target is analysed anyway, flags stay.
    server.push(segment_reply(1000, 100));
    server.push(FakeChatServer::completion(QStringLiteral("설명"), 10, 5));
    AnalysisOptions o = options();
    o.cycles = given_cycles(false);
    o.target_cycle = 3;
    const Analysis a = run_analysis(*bursts_, config(), o);
    // Both lists are equal only if no scan percent was reported.
    EXPECT_EQ(steps_without_scan(), steps) << "no motion scan";
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[1], (Step{2, QStringLiteral("기존 분류 사이클 사용: 전체 3개 (대표 사이클 기준)")}));
    // The count of 3 valid comes from treating the cycles as candidates, while the period stays
    // unknown because no cycle is flagged valid. The prompt then has to leave out its sentence
    // about the period too.
    EXPECT_EQ(steps[2], (Step{2, QStringLiteral("모션 사이클: 전체 3 / 유효 3, 주기≈?s")}));
    EXPECT_EQ(a.cycles, given_cycles(false));
    ASSERT_TRUE(a.cycle_detail);
    EXPECT_EQ(a.cycle_detail->cycle_index, 3);
    EXPECT_EQ(a.cycle_detail->select_reason, "사용자 지정 사이클 3");
    EXPECT_EQ(a.cycle_period, std::nullopt);
    EXPECT_FALSE(user_text(server.requests[0]).contains(QStringLiteral("모션 자기상관")));

    // Valid cycles give the period; an unknown target falls back to the
    // representative; a failed description keeps the segment pass's tokens.
    server.requests.clear();
    steps.clear();
    server.push(segment_reply(1000, 100));
    server.push(FakeChatServer::error(500, QStringLiteral("server_error"), QStringLiteral("boom")));
    o = options();
    o.cycles = given_cycles(true);
    o.target_cycle = 99;
    try {
        run_analysis(*bursts_, config(), o);
        ADD_FAILURE() << "no error";
    } catch (const ChatError &e) {
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("HTTP 500"))) << e.text().toStdString();
    }
    EXPECT_EQ(steps[2], (Step{2, QStringLiteral("모션 사이클: 전체 3 / 유효 3, 주기≈6.0s")}));
    EXPECT_TRUE(steps[3].second.startsWith(QStringLiteral("대표 사이클 2 ")));
    EXPECT_TRUE(user_text(server.requests[0]).contains(QStringLiteral("모션 자기상관 사이클 주기 ≈ 6.0초.")));
    // The first run left two passes in the same object. Finding one pass with 1000 prompt tokens
    // shows that a run starts its usage afresh as well as keeping what was spent before the
    // failure.
    ASSERT_EQ(spent.passes.size(), 1u);
    EXPECT_EQ(spent.prompt_tokens(), 1000);
}

TEST_F(AnalysisPipeline, EmptyCycleListSkipsTheSegmentPassButDescribes) {
    server.push(FakeChatServer::completion(QStringLiteral("설명"), 10, 5));
    AnalysisOptions o = options();
    // A list that is set but empty differs from one left unset: it counts as a given
    // classification, so no scan runs to look for cycles.
    o.cycles = std::vector<Cycle>{};
    const Analysis a = run_analysis(*bursts_, config(), o);
    const std::vector<Step> expected = {{0.2, QStringLiteral("영상: 40.0s 320x180")},
                                        {2, QStringLiteral("기존 분류 사이클 사용: 전체 0개 (대표 사이클 기준)")},
                                        {2, QStringLiteral("모션 사이클: 전체 0 / 유효 0, 주기≈?s")},
                                        {3, QStringLiteral("유효 사이클 없음 → 상세 분석 생략")},
                                        {4, QStringLiteral("상세 분석 생략")},
                                        {-4, QStringLiteral("사이클 설명 생성 중")},
                                        {5, QStringLiteral("사이클 설명 생성 완료")}};
    EXPECT_EQ(steps, expected);
    ASSERT_EQ(server.requests.size(), 1);
    // Two line breaks right after the heading mean that the timeline is empty.
    EXPECT_TRUE(user_text(server.requests[0]).contains(QStringLiteral("[행동 타임라인]\n\n")));
    EXPECT_FALSE(a.cycle_detail);
    EXPECT_TRUE(a.cycle_details.empty());
    EXPECT_TRUE(a.segments.empty());
    EXPECT_EQ(a.stats.passes.size(), 1u);
    EXPECT_TRUE(element_rows(a).empty());
}

TEST_F(AnalysisPipeline, CancelTakesEffectAtThePollPoints) {
    struct Case {
        const char *name;
        QString cancel_after;        // the progress message after which the check answers true
        bool hang_description;       // the description request hangs; the cancel comes while it waits
        bool callback_throws;        // the progress callback itself raises the cancellation
        qsizetype requests;
        size_t spent_passes;
    };
    // The last two columns are what must have happened by the time of the cancel: how many
    // requests reached the server, and how many passes had their tokens counted.
    const std::vector<Case> cases = {
        {"after the probe", QStringLiteral("영상:"), false, false, 0, 0},
        {"after the cards", QStringLiteral("대표 사이클 1 세그먼트"), false, false, 0, 0},
        {"callback raises", QStringLiteral("대표 사이클 1 세그먼트"), false, true, 0, 0},
        {"after the segment pass", QStringLiteral("대표 사이클 1 상세 분해 완료"), false, false, 1, 1},
        {"during a hanging description", QString(), true, false, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeChatServer local(kDeployment, kVersion, kKey);
        spent = RunStats{};
        // Both replies are queued in each case, though some cases end before asking for them;
        // unused replies do not count as violations.
        local.push(segment_reply(800, 80));
        local.push(c.hang_description ? FakeChatServer::hang() : FakeChatServer::completion(QStringLiteral("x")));
        // Set in the progress callback or the server's on_request and read in the cancel check, so
        // it is atomic and does not depend on which threads those run on.
        std::atomic<bool> cancel{false};
        std::atomic<int> cancel_seen{0}; // checks that answered true
        AnalysisOptions o = options();
        o.cycles = given_cycles(true);
        o.target_cycle = 1;
        // Long enough that the hanging request is ended by the cancel and not by its time-out,
        // which would surface as a different error.
        o.request_timeout_ms = 60000;
        o.cancel_cb = [&] {
            // This c hides the loop's case of the same name inside the lambda.
            const bool c = cancel.load();
            if (c) ++cancel_seen;
            return c;
        };
        o.on_progress = [&](double, int, const QString &m) {
            if (!c.cancel_after.isEmpty() && m.startsWith(c.cancel_after)) {
                // The flag stays false on this path, so the cancel check has no part in stopping
                // the run; the exception has to pass through run_analysis unchanged.
                if (c.callback_throws) throw MotionCancelled();
                cancel = true;
            }
        };
        if (c.hang_description)
            local.on_request = [&](const FakeChatServer::Request &) {
                // Two recorded requests mean that the description request has just arrived, so the
                // cancel falls while its reply is outstanding.
                if (local.requests.size() == 2) cancel = true;
            };
        AzureConfig cfg = config();
        cfg.endpoint = local.endpoint();
        try {
            run_analysis(*bursts_, cfg, o);
            ADD_FAILURE() << "not cancelled";
        } catch (const MotionCancelled &e) {
            EXPECT_EQ(e.text(), "Cancelled by user");
        }
        // The first check after the cancel stops the run (a hanging request
        // included: its poll aborts it long before its time-out would).
        EXPECT_EQ(cancel_seen.load(), c.callback_throws ? 0 : 1);
        EXPECT_EQ(local.requests.size(), c.requests);
        // The hanging case counts two requests but one pass, because the aborted request brought
        // back no usage.
        EXPECT_EQ(spent.passes.size(), c.spent_passes);
        EXPECT_TRUE(local.violations.isEmpty()) << local.violations.join('\n').toStdString();
    }
}

TEST_F(AnalysisPipeline, FailuresBeforeAnyRequest) {
    struct Case {
        const QString *video;
        QString text;
    };
    // Declared ahead of the table, which stores its address.
    const QString missing = work.filePath(QStringLiteral("missing.mp4"));
    const std::vector<Case> cases = {
        {still_, QStringLiteral("사이클 자동분류 실패: 유효한 대표 사이클을 검출하지 못했습니다 (수동 분류 후 재시도 필요).")},
        {short_, QStringLiteral("사이클 자동분류 실패: 유효한 대표 사이클을 검출하지 못했습니다 (수동 분류 후 재시도 필요).")},
        {&missing, QStringLiteral("동영상을 열 수 없습니다: ") + missing},
    };
    for (const Case &c : cases) {
        try {
            run_analysis(*c.video, config(), options());
            ADD_FAILURE() << "no error";
        } catch (const EngineError &e) {
            EXPECT_EQ(e.text(), c.text);
        }
    }
    EXPECT_TRUE(server.requests.isEmpty());
}

// ---- cycle detection ----------------------------------------------------------

TEST_F(AnalysisPipeline, CycleDetectionSplitsEveryValidCycleWithoutTheModel) {
    CycleDetectionOptions o;
    o.smooth_sec = 0.5;
    // Replaces the fixture's callback because this entry point reports a different total.
    o.on_progress = [&](double step, int total, const QString &message) {
        EXPECT_EQ(total, CYCLE_DETECTION_STEPS);
        steps.emplace_back(step, message);
    };
    const Analysis a = run_cycle_detection(*bursts_, o);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), (Step{0.1, QStringLiteral("영상: 40.0s 320x180")}));
    // Here the scan spans 0.1 to 2.0, so a report of 50% stands at 0.1 + 0.95 = 1.05.
    for (const Step &s : steps)
        if (s.second.startsWith(QStringLiteral("영상 모션 스캔: ")))
            EXPECT_DOUBLE_EQ(s.first, 0.1 + 1.9 * s.second.mid(9).chopped(1).toInt() / 100.0);
    ASSERT_TRUE(a.cycle_period);
    std::vector<Step> expected = {{0.1, QStringLiteral("영상: 40.0s 320x180")},
                                  {2, QStringLiteral("모션 사이클: 전체 7 / 유효 5, 주기≈%1s").arg(py::fixed(*a.cycle_period, 1))}};
    // The five splits share the stretch from 2 to 3: 2.2, 2.4, 2.6, 2.8 and 3.0. The closing
    // message then repeats step 3.
    for (int k = 1; k <= 5; ++k) expected.push_back({2.0 + k / 5.0, QStringLiteral("유효 사이클 분할: %1/5").arg(k)});
    expected.push_back({3, QStringLiteral("유효 사이클 valley 분할: 5 사이클")});
    EXPECT_EQ(steps_without_scan(), expected);

    ASSERT_EQ(a.cycles.size(), 7u);
    ASSERT_EQ(a.cycle_details.size(), 5u);
    for (const CycleDetail &d : a.cycle_details) {
        SCOPED_TRACE(d.cycle_index);
        // The representative cycle is marked by its prefix alone, since select_reason stays empty
        // for it too. The movement numbers restart at 1 in each cycle.
        const QString prefix = d.cycle_index == 2 ? QStringLiteral("대표-movement") : QStringLiteral("유효-movement");
        ASSERT_FALSE(d.elements.empty());
        for (size_t j = 0; j < d.elements.size(); ++j) {
            EXPECT_EQ(d.elements[j].action, prefix + QString::number(j + 1));
            EXPECT_EQ(d.elements[j].classification, QString());
            EXPECT_EQ(d.elements[j].waste_type, std::nullopt);
        }
        EXPECT_TRUE(d.select_reason.isEmpty());
    }
    EXPECT_TRUE(a.deployment.isEmpty());
    EXPECT_TRUE(a.segments.empty());
    EXPECT_TRUE(a.cycle_definition.isEmpty());
    EXPECT_TRUE(a.stats.passes.empty());
    EXPECT_EQ(a.cost, 0.0);
    // Five details exist, but the single representative detail stays unset, as nothing was
    // analysed by the model.
    EXPECT_FALSE(a.cycle_detail);

    // Without smoothing seconds the scan's own choice: here the 0.5 s cut stands.
    CycleDetectionOptions chosen;
    EXPECT_EQ(run_cycle_detection(*bursts_, chosen).cycles, a.cycles);
}

TEST_F(AnalysisPipeline, CycleDetectionFailureTexts) {
    struct Case {
        const QString *video;
        QString text;
    };
    // The two videos fail with different texts here, whereas run_analysis gives the same text for
    // both.
    const std::vector<Case> cases = {
        {short_, QStringLiteral("모션 사이클을 검출하지 못했습니다 (no motion cycles detected).")},
        {still_, QStringLiteral("사이클 자동분류 실패: 유효한 대표 사이클을 검출하지 못했습니다 (최소 3사이클 필요).")},
    };
    for (const Case &c : cases) {
        try {
            run_cycle_detection(*c.video, {});
            ADD_FAILURE() << "no error";
        } catch (const EngineError &e) {
            EXPECT_EQ(e.text(), c.text);
        }
    }
    // On entry, and during the motion scan: nothing is reported after the cancel.
    for (const bool at_entry : {true, false}) {
        bool cancel = at_entry;
        QStringList seen;
        CycleDetectionOptions o;
        o.smooth_sec = 0.5;
        o.cancel_cb = [&] { return cancel; };
        o.on_progress = [&](double, int, const QString &m) {
            seen << m;
            // The flag flips inside the report itself, so seen.last() below proves that the cancel
            // check is polled before another message goes out.
            if (m == QStringLiteral("영상 모션 스캔: 10%")) cancel = true;
        };
        EXPECT_THROW(run_cycle_detection(*bursts_, o), MotionCancelled);
        // Cancelled on entry, not even the line about the video's length and size may appear.
        EXPECT_EQ(seen.isEmpty(), at_entry);
        if (!at_entry) EXPECT_EQ(seen.last(), QStringLiteral("영상 모션 스캔: 10%"));
    }
}
