// The player on real videos: every frame carries its own number
// (numbered_video.h), so the picture that reaches the video sink tells which
// frame is shown.
#include "app/controllers/analysis_controller.h"
#include "app/media_player.h"
#include "app/pyvalues.h"
#include "app/controllers/video_service.h"
#include "app/ui/prompter.h"
#include "main/cwidget.h"
#include "numbered_video.h"
#include "posted_input.h"
#include "slider_handle.h"
#include "synthetic_video.h"
#include "test_support.h"

#include <QAudioOutput>
#include <QGraphicsVideoItem>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace qor;

namespace {

using qortest::numberedFrameIndex;
using qortest::numberedPicture;
using qortest::numberedSize;
using qortest::writeNumberedVideo;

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
            shown = numberedFrameIndex(f);
        });
        CMultiMedia::Receivers r;
        r.position = [this](qint64 p) { reports << p; };
        r.state = [this](const QString &s) { states << s; };
        r.media_status = [this](QMediaPlayer::MediaStatus s) { statuses << s; };
        mp = std::make_unique<CMultiMedia>(nullptr, &sink, r);
    }
    bool open(const QString &path) {
        mp->openMedia(path);
        if (!QTest::qWaitFor([&] { return statuses.contains(QMediaPlayer::LoadedMedia); }, 20000)) return false;
        const int before = frames;
        mp->pauseMedia();  // GStreamer shows nothing before pause or play
        // The file's own rate, not the rounded one Qt's player names; the
        // first picture may come meanwhile.
        if (!QTest::qWaitFor([&] { return mp->stream_info_read; }, 20000)) return false;
        return settle(before);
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
            made = made && writeNumberedVideo(dir->filePath(QLatin1String(v.name)), QLatin1String(v.rate), 2.0, v.audio);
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.states.contains(QStringLiteral("Playing")); }, 20000)) << file;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !v.mp->loop_active; }, 20000)) << file;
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

// A file whose first picture is the one of a seek (a unit's video shown at
// its stored place): that picture carries the seek's time, not its frame's
// start. While it then plays, the player names the frame on screen, and a
// pause stays on it.
TEST_F(NumberedVideos, AFileFirstShownAtASeekNamesTheFramesItPlays) {
    ASSERT_TRUE(made);
    for (const char *file : {"v25.mp4", "v30.mp4"}) {
        SCOPED_TRACE(file);
        Viewer v;
        v.mp->openMedia(video(file));
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.statuses.contains(QMediaPlayer::LoadedMedia); }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.mp->stream_info_read; }, 20000));
        const double fd = v.mp->frame_duration_ms;
        const qint64 at = snap_to_frame_ms(13 * fd, fd);  // odd: at 25 fps its seek time is an exact half
        v.mp->posMoveMedia(at);
        v.mp->pauseMedia();
        ASSERT_TRUE(v.settle(0));
        ASSERT_EQ(v.shown, 13);
        EXPECT_EQ(v.mp->player->shownFramePosition(), at);
        v.mp->playMedia(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.shown >= 25; }, 20000)) << "shown " << v.shown;
        const int on_screen = v.shown;
        EXPECT_EQ(v.mp->player->shownFramePosition(), snap_to_frame_ms(on_screen * fd, fd));
        v.mp->pauseMedia();
        EXPECT_EQ(v.reports.last(), snap_to_frame_ms(on_screen * fd, fd)) << "paused with frame " << on_screen << " on screen";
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.mp->player->error() != QMediaPlayer::NoError; }, 20000));
    EXPECT_FALSE(v.states.isEmpty());
    EXPECT_EQ(v.states.last(), v.mp->player->errorString());
    EXPECT_TRUE(v.statuses.contains(QMediaPlayer::InvalidMedia));
}

// Qt's player is made with the first file: until then the backend reads as
// an empty, stopped player, takes transport calls without making one, and
// hands the volume and mute it was given to the player it makes.
TEST_F(NumberedVideos, QtPlayerIsMadeWithTheFirstFile) {
    ASSERT_TRUE(made);
    QVideoSink sink;
    QtMediaPlayerBackend backend(&sink);
    backend.setVolume(0.25f);
    backend.setMuted(true);
    backend.setPosition(500);
    backend.play();
    backend.pause();
    backend.stop();
    backend.setSource(QUrl());
    EXPECT_EQ(backend.mediaPlayer(), nullptr);
    EXPECT_EQ(backend.audioOutput(), nullptr);
    EXPECT_TRUE(backend.source().isEmpty());
    EXPECT_EQ(backend.playbackState(), QMediaPlayer::StoppedState);
    EXPECT_EQ(backend.mediaStatus(), QMediaPlayer::NoMedia);
    EXPECT_EQ(backend.error(), QMediaPlayer::NoError);
    EXPECT_EQ(backend.duration(), 0);
    EXPECT_FLOAT_EQ(backend.volume(), 0.25f);
    EXPECT_TRUE(backend.isMuted());

    int frames = 0;
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [&frames](const QVideoFrame &f) { frames += f.isValid(); });
    const QUrl url = QUrl::fromLocalFile(video("v25.mp4"));
    backend.setSource(url);
    ASSERT_NE(backend.mediaPlayer(), nullptr);
    ASSERT_NE(backend.audioOutput(), nullptr);
    EXPECT_EQ(backend.source(), url);
    EXPECT_FLOAT_EQ(backend.audioOutput()->volume(), 0.25f);
    EXPECT_TRUE(backend.audioOutput()->isMuted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend.mediaStatus() == QMediaPlayer::LoadedMedia; }, 20000));
    backend.pause();
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames > 0; }, 20000)) << "the player shows on the sink it was given";
}

