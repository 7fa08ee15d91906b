// Editing work-table cells the way a user does, in the shown window: a video
// added with Add Process, rows added by double-clicking the video, then a
// double-click on a cell and typing. Mouse and keys go through the window
// system's path (the window's QWindow), so focus, double-click detection,
// shortcuts and popups behave as for a person.
#include "app/controllers/analysis_controller.h"
#include "app/media_player.h"
#include "app/models/undo_history.h"
#include "app/models/work_row.h"
#include "app/ui/work_input_widgets.h"
#include "app/ui/work_table_view.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using qor::WorkRow;

namespace {

constexpr int kLimit = 30000;

class WorkTableEditing : public qortest::WindowTest {
protected:
    static void SetUpTestSuite() { qor::pin_media_backend(); }
    void SetUp() override {
        openWindow();
        w->resize(1400, 900);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        settle();
        view = w->TableWidget_QOR;
    }
    void TearDown() override {
        if (QWidget *popup = QApplication::activePopupWidget()) popup->close();
        qortest::WindowTest::TearDown();
    }

    // A process made from a generated video through Add Process, its first
    // picture shown.
    void add_process_with_video() {
        const QString path = dir.filePath(QStringLiteral("station.mp4"));
        ASSERT_TRUE(qortest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                        QStringLiteral("testsrc2=s=160x90:r=25:d=4"), QStringLiteral("-c:v"),
                                        QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                                        QStringLiteral("yuv420p"), path}));
        prompter->files.push_back({path});
        click(w->btn_unit_add, w->btn_unit_add->rect().center());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return w->units.contains(QStringLiteral("station")) && !w->video_loading && !w->pending_show_first_frame && w->td > 0; },
            kLimit));
        ASSERT_EQ(w->current_unit, QStringLiteral("station"));
    }

    // Rows at 0, 1 and 2 s, each added by a double-click on the video; W
    // (with the focus the click on the video gave the window) moves on 1 s.
    void add_rows_on_the_video() {
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                const qint64 before = w->current_pos;
                key(Qt::Key_W);
                ASSERT_TRUE(QTest::qWaitFor([&] { return w->current_pos >= before + 900; }, kLimit));
            }
            double_click(w->drop_overlay, w->drop_overlay->rect().center());
            ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == static_cast<size_t>(i + 1); }, kLimit))
                << "rows: " << rows().size();
        }
        settle();
    }

    const qor::WorkRows &rows() const {
        static const qor::WorkRows none;
        const auto *r = w->units.find(w->current_unit);
        return r ? *r : none;
    }
    QPoint cell_point(int row, int column) const {
        return view->visualRect(view->model()->index(row, column)).center();
    }
    QPoint in_window(QWidget *widget, QPoint p) const { return widget->mapTo(w, p); }
    // One press and release through the window system; the events posted
    // meanwhile run before the next input, as they do between a person's
    // clicks and keys.
    void press_release(QWidget *widget, QPoint p) {
        QWindow *win = w->windowHandle();
        const QPoint at = in_window(widget, p);
        for (const auto &[type, buttons] : {std::pair{QEvent::MouseButtonPress, Qt::MouseButtons(Qt::LeftButton)},
                                            std::pair{QEvent::MouseButtonRelease, Qt::MouseButtons()}}) {
            QTest::lastMouseTimestamp += 20;
            qt_handleMouseEvent(win, at, win->mapToGlobal(at), buttons, Qt::LeftButton, type, Qt::NoModifier,
                                QTest::lastMouseTimestamp);
        }
        settle();
    }
    void click(QWidget *widget, QPoint p) {
        press_release(widget, p);
        QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;
    }
    // Two clicks close enough in time for a double-click.
    void double_click(QWidget *widget, QPoint p) {
        press_release(widget, p);
        press_release(widget, p);
        QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;
    }
    void double_click_cell(int row, int column) { double_click(view->viewport(), cell_point(row, column)); }
    // Keys go to the window that has the keyboard (an open popup's, else the
    // main window's), and there to its focus widget.
    static void key(Qt::Key k) {
        QTest::keyClick(static_cast<QWindow *>(nullptr), k);
        settle();
    }
    static void type(const QString &text) {
        for (const QChar c : text) {
            QTest::keyClick(static_cast<QWindow *>(nullptr), c.toLatin1());
            settle();
        }
    }
    // The editor that has the keyboard inside the table, if any.
    QWidget *open_editor() const {
        QWidget *focus = QApplication::focusWidget();
        return focus && focus != view && view->isAncestorOf(focus) ? focus : nullptr;
    }
    QString focus_name() const {
        QWidget *f = QApplication::focusWidget();
        return f ? QString::fromLatin1(f->metaObject()->className()) + QLatin1Char(' ') + f->objectName()
                 : QStringLiteral("none");
    }

    QTemporaryDir dir;
    WorkTableView *view = nullptr;
};

