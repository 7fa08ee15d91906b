// The window with the videos users bring: a process without a video after
// one with a video was open, and files that are not the videos they seem.
#include "app/controllers/analysis_controller.h"
#include "app/controllers/video_service.h"
#include "app/media_player.h"
#include "app/models/project_state.h"
#include "app/background_priority.h"
#include "app/vidwork/frame_times.h"
#include "app/vidwork/stream_info.h"
#include "app/ui/prompter.h"
#include "main/cwidget.h"
#include "numbered_video.h"
#include "test_support.h"
#include "loop_gaps.h"
#include "window_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QGraphicsVideoItem>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/resource.h>

using namespace qor;

namespace {

constexpr int kLimit = 30000;

class VideoInputWindow : public qortest::WindowTest {
protected:
    static void SetUpTestSuite() { pin_media_backend(); }
    void SetUp() override {
        openWindow();
        w->resize(1400, 900);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    QString make_video(const QString &name, const QString &source) {
        const QString path = dir.filePath(name);
        const bool made = qortest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                                              QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                              QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
        return made ? path : QString();
    }
    // A unit made from the video, as an added video makes it, with its
    // length known.
    QString add_unit(const QString &path) {
        const QStringList names = w->analysis_controller->add_units_from_videos({path});
        if (names.size() != 1) return {};
        const bool up = QTest::qWaitFor([&] { return !w->video_loading && !w->pending_show_first_frame && w->td > 0; },
                                        kLimit);
        return up ? names.first() : QString();
    }
    QTemporaryDir dir;
};

// After a load whose process has no video, nothing of the video open before
// is left: no length, no badge, no picture, and the rows keep the ends they
// were read with.
TEST_F(VideoInputWindow, AProcessWithoutAVideoHasNoLength) {
    const QString path = make_video(QStringLiteral("before.mp4"), QStringLiteral("testsrc2=s=160x90:r=25:d=3"));
    ASSERT_FALSE(path.isEmpty());
    ASSERT_FALSE(add_unit(path).isEmpty());
    ASSERT_DOUBLE_EQ(w->td, 3.0);

    ProjectState state;
    WorkRow first;
    first.start = 0.0;
    first.end = 1.0;
    first.interval = 1.0;
    WorkRow last;
    last.start = 1.0;
    last.end = 1.5;
    last.interval = 0.5;
    state.units[QStringLiteral("read")] = {first, last};
    state.video_paths[QStringLiteral("read")] = QString();
    state.unit_order = {QStringLiteral("read")};
    w->_apply_project_state(state, {}, QStringLiteral("book.xlsx"));
    QTest::qWait(100);  // the turns on which a duration would re-end the last row

    EXPECT_EQ(w->current_unit, QStringLiteral("read"));
    EXPECT_DOUBLE_EQ(w->td, 0.0);
    const auto rows = w->units.value(QStringLiteral("read"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(rows.back().end, 1.5);
    EXPECT_DOUBLE_EQ(rows.back().interval, 0.5);
    EXPECT_TRUE(w->mp->player->source().isEmpty());
    EXPECT_EQ(w->playtime->text(), QStringLiteral("0:00:00.00 / 0:00:00.00"));
    EXPECT_TRUE(w->video_unit_overlay->isHidden());
    EXPECT_FALSE(w->video_placeholder->isHidden());
    EXPECT_EQ(w->bar->maximum(), 0);

    // A switch from a unit with a video to one without empties the player too.
    ASSERT_FALSE(add_unit(path).isEmpty());
    ASSERT_FALSE(w->mp->player->source().isEmpty());
    w->select_unit(QStringLiteral("read"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->mp->player->source().isEmpty(); }, kLimit));
    EXPECT_DOUBLE_EQ(w->td, 0.0);
    EXPECT_DOUBLE_EQ(w->units.value(QStringLiteral("read")).back().end, 1.5);
}

// The first half of a 10 s video whose index comes first, as a download cut
// off halfway: the index claims 10 s, the pictures stop near 3 s. A seek
// past the end, a held X and playing all end on a picture that is on
// screen, whose own position is reported; the clock of playback never runs
// past it, and the length reads the end the player stops at.
TEST_F(VideoInputWindow, ADamagedVideoStopsOnItsLastPicture) {
    const QString whole = dir.filePath(QStringLiteral("whole.mp4"));
    ASSERT_TRUE(qortest::writeNumberedVideo(whole, QStringLiteral("30"), 10.0, false, {}, 30,
                                            {QStringLiteral("-movflags"), QStringLiteral("+faststart")}));
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QString half = dir.filePath(QStringLiteral("half.mp4"));
    ASSERT_TRUE(qortest::writeFile(half, in.read(in.size() / 2)));

    // What reaches the workspace's picture, and every position the window is told.
    int frames = 0;
    int shown = -2;
    QVideoSink *sink = w->ensure_video_item()->videoSink();
    ASSERT_NE(sink, nullptr);
    QObject::connect(sink, &QVideoSink::videoFrameChanged, w, [&](const QVideoFrame &f) {
        if (!f.isValid()) return;
        ++frames;
        shown = qortest::numberedFrameIndex(f);
    });
    QList<qint64> reports;
    QObject::connect(w->mp, &CMultiMedia::position_signal, w, [&reports](qint64 ms) { reports << ms; });

    ASSERT_FALSE(add_unit(half).isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter->asked.empty(); }, kLimit));
    EXPECT_TRUE(prompter->asked.back().text.startsWith(QStringLiteral("This video is damaged after ")))
        << prompter->asked.back().text.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->td > 0.0 && w->td < 9.0; }, kLimit)) << w->td;
    // Frame k of the file starts at k / 30 s.
    const auto frame_at = [](qint64 ms) { return static_cast<int>(std::llround(static_cast<double>(ms) * 30.0 / 1000.0)); };

    // Paused on a picture: it is the frame the position names, and the label
    // says both.
    const auto on_screen = [&] {
        return shown >= 0 && shown == frame_at(w->current_pos) &&
               w->playtime->text() == format_position_text(w->current_pos) + QStringLiteral(" / ") + w->duration;
    };
    // The end it stops at: the picture of the last frame before the end
    // the length reads is on screen and stays, and the position is its own.
    const auto settled_at_end = [&](const char *how) {
        SCOPED_TRACE(how);
        const auto at_end = [&] {
            return w->mp->player->playbackState() != QMediaPlayer::PlayingState && !w->mp->step_seek_in_flight &&
                   w->current_pos == w->mp->clamp_to_frames(w->mp->end_ms()) && on_screen();
        };
        ASSERT_TRUE(QTest::qWaitFor(at_end, kLimit))
            << "shown " << shown << ", position " << w->current_pos << ", end " << w->mp->end_ms();
        QTest::qWait(300);  // pictures still on their way
        ASSERT_TRUE(at_end()) << "shown " << shown << ", position " << w->current_pos;
        EXPECT_EQ(w->duration, format_position_text(w->mp->end_ms()));
    };

    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 0 && on_screen() && !w->mp->step_seek_in_flight; }, kLimit))
        << "shown " << shown << ", position " << w->current_pos << ", label " << w->playtime->text().toStdString()
        << ", length " << w->duration.toStdString();
    QTest::qWait(300);  // the first picture's seeks are done
    // A move of the position slider to its far end.
    w->barChanged(w->bar->maximum());
    settled_at_end("seek to the end");
    const int last_frame = shown;
    EXPECT_GT(last_frame, 60);
    // It is the last picture that decodes.
    EXPECT_EQ(last_frame, std::lround(qortest::lastDecodedPictureSeconds(half) * 30.0));

    // Held X from a second before the end: it ends on the same picture.
    w->setFocus();
    w->mp->posMoveMedia(w->current_pos - 1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == last_frame - 30 && on_screen(); }, kLimit)) << shown;
    for (int i = 0; i < 45; ++i)
        QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"), i > 0));
    settled_at_end("held X");
    EXPECT_EQ(shown, last_frame);

    // Playing from a second and a half before the end stops there too.
    w->mp->posMoveMedia(w->current_pos - 1500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == last_frame - 45 && on_screen(); }, kLimit)) << shown;
    reports.clear();
    w->btn_play->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->mp->player->playbackState() == QMediaPlayer::PlayingState; }, kLimit));
    settled_at_end("play");
    EXPECT_EQ(shown, last_frame);
    for (qint64 r : reports) EXPECT_LE(r, w->current_pos);
    // And a step back from there shows the picture before.
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Z);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown == last_frame - 1 && on_screen(); }, kLimit)) << shown;
}

