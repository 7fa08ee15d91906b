/*
 * Runs the undo history against a small in-memory document and compares whole project states
 * before and after each step. A test records a point, changes the document directly, then calls
 * undo or redo; the history reaches the document through hooks that share one Doc. A point must be
 * recorded before its edit, since it holds the state an undo brings back. Whole-project points
 * normally have a snapshot file, so the tests follow the files on disk together with the two
 * stacks and the pending point. The last tests cover leftover run folders and copying one unit in
 * and out of a store.
 */
#include "app/models/undo_history.h"

#include "app/background_priority.h"
#include "app/models/project_state.h"
#include "app/services/project_db_service.h"
#include "app/services/undo_snapshot_writer.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include <sys/resource.h>
#include <unistd.h>

using namespace qor;

namespace {

// The row names unit A even when a test files it under B or C; the tests tell rows apart by cycle,
// interval and element.
WorkRow row(int cycle, double interval, const QString &element = QStringLiteral("Work")) {
    WorkRow r;
    r.unit = QStringLiteral("A");
    r.cycle = cycle;
    r.interval = interval;
    r.end = interval;
    r.work_element = element;
    return r;
}

// A document bound to a history the way the window binds it: the unit store
// and the LOB layout rows stand for the whole project.
struct Doc {
    UnitStore store;
    LobLayoutRows layout;
    // Travels with each point and starts as {-1, -1}, which the pending-point test relies on to
    // see which of two equal captures was kept.
    UndoTableCell cell;
    // Counts calls of the dirty hook. Edits made by the tests do not go through it, so a change
    // here comes from the history itself.
    int dirty_marks = 0;
    QStringList unreadable;
    // Runs first in both restore hooks, before the store is touched. A test uses it to call back
    // into the history in mid-restore, or to throw while the document is still unchanged.
    std::function<void()> during_restore;

    // The two units differ in rows, video and rotation, so a restore that mixed them up would show
    // when states are compared.
    Doc() {
        store.units["A"] = {row(1, 1.0)};
        store.units["B"] = {row(1, 5.0)};
        store.unit_order = {"A", "B"};
        store.current_unit = "A";
        store.Video_paths["A"] = "/videos/a.mp4";
        store.Video_paths["B"] = "/videos/b.mp4";
        store.Video_rotations["A"] = 90;
        store.Video_rotations["B"] = 0;
    }

    // The hooks capture this, so a Doc must stay where it is and outlive the histories built from
    // it. The fixture declares doc before history, and members are destroyed in reverse order.
    UndoHooks hooks() {
        UndoHooks h;
        h.current_unit = [this] { return store.current_unit; };
        h.unit_exists = [this](const QString &u) { return store.units.contains(u); };
        h.table_cell = [this] { return cell; };
        h.capture_unit = [this](const QString &u) { return capture_unit_undo_state(store, u); };
        h.capture_project = [this] { return ProjectUndoState{snapshot_unit_store(store), layout}; };
        h.restore_unit = [this](const UnitUndoState &s, const UndoTableCell &c) {
            if (during_restore) during_restore();
            restore_unit_undo_state(store, s);
            cell = c;
        };
        h.restore_project = [this](const ProjectUndoState &s, const QString &current, const UndoTableCell &c) {
            if (during_restore) during_restore();
            // The store is replaced first because the choice of the current unit below looks the
            // name up in the restored units.
            apply_unit_store(s.project_state, store);
            layout = s.lob_layout_rows;
            // The wanted unit may not exist in the restored state. With C wanted and only A and B
            // restored, the first in order, A, becomes current; with no units at all the name is
            // empty.
            store.current_unit = store.units.contains(current) ? current
                                 : store.unit_order.isEmpty() ? QString()
                                                              : store.unit_order.first();
            cell = c;
        };
        h.mark_project_dirty = [this] { ++dirty_marks; };
        h.report_unreadable_snapshot = [this](const QString &path, const QString &) { unreadable << path; };
        return h;
    }

