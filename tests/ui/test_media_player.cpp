// Player logic against the scripted backend: frame maths, steps, span play,
// throttled position reports, and the wiring to the host's handlers.
#include "app/media_player.h"
#include "app/media_player_fake.h"
#include "synthetic_video.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using namespace qor;

namespace {

struct SnapCase {
    double fps;
    double pos;
    SnapMode mode;
    qint64 expected;
};

TEST(FrameMaths, SnapToFrame) {
    const SnapCase cases[] = {
        {30, 50, SnapMode::Nearest, 67},    // index 1.5 -> 2
        {25, 100, SnapMode::Nearest, 80},   // index 2.5 -> 2 (halves to even)
        {25, 140, SnapMode::Nearest, 160},  // index 3.5 -> 4
        {30, 1000, SnapMode::Nearest, 1000},
        {30, 1016, SnapMode::Nearest, 1000},
        {30, 1017, SnapMode::Nearest, 1033},
        {30, 40, SnapMode::Floor, 33},
        {30, 34, SnapMode::Ceil, 67},
        {29.97, 1000, SnapMode::Nearest, 1001},
        {24, 1000, SnapMode::Nearest, 1000},
        {30, -20, SnapMode::Nearest, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(snap_to_frame_ms(c.pos, frame_duration_for_fps(c.fps), c.mode), c.expected)
            << c.fps << " fps, " << c.pos << " ms";
    }
    // Without a frame duration: the position rounded, never negative.
    EXPECT_EQ(snap_to_frame_ms(12.5, 0.0), 12);
    EXPECT_EQ(snap_to_frame_ms(13.5, -1.0), 14);
    EXPECT_EQ(snap_to_frame_ms(-3.0, 0.0), 0);
}

TEST(FrameMaths, ValuesPerFrameRate) {
    struct Row {
        double fps;
        int guard, tolerance;
        qint64 shortest_span;
    };
    const Row rows[] = {{24, 16, 62, 42},       {25, 16, 60, 40}, {30, 13, 50, 33},
                        {30000.0 / 1001, 13, 50, 33}, {50, 8, 40, 20}, {60, 6, 40, 17}};
    FakeMediaPlayerBackend *fake = new FakeMediaPlayerBackend;
    CMultiMedia mp(nullptr, nullptr, {}, fake);
    for (const auto &r : rows) {
        mp.set_fps(r.fps);
        EXPECT_EQ(mp.stop_guard_ms, r.guard) << r.fps;
        EXPECT_EQ(mp.seek_settle_tolerance_ms, r.tolerance) << r.fps;
        EXPECT_DOUBLE_EQ(fake->frame_ms, 1000.0 / r.fps);
        mp.startIntervalPlay(2000, 2000);
        EXPECT_EQ(mp.loop_end - mp.loop_start, r.shortest_span) << r.fps;
        mp.stopMedia();
    }
}

TEST(FrameMaths, SeekTargetsAndLastFrame) {
    const double fd30 = 1000.0 / 30, fd2997 = 1001.0 / 30;
    // Seeks go to the middle of the frame, away from both of its ends.
    EXPECT_EQ(displayed_seek_ms(0, fd30), 0);
    EXPECT_EQ(displayed_seek_ms(33, fd30), 50);
    EXPECT_EQ(displayed_seek_ms(67, fd30), 83);
    EXPECT_EQ(displayed_seek_ms(100, fd30), 116);
    EXPECT_EQ(displayed_seek_ms(1033, fd30), 1050);
    EXPECT_EQ(displayed_seek_ms(33, fd2997), 50);
    EXPECT_EQ(displayed_seek_ms(1001, fd2997), 1017);
    EXPECT_EQ(displayed_seek_ms(42, 1000.0 / 24), 62);
    EXPECT_EQ(displayed_seek_ms(40, 40.0), 60);

    // The last frame of 3 s at 30 fps starts at 2966.7 ms; of 2.002 s at 29.97 at 1968.6.
    EXPECT_EQ(last_frame_start_ms(3000, fd30), 2967);
    EXPECT_EQ(last_frame_start_ms(2002, fd2997), 1969);
    EXPECT_EQ(last_frame_start_ms(1708, 1000.0 / 24), 1667);  // 41 frames, duration rounded down
    EXPECT_EQ(last_frame_start_ms(0, fd30), -1);
    EXPECT_EQ(clamp_seek_ms(3000, 3000, fd30), 2967);
    EXPECT_EQ(clamp_seek_ms(5000, 0, fd30), 5000);  // duration unknown: no upper bound
    EXPECT_EQ(clamp_seek_ms(-5, 3000, fd30), 0);

    EXPECT_EQ(step_target_ms(1000, 1, fd30, 0), 1033);
    EXPECT_EQ(step_target_ms(1000, -1, fd30, 0), 967);
    EXPECT_EQ(step_target_ms(34, -1, fd30, 3000), 0);
    EXPECT_EQ(step_target_ms(0, -3, fd30, 3000), 0);
    EXPECT_EQ(step_target_ms(2967, 1, fd30, 3000), 2967);
    EXPECT_EQ(step_target_ms(1000, 1, 0.0, 0), 1033);  // no frame duration: 30 fps
}

// A picture's time and the frame it shows. The first picture after a seek
// carries the seek's time (the middle of its frame, at 25 fps and for some
// frames at 30 fps an exact half between two starts); others carry their
// frame's start as the stream rounds it.
TEST(FrameMaths, FrameAPictureShows) {
    const double fd30 = 1000.0 / 30, fd25 = 40.0;
    const struct {
        double picture_ms, fd;
        qint64 duration_ms, frame_start;
    } cases[] = {
        {2250.0, fd30, 0, 2233},     // seek time of frame 67, an exact half
        {2251.0, fd30, 0, 2233},     // the same seek a millisecond on
        {2233.333, fd30, 0, 2233},   // the frame's own start
        {2233.0, fd30, 0, 2233},     // its start rounded down to the millisecond
        {2226.0, fd30, 0, 2233},     // up to a quarter of a frame early
        {2224.0, fd30, 0, 2200},     // more than that: the frame before
        {2460.0, fd25, 0, 2440},     // odd frame 61 at 25 fps
        {2500.0, fd25, 0, 2480},     // even frame 62
        {0.0, fd25, 0, 0},
        {-3.0, fd25, 0, 0},
        {4999.0, fd25, 5000, 4960},  // a seek just before the end: the last frame
        {5003.0, fd25, 5000, 4960},
        {2250.0, 0.0, 0, 2233},      // no frame duration: 30 fps
    };
    for (const auto &c : cases)
        EXPECT_EQ(picture_frame_start_ms(c.picture_ms, c.fd, c.duration_ms), c.frame_start)
            << c.picture_ms << " ms at " << c.fd << " ms a frame";
    // Frames off the grid: the same rule on the file's own starts.
    const qor::vidwork::FrameTimes times(QList<qint64>{0, 40, 90, 130});
    const std::pair<double, qint64> off_grid[] = {{92.0, 90}, {85.0, 90}, {70.0, 40}, {0.0, 0}, {500.0, 130}};
    for (const auto &[picture_ms, frame_start] : off_grid)
        EXPECT_EQ(picture_frame_start_ms(picture_ms, fd30, 0, times), frame_start) << picture_ms << " ms off the grid";
}

TEST(TimeTexts, DurationAndPosition) {
    const std::pair<qint64, const char *> durations[] = {
        {0, "0:00:00"}, {65432, "0:01:05"}, {3723999, "1:02:03"}, {36000500, "10:00:00"},
        {90000000, "25:00:00"}, {-5, "0:00:00"}};
    for (const auto &[ms, text] : durations) EXPECT_EQ(format_duration_text(ms), QString::fromLatin1(text)) << ms;
    // A position reads as the start a row made there gets: seconds rounded
    // to two decimals.
    const std::pair<qint64, const char *> positions[] = {
        {0, "0:00:00.00"},        {1239, "0:00:01.24"},       {1033, "0:00:01.03"}, {108, "0:00:00.11"},
        {999, "0:00:01.00"},      {3723450, "1:02:03.45"},    {36000500, "10:00:00.50"},
        {59999, "0:01:00.00"},    {60000, "0:01:00.00"},      {3599996, "1:00:00.00"}, {-1, "0:00:00.00"}};
    for (const auto &[ms, text] : positions) {
        EXPECT_EQ(format_position_text(ms), QString::fromLatin1(text)) << ms;
        EXPECT_EQ(format_position_text(ms), format_position_text(std::llround(position_seconds(ms) * 1000.0))) << ms;
    }
}

// A host with the handler names the player connects to by default; the
// position slot takes an int on purpose.
class Host : public QObject {
    Q_OBJECT
public:
    QStringList states;
    QList<qint64> durations;
    QList<int> positions;
    QList<QMediaPlayer::MediaStatus> statuses;
public slots:
    void updateState(const QString &s) { states << s; }
    void updateBar(qint64 d) { durations << d; }
    void updatePos(int p) { positions << p; }
    void handleMediaStatus(QMediaPlayer::MediaStatus s) { statuses << s; }
};

struct Rig {
    FakeMediaPlayerBackend *fake = new FakeMediaPlayerBackend(10000);
    std::unique_ptr<CMultiMedia> mp;
    QList<qint64> reports;
    QList<qint64> durations;
    QStringList states;
    double now = 100.0;

    Rig() {
        CMultiMedia::Receivers r;
        r.position = [this](qint64 p) { reports << p; };
        r.duration = [this](qint64 d) { durations << d; };
        r.state = [this](const QString &s) { states << s; };
        mp = std::make_unique<CMultiMedia>(nullptr, nullptr, r, fake);
        mp->monotonic_clock = [this] { return now; };
        mp->openMedia(QStringLiteral("/nonexistent/clip.mp4"));  // no rate readable: 30 fps
    }
    // Plays for `ms`, letting the poll run every 15 ms of fake time.
    void run(qint64 ms) {
        for (qint64 t = 0; t < ms && fake->playbackState() == QMediaPlayer::PlayingState; t += 15) {
            fake->tick(15);
            now += 0.015;
            mp->onTimer();
        }
    }
};

TEST(CMultiMedia, OpenAndHostWiring) {
    Host host;
    auto *fake = new FakeMediaPlayerBackend(65432);
    CMultiMedia mp(&host, nullptr, {}, fake);
    EXPECT_EQ(mp.current_index, -1);
    mp.playMedia(0);  // nothing open: nothing happens
    EXPECT_EQ(fake->play_calls, 0);

    mp.openMedia(QStringLiteral("/nonexistent/a.mp4"));
    EXPECT_EQ(mp.playlist, QStringList{QStringLiteral("/nonexistent/a.mp4")});
    EXPECT_EQ(mp.current_index, 0);
    EXPECT_DOUBLE_EQ(mp.estimated_fps, 30.0);
    EXPECT_EQ(fake->source().toLocalFile(), QStringLiteral("/nonexistent/a.mp4"));
    EXPECT_EQ(host.durations, QList<qint64>{65432});
    ASSERT_FALSE(host.statuses.isEmpty());
    EXPECT_EQ(host.statuses.last(), QMediaPlayer::LoadedMedia);

    mp.step_frame(31);
    EXPECT_EQ(host.positions.last(), 1033);

    mp.playMedia(0);
    EXPECT_EQ(host.states.last(), QStringLiteral("Playing"));
    EXPECT_TRUE(mp.timer->isActive());
    mp.pauseMedia();
    EXPECT_EQ(host.states.last(), QStringLiteral("Paused"));
    EXPECT_FALSE(mp.timer->isActive());
    mp.stopMedia();
    EXPECT_EQ(host.states.last(), QStringLiteral("Stopped"));

    fake->failing_files << QStringLiteral("bad.mp4");
    mp.openMedia(QStringLiteral("/nonexistent/bad.mp4"));
    EXPECT_EQ(host.states.last(), QStringLiteral("Could not determine type of stream."));

    mp.volumeMedia(35);
    EXPECT_FLOAT_EQ(fake->volume(), 0.35f);
    mp.muteMedia();
    EXPECT_TRUE(mp.isMuted());
    mp.muteMedia(false);
    EXPECT_FALSE(mp.isMuted());
}

TEST(CMultiMedia, StepsAndSeeks) {
    Rig rig;
    rig.fake->setPosition(1000);
    rig.reports.clear();
    EXPECT_EQ(rig.mp->step_frame(), 1033);
    EXPECT_EQ(rig.fake->playbackState(), QMediaPlayer::PausedState);
    EXPECT_EQ(rig.fake->position(), 1033);
    EXPECT_EQ(rig.reports.first(), 1033);  // reported at once, before the player answers
    // Further steps leave the paused player as it is: no pause of its own each.
    const int pauses = rig.fake->pause_calls;
    EXPECT_EQ(rig.mp->step_frame(-2), 967);
    EXPECT_EQ(rig.fake->pause_calls, pauses);
    EXPECT_EQ(rig.mp->step_frame(-100), 0);
    // The last frame of 10 s at 30 fps starts at 9967 ms; never the duration itself.
    EXPECT_EQ(rig.mp->step_frame(1000), 9967);
    EXPECT_EQ(rig.mp->step_frame(1), 9967);

    rig.mp->posMoveMedia(50);
    EXPECT_EQ(rig.fake->seeks.back(), 67);
    rig.mp->posMoveMedia(10000);
    EXPECT_EQ(rig.fake->seeks.back(), 9967);

    // Every seek answered while paused is reported, however close together.
    rig.reports.clear();
    rig.mp->posMoveMedia(100);
    rig.mp->posMoveMedia(133);
    EXPECT_EQ(rig.reports, (QList<qint64>{100, 133}));
}

TEST(CMultiMedia, StepsGatherWhileAPictureIsOnItsWay) {
    Rig rig;
    rig.fake->defer_seeks = true;
    rig.reports.clear();
    for (int i = 0; i < 35; ++i) rig.mp->step_frame(1);
    // One seek out; the others wait for its picture, each reported at once.
    ASSERT_EQ(rig.fake->pending_seeks, std::vector<qint64>{33});
    EXPECT_EQ(rig.reports.size(), 35);
    EXPECT_EQ(rig.reports.last(), 1167);
    rig.fake->land_seeks();
    ASSERT_EQ(rig.fake->pending_seeks, std::vector<qint64>{1167});
    rig.mp->step_frame(-2);  // gathered from where the steps had got to
    rig.fake->land_seeks();
    ASSERT_EQ(rig.fake->pending_seeks, std::vector<qint64>{1100});
    rig.fake->land_seeks();
    EXPECT_TRUE(rig.fake->pending_seeks.empty());
    EXPECT_FALSE(rig.mp->step_seek_in_flight);
    EXPECT_EQ(rig.fake->position(), 1100);

    // A seek of its own replaces gathered steps; paused, it too waits for
    // the picture on its way.
    rig.mp->step_frame(1);
    rig.mp->step_frame(1);
    rig.mp->posMoveMedia(500);
    ASSERT_EQ(rig.fake->pending_seeks, std::vector<qint64>{1133});
    rig.fake->land_seeks();
    ASSERT_EQ(rig.fake->pending_seeks, std::vector<qint64>{500});
    rig.fake->land_seeks();
    EXPECT_TRUE(rig.fake->pending_seeks.empty());
    EXPECT_EQ(rig.fake->position(), 500);

    // A seek that never brings a picture lets the gathered steps go later.
    rig.fake->emit_frames = false;
    rig.mp->step_frame(1);
    rig.mp->step_frame(1);
    rig.fake->land_seeks();
    EXPECT_TRUE(rig.fake->pending_seeks.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.fake->pending_seeks == std::vector<qint64>{567}; }, 20000));
}

