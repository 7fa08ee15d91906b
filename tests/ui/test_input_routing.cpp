// Input routing of the main window: synthetic keys through the application
// filter and the window's key map, the LOB wheel, files dropped on the
// window, and closing (refused while a run's thread works, confirmed steps).
#include "app/controllers/ai_controller.h"
#include "app/controllers/analysis_controller.h"
#include "app/controllers/background_job.h"
#include "main/cwidget.h"
#include "test_support.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <atomic>
#include <QUrl>
#include <QAbstractItemView>
#include <QLabel>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

// The window's drag and drop handlers are protected.
class DropWindow : public CWidget {
public:
    using CWidget::dragEnterEvent;
    using CWidget::dropEvent;
};

// Shared setup for the routing tests. Keys, drops and clicks go into the window or its controller,
// the probe notes the name of each action it is asked about in actions, and the tests compare that
// list with the handler's return value, which tells whether the event was consumed.
class InputRoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This is class-wide state rather than part of one window, so it is cleared before the
        // constructor runs; otherwise values set by an earlier test could shape this window.
        CWidget::resource_overrides() = {};
        w = new DropWindow;
        auto p = std::make_unique<ScriptedPrompter>();
        // The raw pointer is taken before the move, because p is null afterwards. The window owns
        // the prompter from then on, so this pointer is valid only while w lives.
        prompter = p.get();
        w->setPrompter(std::move(p));
        // Work posted during construction runs here, before the probe is installed, so startup
        // does not add entries to actions.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        // Every action is recorded and skipped; its result is the probe's answer.
        w->analysis_controller->input_probe = [this](const QString &action) -> std::optional<bool> {
            actions << action;
            // Read through this at each call, so a test can change the answer between cases
            // without installing a new probe.
            return probe_result;
        };
    }
    void TearDown() override {
        // The window goes here, before the fixture's own members are destroyed, so dirs outlives
        // it.
        delete w;
        w = nullptr;
    }
    // Sends a drag enter and then a drop with the same urls. The drop is delivered even when the
    // enter was refused, which Qt itself would not do, so the drop handler has to turn away
    // unsupported files by itself.
    void drop(const QStringList &files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &f : files) urls << QUrl::fromLocalFile(f);
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Starting from ignored means entered becomes true only if the handler accepts the drag.
        enter.ignore();
        w->dragEnterEvent(&enter);
        entered = enter.isAccepted();
        QDropEvent ev(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        w->dropEvent(&ev);
    }

    qortest::TempAppDirs dirs;
    DropWindow *w = nullptr;
    ScriptedPrompter *prompter = nullptr;
    QStringList actions;
    bool probe_result = true;
    bool entered = false;
};

// Calls the key map directly, without the event filter, so the result does not depend on which
// widget has the focus.
TEST_F(InputRoutingTest, KeyMapGivesActionAndConsumedFlag) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool area_mode;
        const char *action;  // "" for none
        bool consumed;
    };
    // Escape shows both outcomes: in area mode it runs two actions in this order and is consumed,
    // outside it nothing runs and the key passes on. C and V need Ctrl, while X and S act with a
    // modifier held as well.
    const Case cases[] = {
        {Qt::Key_Escape, Qt::NoModifier, true, "exit_area_mode,refresh_assistant_panel", true},
        {Qt::Key_Escape, Qt::NoModifier, false, "", false},
        {Qt::Key_F1, Qt::NoModifier, false, "play_selected_interval", true},
        {Qt::Key_Delete, Qt::NoModifier, false, "delete_selected_rows", true},
        {Qt::Key_F2, Qt::NoModifier, false, "", false},  // outside the table
        {Qt::Key_Space, Qt::NoModifier, false, "toggle_play", true},
        {Qt::Key_Z, Qt::NoModifier, false, "step_back", true},
        {Qt::Key_X, Qt::ShiftModifier, false, "step_forward", true},
        {Qt::Key_A, Qt::NoModifier, false, "seek-100", true},
        {Qt::Key_S, Qt::ControlModifier, false, "seek100", true},  // modifiers not examined
        {Qt::Key_Q, Qt::NoModifier, false, "seek-1000", true},
        {Qt::Key_W, Qt::NoModifier, false, "seek1000", true},
        {Qt::Key_C, Qt::ControlModifier, false, "copy_selection_to_clipboard", true},
        {Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, false, "paste_from_clipboard", true},
        {Qt::Key_C, Qt::NoModifier, false, "", false},
        {Qt::Key_B, Qt::NoModifier, false, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QKeySequence(c.key | c.mods).toString().toStdString());
        actions.clear();
        // Set for every case because the probe skips exit_area_mode, so the flag from the first
        // Escape case would otherwise stay on.
        w->analysis_area_mode = c.area_mode;
        QKeyEvent ev(QEvent::KeyPress, c.key, c.mods);
        EXPECT_EQ(w->analysis_controller->handle_keypress(&ev), c.consumed);
        EXPECT_EQ(actions.join(','), QString::fromLatin1(c.action));
    }
}

