// Project save, load and reset through the main window: the round trip of the
// whole document, refused files leaving the document alone, the recovery
// mode, undo of a load and a reset, and the record's apply rules.
#include "app/controllers/analysis_controller.h"
#include "app/controllers/background_job.h"
#include "app/i18n.h"
#include "app/models/unit_cycles.h"
#include "app/paths.h"
#include "app/services/excel_service.h"
#include "app/services/project_db_service.h"
#include "app/services/undo_snapshot_writer.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

using qor::ProjectDatabaseService;
using qor::ProjectState;
using qor::WorkRow;
using qor::WorkRows;

namespace {

// Rows come out gapless and one second-unit long: each end equals the next start, so a load that
// chains rows has nothing to change and rows_for(name, n) can be compared directly with what was
// read back. With n = 0 the result is empty, and the same arguments give equal rows on each call.
WorkRows rows_for(const QString &unit, int n, double offset = 0.0) {
    WorkRows rows;
    for (int i = 0; i < n; ++i) {
        WorkRow r;
        r.unit = unit;
        // Integer division puts two rows in each cycle and may leave the last cycle with one: five
        // rows get cycles 1, 1, 2, 2, 3.
        r.cycle = i / 2 + 1;
        r.work_element = QStringLiteral("%1 step %2").arg(unit).arg(i);
        r.start = offset + i;
        r.end = offset + i + 1;
        r.interval = 1.0;
        // Both types occur as soon as there are two rows: five rows give NVA, VA, VA, NVA, VA.
        r.type = i % 3 == 0 ? QStringLiteral("NVA") : QStringLiteral("VA");
        rows.push_back(r);
    }
    return rows;
}

// The tests script the user through the prompter: answers for message boxes go into
// prompter->buttons and picks for file dialogs into prompter->files before the command runs, and
// what was shown is read back from prompter->asked afterwards. An answer queued but not taken
// would be waiting for a later question, so queue one only where the command asks.
class ProjectWindow : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        settle();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // window that is still initializing.
        ASSERT_FALSE(w->is_initializing);
    }

    // This builds a path and creates nothing. Names such as "work/line.qor" or "out/Line A.ZIP"
    // point into folders that need not exist yet.
    QString file(const QString &name) const { return QDir(dirs.root.path()).filePath(name); }

    // A document touching every store the project file carries. Videos have
    // no file behind them and the player is never asked to open them.
    void fill_document() {
        // B gets five rows and the others three, so the table's row count tells whether B or
        // another unit is on show.
        for (const QString &u : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
            w->units.insert(u, rows_for(u, u == QStringLiteral("B") ? 5 : 3));
            w->unit_order.append(u);
        }
        // A and B get paths and C an empty one, so both a stored path and a stored empty path go
        // through the round trip.
        w->Video_paths.insert(QStringLiteral("A"), QStringLiteral("/videos/a.mp4"));
        w->Video_paths.insert(QStringLiteral("B"), QStringLiteral("/videos/b.mp4"));
        w->Video_paths.insert(QStringLiteral("C"), QString());
        w->Video_rotations.insert(QStringLiteral("A"), 90);
        w->Video_rotations.insert(QStringLiteral("B"), 0);
        w->Video_rotations.insert(QStringLiteral("C"), 270);
        w->current_unit = QStringLiteral("A");

        w->line_settings_catalog[QStringLiteral("L1")][QStringLiteral("M1")] = QStringList{QStringLiteral("S1")};
        // A is assigned to L1 because the line filter set below names L1, and a filter value is
        // kept among the options when a unit uses it. Without this assignment the filter state
        // could not be expected to survive.
        w->unit_line_assignments.insert(QStringLiteral("A"),
                                        {QStringLiteral("L1"), QStringLiteral("M1"), QStringLiteral("S1")});
        w->lob_filter_states.insert(QStringLiteral("line"), {QStringLiteral("L1")});

        // The values differ from those a reset leaves: recovery rate 90.5 against 85.0, headcount
        // 7 against 0, the worst-2 and timeline boxes off instead of on. A load that failed to
        // restore one of them would therefore be noticed.
        w->spin_lob_tt_current->setValue(31.25);
        w->chk_lob_tt_current->setChecked(true);
        w->spin_lob_visible_count->setValue(4);
        w->spin_lob_recovery_rate->setValue(90.5);
        w->spin_lob_headcount->setValue(7);
        w->chk_lob_worst_2->setChecked(false);
        w->chk_lob_timeline->setChecked(false);

        w->ai_video_paths = {QStringLiteral("/videos/a.mp4"), QStringLiteral("/videos/extra.mp4")};
        // The range mixes value types: 1.5 is a double, 3 an int, rect a list and done a bool. The
        // round trip test later checks that the int comes back as an int and not as 3.0.
        QVariantMap range{{QStringLiteral("name"), QStringLiteral("R1")},
                          {QStringLiteral("start"), 1.5},
                          {QStringLiteral("end"), 3},
                          {QStringLiteral("rect"), QVariantList{0.1, 0.2, 0.5, 0.5}},
                          {QStringLiteral("done"), true}};
        // The unchecked range names are kept only while the active unit's list
        // holds them (A now, B after the undo below), so both lists name them.
        const QVariantMap r2{{QStringLiteral("name"), QStringLiteral("R2")}};
        w->ai_unit_ranges.insert(QStringLiteral("A"), QVariantList{range, r2});
        w->ai_unit_ranges.insert(QStringLiteral("B"), QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("R1")}}, r2});
        // The session key holds a range list of its own beside those of the units, so the save
        // must carry an entry whose key is not a unit name.
        w->ai_unit_ranges.insert(w->AI_ANALYSIS_SESSION_KEY,
                                 QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("R2")}}});
        // The label is Korean text, so the part labels also show that non-ASCII characters survive
        // the file.
        w->ai_part_labels = {QVariantMap{{QStringLiteral("label"), QStringLiteral("부품")}, {QStringLiteral("t"), 2.0}}};
        w->ai_reports.insert(QStringLiteral("B"), QStringLiteral("<p>report</p>"));
        // A is named in the order although only B has a report. Save and load must keep the list
        // as it is, while the merge in the Add test drops A.
        w->ai_report_order = {QStringLiteral("B"), QStringLiteral("A")};
        w->ai_analysis_timestamps.insert(QStringLiteral("B"), QStringLiteral("2026-01-02 10:11:12"));
        w->ai_unchecked_units.insert(QStringLiteral("C"), true);
        // R2 is given before R1, yet the snapshot is expected to list them as R1, R2. A comparison
        // against this list in its original order would fail.
        w->ai_unchecked_ranges = {QStringLiteral("R2"), QStringLiteral("R1")};
        w->ai_cycle_classified.insert(QStringLiteral("A"), true);
        w->ai_representative_cycles.insert(QStringLiteral("A"), 2);
        w->process_descriptions.insert(QStringLiteral("B"), QStringLiteral("press fit"));
        w->unit_work_areas.insert(QStringLiteral("A"), {0.1, 0.2, 0.3, 0.4});
        // The stores above were written directly, behind the widgets' back. The unit list and the
        // table have to be refreshed here, or tests that count rows or read the table's style
        // would see the state from before the fill.
        w->refresh_unit_list(w->current_unit);
        w->dataupdate();
    }

    // The count covers the boxes asked since the list was last cleared, so callers take it before
    // and after an action and compare the two: one more means the action raised exactly one such
    // box.
    qsizetype boxes_titled(const QString &title) const {
        qsizetype n = 0;
        for (const auto &a : prompter->asked)
            if (a.title == title) ++n;
        return n;
    }
};

