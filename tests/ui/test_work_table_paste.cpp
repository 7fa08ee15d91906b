// A long paste into the work table: its text is read into cells on a worker
// while the window goes on and shows progress, the cells land as one edit in
// the rows the selection named, and a paste whose unit is no longer shown by
// then is dropped. From another program on a real X display the same holds,
// the read of the other program's text included.
#include "app/media_player.h"
#include "app/media_player_fake.h"
#include "app/controllers/analysis_controller.h"
#include "app/controllers/background_job.h"
#include "app/models/paste_grid.h"
#include "app/models/undo_history.h"
#include "app/ui/work_table_view.h"
#include "app/vidwork/schema.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "loop_gaps.h"
#include "window_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>

using qor::WorkRow;
using qor::WorkRows;

namespace {

WorkRows plain_rows(int count, const QString &element = QStringLiteral("Old")) {
    WorkRows rows(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        WorkRow &r = rows[static_cast<size_t>(i)];
        r.unit = QStringLiteral("u1");
        r.cycle = 1;
        r.work_element = element;
        r.start = i * 2.0;
        r.end = i * 2.0 + 2.0;
        r.interval = 2.0;
        r.type = QStringLiteral("VA");
    }
    return rows;
}

// A block of `count` rows from Valid to Type, as a spreadsheet copies it:
// line i has the element "Step i", starts at first_start + 2i and takes 2 s
// (pasted from row first_start / 2 of plain_rows on, the rows stay in order).
QString block_text(int count, int first_start) {
    QString text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += QLatin1Char('\n');
        text += QStringLiteral("True\t\t\t%1\tStep %2\tReach\t%3\t%4\t2\tNVA").arg(i / 10 + 1)
                    .arg(i)
                    .arg(first_start + i * 2)
                    .arg(first_start + i * 2 + 2);
    }
    return text;
}

class PasteWindow : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        settle();
        w->mp = new qor::CMultiMedia(w, nullptr, {}, new qor::FakeMediaPlayerBackend(600000));
        view = w->TableWidget_QOR;
        ac = w->analysis_controller.get();
    }
    // A video long enough for the rows and what a paste adds after them.
    void show_rows(const WorkRows &rows, const QString &unit = QStringLiteral("u1")) {
        w->td = static_cast<double>(rows.size()) * 2.0 + 10.0;
        showRows(rows, unit);
    }
    WorkRows &rows_of(const QString &unit) { return *w->units.find(unit); }
    void select(int row, int column) {
        view->clearSelection();
        view->selectionModel()->select(view->model()->index(row, column), QItemSelectionModel::Select);
    }
    std::size_t undo_points() const { return w->undo_history ? w->undo_history->undo_stack().size() : 0; }
    // The paste job has ended and its cells, if any, have landed.
    bool paste_ended() {
        return QTest::qWaitFor([this] { return !ac->paste_pending() && prompter->progressOpen() == 0; }, 120000);
    }

    WorkTableView *view = nullptr;
    AnalysisController *ac = nullptr;
};

} // namespace

// A short paste is written at once without a dialog; a long one is read on a
// worker while the window turns, with the progress dialog open until its
// cells have landed, as one edit, in the rows from the selected cell on. A
// second paste while one is on its way is not taken.
TEST_F(PasteWindow, LongPasteIsReadOnAWorkerAndLandsAsOneEdit) {
    constexpr int kRows = 3000;
    show_rows(plain_rows(kRows + 5));
    select(0, qor::COL_WORK_ELEMENT);
    QApplication::clipboard()->setText(QStringLiteral("Short"));
    ASSERT_TRUE(ac->paste_from_clipboard());
    EXPECT_EQ(rows_of("u1")[0].work_element, "Short");
    EXPECT_TRUE(prompter->progress.empty());

    const QString text = block_text(kRows, 4);
    ASSERT_GT(text.size(), qor::kPasteTextReadAtOnce);
    QApplication::clipboard()->setText(text);
    select(2, qor::COL_VALID);
    const std::size_t before = undo_points();
    qortest::WorkerGate gate(QStringLiteral("paste"));
    qortest::LoopGaps loop;
    loop.start();
    ASSERT_TRUE(ac->paste_from_clipboard());
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.waiting.load(); }, 60000));
    EXPECT_TRUE(ac->paste_pending());
    // The window turns while the text is read, and shows it is at work.
    const int turns = loop.turns;
    ASSERT_TRUE(QTest::qWaitFor([&] { return loop.turns > turns + 2; }, 60000));
    ASSERT_EQ(prompter->progressOpen(), 1);
    EXPECT_EQ(prompter->progress.back().title, "Paste");
    EXPECT_EQ(rows_of("u1")[2].work_element, "Old");
    EXPECT_FALSE(ac->paste_from_clipboard());
    gate.released = true;
    ASSERT_TRUE(paste_ended());
    loop.stop();

    const WorkRows &rows = rows_of("u1");
    ASSERT_EQ(rows.size(), static_cast<size_t>(kRows + 5));
    EXPECT_EQ(rows[1].work_element, "Old");
    EXPECT_EQ(rows[2].work_element, "Step 0");
    EXPECT_EQ(rows[2].type, "NVA");
    EXPECT_EQ(rows[1000 + 2].work_element, "Step 1000");
    EXPECT_EQ(rows[1000 + 2].cycle, 101);
    EXPECT_EQ(rows[kRows + 1].work_element, "Step " + QString::number(kRows - 1));
    EXPECT_EQ(rows[kRows + 2].work_element, "Old");
    EXPECT_EQ(undo_points(), before + 1);
    EXPECT_EQ(gate.started.load(), 1);
    // The table shows what landed.
    EXPECT_EQ(view->model()->data(view->model()->index(1000 + 2, qor::COL_WORK_ELEMENT)).toString(), "Step 1000");
}

