#include "app/ui/held_page.h"

#include <QEvent>
#include <QLayout>

namespace qor {

HeldPageBody *HeldPageBody::hold(QWidget *page) {
    QLayout *layout = page ? page->layout() : nullptr;
    QWidget *body = layout && layout->count() == 1 ? layout->itemAt(0)->widget() : nullptr;
    if (!body) return nullptr;
    layout->removeWidget(body);
    body->setParent(nullptr);
    auto *held = new HeldPageBody(page, body);
    // Qt polishes every widget made at the next turn of the loop, shown or
    // not; the body is styled anew when it joins the window, and only then.
    body->installEventFilter(held);
    for (QWidget *w : body->findChildren<QWidget *>()) w->installEventFilter(held);
    return held;
}

HeldPageBody::HeldPageBody(QWidget *page, QWidget *body) : QObject(page), page_(page), body_(body) {
    page->installEventFilter(this);
}

HeldPageBody::~HeldPageBody() {
    // A body never shown has no parent to delete it with the page.
    if (!mounted_) delete body_;
}

void HeldPageBody::mount() {
    if (mounted_) return;
    mounted_ = true;
    page_->removeEventFilter(this);
    body_->removeEventFilter(this);
    for (QWidget *w : body_->findChildren<QWidget *>()) w->removeEventFilter(this);
    page_->layout()->addWidget(body_);
    if (page_->isVisible()) {
        // Shown at its place before the page paints, not at the next turn of
        // the loop, and first laid out at the size it keeps.
        body_->setGeometry(page_->contentsRect());
        body_->show();
        page_->layout()->activate();
    }
    emit body_mounted(body_);
}

bool HeldPageBody::eventFilter(QObject *watched, QEvent *event) {
    if (watched == page_) {
        if (event->type() == QEvent::Show) mount();
    } else if (event->type() == QEvent::PolishRequest) {
        watched->removeEventFilter(this);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

namespace {
// The Tab stops under `root` in the window's Tab chain, in its order.
QList<QWidget *> tab_stops_under(QWidget *root) {
    QList<QWidget *> out;
    QWidget *w = root;
    do {
        if (root->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) out.append(w);
        w = w->nextInFocusChain();
    } while (w && w != root);
    return out;
}
} // namespace

void put_tab_stops_after(QWidget *body, QWidget *followers) {
    if (!body || !followers) return;
    const QList<QWidget *> stops = tab_stops_under(body);
    if (stops.isEmpty()) return;
    QWidget *previous = stops.last();
    for (QWidget *f : tab_stops_under(followers)) {
        QWidget::setTabOrder(previous, f);
        previous = f;
    }
}

QList<QWidget *> held_page_bodies(const QWidget *root) {
    QList<QWidget *> out;
    for (const HeldPageBody *held : root->findChildren<HeldPageBody *>())
        if (!held->mounted()) out.append(held->body());
    return out;
}

} // namespace qor
