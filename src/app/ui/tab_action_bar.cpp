/*
 * Sets up rows of push buttons in two passes: the first gives each button its focus rule, height
 * and colour variant, and ends by calling the second, which fits widths to the texts. The width
 * pass can be run alone when texts change.
 */
#include "app/ui/tab_action_bar.h"

#include <QFontMetrics>
#include <QPushButton>
#include <algorithm>

namespace qor {
QString tab_action_button_kind(const QString &object_name) {
    const QString name = object_name.toLower();
    if (name.contains(QLatin1String("save"))) return QStringLiteral("primary");
    if (name.contains(QLatin1String("reset"))) return QStringLiteral("danger");
    return QStringLiteral("plain");
}

// With a scale that changes nothing, an advance of 40 gives 68, raised to 86; 100 gives 128; 140
// gives 168, cut to 150.
int tab_action_button_width(int text_advance, const PxScale &scale) {
    return std::max(scale(86), std::min(scale(150), text_advance + scale(28)));
}

void configure_tab_action_buttons(const QList<QPushButton *> &buttons, const PxScale &scale) {
    for (QPushButton *b : buttons) {
        if (!b) continue;
        b->setFocusPolicy(Qt::TabFocus);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        b->setMinimumHeight(scale(28));
        b->setMaximumHeight(scale(28));
        b->setProperty("tab_action", tab_action_button_kind(b->objectName()));
    }
    fit_tab_action_buttons(buttons, scale);
}

QList<int> fit_tab_action_buttons(const QList<QPushButton *> &buttons, const PxScale &scale) {
    QList<int> widths;
    for (QPushButton *b : buttons) {
        // A null entry adds no width, so later results sit at a lower index than their buttons.
        if (!b) continue;
        // The style sheet's weight changes the font only once the button is polished.
        b->ensurePolished();
        const int advance = QFontMetrics(b->font()).horizontalAdvance(b->text());
        const int w = tab_action_button_width(advance, scale);
        b->setFixedWidth(w);
        widths.append(w);
    }
    return widths;
}

} // namespace qor
