// The model side of the engine: the prompts and the response format, and the
// chat-completions client against a strict fake service on 127.0.0.1 (exact
// request bodies, the format fallback, typed errors, cancel during a hanging
// request, and an API key that never reaches an error text or a log line).
#include "app/json_io.h"
#include "app/vidwork/model_prompts.h"
#include "app/vidwork/vision_client.h"
#include "fake_chat_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <clocale>
#include <optional>

using namespace qor;
using namespace qor::vidwork;
using qortest::FakeChatServer;

namespace {

// The fake service and config() share these three constants, so a request built from config()
// carries the key, deployment and version that the service was set up with.
const QString kKey = QStringLiteral("sk-test-KEY-7f3a9c");
// The space has to be percent-encoded, because the deployment name becomes part of the request's
// path.
const QString kDeployment = QStringLiteral("gpt-4o vision");
const QString kVersion = QStringLiteral("2025-04-01-preview");

// Qt allows one application object per process, so a second call returns early. The object is
// never deleted and serves every later test in the program.
void ensure_application() {
    // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so all
    // three are static rather than locals of this call.
    static int argc = 1;
    static char name[] = "core_tests";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance()) return;
    // The image cards of other tests in this program draw text: a GUI application serves both.
    new QGuiApplication(argc, argv);
    // On Unix, constructing the application sets the C locale from the environment, so this has to
    // come after it. Number formatting and parsing in the C library then use a decimal point
    // whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
}

// Every log line of the test, to prove the key never reaches one.
QMutex log_mutex;
// Shared by all tests of the fixture, so SetUp empties it. capture() appends under log_mutex.
QStringList captured_logs;
// Keeps the text only and does not pass it on to the previous handler, so messages logged while a
// fixture test runs are not printed.
void capture(QtMsgType, const QMessageLogContext &, const QString &text) {
    // Qt calls the handler on whichever thread logs, and one test runs the client on a worker
    // thread.
    QMutexLocker lock(&log_mutex);
    captured_logs << text;
}

// A new fixture, and with it a new fake service, is made for each test, so requests and queued
// replies do not carry over between tests. They do carry over between the cases of a loop inside
// one test.
class ChatFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensure_application(); }
    void SetUp() override {
        // Done before the handler is installed, so the list holds only what this test logs.
        captured_logs.clear();
        previous_ = qInstallMessageHandler(capture);
    }
    void TearDown() override {
        // The handler goes first, so nothing is appended while the list is read below without the
        // lock. A test that starts a thread must have ended it by now.
        qInstallMessageHandler(previous_);
        for (const QString &line : captured_logs) EXPECT_FALSE(line.contains(kKey)) << line.toStdString();
        // The service collects what it objects to in a request instead of failing on the spot, so
        // a test that passes its own checks can still fail here.
        EXPECT_TRUE(server.violations.isEmpty()) << server.violations.join('\n').toStdString();
    }
    // Without an argument the endpoint is the fake service's own address plus a trailing slash,
    // which the client has to drop when it builds the URL. The result is a copy that a test may
    // change, as the refused-key case does.
    AzureConfig config(const QString &endpoint = {}) const {
        AzureConfig c;
        c.api_key = kKey;
        c.endpoint = endpoint.isEmpty() ? server.endpoint() + QStringLiteral("/") : endpoint;
        c.deployment = kDeployment;
        c.api_version = kVersion;
        c.price_input_per_1m = 2.5;
        c.price_output_per_1m = 15.0;
        return c;
    }
    // The index must be below the number of requests received, and that request must have had a
    // JSON body, since the parsed value is dereferenced directly.
    ojson body(int i) const { return *server.requests.at(i).json; }

    FakeChatServer server{kDeployment, kVersion, kKey};
    // The handler that was active before SetUp, put back in TearDown.
    QtMessageHandler previous_ = nullptr;
};

// The user message is a list of parts, so even a lone text is wrapped in an array.
ojson user_parts(const QString &text) { return ojson::array({text_part(text)}); }

// An empty result means the request had no response_format at all, which the fallback test has to
// tell apart from a request with some other type.
std::optional<std::string> format_type(const ojson &body) {
    if (!body.contains("response_format")) return std::nullopt;
    return body["response_format"]["type"].get<std::string>();
}

// The path is optional in SegmentCard and is always set here, even when the string is empty. A
// card without a file needs path.reset() afterwards.
SegmentCard card(int index, double start, double end, const QString &path) {
    SegmentCard c;
    c.index = index;
    c.start = start;
    c.end = end;
    c.path = path;
    return c;
}

