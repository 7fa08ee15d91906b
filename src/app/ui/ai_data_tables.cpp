/*
 * Shows AI data as status, range, video or part tables, picked by a kind string, with rows read
 * from an AIDataSource. The model copies no rows: it asks the source again on each call and itself
 * holds video and part checks, the text of an edit under way, the titles and the last unit order.
 * An edit runs from setData through cellEdited to the view's itemChanged, whose handler writes the
 * store. After the source's rows change, setRowCount or refresh_from_source must run so that the
 * view learns of it. Part rows are filtered by the playing file, so their row numbers differ from
 * store indexes.
 */
#include "app/ui/ai_data_tables.h"

#include "app/ai/ai_workflow.h"
#include "app/i18n.h"

#include <QHeaderView>
#include <QItemSelectionModel>

namespace {

// Counts include the check box in column 0. The status count of 9 is repeated as literals in
// reset_source (last column 8) and in configure, so a new status column has to be added there, in
// ai_table_headers and in the source's status rows together. An unknown kind gets 3 columns, but
// rowCount gives it no rows.
int columns_of(const QString &kind) {
    if (kind == QLatin1String("status")) return 9;
    if (kind == QLatin1String("range")) return 4;
    return 3;
}

// A row outside the list, an entry that is no map and a missing key all give an empty string, so
// callers need no checks of their own.
QString text_field(const QVariantList &list, int row, const char *key) {
    if (row < 0 || row >= list.size()) return {};
    return list.at(row).toMap().value(QLatin1String(key)).toString();
}

// No AI store behind it: no rows.
class EmptyAIDataSource final : public AIDataSource {
public:
    QStringList unit_order() const override { return {}; }
    QStringList unit_status_row(const QString &) const override { return {}; }
    bool unit_unchecked(const QString &) const override { return false; }
    void set_unit_unchecked(const QString &, bool) override {}
    QVariantList current_unit_ranges() const override { return {}; }
    bool range_unchecked(const QString &) const override { return false; }
    void set_range_unchecked(const QString &, bool) override {}
    QStringList ai_video_paths() const override { return {}; }
    QVariantList part_labels() const override { return {}; }
    QString playing_file() const override { return {}; }
};

} // namespace

// A view built with a null source gets this one, which lets the model call source_ everywhere
// without testing for null.
std::unique_ptr<AIDataSource> make_empty_ai_data_source() { return std::make_unique<EmptyAIDataSource>(); }

// ---- cell proxy

QString AIDataItemProxy::text() const { return model ? model->cell_text(row_index, column_index) : QString(); }

// Takes the same path as typing into the cell, so it is dropped for columns that is_editable
// refuses. On an editable cell it announces an edit, and a handler of itemChanged that calls it
// sets off itemChanged again.
void AIDataItemProxy::setText(const QString &text) const {
    if (model) model->setData(model->index(row_index, column_index), text, Qt::EditRole);
}

// An invalid value, as data returns for columns other than 0, reads as Unchecked, and so does a
// partial check.
Qt::CheckState AIDataItemProxy::checkState() const {
    if (!model) return Qt::Unchecked;
    const QVariant v = model->data(model->index(row_index, column_index), Qt::CheckStateRole);
    return v.isValid() && v.toInt() == Qt::Checked ? Qt::Checked : Qt::Unchecked;
}

void AIDataItemProxy::setCheckState(Qt::CheckState state) const {
    if (model) model->setData(model->index(row_index, column_index), static_cast<int>(state), Qt::CheckStateRole);
}

// ---- model

AIDataTableModel::AIDataTableModel(AIDataSource *source, const QString &kind, QObject *parent)
    : QAbstractTableModel(parent), source_(source), kind_(kind) {}

// Maps visible part rows to store indexes: position is the row, value is the index. With labels
// for videos a, b, a and a playing, the result is {0, 2}; with nothing playing it is {0, 1, 2}.
// Label paths are trimmed before the comparison, the playing path is not.
QList<int> AIDataTableModel::part_rows() const {
    const QVariantList labels = source_->part_labels();
    const QString playing = source_->playing_file();
    QList<int> rows;
    for (int i = 0; i < labels.size(); ++i) {
        if (playing.isEmpty() || labels.at(i).toMap().value(QStringLiteral("video_path")).toString().trimmed() == playing)
            rows.append(i);
    }
    return rows;
}