// The backend's seek waits for a pause (or the first pause after a load) to
// settle, and that needs the picture the renderer hands over on the GUI
// thread: no seek may go out before that picture has come.
TEST(CMultiMedia, SeeksAfterAPauseWaitForItsPicture) {
    struct Case {
        const char *what;
        std::function<qint64(Rig &)> act;  // returns the frame the player must end on
    };
    const Case cases[] = {
        {"pause", [](Rig &r) { r.mp->pauseMedia(); return qint64{967}; }},
        {"step while playing", [](Rig &r) { return r.mp->step_frame(2); }},
        {"step, then more steps", [](Rig &r) {
             r.mp->step_frame(1);
             return r.mp->step_frame(3);
         }},
        {"pause, then a seek", [](Rig &r) {
             r.mp->pauseMedia();
             return r.mp->posMoveMedia(2000);
         }},
    };
    for (const Case &c : cases) {
        Rig rig;
        rig.mp->playMedia(0);
        rig.run(900);
        rig.fake->shown_frame_ms = 967;
        rig.fake->emit_frames = false;  // the pause's picture comes when the test says so
        const size_t seeks = rig.fake->seeks.size();
        const qint64 target = c.act(rig);
        EXPECT_EQ(rig.fake->playbackState(), QMediaPlayer::PausedState) << c.what;
        EXPECT_EQ(rig.fake->seeks.size(), seeks) << c.what << ": a seek went out before the pause's picture";
        rig.fake->emit_frames = true;
        emit rig.fake->videoFrameChanged();
        ASSERT_EQ(rig.fake->seeks.size(), seeks + 1) << c.what;
        EXPECT_EQ(rig.fake->seeks.back(), target) << c.what;
        EXPECT_FALSE(rig.mp->step_seek_in_flight) << c.what;
    }

    // After a load the first pause shows the first picture: seeks to that
    // frame meanwhile are no seeks at all, others wait for it.
    Rig rig;
    ASSERT_EQ(rig.fake->playbackState(), QMediaPlayer::StoppedState);
    rig.fake->emit_frames = false;
    rig.mp->pauseMedia();
    const size_t seeks = rig.fake->seeks.size();
    rig.mp->posMoveMedia(0);
    rig.mp->pauseMedia();
    EXPECT_EQ(rig.fake->seeks.size(), seeks);
    rig.mp->posMoveMedia(100);
    EXPECT_EQ(rig.fake->seeks.size(), seeks);
    rig.fake->emit_frames = true;
    emit rig.fake->videoFrameChanged();
    ASSERT_EQ(rig.fake->seeks.size(), seeks + 1);
    EXPECT_EQ(rig.fake->seeks.back(), 100);
}

