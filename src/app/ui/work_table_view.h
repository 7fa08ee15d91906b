#pragma once
// The work table: a table view over the current unit's work rows, offering
// the calls of an item-based table widget on top of the model.
#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>
#include <QVariant>
#include <optional>

class CWidget;
namespace qor { struct WorkRow; }

class WorkTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit WorkTableModel(CWidget *owner, QObject *parent = nullptr);

    CWidget *owner = nullptr;
    QStringList headers;
    int column_count = 0;
    int known_row_count = 0;

    // The current unit's rows, or nullptr when there is no such unit.
    std::vector<qor::WorkRow> *source_rows() const;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void set_column_count(int count);
    void reset_source();
    void refresh_rows(const QList<int> &row_indices);

signals:
    void cellEdited(int row, int column);
};

// A handle on one cell; every read and write goes to the model.
class WorkTableItemProxy {
public:
    WorkTableItemProxy() = default;
    WorkTableItemProxy(WorkTableModel *model, int row, int column) : model_(model), row_(row), column_(column) {}
    int row() const { return row_; }
    int column() const { return column_; }
    QString text() const;
    Qt::CheckState checkState() const;
    WorkTableModel *model() const { return model_; }

private:
    WorkTableModel *model_ = nullptr;
    int row_ = -1;
    int column_ = -1;
};
Q_DECLARE_METATYPE(WorkTableItemProxy)

class WorkTableView : public QTableView {
    Q_OBJECT
public:
    explicit WorkTableView(CWidget *owner, QWidget *parent = nullptr);

    static constexpr bool is_model_backed_work_table = true;
    CWidget *owner = nullptr;
    WorkTableModel *table_model = nullptr;

    int rowCount() const { return table_model->rowCount(); }
    int columnCount() const { return table_model->columnCount(); }
    void setColumnCount(int count);
    void setHorizontalHeaderLabels(const QStringList &labels);
    int currentRow() const;
    int currentColumn() const;
    std::optional<WorkTableItemProxy> item(int row, int column) const;
    // Style texts written for a table widget apply to this view.
    void setStyleSheet(const QString &style);

signals:
    void cellClicked(int row, int column);
    void cellChanged(int row, int column);
    void itemChanged(const WorkTableItemProxy &item);
    void itemSelectionChanged();
};
