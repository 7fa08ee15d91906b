// The work-table and project history bound to the main window: points from
// window edits, undo and redo through the keys, the limit of fifty with its
// files, redo cleared by a new step, unit switches, routing by page, close.
#include "app/controllers/analysis_controller.h"
#include "app/media_player.h"
#include "app/media_player_fake.h"
#include "app/services/undo_snapshot_writer.h"
#include "app/ui/unit_list_cells.h"
#include "app/ui/unit_list_view.h"
#include "app/ui/work_table_view.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <utility>

namespace {

class UndoWindowTest : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        settle();
    }

    static qor::WorkRow row(double start, double end, const QString &element = QStringLiteral("Work")) {
        qor::WorkRow r;
        r.start = start;
        r.end = end;
        r.interval = end - start;
        r.work_element = element;
        return r;
    }
    void add_unit(const QString &name, qor::WorkRows rows) {
        w->units.insert(name, std::move(rows));
        w->unit_order.append(name);
        w->Video_paths.insert(name, QString());
        w->Video_rotations.insert(name, 0);
        if (w->current_unit.isEmpty()) w->current_unit = name;
    }
    // One unit edit as the workspace makes it: the point first, then the change.
    void edit_unit(const QString &element) {
        w->save_undo_state(QStringLiteral("unit"));
        w->units.at(w->current_unit).push_back(row(10.0 * w->units.at(w->current_unit).size(), 100.0, element));
    }
    QStringList elements(const QString &unit) const {
        QStringList out;
        for (const qor::WorkRow &r : w->units.value(unit)) out << r.work_element;
        return out;
    }
    // The platform's undo and redo keys as they reach the application filter.
    void press(int key, Qt::KeyboardModifiers mods = Qt::ControlModifier) {
        // Qt offers the announcement unaccepted; the filter must accept it.
        QKeyEvent override_event(QEvent::ShortcutOverride, key, mods);
        override_event.ignore();
        const bool consumed = w->eventFilter(w->TableWidget_QOR, &override_event);
        EXPECT_TRUE(consumed);
        EXPECT_TRUE(override_event.isAccepted());
    }
    // The files on disk once the background writes have ended.
    int snapshot_files() const {
        qor::wait_for_snapshot_writes();
        return QDir(w->undo_history->snapshot_folder()).entryList({QStringLiteral("undo_*.qor")}, QDir::Files).size();
    }

};

TEST_F(UndoWindowTest, ThreeEditsOneUndoKeyUndoesTheLastAndRedoKeyRedoesIt) {
    add_unit(QStringLiteral("u1"), {});
    edit_unit(QStringLiteral("a"));
    edit_unit(QStringLiteral("b"));
    edit_unit(QStringLiteral("c"));
    ASSERT_EQ(w->undo_history->undo_stack().size(), 3u);
    EXPECT_TRUE(w->project_dirty);

    press(Qt::Key_Z);
    EXPECT_EQ(elements(QStringLiteral("u1")), (QStringList{"a", "b"}));
    EXPECT_EQ(w->undo_history->redo_stack().size(), 1u);

    press(Qt::Key_Y);
    EXPECT_EQ(elements(QStringLiteral("u1")), (QStringList{"a", "b", "c"}));
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);  // the platform's other redo is Ctrl+Shift+Z
    EXPECT_EQ(elements(QStringLiteral("u1")), (QStringList{"a", "b", "c"}));
}

TEST_F(UndoWindowTest, NewStepClearsRedoAndUnitSwitchKeepsRedoPossible) {
    add_unit(QStringLiteral("u1"), {row(0, 5, "x")});
    add_unit(QStringLiteral("u2"), {row(0, 7, "y")});
    edit_unit(QStringLiteral("a"));  // on u1
    w->current_unit = QStringLiteral("u2");
    w->undo_table_action();
    EXPECT_EQ(w->current_unit, QStringLiteral("u1"));
    EXPECT_EQ(elements(QStringLiteral("u1")), (QStringList{"x"}));
    w->current_unit = QStringLiteral("u2");
    w->redo_table_action();
    EXPECT_EQ(elements(QStringLiteral("u1")), (QStringList{"x", "a"}));

    w->undo_table_action();
    ASSERT_EQ(w->undo_history->redo_stack().size(), 1u);
    edit_unit(QStringLiteral("b"));
    EXPECT_TRUE(w->undo_history->redo_stack().empty());
}

