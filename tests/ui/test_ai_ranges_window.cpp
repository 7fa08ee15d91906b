// Ranges and part labels drawn on the video of the AI Analysis tab through
// the window: the drag, its 6-pixel minimum, Escape, the name dialog, the
// refusal without a unit, the project file round trip with the snapshot, and
// the unit list's AI cells following the workflow status.
#include "app/ai/ai_workflow.h"
#include "app/controllers/ai_controller.h"
#include "app/i18n.h"
#include "app/ui/unit_list_cells.h"
#include "main/cwidget.h"
#include "gtest_wait.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Each test opens a window on one clip shared by the suite, brings the clip up on the AI Analysis
// tab and sends mouse and key events to the overlay above the video. Answers to dialogs are queued
// on the prompter before the action that asks for them. Results are read straight from the
// window's own fields, such as ai_unit_ranges and ai_part_labels, so open_unit_on_ai_tab has to
// run before a point can be computed or a drag played.
class AiRangesWindow : public qortest::WindowTest {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        video_ = new QString(dir_->filePath("line 1.avi"));
        // Two seconds at 30 frames a second give 60 frames. A failed ffmpeg run is marked by an
        // empty path, on which SetUp stops each test before it waits for a picture.
        if (!qortest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=2", "-c:v", "ffv1", *video_}))
            video_->clear();
    }
    static void TearDownTestSuite() {
        // Deleting the QTemporaryDir also removes the folder with the clip, so this belongs after
        // the last test of the suite.
        delete video_;
        delete dir_;
    }
    void SetUp() override {
        ASSERT_FALSE(video_->isEmpty());
        openWindow();
        settle();
    }
    // A unit with the video, shown on the AI Analysis tab.
    void open_unit_on_ai_tab() {
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        prompter->files.push_back({*video_});
        w->btn_unit_add->click();
        ASSERT_EQ(w->current_unit, "line 1");
        w->tabs->setCurrentWidget(w->ai_analysis_tab);
        QOR_WAIT_VERIFY(video_shown(), 20000);
    }
    bool video_shown() const {
        // An item without a picture has an empty rectangle, and overlay_point scales by that
        // rectangle. The viewport must have been laid out and the overlay be visible too, because
        // the mouse events go to the overlay.
        return w->video_item && !w->video_item->boundingRect().isEmpty() && w->gv->viewport()->width() > 50 &&
               w->drop_overlay->isVisible();
    }
    QPoint overlay_point(double fx, double fy) const {
        // The fractions are of the picture, not of the widget: (0.5, 0.5) is its centre at any
        // zoom. The point goes from item to scene, view, screen and then overlay. A fraction above
        // 1 lands outside the picture, which the edge case below uses.
        const QRectF r = w->video_item->boundingRect();
        const QPointF in_item = r.topLeft() + QPointF(fx * r.width(), fy * r.height());
        const QPoint in_view = w->gv->mapFromScene(w->video_item->mapToScene(in_item));
        return w->drop_overlay->mapFromGlobal(w->gv->viewport()->mapToGlobal(in_view));
    }
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(w->drop_overlay, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(w->drop_overlay, to);
        QTest::mouseRelease(w->drop_overlay, Qt::LeftButton, Qt::NoModifier, to);
    }
    // The unit is looked up at the time of the call, and a unit without an entry gives an empty
    // list.
    QVariantList ranges() const { return w->ai_unit_ranges.value(w->current_unit).toList(); }

    static QTemporaryDir *dir_;
    static QString *video_;
};
QTemporaryDir *AiRangesWindow::dir_ = nullptr;
QString *AiRangesWindow::video_ = nullptr;

} // namespace