    // What an undo must bring back.
    ProjectState content() const { return snapshot_unit_store(store); }
};

// A folder that does not exist gives an empty list, so the check after cleanup can still call this
// once the run folder is gone.
QStringList snapshot_files(const QString &folder) {
    return QDir(folder).entryList({QStringLiteral("undo_*.qor")}, QDir::Files, QDir::Name);
}

// Keeps stack order, oldest first, and skips unit points and in-memory points, which have no file
// to follow.
QStringList paths_of(const std::vector<UndoSnapshot> &list) {
    QStringList out;
    for (const auto &s : list)
        if (s.kind == UndoKind::ProjectDb) out << s.path;
    return out;
}

// Members are built in the order written and destroyed in reverse: the temporary folders come
// first because the default snapshot folder lies under them, and the history goes before the
// document it points into.
class UndoHistoryTest : public ::testing::Test {
protected:
    qortest::TempAppDirs dirs;
    Doc doc;
    // With this kind of snapshot files the file is on disk as soon as the point is taken, and many
    // tests check for it right after the call. The background kind has a test of its own.
    std::unique_ptr<UndoHistory> history = std::make_unique<UndoHistory>(doc.hooks(), project_db_snapshot_files());

    // A unit-scope edit of the current unit.
    void edit_unit(const QString &element) {
        // The point is taken before the row is added; taken afterwards it would equal the present,
        // and undo would discard it instead of restoring the earlier rows.
        history->save_undo_state(UndoScope::Unit);
        doc.store.units[doc.store.current_unit].push_back(row(1, 2.0, element));
    }
    // A whole-project edit: a unit is added.
    void edit_project(const QString &name) {
        history->save_undo_state(UndoScope::Project);
        doc.store.units[name] = {row(1, 3.0)};
        doc.store.unit_order << name;
    }
};

} // namespace

// The stacks go from 3 undo and 0 redo entries to 2 and 1 after the undo, and back to 3 and 0
// after the redo. Comparing the whole content shows that exactly one edit moved each time.
TEST_F(UndoHistoryTest, ThreeEditsOneUndoUndoesExactlyTheLastAndRedoBringsItBack) {
    edit_unit("e1");
    edit_unit("e2");
    const ProjectState after_two = doc.content();
    edit_unit("e3");
    const ProjectState after_three = doc.content();
    ASSERT_EQ(history->undo_stack().size(), 3u);

    ASSERT_TRUE(history->undo_table_action());
    EXPECT_EQ(doc.content(), after_two);
    EXPECT_EQ(history->undo_stack().size(), 2u);
    EXPECT_EQ(history->redo_stack().size(), 1u);
    // Three points were recorded before this undo, yet the count is 1: recording marks nothing,
    // and the undo marks the project once.
    EXPECT_EQ(doc.dirty_marks, 1);

    ASSERT_TRUE(history->redo_table_action());
    EXPECT_EQ(doc.content(), after_three);
    EXPECT_EQ(history->undo_stack().size(), 3u);
    EXPECT_TRUE(history->redo_stack().empty());
}

TEST_F(UndoHistoryTest, ProjectPointsGoToFilesInThisRunsFolder) {
    const ProjectState before = doc.content();
    edit_project("C");
    ASSERT_EQ(history->undo_stack().size(), 1u);
    const UndoSnapshot &top = history->undo_stack().back();
    ASSERT_EQ(top.kind, UndoKind::ProjectDb);
    EXPECT_EQ(top.kind_name(), "project_db");

    const QFileInfo file(top.path);
    EXPECT_TRUE(file.exists());
    // The name is undo_ with 32 lowercase hex digits, so a change of the naming scheme has to keep
    // this pattern or change the check, as well as the undo_*.qor filter used by the helper above.
    EXPECT_TRUE(QRegularExpression("^undo_[0-9a-f]{32}\\.qor$").match(file.fileName()).hasMatch())
        << file.fileName().toStdString();
    const QString run = file.absoluteDir().dirName();
    // The run folder carries the process id, which is what lets a later start tell folders of
    // ended runs from those of running ones.
    EXPECT_TRUE(run.startsWith(UndoHistory::run_folder_prefix(QCoreApplication::applicationPid())))
        << run.toStdString();
    // The run folder sits directly under qor_undo_snapshots in the user folder, with no level in
    // between.
    EXPECT_EQ(QFileInfo(file.absolutePath()).absolutePath(),
              QFileInfo(dirs.userDir() + "/qor_undo_snapshots").absoluteFilePath());

    ASSERT_TRUE(history->undo_table_action());
    EXPECT_EQ(doc.content(), before);
    EXPECT_FALSE(QFileInfo::exists(top.path)) << "a restored entry's file is deleted";
}

