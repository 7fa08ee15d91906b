#pragma once
// The middle of a slider's handle as its style draws it: where a user's
// press lands to drag it (window tests and the player benchmark share it).
#include <QPoint>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

inline QStyleOptionSlider slider_style_option(QSlider *bar) {
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.tickPosition = bar->tickPosition();
    opt.tickInterval = bar->tickInterval();
    opt.upsideDown = bar->invertedAppearance() != (opt.direction == Qt::RightToLeft);
    if (opt.orientation == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
    return opt;
}

inline QPoint slider_handle_center(QSlider *bar) {
    const QStyleOptionSlider opt = slider_style_option(bar);
    return bar->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, bar).center();
}

// The value a horizontal slider takes when its handle, pressed at its
// middle, is dragged to `x`: the handle's left edge follows the mouse at the
// press's distance from it, along the groove less the handle's width.
inline int slider_value_dragged_to(QSlider *bar, int x) {
    const QStyleOptionSlider opt = slider_style_option(bar);
    const QRect groove = bar->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, bar);
    const QRect handle = bar->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, bar);
    const int click_offset = handle.center().x() - handle.x();
    const int span = groove.right() - handle.width() + 1 - groove.x();
    return QStyle::sliderValueFromPosition(bar->minimum(), bar->maximum(), x - click_offset - groove.x(), span,
                                           opt.upsideDown);
}