// The test builds two undo points in a row, reset and then load, and walks back through both. The
// snapshots `before` and `empty_doc` are the fixed points: load must reach the first, undoing the
// load the second, and undoing the reset the first again.
TEST_F(ProjectWindow, SaveResetLoadBringsTheWholeDocumentBackAndUndoWalksBack) {
    fill_document();
    const ProjectState before = w->build_project_state_snapshot();
    // Spin box values travel in the record as text with two decimals, so 90.5 becomes "90.50". A
    // comparison with "90.5" would fail.
    EXPECT_EQ(before.lob_settings.value("recovery_rate"), QStringLiteral("90.50"));
    EXPECT_EQ(before.ai_unchecked_ranges, (QStringList{"R1", "R2"}));

    const QString path = file("work/line.qor");
    ASSERT_TRUE(qortest::saveProject(w, path));
    EXPECT_EQ(w->current_project_path, path);
    EXPECT_EQ(w->lbl_excel_file->text(), path);
    EXPECT_FALSE(w->project_dirty);
    // A save puts up one box, the report of its success. It asks nothing beforehand, so no answer
    // is queued for it.
    ASSERT_EQ(prompter->asked.size(), 1u);
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Project Saved"));
    EXPECT_EQ(prompter->asked.back().text, QStringLiteral("The QOR project was saved.\n") + path);
    const auto saved = ProjectDatabaseService::read_project(path);
    // The fallback given to value() is the opposite of what is expected, so a key missing from the
    // metadata fails the check just as a wrong value does.
    EXPECT_EQ(saved.metadata.value("recovery", true), false);
    // No project was open before this save, so the file names itself as its source. When another
    // project is current, that project's path is stored instead, as the test with "/old.qor"
    // shows.
    EXPECT_EQ(saved.metadata.value("source_project_path", std::string()), path.toStdString());
    EXPECT_EQ(saved.project_state, before);

    // Reset: everything but the catalog, the project path and the label goes.
    w->current_unit = QStringLiteral("B");  // the unit an undo of the reset brings back
    w->dataupdate();
    // The answer has to be queued before click_Reset, because the question is asked inside that
    // call.
    prompter->buttons.push_back(QMessageBox::Yes);
    w->click_Reset();
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Reset Project"));
    EXPECT_EQ(prompter->asked.back().icon, Prompter::Icon::Question);
    EXPECT_EQ(prompter->asked.back().text, QStringLiteral("Are you sure you want to reset?"));
    EXPECT_TRUE(w->units.empty());
    EXPECT_TRUE(w->unit_order.isEmpty());
    EXPECT_TRUE(w->current_unit.isEmpty());
    EXPECT_TRUE(w->unit_line_assignments.empty());
    EXPECT_TRUE(w->ai_video_paths.isEmpty());
    EXPECT_TRUE(w->ai_unit_ranges.isEmpty());
    EXPECT_TRUE(w->ai_part_labels.isEmpty());
    EXPECT_TRUE(w->ai_reports.empty());
    EXPECT_TRUE(w->ai_unchecked_ranges.isEmpty());
    EXPECT_TRUE(w->unit_work_areas.empty());
    EXPECT_EQ(w->TableWidget_QOR->rowCount(), 0);
    // The picture's name in the style sheet is how the tests tell the look of an empty table from
    // that of a filled one. It must be present after the reset and gone once the load has brought
    // rows back.
    EXPECT_TRUE(w->TableWidget_QOR->styleSheet().contains(QStringLiteral("QOR.jpg")));
    EXPECT_EQ(w->unit_list_widget->rowCount(), 0);
    EXPECT_EQ(w->spin_lob_recovery_rate->value(), 85.0);
    EXPECT_EQ(w->spin_lob_headcount->value(), 0);
    EXPECT_TRUE(w->chk_lob_worst_2->isChecked());
    EXPECT_TRUE(w->chk_lob_timeline->isChecked());
    EXPECT_FALSE(w->chk_lob_tt_current->isChecked());
    EXPECT_EQ(w->lob_filter_states.value("line"), QSet<QString>());
    // The catalog is compared with the one from before the reset, since it belongs to what a reset
    // keeps. The filter state above is emptied although the catalog still knows L1.
    EXPECT_EQ(w->line_settings_catalog, before.line_settings_catalog);
    EXPECT_EQ(w->current_project_path, path);
    // The project path is kept while the document is now empty, so the window no longer matches
    // the file and has to count as changed.
    EXPECT_TRUE(w->project_dirty);
    // This snapshot is taken after the reset and so still holds the catalog. It is what undoing
    // the load must produce, which a default ProjectState would not equal.
    const ProjectState empty_doc = w->build_project_state_snapshot();

    // Load replaces the empty document with the saved one.
    const size_t undo_before_load = w->undo_history->undo_stack().size();
    prompter->buttons.push_back(QMessageBox::Yes);
    ASSERT_TRUE(qortest::loadProject(w, path));
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Project Loaded"));
    EXPECT_EQ(w->build_project_state_snapshot(), before);
    EXPECT_EQ(w->current_unit, QStringLiteral("A"));  // no unit asked for: the first of the order
    EXPECT_EQ(w->unit_list_widget->rowCount(), 3);
    EXPECT_EQ(w->TableWidget_QOR->rowCount(), 3);
    EXPECT_FALSE(w->TableWidget_QOR->styleSheet().contains(QStringLiteral("QOR.jpg")));
    EXPECT_EQ(w->spin_lob_recovery_rate->value(), 90.5);
    EXPECT_FALSE(w->chk_lob_worst_2->isChecked());
    // JSON can tell 3 from 3.0, and the reader must keep that difference. If the value came back
    // as a double, the whole-record comparison could still look right to a reader while the type
    // had changed.
    EXPECT_EQ(w->ai_unit_ranges.value("A").toList().value(0).toMap().value("end").typeId(), QMetaType::Int);
    EXPECT_EQ(w->current_project_path, path);
    EXPECT_FALSE(w->project_dirty);
    // Both flags hold back refreshes while a document is applied. One left standing after the load
    // would keep later edits from reaching the views, so they are checked once the load has
    // reported its end.
    EXPECT_FALSE(w->bulk_loading);
    EXPECT_FALSE(w->defer_lob_refresh);

    // The load's undo point is a project file of its own.
    ASSERT_EQ(w->undo_history->undo_stack().size(), undo_before_load + 1);
    // The reference points into the undo stack and is good only while the point stays there. That
    // is why the path is copied into point_file before the undo below takes the point away.
    const qor::UndoSnapshot &point = w->undo_history->undo_stack().back();
    ASSERT_EQ(point.kind, qor::UndoKind::ProjectDb);
    // Snapshot files are written in the background. Without this wait the file might not exist
    // yet, or be read half written.
    qor::wait_for_snapshot_writes();
    const QString point_file = point.path;
    EXPECT_TRUE(QFileInfo::exists(point_file));
    const auto point_data = ProjectDatabaseService::read_project(point_file);
    EXPECT_EQ(point_data.metadata.value("undo_snapshot", false), true);

    // Undo of the load: the empty document; the point's file is gone.
    w->undo_table_action();
    EXPECT_EQ(w->build_project_state_snapshot(), empty_doc);
    EXPECT_FALSE(QFileInfo::exists(point_file));
    // Undo of the reset: the document with the unit that was current.
    w->undo_table_action();
    EXPECT_EQ(w->current_unit, QStringLiteral("B"));
    EXPECT_EQ(w->TableWidget_QOR->rowCount(), 5);
    // The snapshot is taken with B current, while `before` was taken with A current, and the two
    // must still be equal. The current unit is therefore no part of the compared record and needs
    // the check of its own above.
    ProjectState restored = w->build_project_state_snapshot();
    EXPECT_EQ(restored, before);
}

// One good file is written and then spoiled in several ways. Each result must be refused three
// times over: by the reader, by is_project_file and by the window's load, which also has to choose
// the right words for the user and leave the document, path and label alone.
TEST_F(ProjectWindow, RefusedFilesShowTheLoadFailureAndLeaveTheDocument) {
    fill_document();
    const QString good = file("good.qor");
    ProjectState other;
    // The file's one unit X is absent from the filled document, so even a partly applied load
    // would change the snapshot.
    other.units.insert(QStringLiteral("X"), rows_for("X", 2));
    other.unit_order = {QStringLiteral("X")};
    ProjectDatabaseService::write_project(good, other);

    const QString newer = file("newer.qor");
    ProjectDatabaseService::write_project(newer, other);
    {
        // The version is raised in the finished file through SQLite itself. No transaction is
        // open, so the update commits by itself, and the connection is closed before the file is
        // read.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(newer).constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "UPDATE project_metadata SET value_json='2' WHERE key='schema_version'", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const QString text_file = file("notes.qor");
    ASSERT_TRUE(qortest::writeFile(text_file, "this is not a database\n"));
    const QString truncated = file("truncated.qor");
    {
        const QByteArray bytes = qortest::readFile(good);
        // Half of more than 4096 bytes is at least 2048, so SQLite's 100-byte header survives the
        // cut. The file still presents itself as a database, which is why it is reported as
        // damaged and not as something other than a QOR project.
        ASSERT_GT(bytes.size(), 4096);
        ASSERT_TRUE(qortest::writeFile(truncated, bytes.left(bytes.size() / 2)));
    }

    // JSON nested far deeper than any file of ours, in a row and in a
    // metadata value.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The helper copies the good file under a new name and runs one statement on the copy, with
    // the deeply nested text bound to its single parameter. The good file stays untouched, so each
    // copy differs from it in one place.
    auto copy_with_text = [&](const char *name, const char *sql) {
        const QString p = file(QString::fromLatin1(name));
        QFile::copy(good, p);
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open(QFile::encodeName(p).constData(), &db), SQLITE_OK);
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK);
        // SQLITE_STATIC tells SQLite not to copy the 200000 bytes, so `deep` has to stay alive and
        // unchanged until the statement is finalized.
        sqlite3_bind_text(st, 1, deep.data(), static_cast<int>(deep.size()), SQLITE_STATIC);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        // A statement that matched no row would also succeed and leave a readable copy. The count
        // of one proves that the nested text really went in.
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return p;
    };
    const QString deep_row = copy_with_text("deep_row.qor", "UPDATE work_rows SET row_json = ? WHERE row_index = 1");
    const QString deep_lob = copy_with_text(
        "deep_lob.qor", "INSERT OR REPLACE INTO project_metadata (key, value_json) VALUES ('lob_settings', ?)");

    // A null code means that the kind of exception is checked but not its text. The wording for
    // the user is compared in each case.
    struct Case {
        const char *name;
        QString path;
        const char *code;  // the reader's error text, when it is a format refusal
        QString said;      // what the failure box says of the file
    };
    const QString damaged = QStringLiteral("The selected QOR project is damaged and cannot be read.");
    const std::vector<Case> cases{
        {"schema 2", newer, "unsupported_qor_project",
         "The selected project was saved by a newer version of QOR. Update QOR to open it."},
        {"not sqlite", text_file, nullptr, "The selected file is not a QOR project."},
        {"truncated", truncated, nullptr, damaged},
        {"missing", file("absent.qor"), nullptr, "The selected file is not a valid QOR project."},
        {"deep row", deep_row, "invalid_qor_project", damaged},
        {"deep lob settings", deep_lob, "invalid_qor_project", damaged}};
    // Path and label are not covered by the snapshot comparison, so they get values of their own
    // here and are checked separately after each refusal.
    w->current_project_path = QStringLiteral("/keep/me.qor");
    w->lbl_excel_file->setText(QStringLiteral("label"));
    const ProjectState before = w->build_project_state_snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The reader is called directly first, to pin the error itself apart from the window's
        // wording. ADD_FAILURE is reached only when nothing was thrown, and an exception of
        // another type is not caught here and fails the test.
        try {
            ProjectDatabaseService::read_project(c.path);
            ADD_FAILURE() << "read";
        } catch (const qor::ProjectDbError &e) {
            if (c.code) EXPECT_STREQ(e.what(), c.code);
        }
        // The check is stricter than a look at the file's header: a project of a newer schema and
        // one with a single unreadable row are also not counted as project files.
        EXPECT_FALSE(ProjectDatabaseService::is_project_file(c.path));
        // With the list emptied, asked[0] is this case's question and asked[1] its failure box,
        // which the fixed indexes below rely on.
        prompter->asked.clear();
        prompter->buttons.push_back(QMessageBox::Yes);
        EXPECT_FALSE(qortest::loadProject(w, c.path));
        ASSERT_EQ(prompter->asked.size(), 2u);
        EXPECT_EQ(prompter->asked[1].icon, Prompter::Icon::Critical);
        EXPECT_EQ(prompter->asked[1].title, QStringLiteral("Project Load Failed"));
        EXPECT_EQ(prompter->asked[1].text, c.said);
        EXPECT_EQ(w->build_project_state_snapshot(), before);
        EXPECT_EQ(w->current_unit, QStringLiteral("A"));
        EXPECT_EQ(w->current_project_path, QStringLiteral("/keep/me.qor"));
        EXPECT_EQ(w->lbl_excel_file->text(), QStringLiteral("label"));
        EXPECT_FALSE(w->bulk_loading);
    }
    // A refused recovery load says nothing.
    prompter->asked.clear();
    // The last argument selects a recovery load. It asks nothing, so no answer is queued, and its
    // failure shows in the return value alone.
    EXPECT_FALSE(qortest::loadProject(w, newer, true));
    EXPECT_TRUE(prompter->asked.empty());
    EXPECT_EQ(w->build_project_state_snapshot(), before);
}

