// The offline half of the analysis engine: result records and their readers,
// frame sampling and the valley cut on videos made here, image cards and part
// sheets, and element rows.
#include "app/pyvalues.h"
#include "app/vidwork/ai_row_import.h"
#include "app/vidwork/analysis_records.h"
#include "app/vidwork/element_rows.h"
#include "app/vidwork/frame_reader.h"
#include "app/vidwork/frame_sampler.h"
#include "app/vidwork/image_cards.h"
#include "synthetic_video.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRawFont>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

using namespace qor;
using namespace qor::vidwork;

namespace {

// Drawing text needs the GUI application. Only the card tests make one, so
// the other tests of this program run without it; once made it stays.
void ensure_gui_application() {
    static int argc = 1;
    static char name[] = "core_tests";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance()) return;
    new QGuiApplication(argc, argv);
    // The application adopts the user's locale; numbers stay in C form.
    std::setlocale(LC_NUMERIC, "C");
}

class EngineCards : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensure_gui_application(); }
};

ojson parse(const char *text) { return ojson::parse(text); }

// ---- synthetic videos -------------------------------------------------------

constexpr int kW = 320;
constexpr int kH = 180;
constexpr double kFps = 30.0;
constexpr int kFrames = 240; // 8 s

// Vertical stripes, a sine of 32 px period, shifted right by `offset` pixels.
// An integer shift moves the same picture by whole pixels, so stretches of
// equal speed give exactly equal energies, and a fractional one changes it
// smoothly.
void paint_stripes(cv::Mat &frame, double offset) {
    for (int x = 0; x < kW; ++x) {
        const double v = std::nearbyint(128.0 + 60.0 * std::sin(2.0 * M_PI * (x - offset) / 32.0));
        frame.col(x).setTo(cv::Scalar(v, v, v));
    }
}

QString write_video(const QTemporaryDir &dir, const QString &name, const std::function<double(int)> &offset_at) {
    return qortest::writeVideo(dir, name, kFrames, [&](int i, cv::Mat &m) { paint_stripes(m, offset_at(i)); },
                               {kW, kH, kFps});
}

// Work that slows down into a short still pause at each of these times and
// speeds up again faster than it slowed (3 px a frame at full speed; a ramp
// of 9 frames down, 4 still frames, 7 frames up).
const std::vector<double> kPauses = {1.5, 3.5, 6.0};

std::vector<double> pause_offsets() {
    std::vector<double> speed(kFrames, 3.0);
    const int down = 9, still = 4, up = 7;
    for (double p : kPauses) {
        const int first_still = static_cast<int>(std::lround(p * kFps)) - still / 2;
        for (int i = 0; i < still; ++i) speed[first_still + i] = 0.0;
        for (int k = 1; k < down; ++k) speed[first_still - k] = 3.0 * k / down;
        for (int k = 1; k < up; ++k) speed[first_still + still - 1 + k] = 3.0 * k / up;
    }
    std::vector<double> offset(kFrames, 0.0);
    for (int i = 1; i < kFrames; ++i) offset[i] = offset[i - 1] + speed[i];
    return offset;
}

class EngineVideo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        const std::vector<double> offsets = pause_offsets();
        pauses_ = new QString(write_video(*dir_, "pauses", [offsets](int i) { return offsets[i]; }));
        still_ = new QString(write_video(*dir_, "still", [](int) { return 0.0; }));
    }
    static void TearDownTestSuite() {
        delete pauses_;
        delete still_;
        delete dir_;
    }
    void SetUp() override {
        ASSERT_FALSE(pauses_->isEmpty()) << "ffmpeg could not make the test video";
        ASSERT_FALSE(still_->isEmpty());
    }
    static QTemporaryDir *dir_;
    static QString *pauses_;
    static QString *still_;
};
QTemporaryDir *EngineVideo::dir_ = nullptr;
QString *EngineVideo::pauses_ = nullptr;
QString *EngineVideo::still_ = nullptr;

std::vector<double> times_of(const std::vector<Frame> &frames) {
    std::vector<double> t;
    for (const auto &f : frames) t.push_back(f.timestamp);
    return t;
}

Frame frame_at(double t, QColor colour = Qt::gray, QSize size = {64, 36}) {
    QImage img(size, QImage::Format_RGB888);
    img.fill(colour);
    return Frame{t, img, 1};
}

QString png_b64(const QImage &img) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

QImage solid(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// Whether a decoded JPEG pixel is near a colour (lossy compression).
bool near(const QImage &img, int x, int y, QColor c, int tol = 24) {
    const QColor p = img.pixelColor(x, y);
    return std::abs(p.red() - c.red()) <= tol && std::abs(p.green() - c.green()) <= tol &&
           std::abs(p.blue() - c.blue()) <= tol;
}

} // namespace

// ---- records ----------------------------------------------------------------

