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

extern const QString TAB_ACTION_BUTTON_STYLE;
extern const QString TAB_ACTION_BUTTON_PRIMARY_STYLE;
extern const QString TAB_ACTION_BUTTON_DANGER_STYLE;

// The style for a button by its object name: "save" (any case) gives the
// primary style, else "reset" the danger style, else the default one.
QString tab_action_button_style_for(const QString &object_name);

// The width of a label with the given text advance: max(s(86), min(s(150), advance + s(28))).
int tab_action_button_width(int text_advance, const PxScale &scale);

// No focus, fixed size, s(28) high, styled by name; then fitted.
void configure_tab_action_buttons(const QList<QPushButton *> &buttons, const PxScale &scale);
// Fixes every button's width to its text's rule; returns the widths in button order.
QList<int> fit_tab_action_buttons(const QList<QPushButton *> &buttons, const PxScale &scale);

} // namespace qor
