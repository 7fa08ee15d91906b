#pragma once
// Widgets whose mouse-press and resize handling the owner supplies: a press
// handler replaces the widget's own, a resize handler runs before it.
#include <QGraphicsView>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWidget>
#include <functional>

template <class Base>
class Hooked : public Base {
public:
    using Base::Base;
    std::function<void(QMouseEvent *)> mouse_press_handler;
    std::function<void(QResizeEvent *)> resize_handler;

protected:
    void mousePressEvent(QMouseEvent *e) override {
        if (mouse_press_handler)
            mouse_press_handler(e);
        else
            Base::mousePressEvent(e);
    }
    void resizeEvent(QResizeEvent *e) override {
        if (resize_handler) resize_handler(e);
        Base::resizeEvent(e);
    }
};

using HookedLabel = Hooked<QLabel>;
using HookedWidget = Hooked<QWidget>;
using HookedGraphicsView = Hooked<QGraphicsView>;
