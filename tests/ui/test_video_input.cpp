// The window with the videos users bring: a process without a video after
// one with a video was open, and files that are not the videos they seem.
#include "app/controllers/analysis_controller.h"
#include "app/controllers/video_service.h"
#include "app/media_player.h"
#include "app/models/project_state.h"
#include "app/ui/prompter.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QGraphicsVideoItem>
#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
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

} // namespace
