#include "app/ui/analysis_tabs.h"

#include "app/ui/line_settings_tab.h"
#include "app/ui/misc_tabs.h"
#include "app/ui/panel_minimum.h"
#include "app/ui/settings_tab.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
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

namespace qor {

QVBoxLayout *scroll_page_content(QWidget *page) {
    auto *outer = qobject_cast<QBoxLayout *>(page->layout());
    if (!outer) outer = page_layout(page);
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("page_scroll_body"));
    auto *inner = new QVBoxLayout(body);
    inner->setContentsMargins(outer->contentsMargins());
    inner->setSpacing(outer->spacing());
    // The body goes into its scroll area while still empty: the area sizes
    // what it is given at once, and the page's content is not measured twice.
    auto *scroll = new PageScrollArea(page);
    scroll->setObjectName(QStringLiteral("page_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus); // not a Tab stop of its own
    scroll->setWidget(body);
    while (outer->count() > 0) {
        const int stretch = outer->stretch(0);
        QLayoutItem *item = outer->takeAt(0);
        if (QWidget *w = item->widget()) {
            const Qt::Alignment align = item->alignment();
            delete item;
            // The scroll area gives the content at least its minimum size;
            // content that ignores its size would be squeezed instead.
            QSizePolicy policy = w->sizePolicy();
            if (policy.horizontalPolicy() == QSizePolicy::Ignored) policy.setHorizontalPolicy(QSizePolicy::Preferred);
            if (policy.verticalPolicy() == QSizePolicy::Ignored) policy.setVerticalPolicy(QSizePolicy::Preferred);
            w->setSizePolicy(policy);
            inner->addWidget(w, stretch, align);
        } else if (QLayout *l = item->layout()) {
            l->setParent(nullptr);
            inner->addLayout(l, stretch);
        } else {
            inner->addItem(item);
        }
    }
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    return inner;
}

} // namespace qor

WorkspaceTab::WorkspaceTab(QWidget *workspace, QWidget *parent) : QWidget(parent) {
    page_layout(this);
    content_layout = qor::scroll_page_content(this);
    if (workspace) mount_workspace(workspace);
}

void WorkspaceTab::mount_workspace(QWidget *widget) {
    if (!widget || contains_workspace(widget)) return;
    if (QWidget *old_parent = widget->parentWidget())
        if (QLayout *l = old_parent->layout()) l->removeWidget(widget);
    widget->setParent(nullptr);
    content_layout->addWidget(widget);
    widget->show();
}

bool WorkspaceTab::contains_workspace(QWidget *widget) const {
    return widget && widget->parentWidget() == content_layout->parentWidget();
}

LineSettingsTab::LineSettingsTab(const qor::PxScale &scale, QWidget *parent) : QWidget(parent) {
    widgets = qor::build_line_settings_tab(scale);
    inner_tab = qor::widget_of<QWidget>(widgets, QStringLiteral("tab"));
    title_label = qor::widget_of<QLabel>(widgets, QStringLiteral("lbl_title"));
    hint_label = qor::widget_of<QLabel>(widgets, QStringLiteral("lbl_hint"));
    page_layout(this)->addWidget(inner_tab);
    qor::scroll_page_content(this);
}

ManualTab::ManualTab(QWidget *parent) : QWidget(parent) {
    const qor::WidgetMap m = qor::build_manual_tab();
    inner_tab = qor::widget_of<QWidget>(m, QStringLiteral("tab"));
    browser = qor::widget_of<QTextBrowser>(m, QStringLiteral("browser"));
    // The manual's browser scrolls on its own.
    page_layout(this)->addWidget(inner_tab);
}

void ManualTab::set_page(const QString &html) {
    pending_page_ = html;
    if (isVisible()) settle_page();
}

void ManualTab::settle_page() {
    if (!pending_page_ || !browser) return;
    browser->setHtml(*pending_page_);
    pending_page_.reset();
    browser->verticalScrollBar()->setValue(0);
    browser->horizontalScrollBar()->setValue(0);
}

void ManualTab::showEvent(QShowEvent *e) {
    settle_page();
    QWidget::showEvent(e);
}

SettingsTab::SettingsTab(const qor::PxScale &scale, double in, double out, double rate, QWidget *parent)
    : QWidget(parent) {
    widgets = qor::build_azure_settings_tab(scale, in, out, rate);
    inner_tab = qor::widget_of<QWidget>(widgets, QStringLiteral("tab"));
    // The settings page scrolls on its own.
    page_layout(this)->addWidget(inner_tab);
}

LobContextTab::LobContextTab(QWidget *window, const qor::PxScale &scale, QWidget *parent) : QWidget(parent) {
    context = qor::build_lob_context_ui(window, scale);
    widgets = context.widgets;
    inner_tab = context.tab;
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    page_layout(this)->addWidget(inner_tab);
    qor::scroll_page_content(this);
}
