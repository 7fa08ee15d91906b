// The Export Excel command through the window: the dialog, the extension
// rule, the refusal of names that cannot be sheets, and both files written.
#include "main/cwidget.h"
#include "app/i18n.h"
#include "app/ui/prompter.h"
#include "test_support.h"
#include "window_fixture.h"
#include "gtest_wait.h"
#include "app/controllers/background_job.h"

#include <QProgressDialog>
#include <QtTest/QTest>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

class ExportWindow : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        settle();
    }
    void add_unit(const QString &name) {
        qor::WorkRow r;
        r.unit = name;
        r.cycle = 1;
        r.interval = 2.5;
        r.end = 2.5;
        w->units.insert(name, {r});
        w->unit_order.append(name);
    }
    QTemporaryDir dir;
};

TEST_F(ExportWindow, ExportWritesWorkbookAndDashboard) {
    add_unit(QStringLiteral("Press"));
    prompter->files.push_back({dir.filePath(QStringLiteral("out.xls"))});
    w->click_excel_export();
    ASSERT_TRUE(qortest::waitForJobs());
    const QString xlsx = dir.filePath(QStringLiteral("out.xlsx"));
    const QString html = dir.filePath(QStringLiteral("out_dashboard.html"));
    EXPECT_TRUE(QFile::exists(xlsx));
    EXPECT_TRUE(QFile::exists(html));
    ASSERT_FALSE(prompter->asked.empty());
    const auto &box = prompter->asked.back();
    EXPECT_EQ(box.title, QStringLiteral("Save Complete"));
    EXPECT_EQ(box.text, QStringLiteral("Excel and dashboard were saved successfully.\nExcel: %1\nDashboard: %2").arg(xlsx, html));
    EXPECT_EQ(w->lbl_excel_file->text(), xlsx);
}

TEST_F(ExportWindow, InvalidNamesAreRefusedAndNothingIsWritten) {
    add_unit(QStringLiteral("Press"));
    add_unit(QStringLiteral("press"));
    prompter->files.push_back({dir.filePath(QStringLiteral("bad.xlsx"))});
    w->click_excel_export();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    ASSERT_FALSE(prompter->asked.empty());
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Excel Export Failed"));
    EXPECT_EQ(prompter->asked.back().icon, Prompter::Icon::Warning);
    EXPECT_TRUE(prompter->asked.back().text.startsWith(
        QStringLiteral("Excel export cannot continue because these Unit names are invalid: press\n\n")));
}

// The files are written on a worker: the dialog shows each step and says
// why it has no Cancel, and the window handles events while it waits for the
// worker. Reading the workbook back goes the same way.
TEST_F(ExportWindow, ExportAndReadingTheWorkbookRunBehindProgressDialogs) {
    add_unit(QStringLiteral("Press"));
    const QString xlsx = dir.filePath(QStringLiteral("out.xlsx"));
    int updates_while_open = 0;
    prompter->onProgress = [&](ScriptedPrompter::Progress &p) { updates_while_open += p.open ? 1 : 0; };
    // Posted before the export starts, so handled while it waits for its worker.
    bool timer_ran = false, dialog_open_then = false, box_before_timer = true;
    QTimer::singleShot(0, w, [&] {
        timer_ran = true;
        dialog_open_then = prompter->progress.size() == 1 && prompter->progress.front().open;
        box_before_timer = !prompter->asked.empty();
    });
    EXPECT_TRUE(qortest::exportExcel(w, xlsx));
    ASSERT_EQ(prompter->progress.size(), 1u);
    const ScriptedPrompter::Progress &exported = prompter->progress.front();
    EXPECT_EQ(exported.title, QStringLiteral("Export Excel"));
    EXPECT_FALSE(exported.cancellable);
    EXPECT_FALSE(exported.open);
    EXPECT_TRUE(exported.text.contains(QStringLiteral("stopping would leave a half-written file")));
    ASSERT_EQ(exported.updates.size(), 3u);  // the opening text, then the two steps
    EXPECT_TRUE(exported.updates[1].second.startsWith(QStringLiteral("Writing the Excel workbook...")));
    EXPECT_TRUE(exported.updates[2].second.startsWith(QStringLiteral("Writing the dashboard...")));
    EXPECT_EQ(updates_while_open, 3);
    EXPECT_TRUE(timer_ran);
    EXPECT_TRUE(dialog_open_then);
    EXPECT_FALSE(box_before_timer);
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Save Complete"));

    // Load it back: read off the GUI thread, applied after.
    w->units.clear();
    w->unit_order.clear();
    prompter->buttons.push_back(QMessageBox::Yes);
    bool units_empty_during_read = false;
    prompter->onProgress = [&](ScriptedPrompter::Progress &) { units_empty_during_read = w->units.isEmpty(); };
    EXPECT_TRUE(qortest::loadDataFiles(w, {xlsx}));
    ASSERT_EQ(prompter->progress.size(), 2u);
    const ScriptedPrompter::Progress &read = prompter->progress.back();
    EXPECT_EQ(read.title, QStringLiteral("Loading Project Data"));
    EXPECT_EQ(read.text, QStringLiteral("Reading out.xlsx (1/1)..."));
    EXPECT_FALSE(read.open);
    EXPECT_FALSE(read.updates.empty());
    EXPECT_TRUE(units_empty_during_read);
    EXPECT_EQ(w->unit_order, QStringList{QStringLiteral("Press")});
}