// One time for a frame in the label and in a row made on it: frame 13 at
// 120 fps starts at 108 ms.
TEST_F(VideoInputWindow, TheLabelTheRowsAndTheLengthTellOneTime) {
    const QString fast = dir.filePath(QStringLiteral("fast.mp4"));
    ASSERT_TRUE(qortest::writeNumberedVideo(fast, QStringLiteral("120"), 1.0, false));
    const QString unit = add_unit(fast);
    ASSERT_FALSE(unit.isEmpty());
    w->setFocus();
    for (int k = 1; k <= 13; ++k) QTest::keyClick(w, Qt::Key_X);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->current_pos == 108 && !w->mp->step_seek_in_flight; }, kLimit))
        << w->current_pos;
    EXPECT_EQ(w->playtime->text(), QStringLiteral("0:00:00.11 / 0:00:01.00"));
    const QPointF on_video = w->drop_overlay->mapTo(w, w->drop_overlay->rect().center());
    QMouseEvent dbl(QEvent::MouseButtonDblClick, on_video, w->mapToGlobal(on_video), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(w, &dbl);
    ASSERT_EQ(w->units.value(unit).size(), 2u);
    EXPECT_DOUBLE_EQ(w->units.value(unit).back().start, 0.11);
}

// A length longer than the pictures (a sound track that runs on) ends no
// row after the last picture: 999 pictures at 100 fps under 10 s of sound.
TEST_F(VideoInputWindow, ASoundTrackLongerThanThePicturesEndsNoRowAfterThem) {
    const QPointF on_video = w->drop_overlay->mapTo(w, w->drop_overlay->rect().center());
    QMouseEvent dbl(QEvent::MouseButtonDblClick, on_video, w->mapToGlobal(on_video), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    const QString longer = dir.filePath(QStringLiteral("sound_runs_on.mp4"));
    ASSERT_TRUE(qortest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("testsrc2=s=160x90:r=100:d=9.99"), QStringLiteral("-f"),
                                    QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=d=10"),
                                    QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                                    QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"), longer}));
    const QString split = add_unit(longer);
    ASSERT_FALSE(split.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w->mp->frame_times_read && w->td == 9.99 && !w->video_loading && !w->pending_show_first_frame; },
        kLimit))
        << w->td;
    w->mp->posMoveMedia(5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->current_pos == 5000 && !w->mp->step_seek_in_flight; }, kLimit))
        << "position " << w->current_pos << ", state " << w->mp->player->playbackState() << ", in flight "
        << w->mp->step_seek_in_flight;
    QCoreApplication::sendEvent(w, &dbl);
    const auto rows = w->units.value(split);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(rows.back().start, 5.0);
    EXPECT_DOUBLE_EQ(rows.back().end, 9.99);
    EXPECT_EQ(w->duration, QStringLiteral("0:00:09.99"));
}

