#include "app/ui/analysis_tabs.h"

#include "app/ui/line_settings_tab.h"
#include "app/ui/misc_tabs.h"
#include "app/ui/settings_tab.h"

#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {
QVBoxLayout *page_layout(QWidget *page) {
    auto *l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    return l;
}
} // namespace

WorkspaceTab::WorkspaceTab(QWidget *workspace, QWidget *parent) : QWidget(parent) {
    content_layout = page_layout(this);
    if (workspace) mount_workspace(workspace);
}

void WorkspaceTab::mount_workspace(QWidget *widget) {
    if (!widget || widget->parentWidget() == this) return;
    if (QWidget *old_parent = widget->parentWidget())
        if (QLayout *l = old_parent->layout()) l->removeWidget(widget);
    widget->setParent(nullptr);
    content_layout->addWidget(widget);
    widget->show();
}

bool WorkspaceTab::contains_workspace(QWidget *widget) const { return widget && widget->parentWidget() == this; }

LineSettingsTab::LineSettingsTab(const qor::PxScale &scale, QWidget *parent) : QWidget(parent) {
    widgets = qor::build_line_settings_tab(scale);
    inner_tab = qor::widget_of<QWidget>(widgets, QStringLiteral("tab"));
    title_label = qor::widget_of<QLabel>(widgets, QStringLiteral("lbl_title"));
    hint_label = qor::widget_of<QLabel>(widgets, QStringLiteral("lbl_hint"));
    page_layout(this)->addWidget(inner_tab);
}

ManualTab::ManualTab(QWidget *parent) : QWidget(parent) {
    const qor::WidgetMap m = qor::build_manual_tab();
    inner_tab = qor::widget_of<QWidget>(m, QStringLiteral("tab"));
    browser = qor::widget_of<QTextBrowser>(m, QStringLiteral("browser"));
    page_layout(this)->addWidget(inner_tab);
}

SettingsTab::SettingsTab(const qor::PxScale &scale, double in, double out, double rate, QWidget *parent)
    : QWidget(parent) {
    widgets = qor::build_azure_settings_tab(scale, in, out, rate);
    inner_tab = qor::widget_of<QWidget>(widgets, QStringLiteral("tab"));
    page_layout(this)->addWidget(inner_tab);
}

LobContextTab::LobContextTab(QWidget *window, const qor::PxScale &scale, QWidget *parent) : QWidget(parent) {
    context = qor::build_lob_context_ui(window, scale);
    widgets = context.widgets;
    lob_video_item = context.lob_video_item;
    inner_tab = context.tab;
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    page_layout(this)->addWidget(inner_tab);
}