// SQLite finds an interrupted transaction by the file's name with "-journal" added and, on the
// next access, copies the original pages back before anything is read. The project must therefore
// open with the committed rows although the main file already holds part of the deletions.
TEST_F(ProjectWindow, HotJournalIsRolledBackAndTheCommittedProjectLoads) {
    ProjectState committed;
    committed.units.insert(QStringLiteral("K"), rows_for("K", 3));
    committed.unit_order = {QStringLiteral("K")};
    const QString path = file("live.qor");
    ProjectDatabaseService::write_project(path, committed);
    // A writer that spilled half a transaction into the file, copied away
    // with its journal while it still held them: what a crash leaves.
    const QString crashed = file("crashed.qor");
    ASSERT_TRUE(qortest::copyWithHotJournal(path, crashed, "DELETE FROM work_rows; DELETE FROM project_metadata;"));

    fill_document();
    prompter->buttons.push_back(QMessageBox::Yes);
    ASSERT_TRUE(qortest::loadProject(w, crashed));
    EXPECT_EQ(w->unit_order, QStringList{QStringLiteral("K")});
    EXPECT_EQ(w->units.value("K"), rows_for("K", 3));
    // Once the rollback is complete SQLite deletes the journal. If it were still there, the
    // recovery would not have been finished.
    EXPECT_FALSE(QFileInfo::exists(crashed + "-journal"));
}

namespace {

// Takes write access to a folder away for the scope, also when the tests run
// as root: a read-only mount of the folder where root may mount; else the
// folder's modes, with the effective user "nobody" when the tests run as root
// (root keeps the right to come back).
class WithoutWriteAccess {
public:
    // The mount is tried first. Only if it did not come about and the process is root does the
    // effective user change, so the two ways are never in force together. An ordinary user without
    // a mount is held back by the folder's modes alone.
    explicit WithoutWriteAccess(const QString &folder)
        : mount_(folder), dropped_(!mount_.active() && ::geteuid() == 0) {
        // Root passes over file modes, so they start to count only when the effective user is
        // another one. The real user stays root, which is what lets the destructor switch back.
        if (dropped_) EXPECT_EQ(::seteuid(65534), 0);
    }
    ~WithoutWriteAccess() {
        if (dropped_) EXPECT_EQ(::seteuid(0), 0);
    }

private:
    // Members are initialized in the order of their declaration, and dropped_ asks mount_ whether
    // it is active. Swapping these two lines would read mount_ before it is constructed.
    qortest::ReadOnlyFolder mount_;
    bool dropped_;
};

} // namespace

// Rolling back an interrupted save means writing to the file and deleting its journal. The test
// takes that right away, expects a message that says so and files left byte for byte as they were,
// then gives the right back and expects the same file to open.
TEST_F(ProjectWindow, InterruptedSaveWithoutWriteAccessSaysWhatIsNeeded) {
    ProjectState committed;
    committed.units.insert(QStringLiteral("K"), rows_for("K", 3));
    committed.unit_order = {QStringLiteral("K")};
    // Everything the other user opens or writes lies in a folder they can
    // reach wherever the build tree is: the fixture's folders may sit under a
    // private one.
    namespace fs = std::filesystem;
    QTemporaryDir reachable(qortest::folderOthersCanReach() + QStringLiteral("/qor-locked-XXXXXX"));
    ASSERT_TRUE(reachable.isValid());
    // These bits add up to 0755. A temporary folder is created for its owner alone, so without
    // this change the other user could not even reach the files below it.
    const auto open_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(reachable.path().toStdString(), open_folder);
    const QString user_dir = reachable.filePath(QStringLiteral("user"));
    QDir().mkpath(user_dir);
    // The application's own user folder must stay writable for the other user, or the load could
    // fail for a reason that has nothing to do with the project file.
    fs::permissions(user_dir.toStdString(), fs::perms::all);
    qor::paths::setTestOverrides(dirs.appDir(), user_dir);
    const QString folder = reachable.filePath(QStringLiteral("locked"));
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/live.qor");
    ProjectDatabaseService::write_project(path, committed);
    // A writer that spilled half a transaction into the file, copied away
    // with its journal while it still held them: what a crash leaves.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // A cache of one page forces SQLite to write changed pages into the file before the commit,
    // and 3000 rows of 200 random bytes, about 600000 bytes, are far more than it can hold. The
    // transaction stays open, so the original pages lie in the journal at this moment.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN; DELETE FROM work_rows; DELETE FROM project_metadata;"
                               "CREATE TABLE filler(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                               "WHERE i<3000) INSERT INTO filler SELECT randomblob(200) FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const QString crashed = folder + QStringLiteral("/crashed.qor");
    // Both files are copied while the transaction is open. The journal has to take the new file's
    // name plus "-journal", or SQLite would not connect the two and would read the half-changed
    // file as it is.
    std::filesystem::copy_file(path.toStdString(), crashed.toStdString());
    std::filesystem::copy_file((path + "-journal").toStdString(), (crashed + "-journal").toStdString());
    // The copies are made, so the original's transaction can end. The original is then removed,
    // which leaves the interrupted pair as the project under test.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QFile::remove(path);
    // The bytes of both files are kept to show later that the refused load neither changed the
    // database nor touched the journal.
    const QByteArray before = qortest::readFile(crashed);
    const QByteArray journal = qortest::readFile(crashed + "-journal");

    // Everyone may read, nobody may write the file, its journal or its folder.
    const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (const QString &p : {crashed, crashed + QStringLiteral("-journal")})
        fs::permissions(p.toStdString(), read_only);
    // The folder keeps its execute bits, because without them the files inside could not be opened
    // at all and the load would fail for a different reason. What is missing is the write bit,
    // which deleting the journal would need.
    fs::permissions(folder.toStdString(), read_only | fs::perms::owner_exec | fs::perms::group_exec |
                                              fs::perms::others_exec);

    fill_document();
    const ProjectState document = w->build_project_state_snapshot();
    prompter->buttons.push_back(QMessageBox::Yes);
    bool loaded = true;
    {
        // The inner scope ends the restriction before the modes are changed back below. While the
        // mount or the other user is still in force, that change would be refused.
        WithoutWriteAccess as_reader(folder);
        loaded = qortest::loadProject(w, crashed);
    }
    // Besides the second load, the temporary folder's clean-up needs this right, since entries
    // cannot be deleted from a folder that may not be written.
    fs::permissions(folder.toStdString(), fs::perms::owner_all);
    EXPECT_FALSE(loaded);
    // The question comes first and the failure second. The load was agreed to, so it is the
    // missing write access that stops it.
    ASSERT_EQ(prompter->asked.size(), 2u);
    EXPECT_EQ(prompter->asked[1].title, QStringLiteral("Project Load Failed"));
    EXPECT_EQ(prompter->asked[1].text,
              QStringLiteral("The project cannot be opened: a save of it was interrupted and must first be completed "
                             "by opening it with write access to the file and its folder."));
    EXPECT_EQ(w->build_project_state_snapshot(), document);
    EXPECT_EQ(qortest::readFile(crashed), before);
    EXPECT_EQ(qortest::readFile(crashed + "-journal"), journal);

    // With write access the interrupted save is rolled back and the file opens.
    fs::permissions(crashed.toStdString(), fs::perms::owner_read | fs::perms::owner_write);
    prompter->buttons.push_back(QMessageBox::Yes);
    ASSERT_TRUE(qortest::loadProject(w, crashed));
    EXPECT_EQ(w->units.value("K"), rows_for("K", 3));
}

TEST_F(ProjectWindow, SaveFailureAndDeclinedQuestionsChangeNothing) {
    fill_document();
    // A path and a changed mark are set by hand so that a failed save which adopted the new path
    // or cleared the mark would be noticed.
    w->current_project_path = QStringLiteral("/old.qor");
    w->project_dirty = true;
    ASSERT_TRUE(qortest::writeFile(file("plain"), "x"));
    // A folder cannot be made below a plain file.
    EXPECT_FALSE(qortest::saveProject(w, file("plain/sub/p.qor")));
    EXPECT_EQ(prompter->asked.back().icon, Prompter::Icon::Critical);
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Project Save Failed"));
    EXPECT_EQ(prompter->asked.back().text, QStringLiteral("The project could not be saved."));
    EXPECT_EQ(w->current_project_path, QStringLiteral("/old.qor"));
    EXPECT_TRUE(w->project_dirty);
    // An empty path is answered with false, and the window's path and mark are left as they were.
    EXPECT_FALSE(qortest::saveProject(w, QString()));

    // A bundle whose folder cannot be made fails alike and leaves no file.
    EXPECT_FALSE(qortest::saveProject(w, file("plain/bundle.ZIP")));
    EXPECT_FALSE(QFileInfo::exists(file("plain/bundle.ZIP")));
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Project Save Failed"));
    EXPECT_EQ(prompter->asked.back().text, QStringLiteral("The project could not be saved."));
    EXPECT_TRUE(w->project_dirty);

    // Any extension other than .zip, or none, writes a project file right there.
    EXPECT_TRUE(qortest::saveProject(w, file("project.data")));
    EXPECT_TRUE(ProjectDatabaseService::is_project_file(file("project.data")));
    // This is the project that was current before the save, not the file just written. The source
    // path is thus taken before the window moves on to its new path.
    EXPECT_EQ(ProjectDatabaseService::read_project(file("project.data")).metadata.value("source_project_path",
                                                                                        std::string()),
              "/old.qor");

    // The snapshot and the size of the undo stack are taken after the successful save. A declined
    // load or reset must leave both as they are, so a point pushed before the answer is known
    // would fail the test.
    const ProjectState before = w->build_project_state_snapshot();
    const size_t points = w->undo_history->undo_stack().size();
    prompter->buttons.push_back(QMessageBox::No);
    EXPECT_FALSE(qortest::loadProject(w, file("project.data")));
    prompter->buttons.push_back(QMessageBox::No);
    w->click_Reset();
    EXPECT_EQ(w->undo_history->undo_stack().size(), points);
    EXPECT_EQ(w->build_project_state_snapshot(), before);
    // Closing the box is not a Yes either.
    prompter->asked.clear();
    // No answer is queued for this question, which the prompter treats as a box closed without a
    // choice.
    EXPECT_FALSE(qortest::loadProject(w, file("project.data")));
    EXPECT_EQ(w->build_project_state_snapshot(), before);
}

