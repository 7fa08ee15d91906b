#pragma once
// The unit list of the workspace: one row per unit of the display order,
// with a basic column set (4) and an AI column set (6). The row selection is
// the set of checked units.
#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>
#include <QTableView>
#include <optional>

class CWidget;

class UnitListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit UnitListModel(CWidget *window, QObject *parent = nullptr);

    CWidget *window = nullptr;
    QStringList headers;
    int column_count = 4;
    QHash<int, QString> _pending_names;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void set_column_count(int count);
    void set_headers(const QStringList &labels);
    void reset_source();
    void refresh_unit(int row);

signals:
    void cellEdited(int row, int column);
};

// A handle on one cell of the unit list.
class UnitListItemProxy {
public:
    UnitListItemProxy() = default;
    UnitListItemProxy(UnitListModel *model, int row, int column) : model_(model), row_(row), column_(column) {}
    int row() const { return row_; }
    int column() const { return column_; }
    UnitListModel *model() const { return model_; }

private:
    UnitListModel *model_ = nullptr;
    int row_ = -1;
    int column_ = -1;
};
Q_DECLARE_METATYPE(UnitListItemProxy)

class UnitListView : public QTableView {
    Q_OBJECT
public:
    explicit UnitListView(CWidget *window, QWidget *parent = nullptr);

    static constexpr bool is_model_backed_unit_list = true;
    CWidget *window = nullptr;
    UnitListModel *list_model = nullptr;
    bool _ai_analysis_mode = false;

    int rowCount() const { return list_model->rowCount(); }
    int columnCount() const { return list_model->columnCount(); }
    void setRowCount(int count);
    void setColumnCount(int count);
    void setHorizontalHeaderLabels(const QStringList &labels);
    std::optional<UnitListItemProxy> item(int row, int column) const;
    int currentRow() const;
    int currentColumn() const;
    void setCurrentCell(int row, int column);

    // Switches between the basic and the AI column set.
    void set_ai_analysis_mode(bool enabled);
    void apply_column_layout();
    void update_active_unit_visuals();
    void refresh_from_source();
    void refresh_unit(int row);
    void refresh_unit_by_name(const QString &name);
    void refresh_workflow_status();
    void setStyleSheet(const QString &style);

signals:
    void itemChanged(const UnitListItemProxy &item);
    void itemSelectionChanged();
};