// The unit shown changes while a long paste is read: the paste was meant for
// the rows of the first unit, which are no longer on the table, and is
// dropped; neither unit changes and no undo point is left.
TEST_F(PasteWindow, LongPasteIsDroppedWhenTheUnitChangesBeforeItLands) {
    show_rows(plain_rows(10, QStringLiteral("Second")), QStringLiteral("u2"));
    show_rows(plain_rows(3000));
    select(0, qor::COL_VALID);
    QApplication::clipboard()->setText(block_text(3000, 0));
    const std::size_t before = undo_points();
    qortest::WorkerGate gate(QStringLiteral("paste"));
    ASSERT_TRUE(ac->paste_from_clipboard());
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.waiting.load(); }, 60000));
    ac->select_unit(QStringLiteral("u2"));
    ASSERT_EQ(w->current_unit, "u2");
    const std::size_t after_switch = undo_points();
    gate.released = true;
    ASSERT_TRUE(paste_ended());
    for (const WorkRow &r : rows_of("u1")) EXPECT_EQ(r.work_element, "Old");
    for (const WorkRow &r : rows_of("u2")) EXPECT_EQ(r.work_element, "Second");
    EXPECT_EQ(undo_points(), after_switch);
    EXPECT_GE(after_switch, before);
    // A paste after it is taken again.
    QApplication::clipboard()->setText(QStringLiteral("Again"));
    select(0, qor::COL_WORK_ELEMENT);
    ASSERT_TRUE(ac->paste_from_clipboard());
    EXPECT_EQ(rows_of("u2")[0].work_element, "Again");
}

namespace {

constexpr int kForeignRows = 20000;

// A virtual X display for as long as the object lives; empty `display` when
// Xvfb is missing or did not come up.
class XDisplay {
public:
    XDisplay() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return;
        // Xvfb picks a free display and writes its number once it accepts clients.
        server_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp")});
        QByteArray number;
        while (!number.contains('\n') && server_.waitForReadyRead(20000)) number += server_.readAllStandardOutput();
        if (!number.trimmed().isEmpty()) display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~XDisplay() { stop(server_); }
    static void stop(QProcess &p) {
        if (p.state() == QProcess::NotRunning) return;
        p.terminate();
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(10000);
        }
    }
    QProcessEnvironment env() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }
    QString display;

private:
    QProcess server_;
};

} // namespace

// Another program holds the clipboard with 20,000 copied rows, and the
// window, on the same X display, pastes them: the other program's text is
// read once the progress dialog is on screen, the window turns while the
// cells are read, and the rows take the values of their lines.
TEST(PasteFromAnotherProgram, RowsLandAndTheWindowAnswersMeanwhile) {
    XDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb is missing or did not start";
    QProcess owner;
    QProcessEnvironment owner_env = x.env();
    owner_env.insert(QStringLiteral("QOR_PASTE_OWNER"), QStringLiteral("1"));
    owner.setProcessEnvironment(owner_env);
    owner.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PasteClipboardOwnerProbe.*"), QStringLiteral("--gtest_brief=1")});
    QByteArray said;
    while (!said.contains("OWNING") && owner.waitForReadyRead(120000)) said += owner.readAllStandardOutput();
    ASSERT_TRUE(said.contains("OWNING")) << said.toStdString() << owner.readAllStandardError().toStdString();

    QProcess probe;
    QProcessEnvironment probe_env = x.env();
    probe_env.insert(QStringLiteral("QOR_PASTE_PROBE"), QStringLiteral("1"));
    probe.setProcessEnvironment(probe_env);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PasteFromAnotherProgramProbe.*"), QStringLiteral("--gtest_brief=1")});
    const bool ended = probe.waitForFinished(240000);
    XDisplay::stop(owner);
    const QString out = QString::fromUtf8(probe.readAll());
    ASSERT_TRUE(ended) << out.toStdString();
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(probe.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("1 test"))) << out.toStdString();
    std::printf("%s", out.toLocal8Bit().constData());
}

