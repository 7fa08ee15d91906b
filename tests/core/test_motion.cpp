#include "app/i18n.h"
#include "app/vidwork/classification.h"
#include "app/vidwork/frame_reader.h"
#include "app/vidwork/frame_sampler.h"
#include "app/vidwork/motion.h"
#include "app/vidwork/work_area.h"
#include "synthetic_video.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <functional>
#include <vector>

using namespace qor;
using namespace qor::vidwork;

namespace {

class VideoDir : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        const qortest::BlockBursts plan = qortest::sevenCycleBursts();
        bursts_ = new QString(qortest::writeVideo(*dir_, "bursts", qortest::kSevenCycleFrames,
                                                  [&](int i, cv::Mat &m) { plan.paint(i, m); }));
        still_ = new QString(qortest::writeVideo(*dir_, "still", 360, [](int, cv::Mat &m) {
            cv::rectangle(m, cv::Rect(100, 50, 40, 40), cv::Scalar(200, 200, 200), cv::FILLED);
        }));
    }
    static void TearDownTestSuite() {
        delete bursts_;
        delete still_;
        delete dir_;
    }
    void SetUp() override {
        ASSERT_FALSE(bursts_->isEmpty());
        ASSERT_FALSE(still_->isEmpty());
        i18n::set_language(i18n::kEnglish);
    }
    void TearDown() override { i18n::set_language(i18n::kEnglish); }

    static QTemporaryDir *dir_;
    static QString *bursts_;
    static QString *still_;
};
QTemporaryDir *VideoDir::dir_ = nullptr;
QString *VideoDir::bursts_ = nullptr;
QString *VideoDir::still_ = nullptr;

std::vector<std::pair<double, double>> spans(const std::vector<Cycle> &cycles) {
    std::vector<std::pair<double, double>> out;
    for (const auto &c : cycles) out.emplace_back(c.start, c.end);
    return out;
}

} // namespace

// ---- pure parts -------------------------------------------------------------

TEST(MotionRules, FrameStepHalvesToEven) {
    const std::pair<double, int> cases[] = {{25, 2}, {15, 2}, {35, 4}, {45, 4}, {5, 1}, {30, 3}, {10, 1}, {1, 1}};
    for (const auto &[fps, step] : cases) EXPECT_EQ(motion_frame_step(fps), step) << fps;
}

TEST(MotionRules, RegionCropTruncatesAndChecks) {
    struct Case {
        MotionRoi roi;
        PixelRect rect;
    } cases[] = {
        {{0, 0, 1, 1}, {0, 0, 320, 180}},
        {{0.25, 0.5, 0.75, 1.0}, {80, 90, 240, 180}},
        {{0.1234, 0.0, 0.1240, 0.001}, {39, 0, 40, 1}},  // at least one pixel
        {{0.999, 0.999, 1.0, 1.0}, {319, 179, 320, 180}},
    };
    const cv::Mat frame(180, 320, CV_8UC3, cv::Scalar(0, 0, 0));
    for (const auto &c : cases) {
        EXPECT_EQ(roi_pixel_rect(c.roi, 320, 180), c.rect);
        const cv::Mat cut = crop_roi(frame, c.roi);
        EXPECT_EQ(cut.cols, c.rect.right - c.rect.left);
        EXPECT_EQ(cut.rows, c.rect.bottom - c.rect.top);
    }
    const MotionRoi bad[] = {{0.5, 0, 0.5, 1}, {0, 0, 1.01, 1}, {-0.1, 0, 1, 1}, {0, 0.6, 1, 0.5}};
    for (const auto &roi : bad) {
        EXPECT_FALSE(roi.is_valid());
        try {
            crop_roi(frame, roi);
            ADD_FAILURE() << "no region error";
        } catch (const MotionError &e) {
            EXPECT_EQ(e.text(), motion_roi_error_text());
        }
    }
    i18n::set_language(i18n::kKorean);
    EXPECT_EQ(motion_roi_error_text(), QStringLiteral("ROI는 0~1 범위의 x1,y1,x2,y2 이고 x1<x2, y1<y2 여야 합니다."));
    EXPECT_EQ(motion_compute_error_text(), QStringLiteral("모션을 계산할 수 없습니다."));
    EXPECT_EQ(motion_open_error_text("a.mp4"), QStringLiteral("동영상을 열 수 없습니다: a.mp4"));
    i18n::set_language(i18n::kEnglish);
}

TEST(MotionRules, RotationTurnsByQuarters) {
    // 2 x 3 picture with one marked pixel at the top-left corner.
    cv::Mat m(2, 3, CV_8UC1, cv::Scalar(0));
    m.at<uchar>(0, 0) = 255;
    struct Case {
        int degrees;
        int rows, cols;
        cv::Point marked; // x, y
    } cases[] = {
        {0, 2, 3, {0, 0}},   {90, 3, 2, {1, 0}},  {450, 3, 2, {1, 0}},  {180, 2, 3, {2, 1}},
        {270, 3, 2, {0, 2}}, {-90, 3, 2, {0, 2}}, {45, 2, 3, {0, 0}},
    };
    for (const auto &c : cases) {
        const cv::Mat r = rotate_frame(m, c.degrees);
        ASSERT_EQ(r.rows, c.rows) << c.degrees;
        ASSERT_EQ(r.cols, c.cols) << c.degrees;
        EXPECT_EQ(r.at<uchar>(c.marked), 255) << c.degrees;
    }
}