TEST_F(UndoWindowTest, FiftyFiveProjectPointsLeaveFiftyFilesAndCloseDeletesThem) {
    add_unit(QStringLiteral("u1"), {row(0, 5)});
    for (int i = 0; i < 55; ++i) {
        w->save_undo_state();
        w->units.at(QStringLiteral("u1")).push_back(row(5 + i, 6 + i));
    }
    EXPECT_EQ(w->undo_history->undo_stack().size(), 50u);
    ASSERT_EQ(w->undo_history->undo_stack().front().kind, qor::UndoKind::ProjectDb);
    EXPECT_EQ(snapshot_files(), 50);

    // Undo of a project point brings the rows back through the whole-document road.
    w->undo_table_action();
    EXPECT_EQ(w->units.at(QStringLiteral("u1")).size(), 55u);
    EXPECT_EQ(snapshot_files(), 50);  // one restored and deleted, one present state for redo
    w->save_undo_state();             // clears redo and its file
    EXPECT_EQ(snapshot_files(), 50);

    w->cleanup_undo_snapshots();
    EXPECT_EQ(snapshot_files(), 0);
    EXPECT_TRUE(w->undo_history->undo_stack().empty());
}

// A unit point holds the unit's rows without copying them, and undo and redo
// hand the held rows back and forth: the rows put back are the very list the
// point held, and the table shows them without rebuilding them.
TEST_F(UndoWindowTest, UnitPointsUndoAndRedoCopyNoRows) {
    qor::WorkRows rows;
    for (int i = 0; i < 500; ++i) rows.append(row(i, i + 1, QStringLiteral("e%1").arg(i)));
    add_unit(QStringLiteral("u1"), rows);
    w->analysis_controller->dataupdate();
    ASSERT_TRUE(w->units.at(QStringLiteral("u1")).isSharedWith(rows)) << "showing settled rows rebuilt them";

    w->save_undo_state(QStringLiteral("unit"));
    const qor::WorkRow *held = w->undo_history->undo_stack().back().unit.rows.constData();
    EXPECT_EQ(held, w->units.at(QStringLiteral("u1")).constData()) << "the point copied the rows";
    w->units[QStringLiteral("u1")][3].work_element = QStringLiteral("edited");
    w->analysis_controller->dataupdate();
    const qor::WorkRow *edited = w->units.at(QStringLiteral("u1")).constData();
    ASSERT_NE(edited, held);

    press(Qt::Key_Z);
    EXPECT_EQ(w->units.at(QStringLiteral("u1")).constData(), held) << "undo copied the rows";
    EXPECT_EQ(std::as_const(w->units).at(QStringLiteral("u1"))[3].work_element, QStringLiteral("e3"));
    ASSERT_EQ(w->undo_history->redo_stack().size(), 1u);
    EXPECT_EQ(w->undo_history->redo_stack().back().unit.rows.constData(), edited) << "the redo point copied them";
    press(Qt::Key_Y);
    EXPECT_EQ(w->units.at(QStringLiteral("u1")).constData(), edited) << "redo copied the rows";
    EXPECT_EQ(std::as_const(w->units).at(QStringLiteral("u1"))[3].work_element, QStringLiteral("edited"));
}

