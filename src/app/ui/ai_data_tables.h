#pragma once
// The four AI tables (unit status, unit ranges, AI video list, part labels):
// a table model that reads every row straight from the AI stores behind a
// source (the window's, in the program)
// and a table view with the table-widget-like calls the AI controller drives.
// The model keeps no copy of the data, so a refresh is a reset or a repaint.
#include <QAbstractTableModel>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <QTableView>
#include <QVariantList>
#include <memory>
#include <optional>

class AIDataTableModel;

// What the AI tables read and write of the document, so the model can be
// driven by a plain fake in tests.
class AIDataSource {
public:
    virtual ~AIDataSource() = default;
    virtual QStringList unit_order() const = 0;
    // The nine texts of a unit's workflow status row.
    virtual QStringList unit_status_row(const QString &unit) const = 0;
    virtual bool unit_unchecked(const QString &unit) const = 0;
    virtual void set_unit_unchecked(const QString &unit, bool unchecked) = 0;
    // The active unit's range list.
    virtual QVariantList current_unit_ranges() const = 0;
    virtual bool range_unchecked(const QString &name) const = 0;
    virtual void set_range_unchecked(const QString &name, bool unchecked) = 0;
    virtual QStringList ai_video_paths() const = 0;
    virtual QVariantList part_labels() const = 0;
    // The main player's source as a trimmed local path; empty when none.
    virtual QString playing_file() const = 0;
};

// A source without any AI store: no rows.
std::unique_ptr<AIDataSource> make_empty_ai_data_source();

namespace qor {
// Header texts of an AI table kind ("status", "range", "video", "part") in the current language.
QStringList ai_table_headers(const QString &kind);
} // namespace qor

// A handle on one cell, in the manner of a table item; created on demand.
struct AIDataItemProxy {
    AIDataTableModel *model = nullptr;
    int row_index = -1;
    int column_index = -1;
    int row() const { return row_index; }
    int column() const { return column_index; }
    QString text() const;
    // Writes through the model's edit path (announced like a user's edit).
    void setText(const QString &text) const;
    Qt::CheckState checkState() const;
    void setCheckState(Qt::CheckState state) const;
};
Q_DECLARE_METATYPE(AIDataItemProxy)

class AIDataTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // kind: "status", "range", "video" or "part".
    AIDataTableModel(AIDataSource *source, const QString &kind, QObject *parent = nullptr);
    const QString &kind() const { return kind_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void set_header_texts(const QStringList &texts);
    // The cell's text as shown: a pending edit first, else the store's text.
    QString cell_text(int row, int column) const;
    bool row_checked(int row) const;
    // Resets from the source; a status table whose unit order is unchanged
    // only repaints, so its selection and current cell survive.
    void reset_source(bool clear_part_checks);
    // Sets the marks of every row (no rows given) or of the given visible
    // rows, announcing one repaint of the check column and no edit.
    void set_all_checks(bool checked, const std::optional<QList<int>> &rows = std::nullopt);
    // The video kind's checked paths become those given as checked.
    void set_video_check_states(const QHash<QString, Qt::CheckState> &states);
    // Part kind: store index of a visible row and back, -1 when not listed.
    // Other kinds give the argument back.
    int source_row_index(int visible_row) const;
    int visible_row_for_source(int store_index) const;

signals:
    // Every taken write: a check change or a text edit.
    void cellEdited(int row, int column);

private:
    bool is_editable(int column) const;
    QList<int> part_rows() const;
    void set_row_check(int row, bool checked);
    QString display_text(int row, int column) const;

    AIDataSource *source_;
    QString kind_;
    QStringList headers_;
    QHash<QPair<int, int>, QString> pending_;
    QSet<QString> checked_videos_;
    QSet<int> checked_parts_;
    std::optional<QStringList> last_unit_order_;
};

class AIDataTableView : public QTableView {
    Q_OBJECT
public:
    // Over a source the view keeps (none: an empty table).
    AIDataTableView(std::unique_ptr<AIDataSource> source, const QString &kind, QWidget *parent = nullptr);
    // Over any source (kept by the caller, outliving the view).
    AIDataTableView(AIDataSource *source, const QString &kind, QWidget *parent = nullptr);

    QString kind;
    AIDataTableModel *data_model() const { return model_; }

    int rowCount() const { return model_->rowCount(); }
    int columnCount() const { return model_->columnCount(); }
    // The count is ignored: the rows always follow the source.
    void setRowCount(int count);
    void setHorizontalHeaderLabels(const QStringList &texts);
    std::optional<AIDataItemProxy> item(int row, int column) const;
    int currentRow() const;
    void setCurrentCell(int row, int column);
    void refresh_from_source(bool clear_checks = false);
    void set_all_checks(bool checked, const std::optional<QList<int>> &rows = std::nullopt) {
        model_->set_all_checks(checked, rows);
    }
    void set_video_check_states(const QHash<QString, Qt::CheckState> &states) {
        model_->set_video_check_states(states);
    }
    int source_row_index(int visible_row) const { return model_->source_row_index(visible_row); }
    int visible_row_for_source(int store_index) const { return model_->visible_row_for_source(store_index); }
    // The distinct rows of the selected cells, ascending.
    QList<int> selected_rows() const;
    using QTableView::selectedIndexes;

signals:
    void itemChanged(const AIDataItemProxy &item);
    void itemSelectionChanged();
    void cellDoubleClicked(int row, int column);

private:
    void configure();
    std::unique_ptr<AIDataSource> own_source_;
    AIDataTableModel *model_ = nullptr;
};

// The check toggles of every AI table: when any of the rows is unchecked they
// all become checked, else all unchecked. Nothing without a table or rows.
void toggle_all_checks(AIDataTableView *table);
// The same over the distinct rows of the selected cells.
void toggle_selected_checks(AIDataTableView *table);