TEST(EngineRecords, SegmentFromDictReadsMissingAndWrongTypedMembers) {
    struct Case {
        const char *json;
        double start, end;
        QString action, classification;
        std::optional<QString> waste;
        QString note, work_element;
    };
    const QString BVA = QStringLiteral("BVA");
    const std::vector<Case> cases = {
        {"{}", 0, 0, "", BVA, std::nullopt, "", ""},
        {"[1, 2]", 0, 0, "", BVA, std::nullopt, "", ""},
        {R"({"start": 1.5, "end": 3, "action": "  볼트 체결 ", "classification": "va", "note": " ok "})", 1.5, 3.0,
         QStringLiteral("볼트 체결"), "VA", std::nullopt, "ok", ""},
        {R"({"start": "2.25", "end": "abc", "classification": "Nva"})", 2.25, 0, "", "NVA", std::nullopt, "", ""},
        {R"({"start": null, "end": true, "classification": " VA "})", 0, 1, "", BVA, std::nullopt, "", ""},
        {R"({"classification": "VAA", "action": null, "note": 12})", 0, 0, "", BVA, std::nullopt, "12", ""},
        {R"({"classification": null, "action": 2.0, "note": false})", 0, 0, "2.0", BVA, std::nullopt, "False", ""},
        {R"({"classification": 1, "waste_type": " 대기(Waiting) ", "work_element": " 조립 "})", 0, 0, "", BVA,
         QStringLiteral("대기(Waiting)"), "", QStringLiteral("조립")},
        // A waste type of blanks is present and not empty: it stays, as empty text.
        {R"({"classification": "VA", "waste_type": "   ", "work_element": "  "})", 0, 0, "", "VA", QString(""), "", ""},
        {R"({"waste_type": "", "work_element": ""})", 0, 0, "", BVA, std::nullopt, "", ""},
        {R"({"waste_type": null, "work_element": null})", 0, 0, "", BVA, std::nullopt, "", ""},
        {R"({"waste_type": 0, "work_element": false})", 0, 0, "", BVA, std::nullopt, "", ""},
        {R"({"waste_type": 3, "work_element": 7})", 0, 0, "", BVA, QString("3"), "", "7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const Segment s = Segment::from_dict(parse(c.json));
        EXPECT_DOUBLE_EQ(s.start, c.start);
        EXPECT_DOUBLE_EQ(s.end, c.end);
        EXPECT_EQ(s.action, c.action);
        EXPECT_EQ(s.classification, c.classification);
        EXPECT_EQ(s.waste_type, c.waste);
        EXPECT_EQ(s.note, c.note);
        EXPECT_EQ(s.work_element, c.work_element);
    }
}

TEST(EngineRecords, DurationsSumsAndCost) {
    EXPECT_DOUBLE_EQ((Segment{5.0, 3.0}.duration()), 0.0);
    EXPECT_DOUBLE_EQ((Segment{1.25, 3.0}.duration()), 1.75);

    RunStats empty;
    EXPECT_EQ(empty.prompt_tokens(), 0);
    EXPECT_EQ(empty.completion_tokens(), 0);
    EXPECT_EQ(empty.total_tokens(), 0);
    EXPECT_DOUBLE_EQ(empty.elapsed(), 0.0);
    EXPECT_TRUE(empty.passes.empty());

    RunStats stats;
    stats.add(QStringLiteral("세그먼트카드 상세(Pass3)"), 1200, 300, 2.5);
    stats.add(QStringLiteral("사이클 설명(Pass2)"), 400, 100, 0.75);
    ASSERT_EQ(stats.passes.size(), 2u);
    EXPECT_EQ(stats.passes[0].total_tokens(), 1500);
    EXPECT_EQ(stats.prompt_tokens(), 1600);
    EXPECT_EQ(stats.completion_tokens(), 400);
    EXPECT_EQ(stats.total_tokens(), 2000);
    EXPECT_DOUBLE_EQ(stats.elapsed(), 3.25);

    AzureConfig cfg;
    EXPECT_EQ(cfg.currency, "USD");
    EXPECT_DOUBLE_EQ(cfg.usd_krw, 1530.0);
    cfg.price_input_per_1m = 2.5;
    cfg.price_output_per_1m = 15.0;
    EXPECT_DOUBLE_EQ(cfg.cost(1'000'000, 1'000'000), 17.5);
    EXPECT_DOUBLE_EQ(cfg.cost(1600, 400), 0.01);
    EXPECT_DOUBLE_EQ(cfg.cost(0, 0), 0.0);

    const Analysis a;
    EXPECT_DOUBLE_EQ(a.fps, 5.0);
    EXPECT_EQ(a.grid, std::make_pair(4, 4));
    EXPECT_DOUBLE_EQ(a.usd_krw, 1400.0);
    EXPECT_FALSE(a.cycle_detail.has_value());
    EXPECT_EQ(OUTLIER_REL_THRESHOLD, 0.3);
    EXPECT_EQ(MIN_CYCLES_FOR_OUTLIER, 3);
    EXPECT_EQ(CLASSES[0], "VA");
    EXPECT_EQ(WASTE_TYPES[3], QStringLiteral("대기(Waiting)"));
}

// Every number the engine shows or cuts by follows Python's rounding of the
// exact binary value, ties to even.
TEST(EngineRecords, FormattingTiesAreHalfEven) {
    const std::vector<std::pair<double, QString>> labels = {
        {12.25, "S3 12.2s"}, {12.35, "S3 12.3s"}, {0.25, "S3 0.2s"}, {0.35, "S3 0.3s"}, {12.4, "S3 12.4s"}, {7.0, "S3 7.0s"}};
    for (const auto &[t, text] : labels) EXPECT_EQ(frame_label(3, t), text) << t;

    // Card times to two decimals, bounds to three.
    const auto cards = cards_from_frames({0.125, 2.675}, {frame_at(1.0)});
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_DOUBLE_EQ(cards[0].start, 0.12);
    EXPECT_DOUBLE_EQ(cards[0].end, 2.67);
    EXPECT_EQ(cycle_bounds(1.0005, 2.0015, {}), (std::vector<double>{1.0, 2.002}));

    // Row times and intervals to two decimals.
    Analysis a;
    a.cycles = {Cycle{1, 0.125, 2.675, {}, true, {}}};
    const auto rows = element_rows(a);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(rows[0].start, 0.12);
    EXPECT_DOUBLE_EQ(rows[0].end, 2.67);
    EXPECT_DOUBLE_EQ(rows[0].interval, 2.55);
}

// ---- valleys, bounds and frame times ----------------------------------------

TEST(EngineSampling, ValleysTakeDeepDipsAlwaysAndShallowOnesWhenFarApart) {
    EXPECT_TRUE(valley_times({}, 30.0, 10).empty());
    EXPECT_TRUE(valley_times({{2, 1.0}, {4, 0.0}}, 30.0, 10).empty());
    EnergySeries still;
    for (int i = 0; i < 40; ++i) still.emplace_back(2 * (i + 1), 0.0);
    EXPECT_TRUE(valley_times(still, 30.0, 5).empty());

    // Level 10: window 3, spacing 7 entries at 30 fps, limit 2.2.
    std::vector<double> e(40, 10.0);
    auto dip = [&](int i, double side, double bottom) {
        e[i - 1] = side;
        e[i] = bottom;
        e[i + 1] = side;
    };
    dip(5, 1.0, 0.0);   // smoothed 0.67: deep, taken although near the start
    dip(10, 4.0, 0.0);  // smoothed 2.67: shallow and 5 entries after the last: not taken
    dip(20, 4.0, 0.0);  // shallow but 15 entries after the last: taken
    dip(24, 1.0, 0.0);  // deep, 4 entries after the last: taken
    EnergySeries series;
    for (int i = 0; i < 40; ++i) series.emplace_back(2 * (i + 1), e[i]);
    const auto v = valley_times(series, 30.0, 10);
    EXPECT_EQ(v, (std::vector<double>{12 / 30.0, 42 / 30.0, 50 / 30.0}));
    // Unrounded times: frame 50 at 30 fps stays 1.6666...
    EXPECT_NE(v.back(), py::round_n(v.back(), 2));
}

TEST(EngineSampling, CycleBoundsKeepSegmentsAtLeastAFifthOfASecond) {
    struct Case {
        double start, end;
        std::vector<double> valleys, bounds;
    };
    const std::vector<Case> cases = {
        // too close to the start, too close to the previous valley, too close
        // to the end, outside the cycle; repeats after rounding count once
        {0.0, 10.0, {12.0, 9.9, 5.0004, 5.0, 2.15, 2.0, 0.1, -1.0}, {0.0, 2.0, 5.0, 10.0}},
        {1.0, 3.0, {}, {1.0, 3.0}},
        {1.0, 3.0, {1.0, 3.0}, {1.0, 3.0}},  // on the bounds: not strictly inside
        {1.0, 3.0, {2.85}, {1.0, 3.0}},
        {1.0, 3.0, {2.8}, {1.0, 2.8, 3.0}},
        {3.0, 3.0, {3.0}, {3.0}},            // no span: no segment
        {3.0, 2.0, {2.5}, {3.0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        EXPECT_EQ(cycle_bounds(c.start, c.end, c.valleys), c.bounds);
    }
}

TEST(EngineSampling, FrameTimesAddMidpointsOrThirds) {
    EXPECT_TRUE(bounds_timestamps({}).empty());
    EXPECT_EQ(bounds_timestamps({2.0}), (std::vector<double>{2.0}));
    // One gap is its own reference: its midpoint only.
    EXPECT_EQ(bounds_timestamps({0.0, 3.0}), (std::vector<double>{0.0, 1.5, 3.0}));
    // Gaps 1, 1, 4: reference 1, the long gap gets two frames in between.
    EXPECT_EQ(bounds_timestamps({0.0, 1.0, 2.0, 6.0}),
              (std::vector<double>{0.0, 0.5, 1.0, 1.5, 2.0, 2.0 + 4.0 / 3.0, 2.0 + 8.0 / 3.0, 6.0}));
    // Even gap count: the reference is the mean of the middle two (1.5).
    EXPECT_EQ(bounds_timestamps({0.0, 1.0, 3.0}), (std::vector<double>{0.0, 0.5, 1.0, 1.0 + 2.0 / 3.0, 1.0 + 4.0 / 3.0, 3.0}));
}

TEST(EngineSampling, CardsShareBoundFramesAndRenumberAfterEmptySegments) {
    const std::vector<double> bounds = {0.0, 1.0, 2.0, 3.0, 4.0};
    const std::vector<Frame> frames = {frame_at(-0.01),  frame_at(0.0),    frame_at(0.5), frame_at(1.0),
                                       frame_at(1.0000005), frame_at(1.5), frame_at(1.9999), frame_at(3.5),
                                       frame_at(4.0)};
    const auto cards = cards_from_frames(bounds, frames);
    ASSERT_EQ(cards.size(), 3u);
    // A frame before the cycle's start lies on no card; frames on a bound
    // (within a millionth of a second) on both neighbours.
    EXPECT_EQ(times_of(cards[0].frames), (std::vector<double>{0.0, 0.5, 1.0, 1.0000005}));
    EXPECT_EQ(times_of(cards[1].frames), (std::vector<double>{1.0, 1.0000005, 1.5, 1.9999}));
    // The segment 2..3 has no frame: dropped, and the next card is number 3.
    EXPECT_EQ(cards[2].index, 3);
    EXPECT_DOUBLE_EQ(cards[2].start, 3.0);
    EXPECT_DOUBLE_EQ(cards[2].end, 4.0);
    EXPECT_EQ(times_of(cards[2].frames), (std::vector<double>{3.5, 4.0}));
    EXPECT_EQ(cards[0].index, 1);
    EXPECT_EQ(cards[1].index, 2);
    EXPECT_FALSE(cards[0].path.has_value());
}

TEST(EngineSampling, PicturesAreRgbAndAtMostMaxWidth) {
    cv::Mat blue(500, 1000, CV_8UC3, cv::Scalar(255, 0, 0)); // BGR
    const QImage wide = to_picture(blue);
    EXPECT_EQ(wide.size(), QSize(768, 384));
    EXPECT_EQ(wide.pixelColor(10, 10), QColor(0, 0, 255));
    // 1001 x 768 / 1536 = 500.5: the half goes to the even 500.
    EXPECT_EQ(to_picture(cv::Mat(1001, 1536, CV_8UC3, cv::Scalar(0, 0, 0))).size(), QSize(768, 500));
    EXPECT_EQ(to_picture(cv::Mat(180, 320, CV_8UC3, cv::Scalar(0, 0, 0))).size(), QSize(320, 180));
    EXPECT_EQ(to_picture(cv::Mat(500, 1000, CV_8UC3, cv::Scalar(0, 0, 0)), 400).size(), QSize(400, 200));

    // Rows whose bytes are no multiple of four: the picture pads each row, and
    // every pixel of every row still lands in its place.
    cv::Mat odd(3, 5, CV_8UC3);
    for (int y = 0; y < odd.rows; ++y)
        for (int x = 0; x < odd.cols; ++x) odd.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(10 * y), uchar(100 + x + y));
    const QImage padded = to_picture(odd);
    ASSERT_EQ(padded.size(), QSize(5, 3));
    for (int y = 0; y < odd.rows; ++y)
        for (int x = 0; x < odd.cols; ++x) EXPECT_EQ(padded.pixelColor(x, y), QColor(100 + x + y, 10 * y, x)) << x << "," << y;
}

// ---- on videos ----------------------------------------------------------------

TEST_F(EngineVideo, ProbeAndFailures) {
    const VideoMeta m = probe(*pauses_);
    EXPECT_DOUBLE_EQ(m.src_fps, 30.0);
    EXPECT_DOUBLE_EQ(m.duration, 8.0);
    EXPECT_EQ(m.width, kW);
    EXPECT_EQ(m.height, kH);

    const QString missing = dir_->filePath("missing.mp4");
    for (const auto &call : std::vector<std::function<void()>>{
             [&] { probe(missing); }, [&] { cycle_energy(missing, 0, 1); }, [&] { extract_at(missing, {0.0}); }}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const EngineError &e) {
            EXPECT_EQ(e.text(), QStringLiteral("동영상을 열 수 없습니다: ") + missing);
        }
    }
    try {
        select_cycle_segments(*pauses_, Cycle{1, 20.0, 22.0});
        ADD_FAILURE() << "no error";
    } catch (const EngineError &e) {
        EXPECT_EQ(e.text(), QStringLiteral("사이클 구간 첫 프레임을 읽지 못했습니다."));
    }
}

TEST_F(EngineVideo, EnergyComparesEveryOtherFrameOfTheRange) {
    const auto [series, fps] = cycle_energy(*pauses_, 1.0, 2.0);
    EXPECT_DOUBLE_EQ(fps, 30.0);
    ASSERT_EQ(series.size(), 15u); // frames 32, 34, ..., 60 against 30 and on
    EXPECT_EQ(series.front().first, 32);
    EXPECT_EQ(series.back().first, 60);
    // Frames 42..46 are one still picture: entries 44 and 46 are 0.
    for (const auto &[n, e] : series) {
        if (n == 44 || n == 46)
            EXPECT_EQ(e, 0.0);
        else
            EXPECT_GT(e, 0.0) << n;
    }
    const auto [still, still_fps] = cycle_energy(*still_, 0.0, 8.0);
    ASSERT_EQ(still.size(), 119u);
    for (const auto &[n, e] : still) EXPECT_EQ(e, 0.0);
}

TEST_F(EngineVideo, SegmentBoundsFallAtThePauses) {
    const Cycle cycle{7, 0.0, 8.0};
    for (double level : {1.0, 5.0, 10.0}) {
        SCOPED_TRACE(level);
        const auto cards = select_cycle_segments(*pauses_, cycle, level);
        ASSERT_EQ(cards.size(), 4u);
        EXPECT_DOUBLE_EQ(cards.front().start, 0.0);
        EXPECT_DOUBLE_EQ(cards.back().end, 8.0);
        for (size_t k = 0; k < cards.size(); ++k) {
            EXPECT_EQ(cards[k].index, static_cast<int>(k) + 1);
            if (k > 0) EXPECT_DOUBLE_EQ(cards[k].start, cards[k - 1].end);
            if (k < kPauses.size()) EXPECT_NEAR(cards[k].end, kPauses[k], 0.05);
            for (const Frame &f : cards[k].frames) {
                EXPECT_EQ(f.cycle_index, 7);
                EXPECT_GE(f.timestamp, cards[k].start - 0.01);
                EXPECT_LE(f.timestamp, cards[k].end + 0.01);
                EXPECT_EQ(f.image.size(), QSize(kW, kH));
                EXPECT_EQ(f.image.format(), QImage::Format_RGB888);
            }
        }
        // The pause at 6.0 s is cut at frame 180 exactly: that frame starts
        // card 4 and ends card 3.
        EXPECT_DOUBLE_EQ(cards[2].end, 6.0);
        EXPECT_DOUBLE_EQ(times_of(cards[2].frames).back(), 6.0);
        EXPECT_DOUBLE_EQ(times_of(cards[3].frames).front(), 6.0);
        // The end at 8.0 s is frame 240, past the last frame: not on any card.
        EXPECT_LT(times_of(cards[3].frames).back(), 8.0);
    }
}

TEST_F(EngineVideo, FetchedFramesMatchTheirNumbers) {
    // The stripes move by a known offset per frame: each fetched picture must
    // be the frame its timestamp names, whether reached by seeking or by reading on.
    const std::vector<double> offsets = pause_offsets();
    const auto frames = extract_at(*pauses_, {5.0, 1.0, 1.01, 0.5, 100.0, 1.05, 7.9}, 768);
    EXPECT_EQ(times_of(frames), (std::vector<double>{15 / 30.0, 30 / 30.0, 32 / 30.0, 150 / 30.0, 237 / 30.0}));
    cv::Mat expected(kH, kW, CV_8UC3);
    for (const Frame &f : frames) {
        const int n = static_cast<int>(std::lround(f.timestamp * kFps));
        paint_stripes(expected, offsets[n]);
        for (int x = 0; x < kW; x += 7)
            ASSERT_EQ(f.image.pixelColor(x, 90).red(), expected.at<cv::Vec3b>(90, x)[2]) << "frame " << n << " x " << x;
    }
}

// The cards the plain steps make: the energy, the cut, and a fetch of each
// card frame on its own.
std::vector<SegmentCard> plain_cards(const QString &video, const Cycle &cycle, double level) {
    const auto [energies, fps] = cycle_energy(video, cycle.start, cycle.end);
    const auto bounds = cycle_bounds(cycle.start, cycle.end, valley_times(energies, fps, level));
    return cards_from_frames(bounds, extract_at(video, bounds_timestamps(bounds)));
}

void expect_same_cards(const std::vector<SegmentCard> &cards, const std::vector<SegmentCard> &expected) {
    ASSERT_EQ(cards.size(), expected.size());
    ASSERT_GT(cards.size(), 1u);
    for (size_t k = 0; k < cards.size(); ++k) {
        EXPECT_EQ(cards[k].index, expected[k].index);
        EXPECT_EQ(cards[k].start, expected[k].start);
        EXPECT_EQ(cards[k].end, expected[k].end);
        ASSERT_EQ(times_of(cards[k].frames), times_of(expected[k].frames)) << "card " << k;
        for (size_t f = 0; f < cards[k].frames.size(); ++f)
            EXPECT_TRUE(cards[k].frames[f].image == expected[k].frames[f].image) << "card " << k << " frame " << f;
    }
}

TEST_F(EngineVideo, CardFramesAreTheOnesThePlainFetchGives) {
    // The cut takes its card frames from the read of the energy; the cards
    // must be the ones made from the plain steps, picture for picture: from
    // the start of the video or after a seek, at every split level, and with
    // an end past the last frame.
    const std::vector<std::pair<Cycle, double>> cases = {
        {{1, 0.0, 8.0}, 1.0}, {{2, 0.0, 8.0}, 10.0}, {{3, 1.01, 6.3}, 5.0}, {{4, 2.0, 8.0}, 5.0},
    };
    for (const auto &[cycle, level] : cases) {
        SCOPED_TRACE(::testing::Message() << cycle.index);
        expect_same_cards(select_cycle_segments(*pauses_, cycle, level), plain_cards(*pauses_, cycle, level));
    }
}

TEST_F(EngineVideo, CutReadsTheVideoOnceWithinItsMemory) {
    // The frames of the cycle are decoded once, by the energy scan, and the
    // cards come from that read. Under a smaller limit on the decoded frames
    // held, the ones let go are fetched afterwards from a second opening of
    // the file; the cards stay the same.
    const std::size_t frame = std::size_t{kW} * kH * 3;
    struct Case {
        Cycle cycle;
        std::size_t hold;
        int opens;
    } cases[] = {
        {{1, 0.0, 8.0}, CARD_FRAME_HOLD_BYTES, 1}, // the end bound lies past the last frame
        {{2, 1.01, 6.3}, CARD_FRAME_HOLD_BYTES, 1},
        {{3, 0.0, 8.0}, 4 * frame, 2},
        {{4, 1.01, 6.3}, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cycle.index);
        const auto expected = plain_cards(*pauses_, c.cycle, 5.0);
        FrameReadCounter counter;
        const auto cards = select_cycle_segments_holding(c.hold, *pauses_, c.cycle);
        EXPECT_EQ(counter.counts().opens, c.opens);
        if (c.opens == 1) {
            // Each frame of the range once, and the grab that finds the end.
            const long long first = static_cast<long long>(c.cycle.start * kFps);
            const long long last = std::min<long long>(static_cast<long long>(c.cycle.end * kFps), kFrames);
            EXPECT_EQ(counter.counts().grabs, last - first + 1);
        }
        expect_same_cards(cards, expected);
    }
}

TEST(EngineCutFrames, HeldAndSoughtCardFramesAgreeOnAnH264VideoWithBFrames) {
    // A camera's H.264 with B-frames, cut from a cycle that starts after the
    // first keyframe: the frames the scan holds come from its own read in
    // order, the ones let go from a seek; every card must show the picture
    // the plain fetch gives, whichever way it came, under any limit.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bframes.mp4"));
    ASSERT_TRUE(qortest::runFfmpeg(
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=s=480x270:r=30:d=8"), QStringLiteral("-vf"),
         QStringLiteral("drawbox=x='mod(t*200,400)':y=60:w=80:h=80:color=white:t=fill:enable='lt(mod(t,2),1)'"),
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
         QStringLiteral("-bf"), QStringLiteral("3"), QStringLiteral("-g"), QStringLiteral("30"),
         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path}))
        << "ffmpeg could not make the video";
    const Cycle cycle{1, 1.3, 7.6};
    const auto expected = plain_cards(path, cycle, 5.0);
    const std::size_t frame = std::size_t{480} * 270 * 3;
    for (const std::size_t hold : {CARD_FRAME_HOLD_BYTES, 3 * frame, std::size_t{0}}) {
        SCOPED_TRACE(hold);
        expect_same_cards(select_cycle_segments_holding(hold, path, cycle), expected);
    }
}

