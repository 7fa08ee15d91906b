#pragma once
// The main window as a window test starts it: the per-user and application
// folders pointed at a temporary folder, the program's own resources, English,
// and a scripted prompter, so that no dialog can wait for a person.
#include "app/ui/prompter.h"
#include "test_support.h"

#include "app/controllers/background_job.h"
#include "app/models/work_row.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

class CWidget;

namespace qortest {

class WindowTest : public ::testing::Test {
protected:
    // Fixtures call it from their SetUp, or from a test that first writes
    // the settings the window is to start with.
    CWidget *openWindow();
    // Runs the zero-delay timers the window's construction started.
    static void settle();
    // Gives the unit these rows (listing it when it is new), makes it the
    // current unit and shows its rows in the work table.
    void showRows(const qor::WorkRows &rows, const QString &unit = QStringLiteral("u1"));
    // Deletes the window and puts the language and resources back.
    void TearDown() override;

    TempAppDirs dirs;
    CWidget *w = nullptr;
    ScriptedPrompter *prompter = nullptr;
};

// Runs a window command that goes on after its job and turns the event loop
// until the command has said how it ended: what it said. One that has not
// ended within `limit_ms` fails the test (and gives false).
bool finishes(const std::function<void(qor::CommandDone)> &command, int limit_ms = 120000);
// Turns the event loop until no job that holds the window's close is left
// (the window's own commands started by a click, say); false, and a failed
// test, when one is still running after `limit_ms`.
bool waitForJobs(int limit_ms = 120000);
// The window's file commands, each to its end.
bool saveProject(CWidget *w, const QString &path);
bool loadProject(CWidget *w, const QString &path, bool recovery = false);
bool loadDataFiles(CWidget *w, const QStringList &paths);
bool addDataFiles(CWidget *w, const QStringList &paths);
bool exportExcel(CWidget *w, const QString &path);

// Holds the work of the jobs named `name` at its start until released, and
// counts the jobs that started; the hold goes with the gate (or after a
// minute, so that a failing test cannot hang).
class WorkerGate {
public:
    explicit WorkerGate(QString name);
    ~WorkerGate();
    WorkerGate(const WorkerGate &) = delete;
    WorkerGate &operator=(const WorkerGate &) = delete;
    std::atomic_int started{0};
    std::atomic_bool waiting{false};
    std::atomic_bool released{false};

private:
    QString name_;
};

// Runs this test program again, alone on an offscreen screen of width x height
// (scaled by scale_factor, empty for none) with `extra` in its environment and
// only the suites of `filter`, and expects the one test it runs to pass.
void expectProbePassesOnScreen(int width, int height, const char *scale_factor, const QString &filter,
                               const QList<QPair<QString, QString>> &extra, int limit_ms);

} // namespace qortest