namespace {

// A file system of a few hundred kilobytes of its own for the scope, where
// the tests may mount (root); active() is false elsewhere.
class SmallDisk {
public:
    explicit SmallDisk(const QString &folder) : path_(QFile::encodeName(folder)) {
        // The user is checked first, so an ordinary user attempts no mount. The result is stored
        // because the destructor may unmount only what was mounted here; otherwise it could detach
        // a mount made by someone else.
        active_ = ::geteuid() == 0 && ::mount("tmpfs", path_.constData(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallDisk() {
        // MNT_DETACH takes the file system out of the folder tree even if a file on it is still
        // open, so a failed test leaves no mount behind.
        if (active_) ::umount2(path_.constData(), MNT_DETACH);
    }
    bool active() const { return active_; }

private:
    // The path is kept as bytes in the file system's encoding, because both the mount and the
    // later unmount take a plain C string and need the same one.
    QByteArray path_;
    bool active_ = false;
};

} // namespace

// A save on a full disk says so, and that the project file already there is
// unchanged; nothing is left beside it.
TEST_F(ProjectWindow, FullDiskIsNamedAndTheOldFileStays) {
    QTemporaryDir mount_point;
    // The disk is declared after the temporary folder and so goes first at the end of the test.
    // The folder can then be removed, which would fail while something is mounted on it.
    SmallDisk disk(mount_point.path());
    if (!disk.active()) GTEST_SKIP() << "no right to mount a small file system here";
    const QString path = mount_point.filePath(QStringLiteral("full.qor"));
    ProjectState old_doc;
    old_doc.units.insert(QStringLiteral("K"), rows_for("K", 2));
    old_doc.unit_order = {QStringLiteral("K")};
    // The old project has to be written before the filler, while there is still room for it. It is
    // the file that the failed save must leave alone.
    ProjectDatabaseService::write_project(path, old_doc);
    const QByteArray before = qortest::readFile(path);
    {
        QFile filler(mount_point.filePath(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // QFile collects writes in a buffer, so a full disk may show itself only when the buffer
        // is handed on. The flush in each round makes the loop end at the first block that no
        // longer fits.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    fill_document();
    EXPECT_FALSE(qortest::saveProject(w, path));
    ASSERT_FALSE(prompter->asked.empty());
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Project Save Failed"));
    EXPECT_EQ(prompter->asked.back().text,
              QStringLiteral("The project could not be saved.\nThere is not enough free space on the disk of %1.\n"
                             "The file that was already there is unchanged.")
                  .arg(mount_point.path()));
    // Comparing the bytes catches a save that opens and empties the target first. The listing
    // after it includes hidden files, so a temporary file left beside the target would show up as
    // a third name.
    EXPECT_EQ(qortest::readFile(path), before);
    EXPECT_EQ(QDir(mount_point.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"filler", "full.qor"}));
}

// The recovery copy is a save on the side: it records where the document came from without
// becoming the current project. The second half loads it into an emptied window and expects the
// document, the workbook path and the mark of unsaved changes back.
TEST_F(ProjectWindow, RecoveryModeKeepsPathsInTheFileAndAsksNothing) {
    fill_document();
    w->current_excel_source_path = QStringLiteral("/books/line.xlsx");
    const QString copy = file("recovery.qor");
    // The command is started here directly, with true for the recovery mode, and reports its end
    // through `done`. The test goes on only when that has been called.
    ASSERT_TRUE(qortest::finishes(
        [&](qor::CommandDone done) { w->analysis_controller->save_project_to_path(copy, true, std::move(done)); }));
    EXPECT_TRUE(prompter->asked.empty());
    // The path stays empty although a file was written. Adopting it would make the next ordinary
    // save go into the recovery copy.
    EXPECT_TRUE(w->current_project_path.isEmpty());
    EXPECT_EQ(w->current_excel_source_path, QStringLiteral("/books/line.xlsx"));
    const auto meta = ProjectDatabaseService::read_project(copy).metadata;
    EXPECT_EQ(meta.value("recovery", false), true);
    // The fallback "?" tells a key that is missing from one stored as empty. Empty is expected, as
    // no project was open.
    EXPECT_EQ(meta.value("source_project_path", std::string("?")), "");
    EXPECT_EQ(meta.value("source_excel_path", std::string()), "/books/line.xlsx");

    // A user save stores the workbook it came from, then forgets it.
    const QString user = file("user.qor");
    ASSERT_TRUE(qortest::saveProject(w, user));
    EXPECT_EQ(ProjectDatabaseService::read_project(user).metadata.value("source_excel_path", std::string()),
              "/books/line.xlsx");
    EXPECT_TRUE(w->current_excel_source_path.isEmpty());

    const ProjectState saved = w->build_project_state_snapshot();
    prompter->buttons.push_back(QMessageBox::Yes);
    w->click_Reset();
    // A reset keeps the project path, here that of the user save. It is cleared by hand so that
    // the check after the recovery load shows an empty path and not a leftover one.
    w->current_project_path.clear();
    const size_t points = w->undo_history->undo_stack().size();
    prompter->asked.clear();
    qor::i18n::set_language(QStringLiteral("Korean"));
    ASSERT_TRUE(qortest::loadProject(w, copy, true));
    // Nothing is asked; only the document's missing videos are told of.
    for (const auto &a : prompter->asked)
        EXPECT_EQ(a.title, qor::i18n::tr_ui(QStringLiteral("title_video_error"))) << a.text.toStdString();
    // Unlike an ordinary load, a recovery load adds no undo point, so an undo does not lead back
    // to the empty window before it.
    EXPECT_EQ(w->undo_history->undo_stack().size(), points);
    EXPECT_EQ(w->lbl_excel_file->text(), QStringLiteral("복구됨: ") + copy);
    EXPECT_TRUE(w->current_project_path.isEmpty());
    // The user save above had cleared this path, so the value can only come from the metadata of
    // the recovery copy.
    EXPECT_EQ(w->current_excel_source_path, QStringLiteral("/books/line.xlsx"));
    // The recovered document exists in no project file the user saved, so it must count as changed
    // right away.
    EXPECT_TRUE(w->project_dirty);
    EXPECT_EQ(w->build_project_state_snapshot(), saved);
}

TEST_F(ProjectWindow, MessagesFollowTheLanguage) {
    fill_document();
    qor::i18n::set_language(QStringLiteral("Chinese"));
    const QString path = file("zh.qor");
    ASSERT_TRUE(qortest::saveProject(w, path));
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("项目已保存"));
    EXPECT_EQ(prompter->asked.back().text, QStringLiteral("QOR 项目已保存。\n") + path);
    prompter->buttons.push_back(QMessageBox::Yes);
    ASSERT_TRUE(qortest::loadProject(w, path));
    // The question is looked for anywhere in the list because it is not the last box: the report
    // of success follows it, and boxes about missing videos may appear too.
    EXPECT_TRUE(std::any_of(prompter->asked.begin(), prompter->asked.end(),
                            [](const auto &a) { return a.title == QStringLiteral("加载项目"); }));
    EXPECT_EQ(prompter->asked.back().text, QStringLiteral("QOR 项目已加载。"));
    qor::i18n::set_language(QStringLiteral("Korean"));
    prompter->buttons.push_back(QMessageBox::Yes);
    EXPECT_FALSE(qortest::loadProject(w, file("none.qor")));
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("프로젝트 불러오기 실패"));
}

// A record is built by hand with gaps, strays and odd values and applied directly, without a file.
// The expectations fix what becomes of each: names without rows are dropped, missing entries get
// defaults, and settings that cannot be read leave the widget alone.
TEST_F(ProjectWindow, ApplyRulesOrderUnitToSelectFiltersAndLobSettings) {
    fill_document();
    ProjectState s;
    s.units.insert(QStringLiteral("P"), rows_for("P", 2));
    s.units.insert(QStringLiteral("Q"), rows_for("Q", 1));
    s.unit_order = {QStringLiteral("ghost"), QStringLiteral("Q")};  // misses P, names a unit without rows
    // The three entries come down to one: " L1 " is trimmed to "L1", which is then the same as the
    // second, and the empty one is dropped.
    s.lob_filter_states.insert(QStringLiteral("line"), {QStringLiteral(" L1 "), QStringLiteral("L1"), QString()});
    // A unit on L1 keeps that value among the filter's options.
    s.line_settings_catalog[QStringLiteral("L1")];
    s.unit_line_assignments.insert(QStringLiteral("Q"), {QStringLiteral("L1"), {}, {}});
    // The filter knows the levels line, model and section. A key outside these is not carried
    // over, while the two that the record lacks are added.
    s.lob_filter_states.insert(QStringLiteral("other"), {QStringLiteral("x")});
    // A fraction in a whole-number setting is cut off and not rounded: "3.9" gives 3.
    s.lob_settings.insert(QStringLiteral("visible_count"), QStringLiteral("3.9"));
    s.lob_settings.insert(QStringLiteral("tt_target"), QStringLiteral("not a number"));
    s.lob_settings.insert(QStringLiteral("headcount"), QString());
    // The widget needs a known value first. Only then does finding 12.5 afterwards prove that the
    // unreadable text was passed over and not taken as 0.
    w->spin_lob_tt_target->setValue(12.5);
    // The unit asked for does not exist, so the first of the repaired order is chosen. "ghost" has
    // no rows and falls out, Q stays, and P is appended because the order missed it, which makes Q
    // the first.
    w->_apply_project_state(s, {}, QStringLiteral("lbl"), QStringLiteral("nobody"));
    EXPECT_EQ(w->unit_order, (QStringList{"Q", "P"}));
    EXPECT_EQ(w->current_unit, QStringLiteral("Q"));
    // P has neither a video path nor a rotation in the record. The fallbacks "?" and -1 would show
    // if the entries were merely absent, so the apply must have created an empty path and a
    // rotation of 0.
    EXPECT_EQ(w->Video_paths.value("P", QStringLiteral("?")), QString());
    EXPECT_EQ(w->Video_rotations.value("P", -1), 0);
    EXPECT_EQ(w->lob_filter_states.keys(), (std::vector<QString>{"line", "model", "section"}));
    EXPECT_EQ(w->lob_filter_states.value("line"), QSet<QString>{QStringLiteral("L1")});
    EXPECT_EQ(w->spin_lob_visible_count->value(), 3);
    EXPECT_EQ(w->spin_lob_tt_target->value(), 12.5);  // unreadable: unchanged
    EXPECT_EQ(w->spin_lob_headcount->value(), 0);     // empty counts as 0
    EXPECT_EQ(w->spin_lob_recovery_rate->value(), 90.5);  // absent: unchanged
    EXPECT_EQ(w->lbl_excel_file->text(), QStringLiteral("lbl"));
    EXPECT_EQ(w->ai_analysis_current_unit, w->AI_ANALYSIS_SESSION_KEY);
    EXPECT_TRUE(w->ai_video_paths.isEmpty());

    // The same record is applied again, now with a unit that exists, and the choice wins over the
    // first of the order.
    w->_apply_project_state(s, {}, QString(), QStringLiteral("P"));
    EXPECT_EQ(w->current_unit, QStringLiteral("P"));

    struct Flag {
        const char *text;
        bool checked;
    };
    // The words yes, on and true count as set whatever their case and the spaces around them, and
    // so does a number other than zero, negative or fractional. Zero in either spelling, empty
    // text and other words count as not set.
    for (const Flag &f : {Flag{"yes", true}, Flag{" ON ", true}, Flag{"True", true}, Flag{"2", true},
                          Flag{"-0.5", true}, Flag{"0", false}, Flag{"", false}, Flag{"maybe", false},
                          Flag{"0.0", false}}) {
        SCOPED_TRACE(f.text);
        // The box starts in the opposite state, so a setting that was ignored cannot pass by
        // chance.
        w->chk_lob_worst_1->setChecked(!f.checked);
        qor::LobSettings settings;
        settings.insert(QStringLiteral("worst1_on"), QString::fromUtf8(f.text));
        w->analysis_controller->apply_lob_settings_dict(settings);
        EXPECT_EQ(w->chk_lob_worst_1->isChecked(), f.checked);
    }

    // An empty record empties the document and its views.
    w->_apply_project_state(ProjectState{}, {}, QString());
    EXPECT_TRUE(w->units.empty());
    EXPECT_TRUE(w->current_unit.isEmpty());
    EXPECT_EQ(w->unit_list_widget->rowCount(), 0);
    EXPECT_EQ(w->TableWidget_QOR->rowCount(), 0);
    EXPECT_TRUE(w->lbl_playlist->text().isEmpty());
    EXPECT_TRUE(w->TableWidget_QOR->styleSheet().contains(QStringLiteral("QOR.jpg")));
}

} // namespace

// The buttons return while their file work may still be running as a job, so each click is
// followed by a wait before anything is checked. The picks for the file dialogs and the answers to
// the boxes come from two separate queues.
TEST_F(ProjectWindow, SaveAndLoadButtonsGoThroughTheDialogs) {
    fill_document();
    // A name without extension becomes a project file.
    prompter->files.push_back({file(QStringLiteral("through_dialog"))});
    w->click_excel_save();
    ASSERT_TRUE(qortest::waitForJobs());
    const QString saved = file(QStringLiteral("through_dialog.qor"));
    ASSERT_TRUE(QFileInfo::exists(saved));
    EXPECT_EQ(w->current_project_path, saved);

    // The units are taken away directly, without a reset, so their return can only be the work of
    // the load. Both the rows and the order are cleared, as the two belong together.
    w->units.clear();
    w->unit_order.clear();
    prompter->files.push_back({saved});
    prompter->buttons.push_back(QMessageBox::Yes);  // the load's own question
    w->click_excel_load();
    ASSERT_TRUE(qortest::waitForJobs());
    EXPECT_EQ(w->unit_order, (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));

    // A workbook that is not there: the read-failure box, the document stays.
    const int asked = static_cast<int>(prompter->asked.size());
    prompter->files.push_back({file(QStringLiteral("book.xlsx"))});
    prompter->buttons.push_back(QMessageBox::Yes);
    w->click_excel_load();
    ASSERT_TRUE(qortest::waitForJobs());
    ASSERT_GT(static_cast<int>(prompter->asked.size()), asked + 1);
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Project Data Load Failed"));
    EXPECT_TRUE(prompter->asked.back().text.endsWith(QStringLiteral("book.xlsx")));
    EXPECT_EQ(w->unit_order.size(), 3);

    // Cancelled dialogs change nothing.
    w->click_excel_save();
    w->click_excel_load();
    EXPECT_EQ(w->current_project_path, saved);
}

// ---- data files: Load and Add of several files, merged

namespace {

// The workbook is written by the application's own export, so the load is tested against the
// layout it produces. The headers are taken from the English list whatever the current language
// is.
void write_book(const QString &path, const ProjectState &s) {
    qor::ExcelService::write_project_workbook(
        path, s, qor::i18n::tr_list_in(qor::i18n::kEnglish, QStringLiteral("header")),
        [](const WorkRow &r) { return qor::normalize_unit_row(r); }, &CWidget::normalize_ai_target_type,
        qor::COL_VALID, qor::COL_CYCLE, qor::COL_INTERVAL, qor::COL_TYPE, {});
}

// The same name is used as the key in each store, so a merge that renames the unit has to carry
// its rows, paths, rotation, description, report and order along. The description also goes into
// the report: "from B" gives "from B report".
ProjectState one_unit(const QString &name, int rows, const QString &description) {
    ProjectState s;
    s.unit_order = {name};
    s.units.insert(name, rows_for(name, rows));
    s.video_paths.insert(name, QString());
    s.video_rotations.insert(name, 0);
    s.process_descriptions.insert(name, description);
    s.ai_reports.insert(name, description + QStringLiteral(" report"));
    s.ai_report_order = {name};
    return s;
}

} // namespace

// Both workbooks hold a unit P1. The merge keeps the first name and calls the second P1_1, and
// what belongs to the second unit has to follow it under the new name. The load as a whole must
// cost the user one undo step.
TEST_F(ProjectWindow, LoadOfSeveralWorkbooksMergesWithRenamesAndOneUndoPoint) {
    fill_document();
    const ProjectState before = w->build_project_state_snapshot();
    const QString a = file("A.xlsx"), b = file("B.xlsx");
    write_book(a, one_unit("P1", 2, "from A"));
    write_book(b, one_unit("P1", 3, "from B"));

    const size_t undo_before = w->undo_history->undo_stack().size();
    prompter->buttons.push_back(QMessageBox::Yes);
    // The blank path in the middle is dropped before counting, so the question and the report both
    // speak of two files.
    ASSERT_TRUE(qortest::loadDataFiles(w, {a, QStringLiteral("  "), b}));
    EXPECT_EQ(prompter->asked.front().title, QStringLiteral("Load Confirmation"));
    EXPECT_EQ(prompter->asked.front().text,
              QStringLiteral("Do you want to load 2 selected QOR/Excel files?\nAll current work-in-progress data will "
                             "be replaced with the merged file data."));
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Project Data Load Complete"));
    EXPECT_EQ(prompter->asked.back().text, QStringLiteral("2 QOR/Excel files were loaded successfully."));

    EXPECT_EQ(w->unit_order, QStringList({"P1", "P1_1"}));
    EXPECT_EQ(w->units.value("P1_1").size(), 3u);
    // The name is stored in each row as well as in the key, so renaming the key alone would leave
    // rows that claim to belong to P1.
    for (const WorkRow &r : w->units.value("P1_1")) EXPECT_EQ(r.unit, QStringLiteral("P1_1"));
    EXPECT_EQ(w->process_descriptions.value("P1_1"), QStringLiteral("from B"));
    EXPECT_EQ(w->ai_reports.value("P1_1"), QStringLiteral("from B report"));
    EXPECT_EQ(w->current_unit, QStringLiteral("P1"));
    EXPECT_EQ(w->TableWidget_QOR->rowCount(), 2);
    EXPECT_EQ(w->lbl_excel_file->text(), QStringLiteral("2 files: A.xlsx, B.xlsx"));
    // A merge of two files belongs to no one file, so there is no project to save back to and no
    // workbook to remember. The result counts as changed because it exists nowhere on disk.
    EXPECT_TRUE(w->current_project_path.isEmpty());
    EXPECT_TRUE(w->current_excel_source_path.isEmpty());
    EXPECT_TRUE(w->project_dirty);
    EXPECT_FALSE(w->bulk_loading);
    EXPECT_FALSE(w->defer_lob_refresh);

    // One undo point brings the whole document back.
    ASSERT_EQ(w->undo_history->undo_stack().size(), undo_before + 1);
    w->undo_table_action();
    EXPECT_EQ(w->build_project_state_snapshot(), before);

    // A single workbook is remembered as the export's source.
    prompter->buttons.push_back(QMessageBox::Yes);
    ASSERT_TRUE(qortest::loadDataFiles(w, {a}));
    EXPECT_EQ(w->current_excel_source_path, a);
    EXPECT_EQ(prompter->asked.back().text, QStringLiteral("QOR/Excel load successful!"));
}

// A load's apply lays out what is shown, not what is hidden: with the LOB tab
// not current, the load and its undo leave the tab's widgets alone (they are
// laid out when the tab is next shown), while the LOB model holds the loaded
// arrangement at once, as a save right after the load writes it.
TEST_F(ProjectWindow, LoadAndItsUndoLayOutNoHiddenLobTab) {
    fill_document();
    // The LOB tab is made current before the save so that its arrangement exists and the file has
    // layout rows to carry. The check that they are not empty keeps the later comparisons from
    // passing on two empty lists.
    w->tabs->setCurrentWidget(w->lob_tab);
    const QString path = file("arranged.qor");
    ASSERT_TRUE(qortest::saveProject(w, path));
    const qor::LobLayoutRows saved = ProjectDatabaseService::read_project(path).lob_layout_rows;
    ASSERT_FALSE(saved.empty());
    prompter->buttons.push_back(QMessageBox::Yes);
    w->click_Reset();
    w->tabs->setCurrentWidget(w->analysis_tab);

    // The reset has already run and the tab has been left, so the counter covers what the load,
    // the undo and the redo do from here on.
    const int refreshes = w->lob_full_refresh_count;
    prompter->buttons.push_back(QMessageBox::Yes);
    ASSERT_TRUE(qortest::loadProject(w, path));
    // Refreshes may be queued for later in the event loop. Letting it run first means that a late
    // layout of the hidden tab is counted too.
    settle();
    EXPECT_EQ(w->lob_full_refresh_count, refreshes) << "the hidden LOB tab was laid out";
    EXPECT_EQ(w->export_lob_layout_rows(), saved);
    w->undo_table_action();
    settle();
    EXPECT_EQ(w->lob_full_refresh_count, refreshes) << "the undo laid out the hidden LOB tab";
    w->redo_table_action();
    settle();
    EXPECT_EQ(w->lob_full_refresh_count, refreshes);
    EXPECT_EQ(w->export_lob_layout_rows(), saved);

    // Showing the tab performs the put-off layout once, during the change of tab itself: the
    // counter is read straight after, without letting the event loop run. Three changes while it
    // was hidden do not add up to three layouts.
    w->tabs->setCurrentWidget(w->lob_tab);
    EXPECT_EQ(w->lob_full_refresh_count, refreshes + 1);
    EXPECT_EQ(w->export_lob_layout_rows(), saved);
}

// Adding a workbook reads and merges it on a worker: the event loop turns,
// the window's input is held back and the document stays as it is until the
// merged one is applied.
TEST_F(ProjectWindow, WorkbookAddReadsAndMergesOnAWorkerWhileTheWindowGoesOn) {
    fill_document();
    const QString book = file("more_z.xlsx");
    write_book(book, one_unit("Z", 2, "added Z"));
    // Both flags are atomic because the worker sets one and waits on the other while the window's
    // thread does the reverse.
    std::atomic_bool worker_waiting{false};
    std::atomic_bool released{false};
    // The probe runs on the worker's own thread and holds it there, which keeps the job unfinished
    // for as long as the checks need. Jobs with another name pass through without waiting.
    qor::BackgroundJob::set_worker_probe([&](const QString &name) {
        if (name != QStringLiteral("data file read")) return;
        worker_waiting = true;
        // The limit keeps a blocked window from hanging the test: after 60 seconds the worker goes
        // on by itself, the timer has never seen it waiting, and the checks at the end fail.
        QDeadlineTimer limit(60000);
        while (!released && !limit.hasExpired()) QThread::msleep(1);
        worker_waiting = false;
    });
    // The probe refers to local variables of this test, so it has to be removed before they go
    // away, also when an assertion leaves the test early. Being declared after them, the guard is
    // destroyed first.
    struct Probe {
        ~Probe() { qor::BackgroundJob::set_worker_probe(nullptr); }
    } probe;
    bool ticked_while_held = false, close_held_back = false, document_kept = false;
    QTimer tick;
    // An interval of zero lets the timer fire whenever the event loop is free. Until the worker
    // has arrived in the probe, the handler returns at once and simply tries again.
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!worker_waiting) return;
        ticked_while_held = true;
        // Refused with the word that a task still runs, never dropped.
        const qsizetype quit_boxes = boxes_titled(QStringLiteral("Quit"));
        // sendEvent delivers the close straight to the window and returns when it has been
        // handled, so both its refusal and the box it raised can be read on the next line.
        QCloseEvent close;
        QCoreApplication::sendEvent(w, &close);
        close_held_back = !close.isAccepted() && boxes_titled(QStringLiteral("Quit")) == quit_boxes + 1;
        document_kept = w->unit_order == QStringList({"A", "B", "C"});
        tick.stop();
        // The worker is let go last. Released earlier, it could finish the merge before the
        // document was looked at.
        released = true;
    });
    tick.start();
    prompter->buttons.push_back(QMessageBox::Yes);
    ASSERT_TRUE(qortest::addDataFiles(w, {book}));
    EXPECT_TRUE(ticked_while_held) << "the event loop did not run while the worker worked";
    EXPECT_TRUE(close_held_back);
    EXPECT_TRUE(document_kept);
    EXPECT_EQ(w->unit_order, QStringList({"A", "B", "C", "Z"}));
    EXPECT_EQ(prompter->progressOpen(), 0);
}