TEST_F(EngineVideo, ShortStillAndEmptyCycles) {
    // Fewer than 3 energy entries: one segment with its bounds and midpoint.
    auto cards = select_cycle_segments(*pauses_, Cycle{2, 1.0, 1.1});
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(times_of(cards[0].frames), (std::vector<double>{30 / 30.0, 32 / 30.0, 33 / 30.0}));

    // A still video has no valley at any level.
    cards = select_cycle_segments(*still_, Cycle{1, 0.5, 2.5}, 10.0);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(times_of(cards[0].frames), (std::vector<double>{0.5, 1.5, 2.5}));

    // A start snapped to its frame's own time can fall before the cycle.
    cards = select_cycle_segments(*still_, Cycle{1, 1.01, 2.0});
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_DOUBLE_EQ(cards[0].start, 1.01);
    EXPECT_EQ(times_of(cards[0].frames), (std::vector<double>{45 / 30.0, 60 / 30.0}));

    EXPECT_TRUE(select_cycle_segments(*still_, Cycle{1, 2.0, 2.0}).empty());
    EXPECT_TRUE(select_cycle_segments(*still_, Cycle{1, 2.0, 1.0}).empty());
}

TEST_F(EngineVideo, ProgressAndCancel) {
    std::vector<int> percents;
    select_cycle_segments(*pauses_, Cycle{1, 0.0, 8.0}, 5.0, MIN_SEG_SEC, 768, [&](int p) { percents.push_back(p); });
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
    EXPECT_GT(percents.size(), 10u);

    int polls = 0;
    EXPECT_THROW(select_cycle_segments(*pauses_, Cycle{1, 0.0, 8.0}, 5.0, MIN_SEG_SEC, 768, {},
                                       [&] { return ++polls > 20; }),
                 MotionCancelled);
    EXPECT_EQ(polls, 21);
    EXPECT_STREQ(MotionCancelled().what(), "Cancelled by user");
}