TEST(CMultiMedia, PauseAndEndTakeThePictureShown) {
    Rig rig;
    rig.mp->playMedia(0);
    rig.run(900);
    // The picture is ahead of the position the player reads.
    rig.fake->shown_frame_ms = 967;
    rig.reports.clear();
    rig.mp->pauseMedia();
    EXPECT_EQ(rig.fake->playbackState(), QMediaPlayer::PausedState);
    EXPECT_EQ(rig.fake->seeks.back(), 967);
    EXPECT_EQ(rig.reports.last(), 967);
    EXPECT_EQ(rig.mp->step_frame(1), 1000);
    // A step while playing starts from the picture, too.
    rig.mp->playMedia(0);
    rig.run(300);
    rig.fake->shown_frame_ms = 1401;
    EXPECT_EQ(rig.mp->step_frame(1), 1433);
    // Without a picture time: the position, snapped.
    rig.mp->playMedia(0);
    rig.run(100);
    rig.fake->shown_frame_ms = -1;
    const qint64 at = rig.fake->position();
    rig.mp->pauseMedia();
    EXPECT_EQ(rig.reports.last(), snap_to_frame_ms(at, 1000.0 / 30));

    // Played to the end (the player reads the duration): one step back shows
    // the frame before the last.
    rig.mp->playMedia(0);
    rig.run(20000);
    ASSERT_EQ(rig.fake->position(), 10000);
    EXPECT_EQ(rig.mp->step_frame(-1), 9933);
    EXPECT_EQ(step_target_ms(10000, -1, 1000.0 / 30, 10000), 9933);
    EXPECT_EQ(step_target_ms(10000, -1, 1000.0 / 30, 0), 9967);  // duration unknown: as read
}

