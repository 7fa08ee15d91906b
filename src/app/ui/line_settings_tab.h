#pragma once
// The Line Settings page: the line / model / section tree and the table that
// places units into it.
#include "app/ui/tab_action_bar.h"
#include "app/ui/widget_map.h"

#include <QAbstractTableModel>
#include <QStandardItemModel>
#include "app/models/line_settings.h"
#include <QStringList>
#include <QTableView>
#include <QTreeView>
#include <functional>

class CWidget;
class QStandardItem;

namespace qor {

// The page and its named widgets ("tab", "lbl_title", "lbl_hint", "tree",
// "tbl_units", the five action buttons, the tree buttons, the captions and
// help buttons).
WidgetMap build_line_settings_tab(const PxScale &scale);

// Called after the user moved a node of the tree by drag and drop:
// node kind ("line", "model", "section"), old path, new path.
using TreeMoveHandler = std::function<void(const QString &, const QStringList &, const QStringList &)>;

} // namespace qor

// The Line > Model > Section tree: a view over its own item model. Nodes carry
// their name and kind in two roles of column 0. Drops are checked against the
// level rules before anything moves; a refused drop changes nothing.
class LineSettingsTree : public QTreeView {
    Q_OBJECT
public:
    static constexpr int NODE_NAME_ROLE = Qt::UserRole;
    static constexpr int NODE_KIND_ROLE = Qt::UserRole + 1;

    explicit LineSettingsTree(QWidget *parent = nullptr);
    QStandardItemModel *itemModel() const { return model_; }
    // Turns on internal drag and drop and keeps the handler of finished moves.
    void enable_internal_move(qor::TreeMoveHandler handler);
    bool has_move_handler() const { return static_cast<bool>(handler_); }

    QStandardItem *currentItem() const;
    void setCurrentItem(QStandardItem *item);
    QStandardItem *itemAt(const QPoint &viewport_pos) const;
    // (line, model, section) of a node.
    static QStringList node_path(const QStandardItem *item);

signals:
    // The current node or the selection changed.
    void itemSelectionChanged();

protected:
    void dropEvent(QDropEvent *event) override;

private:
    QStandardItemModel *model_ = nullptr;
    qor::TreeMoveHandler handler_;
};

namespace qor {
// Turns on internal drag and drop of the tree and routes finished moves to the handler.
void enable_internal_move(LineSettingsTree *tree, TreeMoveHandler handler);
} // namespace qor

// What the placement table reads and where its edits go: the window's unit
// order, placements and catalog (read live at every paint), and the handler
// of a chosen entry (row, column 1..3, text).
struct LineSettingsUnitSource {
    const QStringList *unit_order = nullptr;
    const qor::OrderedMap<QString, qor::LineAssignment> *assignments = nullptr;
    const qor::OrderedMap<QString, qor::OrderedMap<QString, QStringList>> *catalog = nullptr;
    std::function<void(int, int, const QString &)> on_edit;
};

// One row per unit: Unit, Line, Model, Section. Holds no data of its own.
class LineSettingsUnitModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit LineSettingsUnitModel(LineSettingsUnitSource source, QObject *parent = nullptr);
    QStringList headers = {QStringLiteral("Unit"), QStringLiteral("Line"), QStringLiteral("Model"),
                           QStringLiteral("Section")};
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    qor::LineAssignment assignment(int row) const;
    void reset_source();
    void refresh_row(int row);
    const LineSettingsUnitSource &source() const { return source_; }

private:
    LineSettingsUnitSource source_;
};

// The unit placement table of the Line Settings page (model-backed; the
// placement columns are filled by the line settings refresh).
class LineSettingsUnitTableView : public QTableView {
    Q_OBJECT
public:
    static constexpr bool is_model_backed_line_settings_table = true;
    LineSettingsUnitTableView(CWidget *owner, LineSettingsUnitSource source, QWidget *parent = nullptr);
    CWidget *owner = nullptr;
    LineSettingsUnitModel *unitModel() const { return model_; }
    void setHorizontalHeaderLabels(const QStringList &labels);
    int currentRow() const;
    // Rows of the selected cells, sorted.
    QList<int> selectedRows() const;
    void refresh_from_source() { model_->reset_source(); }
    void refresh_row(int row) { model_->refresh_row(row); }

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    LineSettingsUnitModel *model_ = nullptr;
};