// A project whose process has for its video something that is no file: a
// FIFO without a writer (whose open would block for ever), a device that
// streams without end. The load refuses it at once with the message of
// files that are no videos, the process keeps no video and the window
// answers all the while; a missing video is named at the load too.
TEST_F(VideoInputWindow, AProjectsVideoThatIsNoFileIsRefusedAtTheLoad) {
    const QString fifo = dir.filePath(QStringLiteral("camera.mp4"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Should a player open the FIFO after all, a writer comes after a while
    // and lets it go, so that the test fails instead of hanging.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 100 && !done; ++i) QThread::msleep(50);
        if (done) return;
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    struct Join {
        std::atomic<bool> &done;
        std::thread &t;
        ~Join() {
            done = true;
            t.join();
        }
    } join{done, writer};

    const QString missing = dir.filePath(QStringLiteral("gone.mp4"));
    const struct {
        QString video;
        QString says;
    } cases[] = {
        {fifo, QStringLiteral("Video file error: cannot play this file.\n") + fifo},
        {QStringLiteral("/dev/zero"), QStringLiteral("Video file error: cannot play this file.\n/dev/zero")},
        {QStringLiteral("/dev/urandom"), QStringLiteral("Video file error: cannot play this file.\n/dev/urandom")},
        {missing, QStringLiteral("File does not exist:\n") + missing},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.video.toStdString());
        const QString project = dir.filePath(QStringLiteral("line.qor"));
        w->units.clear();
        w->unit_order.clear();
        w->Video_paths.clear();
        WorkRow row;
        row.unit = QStringLiteral("P");
        row.end = 1.0;
        row.interval = 1.0;
        w->units.insert(QStringLiteral("P"), {row});
        w->unit_order = {QStringLiteral("P")};
        w->Video_paths.insert(QStringLiteral("P"), c.video);
        ASSERT_TRUE(qortest::saveProject(w, project));
        prompter->asked.clear();
        prompter->buttons.push_back(QMessageBox::Yes);
        qortest::LoopGaps gaps;
        gaps.start();
        QElapsedTimer loading;
        loading.start();
        ASSERT_TRUE(qortest::loadProject(w, project));
        EXPECT_LT(loading.elapsed(), 3000);
        // Said at the load, before anything else is done.
        std::vector<QString> said;
        for (const auto &a : prompter->asked) said.push_back(a.title + QLatin1Char('|') + a.text);
        EXPECT_NE(std::find(said.begin(), said.end(), QStringLiteral("Video Error|") + c.says), said.end());
        EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Project Loaded"));
        QTest::qWait(300);
        EXPECT_LE(gaps.stop(), 1000);
        if (c.video != missing) {
            EXPECT_TRUE(w->Video_paths.value(QStringLiteral("P")).isEmpty());
            EXPECT_TRUE(w->mp->player->source().isEmpty());
        }
    }

    // Added as a process: refused, and no process is made for it.
    prompter->asked.clear();
    EXPECT_TRUE(w->analysis_controller->add_units_from_videos({QStringLiteral("/dev/urandom")}).isEmpty());
    ASSERT_EQ(prompter->asked.size(), 1u);
    EXPECT_EQ(prompter->asked.back().text, QStringLiteral("Video file error: cannot play this file.\n/dev/urandom"));
    EXPECT_EQ(w->unit_order, QStringList{QStringLiteral("P")});
}

// A file without pictures says so whatever came before it: a sound file
// added right after a file that failed gets its own box.
TEST_F(VideoInputWindow, ASoundFileAfterAFailedOneSaysSo) {
    const QString noise = dir.filePath(QStringLiteral("noise.mp4"));
    QByteArray junk(4000, '\0');
    quint32 x = 7;
    for (char &c : junk) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    ASSERT_TRUE(qortest::writeFile(noise, junk));
    const QString sound = dir.filePath(QStringLiteral("sound.m4a"));
    ASSERT_TRUE(qortest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("sine=frequency=440:duration=2"), QStringLiteral("-c:a"),
                                    QStringLiteral("aac"), sound}));
    const auto said = [&](const QString &text) {
        return std::any_of(prompter->asked.begin(), prompter->asked.end(), [&](const auto &a) { return a.text == text; });
    };
    const auto all_said = [&] {
        std::string out;
        for (const auto &a : prompter->asked) out += a.text.toStdString() + " | ";
        return out;
    };
    ASSERT_EQ(w->analysis_controller->add_units_from_videos({noise}).size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return said(QStringLiteral("Video file error: cannot play this file.\n") + noise); },
                                kLimit))
        << all_said();
    ASSERT_EQ(w->analysis_controller->add_units_from_videos({sound}).size(), 1);
    // Qt's player, once it has failed a file, fails the sound file that
    // follows ("Internal data stream error."): the box then says it cannot
    // be played rather than that it has no pictures, but it comes.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return said(QStringLiteral("This file has no video stream: there is no picture to measure.\n") + sound) ||
                   said(QStringLiteral("Video file error: cannot play this file.\n") + sound);
        },
        kLimit))
        << all_said();
}