TEST(CMultiMedia, AnErrorBelongsToItsLoad) {
    Rig rig;
    rig.fake->failing_files << QStringLiteral("bad.mp4");
    rig.mp->openMedia(QStringLiteral("/nonexistent/bad.mp4"));
    const int bad = rig.mp->load_generation;
    EXPECT_TRUE(rig.mp->load_failed(bad));
    rig.mp->openMedia(QStringLiteral("/nonexistent/good.mp4"));
    EXPECT_FALSE(rig.mp->load_failed(bad));
    EXPECT_FALSE(rig.mp->load_failed(rig.mp->load_generation));
}

TEST(CMultiMedia, SpanPlayStopsOnItsEnd) {
    Rig rig;
    rig.mp->startIntervalPlay(1000, 2000);
    EXPECT_TRUE(rig.mp->loop_active);
    EXPECT_EQ(rig.mp->loop_start, 1000);
    EXPECT_EQ(rig.mp->loop_end, 2000);
    // The start seek landed within tolerance: playing at once.
    EXPECT_EQ(rig.fake->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_FALSE(rig.mp->_pending_play);
    EXPECT_FALSE(rig.mp->seek_settle_timer->isActive());

    rig.run(2000);
    EXPECT_FALSE(rig.mp->loop_active);
    EXPECT_EQ(rig.fake->playbackState(), QMediaPlayer::PausedState);
    // It stopped once the position reached 2000 - 13 ms and went to 2000.
    EXPECT_GE(rig.fake->seeks.size(), 2u);
    EXPECT_EQ(rig.fake->seeks.back(), 2000);
    EXPECT_EQ(rig.reports.last(), 2000);
    const size_t seeks_at_stop = rig.fake->seeks.size();
    // The re-seek 40 ms later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fake->seeks.size() == seeks_at_stop + 1; }, 20000));
    QTest::qWait(50);
    ASSERT_EQ(rig.fake->seeks.size(), seeks_at_stop + 1);
    EXPECT_EQ(rig.fake->seeks.back(), 2000);

    // Position reports while playing are throttled to 1/30 s of clock time.
    rig.reports.clear();
    rig.mp->startIntervalPlay(0, 3000);
    rig.run(1500);
    // 100 polls over 1.5 s: at most 30 reports a second get through.
    EXPECT_GE(rig.reports.size(), 30);
    EXPECT_LE(rig.reports.size(), 46);
}

TEST(CMultiMedia, SpanEdgeCases) {
    Rig rig;
    // End equal to start: one frame.
    rig.mp->startIntervalPlay(500, 500);
    EXPECT_EQ(rig.mp->loop_start, 500);
    EXPECT_EQ(rig.mp->loop_end, 533);
    rig.mp->stopMedia();
    EXPECT_FALSE(rig.mp->loop_active);
    EXPECT_FALSE(rig.mp->_pending_play);

    // A start seek that lands late: the play starts after 300 ms anyway.
    rig.fake->defer_seeks = true;
    QElapsedTimer waited;
    waited.start();
    rig.mp->startIntervalPlay(1000, 1500);
    EXPECT_TRUE(rig.mp->_pending_play);
    EXPECT_NE(rig.fake->playbackState(), QMediaPlayer::PlayingState);
    QTest::qWait(150);
    // Still waiting, as long as the wait itself stayed short of the 300 ms.
    if (waited.elapsed() < 280) EXPECT_NE(rig.fake->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.fake->playbackState() == QMediaPlayer::PlayingState; }, 20000));
    EXPECT_FALSE(rig.mp->_pending_play);
    rig.fake->defer_seeks = false;
    rig.fake->land_seeks();

    // A seek landing far from the span's start does not start it; one within tolerance does.
    rig.mp->stopMedia();
    rig.fake->defer_seeks = true;
    rig.mp->startIntervalPlay(3000, 4000);
    rig.fake->defer_seeks = false;
    rig.mp->positionChanged(2000);
    EXPECT_TRUE(rig.mp->_pending_play);
    rig.mp->positionChanged(3040);
    EXPECT_FALSE(rig.mp->_pending_play);
    EXPECT_EQ(rig.fake->playbackState(), QMediaPlayer::PlayingState);

    // A new span started right after the first one ended: the first one's
    // re-seek does nothing.
    rig.mp->startIntervalPlay(1000, 1200);
    rig.run(400);
    ASSERT_FALSE(rig.mp->loop_active);
    rig.mp->startIntervalPlay(5000, 6000);
    const size_t seeks_before = rig.fake->seeks.size();
    QTest::qWait(80);
    EXPECT_EQ(rig.fake->seeks.size(), seeks_before);
    EXPECT_TRUE(rig.mp->loop_active);

    // Opening a file ends a span without stopping.
    rig.mp->openMedia(QStringLiteral("/nonexistent/other.mp4"));
    EXPECT_FALSE(rig.mp->loop_active);
    EXPECT_FALSE(rig.mp->_pending_play);
}

