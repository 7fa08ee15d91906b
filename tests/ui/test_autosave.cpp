// Autosave and crash recovery of the main window: change marks and their
// guards, the debounced recovery write (partial and full), the recovery offer,
// the forced write at close, and a copy that survives being killed mid-write.
#include "app/controllers/analysis_controller.h"
#include "app/controllers/background_job.h"
#include "app/services/project_db_service.h"
#include "app/services/recovery_copy.h"
#include "gtest_wait.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <sqlite3.h>

using qor::ProjectDatabaseService;
using qor::WorkRow;
using qor::WorkRows;

namespace {

WorkRows rows_for(const QString &unit, int n, double offset = 0.0) {
    WorkRows rows;
    for (int i = 0; i < n; ++i) {
        WorkRow r;
        r.unit = unit;
        r.cycle = i / 2 + 1;
        r.work_element = QStringLiteral("step %1").arg(i);
        r.start = offset + i;
        r.end = offset + i + 1;
        r.interval = 1.0;
        rows.push_back(r);
    }
    return rows;
}

class AutosaveTest : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        settle();
        for (const QString &u : {QStringLiteral("A"), QStringLiteral("B")}) {
            w->units.insert(u, rows_for(u, 4));
            w->unit_order.append(u);
            w->Video_paths.insert(u, QStringLiteral("/videos/%1.mp4").arg(u));
            w->Video_rotations.insert(u, 0);
        }
        w->current_unit = QStringLiteral("A");
    }
    qor::ProjectDatabaseData copy() const { return ProjectDatabaseService::read_project(w->project_recovery_path); }
    std::string saved_at() const { return copy().metadata.value("saved_at", std::string()); }
};

TEST_F(AutosaveTest, BurstOfMarksGivesOneWriteAfterTheLast) {
    QTimer *timer = w->project_autosave_timer;
    QSignalSpy fired(timer, &QTimer::timeout);
    for (int i = 0; i < 5; ++i) {
        w->units["A"][0].work_element = QStringLiteral("edit %1").arg(i);
        QElapsedTimer since_mark;
        since_mark.start();
        w->mark_project_dirty(QStringLiteral("unit"));
        // Every mark starts the 1.5 s wait afresh: at least 1.5 s (less the
        // 5 % a coarse timer may round off) minus the time since this mark is
        // left. Without the restart at most 1575 ms less the 300 ms slept.
        EXPECT_GE(timer->remainingTime(), 1425 - since_mark.elapsed() - 1) << i;
        QThread::msleep(300);  // no events run: the burst stays one burst
    }
    EXPECT_FALSE(QFileInfo::exists(w->project_recovery_path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired.count() == 1; }, 20000));
    EXPECT_FALSE(timer->isActive());
    // The copy is written on a worker after the timeout.
    QOR_WAIT_VERIFY(w->project_autosave_job.isNull(), 60000);
    ASSERT_TRUE(ProjectDatabaseService::is_project_file(w->project_recovery_path));
    const auto data = copy();
    EXPECT_EQ(data.project_state.units.value("A")[0].work_element, QStringLiteral("edit 4"));
    EXPECT_EQ(data.metadata.value("recovery", false), true);
    EXPECT_FALSE(w->project_dirty);
    EXPECT_TRUE(w->project_recovery_ready);
}

TEST_F(AutosaveTest, UnitEditRewritesOnlyThatUnitWithItsCycleState) {
    w->current_project_path = QStringLiteral("/work/p.qor");
    ASSERT_TRUE(w->flush_project_autosave(true));
    const std::string first_saved = saved_at();
    QThread::msleep(5);

    // A and B change in the window; only A is marked.
    w->units["A"] = rows_for("A", 3, 10.0);
    w->units["B"] = rows_for("B", 2, 50.0);
    w->process_descriptions.insert("A", "not a unit edit");
    w->ai_cycle_classified.insert("A", true);
    w->ai_representative_cycles.insert("A", 2);
    w->mark_project_dirty(QStringLiteral("unit"), QStringList{"A"});
    EXPECT_FALSE(w->project_autosave_full_required);
    ASSERT_TRUE(w->flush_project_autosave(false));

    const auto data = copy();
    EXPECT_EQ(data.project_state.units.value("A"), rows_for("A", 3, 10.0));
    EXPECT_EQ(data.project_state.units.value("B"), rows_for("B", 4)) << "an unmarked unit was rewritten";
    EXPECT_TRUE(data.project_state.process_descriptions.empty());
    EXPECT_EQ(data.project_state.ai_cycle_classified.value("A"), true);
    EXPECT_EQ(data.project_state.ai_representative_cycles.value("A"), 2);
    EXPECT_NE(saved_at(), first_saved);
    EXPECT_EQ(data.metadata.value("source_project_path", std::string()), "/work/p.qor");
    EXPECT_TRUE(w->project_autosave_dirty_units.isEmpty());
    EXPECT_FALSE(w->project_dirty);
}

