#include "window_fixture.h"

#include "app/i18n.h"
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
    prompter = nullptr;
    CWidget::resource_overrides() = {};
    qor::i18n::set_language(qor::i18n::kEnglish);
    qor::i18n::install_qt_translations(qor::i18n::kEnglish);
}

} // namespace qortest