// What the player opens the file with (its start, rate and picture size) is
// read at the window's priority; its frame times, a read of every packet
// that only sharpens the steps, below it. The window stays where it was.
TEST_F(VideoInputWindow, TheFrameTimesAreReadBelowTheWindow) {
    const QString path = dir.filePath(QStringLiteral("nice.mp4"));
    ASSERT_TRUE(qortest::writeNumberedVideo(path, QStringLiteral("25"), 1.0, false));
    const auto nice_of_this_thread = [] {
        errno = 0;
        const int n = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        return errno == 0 ? n : -100;
    };
    const int window_nice = nice_of_this_thread();
    auto info_nice = std::make_shared<std::atomic<int>>(-100);
    auto times_nice = std::make_shared<std::atomic<int>>(-100);
    qor::vidwork::set_stream_info_read_probe([info_nice, nice_of_this_thread] { *info_nice = nice_of_this_thread(); });
    qor::vidwork::set_frame_times_read_probe([times_nice, nice_of_this_thread] { *times_nice = nice_of_this_thread(); });
    struct Unprobe {
        ~Unprobe() {
            qor::vidwork::set_stream_info_read_probe(nullptr);
            qor::vidwork::set_frame_times_read_probe(nullptr);
        }
    } unprobe;
    ASSERT_EQ(w->analysis_controller->add_units_from_videos({path}).size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return times_nice->load() != -100; }, kLimit));
    EXPECT_EQ(info_nice->load(), window_nice);
    EXPECT_EQ(times_nice->load(), std::max(window_nice, qor::kBackgroundNice));
    EXPECT_EQ(nice_of_this_thread(), window_nice);
}