TEST_F(AutosaveTest, ProjectWideChangesAndALostCopyWriteInFull) {
    struct Case {
        const char *name;
        std::function<void(CWidget *)> change;
    };
    const std::vector<Case> cases = {
        {"project-scope mark after unit marks",
         [](CWidget *w) {
             w->mark_project_dirty(QStringLiteral("unit"), QStringList{"A"});
             w->mark_project_dirty(QStringLiteral("project"));
         }},
        {"copy deleted while running",
         [](CWidget *w) {
             QFile::remove(w->project_recovery_path);
             w->mark_project_dirty(QStringLiteral("unit"), QStringList{"A"});
         }},
        {"marked unit no longer exists",
         [](CWidget *w) { w->mark_project_dirty(QStringLiteral("unit"), QStringList{"gone"}); }},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(w->flush_project_autosave(true)) << c.name;
        w->units["B"] = rows_for("B", 1, 70.0);
        w->process_descriptions.insert("B", c.name);
        c.change(w);
        ASSERT_TRUE(w->flush_project_autosave(false)) << c.name;
        const auto data = copy();
        EXPECT_EQ(data.project_state.units.value("B"), rows_for("B", 1, 70.0)) << c.name;
        EXPECT_EQ(data.project_state.process_descriptions.value("B"), QString::fromLatin1(c.name)) << c.name;
        w->units["B"] = rows_for("B", 4);
    }
}

TEST_F(AutosaveTest, MarksAreIgnoredWhileBuildingLoadingOrWriting) {
    for (bool CWidget::*guard : {&CWidget::is_initializing, &CWidget::bulk_loading,
                                 &CWidget::project_autosave_in_progress}) {
        w->project_dirty = false;
        w->project_autosave_full_required = false;
        w->*guard = true;
        w->mark_project_dirty(QStringLiteral("project"));
        w->mark_project_dirty(QStringLiteral("unit"), QStringList{"A"});
        w->*guard = false;
        EXPECT_FALSE(w->project_dirty);
        EXPECT_FALSE(w->project_autosave_full_required);
        EXPECT_TRUE(w->project_autosave_dirty_units.isEmpty());
        EXPECT_FALSE(w->project_autosave_timer->isActive());
    }
    // A flush while another runs refuses and writes nothing.
    w->project_dirty = true;
    w->project_autosave_in_progress = true;
    EXPECT_FALSE(w->flush_project_autosave(false));
    w->project_autosave_in_progress = false;
    EXPECT_FALSE(QFileInfo::exists(w->project_recovery_path));
    // Nothing to write counts as success.
    w->project_dirty = false;
    EXPECT_TRUE(w->flush_project_autosave(false));
    EXPECT_FALSE(QFileInfo::exists(w->project_recovery_path));
}

TEST_F(AutosaveTest, OfferRestoresMarkedChangedOrDeclinedLeavesTheDocument) {
    // No copy: no question.
    w->offer_project_recovery();
    EXPECT_EQ(prompter->count("message"), 0);

    w->current_excel_source_path = QStringLiteral("/in/book.xlsx");
    ASSERT_TRUE(w->flush_project_autosave(true));
    const auto saved_units = w->units;

    // Declined: the document stays as it is, the copy goes.
    w->units.clear();
    w->unit_order.clear();
    w->current_excel_source_path.clear();
    prompter->buttons.push_back(QMessageBox::No);
    w->offer_project_recovery();
    ASSERT_EQ(prompter->count("message"), 1);
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Recover Previous Work"));
    EXPECT_TRUE(w->units.empty());
    EXPECT_TRUE(w->current_excel_source_path.isEmpty());
    EXPECT_FALSE(w->project_dirty);
    EXPECT_FALSE(QFileInfo::exists(w->project_recovery_path));

    // Accepted: the document comes back, marked changed, and is written in full again.
    w->units = saved_units;
    w->unit_order = {"A", "B"};
    ASSERT_TRUE(w->flush_project_autosave(true));
    w->units.clear();
    w->unit_order.clear();
    prompter->buttons.push_back(QMessageBox::Yes);
    w->offer_project_recovery();
    ASSERT_TRUE(qortest::waitForJobs());
    EXPECT_EQ(w->units, saved_units);
    EXPECT_EQ(w->unit_order, (QStringList{"A", "B"}));
    EXPECT_TRUE(w->project_dirty);
    EXPECT_TRUE(w->project_autosave_full_required);
    EXPECT_TRUE(w->project_autosave_timer->isActive());
    EXPECT_TRUE(w->current_project_path.isEmpty());
    EXPECT_TRUE(w->lbl_excel_file->text().startsWith(QStringLiteral("Recovered: ")));
    EXPECT_TRUE(QFileInfo::exists(w->project_recovery_path));

    // A file that is no project asks nothing and stays. (The recovered
    // document's videos are missing, which its load has said by now.)
    QFile::remove(w->project_recovery_path);
    ASSERT_TRUE(qortest::writeFile(w->project_recovery_path, "not a project"));
    const int asked_before = prompter->count("message");
    w->offer_project_recovery();
    EXPECT_EQ(prompter->count("message"), asked_before);
    EXPECT_TRUE(QFileInfo::exists(w->project_recovery_path));
}