TEST_F(InputRoutingTest, FilterRulesOnTableUnitListAndShortcuts) {
    QObject *table = w->TableWidget_QOR;
    QObject *viewport = w->TableWidget_QOR->viewport();
    QObject *list = w->unit_list_widget;
    struct Case {
        QObject *watched;
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers mods;
        bool probe_result;
        const char *action;
        bool consumed;
    };
    // A row whose Work Element cell is the current one: Space on the table
    // flips the Valid flags whatever cell is current.
    w->units[QStringLiteral("u")] = {qor::WorkRow{}};
    w->unit_order = {QStringLiteral("u")};
    w->current_unit = QStringLiteral("u");
    // The table is filled from current_unit, so the unit must be in place first, and row 0 must
    // exist before it can be made current.
    w->dataupdate();
    w->TableWidget_QOR->setCurrentCell(0, qor::COL_WORK_ELEMENT);
    // The same key depends on the watched widget: Delete removes units on the list but rows on the
    // table. F2 on the table depends on the answer too: true ends there, false also queues an undo
    // state and lets the key through.
    const Case cases[] = {
        {table, QEvent::ShortcutOverride, Qt::Key_Z, Qt::ControlModifier, true, "handle_undo_shortcut", true},
        {list, QEvent::ShortcutOverride, Qt::Key_Y, Qt::ControlModifier, true, "handle_redo_shortcut", true},
        // The key press that follows an accepted announcement runs nothing more.
        {table, QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, true, "", true},
        {list, QEvent::KeyPress, Qt::Key_Y, Qt::ControlModifier, true, "", true},
        {list, QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, true, "delete_selected_units", true},
        {list, QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier, true, "begin_unit_inline_rename", true},
        {table, QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier, true, "fill_selected_cells_from_current", true},
        // No bulk input in this column: the key goes on and may edit.
        {table, QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier, false,
         "fill_selected_cells_from_current,queue_undo_state", false},
        {viewport, QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, true, "toggle_selected_valid_cells", true},
        {table, QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, true, "delete_selected_rows", true},
        {table, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, true, "queue_undo_state", false},
        {table, QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, true, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.action));
        actions.clear();
        probe_result = c.probe_result;
        // A synthetic key event carries only the text it is given. Both A cases carry "a", so only
        // the modifier separates typing, which queues an undo state, from Ctrl+A, which does not.
        QKeyEvent ev(c.type, c.key, c.mods, c.key == Qt::Key_A ? QStringLiteral("a") : QString());
        // Key events are created accepted; clearing that makes the later isAccepted check prove
        // that the filter accepted the event. Qt then delivers an accepted ShortcutOverride as a
        // plain key press instead of firing the shortcut.
        ev.ignore();
        EXPECT_EQ(w->eventFilter(c.watched, &ev), c.consumed);
        EXPECT_EQ(actions.join(','), QString::fromLatin1(c.action));
        if (c.type == QEvent::ShortcutOverride) EXPECT_TRUE(ev.isAccepted());
    }
    actions.clear();
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    // The undo state is queued before any edit, and the event is left unconsumed so the view can
    // still open its editor.
    EXPECT_FALSE(w->eventFilter(viewport, &dbl));
    EXPECT_EQ(actions, QStringList{"queue_undo_state"});
}