TEST_F(ProjectWindow, DataLoadWithoutUnitsShowsTheEmptyTablePicture) {
    fill_document();
    ASSERT_GT(w->TableWidget_QOR->rowCount(), 0);
    ASSERT_FALSE(w->TableWidget_QOR->styleSheet().contains(QStringLiteral("QOR.jpg")));
    // A workbook without units: the load leaves none.
    const QString book = file("empty.xlsx");
    // An empty record still makes a valid workbook, so the load succeeds. The document is then
    // replaced by one without units, which is not the same as a failed load that leaves the old
    // one.
    write_book(book, ProjectState{});
    prompter->buttons.push_back(QMessageBox::Yes);
    ASSERT_TRUE(qortest::loadDataFiles(w, {book}));
    EXPECT_TRUE(w->units.empty());
    EXPECT_TRUE(w->current_unit.isEmpty());
    EXPECT_EQ(w->TableWidget_QOR->rowCount(), 0);
    EXPECT_TRUE(w->TableWidget_QOR->styleSheet().contains(QStringLiteral("QOR.jpg")));
}

// A workbook from another program whose extra sheets are no processes: the
// load says which sheets it left out instead of only "successful", whether
// it comes as a workbook through the data-file load or under a project's
// name through the project load.
TEST_F(ProjectWindow, LoadThatLeftSheetsOutSaysSo) {
    struct Road {
        const char *file;
        bool project_load;
        const char *success;
    };
    // The same kind of workbook takes two roads. Under the name .qor it reaches the project load,
    // which therefore has to recognize a workbook by its content. A null success text stands for
    // that road's own translated message.
    const Road roads[] = {
        {"foreign.xlsx", false, "QOR/Excel load successful!"},
        {"foreign.qor", true, nullptr},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.file);
        const QString book = file(QString::fromLatin1(road.file));
        QProcess python;
        // The workbook is built with openpyxl and not with the application's export, so that it
        // has what a foreign file brings: a sheet without a work-table header. The sheet Notes is
        // empty and must be named in the report.
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys, openpyxl\n"
                                     "wb = openpyxl.Workbook()\n"
                                     "ws = wb.active\n"
                                     "ws.title = 'P1'\n"
                                     "ws.append(['Process', 'Cycle', 'Work Element', 'Start', 'End', 'Type'])\n"
                                     "ws.append(['P', 1, 'a', 0, 1.5, 'VA'])\n"
                                     "wb.create_sheet('Notes')\n"
                                     "wb.save(sys.argv[1])\n"),
                      book});
        ASSERT_TRUE(python.waitForFinished(120000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        prompter->buttons.push_back(QMessageBox::Yes);
        ASSERT_TRUE(road.project_load ? qortest::loadProject(w, book) : qortest::loadDataFiles(w, {book}));
        // The unit is named after the sheet, P1, and not after the text P in the Process column.
        EXPECT_EQ(w->unit_order, QStringList({"P1"}));
        ASSERT_FALSE(prompter->asked.empty());
        // The load succeeded, yet its box carries the warning icon because something was left out.
        // The success sentence comes first and the skipped sheet is listed below it.
        EXPECT_EQ(prompter->asked.back().icon, Prompter::Icon::Warning);
        const QString success = road.success
                                    ? QString::fromLatin1(road.success)
                                    : qor::i18n::tr_ui(QStringLiteral("msg_qor_project_was_loaded_successfully"));
        EXPECT_EQ(prompter->asked.back().text,
                  success + QStringLiteral("\n\nThe QOR/Excel data was loaded, but not everything in it "
                                           "was read as it stands:\n- Sheet \"Notes\" was skipped: it has no "
                                           "work-table header (such as Start, End, Type)."));
    }
}