TEST(CMultiMedia, ThrottleAndPollStart) {
    Rig rig;
    rig.mp->_emit_position_update(10, true);
    rig.mp->_emit_position_update(20);            // same instant: dropped
    rig.now += 0.02;
    rig.mp->_emit_position_update(30);            // 20 ms later: dropped
    rig.mp->_emit_position_update(40, true);      // forced: kept
    rig.now += 0.034;
    rig.mp->_emit_position_update(50);            // 34 ms after the last: kept
    EXPECT_EQ(rig.reports, (QList<qint64>{10, 40, 50}));

    // Starting to play resets the last report, so the first poll reports.
    rig.reports.clear();
    rig.mp->playMedia(0);
    rig.fake->tick(5);
    rig.mp->onTimer();
    EXPECT_EQ(rig.reports, QList<qint64>{5});
    // While playing, the player's own position notifications are not reported.
    rig.fake->tick(5);
    EXPECT_EQ(rig.reports.size(), 1);
}

// A file whose frames are off the grid of its rate (a phone's wandering
// times): once its own times are read, steps, seeks and snaps land on them.
// A file on its grid keeps the grid.
TEST(CMultiMedia, StepsFollowTheFilesOwnFrameTimes) {
    QTemporaryDir dir;
    const QString jitter = dir.filePath(QStringLiteral("jitter.mp4"));
    const QString even = dir.filePath(QStringLiteral("even.mp4"));
    using qortest::FrameTiming;
    ASSERT_TRUE(qortest::writeTimedVideo(jitter, FrameTiming::Jittered, QStringLiteral("64x32"), QStringLiteral("null")));
    ASSERT_TRUE(qortest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("color=black:s=64x32:r=30:d=1"), QStringLiteral("-pix_fmt"),
                                    QStringLiteral("yuv420p"), even}));
    Rig rig;
    rig.fake->media_duration_ms = 3000;
    QSignalSpy read(rig.mp.get(), &CMultiMedia::frame_times_signal);
    rig.mp->openMedia(jitter);
    EXPECT_FALSE(rig.mp->frame_times_read);  // read off this thread
    ASSERT_TRUE(read.wait(20000));
    ASSERT_TRUE(rig.mp->frame_times_read);
    ASSERT_EQ(rig.mp->frame_times.count(), 90);
    EXPECT_NEAR(rig.mp->estimated_fps, 30.0, 0.1);
    const auto at = [](int k) { return qortest::timedFrameStartMs(FrameTiming::Jittered, k); };
    rig.mp->pauseMedia();
    for (int k = 1; k <= 40; ++k) {
        ASSERT_EQ(rig.mp->step_frame(1), at(k)) << k;
        EXPECT_EQ(rig.reports.last(), at(k));
        EXPECT_EQ(rig.fake->seeks.back(), at(k));
    }
    EXPECT_EQ(rig.mp->step_frame(-3), at(37));
    EXPECT_EQ(rig.mp->step_frame(1000), at(89));  // the last frame, not the duration
    EXPECT_EQ(rig.mp->step_frame(-1000), 0);
    // Snaps and seeks go to the nearest frame's own start.
    EXPECT_EQ(rig.mp->snap_to_frame(static_cast<double>(at(12) + 2)), at(12));
    EXPECT_EQ(rig.mp->snap_to_frame(static_cast<double>(at(12) + 2), SnapMode::Floor), at(12));
    EXPECT_EQ(rig.mp->snap_to_frame(static_cast<double>(at(12) + 2), SnapMode::Ceil), at(13));
    EXPECT_EQ(rig.mp->posMoveMedia(at(20) - 3), at(20));
    EXPECT_EQ(rig.mp->posMoveMedia(99999), at(89));
    // A span of one frame ends on the next frame's start.
    rig.mp->startIntervalPlay(at(5), at(5));
    EXPECT_EQ(rig.mp->loop_end, at(6));

    // The next file starts on the grid and stays there.
    rig.mp->openMedia(even);
    EXPECT_TRUE(rig.mp->frame_times.empty());
    ASSERT_TRUE(read.wait(20000));
    EXPECT_TRUE(rig.mp->frame_times_read);
    EXPECT_TRUE(rig.mp->frame_times.empty());
    EXPECT_DOUBLE_EQ(rig.mp->estimated_fps, 30.0);
    EXPECT_EQ(rig.mp->step_frame(1), 33);

    // A player that goes while a read runs waits for it, and nothing is
    // delivered to it afterwards.
    {
        Rig gone;
        gone.mp->openMedia(jitter);
    }
}

