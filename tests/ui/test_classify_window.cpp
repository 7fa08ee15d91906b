// The automatic cycle classification and the work area through the main
// window: a unit added with a generated video, the run confirmed, its rows,
// cycle state and list cells, the project file read back with the sqlite3
// program, undo of the run, input refused while it runs, failed and fallback
// units reported apart, the window going away mid-run; the work area dragged
// on the video, saved, reopened, and its display setting kept across a restart.
#include "app/controllers/ai_controller.h"
#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"
#include "app/json_io.h"
#include "app/paths.h"
#include "app/ui/unit_list_cells.h"
#include "app/vidwork/work_area.h"
#include "main/cwidget.h"
#include "gtest_wait.h"
#include "synthetic_video.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsRectItem>
#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using qor::json::ojson;

namespace {

// Builds a checked row in cycle 1 whose interval follows from its ends, so old_row(0, 3, ...)
// lasts 3 seconds. Tests tell these rows from generated ones by the element text.
qor::WorkRow old_row(double start, double end, const QString &element) {
    qor::WorkRow r;
    r.start = start;
    r.end = end;
    r.interval = end - start;
    r.work_element = element;
    r.cycle = 1;
    r.valid = true;
    return r;
}

// Runs the sqlite3 command-line program on the file, so the check doesn't rest on the
// application's own reading code. If the program can't start or takes over 30 seconds the result
// is empty, which matches none of the values expected below.
QString sqlite_value(const QString &file, const QString &sql) {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {file, sql});
    if (!p.waitForFinished(30000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Shares two generated videos across the suite and opens a new window for each test. Tests queue
// answers in the prompter before the action that asks for them, then read back what was asked from
// its record.
class ClassifyWindow : public qortest::WindowTest {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        const qortest::BlockBursts plan = qortest::sevenCycleBursts();
        // The seven-cycle video. The path is kept on the heap because the suite's static members
        // are plain pointers, filled here and freed in TearDownTestSuite.
        bursts_ = new QString(qortest::writeVideo(*dir_, "bursts", qortest::kSevenCycleFrames,
                                                  [&](int i, cv::Mat &m) { plan.paint(i, m); }));
        // The same bright rectangle is painted on each of the 360 frames, so nothing moves and no
        // repeated cycle can be found. Tests use it for the fallback result.
        still_ = new QString(qortest::writeVideo(*dir_, "still", 360, [](int, cv::Mat &m) {
            cv::rectangle(m, cv::Rect(100, 50, 40, 40), cv::Scalar(200, 200, 200), cv::FILLED);
        }));
    }
    // Deleting the QTemporaryDir also removes the videos from disk, so this can only happen once
    // the last test of the suite is done.
    static void TearDownTestSuite() {
        delete bursts_;
        delete still_;
        delete dir_;
    }
    // An empty path means the video could not be written. The fatal assertion then ends the
    // set-up, and gtest skips the test body, which would otherwise use a window that was not
    // opened.
    void SetUp() override {
        ASSERT_FALSE(bursts_->isEmpty());
        ASSERT_FALSE(still_->isEmpty());
        openWindow();
        settle();
    }

    // A unit made the way a user makes one: the add button and its file dialog.
    QString add_video_unit(const QString &video) {
        // The file answer has to be queued before the click, because the dialog takes it while the
        // click is being handled. The new unit is current afterwards, and its name comes from the
        // video's file name: bursts.avi would give "bursts".
        prompter->files.push_back({video});
        w->btn_unit_add->click();
        return w->current_unit;
    }
    // Fills the window's containers directly, with no dialog. Neither the visible list nor the
    // current unit changes, so callers refresh the list or set current_unit themselves where the
    // test needs it. An empty video string makes a unit without video.
    void add_plain_unit(const QString &name, const QString &video, qor::WorkRows rows) {
        w->units.insert(name, std::move(rows));
        w->unit_order.append(name);
        w->Video_paths.insert(name, video);
        w->Video_rotations.insert(name, 0);
    }
    // The run goes on after the click; its end is awaited here.
    void wait_for_run() { QOR_WAIT_VERIFY(!w->analysis_controller->auto_classify_running(), 120000); }
    // Counts rows with the valid flag set. An unknown unit yields an empty row set and so 0.
    int count_checked(const QString &unit) const {
        int n = 0;
        for (const auto &r : w->units.value(unit)) n += r.valid ? 1 : 0;
        return n;
    }
    // Paths lie under the fixture's own root directory, apart from the shared video directory, so
    // files written by a test don't mix with the suite's videos.
    QString file(const QString &name) const { return QDir(dirs.root.path()).filePath(name); }

    static QTemporaryDir *dir_;
    static QString *bursts_;
    static QString *still_;
};
QTemporaryDir *ClassifyWindow::dir_ = nullptr;
QString *ClassifyWindow::bursts_ = nullptr;
QString *ClassifyWindow::still_ = nullptr;

} // namespace

// Input is sent to the window while the run is still going, then the result is followed through
// memory, the unit list and the saved file, and last undone. The checks on refused input only
// count if they really happened mid-run, hence the flags recorded in During.
TEST_F(ClassifyWindow, RunReplacesRowsSavesTheCycleStateAndUndoBringsTheOldRowsBack) {
    const QString unit = add_video_unit(*bursts_);
    ASSERT_EQ(unit, "bursts");
    add_plain_unit("other", QString(), {old_row(0, 3, "other work")});
    w->units[unit] = {old_row(0, 1, "old a"), old_row(1, 2, "old b")};
    w->refresh_unit_list(unit);
    w->dataupdate();
    // Outside a run the Delete key on the table deletes the selected row.
    w->TableWidget_QOR->selectRow(0);
    QTest::keyClick(w->TableWidget_QOR, Qt::Key_Delete);
    ASSERT_EQ(w->units.value(unit).size(), 1u);
    // Taken after the Delete key press, so the state to be restored by undo is this single row and
    // not the two assigned above. The cycle flags are noted here too, since undo has to bring them
    // back with the rows.
    const qor::WorkRows before = w->units.value(unit);
    const bool classified_before = w->ai_cycle_classified.value(unit, false);
    const int rep_before = w->ai_representative_cycles.value(unit, 0);

    // What the window does with input while the run processes events.
    struct During {
        bool ran = false, running = false;
        QString current;
        // The starting values of 99 here and 0 below differ from the expected 0 and 1, so a step
        // that never ran can't look like a pass.
        size_t boxes_from_second_run = 99;
        size_t rows_after_delete = 0;
        QString close_box;
    } during;
    // Posted before the click, so it fires when the run first lets events through. It captures
    // locals by reference, which is sound because the test stays in this scope until the run has
    // ended.
    QTimer::singleShot(0, w, [&] {
        during.ran = true;
        during.running = w->analysis_controller->auto_classify_running();
        const size_t asked = prompter->asked.size();
        w->close();
        // The text is read only if the record has grown; otherwise back() could return an older
        // box and pass it off as the answer to close().
        if (prompter->asked.size() > asked) during.close_box = prompter->asked.back().text;
        w->select_unit("other");
        during.current = w->current_unit;
        const size_t before_second = prompter->asked.size();
        // A second start must be dropped silently. Had it been accepted, it would have asked its
        // own question and the difference below would be 1 or more.
        w->click_auto_classify();
        during.boxes_from_second_run = prompter->asked.size() - before_second;
        w->TableWidget_QOR->selectRow(0);
        // The same key press that deleted a row before the run. The unit had one row left, so a
        // count of 1 shows that the key was refused this time.
        QTest::keyClick(w->TableWidget_QOR, Qt::Key_Delete);
        during.rows_after_delete = w->units.value(unit).size();
    });
    prompter->buttons.push_back(QMessageBox::Yes);
    const size_t undo_points = w->undo_history->undo_stack().size();
    // Marks where the run's boxes begin. The refused close adds its own box between the question
    // and the report, so the question is found by this index and the report as the last entry.
    const size_t asked_at_click = prompter->asked.size();
    w->btn_auto_classify->click();
    wait_for_run();

    ASSERT_TRUE(during.ran);
    EXPECT_TRUE(during.running);
    EXPECT_EQ(during.close_box,
              "A background task is still running. Wait for it to finish, then close the app.");
    EXPECT_EQ(during.current, unit);
    EXPECT_EQ(during.boxes_from_second_run, 0u);
    EXPECT_EQ(during.rows_after_delete, 1u);
    EXPECT_FALSE(w->analysis_controller->auto_classify_running());

    // The question, one undo point, the rows, the cycle state, the report.
    ASSERT_GE(prompter->asked.size(), asked_at_click + 2);
    const auto &question = prompter->asked[asked_at_click];
    EXPECT_EQ(question.icon, Prompter::Icon::Question);
    EXPECT_EQ(question.text, "The Work Table data of 1 selected unit(s) will be replaced.\nDo you want to continue?");
    EXPECT_EQ(prompter->asked.back().icon, Prompter::Icon::Information);
    EXPECT_EQ(prompter->asked.back().title, "Auto Motion Classify");
    EXPECT_EQ(prompter->asked.back().text, "Generated 7 total segments.");
    // Exactly one more than before the click: the run adds a single undo point, and the refused
    // input adds none.
    EXPECT_EQ(w->undo_history->undo_stack().size(), undo_points + 1);
    EXPECT_EQ(w->lbl_auto_classify_status->text(), "Done (7)");
    EXPECT_TRUE(w->project_dirty);

    const auto rows = w->units.value(unit);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(count_checked(unit), 1);
    // Rows count from 0 and cycles from 1, so index 1 is cycle 2. That is the one checked row and
    // the cycle stored as representative.
    EXPECT_EQ(rows[1].unit_motion, "Representative cycle motion-1");
    EXPECT_EQ(rows[1].cycle, 2);
    EXPECT_EQ(w->ai_representative_cycles.value(unit, 0), 2);
    EXPECT_TRUE(w->ai_cycle_classified.value(unit, false));
    EXPECT_EQ(w->TableWidget_QOR->model()->rowCount(), 7);
    EXPECT_EQ(w->units.value("other").size(), 1u);
    // A failed or fallback unit would have an entry here with the value "failed"; a successful run
    // leaves none.
    EXPECT_FALSE(w->ai_controller->_workflow_status.value("cycle").contains(unit));

    // The unit list's cycle cells follow: seven cycles, C2 of 6.0 s.
    UnitListView *list = w->unit_list_widget;
    // Row 0 is the "bursts" unit, column 2 its cycle count and column 3 its representative cycle.
    // The cast gives null if the cell holds another widget type, so it is asserted before use.
    auto *count = qobject_cast<UnitCycleClassifyCellWidget *>(list->indexWidget(list->model()->index(0, 2)));
    ASSERT_TRUE(count);
    EXPECT_TRUE(count->count_label->text().startsWith("7")) << count->count_label->text().toStdString();
    auto *rep = qobject_cast<UnitRepCycleCellWidget *>(list->indexWidget(list->model()->index(0, 3)));
    ASSERT_TRUE(rep);
    // The badge holds markup, and the angle brackets tie the match to a whole piece of text:
    // ">C2<" would not match a badge showing C20.
    EXPECT_TRUE(rep->badge->text().contains(">C2<")) << rep->badge->text().toStdString();
    EXPECT_TRUE(rep->badge->text().contains(">6.0s<")) << rep->badge->text().toStdString();

    // The saved file, read by another reader.
    const QString path = file("classified.qor");
    ASSERT_TRUE(qortest::saveProject(w, path));
    EXPECT_EQ(sqlite_value(path, "SELECT COUNT(*) FROM work_rows WHERE unit_name='bursts'"), "7");
    // row_index counts from 0 as the vector does, so this is the same row as rows[1] above.
    const QString rep_row = sqlite_value(path, "SELECT row_json FROM work_rows WHERE unit_name='bursts' AND row_index=1");
    EXPECT_TRUE(rep_row.contains("Representative cycle motion-1")) << rep_row.toStdString();
    const auto classified =
        qor::json::parse(sqlite_value(path, "SELECT value_json FROM project_metadata WHERE key='ai_cycle_classified'")
                             .toStdString());
    ASSERT_TRUE(classified);
    // The default is the opposite of the expected value, so a missing "bursts" key fails the check
    // instead of passing.
    EXPECT_EQ(classified->value("bursts", false), true);
    const auto reps = qor::json::parse(
        sqlite_value(path, "SELECT value_json FROM project_metadata WHERE key='ai_representative_cycles'").toStdString());
    ASSERT_TRUE(reps);
    EXPECT_EQ(reps->value("bursts", 0), 2);

    // Ctrl+Z as the platform delivers it: the rows from before the run.
    QKeyEvent override_event(QEvent::ShortcutOverride, Qt::Key_Z, Qt::ControlModifier);
    override_event.ignore();
    QCoreApplication::sendEvent(w->TableWidget_QOR, &override_event);
    const auto restored = w->units.value(unit);
    ASSERT_EQ(restored.size(), before.size());
    EXPECT_EQ(restored[0].work_element, before[0].work_element);
    EXPECT_EQ(w->ai_cycle_classified.value(unit, false), classified_before);
    EXPECT_EQ(w->ai_representative_cycles.value(unit, 0), rep_before);
}

// Three outcomes in one run: "still" can be read but has no repeated cycles, "broken" has a file
// that is not a video, and "novideo" has no path at all. Each must land in its own part of the
// report.
TEST_F(ClassifyWindow, FailedFallbackAndSkippedUnitsAreReportedApart) {
    const QString still = add_video_unit(*still_);
    ASSERT_EQ(still, "still");
    const QString broken_video = file("broken.avi");
    ASSERT_TRUE(qortest::writeFile(broken_video, "not a video"));
    add_plain_unit("broken", broken_video, {old_row(0, 4, "kept")});
    // Cycle marks are planted on the unit that will fail, so that their removal can be seen later.
    // Without them the checks for absence would pass for a unit that never had any.
    w->ai_cycle_classified.insert("broken", true);
    w->ai_representative_cycles.insert("broken", 1);
    add_plain_unit("novideo", QString(), {});
    w->refresh_unit_list(still);
    w->analysis_controller->select_unit_rows({"still", "broken", "novideo"}, still);

    prompter->buttons.push_back(QMessageBox::Yes);
    w->click_auto_classify();
    wait_for_run();

    ASSERT_GE(prompter->asked.size(), 2u);
    // The question is the box before the report. It counts 2 units although 3 are selected,
    // because "novideo" is left out before the user is asked.
    EXPECT_TRUE(prompter->asked[prompter->asked.size() - 2].text.contains("of 2 selected unit(s)"));
    const auto &report = prompter->asked.back();
    EXPECT_EQ(report.icon, Prompter::Icon::Warning);
    EXPECT_EQ(report.text,
              "Generated 1 total segments.\nUnits without video were skipped: novideo\n\n"
              "Cycle analysis was not possible for these unit(s), so only motion-valley splitting was applied:\n"
              "still\n\nReason: not enough repeated cycles to analyze (at least 3 needed)\n\n"
              "Cycle analysis failed for these unit(s); their Work Table data was left unchanged:\nbroken\n\n"
              "Reason: Cannot read the video.");

    // The fallback unit got its valley pieces; the failed one kept its rows.
    ASSERT_EQ(w->units.value("still").size(), 1u);
    // Cycle 0 marks a piece that belongs to no cycle; numbered cycles start at 1.
    EXPECT_EQ(w->units.value("still")[0].cycle, 0);
    ASSERT_EQ(w->units.value("broken").size(), 1u);
    EXPECT_EQ(w->units.value("broken")[0].work_element, "kept");
    // Fallback and failure differ in the rows but share the same cycle state: no classified flag,
    // no representative cycle and a "failed" status. The failed unit loses its flags even though
    // its rows stay.
    for (const QString u : {"still", "broken"}) {
        EXPECT_FALSE(w->ai_cycle_classified.contains(u)) << u.toStdString();
        EXPECT_FALSE(w->ai_representative_cycles.contains(u)) << u.toStdString();
        EXPECT_EQ(w->ai_controller->_workflow_status.value("cycle").value(u), "failed") << u.toStdString();
    }
    // Only the one piece made for "still" is counted; the row kept by "broken" is not a generated
    // segment.
    EXPECT_EQ(w->lbl_auto_classify_status->text(), "Done (1)");
}

// Goes through three ways a run can stop before any work: no unit selected, no usable video, and
// the question answered No. The undo stack is compared in the last two, since a leftover undo
// point would make Ctrl+Z appear to do nothing.
TEST_F(ClassifyWindow, NothingSelectedOrNoVideoChangesNothing) {
    w->click_auto_classify();
    ASSERT_EQ(prompter->asked.size(), 1u);
    EXPECT_EQ(prompter->asked.back().text, "Please select target processes in the process list.");

    // The path is set but the file is never created, so a stored path alone is not enough to count
    // as a loaded video.
    add_plain_unit("novideo", file("missing.avi"), {old_row(0, 1, "kept")});
    w->current_unit = "novideo";
    w->refresh_unit_list("novideo");
    const size_t points = w->undo_history->undo_stack().size();
    w->click_auto_classify();
    EXPECT_EQ(prompter->asked.back().text, "There is no loaded video for the selected units.");
    EXPECT_EQ(w->lbl_auto_classify_status->text(), "Video required");
    EXPECT_EQ(w->undo_history->undo_stack().size(), points);

    // A run answered No only says so.
    const QString unit = add_video_unit(*still_);
    // Counted again after the unit is added, so that anything the adding itself put on the undo
    // stack is not blamed on the declined run.
    const size_t points_before_no = w->undo_history->undo_stack().size();
    prompter->buttons.push_back(QMessageBox::No);
    w->click_auto_classify();
    wait_for_run();
    EXPECT_EQ(w->lbl_auto_classify_status->text(), "Cancelled");
    EXPECT_EQ(w->undo_history->undo_stack().size(), points_before_no);
    EXPECT_TRUE(w->units.value(unit).empty());
}

TEST_F(ClassifyWindow, AWindowDestroyedMidRunStopsTheRun) {
    const QString unit = add_video_unit(*bursts_);
    ASSERT_FALSE(unit.isEmpty());
    bool deleted = false;
    // The timer has no context object, so it isn't bound to the window it deletes. Clearing w in
    // the same step keeps the fixture's pointer from dangling.
    QTimer::singleShot(0, [&] {
        delete w;
        w = nullptr;
        deleted = true;
    });
    prompter->buttons.push_back(QMessageBox::Yes);
    // The click goes through a local copy because w may become null before the call returns. The
    // copy must not be used after the click, as the window may be gone by then.
    CWidget *const window = w;
    window->click_auto_classify();
    // Waits on the local flag and not with wait_for_run, which would reach through w after it has
    // become null.
    QOR_WAIT_VERIFY(deleted, 120000);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(w, nullptr);
}

// The scans run on a worker: while they run the window handles events (the
// dialog's updates arrive through them), the units are untouched, and the
// dialog names each unit in turn and closes at the end.
TEST_F(ClassifyWindow, ScansRunBehindAProgressDialogWhileEventsAreHandled) {
    const QString first = add_video_unit(*bursts_);
    const QString second = add_video_unit(*still_);
    w->units[first] = {old_row(0, 1, "old")};
    // The order matters: the progress texts are expected to number "bursts" as 1/2 and "still" as
    // 2/2.
    w->analysis_controller->select_unit_rows({first, second}, first);
    const size_t undo_points = w->undo_history->undo_stack().size();
    // Each counter goes up only when its condition holds at an update. Comparing it with updates
    // at the end therefore proves that the condition held at each one, not just at the last.
    struct Seen {
        int updates = 0, while_running = 0, rows_untouched = 0, no_undo_point = 0;
        bool timer_ran_during_run = false;
        QStringList texts;
    } seen;
    prompter->onProgress = [&](ScriptedPrompter::Progress &p) {
        ++seen.updates;
        seen.texts.append(p.updates.back().second);
        seen.while_running += w->analysis_controller->auto_classify_running() && p.open ? 1 : 0;
        // The first unit starts with one row and ends with seven, so a size of 1 means that no
        // result has been written yet.
        seen.rows_untouched += w->units.value(first).size() == 1 ? 1 : 0;
        seen.no_undo_point += w->undo_history->undo_stack().size() == undo_points ? 1 : 0;
    };
    // Posted before the run starts, so handled while it waits for its worker.
    QTimer::singleShot(0, w, [&] {
        seen.timer_ran_during_run = w->analysis_controller->auto_classify_running() &&
                                    prompter->progress.size() == 1 && prompter->progress.front().open;
    });
    prompter->buttons.push_back(QMessageBox::Yes);
    w->click_auto_classify();
    wait_for_run();

    ASSERT_EQ(prompter->progress.size(), 1u);
    const ScriptedPrompter::Progress &dialog = prompter->progress.front();
    EXPECT_EQ(dialog.title, "Auto Motion Classify");
    EXPECT_TRUE(dialog.cancellable);
    EXPECT_FALSE(dialog.open);
    // Guards the equalities below, which would also hold with no updates at all, as 0 equals 0.
    ASSERT_GT(seen.updates, 2);
    EXPECT_EQ(seen.while_running, seen.updates);
    EXPECT_EQ(seen.rows_untouched, seen.updates);
    EXPECT_EQ(seen.no_undo_point, seen.updates);
    EXPECT_TRUE(seen.timer_ran_during_run);
    EXPECT_TRUE(seen.texts.front().startsWith(first + " (1/2)")) << seen.texts.front().toStdString();
    EXPECT_TRUE(seen.texts.back().startsWith(second + " (2/2)")) << seen.texts.back().toStdString();
    EXPECT_TRUE(std::any_of(seen.texts.begin(), seen.texts.end(),
                            [](const QString &t) { return t.contains("Extracting motion energy... ") && t.endsWith('%'); }));
    // Then the results, under one undo point.
    EXPECT_EQ(w->units.value(first).size(), 7u);
    // Both units were changed, yet the stack grows by one, so a single undo covers the whole run.
    EXPECT_EQ(w->undo_history->undo_stack().size(), undo_points + 1);
    EXPECT_FALSE(w->analysis_controller->auto_classify_running());
}

// Cancel in the middle of the first unit: no unit, undo point or cycle state
// changes, and no report follows.
TEST_F(ClassifyWindow, CancelLeavesEveryUnitAsItWas) {
    const QString unit = add_video_unit(*bursts_);
    w->units[unit] = {old_row(0, 1, "old a"), old_row(1, 2, "old b")};
    // Set to values that differ from the defaults false and 0, so a cancel that cleared them would
    // be noticed.
    w->ai_cycle_classified.insert(unit, true);
    w->ai_representative_cycles.insert(unit, 1);
    w->refresh_unit_list(unit);
    const size_t undo_points = w->undo_history->undo_stack().size();
    const bool dirty = w->project_dirty;
    bool pressed = false;
    prompter->onProgress = [&](ScriptedPrompter::Progress &p) {
        // Presses cancel at the first update and tries again at later ones until cancel() returns
        // true, after which it leaves the dialog alone.
        if (!pressed) pressed = p.cancel();
    };
    prompter->buttons.push_back(QMessageBox::Yes);
    w->click_auto_classify();
    wait_for_run();

    ASSERT_TRUE(pressed);
    ASSERT_EQ(prompter->progress.size(), 1u);
    EXPECT_FALSE(prompter->progress.front().open);
    EXPECT_EQ(prompter->asked.back().icon, Prompter::Icon::Question); // no report box
    EXPECT_EQ(w->lbl_auto_classify_status->text(), "Cancelled");
    ASSERT_EQ(w->units.value(unit).size(), 2u);
    EXPECT_EQ(w->units.value(unit)[1].work_element, "old b");
    EXPECT_TRUE(w->ai_cycle_classified.value(unit, false));
    EXPECT_EQ(w->ai_representative_cycles.value(unit, 0), 1);
    EXPECT_EQ(w->undo_history->undo_stack().size(), undo_points);
    // Compared with the state before the run and not with false, since the set-up may already have
    // marked the project as changed.
    EXPECT_EQ(w->project_dirty, dirty);
    EXPECT_FALSE(w->ai_controller->_workflow_status.value("cycle").contains(unit));
    EXPECT_FALSE(w->analysis_controller->auto_classify_running());
    EXPECT_TRUE(w->_active_classify_unit.isEmpty());
}

// The first result asks for the name "A", which is taken, and so becomes "A_1". The second names
// no unit and gets "AIUnit". The existing unit must keep its rows.
TEST_F(ClassifyWindow, ImportOfAiRowsMakesUnitsUnderOneUndoPoint) {
    add_plain_unit("A", QString(), {old_row(0, 1, "mine")});
    w->current_unit = "A";
    w->refresh_unit_list("A");
    // A failed mark is left under a name that no unit has yet, the very name the import will give
    // out. It must not stick to the new unit.
    w->ai_controller->_workflow_status["cycle"]["A_1"] = "failed";
    // Only the second row starts with true, and its fourth value is 2, which is the representative
    // cycle expected for "A_1" below.
    const ojson rows = ojson::parse(R"([
        [false, "", "", 1, "a", "m", 0.0, 2.0, 2.0, "VA"],
        [true, "", "", 2, "a", "m", 2.0, 5.0, 3.0, "VA"]
    ])");
    const ojson results = {ojson{{"task", {{"requested_name", "A"}, {"video_path", "/v/a.mp4"}}}, {"rows", rows}},
                           ojson{{"segments", ojson::array()}}};
    const size_t points = w->undo_history->undo_stack().size();
    const auto entries = w->analysis_controller->import_ai_analysis_results(results, false);

    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].unit_name, "A_1");
    EXPECT_EQ(entries[1].unit_name, "AIUnit");
    EXPECT_EQ(w->undo_history->undo_stack().size(), points + 1);
    EXPECT_EQ(w->current_unit, "A_1");
    EXPECT_EQ(w->get_selected_unit_names(), (QStringList{"A_1", "AIUnit"}));
    EXPECT_EQ(w->ai_representative_cycles.value("A_1", 0), 2);
    // The rows now hold cycles: the old failed mark is gone.
    EXPECT_FALSE(w->ai_controller->_workflow_status.value("cycle").contains("A_1"));
    EXPECT_EQ(w->units.value("A")[0].work_element, "mine");

    // One undo has to remove both imported units, which confirms that they share the single undo
    // point counted above.
    w->handle_undo_shortcut();
    EXPECT_EQ(w->unit_order, (QStringList{"A"}));
}

