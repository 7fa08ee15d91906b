#pragma once
// A panel's explicit minimum width that keeps up with what its rows need.

class QWidget;

namespace qor {

// Sets `panel`'s minimum width to what its layout needs now, and never less
// than `floor`. Run again whenever a row inside it grows (new texts, fitted
// buttons): an explicit minimum does not follow the layout by itself, and a
// panel held below its rows' need lets them run past its edge.
void hold_content_minimum_width(QWidget *panel, int floor);

} // namespace qor