// Undo and redo of one unit's edit put back that unit alone: the unit list
// keeps its model and the cells of every other unit, and the unit's own row
// reads its cycles again.
TEST_F(UndoWindowTest, UndoAndRedoOfAUnitEditRebuildNoOtherUnitsCells) {
    const auto cycle_row = [](int cycle, double start) {
        qor::WorkRow r = row(start, start + 1.0, QStringLiteral("Work"));
        r.cycle = cycle;
        return r;
    };
    for (int u = 0; u < 12; ++u)
        add_unit(QStringLiteral("u%1").arg(u), {cycle_row(1, 0.0), cycle_row(2, 1.0)});
    w->resize(1400, 900);
    w->show();
    w->refresh_unit_list(QStringLiteral("u0"));
    w->select_unit(QStringLiteral("u3"));
    settle();
    UnitListView *list = w->unit_list_widget;
    ASSERT_TRUE(list->row_widgets_built(0) && list->row_widgets_built(3));
    const auto cell = [list](int r, int c) { return list->indexWidget(list->model()->index(r, c)); };
    const auto count_text = [&] {
        auto *c = qobject_cast<UnitCycleClassifyCellWidget *>(cell(3, 2));
        return c ? c->count_label->text() : QString();
    };
    QSignalSpy resets(list->list_model, &QAbstractItemModel::modelReset);
    QWidget *other_name = cell(0, 1);
    QWidget *other_count = cell(5, 2);

    // A cell edit as the table's editor lands it: the pending point first.
    w->queue_undo_state(QStringLiteral("unit"));
    WorkTableModel *model = w->TableWidget_QOR->table_model;
    ASSERT_TRUE(model->setData(model->index(1, qor::COL_WORK_ELEMENT), QStringLiteral("edited")));
    ASSERT_EQ(elements(QStringLiteral("u3")), (QStringList{"Work", "edited"}));
    press(Qt::Key_Z);
    EXPECT_EQ(elements(QStringLiteral("u3")), (QStringList{"Work", "Work"}));
    press(Qt::Key_Y);
    EXPECT_EQ(elements(QStringLiteral("u3")), (QStringList{"Work", "edited"}));

    // An edit that adds a cycle: undo brings the unit's old count back to its row.
    w->save_undo_state(QStringLiteral("unit"));
    w->units.at(QStringLiteral("u3")).push_back(cycle_row(3, 2.0));
    list->refresh_unit_cycles(QStringLiteral("u3"));
    ASSERT_EQ(count_text(), unit_cycle_count_text(3));
    press(Qt::Key_Z);
    EXPECT_EQ(count_text(), unit_cycle_count_text(2));
    press(Qt::Key_Y);
    EXPECT_EQ(count_text(), unit_cycle_count_text(3));

    EXPECT_EQ(resets.count(), 0) << "the unit list was reset";
    EXPECT_EQ(cell(0, 1), other_name) << "another unit's cells were made again";
    EXPECT_EQ(cell(5, 2), other_count) << "another unit's cells were made again";
    EXPECT_EQ(w->current_unit, QStringLiteral("u3"));
    EXPECT_EQ(list->currentRow(), 3);
    EXPECT_EQ(w->analysis_controller->get_selected_unit_names(), QStringList{QStringLiteral("u3")});
}

// A whole-project point writes its file off the GUI thread: the point is
// taken, and undone, while its write is still held back on the writer.
TEST_F(UndoWindowTest, ProjectPointsAreWrittenOffTheGuiThread) {
    add_unit(QStringLiteral("u1"), {row(0, 5)});
    auto gate = std::make_shared<QSemaphore>(0);
    auto on_gui = std::make_shared<std::atomic<bool>>(false);
    qor::set_snapshot_write_probe([gate, on_gui, gui = QThread::currentThread()] {
        if (QThread::currentThread() == gui) *on_gui = true;
        gate->tryAcquire(1, 60000);
    });
    struct Release {
        std::shared_ptr<QSemaphore> gate;
        ~Release() {
            gate->release(1000);
            qor::wait_for_snapshot_writes();
            qor::set_snapshot_write_probe(nullptr);
        }
    } release{gate};

    w->save_undo_state();
    w->units.at(QStringLiteral("u1")).push_back(row(5, 6));
    ASSERT_EQ(w->undo_history->undo_stack().size(), 1u);
    const QString path = w->undo_history->undo_stack().back().path;
    EXPECT_FALSE(QFile::exists(path)) << "the point's file was written on the GUI thread";
    w->undo_table_action();
    EXPECT_EQ(w->units.at(QStringLiteral("u1")).size(), 1u) << "the held state did not come back";
    gate->release(2);
    EXPECT_EQ(snapshot_files(), 1);  // the redo point's; the restored one's went after its write
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(*on_gui);
}