TEST_F(AiRangesWindow, RangeDrawnNamedSavedAndReloadedWithItsSnapshot) {
    open_unit_on_ai_tab();
    // Later counts are relative to this one, because a unit can hold a default range before
    // anything is drawn.
    const qsizetype before = ranges().size();

    // Escape ends a drawing without adding anything.
    w->start_ai_range_add();
    ASSERT_EQ(w->ai_range_mode, QStringLiteral("add"));
    EXPECT_EQ(w->drop_overlay->cursor().shape(), Qt::CrossCursor);
    // The press has no release, so Escape arrives in the middle of a drag and has both the mode
    // and the drag origin to clear.
    QTest::mousePress(w->drop_overlay, Qt::LeftButton, Qt::NoModifier, overlay_point(0.2, 0.2));
    ASSERT_TRUE(w->ai_range_drag_origin);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &esc);
    EXPECT_FALSE(w->ai_range_mode);
    EXPECT_FALSE(w->ai_range_drag_origin);
    EXPECT_EQ(ranges().size(), before);

    // A 5-pixel drag adds nothing and asks nothing; the mode ends.
    w->start_ai_range_add();
    // Counted after the mode has started, so only a prompt raised by the drag itself would change
    // it.
    const size_t asked = prompter->asked.size();
    const QPoint a = overlay_point(0.3, 0.3);
    // The drag is 5 pixels wide and 40 high: one side under the minimum is enough to drop it,
    // however long the other is.
    drag(a, a + QPoint(5, 40));
    EXPECT_FALSE(w->ai_range_mode);
    EXPECT_EQ(prompter->asked.size(), asked);
    EXPECT_EQ(ranges().size(), before);

    // A refused name stores nothing.
    w->start_ai_range_add();
    prompter->texts.push_back(QStringLiteral("VideoPath"));
    // The rectangle is well above the minimum size, so the name is the only reason left for
    // storing nothing.
    drag(overlay_point(0.25, 0.2), overlay_point(0.75, 0.6));
    EXPECT_FALSE(w->ai_range_mode);
    EXPECT_EQ(ranges().size(), before);

    // A named range: its fractions, video, type and snapshot.
    w->start_ai_range_add();
    prompter->texts.push_back(QStringLiteral("  Station A "));
    // The stored rectangle is origin and size, not two corners: 0.25 to 0.75 across and 0.2 to 0.6
    // down become 0.25, 0.2, 0.5 and 0.4.
    drag(overlay_point(0.25, 0.2), overlay_point(0.75, 0.6));
    EXPECT_FALSE(w->ai_range_mode);
    ASSERT_EQ(ranges().size(), before + 1);
    // A new range goes to the end of the list, which is why the last entry is the one just drawn.
    const QVariantMap e = ranges().last().toMap();
    EXPECT_EQ(e.value("name").toString(), "Station A");
    EXPECT_EQ(e.value("target_type").toString(), "worker");
    EXPECT_EQ(e.value("video_path").toString(), *video_);
    const auto rect = qor::ai::rect_of(e.value("rect"));
    ASSERT_TRUE(rect);
    // Mouse positions are whole pixels, so the fractions come back slightly rounded and need the
    // tolerance.
    EXPECT_NEAR((*rect)[0], 0.25, 0.02);
    EXPECT_NEAR((*rect)[1], 0.2, 0.02);
    EXPECT_NEAR((*rect)[2], 0.5, 0.02);
    EXPECT_NEAR((*rect)[3], 0.4, 0.02);
    const QString png = e.value("image_png_b64").toString();
    ASSERT_FALSE(png.isEmpty());
    // Decoding the text proves that it holds a readable picture and not merely some characters.
    EXPECT_FALSE(QImage::fromData(QByteArray::fromBase64(png.toLatin1()), "PNG").isNull());

    // A drag past the right edge is cut to the picture.
    w->start_ai_range_add();
    prompter->texts.push_back(QStringLiteral("Edge"));
    drag(overlay_point(0.6, 0.3), overlay_point(1.5, 0.5));
    ASSERT_EQ(ranges().size(), before + 2);
    const auto edge = qor::ai::rect_of(ranges().last().toMap().value("rect"));
    ASSERT_TRUE(edge);
    EXPECT_LE((*edge)[0] + (*edge)[2], 1.0);
    // The drag starts at 0.6 and aims at 1.5, so the width is cut to about 0.4. The start may be
    // rounded to a pixel, but the right edge is the picture's own, hence the much tighter
    // tolerance. The check above it forbids even a tiny overshoot.
    EXPECT_NEAR((*edge)[0] + (*edge)[2], 1.0, 1e-9);

    const QString path = QDir(dirs.root.path()).filePath("ranges.qor");
    ASSERT_TRUE(qortest::saveProject(w, path));
    // Taken before openWindow replaces the window, since ranges() would read the new one
    // afterwards.
    const QVariantList saved = ranges();
    openWindow();
    settle();
    prompter->buttons.push_back(QMessageBox::Yes);
    ASSERT_TRUE(qortest::loadProject(w, path));
    // Looked up by name, so the result does not depend on which unit is current after the load.
    const QVariantList loaded = w->ai_unit_ranges.value("line 1").toList();
    ASSERT_EQ(loaded.size(), saved.size());
    // Station A was the first range added, at index before; the edge range follows it.
    const QVariantMap back = loaded.at(before).toMap();
    EXPECT_EQ(back.value("name").toString(), "Station A");
    EXPECT_EQ(back.value("image_png_b64").toString(), png);
    EXPECT_EQ(qor::ai::rect_of(back.value("rect")), rect);
}