// ---- memory of a cut ----------------------------------------------------------

namespace {


// The resident size before a cut of a whole video, its peak during the cut
// and the size once the cards are gone, MiB above the first. Every cut in the
// program follows a read of the same video (the cycle scan), so the decoder's
// own buffers are in the process before it starts.
struct CutMemory {
    double peak = 0.0;
    double after = 0.0;
    std::size_t frames = 0;
    int opens = 0;
};

CutMemory measure_cut(const QString &video, double seconds) {
    cycle_energy(video, 0.0, seconds);
    CutMemory m;
    const long long before = qortest::statusKib("VmRSS");
    EXPECT_TRUE(qortest::resetPeakResidentSize());
    {
        FrameReadCounter counter;
        const auto cards = select_cycle_segments(video, Cycle{1, 0.0, seconds});
        m.peak = static_cast<double>(qortest::statusKib("VmHWM") - before) / 1024.0;
        m.opens = counter.counts().opens;
        for (const auto &c : cards) m.frames += c.frames.size();
    }
    m.after = static_cast<double>(qortest::statusKib("VmRSS") - before) / 1024.0;
    return m;
}

constexpr char kCutProbeVideo[] = "QOR_CUT_MEMORY_VIDEO";
constexpr char kCutProbeSeconds[] = "QOR_CUT_MEMORY_SECONDS";

} // namespace