// ---- through the window ---------------------------------------------------

// The main window with its own player on the workspace's video item; what
// the item's sink shows is decoded as above.
class WindowPlayer : public NumberedVideos {
protected:
    void SetUp() override {
        ASSERT_TRUE(made);
        CWidget::resource_overrides() = {};
        w = new CWidget;
        prompter = new ScriptedPrompter;
        w->setPrompter(std::unique_ptr<Prompter>(prompter));
        w->resize(1400, 900);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        // The item the player takes with the first video, made here to watch its sink.
        QVideoSink *sink = w->ensure_video_item()->videoSink();
        ASSERT_NE(sink, nullptr);
        QObject::connect(sink, &QVideoSink::videoFrameChanged, w, [this](const QVideoFrame &f) {
            if (!f.isValid()) return;
            ++frames;
            shown = numberedFrameIndex(f);
        });
        w->setFocus();
    }
    void TearDown() override { delete w; }

    // A unit made from the video, as an added video makes it; waits until
    // its first frame is up.
    QString add_unit(const QString &path) {
        const int before = frames;
        const QStringList names = w->analysis_controller->add_units_from_videos({path});
        if (names.size() != 1) return {};
        return wait_loaded(before) ? names.first() : QString();
    }
    // The first frame of a video opened after `before` pictures is up.
    bool wait_loaded(int before) {
        return QTest::qWaitFor(
            [&] { return frames > before && !w->video_loading && !w->pending_show_first_frame && shown == 0 && agrees(); },
            kLimit);
    }
    // The picture, the position the window holds and its label agree.
    bool agrees() const {
        const double fd = w->mp->frame_duration_ms;
        return shown >= 0 && shown == frame_index_at(static_cast<double>(w->current_pos), fd) &&
               w->current_pos == snap_to_frame_ms(w->current_pos, fd) &&
               w->playtime->text() == format_position_text(w->current_pos) + QStringLiteral(" / ") + w->duration;
    }
    bool wait_on_frame(int k) {
        return QTest::qWaitFor([&] { return shown == k && agrees(); }, kLimit);
    }
    void key(Qt::Key k) { QTest::keyClick(w, k); }
    // Status checks of the latest load have run.
    bool wait_checked() {
        return QTest::qWaitFor([&] { return w->video_service->checked_load_generation() == w->mp->load_generation; },
                               kLimit);
    }
    int warnings() const {
        int n = 0;
        for (const auto &a : prompter->asked) n += a.icon == Prompter::Icon::Warning;
        return n;
    }

    static constexpr int kLimit = 20000;
    qortest::TempAppDirs dirs;  // the window keeps its settings and recovery copy there
    CWidget *w = nullptr;
    ScriptedPrompter *prompter = nullptr;
    int frames = 0;
    int shown = -2;
};

// Neither player of the window loads the media backend's player or opens
// the audio device before a video is opened; the transport works all the same.
TEST_F(WindowPlayer, NoQtPlayerBeforeTheFirstVideo) {
    EXPECT_TRUE(w->findChildren<QMediaPlayer *>().isEmpty());
    EXPECT_TRUE(w->findChildren<QAudioOutput *>().isEmpty());
    w->clickTogglePlay();
    w->skip(1.0);
    w->barChanged(500);
    w->clickStop();
    w->toggle_mute();
    const bool muted = w->mp->isMuted();
    EXPECT_TRUE(w->findChildren<QMediaPlayer *>().isEmpty());
    EXPECT_EQ(w->mp->player->playbackState(), QMediaPlayer::StoppedState);
    ASSERT_FALSE(add_unit(video("v30.mp4")).isEmpty());
    auto *real = qobject_cast<QtMediaPlayerBackend *>(w->mp->player);
    ASSERT_NE(real, nullptr);
    ASSERT_NE(real->audioOutput(), nullptr);
    EXPECT_EQ(w->mp->audioOutput, real->audioOutput());
    EXPECT_EQ(real->audioOutput()->isMuted(), muted);
}