TEST(MotionRules, DominantPeriod) {
    auto pulses = [](int n, int period, int width) {
        std::vector<double> s(n, 0.0);
        for (int i = 0; i < n; ++i)
            if (i % period < width) s[i] = 5.0;
        return s;
    };
    EXPECT_EQ(dominant_period(pulses(300, 60, 10), 10.0), std::optional<double>(6.0));
    EXPECT_EQ(dominant_period(pulses(300, 45, 8), 12.5), std::optional<double>(45 / 12.5));
    // Constant signal, and signals too short for the 3 s lag.
    EXPECT_EQ(dominant_period(std::vector<double>(200, 2.0), 10.0), std::nullopt);
    EXPECT_EQ(dominant_period(pulses(31, 5, 2), 10.0), std::nullopt);
    EXPECT_NE(dominant_period(pulses(32, 5, 2), 10.0), std::nullopt);
}

TEST(MotionRules, MovingAverageCentredWithZeroEnds) {
    const std::vector<double> s = {1, 2, 3, 4, 5};
    // Odd window: k-1..k+1.
    EXPECT_EQ(moving_average(s, 3), (std::vector<double>{1, 2, 3, 4, 3}));
    // Even window reaches one further back: k-2..k+1.
    EXPECT_EQ(moving_average(s, 4), (std::vector<double>{3 / 4.0, 6 / 4.0, 10 / 4.0, 14 / 4.0, 12 / 4.0}));
    EXPECT_EQ(moving_average(s, 1), s);
    EXPECT_EQ(moving_average(s, 0), s);
    // Longer than the signal: still one value per sample.
    EXPECT_EQ(moving_average({3, 3}, 6).size(), 2u);
}

TEST(MotionRules, PeaksSpacingThresholdAndTies) {
    // Two equally high peaks 3 samples apart with spacing int(1.0 * 0.55 * 10) = 5:
    // only the earlier is kept; the far one stays.
    std::vector<double> s(30, 0.0);
    s[5] = 4;
    s[8] = 4;
    s[20] = 3;
    EXPECT_EQ(motion_peaks(s, 10.0, 1.0), (std::vector<int>{5, 20}));
    // A higher later peak wins over an earlier lower one.
    s[8] = 6;
    EXPECT_EQ(motion_peaks(s, 10.0, 1.0), (std::vector<int>{8, 20}));
    // A plateau peaks at its last sample; the first and last samples never peak.
    EXPECT_EQ(motion_peaks({3, 1, 2, 2, 2, 1, 3}, 10.0, 0.1), (std::vector<int>{4}));
    // Values not above 0.9 of the mean (here 2.1) are no peaks.
    EXPECT_EQ(motion_peaks({0, 10, 0, 0.5, 0}, 10.0, 0.1), (std::vector<int>{1}));
}

TEST(MotionRules, CyclesFromSignalHeadAndTail) {
    // No peak: one cycle over the whole signal when it is longer than half a period.
    const auto flat = cycles_from_motion(std::vector<double>(50, 1.0), 10.0, 8.0, 0.1);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat[0], (Cycle{1, 0.0, 5.0, QStringLiteral("사이클 1"), true, {}}));
    EXPECT_TRUE(cycles_from_motion(std::vector<double>(40, 1.0), 10.0, 8.0, 0.1).empty());

    // Peaks at 2.0 and 8.0 s in a 10 s signal (period 6, window 1): 2.0 is not
    // more than 3.0 after 0 and 10 is not more than 3.0 after 8.0, so no ends
    // are added.
    std::vector<double> s(100, 0.0);
    s[20] = 5;
    s[80] = 5;
    EXPECT_EQ(spans(cycles_from_motion(s, 10.0, 6.0, 0.1)), (std::vector<std::pair<double, double>>{{2.0, 8.0}}));
    // Peaks at 3.5 and 6.4 s: both ends are more than half a period (2.5) away.
    std::vector<double> t(100, 0.0);
    t[35] = 5;
    t[64] = 5;
    EXPECT_EQ(spans(cycles_from_motion(t, 10.0, 5.0, 0.1)),
              (std::vector<std::pair<double, double>>{{0.0, 3.5}, {3.5, 6.4}, {6.4, 10.0}}));
    // At 12.5 samples a second (a 25 fps source) a peak at sample 26 is 2.08 s
    // and 50 samples are 4.0 s.
    std::vector<double> u(50, 0.0);
    u[26] = 5;
    const auto c = cycles_from_motion(u, 12.5, 3.0, 0.08);
    EXPECT_EQ(spans(c), (std::vector<std::pair<double, double>>{{0.0, 2.08}, {2.08, 4.0}}));
    EXPECT_EQ(c[1].label, QStringLiteral("사이클 2"));
}

// ---- over videos ------------------------------------------------------------