TEST_F(AiRangesWindow, RangeWithoutUnitIsRefusedWithAMessage) {
    open_unit_on_ai_tab();
    // The picture stays on the player while the project has no unit any more.
    w->units.clear();
    w->unit_order.clear();
    w->Video_paths.clear();
    w->current_unit.clear();
    w->ai_unit_ranges.clear();
    // The mode is set directly, so the test does not depend on what start_ai_range_add does
    // without a unit.
    w->set_ai_range_mode(QStringLiteral("add"));
    drag(overlay_point(0.2, 0.2), overlay_point(0.6, 0.6));
    EXPECT_FALSE(w->ai_range_mode);
    ASSERT_FALSE(prompter->asked.empty());
    EXPECT_EQ(prompter->asked.back().text, "Add a unit before drawing a unit range.");
    // The whole map is checked, which also rules out a range stored under the empty unit name.
    EXPECT_TRUE(w->ai_unit_ranges.isEmpty());
}

TEST_F(AiRangesWindow, PartLabelTakesPendingNameAfterEscape) {
    open_unit_on_ai_tab();
    // A pending name takes the place of the name dialog for the next label.
    w->ai_part_label_pending_name = QStringLiteral("Bolt");
    w->add_ai_part_label();
    ASSERT_EQ(w->ai_part_label_mode, QStringLiteral("add"));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape goes to the overlay here and to the window in the range test, so both receivers are
    // covered.
    QCoreApplication::sendEvent(w->drop_overlay, &esc);
    EXPECT_FALSE(w->ai_part_label_mode);
    // Escape gives up the drawing but not the name, so the second attempt can still use it.
    EXPECT_EQ(w->ai_part_label_pending_name, QStringLiteral("Bolt"));

    w->add_ai_part_label();
    const size_t asked = prompter->asked.size();
    drag(overlay_point(0.1, 0.1), overlay_point(0.4, 0.5));
    EXPECT_EQ(prompter->asked.size(), asked);  // no name dialog
    ASSERT_EQ(w->ai_part_labels.size(), 1);
    const QVariantMap label = w->ai_part_labels.first().toMap();
    EXPECT_EQ(label.value("part_name").toString(), "Bolt");
    EXPECT_EQ(label.value("marker_type").toString(), "part");
    EXPECT_EQ(label.value("unit_name").toString(), "line 1");
    EXPECT_TRUE(label.value("id").toString().startsWith("marker_"));
    EXPECT_EQ(w->selected_marker_id, label.value("id").toString());
    // Storing the label uses the name up; left in place, it would also name the next label without
    // asking.
    EXPECT_FALSE(w->ai_part_label_pending_name);
    // Shown near its time once the drawing has ended.
    EXPECT_FALSE(w->ai_part_label_graphics_items.isEmpty());
}

