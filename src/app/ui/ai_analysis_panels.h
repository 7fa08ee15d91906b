#pragma once
// The AI cards of the workspace (range set-up, part labels, unit status,
// progress, video list). All are built once and kept hidden; their tables
// still hold the check and selection states the AI runs read. Builders make
// plain tables as placeholders (object name, sizes, header texts); the window
// swaps them for model-backed AI tables.
#include "app/ui/ai_data_tables.h"
#include "app/ui/tab_action_bar.h"
#include "app/ui/widget_map.h"

class QLabel;

namespace qor {

// The cards' looks are the application style sheet's, selected by the
// cards' object names and the object names the builders give their labels.

struct PanelUi {
    QWidget *panel = nullptr;
    QLabel *title = nullptr;
    QLabel *hint = nullptr;
    WidgetMap widgets;
};

// Range set-up: "btn_add", "btn_change", "btn_delete", "btn_toggle_all",
// "btn_sort", "lbl_detail", "spin_detail" (split level 1..10, 5),
// "btn_cycle", "btn_analyze", "btn_analyze_report", "status", "table".
PanelUi build_ai_unit_range_panel(const PxScale &scale, const QString &title, const QString &hint);
// Video list card: "title", "btn_add", "btn_delete", "btn_mosaic",
// "btn_toggle_all", "btn_sort", "table".
PanelUi build_ai_video_management_panel(const PxScale &scale, const QString &title);
// Part labels: "btn_add", "btn_change", "btn_delete", "btn_toggle_all",
// "btn_sort", "status", "table".
PanelUi build_ai_part_labeling_panel(const PxScale &scale, const QString &title, const QString &hint);
// Unit status: "title", "btn_toggle_all", "btn_sort", "btn_analyze",
// "btn_report", "btn_analyze_report", "table".
PanelUi build_ai_unit_status_panel(const PxScale &scale, const QString &title);
// Progress: "lbl_total", "bar_total", "lbl_unit", "bar_unit", "lbl_status", "lbl_disclaimer".
PanelUi build_ai_workflow_panel(const PxScale &scale);

} // namespace qor
