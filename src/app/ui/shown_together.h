#pragma once
// Widgets made in a shown parent are styled, laid out and shown one by one,
// and each one shown asks the window system where the pointer is (for the
// enter and leave events Qt makes up: a round trip to the X server that
// waits behind whatever the server is drawing). Made while the parent is
// hidden, they are styled and laid out once and shown with it, which asks
// once.
class QWidget;

namespace qor {

// Hides `parent` for its lifetime when it is shown, and shows it again at
// its end, within the same call. A widget inside that holds the keyboard
// would lose it on the hide: then the parent is left as it is.
class ShownTogether {
public:
    explicit ShownTogether(QWidget *parent);
    ~ShownTogether();
    ShownTogether(const ShownTogether &) = delete;
    ShownTogether &operator=(const ShownTogether &) = delete;

private:
    QWidget *parent_;
    bool hidden_ = false;
};

} // namespace qor