TEST_F(WindowPlayer, ABadFileDoesNotBreakTheVideosAfterIt) {
    const QString good = video("v30.mp4");
    const QString bad = dir->filePath(QStringLiteral("noise.mp4"));
    QByteArray noise(2000, '\0');
    quint32 x = 12345;
    for (char &c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    ASSERT_TRUE(qortest::writeFile(bad, noise));

    const QString first = add_unit(good);
    ASSERT_FALSE(first.isEmpty());
    const QStringList noisy = w->analysis_controller->add_units_from_videos({bad});
    ASSERT_EQ(noisy.size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return warnings() == 1; }, kLimit));
    EXPECT_EQ(prompter->asked.back().text, QStringLiteral("Video file error: cannot play this file.\n") + bad);
    EXPECT_TRUE(w->Video_paths.value(noisy.first()).isEmpty());

    // Back to the first unit, then another good video: both play and keep their path.
    const int before = frames;
    w->select_unit(first);
    ASSERT_TRUE(wait_loaded(before));
    ASSERT_TRUE(wait_checked());
    EXPECT_EQ(warnings(), 1);
    EXPECT_EQ(w->Video_paths.value(first), good);

    const QString other = add_unit(video("v25.mp4"));
    ASSERT_FALSE(other.isEmpty());
    ASSERT_TRUE(wait_checked());
    EXPECT_EQ(warnings(), 1);
    EXPECT_EQ(w->Video_paths.value(other), video("v25.mp4"));
}

TEST_F(WindowPlayer, APauseStaysOnThePictureShown) {
    const QString unit = add_unit(video("v30.mp4"));
    ASSERT_FALSE(unit.isEmpty());
    w->btn_play->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->current_pos >= 700; }, kLimit));
    // A double-click on the video pauses and adds a row where it paused.
    const int before = frames;
    const QPointF on_video = w->drop_overlay->mapTo(w, w->drop_overlay->rect().center());
    QMouseEvent dbl(QEvent::MouseButtonDblClick, on_video, w->mapToGlobal(on_video), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(w, &dbl);
    EXPECT_NE(w->mp->player->playbackState(), QMediaPlayer::PlayingState);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames > before && agrees(); }, kLimit))
        << "shown " << shown << ", position " << w->current_pos;
    QTest::qWait(300);  // pictures still on their way when it paused
    ASSERT_TRUE(agrees()) << "shown " << shown << ", position " << w->current_pos;
    const int paused_on = shown;
    EXPECT_EQ(w->mp->player->position(), w->current_pos);
    const auto rows = w->units.value(unit);
    ASSERT_EQ(rows.size(), 2u);
    // Times in rows keep two decimals; the pause lands on whatever frame was up.
    EXPECT_DOUBLE_EQ(rows.back().start, py::round_n(w->current_pos / 1000.0, 2));

    // The first step after the pause moves the picture by one frame.
    key(Qt::Key_X);
    EXPECT_TRUE(wait_on_frame(paused_on + 1)) << "shown " << shown;
}

TEST_F(WindowPlayer, APauseAfterASeekStaysOnThePictureShown) {
    ASSERT_FALSE(add_unit(video("v30.mp4")).isEmpty());
    // Steps and a seek first: the player's picture clock starts over at
    // every flushing seek, the pause must still land on the picture shown.
    for (int i = 0; i < 3; ++i) {
        key(Qt::Key_X);
        ASSERT_TRUE(wait_on_frame(i + 1)) << "shown " << shown;
    }
    w->mp->posMoveMedia(1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 30; }, kLimit)) << "shown " << shown;
    w->btn_play->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown >= 45; }, kLimit)) << "shown " << shown;
    w->btn_play->click();
    ASSERT_NE(w->mp->player->playbackState(), QMediaPlayer::PlayingState);
    ASSERT_TRUE(QTest::qWaitFor([&] { return agrees(); }, kLimit)) << "shown " << shown << ", position " << w->current_pos;
    EXPECT_GE(shown, 45);
    EXPECT_GE(w->current_pos, 1500);
}