TEST_F(AiRangesWindow, DropsOnVideoTableTakeVideoEndingsInAnyCase) {
    open_unit_on_ai_tab();
    // The table is looked up among the panel's widgets, so the panel has to exist first.
    w->ensure_ai_hidden_panels();
    auto *table = qor::widget_of<QAbstractItemView>(w->ai_video_widgets, QStringLiteral("table"));
    ASSERT_TRUE(table);
    // The event only points to the mime data, which therefore has to live until the handler
    // returns. Calling the filter directly gives the test its answer on whether the drop was
    // taken.
    auto drop = [&](const QStringList &files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &f : files) urls.append(QUrl::fromLocalFile(f));
        data.setUrls(urls);
        QDropEvent ev(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        return w->ai_controller->handle_event_filter(table->viewport(), &ev);
    };
    EXPECT_FALSE(drop({"/clips/b.txt"}));
    EXPECT_TRUE(w->ai_video_paths.isEmpty());
    // One video is enough for the drop to be taken; the text file is left out and the order is
    // kept. The test creates none of these files, so the choice rests on their endings.
    EXPECT_TRUE(drop({"/clips/a.MOV", "/clips/b.txt", "/clips/c.mp4"}));
    EXPECT_EQ(w->ai_video_paths, (QStringList{"/clips/a.MOV", "/clips/c.mp4"}));
    // Each added video has its default whole-frame range in the unit's list.
    QStringList names;
    for (const QVariant &r : ranges()) names.append(r.toMap().value("name").toString());
    EXPECT_TRUE(names.contains("a"));
    EXPECT_TRUE(names.contains("c"));
}

TEST_F(AiRangesWindow, UnitListAiCellsFollowTheWorkflowStatus) {
    open_unit_on_ai_tab();
    // The cell is searched anew on each call because status changes can rebuild the list. The
    // fallback text makes a missing cell readable in a failed comparison.
    auto pill = [&]() -> QString {
        for (auto *cell : w->unit_list_widget->findChildren<UnitAIStatusCellWidget *>())
            // A rebuilt list leaves its old cells hidden until their deferred deletion.
            if (cell->unit_name == "line 1" && cell->isVisibleTo(w)) return cell->analysis_pill->text();
        return QStringLiteral("<none>");
    };
    w->ai_controller->begin_workflow_status("analysis", {"line 1"});
    EXPECT_EQ(pill(), "Wait");
    w->ai_controller->progress_workflow_status("analysis", "line 1");
    EXPECT_EQ(pill(), "Run");
    // No completed units are passed, so the unit that was still running ends as failed.
    w->ai_controller->finish_workflow_status("analysis");
    EXPECT_EQ(pill(), "Fail");
    EXPECT_EQ(w->ai_controller->workflow_status_values("line 1").value(1), "Failed");
    w->ai_controller->begin_workflow_status("analysis", {});
    // The time is stored before the finish because the status text shows it on a second line,
    // while the pill keeps to its short word.
    w->ai_analysis_timestamps["line 1"] = "2026-12-15 19:00";
    w->ai_controller->finish_workflow_status("analysis", {"line 1"});
    EXPECT_EQ(pill(), "Done");
    EXPECT_EQ(w->ai_controller->workflow_status_values("line 1").value(1), "Completed\n2026-12-15 19:00");
    qor::i18n::set_language("Korean");
    // 125 seconds are 2 minutes, or 120 seconds, and 5 seconds.
    EXPECT_EQ(w->ai_controller->format_elapsed_seconds(125), QString::fromUtf8("2분 5초"));
}
