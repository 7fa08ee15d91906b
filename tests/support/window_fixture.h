#pragma once
// The main window as a window test starts it: the per-user and application
// folders pointed at a temporary folder, the program's own resources, English,
// and a scripted prompter, so that no dialog can wait for a person.
#include "app/ui/prompter.h"
#include "test_support.h"

#include <QList>
#include <QPair>
#include <QString>
#include <gtest/gtest.h>

class CWidget;

namespace qortest {

class WindowTest : public ::testing::Test {
protected:
    // Fixtures call it from their SetUp, or from a test that first writes
    // the settings the window is to start with.
    CWidget *openWindow();
    // Runs the zero-delay timers the window's construction started.
    static void settle();
    // Deletes the window and puts the language and resources back.
    void TearDown() override;

    TempAppDirs dirs;
    CWidget *w = nullptr;
    ScriptedPrompter *prompter = nullptr;
};

// Runs this test program again, alone on an offscreen screen of width x height
// (scaled by scale_factor, empty for none) with `extra` in its environment and
// only the suites of `filter`, and expects the one test it runs to pass.
void expectProbePassesOnScreen(int width, int height, const char *scale_factor, const QString &filter,
                               const QList<QPair<QString, QString>> &extra, int limit_ms);

} // namespace qortest