TEST_F(VideoDir, SignalSamplesEveryStepFrame) {
    QTemporaryDir dir;
    // 30 fps: frames 0, 3, 6, ... are sampled. Only the unsampled frames
    // flash, and sampled frame 30 (sample index 10) carries a block.
    const QString path = qortest::writeVideo(dir, "step", 60, [](int i, cv::Mat &m) {
        if (i % 3 != 0) m.setTo(cv::Scalar(255, 255, 255));
        if (i == 30) cv::rectangle(m, cv::Rect(0, 0, 160, 90), cv::Scalar(210, 210, 210), cv::FILLED);
    });
    ASSERT_FALSE(path.isEmpty());
    const MotionSignal sig = compute_motion(path);
    EXPECT_DOUBLE_EQ(sig.rate, 10.0);
    ASSERT_EQ(sig.values.size(), 19u);
    for (size_t k = 0; k < sig.values.size(); ++k) {
        if (k == 9 || k == 10) {
            EXPECT_NEAR(sig.values[k], (210 - 30) / 4.0, 0.5) << k;
        } else {
            EXPECT_EQ(sig.values[k], 0.0) << k;
        }
    }
    const QString p25 = qortest::writeVideo(dir, "p25", 100, [](int, cv::Mat &) {}, {320, 180, 25});
    const MotionSignal s25 = compute_motion(p25);
    EXPECT_DOUBLE_EQ(s25.rate, 12.5);
    EXPECT_EQ(s25.values.size(), 49u);
}

TEST_F(VideoDir, BurstBoundariesAtSplitLevels) {
    // Level 5: smoothing 0.5 s = 5 samples; each 20-sample burst's smoothed
    // plateau ends 17 samples after its start. Level 10: 10 samples, a single
    // top 15 samples after the start. The first peak is more than half a
    // period after 0 and the video (39.9 s of signal) ends more than half a
    // period after the last, so both ends are added.
    struct Case {
        double level;
        std::vector<std::pair<double, double>> spans;
    } cases[] = {
        {5, {{0.0, 5.7}, {5.7, 11.7}, {11.7, 17.9}, {17.9, 23.7}, {23.7, 30.1}, {30.1, 35.7}, {35.7, 39.9}}},
        {10, {{0.0, 5.5}, {5.5, 11.5}, {11.5, 17.7}, {17.7, 23.5}, {23.5, 29.9}, {29.9, 35.5}, {35.5, 39.9}}},
    };
    for (const auto &c : cases) {
        const DetectionResult r =
            detect_cycles(*bursts_, std::nullopt, split_level_values(c.level).cycle_smoothing);
        ASSERT_TRUE(r.period.has_value());
        EXPECT_NEAR(*r.period, 6.0, 0.3);
        EXPECT_EQ(spans(r.cycles), c.spans) << c.level;
        for (size_t i = 0; i < r.cycles.size(); ++i) EXPECT_EQ(r.cycles[i].index, static_cast<int>(i) + 1);
    }
}

TEST_F(VideoDir, StillAndShortVideosTakeTheFallbackPeriod) {
    // A still picture has no period: no peak, so one cycle over the 12 s.
    const DetectionResult still = detect_cycles(*still_, std::nullopt, 0.5);
    EXPECT_EQ(still.period, std::nullopt);
    EXPECT_EQ(spans(still.cycles), (std::vector<std::pair<double, double>>{{0.0, 11.9}}));

    // Three seconds with one burst: too short for a period; with the 8 s
    // fallback neither end is more than 4 s from the one peak, so no cycle.
    QTemporaryDir dir;
    qortest::BlockBursts b;
    b.bursts = {{30, 30}};
    const QString path = qortest::writeVideo(dir, "short", 90, [&](int i, cv::Mat &m) { b.paint(i, m); });
    const DetectionResult r = detect_cycles(path, std::nullopt, 0.5);
    EXPECT_EQ(r.period, std::nullopt);
    EXPECT_TRUE(r.cycles.empty());
}

TEST_F(VideoDir, RegionInUnrotatedPicture) {
    // Motion only in the top-left quarter of the stored picture.
    QTemporaryDir dir;
    qortest::BlockBursts b;
    b.bursts = {{10, 20}};
    b.x0 = 20;
    b.y0 = 10;
    b.size = 30;
    const QString path =
        qortest::writeVideo(dir, "corner", 40, [&](int i, cv::Mat &m) { b.paint(i, m); }, {320, 180, 10});
    auto total = [&](const MotionRoi &roi, int rotation) {
        double sum = 0;
        for (double v : compute_motion(path, roi, {}, rotation).values) sum += v;
        return sum;
    };
    for (int rotation : {0, 90, 180, -90}) {
        EXPECT_GT(total({0, 0, 0.5, 0.5}, rotation), 0.0) << rotation;
        EXPECT_EQ(total({0.5, 0, 1, 1}, rotation), 0.0) << rotation;
        EXPECT_EQ(total({0, 0.5, 1, 1}, rotation), 0.0) << rotation;
    }
    try {
        compute_motion(path, MotionRoi{0.5, 0, 0.5, 1});
        ADD_FAILURE() << "no region error";
    } catch (const MotionError &e) {
        EXPECT_EQ(e.text(), motion_roi_error_text());
    }
}

TEST_F(VideoDir, ProgressAndCancel) {
    // 1200 frames: a report every 24 grabbed frames (2 %, 4 %, ... capped at
    // 99), then 100 at the end.
    std::vector<int> reports;
    compute_motion(*bursts_, std::nullopt, [&](int p) { reports.push_back(p); });
    ASSERT_EQ(reports.size(), 51u);
    EXPECT_EQ(reports.front(), 2);
    EXPECT_EQ(reports[48], 98);
    EXPECT_EQ(reports[49], 99);
    EXPECT_EQ(reports[50], 100);

    // The check runs before every grabbed frame (and before each report): the
    // pass stops at the first true answer. Check 30 is the one before grab 28
    // (29 grab checks and one at the report after grab 24).
    int checks = 0;
    int reports_seen = 0;
    try {
        detect_cycles(*bursts_, std::nullopt, 0.5, [&](int) { ++reports_seen; }, 0, [&] { return ++checks >= 30; });
        ADD_FAILURE() << "not cancelled";
    } catch (const MotionCancelled &e) {
        EXPECT_EQ(e.text(), "Cancelled by user");
    }
    EXPECT_EQ(checks, 30);
    EXPECT_EQ(reports_seen, 1);
}