QString golden_path(const char *name) {
    return (qortest::sourceRoot() + QStringLiteral("/tests/fixtures/model_requests/")) + QString::fromLatin1(name);
}

// Byte for byte; QOR_UPDATE_GOLDEN=1 writes the files instead.
void expect_golden(const QByteArray &actual, const char *name) {
    // The assertions below return from this helper only, so the calling test goes on after a
    // failure.
    const QString path = golden_path(name);
    // Only the presence of the variable counts, so a value of 0 also rewrites the files. In this
    // mode nothing is compared.
    if (qEnvironmentVariableIsSet("QOR_UPDATE_GOLDEN")) {
        ASSERT_TRUE(qortest::writeFile(path, actual));
        return;
    }
    const QByteArray expected = qortest::readFile(path);
    // An empty golden file is treated like an absent one, so it cannot match an empty request
    // body.
    ASSERT_FALSE(expected.isEmpty()) << "missing " << path.toStdString();
    EXPECT_EQ(actual, expected) << name;
}

} // namespace

// ---- prompts ------------------------------------------------------------------

TEST(ModelPrompts, SegmentTextSectionsInOrderAndLeftOutWhenAbsent) {
    // The times are chosen to pin the rounding to one decimal. 11.25 and the length 1.25 are exact
    // ties and go to the even digit, giving 11.2 and 1.2, while 13.0 - 11.25 = 1.75 gives 1.8.
    // Rounding halves up would print 11.3 and 1.3.
    const std::vector<SegmentCard> cards = {card(1, 10.0, 11.25, "a"), card(2, 11.25, 13.0, "b")};
    const QString list = QStringLiteral("[세그먼트 목록] (시작/끝은 확정됨)\n"
                                        "- 세그먼트 1: 10.0s ~ 11.2s (1.2초)\n"
                                        "- 세그먼트 2: 11.2s ~ 13.0s (1.8초)\n\n");
    // Nothing given: the period line first, or the segment list when the period is unknown.
    const QString bare = segment_card_user_text(cards, 6.25, {}, ojson::array(), 0, {}, {});
    // The period 6.25 is another exact tie and prints as 6.2.
    EXPECT_TRUE(bare.startsWith(QStringLiteral("모션 자기상관 사이클 주기 ≈ 6.2초.\n") + list)) << bare.toStdString();
    // A period of 0.0 counts as unknown just like an empty one: the period line is dropped and the
    // text opens with the list.
    for (const std::optional<double> &unknown : {std::optional<double>(), std::optional<double>(0.0)})
        EXPECT_TRUE(segment_card_user_text(cards, unknown, {}, ojson::array(), 0, {}, {}).startsWith(list));

    // The padded worker name and process description must come out trimmed, and the blank second
    // name must vanish, so the line of names ends right after 작업자A.
    const QString full = segment_card_user_text(cards, 6.0, {QStringLiteral("라벨")}, ojson::array(), 0,
                                                {QStringLiteral(" 작업자A "), QStringLiteral(" ")},
                                                QStringLiteral(" 테이프 부착 공정 "));
    // Fragments in the order they must appear. The two that end in a newline also check that
    // nothing follows the trimmed value on its line.
    const QStringList heads = {QStringLiteral("★ 상세 공정 설명"), QStringLiteral("테이프 부착 공정\n"),
                               QStringLiteral("★ 분석 대상 작업자/설비"), QStringLiteral("등록된 이름: 작업자A\n"),
                               QStringLiteral("★ 등록 부품 목록 및 포착 시점"), QStringLiteral("모션 자기상관"),
                               QStringLiteral("[세그먼트 목록]"), QStringLiteral("segment_index")};
    qsizetype at = 0;
    for (const QString &h : heads) {
        // Each search starts where the previous fragment was found, so one that appears only
        // earlier is not found. indexOf then gives -1, which is below any position and fails the
        // assertion.
        const qsizetype next = full.indexOf(h, at);
        ASSERT_GE(next, at) << h.toStdString();
        at = next;
    }
}