int AIDataTableModel::rowCount(const QModelIndex &parent) const {
    // A table has no child rows; Qt expects 0 for a valid parent.
    if (parent.isValid()) return 0;
    if (kind_ == QLatin1String("status")) return static_cast<int>(source_->unit_order().size());
    if (kind_ == QLatin1String("range")) return static_cast<int>(source_->current_unit_ranges().size());
    if (kind_ == QLatin1String("video")) return static_cast<int>(source_->ai_video_paths().size());
    if (kind_ == QLatin1String("part")) return static_cast<int>(part_rows().size());
    return 0;
}

int AIDataTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : columns_of(kind_); }

// Other kinds show the store unfiltered, so the row passes through without a range check. For
// parts a row past the filtered list gives -1. With part_rows of {0, 2}, row 1 becomes store index
// 2.
int AIDataTableModel::source_row_index(int visible_row) const {
    if (kind_ != QLatin1String("part")) return visible_row;
    const QList<int> rows = part_rows();
    return visible_row >= 0 && visible_row < rows.size() ? rows.at(visible_row) : -1;
}

// Inverse of source_row_index: with part_rows of {0, 2}, store index 2 is row 1, and index 1 gives
// -1 because the filter hides it.
int AIDataTableModel::visible_row_for_source(int store_index) const {
    if (kind_ != QLatin1String("part")) return store_index;
    return static_cast<int>(part_rows().indexOf(store_index));
}

// Text as the source has it, without a pending edit. Column 0 holds the check box and has no text,
// except in status tables, where entry 0 of the unit's row is returned. Rows past the end and
// short status rows give an empty string.
QString AIDataTableModel::display_text(int row, int column) const {
    if (row < 0 || column <= 0 || column >= columns_of(kind_)) {
        if (kind_ == QLatin1String("status") && column == 0 && row >= 0) {
            const QStringList order = source_->unit_order();
            if (row < order.size()) return source_->unit_status_row(order.at(row)).value(0);
        }
        return {};
    }
    if (kind_ == QLatin1String("status")) {
        const QStringList order = source_->unit_order();
        return row < order.size() ? source_->unit_status_row(order.at(row)).value(column) : QString();
    }
    if (kind_ == QLatin1String("range")) {
        const QVariantList ranges = source_->current_unit_ranges();
        if (column == 1) return text_field(ranges, row, "name");
        if (column == 2) return qor::ai::file_name_of(text_field(ranges, row, "video_path"));
        return text_field(ranges, row, "description");
    }
    if (kind_ == QLatin1String("video")) {
        const QStringList paths = source_->ai_video_paths();
        if (row >= paths.size()) return {};
        // The number is the position in the list, counted from 1: row 0 shows "1".
        return column == 1 ? QString::number(row + 1) : paths.at(row);
    }
    if (kind_ == QLatin1String("part")) {
        const int store = source_row_index(row);
        const QVariantList labels = source_->part_labels();
        if (store < 0 || store >= labels.size()) return {};
        const QVariantMap label = labels.at(store).toMap();
        return column == 1 ? qor::ai::file_name_of(label.value(QStringLiteral("video_path")).toString())
                           : qor::ai::part_name_of(label);
    }
    return {};
}

// A pending edit wins over the store. This is how a handler called during setData reads the new
// text, through AIDataItemProxy::text, before anything is stored.
QString AIDataTableModel::cell_text(int row, int column) const {
    const auto it = pending_.constFind({row, column});
    if (it != pending_.constEnd()) return *it;
    return display_text(row, column);
}

// Units and ranges are checked unless the source lists them as unchecked, so new ones start
// checked. Videos and parts are the reverse: the model holds the checked ones, and new ones start
// unchecked. Ranges are looked up by name, so two ranges with one name share their check.
bool AIDataTableModel::row_checked(int row) const {
    if (row < 0 || row >= rowCount()) return false;
    if (kind_ == QLatin1String("status")) return !source_->unit_unchecked(source_->unit_order().at(row));
    if (kind_ == QLatin1String("range"))
        return !source_->range_unchecked(text_field(source_->current_unit_ranges(), row, "name"));
    if (kind_ == QLatin1String("video")) return checked_videos_.contains(source_->ai_video_paths().at(row));
    // Kept by store index, not by row, so a check stays with its label when the playing file
    // changes the filter.
    if (kind_ == QLatin1String("part")) return checked_parts_.contains(source_row_index(row));
    return false;
}

