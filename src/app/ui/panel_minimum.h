#pragma once
// A panel's explicit minimum width that keeps up with what its rows need, and
// a scroll area that fits its content only while it is shown.
#include <QScrollArea>

namespace qor {

// Holds `panel`'s minimum width at what its layout needs, never less than
// `floor`, from now on: an explicit minimum does not follow the layout by
// itself, and a panel held below its rows' need lets them run past its edge.
// Calling it again only changes the floor.
void hold_content_minimum_width(QWidget *panel, int floor);

// Fitting the content to a scroll area measures all of the content. A plain
// scroll area does that on every restyle and relayout, shown or not; this one
// only marks the fit as owed while it is hidden and settles it when shown, so
// pages and panels nobody has opened cost nothing to restyle.
class PageScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    bool event(QEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    bool fit_owed_ = false;
};

} // namespace qor