TEST_F(WindowPlayer, HeldStepKeyEndsOnItsFrameWithOneSeekPerPicture) {
    ASSERT_FALSE(add_unit(video("v30.mp4")).isEmpty());
    // Seeks reaching Qt's player: each one answers with its position.
    auto *real = qobject_cast<QtMediaPlayerBackend *>(w->mp->player);
    ASSERT_NE(real, nullptr);
    int seeks = 0;
    QObject::connect(real->mediaPlayer(), &QMediaPlayer::positionChanged, w, [&seeks] { ++seeks; });
    const int before = frames;
    // Auto-repeat queues the presses faster than pictures come.
    for (int i = 0; i < 35; ++i)
        QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"), i > 0));
    ASSERT_TRUE(wait_on_frame(35)) << "shown " << shown << ", position " << w->current_pos;
    EXPECT_EQ(w->current_pos, snap_to_frame_ms(35 * w->mp->frame_duration_ms, w->mp->frame_duration_ms));
    EXPECT_LE(frames - before, 8) << "the steps were not gathered";
    EXPECT_LE(seeks, 8) << "the steps were not gathered";
    // Back again the same way.
    for (int i = 0; i < 35; ++i)
        QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"), i > 0));
    EXPECT_TRUE(wait_on_frame(0)) << "shown " << shown;
}

// A camera's kind of file: 1080p, a keyframe every second. The gathered
// seek must not be made while the picture that ends the previous one is
// still being handed over, or the stream fails and the video is lost.
TEST_F(WindowPlayer, HeldStepKeyOnACameraVideo) {
    const QString path = dir->filePath(QStringLiteral("camera1080.mp4"));
    ASSERT_TRUE(writeNumberedVideo(path, QStringLiteral("30"), 2.0, false, QStringLiteral("1920x1080"), 30));
    ASSERT_FALSE(add_unit(path).isEmpty());
    QList<QMediaPlayer::MediaStatus> statuses;
    QVideoSink *sink = w->video_item->videoSink();
    QVideoFrame seen = sink->videoFrame();
    int seeks_inside_delivery = 0;
    QObject probe;  // made after what its connections write to, so it cuts them first
    QObject::connect(w->mp->player, &MediaPlayerBackend::mediaStatusChanged, &probe,
                     [&statuses](QMediaPlayer::MediaStatus s) { statuses << s; });
    // Qt's player answers each seek with its position at once. A seek made
    // while the sink still holds a picture this test has not been handed
    // yet was made inside the picture's delivery, where GStreamer's renderer
    // waits for the window (and the window for it).
    QObject::connect(sink, &QVideoSink::videoFrameChanged, &probe, [&seen](const QVideoFrame &f) { seen = f; });
    auto *real = qobject_cast<QtMediaPlayerBackend *>(w->mp->player);
    ASSERT_NE(real, nullptr);
    QObject::connect(real->mediaPlayer(), &QMediaPlayer::positionChanged, &probe, [&] {
        if (!(sink->videoFrame() == seen)) ++seeks_inside_delivery;
    });
    const qint64 at35 = snap_to_frame_ms(35 * w->mp->frame_duration_ms, w->mp->frame_duration_ms);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 35; ++i)
            QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier,
                                                         QStringLiteral("x"), i > 0));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 35 && agrees() && !w->mp->step_seek_in_flight; }, kLimit))
            << "round " << round << ": shown " << shown << ", position " << w->current_pos;
        EXPECT_EQ(w->current_pos, at35);
        for (int i = 0; i < 35; ++i)
            QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier,
                                                         QStringLiteral("z"), i > 0));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 0 && agrees() && !w->mp->step_seek_in_flight; }, kLimit))
            << "round " << round << ": shown " << shown << ", position " << w->current_pos;
    }
    EXPECT_EQ(seeks_inside_delivery, 0);
    // A stall of a loaded machine can still fail the stream; the player then
    // opens it again on the frame shown, and the steps end where they should.
    EXPECT_LE(statuses.count(QMediaPlayer::InvalidMedia), CMultiMedia::kMaxStreamRecoveries);
    EXPECT_EQ(w->mp->player->error(), QMediaPlayer::NoError) << qPrintable(w->mp->player->errorString());
    ASSERT_TRUE(wait_checked());
    EXPECT_EQ(warnings(), 0);
    EXPECT_EQ(w->Video_paths.value(w->current_unit), path);
}

// Files whose frames do not start on one grid of their rate: X shows the
// next frame of the file and Z the one before, every frame once, and the
// label and a row added there carry that frame's own time.
class TimedFrames : public WindowPlayer, public ::testing::WithParamInterface<qortest::FrameTiming> {};