TEST_F(AutosaveTest, UnreadableCopyIsSetAsideAndAFreshOneWritten) {
    const QString path = w->project_recovery_path;
    ProjectDatabaseService::write_project(path, w->build_project_state_snapshot());
    const QByteArray whole = qortest::readFile(path);
    ASSERT_GT(whole.size(), 8192);
    QByteArray noise(6000, '\0');
    for (char &c : noise) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {{"random bytes", noise}, {"cut off", whole.left(whole.size() / 2)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path + QStringLiteral(".bad"));
        ASSERT_TRUE(qortest::writeFile(path, c.bytes));
        w->project_recovery_ready = false;  // as at a new start
        w->units["A"][0].work_element = QString::fromLatin1(c.name);
        w->mark_project_dirty(QStringLiteral("unit"), QStringList{"A"});
        ASSERT_TRUE(w->flush_project_autosave(false));
        EXPECT_EQ(copy().project_state.units.value("A")[0].work_element, QString::fromLatin1(c.name));
        EXPECT_EQ(qortest::readFile(path + QStringLiteral(".bad")), c.bytes) << "the old file is kept beside";
        // Later writes go on into the fresh copy.
        w->units["A"][1].work_element = QStringLiteral("later");
        w->mark_project_dirty(QStringLiteral("unit"), QStringList{"A"});
        ASSERT_TRUE(w->flush_project_autosave(false));
        EXPECT_EQ(copy().project_state.units.value("A")[1].work_element, QStringLiteral("later"));
    }
    // A readable copy is written over in place.
    QFile::remove(path + QStringLiteral(".bad"));
    w->project_recovery_ready = false;
    w->mark_project_dirty(QStringLiteral("project"));
    ASSERT_TRUE(w->flush_project_autosave(false));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".bad")));
}

TEST_F(AutosaveTest, CopyNestedTooDeepIsNoOffer) {
    ASSERT_TRUE(w->flush_project_autosave(true));
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(w->project_recovery_path).constData(), &db), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE work_rows SET row_json = ? WHERE row_index = 1", -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(st, 1, deep.data(), static_cast<int>(deep.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
    w->offer_project_recovery();
    EXPECT_EQ(prompter->count("message"), 0);
    EXPECT_TRUE(QFileInfo::exists(w->project_recovery_path));
}

TEST_F(AutosaveTest, CloseWritesInFullAndAsksOnlyWhenUnsavedWorkWouldBeLost) {
    // Clean document: still written, nothing asked.
    EXPECT_TRUE(w->write_recovery_before_close());
    EXPECT_TRUE(ProjectDatabaseService::is_project_file(w->project_recovery_path));
    EXPECT_EQ(prompter->count("message"), 0);

    // A copy that cannot be written: with unsaved changes the user decides.
    const QString blocker = dirs.userDir() + QStringLiteral("/blocker");
    ASSERT_TRUE(qortest::writeFile(blocker, "file"));
    w->project_recovery_path = blocker + QStringLiteral("/copy.qor");
    w->project_dirty = false;
    EXPECT_TRUE(w->write_recovery_before_close());
    EXPECT_EQ(prompter->count("message"), 0);
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        w->project_dirty = true;
        prompter->buttons.push_back(answer);
        EXPECT_EQ(w->write_recovery_before_close(), answer == QMessageBox::Yes);
        EXPECT_TRUE(w->project_dirty) << "a failed write must keep the changes marked";
    }
    EXPECT_EQ(prompter->count("message"), 2);
}

