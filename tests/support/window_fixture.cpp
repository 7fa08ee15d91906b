/*
 * Drives the main window from a test and turns its asynchronous commands into calls that return a
 * result. A fixture opens the window with known settings and clears up after it; the file commands
 * all go through one waiting function, which turns the event loop until the completion callback
 * has run. A gate can hold a background job at its start so that a test can look at the state in
 * between, and a last helper reruns the test program as a child process on a made-up screen.
 */
#include "window_fixture.h"

#include "app/i18n.h"
#include "app/services/undo_snapshot_writer.h"
#include "main/cwidget.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

#include <memory>

namespace qortest {

CWidget *WindowTest::openWindow() {
    // A test may call this again: the earlier window goes first, and with it the prompter it
    // owned. Language and resource overrides are set before the new window is built, so its
    // construction already sees them.
    delete w;
    qor::i18n::set_language(qor::i18n::kEnglish);
    CWidget::resource_overrides() = {};
    w = new CWidget;
    auto p = std::make_unique<ScriptedPrompter>();
    // The window takes ownership of the prompter; the fixture keeps a plain pointer for scripting
    // it, valid only as long as the window holds it.
    prompter = p.get();
    w->setPrompter(std::move(p));
    return w;
}

void WindowTest::settle() {
    // Several passes, because handling one event may post another that only a later pass picks up.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

void WindowTest::showRows(const qor::WorkRows &rows, const QString &unit) {
    w->units[unit] = rows;
    // A unit already listed keeps its place, so showing new rows for it neither moves nor repeats
    // it.
    if (!w->unit_order.contains(unit)) w->unit_order.append(unit);
    w->current_unit = unit;
    w->dataupdate();
}

// The window goes before the wait, so it can start no further writes. The temporary folders are a
// member of the fixture and are removed only after this has returned.
void WindowTest::TearDown() {
    delete w;
    w = nullptr;
    // No undo point's file is written into the test's folders once they go.
    qor::wait_for_snapshot_writes();
    prompter = nullptr;
    CWidget::resource_overrides() = {};
    qor::i18n::set_language(qor::i18n::kEnglish);
    qor::i18n::install_qt_translations(qor::i18n::kEnglish);
}

bool finishes(const std::function<void(qor::CommandDone)> &command, int limit_ms) {
    struct End {
        bool ended = false;
        bool ok = false;
    };
    // Shared with the command: one that ends after the wait gave up finds it.
    const auto end = std::make_shared<End>();
    command([end](bool ok) {
        end->ended = true;
        end->ok = ok;
    });
    // A command that ended inside the call above, before any event was handled, is not waited for.
    if (!end->ended && !QTest::qWaitFor([&] { return end->ended; }, limit_ms)) {
        ADD_FAILURE() << "the command had not ended after " << limit_ms << " ms";
        return false;
    }
    return end->ok;
}

bool waitForJobs(int limit_ms) {
    if (QTest::qWaitFor([] { return qor::BackgroundJob::running_blocking_close() == 0; }, limit_ms)) return true;
    ADD_FAILURE() << "a job was still running after " << limit_ms << " ms";
    return false;
}

// Capturing by reference is enough here, since finishes() calls this lambda before it returns;
// only the `done` callback may outlive the wait.
bool saveProject(CWidget *w, const QString &path) {
    return finishes([&](qor::CommandDone done) { w->save_project_to_path(path, std::move(done)); });
}

bool loadProject(CWidget *w, const QString &path, bool recovery) {
    return finishes([&](qor::CommandDone done) { w->load_project_file(path, recovery, std::move(done)); });
}

bool loadDataFiles(CWidget *w, const QStringList &paths) {
    return finishes([&](qor::CommandDone done) { w->load_data_files(paths, std::move(done)); });
}

bool addDataFiles(CWidget *w, const QStringList &paths) {
    return finishes([&](qor::CommandDone done) { w->add_data_files(paths, std::move(done)); });
}

bool exportExcel(CWidget *w, const QString &path) {
    return finishes([&](qor::CommandDone done) { w->save_excel_to_path(path, std::move(done)); });
}

WorkerGate::WorkerGate(QString name) : name_(std::move(name)) {
    qor::BackgroundJob::set_worker_probe([this](const QString &job) {
        // The probe sees every job's name and lets the others pass at once. `started` is raised
        // before `waiting`, so a test that sees `waiting` true finds the job already counted.
        if (job != name_) return;
        ++started;
        waiting = true;
        QDeadlineTimer limit(60000);
        while (!released && !limit.hasExpired()) QThread::msleep(1);
        waiting = false;
    });
}

WorkerGate::~WorkerGate() {
    // Ends the hold loop of a job still waiting, which would otherwise sleep on until its minute
    // ran out.
    released = true;
    qor::BackgroundJob::set_worker_probe(nullptr);
}

void expectProbePassesOnScreen(int width, int height, const char *scale_factor, const QString &filter,
                               const QList<QPair<QString, QString>> &extra, int limit_ms) {
    TempAppDirs dirs;
    const QString config = dirs.root.path() + QStringLiteral("/screen.json");
    ASSERT_TRUE(writeFile(config, QStringLiteral(R"({"screens":[{"name":"probe","x":0,"y":0,"width":%1,"height":%2,)"
                                                 R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
                                      .arg(width)
                                      .arg(height)
                                      .toUtf8()));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    for (const auto &[name, value] : extra) env.insert(name, value);
    // Removed after `extra` has been applied, so the scale comes from scale_factor alone, not from
    // the surrounding environment or from `extra`.
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    if (*scale_factor) env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale_factor));
    p.setProcessEnvironment(env);
    // Error output is merged in, so the messages below show all the child printed.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=") + filter, QStringLiteral("--gtest_brief=1")});
    ASSERT_TRUE(p.waitForFinished(limit_ms));
    const QString out = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    // A filter that matches nothing can also exit with 0; its summary then speaks of 0 tests, and
    // this check fails.
    EXPECT_TRUE(out.contains(QStringLiteral("1 test"))) << out.toStdString();
}

} // namespace qortest
