#pragma once
// The Line Settings page: the line / model / section tree and the table that
// places units into it.
#include "app/ui/tab_action_bar.h"
#include "app/ui/widget_map.h"

#include <QStringList>
#include <QTableView>
#include <QTreeWidget>
#include <functional>

class CWidget;

namespace qor {

// The page and its named widgets ("tab", "lbl_title", "lbl_hint", "tree",
// "tbl_units", the five action buttons, the tree buttons, the captions and
// help buttons).
WidgetMap build_line_settings_tab(const PxScale &scale);

// Called after the user moved a node of the tree by drag and drop:
// node kind ("line", "model", "section"), old path, new path.
using TreeMoveHandler = std::function<void(const QString &, const QStringList &, const QStringList &)>;
// Turns on internal drag and drop of the tree and routes finished moves to the handler.
void enable_internal_move(QTreeWidget *tree, TreeMoveHandler handler);

} // namespace qor

// The unit placement table of the Line Settings page (model-backed; the
// placement columns are filled by the line settings refresh).
class LineSettingsUnitTableView : public QTableView {
    Q_OBJECT
public:
    explicit LineSettingsUnitTableView(CWidget *owner, QWidget *parent = nullptr);
    CWidget *owner = nullptr;
};