TEST_F(AutosaveTest, DiscardStopsTheTimerAndDeletesTheCopy) {
    ASSERT_TRUE(w->flush_project_autosave(true));
    w->mark_project_dirty(QStringLiteral("unit"));
    w->discard_project_recovery();
    EXPECT_FALSE(w->project_autosave_timer->isActive());
    EXPECT_FALSE(QFileInfo::exists(w->project_recovery_path));
    EXPECT_FALSE(w->project_recovery_ready);
    EXPECT_TRUE(w->project_autosave_full_required);
    EXPECT_TRUE(w->project_autosave_dirty_units.isEmpty());
    EXPECT_TRUE(w->project_dirty);
}

// The timer's write runs on a worker: the window goes on taking edits while
// it runs, a newer snapshot replaces the one waiting, and one writer runs
// at a time.
TEST_F(AutosaveTest, WriteRunsOnAWorkerAndANewerSnapshotReplacesTheWaitingOne) {
    qortest::WorkerGate gate(QStringLiteral("recovery copy"));
    w->mark_project_dirty(QStringLiteral("project"));
    w->start_project_autosave();
    QOR_WAIT_VERIFY(gate.waiting, 60000);
    EXPECT_FALSE(w->project_dirty) << "the snapshot holds the changes";

    // Edits while the copy is written are kept, not ignored.
    for (const char *text : {"during 1", "during 2"}) {
        w->units["A"][0].work_element = QString::fromLatin1(text);
        w->mark_project_dirty(QStringLiteral("unit"), QStringList{"A"});
        EXPECT_TRUE(w->project_dirty) << text;
        w->start_project_autosave();
        EXPECT_FALSE(w->project_dirty) << text;
        EXPECT_TRUE(w->project_autosave_queued) << text;
    }
    w->process_descriptions.insert("B", "while writing");
    w->mark_project_dirty(QStringLiteral("project"));
    w->start_project_autosave();
    EXPECT_EQ(gate.started, 1) << "a second writer started";

    gate.released = true;
    QOR_WAIT_VERIFY(w->project_autosave_job.isNull() && !w->project_autosave_queued, 60000);
    EXPECT_EQ(gate.started, 2) << "the replaced snapshots were written too";
    const auto data = copy();
    EXPECT_EQ(data.project_state.units.value("A")[0].work_element, QStringLiteral("during 2"));
    EXPECT_EQ(data.project_state.process_descriptions.value("B"), QStringLiteral("while writing"));
    EXPECT_FALSE(w->project_dirty);
    EXPECT_TRUE(w->project_recovery_ready);
}

// The copy holds the document as it was when its snapshot was taken, however
// the rows change while the worker writes; the next snapshots hold those
// changes, found in the rows even where no mark named the unit.
TEST_F(AutosaveTest, CopyHoldsTheRowsOfTheSnapshotWhileTheyChange) {
    w->units["A"][0].work_element = QStringLiteral("at the snapshot");
    {
        qortest::WorkerGate gate(QStringLiteral("recovery copy"));
        w->mark_project_dirty(QStringLiteral("project"));
        w->start_project_autosave();
        QOR_WAIT_VERIFY(gate.waiting, 60000);
        // Edits without a mark: no snapshot of their own before this write.
        w->units["A"][0].work_element = QStringLiteral("after the snapshot");
        w->units["A"].push_back(rows_for("A", 1, 50.0)[0]);
        w->units["B"][1].start = 7.5;
        gate.released = true;
        QOR_WAIT_VERIFY(w->project_autosave_job.isNull(), 60000);
    }
    auto data = copy();
    ASSERT_EQ(data.project_state.units.value("A").size(), 4u);
    EXPECT_EQ(data.project_state.units.value("A")[0].work_element, QStringLiteral("at the snapshot"));
    EXPECT_EQ(data.project_state.units.value("B")[1].start, 1.0);

    // A unit edit rewrites that unit from a fresh copy of its rows.
    w->mark_project_dirty(QStringLiteral("unit"), QStringList{"A"});
    ASSERT_TRUE(w->flush_project_autosave(false));
    data = copy();
    ASSERT_EQ(data.project_state.units.value("A").size(), 5u);
    EXPECT_EQ(data.project_state.units.value("A")[0].work_element, QStringLiteral("after the snapshot"));

    // A full write finds the change of B, which no mark named.
    w->mark_project_dirty(QStringLiteral("project"));
    ASSERT_TRUE(w->flush_project_autosave(false));
    data = copy();
    EXPECT_EQ(data.project_state.units.value("B")[1].start, 7.5);
    EXPECT_EQ(data.project_state.units, w->analysis_controller->build_project_state_snapshot().units);
}