// ---- the work area ---------------------------------------------------------

namespace {

// The overlay point over a fraction of the video picture.
QPoint overlay_point(CWidget *w, double fx, double fy) {
    // The point goes from item to scene, viewport, screen and then overlay coordinates, because
    // the view and the overlay are separate widgets. Fractions above 1 are allowed and give a
    // point outside the picture, as the clipping check needs.
    const QRectF r = w->video_item->boundingRect();
    const QPointF in_item = r.topLeft() + QPointF(fx * r.width(), fy * r.height());
    const QPoint in_view = w->gv->mapFromScene(w->video_item->mapToScene(in_item));
    return w->drop_overlay->mapFromGlobal(w->gv->viewport()->mapToGlobal(in_view));
}

// Sends a move halfway before the final one, so the overlay sees a path and not a jump. The
// release is at the same point as the last move.
void drag(CWidget *w, QPoint from, QPoint to) {
    QTest::mousePress(w->drop_overlay, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(w->drop_overlay, (from + to) / 2);
    QTest::mouseMove(w->drop_overlay, to);
    QTest::mouseRelease(w->drop_overlay, Qt::LeftButton, Qt::NoModifier, to);
}

bool video_shown(CWidget *w) {
    // With an empty bounding rectangle, overlay_point would map all fractions to one point and a
    // drag would turn into a click, so tests wait for this before using the mouse.
    return w->video_item && !w->video_item->boundingRect().isEmpty() && w->gv->viewport()->width() > 50;
}

} // namespace

// Follows one area from mouse drag to fractions of the picture, to the project file and into a
// second window. The window has to be shown, since the mouse positions depend on its real layout.
TEST_F(ClassifyWindow, WorkAreaDraggedSavedAndReopenedAtTheSamePlace) {
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const QString unit = add_video_unit(*bursts_);
    ASSERT_EQ(unit, "bursts");
    QOR_WAIT_VERIFY(video_shown(w), 20000);

    // A click without movement ends area mode and sets nothing.
    w->on_toggle_analysis_area_mode();
    ASSERT_TRUE(w->analysis_area_mode);
    EXPECT_EQ(w->lbl_auto_classify_status->text(), "Drag a box on the video to set work area (click to cancel)");
    const QPoint mid = overlay_point(w, 0.5, 0.5);
    // Two pixels each way is small enough to count as a click, so the mode ends with no area
    // stored and no box drawn.
    drag(w, mid, mid + QPoint(2, 2));
    EXPECT_FALSE(w->analysis_area_mode);
    EXPECT_FALSE(w->unit_work_areas.contains(unit));
    EXPECT_EQ(w->analysis_area_graphics_item, nullptr);

    // A drag inside the picture.
    w->on_toggle_analysis_area_mode();
    drag(w, overlay_point(w, 0.25, 0.2), overlay_point(w, 0.75, 0.6));
    EXPECT_FALSE(w->analysis_area_mode);
    ASSERT_TRUE(w->unit_work_areas.contains(unit));
    const std::array<double, 4> inside = w->unit_work_areas.value(unit);
    // Mouse positions are whole pixels, so the fractions can't be met exactly. The stored values
    // are left, top, width and height: dragging from 0.25 to 0.75 gives a width of 0.5, and from
    // 0.2 to 0.6 a height of 0.4.
    const double tol = 0.02;
    EXPECT_NEAR(inside[0], 0.25, tol);
    EXPECT_NEAR(inside[1], 0.2, tol);
    EXPECT_NEAR(inside[2], 0.5, tol);
    EXPECT_NEAR(inside[3], 0.4, tol);
    EXPECT_EQ(w->lbl_auto_classify_status->text(), "Work area set");
    QGraphicsRectItem *box = w->analysis_area_graphics_item;
    ASSERT_TRUE(box);
    // As a child of the video item the box uses the item's coordinates, which is why its rectangle
    // can be compared directly with one computed from the item's bounding rectangle.
    EXPECT_EQ(box->parentItem(), w->video_item);
    EXPECT_EQ(box->pen().style(), Qt::DashLine);
    EXPECT_EQ(box->pen().color(), QColor(239, 68, 68, 230));
    EXPECT_EQ(box->pen().width(), 2);
    EXPECT_EQ(box->brush().color(), QColor(239, 68, 68, 40));
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->rect(), *qor::vidwork::work_area_box(w->video_item->boundingRect(), inside));