// One cut measured in a run of this program of its own, started by the test
// below: the C library's heaps of a process that ran other tests first hold
// what those left, in an order that changes from run to run.
TEST(EngineCutMemoryProbe, OneCut) {
    const QString video = qEnvironmentVariable(kCutProbeVideo);
    if (video.isEmpty()) GTEST_SKIP() << "started by EngineCutMemory with a video";
    const CutMemory m = measure_cut(video, qEnvironmentVariable(kCutProbeSeconds).toDouble());
    std::printf("cut-memory %.1f %.1f %zu %d\n", m.peak, m.after, m.frames, m.opens);
}

namespace {

// Full-size H.264 videos of constant small motion with a large moving block
// every few seconds, one keyframe a second, as a camera on a line gives them.
class EngineCutMemory : public ::testing::Test {
protected:
    static QString make(const QString &name, const char *size, int fps, int seconds) {
        const QString path = dir_->filePath(name + QStringLiteral(".mp4"));
        const bool ok = qortest::runFfmpeg(
            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("testsrc2=s=%1:r=%2:d=%3").arg(QLatin1String(size)).arg(fps).arg(seconds),
             QStringLiteral("-vf"),
             QStringLiteral("drawbox=x='mod(t*400,1600)':y=300:w=300:h=300:color=white:t=fill:enable='lt(mod(t,3),1)'"),
             QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
             QStringLiteral("-g"), QString::number(fps), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path},
            600000);
        return ok ? path : QString();
    }
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        hd_ = new QString(make(QStringLiteral("hd"), "1920x1080", 30, 12));
        uhd_ = new QString(make(QStringLiteral("uhd"), "3840x2160", 10, 6));
    }
    static void TearDownTestSuite() {
        delete hd_;
        delete uhd_;
        delete dir_;
    }

    // The figures of the probe above run on the video.
    static std::optional<CutMemory> probe(const QString &video, double seconds) {
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kCutProbeVideo), video);
        env.insert(QString::fromLatin1(kCutProbeSeconds), QString::number(seconds));
        run.setProcessEnvironment(env);
        run.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                  {QStringLiteral("--gtest_filter=EngineCutMemoryProbe.OneCut")});
        if (!run.waitForFinished(600000) || run.exitCode() != 0) return std::nullopt;
        for (const QByteArray &line : run.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> v = line.split(' ');
            if (v.size() == 5 && v[0] == "cut-memory")
                return CutMemory{v[1].toDouble(), v[2].toDouble(), static_cast<std::size_t>(v[3].toULongLong()),
                                 v[4].toInt()};
        }
        return std::nullopt;
    }

    static QTemporaryDir *dir_;
    static QString *hd_;
    static QString *uhd_;
};
QTemporaryDir *EngineCutMemory::dir_ = nullptr;
QString *EngineCutMemory::hd_ = nullptr;
QString *EngineCutMemory::uhd_ = nullptr;

} // namespace

