// Editing work-table cells the way a user does, in the shown window: a video
// added with Add Process, rows added by double-clicking the video, then a
// double-click on a cell and typing. Mouse and keys are posted: each event
// waits its turn behind what the program has queued and then goes through
// the window system's path, so focus, double-click detection, shortcuts and
// popups behave as for a person, and work the program leaves for later runs
// between the events as it would between a person's clicks.
#include "app/controllers/analysis_controller.h"
#include "app/media_player.h"
#include "app/models/undo_history.h"
#include "app/models/work_row.h"
#include "app/ui/work_input_widgets.h"
#include "app/ui/work_table_view.h"
#include "main/cwidget.h"
#include "posted_input.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QGraphicsView>
#include <QKeySequence>
#include <QLabel>
#include <QMediaPlayer>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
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
        input = std::make_unique<qortest::PostedInput>(w);
    }
    void TearDown() override {
        if (QWidget *popup = QApplication::activePopupWidget()) popup->close();
        input.reset();
        qortest::WindowTest::TearDown();
    }

    // A process made from a generated video through Add Process, its first
    // picture shown.
    void add_process_with_video(const QString &name) {
        const QString path = dir.filePath(name + QStringLiteral(".mp4"));
        ASSERT_TRUE(qortest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                        QStringLiteral("testsrc2=s=160x90:r=25:d=6"), QStringLiteral("-c:v"),
                                        QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                                        QStringLiteral("yuv420p"), path}));
        prompter->files.push_back({path});
        input->click(w->btn_unit_add, w->btn_unit_add->rect().center());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return w->units.contains(name) && w->current_unit == name && !w->video_loading &&
                       !w->pending_show_first_frame && w->td > 0;
            },
            kLimit));
    }

    // Rows added by double-clicks on the video, 1 s apart: W (with the focus
    // the click on the video gave the window) moves on 1 s in between.
    void add_rows_on_the_video(int count) {
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                const qint64 before = w->current_pos;
                input->key(Qt::Key_W);
                ASSERT_TRUE(QTest::qWaitFor([&] { return w->current_pos >= before + 900; }, kLimit));
            }
            input->double_click(w->drop_overlay, w->drop_overlay->rect().center());
            ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == static_cast<size_t>(i + 1); }, kLimit))
                << "rows: " << rows().size();
        }
    }

    // A double-click on the cell opens its editor, and the text typed into
    // it lands in the row when Return moves on.
    void edit_by_double_click(int row, int column, const QString &text) {
        input->double_click(view->viewport(), cell_point(row, column));
        ASSERT_TRUE(QTest::qWaitFor([&] { return open_editor() != nullptr; }, kLimit))
            << "no editor on row " << row << ", column " << column << "; focus: " << focus_name().toStdString();
        input->type(text);
        input->key(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return open_editor() == nullptr; }, kLimit));
        const WorkRow &r = rows()[static_cast<size_t>(row)];
        if (column == qor::COL_CYCLE)
            EXPECT_EQ(QString::number(r.cycle), text);
        else
            EXPECT_EQ(column == qor::COL_WORK_ELEMENT ? r.work_element : r.unit_motion, text);
    }

    const qor::WorkRows &rows() const {
        static const qor::WorkRows none;
        const auto *r = w->units.find(w->current_unit);
        return r ? *r : none;
    }
    QPoint cell_point(int row, int column) const {
        return view->visualRect(view->model()->index(row, column)).center();
    }
    // The middle of a Valid cell's check box, where the style draws it.
    QPoint check_point(int row) const {
        struct Options : QStyledItemDelegate {
            QStyleOptionViewItem of(QAbstractItemView *v, const QModelIndex &i) const {
                QStyleOptionViewItem o;
                o.initFrom(v->viewport());
                o.widget = v;
                o.rect = v->visualRect(i);
                initStyleOption(&o, i);
                return o;
            }
        };
        const QModelIndex index = view->model()->index(row, qor::COL_VALID);
        const QStyleOptionViewItem o = Options().of(view, index);
        return view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &o, view).center();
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
    std::unique_ptr<qortest::PostedInput> input;
};

// The sequence of a user's report: an edit committed with Return in a first
// process, then a second process added and its rows added on the video; every
// double-click on its editable cells opens the cell's editor. Run three times
// over, each round in a new process, since the fault came and went with the
// timing of the events.
TEST_F(WorkTableEditing, EveryDoubleClickOpensAnEditorAfterAnEditInAnotherProcess) {
    ASSERT_NO_FATAL_FAILURE(add_process_with_video(QStringLiteral("first")));
    ASSERT_NO_FATAL_FAILURE(add_rows_on_the_video(3));
    ASSERT_NO_FATAL_FAILURE(edit_by_double_click(1, qor::COL_WORK_ELEMENT, QStringLiteral("Pick part")));

    struct Case {
        int row;
        int column;
        const char *typed;
    };
    const Case cases[] = {{1, qor::COL_WORK_ELEMENT, "Place part"}, {2, qor::COL_UNIT_MOTION, "Reach"},
                          {0, qor::COL_CYCLE, "12"},                {2, qor::COL_WORK_ELEMENT, "Fasten"},
                          {1, qor::COL_UNIT_MOTION, "Grasp"},       {1, qor::COL_CYCLE, "3"}};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(add_process_with_video(QStringLiteral("station") + QString::number(round)));
        ASSERT_NO_FATAL_FAILURE(add_rows_on_the_video(3));
        for (const Case &c : cases) {
            SCOPED_TRACE(c.typed);
            ASSERT_NO_FATAL_FAILURE(edit_by_double_click(c.row, c.column, QString::fromLatin1(c.typed)));
        }
        for (const WorkRow &each : rows()) EXPECT_TRUE(each.valid);
    }
}