TEST_F(UndoHistoryTest, APointOfAStateTheCallerHoldsTakesNoSecondCaptureAndUndoesLikeAnyOther) {
    int captures = 0;
    UndoHooks hooks = doc.hooks();
    // A copy of the original hook is kept so that the counting hook can still return the real
    // state.
    const auto capture = hooks.capture_project;
    hooks.capture_project = [&] {
        ++captures;
        return capture();
    };
    history = std::make_unique<UndoHistory>(hooks, project_db_snapshot_files());
    // An edit and an undo first leave one entry on redo; without it the check that the new point
    // clears redo would pass on an empty stack.
    edit_unit("e1");
    ASSERT_TRUE(history->undo_table_action());
    ASSERT_EQ(history->redo_stack().size(), 1u);
    // Set back to zero so that only captures caused by the call under test are counted.
    captures = 0;

    // The caller took the document before a long read; the history records
    // that state and does not capture the project again.
    const ProjectState before = doc.content();
    history->save_project_undo_state(ProjectUndoState{before, doc.layout});
    EXPECT_EQ(captures, 0);
    ASSERT_EQ(history->undo_stack().size(), 1u);
    EXPECT_EQ(history->undo_stack().back().kind, UndoKind::ProjectDb);
    EXPECT_TRUE(history->redo_stack().empty()) << "a new point clears redo";

    doc.store.units["C"] = {row(1, 3.0)};
    doc.store.unit_order << "C";
    ASSERT_TRUE(history->undo_table_action());
    EXPECT_EQ(doc.content(), before);
}

TEST_F(UndoHistoryTest, EqualityDecidesWhichPointsAreKept) {
    // Unit points with equal rows, video and rotation collapse (the cell does not count).
    history->save_undo_state(UndoScope::Unit);
    // Only the cell changes here, so the second save still meets an equal point and the stack
    // stays at 1.
    doc.cell = {2, 3};
    history->save_undo_state(UndoScope::Unit);
    EXPECT_EQ(history->undo_stack().size(), 1u);
    // The rotation goes from 90 to 180 with the same rows, which is enough to make the next unit
    // point a different one.
    doc.store.Video_rotations["A"] = 180;
    history->save_undo_state(UndoScope::Unit);
    EXPECT_EQ(history->undo_stack().size(), 2u);

    // File points are never equal: every whole-project point is kept.
    history->save_undo_state(UndoScope::Project);
    history->save_undo_state(UndoScope::Project);
    // Two unit points plus two project points make 4, although nothing changed between the last
    // two saves.
    EXPECT_EQ(history->undo_stack().size(), 4u);
    EXPECT_EQ(snapshot_files(history->snapshot_folder()).size(), 2);

    // Scope unit without a current unit records a whole-project point.
    doc.store.current_unit.clear();
    history->save_undo_state(UndoScope::Unit);
    EXPECT_EQ(history->undo_stack().back().kind, UndoKind::ProjectDb);
}

TEST_F(UndoHistoryTest, FiftyFiveProjectPointsLeaveFiftyAndTheOldestFilesGo) {
    QStringList first_paths;
    for (int i = 0; i < 55; ++i) {
        history->save_undo_state(UndoScope::Project);
        // 55 points against a limit of 50 push out the first 5, so those are the paths to
        // remember. They must be noted now, as the entries are gone at the end.
        if (i < 5) first_paths << history->undo_stack().back().path;
    }
    EXPECT_EQ(history->undo_stack().size(), 50u);
    // The count on disk matches the count on the stack: an entry that falls off the bottom takes
    // its file with it.
    EXPECT_EQ(snapshot_files(history->snapshot_folder()).size(), 50);
    for (const QString &p : first_paths) EXPECT_FALSE(QFileInfo::exists(p));
    EXPECT_EQ(paths_of(history->undo_stack()).size(), 50);
}

TEST_F(UndoHistoryTest, ANewStepClearsRedoAndDeletesItsFiles) {
    edit_project("C");
    edit_project("D");
    edit_project("E");
    ASSERT_TRUE(history->undo_table_action());
    ASSERT_TRUE(history->undo_table_action());
    // The paths are copied before the next step, because that step removes the entries that hold
    // them. Three points and two undos leave 1 entry on undo and 2 on redo.
    const QStringList redo_files = paths_of(history->redo_stack());
    ASSERT_EQ(redo_files.size(), 2);
    for (const QString &p : redo_files) EXPECT_TRUE(QFileInfo::exists(p));

    edit_unit("new");
    EXPECT_TRUE(history->redo_stack().empty());
    for (const QString &p : redo_files) EXPECT_FALSE(QFileInfo::exists(p));
    // With redo empty the call reports false and has nothing to restore.
    EXPECT_FALSE(history->redo_table_action());
}