TEST_F(EngineCutMemory, ACutGivesBackWhatItHeldAndHoldsTheSameAtAnySize) {
    // The decoded frames a cut holds stay under one cap whatever the video's
    // size; once the cards are gone the process is back near its size before.
    // At either size the cap is reached, so frames let go are fetched again
    // from a second opening of the file.
    ASSERT_FALSE(hd_->isEmpty()) << "ffmpeg could not make the 1080p video";
    ASSERT_FALSE(uhd_->isEmpty()) << "ffmpeg could not make the 4K video";
    for (const auto &[video, seconds] : {std::pair{*hd_, 12.0}, std::pair{*uhd_, 6.0}}) {
        SCOPED_TRACE(video.toStdString());
        const std::optional<CutMemory> m = probe(video, seconds);
        ASSERT_TRUE(m) << "the probe did not run";
        std::printf("cut of %s: peak %+.0f MiB, after %+.0f MiB, %zu card frames, %d opens\n",
                    qUtf8Printable(QFileInfo(video).fileName()), m->peak, m->after, m->frames, m->opens);
        EXPECT_GT(m->frames, 10u);
        EXPECT_EQ(m->opens, 2);
        EXPECT_LE(m->peak, 200.0);
        EXPECT_LE(m->after, 30.0);
    }
}

// ---- image cards and part sheets --------------------------------------------

TEST_F(EngineCards, CardSizesNamesAndOldFiles) {
    QTemporaryDir dir;
    const QString out = dir.filePath("cards");
    ASSERT_TRUE(QDir().mkpath(out));
    for (const char *name : {"card_007.jpg", "card_001.jpg", "parts_000.jpg", "card_1.png", "notes.txt"})
        ASSERT_TRUE(qortest::writeFile(QDir(out).filePath(name), "old"));

    auto card = [](int index, int frames, QSize size) {
        SegmentCard c;
        c.index = index;
        for (int k = 0; k < frames; ++k) c.frames.push_back(frame_at(1.0 + k * 0.25, QColor(200, 40, 40), size));
        return c;
    };
    std::vector<SegmentCard> cards = {card(1, 5, {768, 432}), card(2, 1, {768, 432}), card(4, 4, {1000, 333}),
                                      card(5, 0, {768, 432})};
    const auto paths = build_segment_cards(cards, out);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], QDir(out).filePath("card_001.jpg"));
    EXPECT_EQ(paths[1], QDir(out).filePath("card_002.jpg"));
    EXPECT_EQ(paths[2], QDir(out).filePath("card_004.jpg"));
    EXPECT_EQ(cards[0].path, paths[0]);
    EXPECT_EQ(cards[2].path, paths[2]);
    EXPECT_FALSE(cards[3].path.has_value());
    QStringList left = QDir(out).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(left, (QStringList{"card_001.jpg", "card_002.jpg", "card_004.jpg", "card_1.png", "notes.txt",
                                 "parts_000.jpg"}));

    // 5 frames: 4 columns, 2 rows of 480 x 270; the last three cells of the
    // second row stay background.
    const QImage five(paths[0]);
    ASSERT_EQ(five.size(), QSize(1920, 540));
    EXPECT_TRUE(near(five, 240, 200, QColor(200, 40, 40)));
    EXPECT_TRUE(near(five, 240, 400, QColor(200, 40, 40)));
    for (int col = 1; col < 4; ++col) EXPECT_TRUE(near(five, col * 480 + 240, 405, QColor(20, 20, 20))) << col;
    // The label sits on a black box at each cell's corner, its text in yellow.
    EXPECT_TRUE(near(five, 481, 1, QColor(0, 0, 0), 40));
    int yellow = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 480; x < 620; ++x) yellow += near(five, x, y, QColor(255, 255, 0), 70) ? 1 : 0;
    EXPECT_GT(yellow, 20);
    EXPECT_EQ(QImage(paths[1]).size(), QSize(480, 270));
    // 1000 x 333 frames: cells of 480 x round(159.84) = 160.
    EXPECT_EQ(QImage(paths[2]).size(), QSize(1920, 160));
    // A real JPEG file.
    EXPECT_TRUE(qortest::readFile(paths[0]).startsWith("\xFF\xD8\xFF"));

    // A second run with fewer cards leaves none of the first run's cards.
    std::vector<SegmentCard> one = {card(1, 2, {320, 180})};
    build_segment_cards(one, out, 240);
    left = QDir(out).entryList({"card_*.jpg"}, QDir::Files, QDir::Name);
    EXPECT_EQ(left, QStringList{"card_001.jpg"});
    EXPECT_EQ(QImage(QDir(out).filePath("card_001.jpg")).size(), QSize(480, 135));
}

