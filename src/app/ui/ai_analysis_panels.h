#pragma once
// The AI panels of the workspace (range set-up, part labels, unit status,
// progress, video list) and the model-backed table they use. All but the
// assistant panel are built once and kept hidden; their tables still hold
// the check and selection states the AI runs read.
#include "app/ui/tab_action_bar.h"
#include "app/ui/widget_map.h"

#include <QStandardItemModel>
#include <QTableView>

class CWidget;
class QLabel;

// A light handle on one cell of an AIDataTableView, in the manner of a table item.
struct AIDataItemProxy {
    QStandardItemModel *model = nullptr;
    int row_index = -1;
    int column_index = -1;
    int row() const { return row_index; }
    int column() const { return column_index; }
    QStandardItem *item() const { return model ? model->item(row_index, column_index) : nullptr; }
};
Q_DECLARE_METATYPE(AIDataItemProxy)

// The AI tables: kind "range", "part", "video" or "status".
class AIDataTableView : public QTableView {
    Q_OBJECT
public:
    AIDataTableView(CWidget *window, const QString &kind, QWidget *parent = nullptr);
    CWidget *owner = nullptr;
    QString kind;
    QStandardItemModel *data_model = nullptr;
    int rowCount() const { return data_model->rowCount(); }
    int columnCount() const { return data_model->columnCount(); }
    void setHeaderLabels(const QStringList &labels);
signals:
    void itemChanged(const AIDataItemProxy &item);
    void itemSelectionChanged();
    void cellDoubleClicked(int row, int column);
};

namespace qor {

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
// Part labels: "btn_add", "btn_change", "btn_delete", "btn_toggle_all",
// "btn_sort", "status", "table".
PanelUi build_ai_part_labeling_panel(const PxScale &scale, const QString &title, const QString &hint);
// Unit status: "title", "table" (nine columns), "btn_toggle_all", "btn_sort",
// "btn_analyze", "btn_report", "btn_analyze_report".
PanelUi build_ai_unit_status_panel(const PxScale &scale, const QString &title);
// Progress: "lbl_total", "lbl_unit", "bar_total", "bar_unit", "lbl_status", "lbl_disclaimer".
PanelUi build_ai_workflow_panel(const PxScale &scale);
// Video list card: "title", "btn_add", "btn_delete", "btn_mosaic",
// "btn_toggle_all", "btn_sort", "table" (three columns).
PanelUi build_ai_video_card(const PxScale &scale, const QString &title);

} // namespace qor
