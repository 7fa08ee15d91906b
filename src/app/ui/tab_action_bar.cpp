#include "app/ui/tab_action_bar.h"

#include <QFontMetrics>
#include <QPushButton>
#include <algorithm>

namespace qor {
namespace {
struct ButtonColours {
    const char *background, *border, *text, *weight, *hover_background, *hover_border, *hover_text, *pressed;
};

QString make_style(const ButtonColours &c) {
    return QStringLiteral(
               "QPushButton { background: %1; border: 1px solid %2; border-radius: 6px; color: %3; "
               "font-weight: %4; padding: 0px 10px; }"
               "QPushButton:hover { background: %5; border-color: %6; color: %7; }"
               "QPushButton:pressed { background: %8; }"
               "QPushButton:disabled { color: #9ca3af; background: #f3f4f6; border-color: #e5e7eb; }")
        .arg(QLatin1String(c.background), QLatin1String(c.border), QLatin1String(c.text), QLatin1String(c.weight),
             QLatin1String(c.hover_background), QLatin1String(c.hover_border), QLatin1String(c.hover_text),
             QLatin1String(c.pressed));
}
} // namespace

const QString TAB_ACTION_BUTTON_STYLE =
    make_style({"#ffffff", "#d7dae0", "#33373f", "700", "#fbeaf0", "#c99bb0", "#a50034", "#f3d6e1"});
const QString TAB_ACTION_BUTTON_PRIMARY_STYLE =
    make_style({"#a50034", "#a50034", "#ffffff", "800", "#c2185b", "#c2185b", "#ffffff", "#7a0026"});
const QString TAB_ACTION_BUTTON_DANGER_STYLE =
    make_style({"#ffffff", "#ecc4c4", "#b42318", "700", "#b42318", "#b42318", "#ffffff", "#8f1b13"});

QString tab_action_button_style_for(const QString &object_name) {
    const QString name = object_name.toLower();
    if (name.contains(QLatin1String("save"))) return TAB_ACTION_BUTTON_PRIMARY_STYLE;
    if (name.contains(QLatin1String("reset"))) return TAB_ACTION_BUTTON_DANGER_STYLE;
    return TAB_ACTION_BUTTON_STYLE;
}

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
        b->setStyleSheet(tab_action_button_style_for(b->objectName()));
    }
    fit_tab_action_buttons(buttons, scale);
}

QList<int> fit_tab_action_buttons(const QList<QPushButton *> &buttons, const PxScale &scale) {
    QList<int> widths;
    for (QPushButton *b : buttons) {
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
