#pragma once
// Giving a whole window its style sheet without restyling what nobody has
// seen yet.
#include <QString>

class QWidget;

namespace qor {

// Sets `root`'s style sheet as QWidget::setStyleSheet does, with the same
// look once shown. Qt restyles every descendant that has a style sheet of its
// own, with its whole subtree, at once (pages and panels never opened among
// them, and the shown ones again when they are shown); here those of them not
// yet polished are styled when first shown, as the rest of the window is.
void set_window_style_sheet(QWidget *root, const QString &sheet);

} // namespace qor
