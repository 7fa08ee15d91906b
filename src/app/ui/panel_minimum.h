#pragma once
// A panel's explicit minimum width that keeps up with what its rows need.

class QWidget;

namespace qor {

// Holds `panel`'s minimum width at what its layout needs, never less than
// `floor`, from now on: an explicit minimum does not follow the layout by
// itself, and a panel held below its rows' need lets them run past its edge.
// Calling it again only changes the floor.
void hold_content_minimum_width(QWidget *panel, int floor);

} // namespace qor