// The other program: holds the clipboard until it is ended.
TEST(PasteClipboardOwnerProbe, HoldsTheCopiedRows) {
    if (!qEnvironmentVariableIsSet("QOR_PASTE_OWNER")) GTEST_SKIP() << "runs in the child of PasteFromAnotherProgram";
    QApplication::clipboard()->setText(block_text(kForeignRows, 2));
    ASSERT_TRUE(QApplication::clipboard()->ownsClipboard());
    std::printf("OWNING\n");
    std::fflush(stdout);
    // Ended by the test that started it; on its own it goes after ten minutes.
    EXPECT_FALSE(QTest::qWaitFor([] { return false; }, 600000));
}

// The window on the X display, with the real progress dialog.
class PasteFromAnotherProgramProbe : public PasteWindow {};

TEST_F(PasteFromAnotherProgramProbe, PastesTheOtherProgramsRows) {
    if (!qEnvironmentVariableIsSet("QOR_PASTE_PROBE")) GTEST_SKIP() << "runs in the child of PasteFromAnotherProgram";
    w->setPrompter(std::make_unique<QtPrompter>());
    prompter = nullptr;
    show_rows(plain_rows(kForeignRows + 3));
    w->resize(1400, 900);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 60000));
    ASSERT_FALSE(QApplication::clipboard()->ownsClipboard());
    select(1, qor::COL_VALID);
    const auto dialog_shown = [this] {
        for (QProgressDialog *d : w->findChildren<QProgressDialog *>())
            if (d->isVisible()) return true;
        return false;
    };
    // Counts the paints of progress dialogs.
    struct DialogPaints : QObject {
        int count = 0;
        bool eventFilter(QObject *o, QEvent *e) override {
            if (e->type() == QEvent::Paint && qobject_cast<QProgressDialog *>(o)) ++count;
            return false;
        }
    } paints;
    qApp->installEventFilter(&paints);
    const std::size_t before = undo_points();
    qortest::WorkerGate gate(QStringLiteral("paste"));
    qortest::LoopGaps loop;
    loop.start();
    ASSERT_TRUE(ac->paste_from_clipboard());
    // Nothing has been read yet: the dialog comes first, not yet drawn.
    EXPECT_TRUE(dialog_shown());
    EXPECT_EQ(paints.count, 0);
    EXPECT_EQ(rows_of("u1")[1].work_element, "Old");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.waiting.load(); }, 120000));
    // The text has been read: the dialog was drawn before.
    EXPECT_GT(paints.count, 0);
    const int turns = loop.turns;
    ASSERT_TRUE(QTest::qWaitFor([&] { return loop.turns > turns + 2; }, 60000));
    EXPECT_TRUE(dialog_shown());
    gate.released = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows_of("u1")[1].work_element == "Step 0"; }, 120000));
    const qint64 longest = loop.stop();
    qApp->removeEventFilter(&paints);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog_shown(); }, 60000));

    const WorkRows &rows = rows_of("u1");
    EXPECT_EQ(rows[0].work_element, "Old");
    EXPECT_EQ(rows[12345 + 1].work_element, "Step 12345");
    EXPECT_DOUBLE_EQ(rows[12345 + 1].start, (12345 + 1) * 2.0);
    EXPECT_EQ(rows[kForeignRows].work_element, "Step " + QString::number(kForeignRows - 1));
    EXPECT_EQ(rows[kForeignRows + 1].work_element, "Old");
    EXPECT_EQ(undo_points(), before + 1);
    // The figure of the event-loop probe, with a limit a loaded machine keeps.
    std::printf("longest event-loop gap during the paste: %lld ms\n", static_cast<long long>(longest));
    EXPECT_LT(longest, 10000);
}
