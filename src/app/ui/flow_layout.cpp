/*
 * Two layouts that trade height for width. The first sets items side by side and starts a new line
 * when one no longer fits; the second keeps a lead layout and a bar on one line while the lead's
 * minimum and the bar fit, and otherwise puts the bar below. In each, one routine does the
 * arithmetic for both measuring and placing, chosen by its apply flag, so the two follow the same
 * rules.
 */
#include "app/ui/flow_layout.h"

#include <QWidget>
#include <QWidgetItem>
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
    // do_layout skips hidden widgets, and a child added to a parent already on screen stays hidden
    // until shown.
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
    // Any item may wrap onto a line of its own, so the minimum is the largest single item plus the
    // margins.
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
        // With room for 100 pixels, gaps of 5 and items 40 wide, the first two start at 0 and 45;
        // the third would start at 90 and end at 130, so it opens the next line at 0.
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
    // y already holds the top margin. With margins of 4, two lines of 20 and a gap of 6 this gives
    // 30 + 20 + 4 = 54.
    return y + line_height - rect.y() + m.bottom();
}

namespace qor {

ActionRowLayout::ActionRowLayout(QWidget *parent, int spacing) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

ActionRowLayout::~ActionRowLayout() {
    // The lead layout is a child object and goes with this one; the bar's
    // item is ours, its widget the parent's.
    delete bar_item_;
}

void ActionRowLayout::set_lead(QLayout *lead) {
    if (lead_ || !lead) return;
    addChildLayout(lead);
    lead_ = lead;
    invalidate();
}

void ActionRowLayout::set_bar(QWidget *bar) {
    if (bar_item_ || !bar) return;
    // addChildWidget gives the bar its parent but makes no layout item, so that is created by
    // hand.
    addChildWidget(bar);
    bar_item_ = new QWidgetItem(bar);
    invalidate();
}

void ActionRowLayout::addItem(QLayoutItem *item) {
    // Only the lead and the bar have places here; anything else is put in the lead.
    if (lead_) lead_->addItem(item);
    else delete item;
}

int ActionRowLayout::count() const { return (lead_ ? 1 : 0) + (bar_item_ ? 1 : 0); }

QLayoutItem *ActionRowLayout::itemAt(int index) const {
    if (index == 0) return lead_ ? static_cast<QLayoutItem *>(lead_) : bar_item_;
    if (index == 1 && lead_) return bar_item_;
    return nullptr;
}

QLayoutItem *ActionRowLayout::takeAt(int index) {
    QLayoutItem *item = itemAt(index);
    if (!item) return nullptr;
    if (item == lead_) {
        // Ownership passes to the caller: with its parent still set, the lead would be deleted
        // with this layout. Clearing bar_item_ likewise keeps the destructor from deleting it.
        lead_->setParent(nullptr);
        lead_ = nullptr;
    } else {
        bar_item_ = nullptr;
    }
    invalidate();
    return item;
}

// The item of a hidden widget normally counts as empty, so hiding the bar gives its space to the
// lead.
bool ActionRowLayout::bar_shown() const { return bar_item_ && !bar_item_->isEmpty(); }

QSize ActionRowLayout::bar_size() const {
    if (!bar_shown()) return {};
    return bar_item_->sizeHint().expandedTo(bar_item_->minimumSize());
}

bool ActionRowLayout::bar_on_lead_line(int width) const {
    if (!bar_shown()) return true;
    const QMargins m = contentsMargins();
    const int inner = width - m.left() - m.right();
    const int lead_min = lead_ && !lead_->isEmpty() ? lead_->minimumSize().width() : 0;
    // A lead minimum of 180, a gap of 8 and a bar of 110 need 298, so they share a line at 300 and
    // split at 290.
    return lead_min + (lead_min > 0 ? spacing() : 0) + bar_size().width() <= inner;
}

int ActionRowLayout::place(const QRect &rect, bool apply) const {
    const QRect r = rect.marginsRemoved(contentsMargins());
    const bool has_lead = lead_ && !lead_->isEmpty();
    const QSize bar = bar_size();
    auto lead_height = [this](int width) {
        return lead_->hasHeightForWidth() ? lead_->totalHeightForWidth(width) : lead_->sizeHint().height();
    };
    int height = 0;
    if (bar_on_lead_line(rect.width())) {
        const int lead_width = has_lead ? std::max(0, r.width() - (bar.isEmpty() ? 0 : bar.width() + spacing())) : 0;
        const int lh = has_lead ? lead_height(lead_width) : 0;
        height = std::max(lh, bar.height());
        if (apply) {
            if (has_lead) lead_->setGeometry(QRect(r.x(), r.y(), lead_width, height));
            if (!bar.isEmpty())
                bar_item_->setGeometry(
                    QRect(r.right() + 1 - bar.width(), r.y() + (height - bar.height()) / 2, bar.width(), bar.height()));
        }
    } else {
        // bar_on_lead_line is true without a visible bar, so bar_item_ is not null here. The
        // heights add up: 40 + 8 + 30 gives 78.
        const int lh = has_lead ? lead_height(r.width()) : 0;
        const int gap = has_lead ? spacing() : 0;
        height = lh + gap + bar.height();
        if (apply) {
            if (has_lead) lead_->setGeometry(QRect(r.x(), r.y(), r.width(), lh));
            // A bar wider than the row is cut to it. The + 1 below is needed because QRect::right
            // is the last pixel inside, not the edge after it.
            const int w = std::min(bar.width(), r.width());
            bar_item_->setGeometry(QRect(r.right() + 1 - w, r.y() + lh + gap, w, bar.height()));
        }
    }
    const QMargins m = contentsMargins();
    return height + m.top() + m.bottom();
}

int ActionRowLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

QSize ActionRowLayout::minimumSize() const {
    QSize s;
    if (lead_ && !lead_->isEmpty()) s = lead_->minimumSize();
    const QSize bar = bar_size();
    // The bar can drop below the lead, so the wider of the two is enough, not their sum.
    s.setWidth(std::max(s.width(), bar.width()));
    s.setHeight(std::max(s.height(), bar.height()));
    const QMargins m = contentsMargins();
    return s + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize ActionRowLayout::sizeHint() const {
    QSize s;
    if (lead_ && !lead_->isEmpty()) s = lead_->sizeHint();
    const QSize bar = bar_size();
    if (!bar.isEmpty()) {
        s.setWidth(s.width() + (s.width() > 0 ? spacing() : 0) + bar.width());
        s.setHeight(std::max(s.height(), bar.height()));
    }
    const QMargins m = contentsMargins();
    return s + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void ActionRowLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

} // namespace qor
