#pragma once
// The middle of a slider's handle as its style draws it: where a user's
// press lands to drag it (window tests and the player benchmark share it).
#include <QPoint>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

inline QPoint slider_handle_center(QSlider *bar) {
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
    return bar->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, bar).center();
}
