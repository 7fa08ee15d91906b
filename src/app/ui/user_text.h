#pragma once
// Texts the user or a file gave (unit, work element and motion names, line,
// model and section names, file names, model replies) must show exactly as
// typed. Qt guesses rich text from a leading tag ("<b>", "<img src=x>"), so
// every such text goes through one of these before a widget that may render
// markup sees it.
#include <QString>

class QLabel;
class QWidget;

namespace qor::ui {

// The text as a tool tip shows it literally: unchanged when Qt would take it
// as plain text, else escaped inside a paragraph that keeps blanks and breaks.
// Empty stays empty (no tool tip).
QString plain_tooltip(const QString &text);

// The text escaped for a rich-text widget: & < > " ' become entities, each
// line break a <br>.
QString rich_escaped(const QString &text);

// The label shows its text as plain text from now on; returns the label.
QLabel *show_plain(QLabel *label);

// Every label under `root` (and `root` itself) that would guess its format
// shows its text as plain text: labels meant to show markup say so
// (Qt::RichText) when they are made.
void plain_by_default(QWidget *root);

// The text as a button, a menu entry or a label with a buddy shows it: "&"
// stands for itself instead of marking a shortcut letter.
QString literal_ampersands(const QString &text);

// A status label's idle text ("Ready"): set through this, the label knows it
// shows no message, and a language switch gives it in the new language. A
// text set any other way is a message and stays.
void set_idle_text(QLabel *label, const QString &text);
// True while the label is blank or still shows the idle text set last.
bool shows_idle_text(const QLabel *label);

} // namespace qor::ui