// The snapshot of a big project shares every unit's rows with the window:
// nothing of the 100,000 rows is copied on the GUI thread, and an edit after
// it copies only the unit it changes.
TEST_F(AutosaveTest, SnapshotOfAHundredThousandRowsCopiesNone) {
    for (int u = 0; u < 200; ++u) {
        const QString name = QStringLiteral("Big %1").arg(u);
        w->units.insert(name, rows_for(name, 500));
        w->unit_order.append(name);
    }
    w->mark_project_dirty(QStringLiteral("project"));
    const auto taken = w->take_recovery_snapshot(false);
    ASSERT_TRUE(taken);
    const qor::ProjectState &state = taken->state;
    ASSERT_EQ(state.units.size(), 202);
    for (const auto &[name, rows] : state.units)
        ASSERT_TRUE(rows.isSharedWith(w->units.at(name))) << name.toStdString() << " was copied";

    w->units["Big 7"][3].work_element = QStringLiteral("after the snapshot");
    EXPECT_EQ(state.units.at("Big 7")[3].work_element, QStringLiteral("step 3"));
    EXPECT_FALSE(state.units.at("Big 7").isSharedWith(w->units.at("Big 7")));
    EXPECT_TRUE(state.units.at("Big 8").isSharedWith(w->units.at("Big 8")));
}

// A user save takes over from a waiting autosave. It does not wait for the
// one still running: that write, as it ends, takes the copy it wrote with it,
// so that the discarded copy does not come back.
TEST_F(AutosaveTest, SaveDropsTheWaitingAutosaveAndTheRunningOneTakesItsCopyAlong) {
    qortest::WorkerGate gate(QStringLiteral("recovery copy"));
    w->mark_project_dirty(QStringLiteral("project"));
    w->start_project_autosave();
    QOR_WAIT_VERIFY(gate.waiting, 60000);
    w->units["A"][0].work_element = QStringLiteral("saved by the user");
    w->mark_project_dirty(QStringLiteral("unit"), QStringList{"A"});
    w->start_project_autosave();
    ASSERT_TRUE(w->project_autosave_queued);

    const QString target = dirs.userDir() + QStringLiteral("/user.qor");
    ASSERT_TRUE(qortest::saveProject(w, target));
    EXPECT_TRUE(gate.waiting) << "the save waited for the recovery write";
    EXPECT_FALSE(w->project_autosave_queued);
    EXPECT_FALSE(w->project_dirty);
    EXPECT_FALSE(w->project_recovery_ready);

    gate.released = true;
    QOR_WAIT_VERIFY(w->project_autosave_job.isNull(), 60000);
    EXPECT_EQ(gate.started, 1) << "the waiting snapshot was written after the save";
    EXPECT_FALSE(QFileInfo::exists(w->project_recovery_path));
    EXPECT_FALSE(w->project_dirty);
    EXPECT_FALSE(w->project_recovery_ready);
    EXPECT_EQ(ProjectDatabaseService::read_project(target).project_state.units.value("A")[0].work_element,
              QStringLiteral("saved by the user"));

    // Edits after the save start the copy anew, in full.
    w->mark_project_dirty(QStringLiteral("unit"), QStringList{"A"});
    ASSERT_TRUE(w->flush_project_autosave(false));
    EXPECT_TRUE(w->project_recovery_ready);
    EXPECT_TRUE(QFileInfo::exists(w->project_recovery_path));
}

// A write that fails gives its changes back: they stay marked, and the next
// write is full.
TEST_F(AutosaveTest, FailedWorkerWriteKeepsTheChangesMarked) {
    ASSERT_TRUE(w->flush_project_autosave(true));
    const QString blocker = dirs.userDir() + QStringLiteral("/blocker");
    ASSERT_TRUE(qortest::writeFile(blocker, "file"));
    w->project_recovery_path = blocker + QStringLiteral("/copy.qor");
    w->mark_project_dirty(QStringLiteral("unit"), QStringList{"A"});
    w->start_project_autosave();
    QOR_WAIT_VERIFY(w->project_autosave_job.isNull(), 60000);
    EXPECT_FALSE(w->project_autosave_last_ok);
    EXPECT_TRUE(w->project_dirty);
    EXPECT_EQ(w->project_autosave_dirty_units, QSet<QString>{"A"});
}

