#include "app/ui/flow_layout.h"

#include <QWidget>
#include <algorithm>

FlowLayout::FlowLayout(QWidget *parent, int margin, int h_spacing, int v_spacing)
    : QLayout(parent), h_space_(h_spacing), v_space_(v_spacing) {
    setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout() {
    // The items are ours; their widgets belong to the parent widget.
    while (!items_.isEmpty()) delete items_.takeFirst();
}

void FlowLayout::addItem(QLayoutItem *item) {
    items_.append(item);
    if (QWidget *w = item->widget()) w->show();
}

void FlowLayout::addWidget(QWidget *widget) {
    QLayout::addWidget(widget);
    widget->show();
}

QLayoutItem *FlowLayout::itemAt(int index) const {
    return (index >= 0 && index < items_.size()) ? items_.at(index) : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index) {
    return (index >= 0 && index < items_.size()) ? items_.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const { return do_layout(QRect(0, 0, width, 0), false); }

void FlowLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    do_layout(rect, true);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem *item : items_) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::do_layout(const QRect &rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect r = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = r.x();
    int y = r.y();
    int line_height = 0;
    for (QLayoutItem *item : items_) {
        if (QWidget *w = item->widget(); w && w->isHidden()) continue;
        const QSize hint = item->sizeHint();
        // The first item of a line stays on it however wide it is.
        if (x + hint.width() > r.x() + r.width() - 1 && line_height > 0) {
            x = r.x();
            y = y + line_height + v_space_;
            line_height = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x = x + hint.width() + h_space_;
        line_height = std::max(line_height, hint.height());
    }
    return y + line_height - rect.y() + m.bottom();
}
