#pragma once

#include <QProxyStyle>

namespace qor {

// The program's style: Fusion, on every desktop, so that the style sheet is
// drawn over the same widgets everywhere.
class AppStyle : public QProxyStyle {
public:
    AppStyle();
};

} // namespace qor