TEST_F(EngineCards, FolderThatCannotBeMadeFails) {
    QTemporaryDir dir;
    const QString file = dir.filePath("plain");
    ASSERT_TRUE(qortest::writeFile(file, "x"));
    std::vector<SegmentCard> cards;
    EXPECT_THROW(build_segment_cards(cards, file + "/cards"), EngineError);
    EXPECT_THROW(build_part_reference_sheets(ojson::array(), file + "/parts"), EngineError);
}

TEST_F(EngineCards, PartSheetsGridScalingAndSkippedEntries) {
    QTemporaryDir dir;
    const QString out = dir.filePath("parts");
    ASSERT_TRUE(qortest::writeFile(QDir(out).filePath("parts_005.jpg"), "old"));

    ojson refs = ojson::array();
    // First cell: a 640 x 240 snapshot, scaled to 320 x 120 and centred.
    refs.push_back({{"part_name", " Bracket "}, {"image_png_b64", png_b64(solid(640, 240, Qt::red)).toStdString()}});
    // Second: a small snapshot keeps its size, centred.
    refs.push_back({{"label", "볼트"}, {"image_png_b64", png_b64(solid(100, 50, Qt::blue)).toStdString()}});
    // Skipped: no name, no picture, no base64, not a picture.
    refs.push_back({{"image_png_b64", png_b64(solid(10, 10, Qt::green)).toStdString()}});
    refs.push_back({{"name", "nut"}});
    refs.push_back({{"name", "nut"}, {"image_png_b64", "!!!not base64"}});
    refs.push_back({{"name", "nut"}, {"image_png_b64", QByteArray("not a png").toBase64().toStdString()}});
    refs.push_back("not an object");
    for (int i = 0; i < 15; ++i)
        refs.push_back({{"name", "part " + std::to_string(i)},
                        {"image_png_b64", (" " + png_b64(solid(320, 240, Qt::darkGreen)) + " ").toStdString()}});

    const auto paths = build_part_reference_sheets(refs, out);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], QDir(out).filePath("parts_000.jpg"));
    EXPECT_EQ(paths[1], QDir(out).filePath("parts_001.jpg"));
    EXPECT_FALSE(QFile::exists(QDir(out).filePath("parts_005.jpg")));

    const QImage first(paths[0]);
    ASSERT_EQ(first.size(), QSize(1280, 960));
    // Cell 0: red from y 60 to 180, background above and below.
    EXPECT_TRUE(near(first, 160, 120, Qt::red));
    EXPECT_TRUE(near(first, 200, 64, Qt::red));
    EXPECT_TRUE(near(first, 200, 40, QColor(20, 20, 20)));
    EXPECT_TRUE(near(first, 200, 210, QColor(20, 20, 20)));
    // Cell 1: a 100 x 50 blue block centred at (320 + 160, 120).
    EXPECT_TRUE(near(first, 480, 120, Qt::blue));
    EXPECT_TRUE(near(first, 480 - 45, 120, Qt::blue));
    EXPECT_TRUE(near(first, 480 - 60, 120, QColor(20, 20, 20)));
    EXPECT_TRUE(near(first, 480, 120 + 35, QColor(20, 20, 20)));
    // Sheet 2 holds the 17th cell alone.
    EXPECT_EQ(QImage(paths[1]).size(), QSize(1280, 240));

    EXPECT_TRUE(build_part_reference_sheets(ojson::array(), out).empty());
    EXPECT_TRUE(QDir(out).entryList({"parts_*.jpg"}, QDir::Files).isEmpty());
}

TEST_F(EngineCards, CaptionFontsFollowTheScript) {
    EXPECT_EQ(caption_font_files(QStringLiteral("볼트 A")).front(), "malgun.ttf");
    EXPECT_EQ(caption_font_files(QStringLiteral("螺栓")).front(), "msyh.ttc");
    EXPECT_EQ(caption_font_files(QStringLiteral("Bracket")).front(), "arial.ttf");
    EXPECT_EQ(caption_font_files(QStringLiteral("ㄱ")).front(), "arial.ttf"); // a jamo is no syllable
    EXPECT_EQ(card_label_font_files(), (QStringList{"arial.ttf", "malgun.ttf", "DejaVuSans.ttf"}));
    EXPECT_EQ(label_pixel_size(480), 26);
    EXPECT_EQ(label_pixel_size(320), 17);
    EXPECT_EQ(label_pixel_size(100), 14);
    EXPECT_EQ(card_file_name(7), "card_007.jpg");
    EXPECT_EQ(card_file_name(1234), "card_1234.jpg");
    EXPECT_EQ(sheet_file_name(0), "parts_000.jpg");

    // A file in the working folder wins over the system's copy.
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const auto system_copy = find_font_file("DejaVuSans.ttf");
    ASSERT_TRUE(system_copy.has_value()) << "fonts-dejavu-core missing";
    ASSERT_TRUE(QFile::copy(*system_copy, dir.filePath("DejaVuSans.ttf")));
    EXPECT_EQ(find_font_file("DejaVuSans.ttf"), QDir(dir.path()).absoluteFilePath("DejaVuSans.ttf"));
    QDir::setCurrent(previous);
    EXPECT_FALSE(find_font_file("no-such-font.ttf").has_value());
}