TEST_F(VideoDir, Errors) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("none.avi");
    try {
        compute_motion(missing);
        ADD_FAILURE();
    } catch (const MotionError &e) {
        EXPECT_EQ(e.text(), "Cannot open the video: " + missing);
    }
    // Two frames give one difference only.
    const QString two = qortest::writeVideo(dir, "two", 2, [](int, cv::Mat &) {}, {320, 180, 10});
    try {
        compute_motion(two);
        ADD_FAILURE();
    } catch (const MotionError &e) {
        EXPECT_EQ(e.text(), motion_compute_error_text());
    }
}

// ---- automatic classification ----------------------------------------------

TEST(ClassificationRules, SplitLevelTable) {
    struct Case {
        double level;
        int window;
        double gap_time;
        int gap30;
        double limit;
        double smoothing;
    } cases[] = {
        {1, 8, 0.52, 15, 1.48, 0.1}, {2, 7, 0.49, 14, 1.56, 0.2}, {3, 6, 0.46, 13, 1.64, 0.3},
        {4, 6, 0.43, 12, 1.72, 0.4}, {5, 5, 0.40, 12, 1.80, 0.5}, {6, 4, 0.37, 11, 1.88, 0.6},
        {7, 4, 0.34, 10, 1.96, 0.7}, {8, 3, 0.31, 9, 2.04, 0.8},  {9, 3, 0.28, 8, 2.12, 0.9},
        {10, 3, 0.25, 7, 2.20, 1.0}, {0, 9, 0.55, 16, 1.40, 0.1}, {20, 3, 0.25, 7, 2.40, 1.0},
    };
    for (const auto &c : cases) {
        const SplitLevelValues v = split_level_values(c.level);
        EXPECT_EQ(v.valley_window, c.window) << c.level;
        EXPECT_NEAR(v.valley_gap_time, c.gap_time, 1e-12) << c.level;
        EXPECT_EQ(min_valley_gap(30.0, v.valley_gap_time), c.gap30) << c.level;
        EXPECT_NEAR(v.valley_limit, c.limit, 1e-12) << c.level;
        EXPECT_NEAR(v.cycle_smoothing, c.smoothing, 1e-12) << c.level;
    }
    EXPECT_EQ(min_valley_gap(5.0, 0.25), 3);
    // The work area's region never runs past the picture.
    const std::array<double, 4> edge = {0.5, 0.25, 0.50000000001, 0.75};
    EXPECT_EQ(work_area_region(&edge), (MotionRoi{0.5, 0.25, 1.0, 1.0}));
    EXPECT_EQ(work_area_region(nullptr), std::nullopt);
}

TEST(ClassificationRules, ValleysByLimitOrGap) {
    // Energy samples two frames apart at 10 fps, window 1 (no smoothing).
    auto energy = [](const std::vector<double> &values) {
        MotionEnergy e;
        e.fps = 10.0;
        for (size_t i = 0; i < values.size(); ++i) e.samples.push_back({2 * static_cast<long long>(i) + 2, values[i]});
        return e;
    };
    // Minima at samples 2, 4 and 9 (times 0.6, 1.0, 2.0 s). Limit 1.0: the
    // low ones pass however close; 3.0 at sample 4 is 2 samples after the
    // last accepted, not more than the gap of 3; sample 9 is 5 after.
    const MotionEnergy e = energy({5, 5, 0.5, 5, 3, 5, 5, 5, 5, 4, 5});
    EXPECT_EQ(find_motion_valleys(e, 1, 3, 1.0), (std::vector<double>{0.6, 2.0}));
    // With a higher limit every minimum passes.
    EXPECT_EQ(find_motion_valleys(e, 1, 3, 4.5), (std::vector<double>{0.6, 1.0, 2.0}));
    // The gap counts samples from position 0 even before any valley: sample 2
    // is not more than 3 away, sample 4 is.
    EXPECT_EQ(find_motion_valleys(energy({5, 5, 3, 5, 3, 5}), 1, 3, 1.0), (std::vector<double>{1.0}));
    // Flat stretches are no valleys.
    EXPECT_TRUE(find_motion_valleys(energy({0, 0, 0, 0, 0}), 1, 3, 1.0).empty());
}

