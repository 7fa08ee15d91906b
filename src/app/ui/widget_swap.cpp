/*
 * Replaces a widget in place: a depth-first walk finds the nested layout that holds it directly,
 * the two are exchanged there, and the old widget is retired.
 */
#include "app/ui/widget_swap.h"

#include <QLayout>
#include <QWidget>

namespace qor {
namespace {
QLayout *find_in(QLayout *layout, QWidget *w) {
    if (!layout) return nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget() == w) return layout;
        if (QLayout *inner = find_in(item->layout(), w)) return inner;
    }
    return nullptr;
}
} // namespace

QLayout *layout_holding(QWidget *widget) {
    if (!widget || !widget->parentWidget()) return nullptr;
    return find_in(widget->parentWidget()->layout(), widget);
}

bool swap_widget_in_layout(QLayout *layout, QWidget *old_widget, QWidget *replacement) {
    if (!layout || !old_widget || !replacement) return false;
    QLayout *holder = find_in(layout, old_widget);
    if (!holder) return false;
    replacement->setObjectName(old_widget->objectName());
    replacement->setSizePolicy(old_widget->sizePolicy());
    replacement->setMinimumSize(old_widget->minimumSize());
    replacement->setMaximumSize(old_widget->maximumSize());
    QLayoutItem *gone = holder->replaceWidget(old_widget, replacement, Qt::FindDirectChildrenOnly);
    // replaceWidget hands the old layout item to the caller; deleting it does not delete the
    // widget.
    delete gone;
    old_widget->hide();
    old_widget->setParent(nullptr);
    // Deletion waits for the event loop, so a swap started from one of the old widget's own
    // signals can still return through it.
    old_widget->deleteLater();
    return true;
}
} // namespace qor