TEST(ModelPrompts, PartsSectionNamesMomentsAndSheets) {
    // The references mix the spellings that must be understood: the name under part_name, label or
    // name, and the moment under time, timestamp or position_ms. A negative time, a time given as
    // text and a blank part_name are the edge cases.
    const ojson refs = ojson::parse(R"([
        {"part_name": " 라벨 ", "time": 1.24},
        {"part_name": "라벨", "timestamp": 1.16},
        {"label": "커버", "position_ms": 2500},
        {"name": "커버", "time": -1},
        {"name": "볼트", "time": "3"},
        {"part_name": "", "label": "무시", "time": 1}
    ])");
    // Registered names come first, then names from the references in order of appearance. Names
    // are trimmed, blanks dropped and repeats merged, so " 라벨 " adds nothing new. The last entry
    // has a blank part_name and falls back to its label, 무시.
    EXPECT_EQ(merged_part_names({QStringLiteral("나사"), QStringLiteral(""), QStringLiteral("라벨")}, refs),
              (QStringList{"나사", "라벨", "커버", "볼트", "무시"}));
    // position_ms is in milliseconds, so 2500 becomes 2.5 seconds.
    EXPECT_EQ(part_reference_moment(refs[2]), 2.5);
    // A time of -1 gives no moment, and neither does the string "3" in the next check, although it
    // looks like a number.
    EXPECT_EQ(part_reference_moment(refs[3]), std::nullopt);
    EXPECT_EQ(part_reference_moment(refs[4]), std::nullopt);

    // Both moments of 라벨, 1.24 and 1.16, print as 1.2, and the line shows that once. 커버 shows 2.5
    // and nothing for its -1. 나사 has no reference and 볼트 no usable time, so both get the plain
    // wording.
    const QString without_sheets = parts_section({QStringLiteral("나사")}, refs, 0);
    EXPECT_TRUE(without_sheets.startsWith(QStringLiteral("★ 등록 부품 목록 및 포착 시점\n등록 부품 목록: 나사, 라벨, 커버, 볼트, 무시\n"
                                                         "[등록 부품별 영상 내 포착 시점]:\n"
                                                         "  * '나사': 등록 부품\n"
                                                         "  * '라벨': 영상 1.2s 지점에서 등록/확인됨\n"
                                                         "  * '커버': 영상 2.5s 지점에서 등록/확인됨\n"
                                                         "  * '볼트': 등록 부품\n"
                                                         "  * '무시': 영상 1.0s 지점에서 등록/확인됨\n")))
        << without_sheets.toStdString();
    EXPECT_TRUE(without_sheets.endsWith(QStringLiteral("\n")));

    // With sheets the heading changes and the text says that the first 2 images are the sheets.
    // This ties the wording to the order of the images in the request, where sheets come before
    // cards.
    const QString with_sheets = parts_section({}, refs, 2);
    EXPECT_TRUE(with_sheets.startsWith(QStringLiteral("★ 부품 참조 시트 및 등록 부품")));
    EXPECT_TRUE(with_sheets.contains(QStringLiteral("처음 2장의 이미지는")));
    EXPECT_EQ(with_sheets.count(QStringLiteral("\n1. ")) + with_sheets.count(QStringLiteral("\n4. ")), 2);
    // With no names, references or sheets the section is an empty string, not a heading with
    // nothing under it.
    EXPECT_EQ(parts_section({}, ojson::array(), 0), QString());
}

TEST(ModelPrompts, DescribeTextLinesAndEmptyTimeline) {
    // The boundary 5.94 prints as 5.9. The second cycle lasts 12.0 - 5.94 = 6.06 seconds and
    // prints as 6.1. Both cycles are listed although their flags differ.
    Cycle c1{1, 0.0, 5.94, QStringLiteral("사이클 1"), false, QStringLiteral("첫 사이클")};
    Cycle c2{2, 5.94, 12.0, QStringLiteral("사이클 2"), true, {}};
    Segment s;
    s.start = 6.0;
    s.end = 7.25;
    s.classification = QStringLiteral("NVA");
    s.action = QStringLiteral("대기");
    // Set only so that the last check on this text can show that it is left out: the timeline line
    // carries the times, the classification and the action, not the work element.
    s.work_element = QStringLiteral("숨은 작업요소");
    const QString text = describe_user_text({s}, {c1, c2}, 6.0, 58.0, {QStringLiteral("라벨")},
                                            {QStringLiteral("작업자A")}, QStringLiteral("공정"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("★ 상세 공정 설명(최우선): 공정\n★ 등록 작업자/설비: 작업자A\n"
                                               "★ 등록 부품/공구: 라벨\n모션 자기상관 사이클 주기 ≈ 6.0초.\n"
                                               "목표 택트타임 58.0초.\n[모션 분석으로 확정된 사이클 구간]\n"
                                               "- 사이클 1: 0.0~5.9s (5.9초)\n- 사이클 2: 5.9~12.0s (6.1초)\n\n"
                                               "[행동 타임라인]\n- 6.0~7.2s [NVA] 대기\n\n")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("숨은 작업요소")));

    // An unknown period, a target of 0.0 and empty lists each drop their line, so the text opens
    // with the cycles. The timeline heading stays even when there are no segments.
    const QString empty = describe_user_text({}, {c2}, std::nullopt, 0.0, {}, {}, {});
    EXPECT_TRUE(empty.startsWith(QStringLiteral("[모션 분석으로 확정된 사이클 구간]\n- 사이클 2: 5.9~12.0s (6.1초)\n\n"
                                                "[행동 타임라인]\n\n")))
        << empty.toStdString();
}