QVariant AIDataTableModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columns_of(kind_)) return {};
    const int row = index.row();
    const int column = index.column();
    switch (role) {
    // Both roles give the same text, so an editor opens with what the cell shows.
    case Qt::DisplayRole:
    case Qt::EditRole:
        return cell_text(row, column);
    case Qt::CheckStateRole:
        if (column != 0) return {};
        return row_checked(row) ? Qt::Checked : Qt::Unchecked;
    case Qt::TextAlignmentRole:
        if (column == 0 || kind_ == QLatin1String("video")) return static_cast<int>(Qt::AlignCenter);
        return {};
    default:
        return {};
    }
}

// Logical columns: name and description for ranges, part name for parts. The video columns show a
// file name derived from a path, which could not be turned back into that path.
bool AIDataTableModel::is_editable(int column) const {
    if (kind_ == QLatin1String("range")) return column == 1 || column == 3;
    if (kind_ == QLatin1String("part")) return column == 2;
    return false;
}

Qt::ItemFlags AIDataTableModel::flags(const QModelIndex &index) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columns_of(kind_)) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    if (is_editable(index.column())) f |= Qt::ItemIsEditable;
    return f;
}

// Changes the check without any signal; setData and set_all_checks send them. The row must not be
// negative, as only the upper end is tested here. The source stores the unchecked state, hence the
// negation for units and ranges.
void AIDataTableModel::set_row_check(int row, bool checked) {
    if (kind_ == QLatin1String("status")) {
        const QStringList order = source_->unit_order();
        if (row < order.size()) source_->set_unit_unchecked(order.at(row), !checked);
    } else if (kind_ == QLatin1String("range")) {
        const QVariantList ranges = source_->current_unit_ranges();
        if (row < ranges.size()) source_->set_range_unchecked(text_field(ranges, row, "name"), !checked);
    } else if (kind_ == QLatin1String("video")) {
        const QStringList paths = source_->ai_video_paths();
        if (row >= paths.size()) return;
        if (checked) checked_videos_.insert(paths.at(row));
        else checked_videos_.remove(paths.at(row));
    } else if (kind_ == QLatin1String("part")) {
        const int store = source_row_index(row);
        if (store < 0) return;
        if (checked) checked_parts_.insert(store);
        else checked_parts_.remove(store);
    }
}

// Returns false, with no signal, for cells that cannot take the value. For text the order matters:
// the pending entry goes in first, so views and the cellEdited handler see the new text, and it is
// removed only after the handler returns. If "A" is edited to "B", the handler reads "B"; the cell
// then shows "B" if the handler stored it, otherwise "A".
bool AIDataTableModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columns_of(kind_)) return false;
    const int row = index.row();
    const int column = index.column();
    if (role == Qt::CheckStateRole && column == 0) {
        // Unlike text, a check is already stored when cellEdited goes out. A partial check counts
        // as unchecked.
        set_row_check(row, value.toInt() == Qt::Checked);
    } else if (role == Qt::EditRole && is_editable(column)) {
        // Shown while the edit is announced; only the handler writes the store.
        pending_.insert({row, column}, value.toString());
    } else {
        return false;
    }
    emit dataChanged(index, index);
    emit cellEdited(row, column);
    pending_.remove({row, column});
    // The handler may have refused: the cell shows the store again.
    emit dataChanged(index, index);
    return true;
}