    // A drag that runs off the picture is clipped to its edge.
    w->on_toggle_analysis_area_mode();
    drag(w, overlay_point(w, 0.5, 0.5), overlay_point(w, 1.4, 1.4));
    const std::array<double, 4> clipped = w->unit_work_areas.value(unit);
    EXPECT_NEAR(clipped[0], 0.5, tol);
    EXPECT_NEAR(clipped[1], 0.5, tol);
    // The far edge comes from clipping and not from a mouse position, so left plus width must be 1
    // without the pixel tolerance: about 0.5 + 0.5.
    EXPECT_DOUBLE_EQ(clipped[0] + clipped[2], 1.0);
    EXPECT_DOUBLE_EQ(clipped[1] + clipped[3], 1.0);

    const QString path = file("area.qor");
    ASSERT_TRUE(qortest::saveProject(w, path));
    const auto stored = qor::json::parse(
        sqlite_value(path, "SELECT value_json FROM project_metadata WHERE key='unit_work_areas'").toStdString());
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->contains("bursts"));
    EXPECT_DOUBLE_EQ((*stored)["bursts"][0].get<double>(), clipped[0]);

    // The display off: the box hides, and the setting reaches the file.
    w->toggle_area_display();
    EXPECT_FALSE(w->show_work_area);
    ASSERT_TRUE(w->analysis_area_graphics_item);
    EXPECT_FALSE(w->analysis_area_graphics_item->isVisible());
    const QString settings = qor::paths::app_data_path(QStringLiteral("app_settings.json"));
    // The file is polled because the write need not be finished when the toggle returns. The
    // restart below depends on it, so the new window must not open before the setting is on disk.
    QOR_WAIT_VERIFY(qortest::readFile(settings).contains("\"show_work_area\": false"), 20000);

    // A restart: the saved project shows the box at the same place, hidden
    // until the display is switched on again.
    openWindow();
    settle();
    EXPECT_FALSE(w->show_work_area);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    prompter->buttons.push_back(QMessageBox::Yes);  // replace the (empty) work
    ASSERT_TRUE(qortest::loadProject(w, path));
    ASSERT_EQ(w->current_unit, "bursts");
    // Waits for both the picture and the box, because the next checks read the item's rectangle
    // and the box pointer.
    QOR_WAIT_VERIFY(video_shown(w) && w->analysis_area_graphics_item, 20000);
    // Exact equality, without tolerance: saving and loading must not change the fractions. The box
    // is then compared using the new window's own picture rectangle.
    EXPECT_EQ(w->unit_work_areas.value(unit), clipped);
    EXPECT_EQ(w->analysis_area_graphics_item->rect(),
              *qor::vidwork::work_area_box(w->video_item->boundingRect(), clipped));
    EXPECT_FALSE(w->analysis_area_graphics_item->isVisible());
    w->toggle_area_display();
    ASSERT_TRUE(w->analysis_area_graphics_item);
    EXPECT_TRUE(w->analysis_area_graphics_item->isVisible());
}
