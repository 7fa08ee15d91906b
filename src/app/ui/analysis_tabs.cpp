#include "app/ui/analysis_tabs.h"

#include "app/ui/line_settings_tab.h"
#include "app/ui/misc_tabs.h"
#include "app/ui/panel_minimum.h"
#include "app/ui/settings_tab.h"

#include <QEvent>
#include <QPointer>
#include <QLabel>
#include <QLayout>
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

namespace {

// The scroll area that holds the one shared workspace, laid over whichever
// workspace page holds it: a sibling of the pages, given the place of the
// holding page and shown while that page is. Handing the workspace from one
// page to the other moves only this frame: a widget tree given a new parent
// is restyled and laid out anew, every widget of it, which on a big project
// is a pause the user sees at every switch between the two pages.
class WorkspaceHost final : public qor::PageScrollArea {
public:
    explicit WorkspaceHost(QWidget *workspace) {
        setObjectName(QStringLiteral("workspace_host"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setFocusPolicy(Qt::NoFocus); // not a Tab stop of its own
        auto *body = new QWidget;
        body->setObjectName(QStringLiteral("page_scroll_body"));
        auto *inner = new QVBoxLayout(body);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(0);
        setWidget(body);
        if (QWidget *old_parent = workspace->parentWidget())
            if (QLayout *l = old_parent->layout()) l->removeWidget(workspace);
        inner->addWidget(workspace);
        hide();
    }

    // The host holding the widget, if any.
    static WorkspaceHost *of(const QWidget *workspace) {
        for (QWidget *p = workspace ? workspace->parentWidget() : nullptr; p; p = p->parentWidget())
            if (auto *host = dynamic_cast<WorkspaceHost *>(p)) return host;
        return nullptr;
    }

    QWidget *holder() const { return holder_; }

    // Shows the workspace over the page from now on.
    void hold_in(QWidget *page) {
        if (!page) return;
        if (holder_ != page) {
            if (holder_) holder_->removeEventFilter(this);
            holder_ = page;
            page->installEventFilter(this);
        }
        // In the widget that holds the pages once the page has its place
        // among them (inside a page not placed yet), so that the host is
        // not taken for a page and is listed to assistive technology beside
        // the page list. The pages are placed before anything is shown, when
        // a new parent costs nothing; after that the host keeps its parent.
        QWidget *pages = page->parentWidget();
        QWidget *parent = !pages ? page : pages->parentWidget() ? pages->parentWidget() : pages;
        if (parentWidget() != parent) setParent(parent);
        // The page list moves within its parent when the tab bar changes height.
        if (pages && pages != parent) pages->installEventFilter(this);
        follow_holder();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        const bool page_list = holder_ && watched == holder_->parentWidget() && watched != parentWidget();
        if (page_list && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) follow_holder();
        if (watched == holder_) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ParentChange: hold_in(holder_); break;
            default: break;
            }
        }
        return qor::PageScrollArea::eventFilter(watched, event);
    }

private:
    void follow_holder() {
        if (!holder_) return;
        // The pages all get the rect their parent's layout deals out; a page
        // coming to the front may not have been given it yet.
        QRect place = holder_->rect();
        if (QWidget *pages = holder_->parentWidget(); pages && parentWidget() != holder_) {
            QRect in_pages = holder_->geometry();
            if (const QLayout *l = pages->layout(); l && l->geometry().isValid()) in_pages = l->contentsRect();
            place = QRect(pages->mapTo(parentWidget(), in_pages.topLeft()), in_pages.size());
        }
        setGeometry(place);
        if (holder_->isVisible()) {
            show();
            raise();
        } else {
            hide();
        }
    }

    QPointer<QWidget> holder_;
};

} // namespace

WorkspaceTab::WorkspaceTab(QWidget *workspace, QWidget *parent) : QWidget(parent) {
    content_layout = page_layout(this);
    if (workspace) mount_workspace(workspace);
}

void WorkspaceTab::mount_workspace(QWidget *widget) {
    if (!widget || contains_workspace(widget)) return;
    WorkspaceHost *host = WorkspaceHost::of(widget);
    if (!host) host = new WorkspaceHost(widget);
    host->hold_in(this);
    widget->show();
}

bool WorkspaceTab::contains_workspace(QWidget *widget) const {
    const WorkspaceHost *host = WorkspaceHost::of(widget);
    return host && host->holder() == this;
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
