// The player on real videos: every frame carries its own number, drawn as
// black and white blocks (bit b of the index in column b, the inverted bits
// below as a check), so the picture that reaches the video sink tells which
// frame is shown.
#include "app/media_player.h"
#include "test_support.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace qor;

namespace {

constexpr int kBits = 8;
constexpr int kBlock = 32;

// -1 when the picture is not a clean frame number.
int decode_frame_index(const QVideoFrame &frame) {
    QVideoFrame copy(frame);
    const QImage img = copy.toImage();
    if (img.isNull() || img.width() < kBits || img.height() < 2) return -1;
    int value = 0;
    for (int b = 0; b < kBits; ++b) {
        const int x = (2 * b + 1) * img.width() / (2 * kBits);
        const bool top = qGray(img.pixel(x, img.height() / 4)) > 128;
        const bool bottom = qGray(img.pixel(x, 3 * img.height() / 4)) > 128;
        if (top == bottom) return -1;
        if (top) value |= 1 << b;
    }
    return value;
}

// Frame-numbered H.264 video of `seconds` at `rate` ("30000/1001" and so on).
bool make_numbered_video(const QString &path, const QString &rate, double seconds, bool with_audio) {
    const QString size = QStringLiteral("%1x%2").arg(kBits * kBlock).arg(2 * kBlock);
    const QString expr = QStringLiteral("255*mod(floor(N/pow(2\\,floor(X/%1)))+floor(Y/%1)\\,2)").arg(kBlock);
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("color=black:s=%1:r=%2:d=%3").arg(size, rate).arg(seconds)};
    if (with_audio) {
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:duration=%1").arg(seconds);
    }
    args << QStringLiteral("-vf") << QStringLiteral("geq=lum='%1':cb=128:cr=128").arg(expr) << QStringLiteral("-c:v")
         << QStringLiteral("libx264") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
         << QStringLiteral("-crf") << QStringLiteral("12") << QStringLiteral("-preset") << QStringLiteral("veryfast");
    if (with_audio) args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-shortest");
    args << path;
    return qortest::runFfmpeg(args);
}

// One player on a video sink, with what the sink last showed.
struct Viewer {
    QVideoSink sink;
    std::unique_ptr<CMultiMedia> mp;
    int frames = 0;
    int shown = -2;
    QList<qint64> reports;
    QStringList states;
    QList<QMediaPlayer::MediaStatus> statuses;

    Viewer() {
        // Delivered on this thread whichever thread the backend renders on.
        QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [this](const QVideoFrame &f) {
            if (!f.isValid()) return;
            ++frames;
            shown = decode_frame_index(f);
        });
        CMultiMedia::Receivers r;
        r.position = [this](qint64 p) { reports << p; };
        r.state = [this](const QString &s) { states << s; };
        r.media_status = [this](QMediaPlayer::MediaStatus s) { statuses << s; };
        mp = std::make_unique<CMultiMedia>(nullptr, &sink, r);
    }
    bool open(const QString &path) {
        mp->openMedia(path);
        if (!QTest::qWaitFor([&] { return statuses.contains(QMediaPlayer::LoadedMedia); }, 5000)) return false;
        mp->pauseMedia();  // GStreamer shows nothing before pause or play
        return settle(frames);
    }
    // Waits for a new picture after `before`, then until the pictures stop
    // coming for a moment; false when none came.
    bool settle(int before, int timeout_ms = 3000) {
        if (!QTest::qWaitFor([&] { return frames > before; }, timeout_ms)) return false;
        int seen = frames;
        for (int i = 0; i < 100; ++i) {
            QTest::qWait(25);
            if (frames == seen) break;
            seen = frames;
        }
        return true;
    }
};

class NumberedVideos : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (dir) return;  // shared by both suites
        pin_media_backend();  // before the first sink is made
        dir = std::make_unique<QTemporaryDir>();
        const struct {
            const char *name, *rate;
            bool audio;
        } videos[] = {{"v24.mp4", "24", false}, {"v25.mp4", "25", true}, {"v2997.mp4", "30000/1001", false},
                      {"v30.mp4", "30", false}};
        for (const auto &v : videos)
            made = made && make_numbered_video(dir->filePath(QLatin1String(v.name)), QLatin1String(v.rate), 2.0, v.audio);
    }
    static QString video(const char *name) { return dir->filePath(QLatin1String(name)); }
    static inline std::unique_ptr<QTemporaryDir> dir;
    static inline bool made = true;
};

struct RateCase {
    const char *file;
    double fps;
};