TEST_P(TimedFrames, EachStepShowsTheNextFrameAtItsOwnTime) {
    const qortest::FrameTiming timing = GetParam();
    const qortest::TimedVideo tv = qortest::timedVideo(timing);
    const QString path = dir->filePath(QLatin1String(tv.name));
    ASSERT_TRUE(qortest::writeTimedVideo(path, timing, numberedSize(), numberedPicture()));
    const QString unit = add_unit(path);
    ASSERT_FALSE(unit.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->mp->frame_times_read; }, kLimit));
    auto on_frame = [&](int k) {
        const qint64 at = qortest::timedFrameStartMs(timing, k);
        return QTest::qWaitFor(
            [&] {
                return shown == k && w->current_pos == at && !w->mp->step_seek_in_flight &&
                       w->playtime->text() == format_position_text(at) + QStringLiteral(" / ") + w->duration;
            },
            kLimit);
    };
    constexpr int kSteps = 40;
    for (int k = 1; k <= kSteps; ++k) {
        key(Qt::Key_X);
        ASSERT_TRUE(on_frame(k)) << tv.name << ": after X to frame " << k << " shown " << shown << ", position "
                                 << w->current_pos << ", label " << qPrintable(w->playtime->text());
    }
    // A double-click on the video adds a row at the frame on screen.
    const QPointF on_video = w->drop_overlay->mapTo(w, w->drop_overlay->rect().center());
    QMouseEvent dbl(QEvent::MouseButtonDblClick, on_video, w->mapToGlobal(on_video), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(w, &dbl);
    const auto rows = w->units.value(unit);
    ASSERT_FALSE(rows.empty());
    EXPECT_DOUBLE_EQ(rows.back().start, py::round_n(qortest::timedFrameStartMs(timing, kSteps) / 1000.0, 2));
    for (int k = kSteps - 1; k >= 0; --k) {
        key(Qt::Key_Z);
        ASSERT_TRUE(on_frame(k)) << tv.name << ": after Z to frame " << k << " shown " << shown << ", position "
                                 << w->current_pos << ", label " << qPrintable(w->playtime->text());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TimedFrames,
                         ::testing::Values(qortest::FrameTiming::WholeMilliseconds, qortest::FrameTiming::Jittered,
                                           qortest::FrameTiming::RateChange),
                         [](const auto &info) {
                             switch (info.param) {
                             case qortest::FrameTiming::WholeMilliseconds: return std::string("WebM");
                             case qortest::FrameTiming::Jittered: return std::string("Jittered");
                             case qortest::FrameTiming::RateChange: return std::string("RateChange");
                             }
                             return std::string();
                         });

// Files whose own clock does not start at their first picture. Position 0
// is the first picture and every time counts from it: X and Z show the
// next and the one before at its own time, the label and a row made there
// say that time, nothing lies before the first picture or after the last,
// and a pause after playing stays on the picture shown.
class OffsetFiles : public WindowPlayer, public ::testing::WithParamInterface<qortest::OffsetVideo> {};

TEST_P(OffsetFiles, EachStepShowsThePictureAtItsTimeFromTheFirst) {
    const qortest::OffsetVideo kind = GetParam();
    const qortest::OffsetVideoFile v = qortest::offsetVideo(kind);
    const QString path = dir->filePath(QLatin1String(v.name));
    ASSERT_TRUE(qortest::writeOffsetVideo(path, kind));
    const QString unit = add_unit(path);
    ASSERT_FALSE(unit.isEmpty()) << v.name << ": shown " << shown << ", position " << w->current_pos;
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->mp->frame_times_read; }, kLimit));
    const QList<qint64> starts = qortest::pictureStartsMs(path);
    ASSERT_EQ(starts.size(), v.frames) << v.name;
    const auto at = [&starts](int k) { return starts.at(k); };
    const int last = v.frames - 1;
    const qint64 frame_ms = at(last) - at(last - 1);
    // The length runs from the first picture to the end of the last.
    EXPECT_NEAR(w->td * 1000.0, static_cast<double>(at(last) + frame_ms), static_cast<double>(frame_ms) + 1.0) << v.name;
    const auto on_frame = [&](int k) {
        return QTest::qWaitFor(
            [&] {
                return shown == k && w->current_pos == at(k) && !w->mp->step_seek_in_flight &&
                       w->playtime->text() == format_position_text(at(k)) + QStringLiteral(" / ") + w->duration;
            },
            kLimit);
    };
    const auto where = [&] {
        return std::string(v.name) + ": shown " + std::to_string(shown) + ", position " + std::to_string(w->current_pos) +
               ", label " + w->playtime->text().toStdString();
    };
    ASSERT_TRUE(on_frame(0)) << where();
    constexpr int kSteps = 40;
    for (int k = 1; k <= kSteps; ++k) {
        key(Qt::Key_X);
        ASSERT_TRUE(on_frame(k)) << "after X to frame " << k << ": " << where();
    }
    // A double-click on the video adds a row at the picture's own time.
    const QPointF on_video = w->drop_overlay->mapTo(w, w->drop_overlay->rect().center());
    QMouseEvent dbl(QEvent::MouseButtonDblClick, on_video, w->mapToGlobal(on_video), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(w, &dbl);
    const auto rows = w->units.value(unit);
    ASSERT_FALSE(rows.empty());
    EXPECT_DOUBLE_EQ(rows.back().start, position_seconds(at(kSteps))) << v.name;
    for (int k = kSteps - 1; k >= 0; --k) {
        key(Qt::Key_Z);
        ASSERT_TRUE(on_frame(k)) << "after Z to frame " << k << ": " << where();
    }
    // Nothing before the first picture, nothing after the last.
    key(Qt::Key_Z);
    EXPECT_TRUE(on_frame(0)) << "Z on the first picture: " << where();
    key(Qt::Key_A);
    EXPECT_TRUE(on_frame(0)) << "A on the first picture: " << where();
    w->barChanged(w->bar->maximum());
    ASSERT_TRUE(on_frame(last)) << "the slider's end: " << where();
    key(Qt::Key_X);
    EXPECT_TRUE(on_frame(last)) << "X on the last picture: " << where();

    // Played and paused, the picture shown and its time agree, and X goes on
    // from that picture.
    w->mp->posMoveMedia(at(10));
    ASSERT_TRUE(on_frame(10)) << where();
    w->btn_play->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->current_pos >= at(10) + 600; }, kLimit)) << where();
    w->btn_play->click();
    const auto paused_on_shown = [&] {
        return w->mp->player->playbackState() != QMediaPlayer::PlayingState && shown > 10 && shown < last &&
               w->current_pos == at(shown) && !w->mp->step_seek_in_flight &&
               w->playtime->text() == format_position_text(at(shown)) + QStringLiteral(" / ") + w->duration;
    };
    ASSERT_TRUE(QTest::qWaitFor(paused_on_shown, kLimit)) << "after play and pause: " << where();
    QTest::qWait(300);  // pictures still on their way when it paused
    ASSERT_TRUE(paused_on_shown()) << "after play and pause: " << where();
    const int paused_on = shown;
    key(Qt::Key_X);
    EXPECT_TRUE(on_frame(paused_on + 1)) << "X after the pause: " << where();
}

