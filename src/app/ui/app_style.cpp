/*
 * Supplies a Fusion-based style and a fixed light palette, and installs both on the application.
 * The palette is built in one function and used twice, as the style's standard palette and as the
 * application's own, so the two agree. Standard icons are kept after their first request without
 * an option.
 */
#include "app/ui/app_style.h"

#include <QApplication>
#include <QStyleFactory>

namespace qor {

// QProxyStyle takes ownership of the base style.
AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QPalette AppStyle::standardPalette() const { return light_palette(); }

QIcon AppStyle::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const {
    // An option can ask for another state or size: those are not kept.
    if (option) return QProxyStyle::standardIcon(icon, option, widget);
    // The icon number alone is the key, so the icon made with the first request's widget serves
    // later requests as well.
    const auto kept = icons_.constFind(icon);
    if (kept != icons_.constEnd()) return *kept;
    const QIcon made = QProxyStyle::standardIcon(icon, nullptr, widget);
    icons_.insert(icon, made);
    return made;
}

QPalette light_palette() {
    const QColor window(0xef, 0xef, 0xef);
    const QColor text(Qt::black);
    const QColor base(Qt::white);
    const QColor disabled_text(0xbe, 0xbe, 0xbe);
    const QColor highlight(0x30, 0x8c, 0xc6);
    QColor placeholder = text;
    placeholder.setAlpha(128);

    QPalette p;
    // Every role of every group, so nothing is left to resolve against the desktop's palette.
    const auto all = [&p](QPalette::ColorRole role, const QColor &c) { p.setColor(role, c); };
    all(QPalette::Window, window);
    all(QPalette::WindowText, text);
    all(QPalette::Base, base);
    all(QPalette::AlternateBase, QColor(0xf7, 0xf7, 0xf7));
    all(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xdc));
    all(QPalette::ToolTipText, text);
    all(QPalette::PlaceholderText, placeholder);
    all(QPalette::Text, text);
    all(QPalette::Button, window);
    all(QPalette::ButtonText, text);
    all(QPalette::BrightText, Qt::white);
    all(QPalette::Light, Qt::white);
    all(QPalette::Midlight, QColor(0xca, 0xca, 0xca));
    all(QPalette::Dark, QColor(0x9f, 0x9f, 0x9f));
    all(QPalette::Mid, QColor(0xb8, 0xb8, 0xb8));
    all(QPalette::Shadow, QColor(0x76, 0x76, 0x76));
    all(QPalette::Highlight, highlight);
    all(QPalette::HighlightedText, Qt::white);
    all(QPalette::Link, QColor(0x00, 0x00, 0xff));
    all(QPalette::LinkVisited, QColor(0xff, 0x00, 0xff));
    // These group-specific colours must follow the calls above: setting a role without a group
    // writes it for all groups, Disabled included, and would undo them.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled_text);
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x91, 0x91, 0x91));
    p.setColor(QPalette::Disabled, QPalette::Shadow, QColor(0xb1, 0xb1, 0xb1));
    return p;
}

void install_app_style() {
    // QApplication takes ownership of the style. The palette comes second so that the explicit one
    // is what stays in force.
    QApplication::setStyle(new AppStyle);
    QApplication::setPalette(light_palette());
}

} // namespace qor