TEST(ClassificationRules, RowsOfCyclesAndFallback) {
    std::vector<Cycle> cycles = {
        {1, 0.0, 4.0}, {2, 4.0, 10.0}, {3, 10.0, 16.0}, {4, 16.0, 16.0}, {5, 16.0, 30.0}, {6, 30.0, 34.0},
    };
    cycles[0].valid = false;
    cycles[3].valid = false;
    cycles[4].valid = false;
    cycles[5].valid = false;
    // Valleys: 4.1 is within 0.2 s of cycle 2's start, 9.9 within 0.2 s of its
    // end, 7.0 cuts it; 12.0 and 12.1 are too close together for cycle 3.
    const std::vector<double> valleys = {2.0, 4.1, 7.0, 9.9, 12.0, 12.1, 14.0};
    const auto rows = cycle_rows("U", cycles, 3, valleys);
    struct Want {
        bool valid;
        int cycle;
        const char *motion;
        double start, end;
    } want[] = {
        {false, 1, "First cycle", 0, 4},
        {false, 2, "Valid cycle motion-1", 4, 7},
        {false, 2, "Valid cycle motion-2", 7, 10},
        {true, 3, "Representative cycle motion-1", 10, 12},
        {true, 3, "Representative cycle motion-2", 12, 14},
        {true, 3, "Representative cycle motion-3", 14, 16},
        {false, 5, "Outlier cycle", 16, 30},
        {false, 6, "Last cycle", 30, 34},
    };
    ASSERT_EQ(rows.size(), std::size(want));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].valid, want[i].valid) << i;
        EXPECT_EQ(rows[i].cycle, want[i].cycle) << i;
        EXPECT_EQ(rows[i].unit_motion, QString::fromUtf8(want[i].motion)) << i;
        EXPECT_DOUBLE_EQ(rows[i].start, want[i].start) << i;
        EXPECT_DOUBLE_EQ(rows[i].end, want[i].end) << i;
        EXPECT_DOUBLE_EQ(rows[i].interval, want[i].end - want[i].start) << i;
        EXPECT_EQ(rows[i].unit, "U");
        EXPECT_EQ(rows[i].process, "Process");
        EXPECT_EQ(rows[i].work_element, "work");
        EXPECT_EQ(rows[i].type, "VA");
    }

    // Fallback: every valley strictly inside cuts, with no minimum length.
    i18n::set_language(i18n::kKorean);
    const auto fb = fallback_rows("U", {0.0, 1.0, 1.05, 0.9, 7.33, 9.0}, 7.33);
    i18n::set_language(i18n::kEnglish);
    ASSERT_EQ(fb.size(), 3u);
    const std::pair<double, double> fb_spans[] = {{0.0, 1.0}, {1.0, 1.05}, {1.05, 7.33}};
    for (size_t i = 0; i < fb.size(); ++i) {
        EXPECT_TRUE(fb[i].valid);
        EXPECT_EQ(fb[i].cycle, 0);
        EXPECT_EQ(fb[i].unit_motion, QStringLiteral("동작-") + QString::number(i + 1));
        EXPECT_EQ(fb[i].start, fb_spans[i].first);
        EXPECT_EQ(fb[i].end, fb_spans[i].second);
    }
    EXPECT_DOUBLE_EQ(fb[2].interval, 6.28);
    EXPECT_TRUE(fallback_rows("U", {}, 0.0).empty());
}

TEST_F(VideoDir, ExtractMotionOnlyClassifiesTheBurstVideo) {
    // Seven cycles: the first and last invalid, five valid of 6.0, 6.2, 5.8,
    // 6.4 and 5.6 s, median 6.0 -> cycle 2. The picture has no valleys, so
    // every valid cycle is one piece.
    std::vector<int> percents;
    const MotionClassification r =
        extract_motion_only(*bursts_, "U", nullptr, 0, 5.0, [&](int p, const QString &) { percents.push_back(p); });
    EXPECT_EQ(r.fallback_reason, std::nullopt);
    EXPECT_EQ(r.representative, std::optional<int>(2));
    ASSERT_EQ(r.rows.size(), 7u);
    int checked = 0;
    for (const auto &row : r.rows) checked += row.valid ? 1 : 0;
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(r.rows[1].unit_motion, "Representative cycle motion-1");
    EXPECT_EQ(r.rows[1].cycle, 2);
    EXPECT_DOUBLE_EQ(r.rows[1].start, 5.7);
    EXPECT_DOUBLE_EQ(r.rows[1].end, 11.7);
    EXPECT_EQ(r.rows[0].unit_motion, "First cycle");
    EXPECT_EQ(r.rows[6].unit_motion, "Last cycle");
    // Energy reports at frames 300, 600, 900 of 1200, then 92 and 100.
    EXPECT_EQ(percents, (std::vector<int>{30, 50, 70, 92, 100}));

    UnitStore store;
    store.units["U"] = {};
    apply_motion_classification(store, "U", r);
    EXPECT_EQ(store.units.value("U").size(), 7u);
    EXPECT_EQ(store.ai_representative_cycles.value("U", 0), 2);
    EXPECT_TRUE(store.ai_cycle_classified.value("U", false));
    EXPECT_EQ(get_unit_representative_cycle_info(store, "U"), (RepresentativeCycleInfo{2, 6.0}));

    // A work area that leaves out the block: no motion anywhere, so one cycle
    // that is the first, and the fallback.
    const std::array<double, 4> corner = {0.8, 0.0, 0.2, 0.2};
    const MotionClassification empty = extract_motion_only(*bursts_, "U", &corner, 0, 5.0);
    EXPECT_EQ(empty.fallback_reason, std::optional<QString>(not_enough_cycles_text()));
    EXPECT_EQ(empty.representative, std::nullopt);
    ASSERT_EQ(empty.rows.size(), 1u);
    EXPECT_EQ(empty.rows[0].cycle, 0);
    EXPECT_DOUBLE_EQ(empty.rows[0].end, 40.0);
    apply_motion_classification(store, "U", empty);
    EXPECT_EQ(store.units.value("U").size(), 1u);
    EXPECT_FALSE(store.ai_representative_cycles.contains("U"));
    EXPECT_FALSE(store.ai_cycle_classified.contains("U"));
}

