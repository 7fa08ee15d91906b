#pragma once
// Chips of the assistant panel whose size follows their content: the flow
// layout gives every item exactly its size hint, so the hint is the chip's
// layout width (never under a minimum) and its fixed height when it has one.
#include <QFrame>
#include <QPushButton>
#include <functional>

class QMouseEvent;

namespace qor {
// The chip hint rule shared by the three classes: `base` is the class's own hint.
QSize chip_size_hint(const QWidget *chip, int min_width, const QSize &base);
} // namespace qor

// A cycle chip.
class FlowChipButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override;
};

// A marker chip.
class FlowChipFrame : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
    QSize sizeHint() const override;
};

// The name and time part of a marker chip: a left press calls `on_click`.
class ClickableSeekFrame : public QFrame {
    Q_OBJECT
public:
    explicit ClickableSeekFrame(std::function<void()> on_click = {}, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    std::function<void()> on_click;

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
