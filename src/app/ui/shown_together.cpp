/*
 * Hides a visible parent, unless it contains the focused widget, until the guard's destruction;
 * the parent must outlive the guard.
 */
#include "app/ui/shown_together.h"

#include <QApplication>
#include <QWidget>

namespace qor {

ShownTogether::ShownTogether(QWidget *parent) : parent_(parent) {
    const QWidget *focus = QApplication::focusWidget();
    if (!parent_ || !parent_->isVisible() || (focus && parent_->isAncestorOf(focus))) return;
    parent_->hide();
    hidden_ = true;
}

ShownTogether::~ShownTogether() {
    if (hidden_) parent_->show();
}

} // namespace qor