// A Korean part name must come out as Hangul, not as a row of the font's
// missing-glyph boxes.
TEST_F(EngineCards, KoreanCaptionIsDrawnWithGlyphs) {
    const QString name = QStringLiteral("볼트 체결");
    const QFont font = load_font(caption_font_files(name), 17, name);
    ASSERT_TRUE(font.family().contains("CJK")) << font.family().toStdString() << ": fonts-noto-cjk missing";

    QImage caption = solid(320, 40, QColor(20, 20, 20));
    draw_label(caption, 0, 0, name, font);

    // The same places drawn with glyph 0 (the missing-glyph box) of that font.
    const auto path = find_font_file("NotoSansCJK-Regular.ttc");
    ASSERT_TRUE(path.has_value());
    QRawFont raw(*path, 17);
    ASSERT_TRUE(raw.isValid());
    QImage boxes = solid(320, 40, QColor(20, 20, 20));
    {
        const QList<quint32> real = raw.glyphIndexesForString(name);
        ASSERT_EQ(real.size(), name.size());
        for (quint32 g : real) EXPECT_NE(g, 0u) << "the font lacks a Hangul glyph";
        QList<quint32> missing(real.size(), 0);
        QList<QPointF> positions;
        qreal x = 3;
        for (const QPointF &adv : raw.advancesForGlyphIndexes(missing)) {
            positions << QPointF(x, 3 + raw.ascent());
            x += adv.x();
        }
        QGlyphRun run;
        run.setRawFont(raw);
        run.setGlyphIndexes(missing);
        run.setPositions(positions);
        QPainter p(&boxes);
        p.fillRect(QRect(0, 0, static_cast<int>(x) + 3, static_cast<int>(raw.ascent() + raw.descent()) + 6), Qt::black);
        p.setPen(QColor(255, 255, 0));
        p.drawGlyphRun(QPointF(0, 0), run);
    }

    int yellow = 0, differing = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 320; ++x) {
            const QColor a = caption.pixelColor(x, y);
            if (a.red() > 128 && a.green() > 128 && a.blue() < 100) ++yellow;
            if (a != boxes.pixelColor(x, y)) ++differing;
        }
    EXPECT_GT(yellow, 40) << "the caption area is blank";
    EXPECT_GT(differing, 100) << "the caption looks like missing-glyph boxes";
}

// ---- element rows -------------------------------------------------------------

TEST(EngineRows, DecomposedCycleBetweenOneLineRows) {
    Analysis a;
    a.video_name = QStringLiteral("line3_station2");
    // Given out of order: rows come in ascending cycle number.
    a.cycles = {
        Cycle{4, 30.0, 45.5, {}, false, QStringLiteral("이상치(중앙값 10.0s ±30% 초과)")},
        Cycle{1, 0.0, 10.004, {}, false, QStringLiteral("첫 사이클")},
        Cycle{3, 20.0, 30.0, {}, true, {}},
        Cycle{2, 10.004, 20.0, {}, true, {}},
        Cycle{5, 45.5, 50.0, {}, false, QStringLiteral("마지막 사이클")},
    };
    CycleDetail d{3, 20.0, 30.0, QStringLiteral("유효 3개 중 사이클타임 중앙값(10.0s) 최근접"), {}};
    d.elements = {
        Segment{20.0, 21.125, QStringLiteral("부품 집기"), "VA", std::nullopt, QStringLiteral("note"), QStringLiteral("조립")},
        Segment{21.125, 22.675, QStringLiteral("이동"), "NVA", QStringLiteral("운반(Transport)"), {}, QStringLiteral("운반")},
        Segment{22.675, 25.0, QStringLiteral("체결"), "VA", std::nullopt, {}, QStringLiteral("조립")},
        Segment{25.0, 26.5, QStringLiteral("확인"), "BVA", std::nullopt, {}, {}},
        Segment{26.5, 26.0, QStringLiteral("대기"), "NVA", QStringLiteral("대기(Waiting)"), {}, QStringLiteral("대기")},
        Segment{26.5, 30.0, QStringLiteral("배출"), "BVA", std::nullopt, {}, QStringLiteral("배출")},
    };
    // An empty decomposition of cycle 2 counts as none.
    a.cycle_details = {CycleDetail{2, 10.0, 20.0, {}, {}}, d};
    a.cycle_detail = d;

    const ojson expected = ojson::parse(R"JSON([
        [false, "", "line3_station2", 1, "", "첫 사이클", 0.0, 10.0, 10.0, ""],
        [false, "", "line3_station2", 2, "", "사이클타임 산정대상", 10.0, 20.0, 10.0, ""],
        [true, 1, "line3_station2", 3, "조립", "부품 집기", 20.0, 21.12, 1.12, "VA"],
        [true, 1, "line3_station2", 3, "운반", "이동", 21.12, 22.68, 1.55, "NVA"],
        [true, 1, "line3_station2", 3, "조립", "체결", 22.68, 25.0, 2.32, "VA"],
        [true, 1, "line3_station2", 3, "-", "확인", 25.0, 26.5, 1.5, "BVA"],
        [true, 1, "line3_station2", 3, "대기", "대기", 26.5, 26.0, 0.0, "NVA"],
        [true, 1, "line3_station2", 3, "배출", "배출", 26.5, 30.0, 3.5, "BVA"],
        [false, "", "line3_station2", 4, "", "이상치(중앙값 10.0s ±30% 초과)", 30.0, 45.5, 15.5, ""],
        [false, "", "line3_station2", 5, "", "마지막 사이클", 45.5, 50.0, 4.5, ""]
    ])JSON");
    const ojson rows = element_rows_json(a);
    EXPECT_EQ(rows, expected) << rows.dump(1);
    EXPECT_TRUE(rows[2][1].is_number_integer());
    EXPECT_TRUE(rows[0][6].is_number_float());

    // The AI import reads these rows into the unit's work rows.
    const auto unit_rows = convert_vidwork_rows_to_unit_rows(QStringLiteral("U1"), ojson::object(), rows);
    ASSERT_EQ(unit_rows.size(), 10u);
    EXPECT_EQ(unit_rows[2].cycle, 3);
    EXPECT_EQ(unit_rows[2].type, "VA");

    EXPECT_TRUE(element_rows(Analysis{}).empty());
    // A cycle without an exclusion reason that is not valid: empty motion.
    Analysis b;
    b.cycles = {Cycle{1, 0.0, 1.0, {}, false, {}}};
    EXPECT_EQ(element_rows(b)[0].unit_motion, "");
}