class FrameSteps : public NumberedVideos, public ::testing::WithParamInterface<RateCase> {};

TEST_P(FrameSteps, EachStepShowsTheFrameItReports) {
    ASSERT_TRUE(made);
    const RateCase rc = GetParam();
    Viewer v;
    ASSERT_TRUE(v.open(video(rc.file)));
    EXPECT_NEAR(v.mp->estimated_fps, rc.fps, 1e-3);
    EXPECT_EQ(v.shown, 0);
    const double fd = v.mp->frame_duration_ms;

    int wrong = 0;
    auto check = [&](int k) {
        const qint64 snapped = snap_to_frame_ms(k * fd, fd);
        if (v.shown != k) {
            ++wrong;
            ADD_FAILURE() << rc.file << ": expected frame " << k << ", shown " << v.shown;
        }
        ASSERT_FALSE(v.reports.isEmpty());
        EXPECT_EQ(v.reports.last(), snapped) << rc.file << " frame " << k;
        EXPECT_EQ(format_position_text(v.reports.last()), format_position_text(snapped));
    };
    for (int k = 1; k <= 40; ++k) {
        const int before = v.frames;
        EXPECT_EQ(v.mp->step_frame(1), snap_to_frame_ms(k * fd, fd));
        ASSERT_TRUE(v.settle(before)) << rc.file << ": no picture after the step to " << k;
        check(k);
        if (rc.fps == 30.0 && k == 31) EXPECT_EQ(format_position_text(v.reports.last()), QStringLiteral("0:00:01.03"));
    }
    for (int k = 39; k >= 0; --k) {
        const int before = v.frames;
        v.mp->step_frame(-1);
        ASSERT_TRUE(v.settle(before)) << rc.file << ": no picture after the step back to " << k;
        check(k);
    }
    EXPECT_EQ(wrong, 0);

    // A seek to the duration itself shows the last frame.
    const qint64 duration = v.mp->player->duration();
    const int last = static_cast<int>(std::ceil(duration / fd - 1e-6)) - 1;
    const int before = v.frames;
    v.mp->posMoveMedia(duration);
    ASSERT_TRUE(v.settle(before));
    EXPECT_EQ(v.shown, last);
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameSteps,
                         ::testing::Values(RateCase{"v24.mp4", 24.0}, RateCase{"v25.mp4", 25.0},
                                           RateCase{"v2997.mp4", 30000.0 / 1001}, RateCase{"v30.mp4", 30.0}),
                         [](const auto &info) { return std::string(info.param.file).substr(0, std::string(info.param.file).find('.')); });

TEST_F(NumberedVideos, SpanPlayStopsOnTheSpansLastFrame) {
    ASSERT_TRUE(made);
    for (const char *file : {"v30.mp4", "v24.mp4"}) {
        Viewer v;
        ASSERT_TRUE(v.open(video(file)));
        const double fd = v.mp->frame_duration_ms;
        const int frames_before = v.frames;
        v.mp->startIntervalPlay(400, 1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.states.contains(QStringLiteral("Playing")); }, 2000)) << file;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !v.mp->loop_active; }, 4000)) << file;
        // The stop's seek brings a picture, and so does the re-seek 40 ms later;
        // on a busy machine they may take a while.
        ASSERT_TRUE(v.settle(v.frames)) << file << ": no picture after the stop";
        QTest::qWait(100);
        v.settle(v.frames, 500);
        EXPECT_EQ(v.mp->player->playbackState(), QMediaPlayer::PausedState);
        EXPECT_GT(v.frames - frames_before, 5) << file << ": it did play";
        EXPECT_EQ(v.shown, frame_index_at(1000, fd)) << file;
        EXPECT_EQ(v.reports.last(), 1000);
        EXPECT_EQ(v.mp->player->position(), 1000);
    }
}

TEST_F(NumberedVideos, GarbageFileReportsAnError) {
    const QString bad = dir->filePath(QStringLiteral("garbage.mp4"));
    QByteArray junk(40000, '\0');
    for (int i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919 + 13) % 251);
    ASSERT_TRUE(qortest::writeFile(bad, junk));
    Viewer v;
    v.mp->openMedia(bad);
    EXPECT_DOUBLE_EQ(v.mp->estimated_fps, 30.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.mp->player->error() != QMediaPlayer::NoError; }, 3000));
    EXPECT_FALSE(v.states.isEmpty());
    EXPECT_EQ(v.states.last(), v.mp->player->errorString());
    EXPECT_TRUE(v.statuses.contains(QMediaPlayer::InvalidMedia));
}

} // namespace