TEST_F(UndoWindowTest, UndoKeyFollowsThePage) {
    add_unit(QStringLiteral("u1"), {});
    edit_unit(QStringLiteral("a"));
    w->tabs->setCurrentWidget(w->lob_tab);
    press(Qt::Key_Z);
    EXPECT_EQ(elements(QStringLiteral("u1")), (QStringList{"a"}));  // the LOB history took it
    w->tabs->setCurrentWidget(w->line_settings_tab);
    press(Qt::Key_Z);
    EXPECT_EQ(elements(QStringLiteral("u1")), (QStringList{"a"}));
    w->tabs->setCurrentWidget(w->analysis_tab);
    press(Qt::Key_Z);
    EXPECT_TRUE(elements(QStringLiteral("u1")).isEmpty());
}

TEST_F(UndoWindowTest, UnreadableSnapshotIsDroppedAndReported) {
    add_unit(QStringLiteral("u1"), {row(0, 5)});
    w->save_undo_state();
    w->units.at(QStringLiteral("u1")).push_back(row(5, 6));
    ASSERT_EQ(w->undo_history->undo_stack().size(), 1u);
    const QString path = w->undo_history->undo_stack().back().path;
    qor::wait_for_snapshot_writes();
    ASSERT_TRUE(qortest::writeFile(path, "not a project"));
    w->undo_table_action();
    EXPECT_TRUE(w->undo_history->undo_stack().empty());
    EXPECT_TRUE(w->undo_history->redo_stack().empty());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(w->units.at(QStringLiteral("u1")).size(), 2u);
    ASSERT_EQ(prompter->asked.size(), 1u);
    EXPECT_TRUE(prompter->asked[0].text.startsWith(QStringLiteral("This undo step could not be read")));
}

// The keys as a user presses them with the work table focused: Qt sends the
// announcement, then (as the filter accepted it) the key press itself to the
// table, from where it climbs to the window's key map, where Z steps the video.
TEST_F(UndoWindowTest, UndoAndRedoKeysInTheFocusedTableStepOnceAndLeaveThePlayer) {
    auto *fake = new qor::FakeMediaPlayerBackend(600000);
    w->mp = new qor::CMultiMedia(w, nullptr, {}, fake);
    fake->setSource(QUrl::fromLocalFile(QStringLiteral("/v/a.mp4")));
    fake->setPosition(5000);
    add_unit(QStringLiteral("u1"), {row(0, 5, "x"), row(5, 60, "y")});
    w->dataupdate();
    edit_unit(QStringLiteral("a"));
    edit_unit(QStringLiteral("b"));
    w->resize(1200, 800);
    w->show();
    w->activateWindow();
    WorkTableView *table = w->TableWidget_QOR;
    table->setCurrentCell(0, qor::COL_WORK_ELEMENT);
    table->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->hasFocus(); }, 20000));
    const std::size_t seeks = fake->seeks.size();
    const int pauses = fake->pause_calls;

    QTest::keyClick(table, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(elements(QStringLiteral("u1")), (QStringList{"x", "y", "a"}));
    EXPECT_EQ(w->undo_history->undo_stack().size(), 1u);
    EXPECT_EQ(w->undo_history->redo_stack().size(), 1u);

    QTest::keyClick(table, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(elements(QStringLiteral("u1")), (QStringList{"x", "y", "a", "b"}));
    EXPECT_EQ(w->undo_history->redo_stack().size(), 0u);

    QTest::keyClick(table, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(table, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(elements(QStringLiteral("u1")), (QStringList{"x", "y", "a", "b"}));
    EXPECT_EQ(w->undo_history->undo_stack().size(), 2u);

    EXPECT_EQ(fake->seeks.size(), seeks);
    EXPECT_EQ(fake->pause_calls, pauses);
    EXPECT_EQ(fake->position(), 5000);
}

} // namespace
