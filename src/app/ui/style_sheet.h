#pragma once
// Giving a whole window its style sheet without restyling what nobody has
// seen yet.
#include <QString>

class QVariant;
class QWidget;

namespace qor {

// Sets `root`'s style sheet as QWidget::setStyleSheet does, with the same
// look once shown. Qt restyles every descendant that has a style sheet of its
// own, with its whole subtree, at once (pages and panels never opened among
// them, and the shown ones again when they are shown); here those of them not
// yet polished are styled when first shown, as the rest of the window is.
void set_window_style_sheet(QWidget *root, const QString &sheet);

// Gives `w` the sheet unless it already has it: Qt restyles a polished widget
// and its subtree on every sheet it is given, the same text or not, and
// refreshes hand most widgets the sheet they already show.
void restyle(QWidget *w, const QString &sheet);

// Sets the property `name` that a sheet above `w` selects on
// (QLabel[chip="count"]) and, when the value changed on a polished widget,
// styles `w` again: its rules are matched anew, no sheet is parsed and no
// other widget is restyled.
void restyle(QWidget *w, const char *name, const QVariant &value);

} // namespace qor
