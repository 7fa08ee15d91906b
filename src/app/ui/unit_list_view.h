#pragma once
// The unit list of the workspace: one row per unit of the display order,
// with a basic column set (4) and an AI column set (6). Every visible cell is
// a widget of unit_list_cells.h; the model itself draws nothing. The row
// selection is the set of checked units: there is no check state of its own.
// The view keeps a table-widget-like interface so that the unit operations
// drive it like a plain table.
#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableView>
#include <memory>
#include <optional>
#include <utility>

class CWidget;
class UnitListModel;
class UnitListSource;

// A handle on one cell of the unit list; holds no data of its own.
class UnitListItemProxy {
public:
    UnitListItemProxy() = default;
    UnitListItemProxy(UnitListModel *model, int row, int column) : model_(model), row_(row), column_(column) {}
    int row() const { return row_; }
    int column() const { return column_; }
    UnitListModel *model() const { return model_; }

    QString text() const;
    void setText(const QString &value) const;
    Qt::CheckState checkState() const;
    void setCheckState(Qt::CheckState state) const;
    void setFlags(Qt::ItemFlags) const {}
    void setTextAlignment(Qt::Alignment) const {}

private:
    UnitListModel *model_ = nullptr;
    int row_ = -1;
    int column_ = -1;
};
Q_DECLARE_METATYPE(UnitListItemProxy)

class UnitListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit UnitListModel(UnitListSource *source, QObject *parent = nullptr);

    UnitListSource *source = nullptr;
    QStringList headers;
    int column_count = 4;
    // Text typed into the name column and not yet applied to the store.
    QHash<int, QString> _pending_names;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void set_headers(const QStringList &labels);
    void reset_source();
    void refresh_unit(int row);

    // The unit of a row; empty outside the store.
    QString unit_at(int row) const;
    // The table view this model serves (its parent, else the source's list).
    QTableView *view() const;
    // Column changes of the mode switch.
    void insert_ai_columns();
    void remove_ai_columns();

signals:
    void cellEdited(int row, int column);
};

// Paints only the selection background: the cell widgets show the content.
class UnitListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

class UnitListView : public QTableView {
    Q_OBJECT
public:
    // Over the window's stores.
    explicit UnitListView(CWidget *window, QWidget *parent = nullptr);
    explicit UnitListView(std::unique_ptr<UnitListSource> source, QWidget *parent = nullptr);
    // Over any source (kept by the caller, outliving the view).
    explicit UnitListView(UnitListSource *source, QWidget *parent = nullptr);
    ~UnitListView() override;

    static constexpr bool is_model_backed_unit_list = true;
    UnitListSource *source = nullptr;
    UnitListModel *list_model = nullptr;
    bool _ai_analysis_mode = false;

    int rowCount() const { return list_model->rowCount(); }
    int columnCount() const { return list_model->columnCount(); }
    void setRowCount(int count);
    void setColumnCount(int count);
    void setHorizontalHeaderLabels(const QStringList &labels);
    std::optional<UnitListItemProxy> item(int row, int column) const;
    // Only the name column takes a text; the others ignore it.
    void setItem(int row, int column, const QString &text);
    int currentRow() const;
    int currentColumn() const;
    void setCurrentCell(int row, int column);
    void editItem(const std::optional<UnitListItemProxy> &item);

    // Switches between the basic and the AI column set, keeping the
    // selected rows and the current cell.
    void set_ai_analysis_mode(bool enabled);
    void apply_column_layout();
    // The number column is wide enough for the largest row number.
    void fit_number_column();
    void update_active_unit_visuals();
    // All rows read again; with a row given, the list is first scrolled to
    // show it (as its current row), so that cells are made only where the
    // list comes to rest.
    void refresh_from_source(int shown_row = -1);
    void refresh_unit(int row);
    void refresh_unit_by_name(const QString &name);
    // Only the unit's cycles changed: its count and representative-cycle
    // cells read them again in place, which costs far less than building the
    // row's widgets anew (rows without widgets are refreshed as a whole).
    void refresh_unit_cycles(const QString &name);
    void refresh_workflow_status();
    void set_unit_classify_progress(const QString &name, std::optional<int> percent);
    void update_area_selection_mode_visuals(bool active, const QString &target_unit = QString());
    void setStyleSheet(const QString &style);

    // The selected cells (hidden columns left out).
    QModelIndexList selected_indexes() const { return selectedIndexes(); }
    // True when every column of the row is selected.
    bool is_row_selected(int row) const;
    // Replaces the row's cell widgets by new ones built from the store.
    void rebuild_row_widgets(int row);
    // Sets the words of the cells on screen in the current language; the
    // cells themselves stay (a language switch changes no row).
    void retranslate_row_widgets();
    // Cells exist for the rows on screen only: this makes those of the rows
    // that have come into view and drops those of the rows that left it.
    void sync_row_widgets();
    bool row_widgets_built(int row) const { return _built_rows.contains(row); }
    // The classification progress the unit's count cell shows, if one runs.
    std::optional<int> classify_progress(const QString &unit) const;
    // The least width of the name column: twelve digits of the name's font and
    // the cell's margins. Narrower, the list scrolls sideways instead.
    int name_column_room() const;

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;

signals:
    void itemChanged(const UnitListItemProxy &item);
    void itemSelectionChanged();

private:
    std::unique_ptr<UnitListSource> own_source_;
    // The rows whose cells exist: those on screen.
    QSet<int> _built_rows;
    // Unit -> percent while its classification runs: a cell made meanwhile
    // (its row scrolled into view) shows it too.
    QHash<QString, int> _classify_progress;
    // The rows on screen, first and last (clamped to the rows there are).
    std::pair<int, int> visible_row_span() const;
    // Drops the row's cells.
    void drop_row_widgets(int row);
    // Gives the name column what the other columns leave of the viewport's
    // width, never under its room.
    void fit_name_column();
    bool _fitting_name = false;
    void _on_selection_changed();
    void _emit_item_changed(int row, int column);
};
