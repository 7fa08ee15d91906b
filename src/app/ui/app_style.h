#pragma once

#include <QHash>
#include <QIcon>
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

private:
    mutable QHash<int, QIcon> pictures_;
};

} // namespace qor