// GStreamer fails a stream when a busy window keeps a picture waiting; the
// player opens the file again. A held step key meanwhile: the reopen goes
// where the steps lead, steps made while it loads gather behind it, its
// emptied player's position 0 and length 0 never reach the labels, and the
// seek goes out only with the picture of the reopened stream's pause (a seek
// sent with the pause froze the window until the stream failed again).
TEST(CMultiMedia, AFailedStreamComesBackWhereHeldStepsLead) {
    Rig rig;
    rig.mp->pauseMedia();  // the first picture: the file is known to play
    ASSERT_FALSE(rig.mp->step_seek_in_flight);
    rig.fake->defer_seeks = true;
    for (int i = 0; i < 10; ++i) rig.mp->step_frame(1);
    rig.fake->land_seeks();  // frame 1 shown; the gathered seek to frame 10 goes out
    ASSERT_EQ(rig.fake->pending_seeks, std::vector<qint64>{333});
    rig.fake->manual_loading = true;
    rig.reports.clear();
    rig.durations.clear();
    const int sources = rig.fake->source_calls;
    rig.fake->fail_stream();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fake->source_calls == sources + 2; }, 20000));
    ASSERT_EQ(rig.fake->mediaStatus(), QMediaPlayer::LoadingMedia);
    // The key is still held while the file loads again.
    const size_t seeks = rig.fake->seeks.size();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.mp->step_frame(1), snap_to_frame_ms((11 + i) * 1000.0 / 30, 1000.0 / 30));
    EXPECT_EQ(rig.fake->seeks.size(), seeks) << "a seek went to a player that is loading";
    EXPECT_EQ(rig.fake->pause_calls, 1);

    rig.fake->emit_frames = false;  // the pause's picture comes when the test says so
    rig.fake->finish_loading();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fake->pause_calls == 2; }, 20000));
    EXPECT_EQ(rig.fake->seeks.size(), seeks) << "a seek went out before the pause's picture";
    rig.mp->step_frame(1);  // one more press before that picture
    rig.fake->emit_frames = true;
    emit rig.fake->videoFrameChanged();
    ASSERT_EQ(rig.fake->seeks.size(), seeks + 1);
    EXPECT_EQ(rig.fake->seeks.back(), 533);
    rig.fake->land_seeks();
    EXPECT_FALSE(rig.mp->recovery_target.has_value());
    EXPECT_FALSE(rig.mp->step_seek_in_flight);
    EXPECT_EQ(rig.fake->position(), 533);
    ASSERT_FALSE(rig.reports.isEmpty());
    EXPECT_EQ(rig.reports.last(), 533);
    EXPECT_FALSE(rig.reports.contains(0)) << "the reopen's position 0 reached the labels";
    EXPECT_FALSE(rig.durations.contains(0)) << "the reopen's length 0 reached the labels";
    EXPECT_EQ(rig.fake->error(), QMediaPlayer::NoError);
    // Stepping goes on as ever.
    rig.fake->defer_seeks = false;
    EXPECT_EQ(rig.mp->step_frame(1), 567);
    EXPECT_EQ(rig.fake->position(), 567);
    EXPECT_FALSE(rig.mp->step_seek_in_flight);
}