// A title list shorter than the column count gives empty titles for the rest. Other roles and the
// vertical header fall through to Qt's defaults.
QVariant AIDataTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns_of(kind_))
        return headers_.value(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void AIDataTableModel::set_header_texts(const QStringList &texts) {
    // A changed title makes a view size its content-fitted columns at once,
    // polishing the whole view, shown or not.
    if (texts == headers_) return;
    headers_ = texts;
    emit headerDataChanged(Qt::Horizontal, 0, columns_of(kind_) - 1);
}

// Call it after the source's rows changed. A full reset makes attached views drop selection and
// current cell, which the status branch avoids when it can.
void AIDataTableModel::reset_source(bool clear_part_checks) {
    if (kind_ == QLatin1String("status")) {
        const QStringList order = source_->unit_order();
        // The optional is empty until the first call, so that one does a full reset even when
        // there are no units. Later, the same ids in the same order mean only cell contents can
        // differ; an added, removed or moved unit takes the full path.
        if (last_unit_order_ && *last_unit_order_ == order) {
            // Same rows: repaint only, so the selection and current cell stay.
            if (!order.isEmpty()) emit dataChanged(index(0, 0), index(static_cast<int>(order.size()) - 1, 8));
            return;
        }
        last_unit_order_ = order;
    }
    beginResetModel();
    pending_.clear();
    // Video checks are kept by path and so survive a reset; paths the source no longer lists are
    // dropped.
    if (!checked_videos_.isEmpty()) {
        const QStringList paths = source_->ai_video_paths();
        const QSet<QString> present(paths.begin(), paths.end());
        checked_videos_.intersect(present);
    }
    // Part checks are store indexes. Once labels were added or removed, an old index may point to
    // another label, so callers clear them when the list itself may have changed.
    if (clear_part_checks) checked_parts_.clear();
    endResetModel();
}

// Without a row list it covers the whole table; listed rows outside the table are skipped. It
// bypasses setData, so no cellEdited goes out per row, just one dataChanged over column 0.
void AIDataTableModel::set_all_checks(bool checked, const std::optional<QList<int>> &rows) {
    const int count = rowCount();
    if (rows) {
        for (int r : *rows)
            if (r >= 0 && r < count) set_row_check(r, checked);
    } else {
        for (int r = 0; r < count; ++r) set_row_check(r, checked);
    }
    if (count > 0) emit dataChanged(index(0, 0), index(count - 1, 0), {Qt::CheckStateRole});
}

// Replaces the earlier video checks; partial states count as unchecked. Paths are not compared
// with the source here, the next reset removes unknown ones. No change signal is sent.
void AIDataTableModel::set_video_check_states(const QHash<QString, Qt::CheckState> &states) {
    checked_videos_.clear();
    for (auto it = states.constBegin(); it != states.constEnd(); ++it)
        if (it.value() == Qt::Checked) checked_videos_.insert(it.key());
}

// ---- view

namespace qor {

// Titles stand in logical column order, matching display_text and the count from columns_of. The
// status table shows them in another order, which configure sets up.
QStringList ai_table_headers(const QString &kind) {
    QStringList out{qor::i18n::tr_ui(QStringLiteral("hdr_ai_status_check"), QStringLiteral("✓"))};
    auto add = [&out](const char *key, const char *english) {
        out << qor::i18n::tr_ui(QString::fromLatin1(key), QString::fromUtf8(english));
    };
    if (kind == QLatin1String("status")) {
        add("btn_ai_workflow_analyze", "AI Analysis");
        add("btn_ai_workflow_report", "AI Report");
        add("hdr_ai_unit_name", "Unit");
        add("hdr_ai_unit_video", "Video");
        add("hdr_ai_workflow_cycle", "1. Cycle classification");
        add("hdr_ai_workflow_representative", "Representative cycle");
        add("hdr_ai_workflow_description", "2. Process description");
        add("hdr_ai_workflow_parts", "2. Part labels (video)");
    } else if (kind == QLatin1String("range")) {
        add("col_ai_range_unit", "Unit");
        add("col_ai_range_video", "Video");
        add("col_ai_range_description", "Process Description");
    } else if (kind == QLatin1String("video")) {
        add("col_ai_video_no", "No");
        add("col_ai_video_path", "Video Path");
    } else if (kind == QLatin1String("part")) {
        add("col_ai_label_video", "Video");
        add("col_ai_label_part", "Part Name");
    }
    return out;
}

} // namespace qor

// The view owns this source, and the model borrows a plain pointer to it.
AIDataTableView::AIDataTableView(std::unique_ptr<AIDataSource> source, const QString &k, QWidget *parent)
    : QTableView(parent), kind(k), own_source_(source ? std::move(source) : make_empty_ai_data_source()) {
    model_ = new AIDataTableModel(own_source_.get(), k, this);
    configure();
}

// The caller keeps ownership of a source passed here and must keep it alive while the view uses
// it. Only the substitute for null is owned by the view.
AIDataTableView::AIDataTableView(AIDataSource *source, const QString &k, QWidget *parent)
    : QTableView(parent), kind(k) {
    if (!source) {
        own_source_ = make_empty_ai_data_source();
        source = own_source_.get();
    }
    model_ = new AIDataTableModel(source, k, this);
    configure();
}

void AIDataTableView::configure() {
    // The kind's own titles, before any column fits its contents: the window
    // hands a new view these same titles, and a view not yet seen is then
    // sized when first shown, styled, instead of now.
    model_->set_header_texts(qor::ai_table_headers(kind));
    // Must come before the header and selection code below: the header has no sections to size or
    // move until a model is set, and setModel creates the selection model connected further down.
    setModel(model_);
    verticalHeader()->setVisible(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    const bool editable = kind == QLatin1String("range") || kind == QLatin1String("part");
    setEditTriggers(editable ? (QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::SelectedClicked)
                             : QAbstractItemView::NoEditTriggers);
    QHeaderView *h = horizontalHeader();
    h->setStretchLastSection(false);
    h->setMinimumSectionSize(0);
    h->setSectionResizeMode(0, QHeaderView::Fixed);
    h->resizeSection(0, 28);
    if (kind == QLatin1String("status")) {
        for (int c = 1; c < 9; ++c) {
            h->setSectionResizeMode(c, QHeaderView::Interactive);
            h->resizeSection(c, 135);
        }
        // Check, unit, video, cycle, representative, description, labels, then analysis and report.
        const int order[] = {0, 3, 4, 5, 6, 7, 8, 1, 2};
        // Each step fixes one visual place from the left, so later moves only shift sections to
        // its right. After place 1 the order is 0, 3, 1, 2, 4 and so on; after place 2 it is 0, 3,
        // 4, 1, 2. Logical numbers stay as they were, so the model and the signals still count the
        // unit as column 3.
        for (int visual = 0; visual < 9; ++visual) h->moveSection(h->visualIndex(order[visual]), visual);
        verticalHeader()->setDefaultSectionSize(44);
        setAlternatingRowColors(true);
    } else if (kind == QLatin1String("range")) {
        h->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        h->setSectionResizeMode(2, QHeaderView::ResizeToContents);
        h->setSectionResizeMode(3, QHeaderView::Stretch);
        setAlternatingRowColors(true);
    } else if (kind == QLatin1String("video")) {
        h->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        h->setSectionResizeMode(2, QHeaderView::Stretch);
    } else if (kind == QLatin1String("part")) {
        h->setSectionResizeMode(1, QHeaderView::Stretch);
        h->setSectionResizeMode(2, QHeaderView::Stretch);
    }
    // Wraps the cell in a proxy whose text() gives the pending edit while the signal is being
    // handled.
    connect(model_, &AIDataTableModel::cellEdited, this,
            [this](int row, int column) { emit itemChanged(AIDataItemProxy{model_, row, column}); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { emit itemSelectionChanged(); });
    connect(this, &QTableView::doubleClicked, this,
            [this](const QModelIndex &i) { emit cellDoubleClicked(i.row(), i.column()); });
}

// The count is ignored, since rows come from the source; the call serves as a notice that the
// source changed. Part tables lose their checks here, as these are tied to store indexes.
void AIDataTableView::setRowCount(int) { model_->reset_source(kind == QLatin1String("part")); }

void AIDataTableView::setHorizontalHeaderLabels(const QStringList &texts) { model_->set_header_texts(texts); }

std::optional<AIDataItemProxy> AIDataTableView::item(int row, int column) const {
    if (row < 0 || column < 0 || row >= model_->rowCount() || column >= model_->columnCount()) return std::nullopt;
    return AIDataItemProxy{model_, row, column};
}

int AIDataTableView::currentRow() const {
    const QModelIndex i = currentIndex();
    return i.isValid() ? i.row() : -1;
}

// Selects the whole row and drops the earlier selection. A cell outside the table leaves both
// selection and current cell alone.
void AIDataTableView::setCurrentCell(int row, int column) {
    const QModelIndex i = model_->index(row, column);
    if (!i.isValid()) return;
    selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void AIDataTableView::refresh_from_source(bool clear_checks) { model_->reset_source(clear_checks); }

// The selection lists cells, so a selected row turns up once per column; each row is kept once.
// Sorting is needed because the selection follows no row order.
QList<int> AIDataTableView::selected_rows() const {
    QList<int> rows;
    for (const QModelIndex &i : selectedIndexes())
        if (!rows.contains(i.row())) rows.append(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

namespace {
// One unchecked row among those given is enough to check them all; only when all are checked are
// they unchecked. Checks on, off, on become on, on, on, and the next call turns the three off. No
// rows means no change.
void toggle_rows(AIDataTableView *table, const QList<int> &rows, bool all) {
    if (!table || rows.isEmpty()) return;
    bool any_unchecked = false;
    for (int r : rows) any_unchecked = any_unchecked || !table->data_model()->row_checked(r);
    if (all) table->set_all_checks(any_unchecked);
    else table->set_all_checks(any_unchecked, rows);
}
} // namespace

void toggle_all_checks(AIDataTableView *table) {
    if (!table) return;
    QList<int> rows;
    for (int r = 0; r < table->rowCount(); ++r) rows.append(r);
    toggle_rows(table, rows, true);
}

// Rows outside the selection neither change nor count towards the decision.
void toggle_selected_checks(AIDataTableView *table) {
    if (table) toggle_rows(table, table->selected_rows(), false);
}
