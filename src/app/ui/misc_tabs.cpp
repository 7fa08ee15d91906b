#include "app/ui/misc_tabs.h"

#include "app/i18n.h"
#include "app/pyvalues.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

using qor::i18n::tr_ui;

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

QString ai_report_empty_html() {
    return QStringLiteral("<div style=\"padding:24px;color:#7a1637;font-size:14px;font-weight:bold;\">") +
           py::html_escape(tr_ui(QStringLiteral("msg_ai_report_empty"),
                                 QStringLiteral("Run AI analysis to generate the first report."))) +
           QStringLiteral("</div>");
}

WidgetMap build_ai_report_tab(const PxScale &s, const QString &empty_html) {
    WidgetMap m;
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("ai_report_page"));
    auto *root = new QVBoxLayout(tab);
    root->setContentsMargins(s(12), s(12), s(12), s(12));
    root->setSpacing(s(8));
    auto *title = new QLabel(tr_ui(QStringLiteral("lbl_ai_report_title"), QStringLiteral("AI Report")), tab);
    title->setStyleSheet(QStringLiteral("color: #a50034; font-size: %1px; font-weight: 800;").arg(s(16)));
    auto *hint = new QLabel(tr_ui(QStringLiteral("lbl_ai_report_hint"),
                                  QStringLiteral("Generate AI summaries and structured reports here.")),
                            tab);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #5f6673;"));
    root->addWidget(title);
    root->addWidget(hint);
    auto *row = new QHBoxLayout;
    row->setSpacing(s(8));
    auto *lbl_unit = new QLabel(tr_ui(QStringLiteral("lbl_ai_report_unit"), QStringLiteral("Analyzed Unit")), tab);
    auto *combo = new QComboBox(tab);
    combo->setObjectName(QStringLiteral("combo_ai_report_units"));
    combo->setMinimumWidth(s(220));
    row->addWidget(lbl_unit);
    row->addWidget(combo);
    row->addStretch(1);
    root->addLayout(row);
    auto *browser = new QTextBrowser(tab);
    browser->setObjectName(QStringLiteral("ai_report_browser"));
    browser->setOpenExternalLinks(true);
    browser->setHtml(empty_html);
    root->addWidget(browser, 1);
    m[QStringLiteral("tab")] = tab;
    m[QStringLiteral("title")] = title;
    m[QStringLiteral("hint")] = hint;
    m[QStringLiteral("lbl_unit")] = lbl_unit;
    m[QStringLiteral("combo_units")] = combo;
    m[QStringLiteral("browser")] = browser;
    return m;
}

} // namespace qor
