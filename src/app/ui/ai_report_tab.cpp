/*
 * Lays out the report page and decides what a click on a report link may do. The builder returns
 * its widgets in a map by key; the tab's constructor takes what it needs from that map, puts the
 * page inside itself and connects the browser's clicks to the link rule. A link then scrolls the
 * page, goes to the replaceable opener, or is dropped.
 */
#include "app/ui/ai_report_tab.h"

#include "app/ai/ai_report_view.h"
#include "app/i18n.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

using qor::i18n::tr_ui;

namespace qor {

QString ai_report_empty_html() { return ai::report_empty_html(i18n::current_language()); }

// The page is made without a parent, so the caller must put it in a layout or delete it; the tab's
// constructor does so with addWidget(). Everything else hangs below the page and goes with it.
WidgetMap build_ai_report_tab(const PxScale &s, const QString &empty_html) {
    WidgetMap m;
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("ai_report_page"));
    auto *root = new QVBoxLayout(tab);
    root->setContentsMargins(s(20), s(20), s(20), s(20));
    root->setSpacing(s(14));

    auto *card = new QFrame(tab);
    card->setObjectName(QStringLiteral("aiReportCard"));
    card->setFrameShape(QFrame::NoFrame);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(s(24), s(24), s(24), s(24));
    layout->setSpacing(s(12));
    root->addWidget(card, 1);

    auto *title = new QLabel(tr_ui(QStringLiteral("lbl_ai_report_title"), QStringLiteral("AI Report")), card);
    title->setObjectName(QStringLiteral("aiReportTitle"));
    auto *hint = new QLabel(tr_ui(QStringLiteral("lbl_ai_report_hint"),
                                  QStringLiteral("Generate AI summaries and structured reports here.")),
                            card);
    hint->setObjectName(QStringLiteral("aiReportHint"));
    hint->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(hint);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(s(10));
    auto *lbl_unit = new QLabel(tr_ui(QStringLiteral("lbl_ai_report_unit"), QStringLiteral("Analyzed Unit")), card);
    lbl_unit->setObjectName(QStringLiteral("aiReportField"));
    auto *combo = new QComboBox(card);
    combo->setObjectName(QStringLiteral("combo_ai_report_units"));
    combo->setMinimumWidth(s(220));
    lbl_unit->setBuddy(combo);
    row->addWidget(lbl_unit);
    row->addWidget(combo);
    row->addStretch(1);
    layout->addLayout(row);

    auto *browser = new QTextBrowser(card);
    browser->setObjectName(QStringLiteral("ai_report_browser"));
    // Links are followed by the tab itself, which lets only web links out.
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    browser->setHtml(empty_html);
    // The stretch gives the browser the card's spare height.
    layout->addWidget(browser, 1);

    m[QStringLiteral("tab")] = tab;
    m[QStringLiteral("title")] = title;
    m[QStringLiteral("hint")] = hint;
    m[QStringLiteral("lbl_unit")] = lbl_unit;
    m[QStringLiteral("combo_units")] = combo;
    m[QStringLiteral("browser")] = browser;
    return m;
}

// A link counts as inside the page only with a fragment and no path: "#waste" scrolls to the
// anchor "waste", while "page.html#waste" goes on to the check below. With a null browser or an
// empty opener the matching step does nothing.
void follow_report_link(QTextBrowser *browser, const QUrl &url, const std::function<void(const QUrl &)> &open_external) {
    if (url.isRelative() && url.path().isEmpty() && url.hasFragment()) {
        if (browser) browser->scrollToAnchor(url.fragment());
        return;
    }
    if (!ai::is_openable_report_link(url)) return;
    if (open_external) open_external(url);
}

} // namespace qor

AIReportTab::AIReportTab(const qor::PxScale &scale, const QString &empty_html, QWidget *parent) : QWidget(parent) {
    widgets = qor::build_ai_report_tab(scale, empty_html);
    inner_tab = qor::widget_of<QWidget>(widgets, QStringLiteral("tab"));
    title_label = qor::widget_of<QLabel>(widgets, QStringLiteral("title"));
    hint_label = qor::widget_of<QLabel>(widgets, QStringLiteral("hint"));
    browser = qor::widget_of<QTextBrowser>(widgets, QStringLiteral("browser"));
    // The click handler below reads this member at each click, not when it is connected, so an
    // opener set later takes effect at once.
    open_external = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(inner_tab);
    if (browser)
        connect(browser, &QTextBrowser::anchorClicked, this,
                [this](const QUrl &url) { qor::follow_report_link(browser, url, open_external); });
}