// The read of a file's stream held, as a slow disk, a network folder or a
// demuxer that hangs holds it: the window answers all the while, its first
// picture comes, a step pressed meanwhile lands on its frame, and the
// window closes at once while a read is still held.
TEST_F(VideoInputWindow, AHeldStreamReadHoldsNothingUp) {
    // 25 fps, so that a step on the grid of 30 before the read ends lands
    // on the wrong frame.
    const QString path = dir.filePath(QStringLiteral("held.mp4"));
    ASSERT_TRUE(qortest::writeNumberedVideo(path, QStringLiteral("25"), 2.0, false));
    const QString other = dir.filePath(QStringLiteral("other.mp4"));
    ASSERT_TRUE(qortest::writeNumberedVideo(other, QStringLiteral("30"), 2.0, false));
    // Released by the test, or after a while so that a player that waits
    // for the read is not held for ever.
    auto held = std::make_shared<std::atomic<int>>(0);
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto gave_up = std::make_shared<std::atomic<bool>>(false);
    qor::vidwork::set_stream_info_read_probe([held, release, gave_up] {
        ++*held;
        for (int i = 0; i < 100 && !release->load(); ++i) QThread::msleep(50);
        if (!release->load()) *gave_up = true;
    });
    struct Unhold {
        std::shared_ptr<std::atomic<bool>> release;
        ~Unhold() {
            *release = true;
            qor::vidwork::set_stream_info_read_probe(nullptr);
        }
    } unhold{release};

    int shown = -2;
    QVideoSink *sink = w->ensure_video_item()->videoSink();
    ASSERT_NE(sink, nullptr);
    QObject::connect(sink, &QVideoSink::videoFrameChanged, w, [&](const QVideoFrame &f) {
        if (f.isValid()) shown = qortest::numberedFrameIndex(f);
    });
    ASSERT_EQ(w->analysis_controller->add_units_from_videos({path}).size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 0 && !w->video_loading && !w->pending_show_first_frame; }, kLimit));
    ASSERT_GE(held->load(), 1);
    EXPECT_FALSE(gave_up->load()) << "the first picture waited for the read";
    EXPECT_FALSE(w->mp->stream_info_read);

    qortest::LoopGaps gaps;
    gaps.start();
    w->setFocus();
    QTest::keyClick(w, Qt::Key_X);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 1 && !w->mp->step_seek_in_flight; }, kLimit)) << shown;
    QTest::qWait(300);
    EXPECT_LE(gaps.stop(), 100) << "the event loop stood still while the read was held";
    EXPECT_FALSE(gave_up->load());
    EXPECT_EQ(w->current_pos, 40);

    // The read ends: the file's own rate and size come, the step stands.
    *release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->mp->stream_info_read; }, kLimit));
    EXPECT_DOUBLE_EQ(w->mp->estimated_fps, 25.0);
    EXPECT_EQ(w->video_item->size(), QSizeF(qortest::kFrameNumberBits * qortest::kFrameNumberBlock, 2 * qortest::kFrameNumberBlock));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(w->current_pos, 40);

    // Another file's read is held; the window closes all the same.
    *release = false;
    const int reads = held->load();
    ASSERT_EQ(w->analysis_controller->add_units_from_videos({other}).size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->load() > reads; }, kLimit));
    QElapsedTimer closing;
    closing.start();
    delete w;
    w = nullptr;
    EXPECT_LT(closing.elapsed(), 1000);
    EXPECT_FALSE(gave_up->load());
}

} // namespace