// Names clash twice in a chain. The added A meets the document's A and becomes A_1; the file's own
// A_1 then finds that name taken and becomes A_1_1. Units that were already there keep their
// names, data and selection.
TEST_F(ProjectWindow, AddMergesProjectFilesAndWorkbooksKeepingTheCurrentUnit) {
    fill_document();
    w->current_unit = QStringLiteral("B");
    w->dataupdate();
    const QString project = file("more.qor");
    ProjectState more = one_unit("A", 1, "added A");
    more.units.insert(QStringLiteral("A_1"), rows_for("A_1", 2));
    more.unit_order.append(QStringLiteral("A_1"));
    ProjectDatabaseService::write_project(project, more);
    const QString book = file("more.xlsx");
    write_book(book, one_unit("Z", 1, "added Z"));

    prompter->buttons.push_back(QMessageBox::Yes);
    ASSERT_TRUE(qortest::addDataFiles(w, {project, book}));
    EXPECT_EQ(prompter->asked.front().title, QStringLiteral("Add Project Data"));
    EXPECT_EQ(prompter->asked.back().text, QStringLiteral("2 QOR/Excel file(s) were added successfully."));
    EXPECT_EQ(w->unit_order, QStringList({"A", "B", "C", "A_1", "A_1_1", "Z"}));
    // The description proves which unit got which name: A_1 is the one that was called A in the
    // added file, not the one that was called A_1 there.
    EXPECT_EQ(w->process_descriptions.value("A_1"), QStringLiteral("added A"));
    EXPECT_EQ(w->process_descriptions.value("B"), QStringLiteral("press fit"));
    EXPECT_EQ(w->Video_paths.value("A"), QStringLiteral("/videos/a.mp4"));
    EXPECT_EQ(w->current_unit, QStringLiteral("B"));
    EXPECT_EQ(w->TableWidget_QOR->rowCount(), 5);
    // "A" is listed in the order but has no report: it is not carried over.
    EXPECT_EQ(w->ai_report_order, QStringList({"B", "A_1", "Z"}));
}

