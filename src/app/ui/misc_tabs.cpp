/*
 * Builds the manual page as a text browser filling a widget without margins; the page has no
 * parent yet, so the receiver of the map must place or delete it.
 */
#include "app/ui/misc_tabs.h"

#include <QTextBrowser>
#include <QVBoxLayout>

namespace qor {

WidgetMap build_manual_tab() {
    WidgetMap m;
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("manual_page"));
    auto *l = new QVBoxLayout(tab);
    l->setContentsMargins(0, 0, 0, 0);
    auto *browser = new QTextBrowser(tab);
    browser->setObjectName(QStringLiteral("manual_browser"));
    browser->setOpenExternalLinks(true);
    l->addWidget(browser);
    m[QStringLiteral("tab")] = tab;
    m[QStringLiteral("browser")] = browser;
    return m;
}

} // namespace qor
