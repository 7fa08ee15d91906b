#include "window_fixture.h"

#include "app/i18n.h"
#include "app/services/undo_snapshot_writer.h"
#include "main/cwidget.h"

#include <QCoreApplication>

namespace qortest {

CWidget *WindowTest::openWindow() {
    delete w;
    qor::i18n::set_language(qor::i18n::kEnglish);
    CWidget::resource_overrides() = {};
    w = new CWidget;
    auto p = std::make_unique<ScriptedPrompter>();
    prompter = p.get();
    w->setPrompter(std::move(p));
    return w;
}

void WindowTest::settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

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

} // namespace qortest