// The workbook itself is written on the worker: while the GUI thread is held
// in the handler of the workbook step, the finished workbook appears.
TEST_F(ExportWindow, WorkbookIsWrittenWhileTheGuiThreadIsElsewhere) {
    add_unit(QStringLiteral("Press"));
    const QString xlsx = dir.filePath(QStringLiteral("held.xlsx"));
    int held = 0;
    bool written_while_held = false;
    prompter->onProgress = [&](ScriptedPrompter::Progress &p) {
        if (p.updates.back().first != 0) return;  // the worker's first step, not the opening
        ++held;
        QDeadlineTimer limit(60000);
        while (!QFile::exists(xlsx) && !limit.hasExpired()) QThread::msleep(1);
        written_while_held = QFile::exists(xlsx);
    };
    EXPECT_TRUE(qortest::exportExcel(w, xlsx));
    EXPECT_EQ(held, 1);
    EXPECT_TRUE(written_while_held) << "the workbook waited for the GUI thread";
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Save Complete"));
}

// The workbook written, the dashboard's folder not writable: the message says so.
TEST_F(ExportWindow, DashboardFailureIsReportedAsSuch) {
    add_unit(QStringLiteral("Press"));
    const QString blocker = dir.filePath(QStringLiteral("out_dashboard.html"));
    ASSERT_TRUE(QDir().mkpath(blocker));  // a folder where the page should go
    const QString xlsx = dir.filePath(QStringLiteral("out.xlsx"));
    EXPECT_FALSE(qortest::exportExcel(w, xlsx));
    EXPECT_TRUE(QFile::exists(xlsx));
    ASSERT_FALSE(prompter->asked.empty());
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Excel Export Failed"));
    EXPECT_EQ(prompter->asked.back().icon, Prompter::Icon::Warning);
    EXPECT_EQ(prompter->asked.back().text,
              QStringLiteral("The Excel workbook was saved, but the dashboard could not be written.\nExcel: %1").arg(xlsx));
}

// Closing the window while the export writes is refused with the
// background-task message, not asked about: the export's worker still
// writes from what the window gave it.
TEST_F(ExportWindow, CloseDuringTheExportIsRefused) {
    add_unit(QStringLiteral("Press"));
    const QString xlsx = dir.filePath(QStringLiteral("closing.xlsx"));
    w->show();
    bool closed = true;
    prompter->onProgress = [&](ScriptedPrompter::Progress &p) {
        if (p.updates.back().first != 0) return;  // the worker's first step
        prompter->buttons.push_back(QMessageBox::Yes);  // what a user closing would answer
        closed = w->close();
        prompter->buttons.clear();
    };
    EXPECT_TRUE(qortest::exportExcel(w, xlsx));
    EXPECT_FALSE(closed);
    EXPECT_TRUE(w->isVisible());
    ASSERT_GE(prompter->asked.size(), 2u);
    EXPECT_EQ(prompter->asked[prompter->asked.size() - 2].text,
              QStringLiteral("A background task is still running. Wait for it to finish, then close the app."));
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Save Complete"));
    EXPECT_TRUE(QFile::exists(xlsx));
}