TEST_F(VideoDir, ExtractMotionOnlyFallbackAndErrors) {
    i18n::set_language(i18n::kKorean);
    const MotionClassification still = extract_motion_only(*still_, "U", nullptr, 0, 5.0);
    EXPECT_EQ(still.fallback_reason,
              std::optional<QString>(QStringLiteral("분석할 반복 사이클이 부족합니다(최소 3사이클 필요)")));
    ASSERT_EQ(still.rows.size(), 1u);
    EXPECT_EQ(still.rows[0].unit_motion, QStringLiteral("동작-1"));
    EXPECT_DOUBLE_EQ(still.rows[0].end, 12.0);
    i18n::set_language(i18n::kEnglish);

    QTemporaryDir dir;
    try {
        extract_motion_only(dir.filePath("none.avi"), "U", nullptr, 0, 5.0);
        ADD_FAILURE();
    } catch (const ClassificationError &e) {
        EXPECT_EQ(e.text(), "Cannot read the video.");
    }
    // A single frame gives no energy.
    const QString one = qortest::writeVideo(dir, "one", 1, [](int, cv::Mat &) {}, {320, 180, 10});
    try {
        extract_motion_only(one, "U", nullptr, 0, 5.0);
        ADD_FAILURE();
    } catch (const ClassificationError &e) {
        EXPECT_EQ(e.text(), "Failed to extract motion energy.");
    }
    // A work area whose region breaks the rule fails in the detection.
    const std::array<double, 4> bad = {0.5, 0.0, 0.0, 1.0};
    EXPECT_THROW(extract_motion_only(*still_, "U", &bad, 0, 5.0), MotionError);
}

// A cancel stops the read at the next frame: the check that answered true
// is the last one asked, and no progress follows it.
TEST_F(VideoDir, ExtractMotionOnlyStopsAtTheFirstCheckAfterACancel) {
    for (const int stop_at : {5, 700, 1150}) { // early, after a report, near the end of the one read
        SCOPED_TRACE(stop_at);
        int checks = 0, reports_after = 0;
        const auto cancel = [&] { return ++checks >= stop_at; };
        EXPECT_THROW(extract_motion_only(*bursts_, "U", nullptr, 0, 5.0,
                                         [&](int, const QString &) { reports_after += checks >= stop_at ? 1 : 0; },
                                         cancel),
                     MotionCancelled);
        EXPECT_EQ(checks, stop_at);
        EXPECT_EQ(reports_after, 0);
    }
}

// Auto Classify reads the video once: the energy pass and the cycle
// detection get from that one read what each gets from a read of its own.
TEST_F(VideoDir, AutoClassifyReadsTheVideoOnceForBothScans) {
    QTemporaryDir dir;
    qortest::BlockBursts b;
    b.bursts = {{20, 40}, {120, 40}, {220, 40}, {320, 40}};
    const QString p25 =
        qortest::writeVideo(dir, "p25", 400, [&](int i, cv::Mat &m) { b.paint(i, m); }, {320, 180, 25});
    ASSERT_FALSE(p25.isEmpty());
    struct Case {
        QString path;
        int frames;
        std::optional<MotionRoi> region;
        int rotation;
        double level;
    } cases[] = {
        {*bursts_, qortest::kSevenCycleFrames, std::nullopt, 0, 5.0},      // 30 fps: samples every 3rd frame
        {*bursts_, qortest::kSevenCycleFrames, MotionRoi{0.1, 0.2, 0.9, 0.8}, 90, 8.0},
        {p25, 400, MotionRoi{0.0, 0.0, 0.6, 1.0}, 0, 5.0},                  // 25 fps: every 2nd frame
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " " + std::to_string(c.rotation));
        const double smoothing = split_level_values(c.level).cycle_smoothing;
        std::vector<int> alone_reports;
        const MotionEnergy energy = extract_motion_energy(
            c.path, c.region, c.rotation, [&](int p, const QString &) { alone_reports.push_back(p); });
        const DetectionResult detected = detect_cycles(c.path, c.region, smoothing, {}, c.rotation);

        std::vector<int> reports;
        FrameReadCounter counter;
        const ClassificationScans scans = classification_scans(
            c.path, c.region, c.rotation, smoothing, [&](int p, const QString &) { reports.push_back(p); });
        EXPECT_EQ(counter.counts().opens, 1);
        // Every frame once, and the grab that finds the end.
        EXPECT_EQ(counter.counts().grabs, c.frames + 1);
        EXPECT_EQ(scans.energy.fps, energy.fps);
        EXPECT_EQ(scans.energy.frame_count, energy.frame_count);
        EXPECT_EQ(scans.energy.samples, energy.samples);
        EXPECT_EQ(scans.detected.period, detected.period);
        EXPECT_EQ(scans.detected.cycles, detected.cycles);
        alone_reports.push_back(92);
        EXPECT_EQ(reports, alone_reports);
    }

    // The whole classification: one open, one pass over the frames.
    FrameReadCounter counter;
    const MotionClassification r = extract_motion_only(*bursts_, "U", nullptr, 0, 5.0);
    EXPECT_EQ(r.representative, std::optional<int>(2));
    EXPECT_EQ(counter.counts().opens, 1);
    EXPECT_EQ(counter.counts().grabs, qortest::kSevenCycleFrames + 1);
}

// The scans fail as they do alone, the energy pass's failures first.
TEST_F(VideoDir, OneReadFailsAsTheScansDoAlone) {
    QTemporaryDir dir;
    try {
        classification_scans(dir.filePath("none.avi"), std::nullopt, 0, 0.5);
        ADD_FAILURE();
    } catch (const ClassificationError &e) {
        EXPECT_EQ(e.text(), "Cannot read the video.");
    }
    // Five frames at 30 fps: two energy values, one motion value (frames 0
    // and 3), too few for a signal.
    const QString two = qortest::writeVideo(dir, "two", 5, [](int, cv::Mat &) {}, {320, 180, 30});
    std::vector<int> reports;
    try {
        classification_scans(two, std::nullopt, 0, 0.5, [&](int p, const QString &) { reports.push_back(p); });
        ADD_FAILURE();
    } catch (const MotionError &e) {
        EXPECT_EQ(e.text(), motion_compute_error_text());
    }
    EXPECT_EQ(reports, std::vector<int>{92});
    try {
        classification_scans(*still_, MotionRoi{0.5, 0.0, 0.5, 1.0}, 0, 0.5);
        ADD_FAILURE();
    } catch (const MotionError &e) {
        EXPECT_EQ(e.text(), motion_roi_error_text());
    }
}

// ---- a video the file asks players to turn ----------------------------------

namespace {

// A phone's portrait video: 8 s of 320 x 180 pictures at 10 fps stored on
// their side, with a quarter turn in the file (ffmpeg's `rotate=90` tag), a
// bright block that moves in bursts in the stored picture's bottom-left
// quarter, and a still mark in its top-right corner.
class RotatedVideo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        qortest::BlockBursts b;
        b.bursts = {{10, 20}, {50, 20}};
        b.x0 = 20;
        b.y0 = 110;
        b.size = 30;
        const QString stored = qortest::writeVideo(*dir_, "stored", 80, [&](int i, cv::Mat &m) {
            b.paint(i, m);
            cv::rectangle(m, cv::Rect(280, 0, 40, 20), cv::Scalar(0, 0, 255), cv::FILLED);
        }, {320, 180, 10});
        path_ = new QString(dir_->filePath("turned.mov"));
        upright_ = new cv::Mat;
        if (stored.isEmpty() ||
            !qortest::runFfmpeg({"-i", stored, "-c", "copy", "-metadata:s:v:0", "rotate=90", *path_}))
            return;
        // Frame 20 as ffmpeg shows it (turned as the tag says), by a reader
        // that is not ours.
        const QString png = dir_->filePath("upright.png");
        if (qortest::runFfmpeg({"-i", *path_, "-vf", "select=eq(n\\,20)", "-frames:v", "1", png}))
            *upright_ = cv::imread(QFile::encodeName(png).toStdString(), cv::IMREAD_COLOR);
    }
    static void TearDownTestSuite() {
        delete path_;
        delete upright_;
        delete dir_;
    }
    void SetUp() override { ASSERT_FALSE(upright_->empty()); }

    // The half of the upright picture that holds the moving block, as the
    // motion region of that half and of the two halves without it.
    static std::pair<MotionRoi, std::vector<MotionRoi>> block_halves() {
        cv::Mat grey, bright;
        cv::cvtColor(*upright_, grey, cv::COLOR_BGR2GRAY);
        cv::threshold(grey, bright, 200, 255, cv::THRESH_BINARY);
        const cv::Moments m = cv::moments(bright, true);
        const bool right = m.m10 / m.m00 > grey.cols / 2.0;
        const bool lower = m.m01 / m.m00 > grey.rows / 2.0;
        const MotionRoi quarter{right ? 0.5 : 0.0, lower ? 0.5 : 0.0, right ? 1.0 : 0.5, lower ? 1.0 : 0.5};
        const MotionRoi other_side{right ? 0.0 : 0.5, 0.0, right ? 0.5 : 1.0, 1.0};
        const MotionRoi other_end{0.0, lower ? 0.0 : 0.5, 1.0, lower ? 0.5 : 1.0};
        return {quarter, {other_side, other_end}};
    }

    static QTemporaryDir *dir_;
    static QString *path_;
    static cv::Mat *upright_;
};
QTemporaryDir *RotatedVideo::dir_ = nullptr;
QString *RotatedVideo::path_ = nullptr;
cv::Mat *RotatedVideo::upright_ = nullptr;

double mean_difference(const cv::Mat &a, const cv::Mat &b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    const cv::Scalar m = cv::mean(d);
    return (m[0] + m[1] + m[2]) / 3.0;
}

} // namespace