INSTANTIATE_TEST_SUITE_P(Files, OffsetFiles,
                         ::testing::Values(qortest::OffsetVideo::MpegTs, qortest::OffsetVideo::Mp4Lead,
                                           qortest::OffsetVideo::PhoneLead, qortest::OffsetVideo::PhoneLeadNoB,
                                           qortest::OffsetVideo::Phone, qortest::OffsetVideo::MovLead,
                                           qortest::OffsetVideo::WebmLead),
                         [](const auto &info) {
                             switch (info.param) {
                             case qortest::OffsetVideo::MpegTs: return std::string("MpegTs");
                             case qortest::OffsetVideo::Mp4Lead: return std::string("Mp4Lead");
                             case qortest::OffsetVideo::PhoneLead: return std::string("PhoneLead");
                             case qortest::OffsetVideo::PhoneLeadNoB: return std::string("PhoneLeadNoB");
                             case qortest::OffsetVideo::Phone: return std::string("Phone");
                             case qortest::OffsetVideo::MovLead: return std::string("MovLead");
                             case qortest::OffsetVideo::WebmLead: return std::string("WebmLead");
                             }
                             return std::string();
                         });

TEST_F(WindowPlayer, SeekKeysStopOnTheLastFrame) {
    ASSERT_FALSE(add_unit(video("v30.mp4")).isEmpty());
    const qint64 last = last_frame_start_ms(w->mp->player->duration(), w->mp->frame_duration_ms);
    ASSERT_EQ(last, 1967);
    key(Qt::Key_W);
    ASSERT_TRUE(wait_on_frame(30));
    key(Qt::Key_W);
    ASSERT_TRUE(wait_on_frame(59));
    key(Qt::Key_W);  // already on the last frame
    EXPECT_TRUE(wait_on_frame(59));
    EXPECT_EQ(w->current_pos, last);
    EXPECT_EQ(w->playtime->text(), QStringLiteral("0:00:01.97 / 0:00:02.00"));
}

TEST_F(WindowPlayer, StepBackAfterPlayingToTheEnd) {
    ASSERT_FALSE(add_unit(video("v30.mp4")).isEmpty());
    w->mp->posMoveMedia(1600);
    ASSERT_TRUE(wait_on_frame(48));
    w->btn_play->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->mp->player->mediaStatus() == QMediaPlayer::EndOfMedia; }, kLimit));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 59; }, kLimit));
    key(Qt::Key_Z);
    EXPECT_TRUE(wait_on_frame(58)) << "shown " << shown << ", position " << w->current_pos;
}

