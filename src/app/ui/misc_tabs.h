#pragma once
// Builder of the Manual page; "tab" is the page itself.
#include "app/ui/tab_action_bar.h"
#include "app/ui/widget_map.h"

#include <QString>

namespace qor {

// A page holding one text browser: keys "tab", "browser".
WidgetMap build_manual_tab();

} // namespace qor