// Several files are read as one request: a single bad file refuses them all, even when a good one
// was read before it. The box names the file at fault in its last line, and neither the document
// nor the undo stack changes.
TEST_F(ProjectWindow, DataFileFailuresChangeNothingAndSayWhich) {
    fill_document();
    const ProjectState before = w->build_project_state_snapshot();
    const QString good = file("good.xlsx");
    write_book(good, one_unit("P1", 2, "good"));
    const QString csv = file("table.csv");
    ASSERT_TRUE(qortest::writeFile(csv, "a,b\n"));
    const QString broken = file("broken.xlsx");
    // A workbook is a ZIP archive with its directory at the end, so the first 300 bytes keep the
    // start of one but cannot be opened.
    ASSERT_TRUE(qortest::writeFile(broken, qortest::readFile(good).left(300)));

    struct Case {
        QStringList paths;
        bool add;
        QString title;
        QString text;
    };
    // A workbook of the older Excel format, and one renamed .xlsx.
    const QByteArray ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    const QString xls = file("old.xls");
    ASSERT_TRUE(qortest::writeFile(xls, ole + QByteArray(2000, '\0')));
    // The name says .xlsx while the bytes are those of old.xls. It must get the same message, so
    // the format is told by content and not by extension.
    const QString xls_renamed = file("old.xlsx");
    ASSERT_TRUE(qortest::writeFile(xls_renamed, ole + QByteArray(2000, '\0')));
    const QString old_excel = QStringLiteral("This is a workbook in the older Excel format (.xls), which cannot be read. "
                                             "Save it as an Excel Workbook (.xlsx) and load that file.");
    const QString not_project = file("notes.qor");
    ASSERT_TRUE(qortest::writeFile(not_project, "some notes, long enough to be no database\n"));
    const QString load_failed = QStringLiteral("Project Data Load Failed"), add_failed = QStringLiteral("Project Data Add Failed");
    // The title follows the command, Load or Add, and the text follows the cause. Cases with a
    // good file in front or behind show that the position of the bad one makes no difference.
    const std::vector<Case> cases = {
        {{good, csv}, false, load_failed, "Invalid file format. Select a valid QOR or Excel file.\ntable.csv"},
        {{csv}, true, add_failed, "Invalid file format. Select a valid QOR or Excel file.\ntable.csv"},
        {{good, broken}, true, add_failed, "An error occurred while reading the QOR/Excel file.\nbroken.xlsx"},
        {{file("missing.xlsx")}, false, load_failed, "An error occurred while reading the QOR/Excel file.\nmissing.xlsx"},
        {{xls}, false, load_failed, old_excel + "\nold.xls"},
        {{good, xls_renamed}, true, add_failed, old_excel + "\nold.xlsx"},
        {{not_project, good}, true, add_failed, "The selected file is not a QOR project.\nnotes.qor"},
    };
    for (const Case &c : cases) {
        prompter->buttons.push_back(QMessageBox::Yes);
        const size_t undo_before = w->undo_history->undo_stack().size();
        EXPECT_FALSE(c.add ? qortest::addDataFiles(w, c.paths) : qortest::loadDataFiles(w, c.paths));
        EXPECT_EQ(prompter->asked.back().title, c.title);
        EXPECT_EQ(prompter->asked.back().icon, Prompter::Icon::Warning);
        EXPECT_EQ(prompter->asked.back().text, c.text);
        EXPECT_EQ(w->undo_history->undo_stack().size(), undo_before);
        EXPECT_EQ(w->build_project_state_snapshot(), before);
        EXPECT_FALSE(w->bulk_loading);
    }
    // Declining the question reads nothing.
    prompter->buttons.push_back(QMessageBox::No);
    // The file itself is readable, so it is the declined question that makes this return false.
    EXPECT_FALSE(qortest::addDataFiles(w, {good}));
    EXPECT_EQ(w->build_project_state_snapshot(), before);
}

TEST_F(ProjectWindow, BundleSaveAndLoadMakeTheExtractedProjectCurrent) {
    fill_document();
    const QString video = file("media/a.mp4");
    // A gets a real file, as a bundle can take along only videos that exist. Its content does not
    // matter, because it is copied and not played.
    ASSERT_TRUE(qortest::writeFile(video, "not really a video"));
    w->Video_paths.insert(QStringLiteral("A"), video);
    const ProjectState before = w->build_project_state_snapshot();

    // Any letter case of .zip writes a bundle.
    const QString zip = file("out/Line A.ZIP");
    ASSERT_TRUE(qortest::saveProject(w, zip));
    EXPECT_TRUE(ProjectDatabaseService::is_bundle_file(zip));
    EXPECT_EQ(w->current_project_path, zip);

    prompter->buttons.push_back(QMessageBox::Yes);
    // One bundle given to the data-file load is handled as a project: the box is the project
    // load's, and the window gets a project path instead of an unnamed merge.
    ASSERT_TRUE(qortest::loadDataFiles(w, {zip}));
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Project Loaded"));
    // The bundle is unpacked beside itself, into a folder with its base name, and the project file
    // in it has that name too. The label goes on showing the bundle the user picked.
    const QString extracted = file("out/Line A/Line A.qor");
    EXPECT_EQ(w->current_project_path, extracted);
    EXPECT_EQ(w->lbl_excel_file->text(), zip);
    EXPECT_EQ(w->Video_paths.value("A"), file("out/Line A/videos/a.mp4"));
    EXPECT_EQ(w->Video_paths.value("B"), QStringLiteral("/videos/b.mp4"));  // no file: kept as stored
    // The AI video of the same base name is found among the extracted copies.
    EXPECT_EQ(w->ai_video_paths, QStringList({file("out/Line A/videos/a.mp4"), QStringLiteral("/videos/extra.mp4")}));
    // The video paths now point to the extracted copies and were checked above. They are set back
    // to the old ones so that one comparison covers all the rest of the record.
    ProjectState after = w->build_project_state_snapshot();
    after.video_paths = before.video_paths;
    after.ai_video_paths = before.ai_video_paths;
    EXPECT_EQ(after, before);
}

// Save, bundle save and load run their file work on a worker: a timer of the
// window fires while the worker is held mid-job, the progress dialog is open
// exactly then (without Cancel, saying why), and a close of the window is
// refused meanwhile, with a word.
TEST_F(ProjectWindow, SaveBundleAndLoadRunOnAWorkerWhileTheWindowGoesOn) {
    fill_document();
    std::atomic_bool worker_waiting{false};
    std::atomic_bool released{false};
    qor::BackgroundJob::set_worker_probe([&](const QString &name) {
        // All four jobs have names that begin with "project ", and other jobs are let through.
        if (!name.startsWith(QStringLiteral("project "))) return;
        worker_waiting = true;
        QDeadlineTimer limit(60000);
        while (!released && !limit.hasExpired()) QThread::msleep(1);
        worker_waiting = false;
    });
    struct Probe {
        ~Probe() { qor::BackgroundJob::set_worker_probe(nullptr); }
    } probe;

    const QString qor_path = file("io/p.qor");
    const QString zip_path = file("io/p.zip");
    struct Case {
        const char *name;
        QString title;
        QString step;
        std::function<bool()> run;
    };
    // The order matters, since the two loads read the files that the two saves before them wrote.
    // The loads queue a Yes just before they run, while the saves ask nothing.
    const std::vector<Case> cases = {
        {"save", "Saving Project", "Writing the project file", [&] { return qortest::saveProject(w, qor_path); }},
        {"bundle save", "Saving Project", "Writing the project bundle", [&] { return qortest::saveProject(w, zip_path); }},
        {"load", "Loading Project", "Reading the project file",
         [&] {
             prompter->buttons.push_back(QMessageBox::Yes);
             return qortest::loadProject(w, qor_path);
         }},
        {"bundle load", "Loading Project", "Extracting the project bundle",
         [&] {
             prompter->buttons.push_back(QMessageBox::Yes);
             return qortest::loadProject(w, zip_path);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The flag still stands from the case before. Left at true, it would let the next worker
        // through the probe at once, and the timer might never find it waiting.
        released = false;
        bool ticked_while_held = false;
        bool dialog_open_then = false;
        bool close_held_back = false;
        // Each case has its own timer, because the handler refers to the flags of this round. Both
        // end together when the round is over.
        QTimer tick;
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (!worker_waiting) return;
            ticked_while_held = true;
            // The dialog is counted while the worker is held. A dialog opened only before or after
            // the real work would not be seen here.
            dialog_open_then = prompter->progressOpen() == 1;
            // Refused with the word that a task still runs, never dropped.
            const qsizetype quit_boxes = boxes_titled(QStringLiteral("Quit"));
            QCloseEvent close;
            QCoreApplication::sendEvent(w, &close);
            close_held_back = !close.isAccepted() && boxes_titled(QStringLiteral("Quit")) == quit_boxes + 1;
            tick.stop();
            released = true;
        });
        tick.start();
        // The list of dialogs grows over all the cases, so each case must add exactly one, and the
        // newest is read from the back.
        const size_t progress_before = prompter->progress.size();
        ASSERT_TRUE(c.run());
        EXPECT_TRUE(ticked_while_held) << "the event loop did not run while the worker worked";
        EXPECT_TRUE(dialog_open_then);
        EXPECT_TRUE(close_held_back);
        EXPECT_EQ(prompter->progressOpen(), 0) << "the progress dialog stayed open";
        ASSERT_EQ(prompter->progress.size(), progress_before + 1);
        const auto shown = prompter->progress.rbegin();
        EXPECT_EQ(shown->title, c.title);
        EXPECT_TRUE(shown->text.contains(c.step)) << shown->text.toStdString();
        EXPECT_TRUE(shown->text.contains(QStringLiteral("cannot be cancelled"))) << shown->text.toStdString();
        EXPECT_FALSE(shown->cancellable);
    }
    // The last case loaded io/p.zip, so the current project is the one unpacked into the folder
    // io/p, no longer the io/p.qor saved at the start.
    EXPECT_EQ(w->current_project_path, file("io/p/p.qor"));
}