TEST_F(UndoHistoryTest, AfterAUnitSwitchAnUndoneEditCanBeRedone) {
    edit_unit("edit of A");
    const auto a_edited = doc.store.units["A"];
    doc.store.current_unit = "B";
    // B changes without a point of its own, so an undo or redo that rewrote more than unit A would
    // lose this row.
    doc.store.units["B"].push_back(row(2, 4.0, "B without an undo point"));
    const auto b_rows = doc.store.units["B"];

    // The redo entry has to be captured from A, the unit the undone point belongs to. Captured
    // from the current unit B, it would miss the edit of A and the redo below could not bring it
    // back.
    ASSERT_TRUE(history->undo_table_action());
    EXPECT_EQ(doc.store.current_unit, "A");
    EXPECT_EQ(doc.store.units["A"], WorkRows{row(1, 1.0)});
    EXPECT_EQ(doc.store.units["B"], b_rows) << "the other unit is untouched";

    ASSERT_TRUE(history->redo_table_action());
    EXPECT_EQ(doc.store.units["A"], a_edited);
    EXPECT_EQ(doc.store.units["B"], b_rows);
    EXPECT_EQ(doc.store.current_unit, "A");
}

TEST_F(UndoHistoryTest, UndoOfAUnitPointWhoseUnitIsGoneKeepsTheWholeProjectForRedo) {
    edit_unit("edit of A");
    // The unit disappears without an undo point of its own.
    doc.store.units.remove("A");
    doc.store.unit_order.removeAll("A");
    const ProjectState without_a = doc.content();

    ASSERT_TRUE(history->undo_table_action());
    EXPECT_TRUE(doc.store.units.contains("A"));
    ASSERT_EQ(history->redo_stack().size(), 1u);
    // A unit entry cannot describe a document in which A does not exist, so redo gets a
    // whole-project entry. Either project kind would do, hence the check against Unit alone.
    EXPECT_NE(history->redo_stack().back().kind, UndoKind::Unit);
    ASSERT_TRUE(history->redo_table_action());
    const ProjectState now = doc.content();
    // A was taken out of units and unit_order only, and its video entries stayed in the store, so
    // the checks look at rows, order and the path of B instead of the whole state.
    EXPECT_EQ(now.units, without_a.units);
    EXPECT_EQ(now.unit_order, without_a.unit_order);
    EXPECT_EQ(now.video_paths.value("B"), without_a.video_paths.value("B"));
}

TEST_F(UndoHistoryTest, UndoDiscardsTopEntriesEqualToThePresent) {
    edit_unit("e1");
    history->save_undo_state(UndoScope::Unit);
    doc.store.Video_rotations["A"] = 270; // a change that records nothing
    // A point after which nothing changed: it equals the present.
    history->save_undo_state(UndoScope::Unit);
    // From the bottom: the rows before e1 with rotation 90, the rows with e1 and rotation 90, and
    // the same rows with rotation 270. The last one equals the present.
    ASSERT_EQ(history->undo_stack().size(), 3u);

    // The top equals the present and goes; the one below is restored.
    ASSERT_TRUE(history->undo_table_action());
    EXPECT_EQ(doc.store.Video_rotations.value("A"), 90);
    // Three entries became one: the top was discarded as equal and the second was restored. Only
    // the restored one produced a redo entry, which holds the 270 that was replaced.
    EXPECT_EQ(history->undo_stack().size(), 1u);
    ASSERT_EQ(history->redo_stack().size(), 1u);
    EXPECT_EQ(history->redo_stack().back().unit.video_rotation, 270);

    // When every entry equals the present nothing changes.
    UndoHistory h2(doc.hooks(), project_db_snapshot_files());
    // The second save collapses into the first, so the single entry equals the present. Undo
    // discards it, finds nothing below and returns false without restoring or marking the project
    // dirty.
    h2.save_undo_state(UndoScope::Unit);
    h2.save_undo_state(UndoScope::Unit);
    const int marks = doc.dirty_marks;
    const ProjectState now = doc.content();
    EXPECT_FALSE(h2.undo_table_action());
    EXPECT_TRUE(h2.undo_stack().empty());
    EXPECT_TRUE(h2.redo_stack().empty());
    EXPECT_EQ(doc.content(), now);
    EXPECT_EQ(doc.dirty_marks, marks);
}