// Cards are made of frames as the players show them: upright, 180 x 320.
TEST_F(RotatedVideo, CardFramesAreUpright) {
    ASSERT_EQ(upright_->cols, 180);
    ASSERT_EQ(upright_->rows, 320);
    const VideoMeta meta = probe(*path_);
    EXPECT_EQ(meta.width, 180);
    EXPECT_EQ(meta.height, 320);

    const std::vector<Frame> frames = extract_at(*path_, {2.0});
    ASSERT_EQ(frames.size(), 1u);
    const QImage &picture = frames[0].image;
    ASSERT_EQ(picture.size(), QSize(180, 320));
    const cv::Mat rgb(picture.height(), picture.width(), CV_8UC3, const_cast<uchar *>(picture.constBits()),
                      static_cast<size_t>(picture.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    EXPECT_LT(mean_difference(bgr, *upright_), 2.0);

    // The card sampler's own reads (its energy scan and frame fetches) too.
    const std::vector<SegmentCard> cards = select_cycle_segments(*path_, Cycle{1, 0.0, 7.9, "c", true, {}});
    ASSERT_FALSE(cards.empty());
    for (const SegmentCard &card : cards)
        for (const Frame &f : card.frames) EXPECT_EQ(f.image.size(), QSize(180, 320)) << f.timestamp;
}

// The work area is drawn on the upright picture: the motion scan and the
// energy pass find the block in the quarter where the player shows it, and
// nothing in the halves without it.
TEST_F(RotatedVideo, WorkAreaCutsTheUprightPicture) {
    const auto [quarter, others] = block_halves();
    auto motion = [&](const MotionRoi &roi) {
        double sum = 0;
        for (double v : compute_motion(*path_, roi).values) sum += v;
        return sum;
    };
    auto energy = [&](const MotionRoi &roi) {
        double sum = 0;
        for (const EnergySample &e : extract_motion_energy(*path_, roi, 0).samples) sum += e.energy;
        return sum;
    };
    EXPECT_GT(motion(quarter), 0.0);
    EXPECT_GT(energy(quarter), 0.0);
    for (const MotionRoi &roi : others) {
        EXPECT_EQ(motion(roi), 0.0) << roi.x1 << "," << roi.y1 << "," << roi.x2 << "," << roi.y2;
        EXPECT_EQ(energy(roi), 0.0) << roi.x1 << "," << roi.y1 << "," << roi.x2 << "," << roi.y2;
    }
}

TEST(ClassificationRules, TargetsRunnableAndReport) {
    QTemporaryDir dir;
    const QString video = dir.filePath("v.avi");
    ASSERT_TRUE(qortest::writeFile(video, "x"));
    UnitStore s;
    for (const char *u : {"A", "B", "C"}) s.units[u] = {};
    s.current_unit = "B";
    s.Video_paths["A"] = "  " + video + " ";
    s.Video_paths["B"] = dir.filePath("missing.avi");
    s.Video_paths["C"] = "   ";
    EXPECT_EQ(classification_targets(s, {"C", "A", "Z"}), (QStringList{"C", "A"}));
    EXPECT_EQ(classification_targets(s, {}), (QStringList{"B"}));
    s.current_unit.clear();
    EXPECT_TRUE(classification_targets(s, {}).isEmpty());
    EXPECT_EQ(runnable_units(s, {"A", "B", "C"}), (QStringList{"A"}));

    const ClassificationReport plain = classification_report(12, {}, {}, {});
    EXPECT_EQ(plain.text, "Generated 12 total segments.");
    EXPECT_FALSE(plain.warning);
    const ClassificationReport full = classification_report(3, {"B", "C"}, {"A", "D"}, "why");
    EXPECT_EQ(full.text, "Generated 3 total segments.\nUnits without video were skipped: B, C\n\n"
                         "Cycle analysis was not possible for these unit(s), so only motion-valley splitting was "
                         "applied:\nA, D\n\nReason: why");
    EXPECT_TRUE(full.warning);
    // Units whose run failed are listed apart from those that fell back.
    const ClassificationReport failed = classification_report(0, {}, {}, {}, {"E"}, "Cannot read the video.");
    EXPECT_EQ(failed.text, "Generated 0 total segments.\n\nCycle analysis failed for these unit(s); their Work "
                           "Table data was left unchanged:\nE\n\nReason: Cannot read the video.");
    EXPECT_TRUE(failed.warning);
}

// ---- work area geometry -------------------------------------------------------

TEST(WorkAreaGeometry, DragToFractionsAndBack) {
    // The overlay sits 10 px right and 20 px below the scene's origin; the
    // video item shows a 640 x 360 picture at scene (100, 50).
    const auto to_scene = [](const QPoint &p) { return QPointF(p.x() - 10.0, p.y() - 20.0); };
    const auto to_item = [](const QPointF &p) { return QPointF(p.x() - 100.0, p.y() - 50.0); };
    const QRectF item(0, 0, 640, 360);
    const QRectF item_scene(100, 50, 640, 360);
    struct Case {
        QRect drag;
        std::optional<std::array<double, 4>> want;
    } cases[] = {
        // Inside: overlay (270, 160) is scene (260, 140), item (160, 90).
        {QRect(270, 160, 320, 180), std::array<double, 4>{0.25, 0.25, 0.5, 0.5}},
        // Reaching past the picture's right and bottom edges: clipped.
        {QRect(430, 250, 1000, 1000), std::array<double, 4>{0.5, 0.5, 0.5, 0.5}},
        // Entirely outside, and under 6 px either way.
        {QRect(0, 0, 50, 50), std::nullopt},
        {QRect(300, 200, 5, 100), std::nullopt},
        {QRect(300, 200, 100, 5), std::nullopt},
    };
    for (const auto &c : cases) {
        const auto got = work_area_from_drag(c.drag, to_scene, item_scene, to_item, item);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ((*got)[i], (*c.want)[i]) << i;
    }
    // A 6 px drag is enough.
    EXPECT_TRUE(work_area_from_drag(QRect(300, 200, 6, 6), to_scene, item_scene, to_item, item).has_value());

    EXPECT_EQ(work_area_box(QRectF(0, 0, 640, 360), {0.25, 0.5, 0.5, 0.25}), QRectF(160, 180, 320, 90));
    EXPECT_EQ(work_area_box(QRectF(0, 0, 640, 360), {0.25, 0.5, 0.0, 0.25}), std::nullopt);
}