// A recovery copy that cannot be written is told once, at the first failing
// write, and again once it is written again.
TEST_F(AutosaveTest, FailingCopyIsToldOnceAndAgainWhenItWorks) {
    ASSERT_TRUE(w->flush_project_autosave(true));
    const QString good = w->project_recovery_path;
    const QString blocker = dirs.userDir() + QStringLiteral("/blocker");
    ASSERT_TRUE(qortest::writeFile(blocker, "file"));
    const auto notices = [&] {
        QStringList out;
        for (const auto &a : prompter->asked)
            if (a.title == QStringLiteral("Recovery Copy")) out.append(a.text);
        return out;
    };
    const auto autosave = [&] {
        w->mark_project_dirty(QStringLiteral("project"));
        w->start_project_autosave();
        QOR_WAIT_VERIFY(w->project_autosave_job.isNull(), 60000);
    };
    w->project_recovery_path = blocker + QStringLiteral("/copy.qor");
    autosave();
    QOR_WAIT_VERIFY(notices().size() == 1, 60000);
    EXPECT_TRUE(notices()[0].startsWith(QStringLiteral("The recovery copy of your work cannot be written: ")))
        << notices()[0].toStdString();
    EXPECT_EQ(prompter->asked.back().icon, Prompter::Icon::Warning);
    autosave();
    QCoreApplication::processEvents();
    EXPECT_EQ(notices().size(), 1);
    w->project_recovery_path = good;
    autosave();
    QOR_WAIT_VERIFY(notices().size() == 2, 60000);
    EXPECT_EQ(notices()[1], QStringLiteral("The recovery copy of your work is being written again."));
}

// The driver edits and autosaves in a loop and prints each step once its
// write has landed; it is killed at random moments. The copy must stay
// readable and equal the last landed step (or the one being written).
TEST(AutosaveKill, CopySurvivesSigkillAndRestoresTheLastAutosave) {
    // Every wait on a child gets the same generous limit: a slow build or a
    // loaded machine may take many seconds for one start or verification.
    constexpr int kChildWaitMs = 60000;
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/helper_autosave_driver");
    ASSERT_TRUE(QFileInfo::exists(program)) << program.toStdString();
    QTemporaryDir root;
    int total_steps = 0;
    int kills = 0;
    auto *rng = QRandomGenerator::global();
    // The kill comes after a random number of landed writes, so it falls
    // anywhere in the next write however fast the machine is.
    while (total_steps < 200 || kills < 3) {
        const QString app = root.filePath(QStringLiteral("app%1").arg(kills));
        const QString user = root.filePath(QStringLiteral("user%1").arg(kills));
        QDir().mkpath(app);
        QDir().mkpath(user);
        QProcess p;
        // A child's complaints land in this test's output.
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(program, {QStringLiteral("run"), app, user});
        ASSERT_TRUE(p.waitForStarted(kChildWaitMs));
        QByteArray out;
        while (!out.contains("ready\n") && p.waitForReadyRead(kChildWaitMs)) out += p.readAllStandardOutput();
        ASSERT_TRUE(out.contains("ready\n"));
        const QByteArray target = "\nsaved " + QByteArray::number(5 + rng->bounded(80)) + "\n";
        while (!out.contains(target) && p.waitForReadyRead(kChildWaitMs)) out += p.readAllStandardOutput();
        ASSERT_TRUE(out.contains(target)) << out.toStdString();
        p.kill();
        p.waitForFinished(kChildWaitMs);
        out += p.readAllStandardOutput();
        ++kills;
        int last = -1;
        for (const QByteArray &line : out.split('\n'))
            if (line.startsWith("saved ")) last = line.mid(6).toInt();
        total_steps += std::max(0, last);
        if (last < 0) continue;
        QProcess verify;
        verify.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        verify.start(program, {QStringLiteral("verify"), app, user, QString::number(last)});
        ASSERT_TRUE(verify.waitForFinished(kChildWaitMs)) << "verification of kill " << kills << " did not end";
        EXPECT_EQ(verify.exitCode(), 0) << "kill " << kills << " after step " << last << ": "
                                        << verify.readAllStandardOutput().toStdString();
    }
    EXPECT_GE(total_steps, 200);
}

} // namespace