// No wait for a picture lasts for ever: a reopened stream that does not load
// is opened again, a seek whose picture does not come is asked again, and
// one whose pictures never come lets the seek go.
TEST(CMultiMedia, NoWaitForAPictureLastsForEver) {
    Rig rig;
    rig.mp->recovery_guard->setInterval(50);
    rig.mp->step_watchdog->setInterval(50);
    rig.mp->pauseMedia();
    rig.mp->step_frame(3);
    ASSERT_EQ(rig.fake->position(), 100);
    rig.fake->manual_loading = true;
    const int sources = rig.fake->source_calls;
    rig.fake->fail_stream();
    // Never loaded: opened again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fake->source_calls >= sources + 4; }, 20000));
    rig.mp->recovery_guard->setInterval(600000);  // no more reopens from here
    EXPECT_TRUE(rig.mp->recovery_target.has_value());
    rig.mp->step_frame(2);
    rig.fake->emit_frames = false;  // no picture at all from here
    rig.fake->finish_loading();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.mp->recovery_target.has_value(); }, 20000));
    EXPECT_EQ(rig.fake->seeks.back(), 167);
    EXPECT_EQ(rig.reports.last(), 167);
    EXPECT_FALSE(rig.mp->step_seek_in_flight);

    // A picture the renderer dropped: the same place is asked for again.
    const size_t before = rig.fake->seeks.size();
    EXPECT_EQ(rig.mp->step_frame(1), 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fake->seeks.size() >= before + 2; }, 20000));
    rig.fake->emit_frames = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.mp->step_seek_in_flight; }, 20000));
    EXPECT_LE(rig.fake->seeks.size(), before + 1 + CMultiMedia::kMaxStepReseeks);
    for (size_t i = before; i < rig.fake->seeks.size(); ++i) EXPECT_EQ(rig.fake->seeks[i], 200);
}