TEST(ModelPrompts, TokenLimitsAndReplyReading) {
    // These values fit 1000 tokens per card, held between 4000 and 16000: 4 cards sit on the
    // floor, 10 give 10000, 16 reach the ceiling and 20 stay there.
    for (const auto &[cards, limit] : {std::pair{0, 4000}, {2, 4000}, {4, 4000}, {10, 10000}, {16, 16000}, {20, 16000}})
        EXPECT_EQ(segment_pass_token_limit(cards), limit) << cards;
    // The object is taken out of the prose and code fence around it. The nested object matters:
    // stopping at the first closing brace would cut the reply short.
    EXPECT_EQ(loads_reply(QStringLiteral("Here:\n```json\n{\"a\": {\"b\": 1}}\n```\nDone.")), ojson::parse(R"({"a":{"b":1}})"));
    EXPECT_THROW(loads_reply(QStringLiteral("no object here")), EngineError);
    // Both braces are present but in the wrong order, so finding each of them is not enough to
    // have an object.
    EXPECT_THROW(loads_reply(QStringLiteral("} {")), EngineError);
    // NaN is not valid JSON, so a lenient parser that accepts it would fail this check.
    EXPECT_THROW(loads_reply(QStringLiteral("{\"a\": NaN}")), EngineError);
}

TEST(ModelPrompts, SegmentReplyCoversEveryCardWithCanonicalNames) {
    // The reply below covers only cards 3 and 1, in that order, so the result must follow the
    // cards rather than the reply.
    const std::vector<SegmentCard> cards = {card(1, 0.0, 1.0, "a"), card(2, 1.0, 2.5, "b"), card(3, 2.5, 4.0, "c")};
    const Cycle cycle{4, 0.0, 4.0, {}, true, {}};
    // The index "3" is read as a number and 1.9 is cut to 1, while null and "x" match no card and
    // their entries are skipped. The list of work elements also holds a null, a blank and a
    // respelled repeat.
    const ojson reply = ojson::parse(R"J({
        "work_elements": ["테이프 부착", null, "  ", "테이프  부착 "],
        "segments": [
            {"segment_index": "3", "work_element": "테이프부착", "action": " 누르기 ", "classification": "va",
             "waste_type": null, "note": "n"},
            {"segment_index": 1.9, "work_element": "자재 준비", "classification": "NVA", "waste_type": "대기(Waiting)"},
            {"segment_index": null, "work_element": "skipped"},
            {"segment_index": "x", "work_element": "skipped"}
        ],
        "safety_observations": [{"observation": "허리 굽힘", "risk": "요통", "severity": "medium", "extra": 1},
                                {"observation": "  "}, {"risk": "no observation"}, "text"]
    })J");
    const SegmentPassResult r = read_segment_reply(reply, cards, cycle);
    ASSERT_TRUE(r.detail);
    EXPECT_EQ(r.detail->cycle_index, 4);
    ASSERT_EQ(r.detail->elements.size(), 3u);
    // Comes from the entry with index 1.9. Its work element is not in the reply's list of names
    // and is kept as written.
    const Segment &first = r.detail->elements[0];
    EXPECT_EQ(first.work_element, "자재 준비");
    EXPECT_EQ(first.classification, "NVA");
    EXPECT_EQ(first.waste_type, std::optional<QString>("대기(Waiting)"));
    // No entry names card 2, so it gets the card's times, classification BVA and empty fields
    // instead of being left out.
    const Segment &missing = r.detail->elements[1];
    EXPECT_EQ(missing, (Segment{1.0, 2.5, {}, QStringLiteral("BVA"), std::nullopt, {}, {}}));
    const Segment &third = r.detail->elements[2];
    // The entry says 테이프부착. It takes the spelling of the listed name that differs only in spaces,
    // so one work element does not split into two.
    EXPECT_EQ(third.work_element, "테이프 부착");
    EXPECT_EQ(third.action, "누르기");
    EXPECT_EQ(third.classification, "VA");
    // The times come from the card, since the reply carries none.
    EXPECT_EQ((std::pair{third.start, third.end}), (std::pair{2.5, 4.0}));
    // Of four observations only the first has text. The blank one, the one without the field and
    // the bare string are dropped without an error.
    ASSERT_EQ(r.safety_observations.size(), 1u);
    EXPECT_EQ(r.safety_observations[0]["extra"], 1) << "kept whole";

    // The wrong shape is an error, both for the whole reply and for an entry in segments that is
    // not an object. A null list counts as empty, and every card then gets the default.
    EXPECT_THROW(read_segment_reply(ojson::array(), cards, cycle), EngineError);
    EXPECT_THROW(read_segment_reply(ojson::parse(R"({"segments": [1]})"), cards, cycle), EngineError);
    const SegmentPassResult none = read_segment_reply(ojson::parse(R"({"segments": null})"), cards, cycle);
    ASSERT_TRUE(none.detail);
    for (const Segment &s : none.detail->elements) EXPECT_EQ(s.classification, "BVA");
}

