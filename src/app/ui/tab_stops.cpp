/*
 * Walks a widget tree and switches off Tab handling inside item views and text editors, so that
 * the key moves the focus on to the next widget.
 */
#include "app/ui/tab_stops.h"

#include <QAbstractItemView>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace qor {
namespace {

void make_single_stop(QWidget *w) {
    if (auto *view = qobject_cast<QAbstractItemView *>(w)) {
        // A table view moves its current cell on Tab by default.
        if (view->tabKeyNavigation()) view->setTabKeyNavigation(false);
    } else if (auto *text = qobject_cast<QTextEdit *>(w)) {
        if (!text->tabChangesFocus()) text->setTabChangesFocus(true);
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(w)) {
        if (!plain->tabChangesFocus()) plain->setTabChangesFocus(true);
    }
}

} // namespace

void make_single_tab_stops(QWidget *root) {
    if (!root) return;
    make_single_stop(root);
    // findChildren() searches all depths but leaves out root itself, hence the separate call
    // above.
    for (QWidget *w : root->findChildren<QWidget *>()) make_single_stop(w);
}

} // namespace qor
