#pragma once

#include <QHash>
#include <QIcon>
#include <QPalette>
#include <QProxyStyle>

namespace qor {

// The program's style: Fusion, with the standard icons the window shows read
// from Qt's own pictures as PNG by name. Qt's style leaves the format to be
// guessed, and the guess asks every installed image plugin whether it reads
// PNG, loading all of them (tiff, webp, mng and their libraries) on the first
// icon of a start. Each picture is read when a size first asks for it. A
// desktop icon theme that has the icon still comes first,
// as it does in Qt's style; the fallback theme Qt names when the desktop
// names none is not asked.
class AppStyle : public QProxyStyle {
public:
    AppStyle();
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
    // The light palette the program's style sheet is drawn against.
    QPalette standardPalette() const override;

private:
    mutable QHash<int, QIcon> pictures_;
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
