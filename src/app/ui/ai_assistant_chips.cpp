/*
 * Sizes the assistant's chips from the layouts inside them and turns a left press on a seek frame
 * into a callback.
 */
#include "app/ui/ai_assistant_chips.h"

#include <QLayout>
#include <QMouseEvent>

namespace qor {

QSize chip_size_hint(const QWidget *chip, int min_width, const QSize &base) {
    const QLayout *l = chip->layout();
    if (!l) return base;
    const QSize inner = l->sizeHint();
    const int width = std::max(inner.width(), min_width);
    // A maximum below QWIDGETSIZE_MAX, Qt's value for no limit, decides the height: with content
    // 31 high, a maximum of 26 gives 26, while no maximum and a minimum of 20 give 31.
    const int height = chip->maximumHeight() < QWIDGETSIZE_MAX ? chip->maximumHeight()
                                                               : std::max(chip->minimumHeight(), inner.height());
    return {width, height};
}

} // namespace qor

QSize FlowChipButton::sizeHint() const { return qor::chip_size_hint(this, 40, QPushButton::sizeHint()); }

QSize FlowChipFrame::sizeHint() const { return qor::chip_size_hint(this, 40, QFrame::sizeHint()); }

ClickableSeekFrame::ClickableSeekFrame(std::function<void()> click, QWidget *parent)
    : QFrame(parent), on_click(std::move(click)) {
    setCursor(Qt::PointingHandCursor);
}

QSize ClickableSeekFrame::sizeHint() const { return qor::chip_size_hint(this, 30, QFrame::sizeHint()); }

void ClickableSeekFrame::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    // Without a callback the press is still accepted, so it does not travel on to the parent.
    if (on_click) on_click();
    event->accept();
}