TEST_F(UndoHistoryTest, PendingPointsFollowTheEditThatLands) {
    // Equal captures keep the older pending point.
    history->queue_undo_state();
    doc.cell = {1, 1};
    history->queue_undo_state();
    ASSERT_TRUE(history->pending_history_snapshot().has_value());
    // The second capture had cell {1, 1}. Seeing {-1, -1} shows that the first pending point
    // stayed, since the cell takes no part in equality.
    EXPECT_EQ(history->pending_history_snapshot()->cell, (UndoTableCell{-1, -1}));

    // The edit lands: the pending point is pushed.
    doc.store.units["A"][0].interval = 7.0;
    // The pending point was queued while the interval was 1.0, so what is pushed here is the state
    // before the change to 7.0.
    history->commit_pending_undo_state();
    EXPECT_FALSE(history->pending_history_snapshot().has_value());
    EXPECT_EQ(history->undo_stack().size(), 1u);

    // A pending point equal to the top is dropped on commit.
    history->save_undo_state(UndoScope::Unit);
    EXPECT_EQ(history->undo_stack().size(), 2u);
    // Nothing changed since the save above, so this pending point equals the top of the stack and
    // the commit adds no third entry.
    history->queue_undo_state();
    history->commit_pending_undo_state();
    EXPECT_EQ(history->undo_stack().size(), 2u);
    history->commit_pending_undo_state(); // nothing pending: nothing happens
    EXPECT_EQ(history->undo_stack().size(), 2u);

    // A new point drops the pending one.
    doc.store.units["A"][0].interval = 8.0;
    history->queue_undo_state();
    doc.store.units["A"][0].interval = 9.0;
    // The pending point holds interval 8.0 and the new point 9.0. Once the newer point is recorded
    // the pending one is dropped, not pushed as well.
    history->save_undo_state(UndoScope::Unit);
    EXPECT_FALSE(history->pending_history_snapshot().has_value());
}

