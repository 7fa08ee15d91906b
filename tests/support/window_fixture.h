#pragma once
// The main window as a window test starts it: the per-user and application
// folders pointed at a temporary folder, the program's own resources, English,
// and a scripted prompter, so that no dialog can wait for a person.
#include "app/ui/prompter.h"
#include "test_support.h"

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

} // namespace qortest
