#pragma once
// The work table: a table view over the current unit's work rows, offering
// the calls of an item-based table widget on top of the model. The model keeps
// no copy of the rows: every cell is read from and written into the unit
// store, so a unit of tens of thousands of rows costs no per-cell objects.
#include "app/models/work_row.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QFont>
#include <QStringList>
#include <QTableView>
#include <QVariant>
#include <optional>
#include <vector>

namespace qor {
struct UnitStore;
} // namespace qor

class WorkTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The rows shown are those of the store's current unit.
    explicit WorkTableModel(qor::UnitStore *store, QObject *parent = nullptr);

    qor::UnitStore *store = nullptr;
    QStringList headers;
    int column_count = 0;
    int known_row_count = 0;
    // The view's font: bold cells are this font made bold.
    QFont base_font;

    // The current unit's rows, or nullptr when there is no such unit.
    qor::WorkRows *source_rows() const;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void set_column_count(int count);
    void reset_source();
    void refresh_rows(const QList<int> &row_indices);
    // Every row redrawn: one change over the whole table when the row count
    // is the one shown, so the selection and the current cell stay; a reset
    // otherwise.
    void refresh_all_rows();

signals:
    void cellEdited(int row, int column);
};

// A handle on one cell; every read and write goes to the model. A new handle
// is made on every request.
class WorkTableItemProxy {
public:
    WorkTableItemProxy() = default;
    WorkTableItemProxy(WorkTableModel *model, int row, int column) : model_(model), row_(row), column_(column) {}
    int row() const { return row_; }
    int column() const { return column_; }
    WorkTableModel *model() const { return model_; }

    QString text() const;
    void setText(const QString &value) const;
    bool setData(int role, const QVariant &value) const;
    QVariant data(int role) const;
    Qt::CheckState checkState() const;
    void setCheckState(Qt::CheckState state) const;
    Qt::ItemFlags flags() const;
    QFont font() const;
    // The look of a cell follows from its row alone: these are accepted and ignored.
    void setFlags(Qt::ItemFlags) const {}
    void setFont(const QFont &) const {}
    void setTextAlignment(int) const {}
    void setBackground(const QBrush &) const {}
    void setForeground(const QBrush &) const {}

private:
    QModelIndex index() const;
    WorkTableModel *model_ = nullptr;
    int row_ = -1;
    int column_ = -1;
};
Q_DECLARE_METATYPE(WorkTableItemProxy)

class WorkTableView : public QTableView {
    Q_OBJECT
public:
    explicit WorkTableView(qor::UnitStore *store, QWidget *parent = nullptr);

    static constexpr bool is_model_backed_work_table = true;
    WorkTableModel *table_model = nullptr;

    int rowCount() const { return table_model->rowCount(); }
    int columnCount() const { return table_model->columnCount(); }
    void setRowCount(int count);
    void setColumnCount(int count);
    void setHorizontalHeaderLabels(const QStringList &labels);
    int currentRow() const;
    int currentColumn() const;
    void setCurrentCell(int row, int column);
    std::optional<WorkTableItemProxy> item(int row, int column) const;
    void setItem(int row, int column, const std::optional<WorkTableItemProxy> &item);
    void editItem(const std::optional<WorkTableItemProxy> &item);
    // No cell carries a widget of its own.
    QWidget *cellWidget(int, int) const { return nullptr; }
    void refresh_from_source();
    void refresh_rows(const QList<int> &row_indices);
    void refresh_all_rows();
    // Style texts written for a table widget apply to this view.
    void setStyleSheet(const QString &style);

    // The selected cells, hidden columns left out.
    QModelIndexList selected_cells() const { return selectedIndexes(); }
    // Moves the current cell on as a table's Tab key would: to the next
    // visible column, from the last to the next row's first. (Tab itself
    // leaves the table: the table is one stop of the window's Tab chain.)
    bool focus_next_cell();

signals:
    void cellClicked(int row, int column);
    void cellChanged(int row, int column);
    void itemChanged(const WorkTableItemProxy &item);
    void itemSelectionChanged();

protected:
    void changeEvent(QEvent *event) override;
};