// A damaged file's pictures stop at 4.4 s of its 10: the player's position
// stops on the last picture that decodes, however it is moved there, and the
// length reported is that end.
TEST(CMultiMedia, NothingGoesPastTheLastDecodablePicture) {
    Rig rig;
    rig.mp->pauseMedia();
    rig.mp->step_frame(200);  // 6.667 s: on the frozen picture
    ASSERT_EQ(rig.fake->position(), 6667);
    rig.durations.clear();
    rig.mp->set_playable_end(4400);
    // Frames start every 33.3 ms: the last one before 4.4 s starts at 4367 ms.
    EXPECT_EQ(rig.durations, QList<qint64>{4400});
    EXPECT_EQ(rig.fake->position(), 4367);
    EXPECT_EQ(rig.reports.last(), 4367);
    EXPECT_EQ(rig.mp->step_frame(1), 4367);
    EXPECT_EQ(rig.mp->step_frame(-1), 4333);
    EXPECT_EQ(rig.mp->posMoveMedia(9000), 4367);
    EXPECT_EQ(rig.fake->position(), 4367);
    EXPECT_EQ(rig.mp->end_ms(), 4400);
    // Playback stops there while the clock would run on.
    rig.reports.clear();
    rig.mp->posMoveMedia(3000);
    rig.mp->playMedia(0);
    rig.run(3000);
    EXPECT_EQ(rig.fake->playbackState(), QMediaPlayer::PausedState);
    EXPECT_EQ(rig.fake->position(), 4367);
    EXPECT_EQ(rig.reports.last(), 4367);
    for (qint64 r : rig.reports) EXPECT_LE(r, 4367);
    // The next file has its own end.
    rig.mp->openMedia(QStringLiteral("/nonexistent/other.mp4"));
    EXPECT_EQ(rig.durations.last(), 10000);
    EXPECT_EQ(rig.mp->step_frame(200), 6667);
}

// A player whose pictures stop before the end the file's check found: a seek
// from `pictures_end_ms` on brings none, as GStreamer's on the last frames
// of a damaged file that FFmpeg still decodes.
class ShortPicturesFake : public FakeMediaPlayerBackend {
public:
    using FakeMediaPlayerBackend::FakeMediaPlayerBackend;
    qint64 pictures_end_ms = -1;
    bool lose_pictures = false;  // on a busy machine, anywhere
    void setPosition(qint64 ms) override {
        emit_frames = !lose_pictures && (pictures_end_ms < 0 || ms < pictures_end_ms);
        FakeMediaPlayerBackend::setPosition(ms);
    }
};

// The end comes back, frame by frame, to the last picture the player shows;
// a picture lost elsewhere moves no end.
TEST(CMultiMedia, ADamagedFileEndsOnTheLastPictureThePlayerShows) {
    auto *fake = new ShortPicturesFake(10000);
    QList<qint64> durations;
    CMultiMedia::Receivers r;
    r.duration = [&durations](qint64 d) { durations << d; };
    CMultiMedia mp(nullptr, nullptr, r, fake);
    mp.step_watchdog->setInterval(20);
    mp.openMedia(QStringLiteral("/nonexistent/clip.mp4"));
    mp.pauseMedia();
    mp.set_playable_end(4400);  // the last frame decodable starts at 4367
    fake->pictures_end_ms = 4300;
    // A lost picture far from the end is asked for again, and that is all.
    mp.posMoveMedia(1000);
    fake->lose_pictures = true;
    mp.step_frame(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mp.step_seek_in_flight; }, 5000));
    EXPECT_EQ(mp.end_ms(), 4400);
    fake->lose_pictures = false;

    mp.posMoveMedia(9000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mp.step_seek_in_flight && fake->position() == 4267; }, 10000))
        << fake->position();
    // Up to the frame that is not shown.
    EXPECT_EQ(mp.end_ms(), 4299);
    EXPECT_EQ(durations.last(), 4299);
    EXPECT_EQ(mp.step_frame(1), 4267);
    EXPECT_EQ(mp.posMoveMedia(4350), 4267);
    EXPECT_EQ(mp.step_frame(-1), 4233);
}

TEST(CMultiMedia, UnreadableRateIsThirty) {
    EXPECT_EQ(read_video_fps(QStringLiteral("/nonexistent/x.mp4")), 0.0);
    EXPECT_EQ(read_video_fps(QString()), 0.0);
    Rig rig;
    rig.mp->set_fps(25.0);
    rig.mp->_update_fps_from_file(QStringLiteral("/nonexistent/x.mp4"));
    EXPECT_DOUBLE_EQ(rig.mp->estimated_fps, 30.0);
    EXPECT_DOUBLE_EQ(rig.mp->frame_duration_ms, 1000.0 / 30);
}

} // namespace

#include "test_media_player.moc"