TEST_F(WindowPlayer, AClickOnThePositionSliderSeeks) {
    ASSERT_FALSE(add_unit(video("v30.mp4")).isEmpty());
    QSlider *bar = w->bar;
    ASSERT_TRUE(bar->isVisible());
    ASSERT_EQ(bar->value(), 0);
    // A click on the groove right of the handle: a page step (a tenth of the video).
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() * 3 / 4, bar->height() / 2));
    ASSERT_GT(bar->value(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown > 0 && agrees() && bar->value() == w->current_pos; }, kLimit))
        << "shown " << shown << ", slider " << bar->value();
    // The slider's own keys seek too.
    const int at = shown;
    bar->setFocus();
    QTest::keyClick(bar, Qt::Key_PageUp);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown > at && agrees() && bar->value() == w->current_pos; }, kLimit))
        << "shown " << shown << ", slider " << bar->value();
}

void send_mouse(QWidget *to, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(at), QPointF(to->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &e);
}

// A drag of the position slider whose mouse moves come faster than pictures
// (a busy window collects them). Paused, the seeks go out one per picture
// and the picture after the release is the frame the slider names. Playing,
// the handle the user holds still stays put while playback reports its
// position, which is no move of the user's; playback goes on from the place
// the handle was let go.
TEST_F(WindowPlayer, ASliderDragSeeksOncePerPictureAndEndsWhereTheHandleIs) {
    ASSERT_FALSE(add_unit(video("v30.mp4")).isEmpty());
    QSlider *bar = w->bar;
    ASSERT_TRUE(bar->isVisible());
    const double fd = w->mp->frame_duration_ms;
    auto *real = qobject_cast<QtMediaPlayerBackend *>(w->mp->player);
    ASSERT_NE(real, nullptr);
    int seeks = 0, moved = 0, reports = 0;
    QObject probe;  // made after what its connections write to, so it cuts them first
    // Paused, Qt's player answers each seek with its position at once.
    QObject::connect(real->mediaPlayer(), &QMediaPlayer::positionChanged, &probe, [&seeks] { ++seeks; });
    QObject::connect(bar, &QSlider::sliderMoved, &probe, [&moved] { ++moved; });
    QObject::connect(w->mp, &CMultiMedia::position_signal, &probe, [&reports] { ++reports; });
    constexpr int kMoves = 20;
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "playing" : "paused");
        if (playing) {
            w->btn_play->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return w->current_pos >= 100; }, kLimit));
        }
        const QPoint from = slider_handle_center(bar);
        const QPoint to(bar->width() * (playing ? 7 : 4) / 10, from.y());
        seeks = moved = 0;
        send_mouse(bar, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        ASSERT_TRUE(bar->isSliderDown());
        for (int i = 1; i <= kMoves; ++i)
            send_mouse(bar, QEvent::MouseMove, from + (to - from) * i / kMoves, Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(moved, kMoves);
        if (!playing) EXPECT_LE(seeks, 3) << "the seeks were not gathered";
        if (playing) {
            const int held_at = bar->sliderPosition();
            const int before = reports;
            ASSERT_TRUE(QTest::qWaitFor([&] { return reports >= before + 5; }, kLimit));
            EXPECT_EQ(bar->sliderPosition(), held_at);
            EXPECT_EQ(moved, kMoves) << "a position report moved the held handle as a drag";
        }
        const qint64 named = snap_to_frame_ms(bar->value(), fd);
        send_mouse(bar, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        if (!playing) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return shown == frame_index_at(static_cast<double>(named), fd) && agrees() &&
                           bar->value() == w->current_pos && !w->mp->step_seek_in_flight;
                },
                kLimit))
                << "shown " << shown << ", slider " << bar->value() << ", position " << w->current_pos;
            EXPECT_EQ(w->current_pos, named);
            EXPECT_LE(seeks, 3) << "the seeks were not gathered";
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return shown > frame_index_at(static_cast<double>(named), fd); }, kLimit))
                << "shown " << shown;
            EXPECT_GE(w->current_pos, named);
        }
    }
}

