#pragma once
// Builders of the simple pages: the Manual page, the AI Report page and the
// Settings page. Each returns its named widgets; "tab" is the page itself.
#include "app/ui/tab_action_bar.h"
#include "app/ui/widget_map.h"

#include <QString>

namespace qor {

// A page holding one text browser: keys "tab", "browser".
WidgetMap build_manual_tab();

// The empty-report page shown before any report exists.
QString ai_report_empty_html();

// Keys "tab", "title", "hint", "lbl_unit", "combo_units", "browser".
WidgetMap build_ai_report_tab(const PxScale &scale, const QString &empty_html);

} // namespace qor
