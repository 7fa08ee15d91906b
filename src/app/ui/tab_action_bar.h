#pragma once
// The Load / Add / Save / Export / Reset button rows of the Analysis, Line
// Settings and LOB pages: one look, three colour variants chosen by object
// name, and one width rule.
#include <QList>
#include <QString>
#include <functional>

class QPushButton;

namespace qor {

using PxScale = std::function<int(double)>;

// The colour variant for a button by its object name: "save" (any case)
// gives "primary", else "reset" gives "danger", else "plain". The button
// carries it as its "tab_action" property, which the application style sheet
// draws.
QString tab_action_button_kind(const QString &object_name);

// The width of a label with the given text advance: max(s(86), min(s(150), advance + s(28))).
int tab_action_button_width(int text_advance, const PxScale &scale);

// No focus, fixed size, s(28) high, its variant set by name; then fitted.
void configure_tab_action_buttons(const QList<QPushButton *> &buttons, const PxScale &scale);
// Fixes every button's width to its text's rule; returns the widths in button order.
QList<int> fit_tab_action_buttons(const QList<QPushButton *> &buttons, const PxScale &scale);

} // namespace qor
