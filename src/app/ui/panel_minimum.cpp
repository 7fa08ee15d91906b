#include "app/ui/panel_minimum.h"

#include <QLayout>
#include <QWidget>

#include <algorithm>

namespace qor {

void hold_content_minimum_width(QWidget *panel, int floor) {
    if (!panel) return;
    // Style sheets change fonts and paddings at polish: measure what will be drawn.
    panel->ensurePolished();
    // The layout is asked afresh: the widget's own hint may still be cached.
    if (QLayout *l = panel->layout()) l->invalidate();
    panel->setMinimumWidth(std::max(floor, panel->minimumSizeHint().width()));
}

} // namespace qor
