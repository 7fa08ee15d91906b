#pragma once

#include <QHash>
#include <QIcon>
#include <QPalette>
#include <QProxyStyle>

namespace qor {

// The program's style: Fusion, on every desktop, so that the style sheet is
// drawn over the same widgets everywhere.
class AppStyle : public QProxyStyle {
public:
    AppStyle();
    // The light palette the program's style sheet is drawn against.
    QPalette standardPalette() const override;
    // Qt reads a standard icon's picture files each time it is asked for
    // one, and the window asks for the same few on every mount of its
    // workspace and every language switch: each is read once.
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;

private:
    mutable QHash<int, QIcon> icons_;
};

// The light palette of the program: every colour role of every group is set,
// so no colour of a desktop scheme (a dark one draws light text on dark
// ground) shows through. The style sheet sets dark text on light ground for
// most widgets; what it leaves to the palette (dialogs, message boxes, the
// file dialog, plain labels) must then be light ground and dark text too.
QPalette light_palette();

// Gives the application the program's style and the palette it is drawn for,
// whatever palette the desktop brought.
void install_app_style();

} // namespace qor