TEST_F(InputRoutingTest, WheelOverLobSummaryScrollsTimelineByLaneStep) {
    QScrollBar *bar = w->lob_timeline->horizontalScrollBar();
    // The steps are not proportional: 70 for a lane of 200 is 0.35, which would give 14 for a lane
    // of 40, but 24 is expected. Both widths therefore need a case.
    for (const auto &[lane, step] : {std::pair{200, 70}, std::pair{40, 24}}) {
        w->lob_timeline->lane_width = lane;
        // The range comes first because setValue clamps to it. Starting at 500 keeps both results,
        // 430 and 476, clear of the ends.
        bar->setRange(0, 10000);
        bar->setValue(500);
        QWheelEvent away(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
        EXPECT_TRUE(w->eventFilter(w->lob_chart, &away));
        EXPECT_EQ(bar->value(), 500 - step);
        QWheelEvent toward(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                           Qt::NoScrollPhase, false);
        // This continues from where the first turn left the bar, so equal steps in both directions
        // bring it back to 500.
        EXPECT_TRUE(w->eventFilter(w->lob_chart, &toward));
        EXPECT_EQ(bar->value(), 500);
    }
    QWheelEvent none(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 0), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    // A wheel event without vertical movement is not consumed.
    EXPECT_FALSE(w->eventFilter(w->lob_chart, &none));
}

TEST_F(InputRoutingTest, FilesDroppedOnTheWindow) {
    // The number of videos decides first: one loads, two add units. Data files count only when no
    // video is present, and upper-case extensions match too.
    const struct {
        QStringList files;
        const char *action;
        bool entered;
    } cases[] = {
        {{"/v/a.mp4"}, "load_video", true},
        {{"/v/a.mp4", "/v/b.MOV"}, "add_units_from_videos", true},
        {{"/p/x.qor", "/p/y.zip", "/v/a.avi"}, "load_video", true},  // project files ignored beside a video
        {{"/p/x.qor", "/p/Book.XLSX"}, "load_data_files", true},
        {{"/p/notes.txt", "/v/c.mpeg"}, "load_video", true},
        {{"/p/notes.txt"}, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.files.join(' ').toStdString());
        actions.clear();
        drop(c.files);
        EXPECT_EQ(actions.join(','), QString::fromLatin1(c.action));
        EXPECT_EQ(entered, c.entered);
    }
}

TEST_F(InputRoutingTest, CloseRefusedWhileThreadRunsThenConfirmedInOrder) {
    // An AI job that has not returned yet, as a run's is.
    std::atomic<bool> release{false};
    // The QPointer becomes null once the job object is deleted, which is how the test later learns
    // that it has ended. The work borrows release by reference.
    QPointer<qor::BackgroundJob> job = qor::BackgroundJob::start(
        w->ai_controller, qor::JobOptions{}, [&](const qor::JobContext &) {
            while (!release) QThread::msleep(2);
        },
        {});
    QCloseEvent refused;
    QCoreApplication::sendEvent(w, &refused);
    // Close events start accepted, so false here means the window refused.
    EXPECT_FALSE(refused.isAccepted());
    ASSERT_EQ(prompter->asked.size(), 1u);
    EXPECT_EQ(prompter->asked[0].title, QStringLiteral("Quit"));
    EXPECT_EQ(prompter->asked[0].text,
              QStringLiteral("A background task is still running. Wait for it to finish, then close the app."));
    release = true;
    // qWaitFor keeps processing events, which the job needs in order to finish and be deleted. The
    // next close must not find it still running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !job; }, 30000));

    QStringList steps;
    w->close_step_probe = [&](const QString &step) { steps << step; };
    // One scripted answer is queued for each confirmation. No has to stop the close before its
    // first step, so steps stays empty.
    prompter->buttons.push_back(QMessageBox::No);
    QCloseEvent declined;
    QCoreApplication::sendEvent(w, &declined);
    EXPECT_FALSE(declined.isAccepted());
    EXPECT_TRUE(steps.isEmpty());
    EXPECT_EQ(prompter->asked.back().text, QStringLiteral("Are you sure you want to quit?"));

    prompter->buttons.push_back(QMessageBox::Yes);
    QCloseEvent confirmed;
    QCoreApplication::sendEvent(w, &confirmed);
    EXPECT_TRUE(confirmed.isAccepted());
    // The list comparison checks order as well as content.
    EXPECT_EQ(steps, (QStringList{"stop_settings_timer", "flush_project_autosave", "cleanup_undo_snapshots",
                                  "save_app_settings"}));
    EXPECT_TRUE(QFile::exists(w->project_recovery_path));
}

TEST_F(InputRoutingTest, DoubleClickOnTheVideoAddsARowUnlessTheFirstFrameIsPending) {
    w->resize(1200, 700);
    w->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // The overlay has its final place only after the window is shown and laid out. The handler
    // takes window coordinates, hence the mapping.
    const QPointF on_video = w->drop_overlay->mapTo(w, w->drop_overlay->rect().center());
    auto dbl = [&](Qt::MouseButton button) {
        actions.clear();
        QMouseEvent ev(QEvent::MouseButtonDblClick, on_video, on_video, button, button, Qt::NoModifier);
        return w->analysis_controller->handle_mouse_double_click(&ev);
    };
    EXPECT_TRUE(dbl(Qt::LeftButton));
    EXPECT_EQ(actions, QStringList{"tb_dataadd"});
    EXPECT_FALSE(dbl(Qt::RightButton));
    // Only this flag differs from the accepted left click above, so it alone explains the refusal.
    w->pending_show_first_frame = true;
    EXPECT_FALSE(dbl(Qt::LeftButton));
    EXPECT_TRUE(actions.isEmpty());
}

TEST_F(InputRoutingTest, SpanOfTheSelectedRowsPlaysFromFirstStartToLastEnd) {
    qor::WorkRows rows;
    for (auto [s, e] : {std::pair{0.0, 5.0}, {5.0, 9.0}, {9.0, 12.0}, {12.0, 20.0}, {20.0, 30.0}}) {
        qor::WorkRow r;
        r.start = s;
        r.end = e;
        r.interval = e - s;
        rows.push_back(r);
    }
    w->units.insert(QStringLiteral("u1"), rows);
    w->unit_order = {QStringLiteral("u1")};
    w->current_unit = QStringLiteral("u1");
    w->dataupdate();
    ASSERT_EQ(w->TableWidget_QOR->rowCount(), 5);
    // In this mode a second selectRow adds to the selection instead of replacing it.
    w->TableWidget_QOR->setSelectionMode(QAbstractItemView::MultiSelection);
    w->TableWidget_QOR->selectRow(1);
    w->TableWidget_QOR->selectRow(3);
    // Called directly, since a routed F1 would be recorded and skipped by the probe. Rows 1 (5 to
    // 9 s) and 3 (12 to 20 s) are selected, giving 5000 to 20000 ms; the unselected row between
    // them lies inside the span.
    w->analysis_controller->play_selected_interval();
    ASSERT_TRUE(w->analysis_controller->last_interval_play.has_value());
    EXPECT_EQ(w->analysis_controller->last_interval_play->first, 5000);
    EXPECT_EQ(w->analysis_controller->last_interval_play->second, 20000);
}

} // namespace