TEST_F(UndoHistoryTest, SnapshotFilesAreDeletedOnEveryPath) {
    const QString folder = history->snapshot_folder();

    // A replaced pending point.
    history->queue_undo_state(UndoScope::Project);
    const QString first_pending = history->pending_history_snapshot()->path;
    ASSERT_TRUE(QFileInfo::exists(first_pending));
    // File points are never equal, so the second request replaces the first pending point instead
    // of keeping it, and the replaced file has to go.
    history->queue_undo_state(UndoScope::Project);
    EXPECT_FALSE(QFileInfo::exists(first_pending));

    // A pending point dropped by a new point.
    const QString second_pending = history->pending_history_snapshot()->path;
    history->save_undo_state(UndoScope::Unit);
    EXPECT_FALSE(QFileInfo::exists(second_pending));

    // A pending point dropped by undo, also with an empty history.
    UndoHistory other(doc.hooks(), project_db_snapshot_files());
    other.queue_undo_state(UndoScope::Project);
    const QString dropped = other.pending_history_snapshot()->path;
    // The stack is empty, so undo reports false, but it still drops the pending point and its file
    // before returning.
    EXPECT_FALSE(other.undo_table_action());
    EXPECT_FALSE(other.pending_history_snapshot().has_value());
    EXPECT_FALSE(QFileInfo::exists(dropped));

    // The undo stack still holds a unit point at this moment; unit points write no file, so the
    // folder is empty.
    EXPECT_EQ(snapshot_files(folder).size(), 0);

    // Close: every file of the run goes, and the run's folder with them.
    edit_project("C");
    edit_project("D");
    ASSERT_TRUE(history->undo_table_action()); // one file on each history
    history->queue_undo_state(UndoScope::Project);
    // One file for the point left on undo, one for the redo entry and one for the pending point.
    // Queueing a point therefore leaves redo alone; recording one would have cleared it.
    EXPECT_EQ(snapshot_files(folder).size(), 3);
    history->cleanup_undo_snapshots();
    EXPECT_EQ(snapshot_files(folder).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(history->undo_stack().empty());
    EXPECT_TRUE(history->redo_stack().empty());
}

TEST_F(UndoHistoryTest, AnUnreadableSnapshotIsDroppedBeforeEitherHistoryChanges) {
    edit_project("C");
    edit_project("D");
    edit_project("E");
    ASSERT_TRUE(history->undo_table_action());
    const ProjectState now = doc.content();
    const QStringList redo_before = paths_of(history->redo_stack());
    // After the undo of E the points taken before C and before D remain; the upper one is damaged
    // in place.
    const QString broken = history->undo_stack().back().path;
    ASSERT_TRUE(qortest::writeFile(broken, "not a project file"));

    // The file is read before either stack or the document changes. The call drops only the broken
    // entry and returns false; it does not go on to the next entry by itself, so one entry is
    // left.
    EXPECT_FALSE(history->undo_table_action());
    EXPECT_EQ(doc.unreadable, QStringList{broken});
    EXPECT_FALSE(QFileInfo::exists(broken));
    EXPECT_EQ(history->undo_stack().size(), 1u);
    EXPECT_EQ(paths_of(history->redo_stack()), redo_before);
    EXPECT_EQ(doc.content(), now);

    // The next undo goes on below the broken entry.
    ASSERT_TRUE(history->undo_table_action());
    EXPECT_FALSE(doc.store.units.contains("C"));
}

TEST_F(UndoHistoryTest, WithoutSnapshotFilesTheWholeProjectIsKeptInMemory) {
    // The run folder cannot be made: a file stands where it should be.
    const QString blocked = dirs.root.path() + "/blocked";
    ASSERT_TRUE(qortest::writeFile(blocked, "x"));
    // The run folder would have to lie below a plain file, so it cannot be created and the history
    // falls back to points held in memory.
    UndoHistory h(doc.hooks(), project_db_snapshot_files(), blocked + "/run");

    // These fields go beyond rows and videos, so the comparison at the end shows that a point in
    // memory carries the whole project and not just the units.
    doc.store.unit_work_areas["A"] = {0.1, 0.2, 0.3, 0.4};
    doc.store.ai_cycle_classified["A"] = true;
    doc.store.ai_representative_cycles["A"] = 1;
    doc.store.process_descriptions["A"] = "press fit";
    doc.store.unit_line_assignments["A"] = {"L1", "M1", "S1"};
    doc.layout = {ojson{{"key", "A:1"}, {"assigned_unit", "B"}}};
    const ProjectState before = doc.content();
    const LobLayoutRows layout_before = doc.layout;

    h.save_undo_state(UndoScope::Project);
    ASSERT_EQ(h.undo_stack().back().kind, UndoKind::ProjectMemory);
    EXPECT_EQ(h.undo_stack().back().kind_name(), "project_memory");
    h.save_undo_state(UndoScope::Project);
    EXPECT_EQ(h.undo_stack().size(), 1u) << "equal memory points collapse";
    doc.store.ai_analysis_timestamps["A"] = "2026-01-01T00:00:00";
    h.save_undo_state(UndoScope::Project);
    EXPECT_EQ(h.undo_stack().size(), 1u) << "analysis times are not compared";

    // Delete unit A with everything it had.
    drop_units_from_stores(doc.store, {"A"});
    // Deleting A also removed its analysis time, so one is set again and is present when the undo
    // runs.
    doc.store.ai_analysis_timestamps["A"] = "2026-01-01T00:00:00";
    doc.store.current_unit = "B";
    doc.layout.clear();

    ASSERT_TRUE(h.undo_table_action());
    ProjectState restored = doc.content();
    // The state kept for comparison was taken before any analysis time was set. Clearing the times
    // leaves them out of the check, whatever the undo did with them.
    restored.ai_analysis_timestamps.clear();
    EXPECT_EQ(restored, before);
    EXPECT_EQ(doc.layout, layout_before);
    // B was current when the undo was called; the unit that was current when the point was taken
    // comes back.
    EXPECT_EQ(doc.store.current_unit, "A");
}

// Background snapshot files: the point's file is written on the writer's
// thread, below the caller's priority, while the point holds its state, and
// an undo that comes first restores that state. A point deleted while its
// write runs leaves no file once the write has ended, and a write that fails
// keeps the state.
TEST_F(UndoHistoryTest, BackgroundFilesHoldTheStateUntilTheFileIsWritten) {
    const auto nice_of_this_thread = [] {
        // getpriority may return -1 as a real value, so errno is cleared first and tested
        // afterwards. The fallback -100 lies outside the nice range and cannot match a real
        // priority. On Linux the thread id selects this one thread.
        errno = 0;
        const int n = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        return errno == 0 ? n : -100;
    };
    const int caller_nice = nice_of_this_thread();
    // The probe runs on another thread and is stored outside this function, so what it shares with
    // the test is held by shared pointers. The gate starts at 0, which stops each write until the
    // test releases it.
    auto gate = std::make_shared<QSemaphore>(0);
    auto off_thread = std::make_shared<std::atomic<int>>(0);
    auto below_caller = std::make_shared<std::atomic<int>>(0);
    auto block_folder = std::make_shared<QString>();
    set_snapshot_write_probe([gate, off_thread, below_caller, block_folder, caller = QThread::currentThread(),
                              nice_of_this_thread, caller_nice] {
        // The wait ends after 60 seconds so that a failed test does not hang for ever. The shared
        // folder name is read only after this wait, so the test can set it before it opens the
        // gate.
        gate->tryAcquire(1, 60000);
        if (QThread::currentThread() != caller) ++*off_thread;
        // The expected value is the larger of the two, as a higher nice value means lower
        // priority: a caller already at 19 stays at 19 and is not raised to the background level.
        if (nice_of_this_thread() == std::max(caller_nice, kBackgroundNice)) ++*below_caller;
        // A file where the folder was: the write fails.
        if (!block_folder->isEmpty() && QDir(*block_folder).removeRecursively()) {
            QFile blocker(*block_folder);
            blocker.open(QIODevice::WriteOnly);
        }
    });
    // Also covers an early return from a failed ASSERT. The permits come first, since waiting for
    // writes that are stopped at the gate would stall, and the probe is removed once no write can
    // be using it. It is declared before h and so runs after h is destroyed.
    struct Release {
        std::shared_ptr<QSemaphore> gate;
        ~Release() {
            gate->release(1000);
            wait_for_snapshot_writes();
            set_snapshot_write_probe(nullptr);
        }
    } release{gate};
    UndoHistory h(doc.hooks(), background_snapshot_files());
    const QString folder = h.snapshot_folder();
    const ProjectState before = doc.content();

    h.save_undo_state(UndoScope::Project);
    doc.store.units["C"] = {row(1, 3.0)};
    doc.store.unit_order << "C";
    const ProjectState with_c = doc.content();
    ASSERT_EQ(h.undo_stack().size(), 1u);
    const QString point = h.undo_stack().back().path;
    EXPECT_EQ(h.undo_stack().back().kind, UndoKind::ProjectDb);
    EXPECT_FALSE(QFileInfo::exists(point)) << "the file was written before the point was taken";

    // Undo before the write has ended: the held state comes back, and the
    // present state goes to redo as a point of its own.
    ASSERT_TRUE(h.undo_table_action());
    EXPECT_EQ(doc.content(), before);
    // One permit for the write of the restored point and one for the write of the redo point; both
    // were stopped at the gate until now.
    gate->release(2);
    wait_for_snapshot_writes();
    EXPECT_EQ(*off_thread, 2);
    EXPECT_EQ(*below_caller, 2);
    EXPECT_EQ(nice_of_this_thread(), caller_nice);
    // The restored point's file went when its write ended; the redo point's
    // file is there, and redo reads it.
    EXPECT_EQ(snapshot_files(folder), QStringList{QFileInfo(h.redo_stack().back().path).fileName()});
    ASSERT_TRUE(h.redo_table_action());
    EXPECT_EQ(doc.content(), with_c);
    // Redo read its file and deleted it. The point that redo put on the undo side has its write
    // stopped at the gate, so the folder is empty for the moment.
    EXPECT_TRUE(snapshot_files(folder).isEmpty());

    // A write that fails: the point keeps the whole state and no file stays.
    *block_folder = folder;
    h.save_undo_state(UndoScope::Project);
    drop_units_from_stores(doc.store, {"C"});
    // Two writes wait: the point the redo left on the undo side and this one.
    gate->release(2);
    wait_for_snapshot_writes();
    *block_folder = QString();
    // The probe removed the folder and put a file of the same name there, so neither write could
    // create its snapshot. The undo below has only the state held in memory to restore.
    EXPECT_TRUE(QFileInfo(folder).isFile());
    ASSERT_TRUE(h.undo_table_action());
    EXPECT_EQ(doc.content(), with_c);
    // The blocking file was made by the probe, not by the history, so the test removes it.
    QFile::remove(folder);
}

TEST_F(UndoHistoryTest, NoPointIsTakenWhileARestoreRuns) {
    edit_unit("e1");
    bool flag_seen = false;
    doc.during_restore = [&] {
        flag_seen = history->history_restore_in_progress();
        history->save_undo_state(UndoScope::Project);
        history->queue_undo_state(UndoScope::Project);
        EXPECT_FALSE(history->undo_table_action());
    };
    // The hook tries to record, queue and undo during this restore, and each attempt must be
    // ignored. Otherwise a half-restored document could be recorded, or the new point would clear
    // the redo entry being built.
    ASSERT_TRUE(history->undo_table_action());
    EXPECT_TRUE(flag_seen);
    EXPECT_FALSE(history->history_restore_in_progress());
    EXPECT_TRUE(history->undo_stack().empty());
    EXPECT_EQ(history->redo_stack().size(), 1u);
    EXPECT_FALSE(history->pending_history_snapshot().has_value());

    // A failing restore clears the flag and lets the error through.
    doc.during_restore = [] { throw std::runtime_error("apply failed"); };
    EXPECT_THROW(history->redo_table_action(), std::runtime_error);
    // Points are refused while the flag is set, so a flag left behind by the exception would stop
    // undo recording for the rest of the run.
    EXPECT_FALSE(history->history_restore_in_progress());
}

TEST(UndoRunFolders, FoldersOfEndedRunsAreRemovedAtStart) {
    QTemporaryDir root;
    const QString mine = UndoHistory::run_folder_prefix(QCoreApplication::applicationPid()) + "0000abcd";
    // This number is above the largest process id Linux hands out, so no running process can own
    // the folder.
    const QString dead = "run_999999999_1234abcd";
    for (const QString &name : {mine, dead, QString("keep_me"), QString("run_x_1")})
        ASSERT_TRUE(qortest::writeFile(root.path() + "/" + name + "/undo_a.qor", "x"));
    ASSERT_TRUE(qortest::writeFile(root.path() + "/undo_loose.qor", "x"));

    // Only the ended run counts. The folder of this process, an unrelated name, a name without a
    // numeric process id and a loose file are all left in place.
    EXPECT_EQ(UndoHistory::remove_stale_run_folders(root.path()), 1);
    EXPECT_FALSE(QFileInfo::exists(root.path() + "/" + dead));
    EXPECT_TRUE(QFileInfo::exists(root.path() + "/" + mine + "/undo_a.qor"));
    EXPECT_TRUE(QFileInfo::exists(root.path() + "/keep_me"));
    EXPECT_TRUE(QFileInfo::exists(root.path() + "/run_x_1"));
    EXPECT_TRUE(QFileInfo::exists(root.path() + "/undo_loose.qor"));
    EXPECT_EQ(UndoHistory::remove_stale_run_folders(root.path() + "/missing"), 0);
}

TEST(UndoStoreHelpers, UnitStateRoundTripsThroughTheStore) {
    UnitStore s;
    s.units["A"] = {row(1, 2.0)};
    const UnitUndoState a = capture_unit_undo_state(s, "A");
    // The store has no video path or rotation for A, so the capture fills in an empty path and 0
    // instead of failing.
    EXPECT_EQ(a, (UnitUndoState{"A", {row(1, 2.0)}, "", 0}));

    UnitStore target;
    target.unit_order = {"B"};
    target.current_unit = "B";
    restore_unit_undo_state(target, UnitUndoState{"A", {row(2, 1.0)}, "/v.mp4", 180});
    // A was unknown to the target, so the restore appends it to the order after B and makes it
    // current.
    EXPECT_EQ(target.unit_order, (QStringList{"B", "A"}));
    EXPECT_EQ(target.current_unit, "A");
    EXPECT_EQ(target.Video_paths.value("A"), "/v.mp4");
    EXPECT_EQ(target.Video_rotations.value("A"), 180);
    // A state without a unit name leaves the current unit as it was; restoring it must not select
    // an empty name.
    restore_unit_undo_state(target, UnitUndoState{});
    EXPECT_EQ(target.current_unit, "A");
}