// Space with the focus in the table and cells selected flips the Valid flags
// of the selected rows, whatever cell is current: rows 2 to 4 selected from
// their Work Element cells with row 3 unchecked become checked, a second
// Space unchecks all three. It neither opens an editor nor plays the video.
TEST_F(WorkTableEditing, SpaceOnSelectedCellsTogglesTheValidFlagsOfTheirRows) {
    ASSERT_NO_FATAL_FAILURE(add_process_with_video(QStringLiteral("station")));
    ASSERT_NO_FATAL_FAILURE(add_rows_on_the_video(5));
    // Row 3 unchecked with its check box.
    input->click(view->viewport(), check_point(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rows()[2].valid; }, kLimit));

    input->click(view->viewport(), cell_point(1, qor::COL_WORK_ELEMENT));
    input->click(view->viewport(), cell_point(3, qor::COL_WORK_ELEMENT), Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->analysis_controller->get_selected_rows() == QList<int>{1, 2, 3}; },
                                kLimit));
    ASSERT_EQ(QApplication::focusWidget(), view);
    const size_t points = w->undo_history->undo_stack().size();

    input->key(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows()[2].valid; }, kLimit));
    EXPECT_TRUE(rows()[1].valid && rows()[3].valid);
    input->key(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rows()[1].valid && !rows()[2].valid && !rows()[3].valid; }, kLimit));
    EXPECT_TRUE(rows()[0].valid && rows()[4].valid);
    EXPECT_EQ(w->undo_history->undo_stack().size(), points + 2);  // each toggle is an undo point
    EXPECT_EQ(open_editor(), nullptr);
    EXPECT_NE(w->mp->player->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_EQ(rows()[1].work_element, rows()[0].work_element);  // no space typed anywhere
}

// From the keyboard alone: Tab reaches the video, and there Return, Enter and
// Insert do what a double-click on it does: the player pauses and a row is
// added at its position. Return does not move the table's cell on meanwhile.
TEST_F(WorkTableEditing, ReturnEnterAndInsertOnTheFocusedVideoAddARowThere) {
    ASSERT_NO_FATAL_FAILURE(add_process_with_video(QStringLiteral("station")));
    ASSERT_TRUE(rows().empty());
    view->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == view; }, kLimit));
    for (int i = 0; i < 80 && QApplication::focusWidget() != w->gv; ++i) {
        input->key(Qt::Key_Tab);
        ASSERT_TRUE(input->delivered(kLimit));
    }
    ASSERT_EQ(QApplication::focusWidget(), w->gv) << "Tab never reached the video; focus: " << focus_name().toStdString();

    // At the start only the row at 0 comes.
    input->key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 1; }, kLimit));
    const int current_column = view->currentColumn();

    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    };
    for (const Case &c : {Case{Qt::Key_Insert, Qt::NoModifier}, Case{Qt::Key_Enter, Qt::KeypadModifier},
                          Case{Qt::Key_Return, Qt::NoModifier}}) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        const size_t before = rows().size();
        // The keys of the player act on the focused video too: W moves on
        // 1 s, Space plays.
        const qint64 pos = w->current_pos;
        input->key(Qt::Key_W);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->current_pos >= pos + 900; }, kLimit));
        input->key(Qt::Key_Space);
        const qint64 moved = w->current_pos;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return w->mp->player->playbackState() == QMediaPlayer::PlayingState && w->current_pos > moved + 200;
            },
            kLimit));
        input->key(c.key, c.mods);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == before + 1; }, kLimit))
            << "focus: " << focus_name().toStdString() << ", rows " << rows().size() << ", loading "
            << w->video_loading << w->pending_show_first_frame << ", position " << w->current_pos;
        EXPECT_NE(w->mp->player->playbackState(), QMediaPlayer::PlayingState);
        EXPECT_EQ(QApplication::focusWidget(), w->gv);
        EXPECT_EQ(view->currentColumn(), current_column);
    }
    // Each row starts where the player stood, in the order they came.
    for (size_t i = 1; i < rows().size(); ++i) EXPECT_GT(rows()[i].start, rows()[i - 1].start);
}

// The Type editor opened by a double-click takes the type typed into it:
// Enter commits it as one undo step; arrows and Esc keep their use.
TEST_F(WorkTableEditing, TypeEditorOpenedByDoubleClickTakesTheTypedType) {
    ASSERT_NO_FATAL_FAILURE(add_process_with_video(QStringLiteral("station")));
    ASSERT_NO_FATAL_FAILURE(add_rows_on_the_video(3));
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
        input->double_click(view->viewport(), cell_point(1, qor::COL_TYPE));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() != nullptr; }, kLimit));
        input->type(QString::fromLatin1(c.typed));
        input->key(c.key);
        if (c.key == Qt::Key_Down) input->key(Qt::Key_Return);
        ASSERT_TRUE(input->delivered(kLimit));
        // Enter picks and the next Enter, or the move on, commits; Esc on
        // the list closes the list, and Esc on the editor then discards it.
        if (view->findChild<comboCompanies *>()) input->key(c.key == Qt::Key_Escape ? Qt::Key_Escape : Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->findChild<comboCompanies *>() == nullptr; }, kLimit))
            << "focus: " << focus_name().toStdString();
        EXPECT_EQ(rows()[1].type, QString::fromLatin1(c.stored));
        const size_t now = w->undo_history ? w->undo_history->undo_stack().size() : 0;
        if (rows()[1].type != before) EXPECT_EQ(now, points + 1);  // one step per edit
        for (const WorkRow &each : rows()) EXPECT_TRUE(each.valid);
    }
}

} // namespace