// ---- the client against the fake service -----------------------------------

TEST_F(ChatFixture, ExactRequestBodiesOfOneAnalysis) {
    // Must outlive the call to analyze_cycle_segments, since the directory and its files are
    // deleted when this object goes.
    QTemporaryDir dir;
    const QString sheet = dir.filePath("parts_000.jpg");
    // Plain text stands in for a JPEG. The bytes are sent as base64 without being decoded as an
    // image, as the data URL checked below shows.
    ASSERT_TRUE(qortest::writeFile(sheet, "sheet-jpeg-bytes"));
    std::vector<SegmentCard> cards;
    for (int i = 1; i <= 3; ++i) {
        const QString path = dir.filePath(QStringLiteral("card_%1.jpg").arg(i));
        ASSERT_TRUE(qortest::writeFile(path, "card-jpeg-" + QByteArray::number(i)));
        cards.push_back(card(i, 10.0 + i, 11.0 + i, path));
    }
    // The helper always sets a path, so it has to be reset to make a card that has no file.
    SegmentCard without_file = card(4, 14.0, 15.0, {});
    without_file.path.reset();
    cards.push_back(without_file);
    const Cycle cycle{2, 11.0, 14.0, QStringLiteral("사이클 2"), true, {}};
    const ojson refs = ojson::parse(R"([{"part_name": "라벨", "image_png_b64": "x", "time": 11.5}])");

    // Replies are served in the order they are pushed, one per request. They are queued before the
    // calls because each call blocks until its reply is in. This one answers the segment pass, the
    // next the description.
    server.push(FakeChatServer::completion(
        QStringLiteral("```json\n{\"work_elements\": [\"라벨 부착\"], \"segments\": [{\"segment_index\": 1, "
                       "\"work_element\": \"라벨부착\", \"action\": \"집기\", \"classification\": \"BVA\", "
                       "\"waste_type\": null, \"note\": \"\"}], \"safety_observations\": []}\n```"),
        1200, 300));
    server.push(FakeChatServer::completion(QStringLiteral("  한 사이클은 라벨 부착으로 이루어집니다.\n"), 400, 80));

    WorkStudyAnalyzer analyzer(config());
    const SegmentPassResult pass =
        analyzer.analyze_cycle_segments(cards, cycle, 6.0, {sheet}, {QStringLiteral("라벨")}, refs,
                                        {QStringLiteral("작업자A")}, QStringLiteral("라벨 부착 공정"));
    ASSERT_TRUE(pass.detail);
    // The reply describes card 1 only. Cards 2 and 3 were sent and get default entries, while the
    // card without a file is dropped and gets none.
    ASSERT_EQ(pass.detail->elements.size(), 3u) << "the card without a file is not sent";
    EXPECT_EQ(pass.detail->elements[0].work_element, "라벨 부착");
    // Works on the elements of the first pass, so the body of the second request depends on how
    // the first reply was read.
    const QString text = analyzer.describe_cycle(pass.detail->elements, {cycle}, 6.0, std::nullopt,
                                                 {QStringLiteral("라벨")}, {QStringLiteral("작업자A")},
                                                 QStringLiteral("라벨 부착 공정"));
    EXPECT_EQ(text, "한 사이클은 라벨 부착으로 이루어집니다.");

    ASSERT_EQ(server.requests.size(), 2);
    const ojson segment_body = body(0);
    // Message 0 is the system prompt and message 1 the user's. Its parts add up to 1 + 1 + 3 = 5,
    // so the picture inside the part reference is not sent.
    EXPECT_EQ(segment_body["messages"][1]["content"].size(), 5u) << "text, the sheet, three cards";
    EXPECT_EQ(segment_body["messages"][1]["content"][1]["image_url"]["url"],
              "data:image/jpeg;base64," + QByteArray("sheet-jpeg-bytes").toBase64().toStdString());
    // Three cards would come to 3000, so the lower limit of 4000 applies.
    EXPECT_EQ(segment_body["max_completion_tokens"], 4000);
    // The raw body is compared, not the parsed JSON, so a change in key order, spacing or number
    // format fails too.
    expect_golden(server.requests[0].body, "segment_pass.json");
    expect_golden(server.requests[1].body, "describe_pass.json");

    ASSERT_EQ(analyzer.stats.passes.size(), 2u);
    EXPECT_EQ(analyzer.stats.passes[0].name, "세그먼트카드 상세(Pass3)");
    EXPECT_EQ(analyzer.stats.passes[1].name, "사이클 설명(Pass2)");
    // The sums over both passes: 1200 + 400 prompt tokens here and 300 + 80 completion tokens in
    // the next check.
    EXPECT_EQ(analyzer.stats.prompt_tokens(), 1600);
    EXPECT_EQ(analyzer.stats.completion_tokens(), 380);
}

