#pragma once
// Giving a whole window its style sheet without restyling what nobody has
// seen yet.
#include <QString>

#include <functional>

class QVariant;
class QWidget;

namespace qor {

// The text of the program's style sheet file made ready to apply: the three
// arrow icons' references "url(resources/icons/<name>)" made absolute, every
// size written "<n>spx" (one that follows the interface scale, as the
// window's pixel sizes do) turned into pixels through `px`, and every font
// size written "<n>spt" into points through `pt`. Everything else is kept as
// written.
QString prepare_app_style_sheet(QString text, const std::function<int(double)> &px,
                                const std::function<int(double)> &pt);
// A font size of `points` at the interface scale, rounded (halves to even),
// never smaller than written: the "<n>spt" of the style sheet.
int scale_pt(double points);
// The program's own style sheet file, read and prepared at the interface
// scale; empty when it cannot be read.
QString app_style_sheet();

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