// A double-click on an editable cell of rows just added on the video opens
// the cell's editor, and what is typed, spaces included, lands in the cell;
// the row stays valid.
TEST_F(WorkTableEditing, DoubleClickOnAnAddedRowOpensItsEditorAndTakesTheTyping) {
    ASSERT_NO_FATAL_FAILURE(add_process_with_video());
    ASSERT_NO_FATAL_FAILURE(add_rows_on_the_video());
    ASSERT_EQ(rows().size(), 3u);

    struct Case {
        int row;
        int column;
        const char *typed;
    };
    for (const Case &c : {Case{1, qor::COL_WORK_ELEMENT, "Pick part"}, Case{2, qor::COL_UNIT_MOTION, "Reach and grasp"},
                          Case{0, qor::COL_CYCLE, "12"}}) {
        SCOPED_TRACE(c.typed);
        double_click_cell(c.row, c.column);
        ASSERT_TRUE(QTest::qWaitFor([&] { return open_editor() != nullptr; }, kLimit)) << "focus: "
                                                                                       << focus_name().toStdString();
        type(QString::fromLatin1(c.typed));
        key(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return open_editor() == nullptr; }, kLimit));
        const WorkRow &r = rows()[static_cast<size_t>(c.row)];
        if (c.column == qor::COL_CYCLE)
            EXPECT_EQ(r.cycle, 12);
        else
            EXPECT_EQ(c.column == qor::COL_WORK_ELEMENT ? r.work_element : r.unit_motion, QString::fromLatin1(c.typed));
        for (const WorkRow &each : rows()) EXPECT_TRUE(each.valid);
    }

    // On a selected cell without an editor the first key opens the editor,
    // a space as well; Space flips the Valid flags only from the Valid cell.
    click(view->viewport(), cell_point(2, qor::COL_WORK_ELEMENT));
    ASSERT_EQ(open_editor(), nullptr);
    type(QStringLiteral(" x"));
    key(Qt::Key_Return);
    EXPECT_EQ(rows()[2].work_element, QStringLiteral(" x"));
    EXPECT_TRUE(rows()[2].valid);
    ASSERT_EQ(open_editor(), nullptr);
    view->setCurrentCell(2, qor::COL_VALID);
    key(Qt::Key_Space);
    EXPECT_FALSE(rows()[2].valid);
    EXPECT_TRUE(rows()[0].valid && rows()[1].valid);
}

// The Type editor opened by a double-click takes the type typed into it:
// Enter commits it as one undo step; arrows and Esc keep their use.
TEST_F(WorkTableEditing, TypeEditorOpenedByDoubleClickTakesTheTypedType) {
    ASSERT_NO_FATAL_FAILURE(add_process_with_video());
    ASSERT_NO_FATAL_FAILURE(add_rows_on_the_video());
    ASSERT_EQ(rows().size(), 3u);

    struct Case {
        const char *typed;  // then the key
        Qt::Key key;
        const char *stored;
    };
    const Case cases[] = {
        {"NVA", Qt::Key_Return, "NVA"},
        {"BVA", Qt::Key_Enter, "BVA"},
        {"va", Qt::Key_Return, "VA"},   // the classes are upper case
        {"nva", Qt::Key_Return, "NVA"},
        {"B", Qt::Key_Return, "BVA"},   // the first class the letters begin
        {"NVA", Qt::Key_Escape, "BVA"}, // Esc keeps what was there
        {"", Qt::Key_Down, "NVA"},      // an arrow steps to the next class; Enter follows below
        {"x", Qt::Key_Return, "NVA"},   // no class begins with it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " " + QKeySequence(c.key).toString().toStdString());
        const size_t points = w->undo_history ? w->undo_history->undo_stack().size() : 0;
        const QString before = rows()[1].type;
        double_click_cell(1, qor::COL_TYPE);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->findChild<comboCompanies *>() != nullptr; }, kLimit));
        type(QString::fromLatin1(c.typed));
        key(c.key);
        if (c.key == Qt::Key_Down) key(Qt::Key_Return);
        // Enter picks and the next Enter, or the move on, commits.
        if (view->findChild<comboCompanies *>()) key(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->findChild<comboCompanies *>() == nullptr; }, kLimit))
            << "focus: " << focus_name().toStdString();
        EXPECT_EQ(rows()[1].type, QString::fromLatin1(c.stored));
        const size_t now = w->undo_history ? w->undo_history->undo_stack().size() : 0;
        if (rows()[1].type != before) EXPECT_EQ(now, points + 1);  // one step per edit
        for (const WorkRow &each : rows()) EXPECT_TRUE(each.valid);
    }
}

} // namespace