// The client first asks for json_schema, then json_object, then no format. Only a 400 moves it one
// step on; a 401 or 500 ends the call after a single request.
TEST_F(ChatFixture, FormatFallbackOnlyOnBadRequests) {
    using F = std::optional<std::string>;
    const auto bad = [] { return FakeChatServer::error(400, "invalid_request_error", "response_format is not supported"); };
    const auto ok = [] { return FakeChatServer::completion(QStringLiteral("{}"), 7, 3); };
    struct Case {
        const char *name;
        QList<FakeChatServer::Reply> script;
        std::vector<F> formats; // as sent, in order
        bool succeeds;
        std::optional<int> failed_status;
    };
    // Each script holds exactly as many replies as the formats list has entries, which the count
    // of requests and the empty queue check at the end of each case.
    const std::vector<Case> cases = {
        {"schema accepted", {ok()}, {F("json_schema")}, true, {}},
        {"object accepted", {bad(), ok()}, {F("json_schema"), F("json_object")}, true, {}},
        {"no format accepted", {bad(), bad(), ok()}, {F("json_schema"), F("json_object"), F()}, true, {}},
        {"refused three times", {bad(), bad(), bad()}, {F("json_schema"), F("json_object"), F()}, false, 400},
        {"authentication stops at once", {FakeChatServer::error(401, "401", "Access denied")}, {F("json_schema")}, false, 401},
        {"server error stops at once", {FakeChatServer::error(500, "server_error", "boom")}, {F("json_schema")}, false, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One service serves all the cases, so the requests of the previous one have to go before
        // the indexes start at 0 again.
        server.requests.clear();
        for (const auto &r : c.script) server.push(r);
        WorkStudyAnalyzer analyzer(config());
        try {
            analyzer.chat(QStringLiteral("sys"), user_parts(QStringLiteral("u")), 4000, QStringLiteral("P"),
                          cycle_segments_response_format());
            EXPECT_TRUE(c.succeeds);
            ASSERT_EQ(analyzer.stats.passes.size(), 1u) << "only the request that succeeds counts";
            EXPECT_EQ(analyzer.stats.passes[0].prompt_tokens, 7);
        } catch (const ChatError &e) {
            EXPECT_FALSE(c.succeeds) << e.text().toStdString();
            EXPECT_EQ(e.status(), c.failed_status);
            // A pass enters the statistics only after a reply was accepted, so refused attempts
            // add no tokens.
            EXPECT_TRUE(analyzer.stats.passes.empty());
        }
        // Asserted before the loop, because body() must not be asked for a request that was not
        // received.
        ASSERT_EQ(server.requests.size(), static_cast<qsizetype>(c.formats.size()));
        for (size_t i = 0; i < c.formats.size(); ++i) EXPECT_EQ(format_type(body(i)), c.formats[i]) << i;
        // A reply left in the queue would be served to the next case and make that one fail
        // instead.
        EXPECT_EQ(server.pending(), 0);
    }
    // The schema goes out with its properties in their fixed order.
    EXPECT_EQ(json::dumps(cycle_segments_response_format()["json_schema"]["schema"]["required"]),
              R"(["work_elements", "segments", "safety_observations"])");
}

TEST_F(ChatFixture, TypedErrorsCarryStatusBodyAndNeverTheKey) {
    using K = ChatError::Kind;
    struct Case {
        const char *name;
        FakeChatServer::Reply reply;
        K kind;
        std::optional<int> status;
        QStringList words; // the error text holds each
        std::optional<int> retry_after;
    };
    // Each row is one reply and the error it must turn into. The echoed key must come out as ****,
    // and only the rate limit row carries a Retry-After value, so the others expect none.
    const std::vector<Case> cases = {
        {"bad request", FakeChatServer::error(400, "content_filter", "content_policy_violation"), K::BadRequest, 400,
         {"HTTP 400", "content_policy_violation"}, {}},
        {"key echoed back", FakeChatServer::error(401, "401", "Invalid api key " + kKey), K::Status, 401,
         {"HTTP 401", "Invalid api key ****"}, {}},
        {"rate limit",
         FakeChatServer::error(429, "429", "Too many requests", {{"Retry-After", "7"}}), K::Status, 429,
         {"HTTP 429", "Too many requests", "retry after 7 s"}, 7},
        {"server error", FakeChatServer::error(500, "server_error", "internal"), K::Status, 500, {"HTTP 500"}, {}},
        {"closed connection", FakeChatServer::close(), K::Connection, {}, {"Connection error"}, {}},
        {"hang past the time-out", FakeChatServer::hang(), K::Timeout, {}, {"timed out after 0.3 seconds"}, {}},
        {"not JSON", FakeChatServer::Reply{FakeChatServer::Reply::Kind::Respond, 200, "<html>", {}}, K::BadReply, {},
         {"not JSON"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.push(c.reply);
        // 300 ms is the time-out of the request, which the hanging row expects to read as 0.3
        // seconds.
        const ChatCompletionsClient client(config(), 300);
        try {
            client.create(chat_request_body(kDeployment, "s", user_parts("u"), 10, std::nullopt));
            ADD_FAILURE() << "no error";
        } catch (const ChatError &e) {
            EXPECT_EQ(e.kind(), c.kind);
            if (c.status) EXPECT_EQ(e.status(), *c.status);
            for (const QString &w : c.words) EXPECT_TRUE(e.text().contains(w)) << e.text().toStdString();
            // The service's own message ends up in both the text and the body of the error, so the
            // key has to be masked in each, and in what() as well.
            EXPECT_FALSE(e.text().contains(kKey));
            EXPECT_FALSE(e.body().contains(kKey));
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains(kKey));
            EXPECT_EQ(e.retry_after(), c.retry_after);
        }
    }
    // The requests are not cleared between rows, so equal counts mean one request per row: this
    // client does not retry, not even after a 429 or a 500.
    EXPECT_EQ(server.requests.size(), static_cast<qsizetype>(cases.size()));

    // Refused before anything is sent: plain http to another host, a key that would break the header.
    for (const auto &[endpoint, key] : {std::pair{QStringLiteral("http://192.0.2.1:9"), kKey},
                                        std::pair{QString(), QStringLiteral("sk\r\nX-Evil: 1")}}) {
        // An empty endpoint selects the fake service, so in the second case the line break in the
        // key is the only reason to refuse.
        AzureConfig cfg = config(endpoint);
        cfg.api_key = key;
        try {
            ChatCompletionsClient(cfg).create(chat_request_body(kDeployment, "s", user_parts("u"), 10, std::nullopt));
            ADD_FAILURE() << "sent";
        } catch (const ChatError &e) {
            EXPECT_EQ(e.kind(), K::Refused) << e.text().toStdString();
        }
    }
    // The count has not moved since the loop above, so neither refused call reached the service.
    EXPECT_EQ(server.requests.size(), static_cast<qsizetype>(cases.size()));

    // A reply without content names the pass and its finish reason; its tokens stay counted.
    server.push(FakeChatServer::empty_completion(QStringLiteral("length"), 900, 4000));
    WorkStudyAnalyzer analyzer(config());
    try {
        analyzer.chat("s", user_parts("u"), 1500, describe_pass_label(), std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const EngineError &e) {
        EXPECT_EQ(e.text(), QStringLiteral("사이클 설명(Pass2): 응답이 비어 있습니다 (finish_reason=length). "
                                           "max_completion_tokens 를 늘리거나 fps/격자 설정을 줄여보세요."));
    }
    // Unlike an HTTP error, this was a completed reply, so its pass is recorded before the missing
    // content is reported.
    ASSERT_EQ(analyzer.stats.passes.size(), 1u);
    EXPECT_EQ(analyzer.stats.completion_tokens(), 4000);
    // Also shows that the handler really captured something, without which the search for the key
    // in TearDown would prove nothing.
    EXPECT_FALSE(captured_logs.isEmpty()) << "failures are logged (masked)";
}

TEST_F(ChatFixture, CancelEndsAHangingRequestAtOnce) {
    bool cancel = false;
    QElapsedTimer since_cancel;
    // Cancelling from here means that the request has already arrived, so the test covers a cancel
    // during the wait and not one before sending.
    server.on_request = [&](const FakeChatServer::Request &) {
        cancel = true;
        since_cancel.start();
    };
    server.push(FakeChatServer::hang());
    // With a time-out of 60 seconds, only the cancel callback can end the call within the second
    // allowed below.
    const ChatCompletionsClient client(config(), 60000, [&] { return cancel; });
    EXPECT_THROW(client.create(chat_request_body(kDeployment, "s", user_parts("u"), 10, std::nullopt)), MotionCancelled);
    // The timer starts in the request hook, so this fails if the call ended before the service saw
    // the request.
    ASSERT_TRUE(since_cancel.isValid());
    EXPECT_LT(since_cancel.elapsed(), 1000);
    EXPECT_EQ(MotionCancelled().text(), "Cancelled by user");
}

TEST_F(ChatFixture, AStoppedThreadEndsTheRequestAsAConnectionError) {
    // Stopping a worker thread ends every event loop on it, the client's own
    // included: the unfinished reply must not be read as an empty body.
    QThread thread;
    QObject worker;
    // The worker has to live on the thread, because invokeMethod runs its function on the thread
    // of the object it is given.
    worker.moveToThread(&thread);
    // quit() may be called from another thread. It runs once the request has arrived, while the
    // client is waiting for the reply.
    server.on_request = [&](const FakeChatServer::Request &) { thread.quit(); };
    server.push(FakeChatServer::hang());
    // The callback never cancels and the time-out is far off, so the stopped thread is the only
    // thing that can end this call.
    const ChatCompletionsClient client(config(), 60000, [] { return false; });
    std::optional<ChatError> error;
    // Written on the worker thread and polled here, hence atomic. The plain optional above is set
    // before it and read only after the thread has ended.
    std::atomic<bool> done{false};
    thread.start();
    // Called from another thread, so the function is queued and runs in the worker thread's event
    // loop.
    QMetaObject::invokeMethod(&worker, [&] {
        try {
            client.create(chat_request_body(kDeployment, "s", user_parts("u"), 10, std::nullopt));
        } catch (const ChatError &e) {
            error = e;
        }
        done = true;
    });
    // This thread keeps processing events instead of blocking, so Qt objects that live on it go on
    // working meanwhile. The limit of 20 seconds turns a hang into a failed check.
    QElapsedTimer waited;
    waited.start();
    while (!done && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(done.load());
    // Once the thread has finished, error can be read without a lock and thread and worker can be
    // destroyed.
    thread.wait();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ChatError::Kind::Connection);
    EXPECT_EQ(error->text(), "Connection error: the request was stopped before its reply arrived");
}

TEST(ChatAddress, PathAndQueryCannotBeChangedByTheSettings) {
    AzureConfig c;
    // Surrounding spaces and both trailing slashes must go, or the path would begin with an extra
    // slash.
    c.endpoint = QStringLiteral(" https://res.openai.azure.com// ");
    // The slashes, the question mark and the equals sign become %2F, %3F and %3D. The two dots may
    // stay, since without a real slash beside them they are not a step up in the path.
    c.deployment = QStringLiteral("dep/../x?y=1");
    // The ampersand and the equals sign are encoded, so the whole string stays the value of
    // api-version and no second parameter appears.
    c.api_version = QStringLiteral("2025-01-01&evil=1");
    EXPECT_EQ(chat_completions_url(c), "https://res.openai.azure.com/openai/deployments/dep%2F..%2Fx%3Fy%3D1"
                                       "/chat/completions?api-version=2025-01-01%26evil%3D1");
}