// A progress dialog without Cancel does not go on Escape or its close
// button while the work runs; one with Cancel takes Escape as Cancel.
TEST_F(ExportWindow, ProgressDialogWithoutCancelCannotBeDismissed) {
    QtPrompter real;
    w->show();
    {
        const auto handle = real.progressDialog(w, QStringLiteral("Export Excel"), QStringLiteral("Writing..."), {});
        auto *dialog = w->findChild<QProgressDialog *>();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible());
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->close());
        EXPECT_TRUE(dialog->isVisible());
        handle->close();
        EXPECT_FALSE(dialog->isVisible());
    }
    int cancelled = 0;
    const auto handle = real.progressDialog(w, QStringLiteral("Read"), QStringLiteral("Reading..."), [&] { ++cancelled; });
    QProgressDialog *dialog = nullptr;
    for (QProgressDialog *d : w->findChildren<QProgressDialog *>())
        if (d->isVisible()) dialog = d;
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
}

// A job's progress dialog is not modal, so that the window hears a close
// from the window manager (a modal dialog has it dropped unseen), yet the
// window takes no input while the job runs.
TEST_F(ExportWindow, ProgressDialogLeavesTheCloseToTheWindowButHoldsItsInput) {
    QtPrompter real;
    auto *edit = new QLineEdit(w);
    w->show();
    edit->show();
    qortest::WorkerGate gate(QStringLiteral("held"));
    qor::JobOptions options;
    options.name = QStringLiteral("held");
    options.window = w;
    options.prompter = &real;
    options.title = QStringLiteral("Held");
    options.text = QStringLiteral("Holding...");
    bool ended = false;
    qor::BackgroundJob::start(w, options, [](const qor::JobContext &) {}, [&](const qor::JobOutcome &) { ended = true; });
    QOR_WAIT_VERIFY(gate.waiting, 60000);
    QProgressDialog *dialog = w->findChild<QProgressDialog *>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    QTest::keyClicks(edit, QStringLiteral("ab"));
    EXPECT_TRUE(edit->text().isEmpty()) << "the window took keys while the job ran";

    gate.released = true;
    QOR_WAIT_VERIFY(ended, 60000);
    QTest::keyClicks(edit, QStringLiteral("ab"));
    EXPECT_EQ(edit->text(), QStringLiteral("ab"));
}

// An export into a folder that cannot be written says so, and that the
// workbook already there is unchanged, instead of advising another name.
TEST_F(ExportWindow, ReadOnlyFolderIsNamedAsTheCause) {
    add_unit(QStringLiteral("Press"));
    const QString folder = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString xlsx = folder + QStringLiteral("/out.xlsx");
    ASSERT_TRUE(qortest::writeFile(xlsx, "old workbook"));
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    qortest::ReadOnlyFolder locked(folder);
    if (!locked.active() && ::geteuid() == 0) {
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        GTEST_SKIP() << "root without the right to mount ignores folder modes";
    }
    EXPECT_FALSE(qortest::exportExcel(w, xlsx));
    ASSERT_FALSE(prompter->asked.empty());
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Excel Export Failed"));
    EXPECT_EQ(prompter->asked.back().icon, Prompter::Icon::Warning);
    EXPECT_EQ(prompter->asked.back().text, QStringLiteral("The Excel workbook could not be saved.\nThe folder %1 cannot "
                                                          "be written to.\nThe file that was already there is unchanged.")
                                               .arg(folder));
    EXPECT_EQ(qortest::readFile(xlsx), "old workbook");
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace
