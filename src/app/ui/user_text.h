#pragma once
// Texts the user or a file gave (unit, work element and motion names, line,
// model and section names, file names, model replies) must show exactly as
// typed. Qt guesses rich text from a leading tag ("<b>", "<img src=x>"), so
// every such text goes through one of these before a widget that may render
// markup sees it.
#include <QString>

class QLabel;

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

} // namespace qor::ui
