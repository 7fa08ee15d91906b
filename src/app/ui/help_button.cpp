#include "app/ui/help_button.h"

#include "app/i18n.h"
#include "app/ui/ui_scale.h"

#include <QPushButton>

namespace qor {
QPushButton *make_help_button(const QString &topic_id, QWidget *parent) {
    auto *b = new QPushButton(QStringLiteral("?"), parent);
    b->setObjectName(QStringLiteral("inlineHelpButton"));
    b->setProperty("help_topic", topic_id);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    const int side = scale_px(20);
    b->setFixedSize(side, side);
    b->setToolTip(i18n::tr_ui(QStringLiteral("tip_help_button"), QStringLiteral("Show help")));
    b->setStyleSheet(QStringLiteral("QPushButton#inlineHelpButton { background: #ffffff; color: #a50034; "
                                    "border: 1px solid #a50034; border-radius: %1px; font-weight: 800; "
                                    "font-size: %2px; padding: 0px; }"
                                    "QPushButton#inlineHelpButton:hover { background: #a50034; color: #ffffff; }")
                         .arg(side / 2)
                         .arg(scale_px(12)));
    return b;
}
} // namespace qor
