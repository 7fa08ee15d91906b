// The window with the videos users bring: a process without a video after
// one with a video was open, and files that are not the videos they seem.
#include "app/controllers/analysis_controller.h"
#include "app/controllers/video_service.h"
#include "app/media_player.h"
#include "app/models/project_state.h"
#include "app/ui/prompter.h"
#include "main/cwidget.h"
#include "numbered_video.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QFile>
#include <QGraphicsVideoItem>
#include <QKeyEvent>
#include <QPushButton>
#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <gtest/gtest.h>

#include <cmath>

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
        << "shown " << shown;
    QTest::qWait(300);  // the first picture's seeks are done
    // A move of the position slider to its far end.
    w->barChanged(w->bar->maximum());
    settled_at_end("seek to the end");
    const int last_frame = shown;
    EXPECT_GT(last_frame, 60);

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

} // namespace
