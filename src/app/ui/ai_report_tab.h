#pragma once
// The AI Report tab: a card with the combo of the units that have a report
// and a browser showing the chosen report or the empty-state block.
#include "app/ui/tab_action_bar.h"
#include "app/ui/widget_map.h"

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

class QLabel;
class QTextBrowser;

namespace qor {

// The empty-state block in the current language.
QString ai_report_empty_html();

// Keys "tab", "title", "hint", "lbl_unit", "combo_units", "browser".
WidgetMap build_ai_report_tab(const PxScale &scale, const QString &empty_html);

// A click on a link of a report: a link inside the page scrolls to its
// anchor, an http or https link goes to `open_external`, anything else
// (javascript:, file:, data: ...) does nothing.
void follow_report_link(QTextBrowser *browser, const QUrl &url, const std::function<void(const QUrl &)> &open_external);

} // namespace qor

class AIReportTab : public QWidget {
    Q_OBJECT
public:
    AIReportTab(const qor::PxScale &scale, const QString &empty_html, QWidget *parent = nullptr);
    QWidget *inner_tab = nullptr;
    qor::WidgetMap widgets;
    QLabel *title_label = nullptr;
    QLabel *hint_label = nullptr;
    QTextBrowser *browser = nullptr;
    // Opens a permitted link in the system's browser; tests replace it.
    std::function<void(const QUrl &)> open_external;
};