// A camera's 25 fps file (1080p, a keyframe a second) dragged through with
// the mouse, once with the player's own wait for a seek's picture and once
// with that wait cut far below what a 1080p decode takes, as on a busy
// machine with a slow decoder. Let go, the picture is the frame the slider
// names, the player says that frame is on screen (a pause from playing is
// placed by it), and the position and its label agree. At 25 fps every seek
// time is an exact half between two frame starts; each drag ends on an odd
// frame, whose nearest start is the next frame's.
TEST_F(WindowPlayer, ADragEndsOnTheFrameTheSliderNamesHoweverSlowThePictures) {
    const QString path = dir->filePath(QStringLiteral("camera25.mp4"));
    ASSERT_TRUE(writeNumberedVideo(path, QStringLiteral("25"), 4.0, false, QStringLiteral("1920x1080"), 25));
    ASSERT_FALSE(add_unit(path).isEmpty());
    QSlider *bar = w->bar;
    ASSERT_TRUE(bar->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() >= 3900; }, kLimit)) << bar->maximum();
    const double fd = w->mp->frame_duration_ms;
    ASSERT_DOUBLE_EQ(fd, 40.0);
    qortest::PostedInput input(w);
    int last_moved = -1;
    QObject probe;  // made after what its connection writes to, so it cuts it first
    QObject::connect(bar, &QSlider::sliderMoved, &probe, [&last_moved](int v) { last_moved = v; });
    const struct {
        double to_fraction;
        int picture_wait_ms;
    } drags[] = {{0.6, 1500}, {0.3, 1500}, {0.7, 20}, {0.4, 20}};
    for (const auto &d : drags) {
        SCOPED_TRACE(QStringLiteral("to %1 of the slider, waiting %2 ms for a picture")
                         .arg(d.to_fraction)
                         .arg(d.picture_wait_ms)
                         .toStdString());
        w->mp->step_watchdog->setInterval(d.picture_wait_ms);
        const QPoint from = slider_handle_center(bar);
        int x = static_cast<int>(bar->width() * d.to_fraction);
        while (frame_index_at(static_cast<double>(snap_to_frame_ms(slider_value_dragged_to(bar, x), fd)), fd) % 2 == 0)
            ++x;
        const int value = slider_value_dragged_to(bar, x);
        const qint64 named = snap_to_frame_ms(value, fd);
        const int frame = static_cast<int>(frame_index_at(static_cast<double>(named), fd));
        input.drag(bar, from, QPoint(x, from.y()), 12);
        ASSERT_TRUE(input.delivered(kLimit));
        ASSERT_FALSE(bar->isSliderDown());
        ASSERT_EQ(snap_to_frame_ms(last_moved, fd), named) << "the drag did not end where it was aimed";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return shown == frame && agrees() && w->current_pos == named && bar->value() == w->current_pos &&
                       !w->mp->step_seek_in_flight && !w->mp->pending_step_target &&
                       w->mp->player->shownFramePosition() == named;
            },
            kLimit))
            << "frame " << frame << ": shown " << shown << ", the player says "
            << w->mp->player->shownFramePosition() << " ms, position " << w->current_pos << ", slider " << bar->value();
    }
}

// Units with videos of 5 s and 7 s: the last row of each ends at its own
// video's end, whichever unit was shown before.
TEST_F(WindowPlayer, LastRowEndsAtTheUnitsOwnVideo) {
    const QString five = dir->filePath(QStringLiteral("five.mp4"));
    const QString seven = dir->filePath(QStringLiteral("seven.mp4"));
    for (const auto &[path, seconds] : {std::pair{five, 5}, std::pair{seven, 7}})
        ASSERT_TRUE(writeNumberedVideo(path, QStringLiteral("25"), seconds, false));
    const QString d = add_unit(five);
    ASSERT_FALSE(d.isEmpty());
    ASSERT_DOUBLE_EQ(w->td, 5.0);
    const QString l = add_unit(seven);
    ASSERT_FALSE(l.isEmpty());
    ASSERT_DOUBLE_EQ(w->td, 7.0);

    // A row from 0 to the end in each, added with a double-click on the video.
    const QPointF on_video = w->drop_overlay->mapTo(w, w->drop_overlay->rect().center());
    for (const auto &[unit, seconds] : {std::pair{d, 5.0}, std::pair{l, 7.0}}) {
        if (w->current_unit != unit) {
            const int before = frames;
            w->select_unit(unit);
            ASSERT_TRUE(wait_loaded(before));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->td == seconds; }, kLimit));
        QMouseEvent dbl(QEvent::MouseButtonDblClick, on_video, w->mapToGlobal(on_video), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &dbl);
        const auto rows = w->units.value(unit);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_DOUBLE_EQ(rows.back().end, seconds);
    }

    const std::pair<QString, double> switches[] = {{d, 5.0}, {l, 7.0}, {d, 5.0}};
    for (const auto &[unit, seconds] : switches) {
        const int before = frames;
        w->select_unit(unit);
        ASSERT_TRUE(wait_loaded(before));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->td == seconds; }, kLimit));
        QTest::qWait(50);  // the last-row rule runs on the turn after the duration
        for (const auto &[u, own] : {std::pair{d, 5.0}, std::pair{l, 7.0}}) {
            const auto rows = w->units.value(u);
            ASSERT_EQ(rows.size(), 1u) << qPrintable(u);
            EXPECT_DOUBLE_EQ(rows.back().end, own) << qPrintable(u) << " after switching to " << qPrintable(unit);
            EXPECT_DOUBLE_EQ(rows.back().interval, own) << qPrintable(u);
        }
    }
}

} // namespace