namespace {

// ASSERT leaves only this helper and not the test that called it. A script that failed is recorded
// as a failure, but the caller goes on and may then fail again over the file it does not find.
// waitForFinished is also false when Python could not be started.
void run_python_script(const QString &script, const QStringList &args) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    ASSERT_TRUE(python.waitForFinished(120000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
}

} // namespace

// Units loaded with the same rows read the same figures, whichever of them
// the table shows and whatever case their types were typed in: every unit's
// rows are chained as they arrive, and "va" counts as VA.
TEST_F(ProjectWindow, LoadedUnitsReadAlikeWhicheverIsShownOrHowTheyAreTyped) {
    const QString book = file("alike.xlsx");
    // The rows overlap: row i runs from i to i + 1.5 with an interval of 1.5, while the next
    // starts at i + 1. The three sheets have the same times and differ only in the case and the
    // spaces of their types.
    run_python_script(QStringLiteral("import sys, openpyxl\n"
                                     "wb = openpyxl.Workbook()\n"
                                     "wb.remove(wb.active)\n"
                                     "for name, types in (('Shown', ['VA', 'BVA', 'NVA']), ('Copy', ['VA', 'BVA', 'NVA']),\n"
                                     "                    ('Lower', ['va', ' bva', 'Nva '])):\n"
                                     "    ws = wb.create_sheet(name)\n"
                                     "    ws.append(['Process', 'Cycle', 'Work Element', 'Start', 'End', 'Interval', 'Type'])\n"
                                     "    for i in range(10):\n"
                                     "        ws.append(['P', 1, 'w%d' % i, float(i), i + 1.5, 1.5, types[i % 3]])\n"
                                     "wb.save(sys.argv[1])\n"),
                      {book});
    prompter->buttons.push_back(QMessageBox::Yes);
    ASSERT_TRUE(qortest::loadDataFiles(w, {book}));
    ASSERT_EQ(w->unit_order, QStringList({"Shown", "Copy", "Lower"}));
    ASSERT_EQ(w->current_unit, QStringLiteral("Shown"));
    const auto summary = w->lob_model.get_lob_summary_rows(w->unit_order);
    ASSERT_EQ(summary.size(), 3u);
    for (const QString &unit : w->unit_order) {
        SCOPED_TRACE(unit.toStdString());
        const WorkRows rows = w->units.value(unit);
        ASSERT_EQ(rows.size(), 10u);
        // Chaining moves each end to the start of the next row: row 0 ends at 1.0 instead of 1.5
        // and its interval drops to 1.0. The last row has no successor and is left out of the
        // loop.
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(rows[i].end, rows[i + 1].start) << i;
            EXPECT_EQ(rows[i].interval, 1.0) << i;
        }
        EXPECT_EQ(qor::work_type_class(rows[0].type), "VA");
        EXPECT_EQ(qor::work_type_class(rows[1].type), "BVA");
        EXPECT_EQ(qor::work_type_class(rows[2].type), "NVA");
        const auto rep = qor::get_unit_representative_cycle_info(*w, unit);
        EXPECT_EQ(rep.cycle, 1);
        // Nine chained rows of 1.0 and the last with its full 1.5 give 10.5. Without chaining, the
        // sum would be 15.
        EXPECT_DOUBLE_EQ(rep.duration, 10.5);
    }
    // The first unit is the one on show, so comparing the others with it finds figures that depend
    // on whether a unit was opened in the table.
    for (size_t i = 1; i < summary.size(); ++i) {
        EXPECT_DOUBLE_EQ(summary[i].total, summary[0].total) << i;
        EXPECT_DOUBLE_EQ(summary[i].VA, summary[0].VA) << i;
        EXPECT_DOUBLE_EQ(summary[i].BVA, summary[0].BVA) << i;
        EXPECT_DOUBLE_EQ(summary[i].NVA, summary[0].NVA) << i;
    }
    // Equal figures would also come out if no type were recognized at all and each sum were 0.
    // Index 2 is the unit Lower, whose types are typed irregularly, so its sums must be above
    // zero.
    EXPECT_GT(summary[2].VA, 0.0);
    EXPECT_GT(summary[2].NVA, 0.0);
}

// A workbook whose rows hold nothing of a work table, and one that names a
// sheet part many times, are refused with their reason; neither is
// "successful", and the document stays as it was.
TEST_F(ProjectWindow, WorkbooksOfNothingOrOnePartManyTimesAreRefusedWithTheReason) {
    fill_document();
    const ProjectState before = w->build_project_state_snapshot();
    // The packages are put together by hand from their XML parts. The first has 3000 rows with one
    // number each in the last possible column, XFD, and no header. The second has three sheet
    // entries that share one relationship and so lead to the same part, which does hold a proper
    // header.
    run_python_script(
        QStringLiteral(
            "import sys, os, zipfile\n"
            "NS = 'xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"'\n"
            "def book(path, sheets, data):\n"
            "    z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)\n"
            "    z.writestr('[Content_Types].xml', '<Types "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>')\n"
            "    z.writestr('xl/workbook.xml', '<workbook %s><sheets>%s</sheets></workbook>' % (NS, ''.join(\n"
            "        '<sheet name=\"P%d\" sheetId=\"%d\" r:id=\"rId1\"/>' % (i, i + 1) for i in range(sheets))))\n"
            "    z.writestr('xl/_rels/workbook.xml.rels', '<Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet1.xml\"/></Relationships>')\n"
            "    z.writestr('xl/worksheets/sheet1.xml', '<worksheet %s><sheetData>%s</sheetData></worksheet>' % (NS, data))\n"
            "    z.close()\n"
            "book(sys.argv[1], 1, ''.join('<row r=\"%d\"><c r=\"XFD%d\"><v>%d</v></c></row>' % (r, r, r) for r in "
            "range(1, 3001)))\n"
            "book(sys.argv[2], 3, '<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Start</t></is></c><c r=\"B1\" "
            "t=\"inlineStr\"><is><t>End</t></is></c><c r=\"C1\" t=\"inlineStr\"><is><t>Type</t></is></c></row>')\n"),
        {file("wide.xlsx"), file("repeated.xlsx")});
    struct Case {
        QString path;
        QString title;
        QString text;
    };
    // The two refusals differ in kind: the first file holds nothing that looks like a work table,
    // while the second is stopped for the way it names its parts, although the sheet itself could
    // be read.
    const std::vector<Case> cases = {
        {file("wide.xlsx"), "Project Data Load Failed",
         "Invalid file format. Select a valid QOR or Excel file.\nwide.xlsx"},
        {file("repeated.xlsx"), "Project Data Load Failed",
         "The workbook was not read: its sheets \"P0\", \"P1\", \"P2\" all name the same part "
         "\"xl/worksheets/sheet1.xml\". A workbook names each sheet part once.\nrepeated.xlsx"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        prompter->buttons.push_back(QMessageBox::Yes);
        EXPECT_FALSE(qortest::loadDataFiles(w, {c.path}));
        EXPECT_EQ(prompter->asked.back().title, c.title);
        EXPECT_EQ(prompter->asked.back().text, c.text);
        EXPECT_EQ(w->build_project_state_snapshot(), before);
    }
}

// The status line under the classification tells of the document shown: a
// workbook or project loaded, a reset and an undo of either put it back at
// "Ready", in the current language.
TEST_F(ProjectWindow, StatusLineStartsOverWithEveryReplacedDocument) {
    fill_document();
    const QString book = file("plain.xlsx");
    write_book(book, one_unit("P1", 2, "no area"));
    const QString project = file("plain.qor");
    ASSERT_TRUE(qortest::saveProject(w, project));
    struct Step {
        const char *name;
        bool asks;  // the command asks before it replaces the document
        std::function<bool()> run;
    };
    // The steps build on one another. The reset needs the loaded document and reports success by
    // leaving no units, and the undo needs that reset in order to bring units back.
    const std::vector<Step> steps = {
        {"workbook load", true, [&] { return qortest::loadDataFiles(w, {book}); }},
        {"project load", true, [&] { return qortest::loadProject(w, project); }},
        {"reset", true, [&] { w->click_Reset(); return w->units.empty(); }},
        {"undo", false, [&] { w->undo_table_action(); return !w->units.empty(); }},
    };
    for (const QString &language : {qor::i18n::kEnglish, qor::i18n::kKorean}) {
        w->change_language(language);
        for (const Step &step : steps) {
            SCOPED_TRACE(std::string(step.name) + " " + language.toStdString());
            // The line is set again before each step. Otherwise the "Ready" left by the step
            // before would satisfy the check even if this step did nothing.
            w->analysis_controller->set_classify_status(QStringLiteral("msg_auto_classify_area_done"),
                                                        QStringLiteral("Work area set"));
            // The undo asks no question. An answer queued for it would stay behind and be taken by
            // the first load of the next language.
            if (step.asks) prompter->buttons.push_back(QMessageBox::Yes);
            ASSERT_TRUE(step.run());
            EXPECT_EQ(w->lbl_auto_classify_status->text(), qor::i18n::tr_ui(QStringLiteral("lbl_auto_status_ready")));
        }
    }
    // The window goes back to English, the language that most expected texts in these tests are
    // written in.
    w->change_language(qor::i18n::kEnglish);
}
