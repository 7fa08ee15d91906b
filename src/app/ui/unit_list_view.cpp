/*
 * Shows the source's units as a table whose contents are widgets laid over plainly painted cells,
 * built for the rows in view and dropped once those scroll away. The model reads units from the
 * source by row and holds little itself: titles, the column count (4, or 6 in AI mode) and name
 * edits not yet applied. _built_rows records which rows have widgets, and the refresh methods walk
 * it, so it has to change together with the widgets. When the source's order changes,
 * refresh_from_source has to run: it resets the model, which empties that set, and then builds the
 * visible rows anew.
 */
#include "app/ui/unit_list_view.h"

#include "app/i18n.h"
#include "app/models/unit_store.h"
#include "app/pyvalues.h"
#include "app/ui/unit_list_cells.h"
#include "app/ui/unit_list_header.h"
#include "app/ui/shown_together.h"
#include "app/ui/unit_list_source.h"
#include "app/vidwork/schema.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>

namespace {
// The built-in titles step in when the translation has no list for the key, or an empty one.
QStringList list_or(const QString &key, const QStringList &fallback) {
    const QStringList l = qor::i18n::tr_list(key);
    return l.isEmpty() ? fallback : l;
}
const QStringList kBasicHeaders = {QStringLiteral("No"), QStringLiteral("Process Name"),
                                   QStringLiteral("Cycle Classify"), QStringLiteral("Representative Cycle T/T")};
const QStringList kAiHeaders = {QStringLiteral("No"),
                                QStringLiteral("Process Name"),
                                QStringLiteral("❶ Cycle Classify (Opt)"),
                                QStringLiteral("⏱ Rep Cycle T/T"),
                                QStringLiteral("❷ Pre-guide (Opt)"),
                                QStringLiteral("❸ AI Analysis · Report")};

// A bool is tested first because true converts to 1, which is Qt::PartiallyChecked and would count
// as unchecked. As a number only 2, Qt::Checked, passes.
bool is_checked_value(const QVariant &value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok && n == Qt::Checked;
}

// Puts `cell` (null: none) on the index. The view deletes a replaced cell
// only later, where it stays as it is: shown, and where a cell made before
// the view laid its rows out sits, at the viewport's corner. It goes out of
// sight at once.
void put_cell(QAbstractItemView *view, const QModelIndex &index, QWidget *cell) {
    if (QWidget *old = view->indexWidget(index)) old->hide();
    view->setIndexWidget(index, cell);
}
} // namespace

// ---- item proxy

QString UnitListItemProxy::text() const {
    if (!model_) return {};
    const QString unit = model_->unit_at(row_);
    // Column 0 answers even for a row without a unit, since its text is just the row number: row 0
    // gives "1".
    if (unit.isEmpty() && column_ != 0) return {};
    const UnitListSource *w = model_->source;
    switch (column_) {
    case 0: return py::str(QVariant(row_ + 1));
    // An edited name stands in for the unit's own until refresh_unit or a reset drops it; the
    // source's order is not touched by the edit.
    case 1: return model_->_pending_names.contains(row_) ? model_->_pending_names.value(row_) : unit;
    case 2: {
        const int count = w ? qor::vidwork::get_unit_cycle_count(w->unit_store(), unit) : 0;
        return unit_cycle_count_text(count);
    }
    case 3: {
        const qor::vidwork::RepresentativeCycleInfo info =
            w ? qor::vidwork::get_unit_representative_cycle_info(w->unit_store(), unit)
              : qor::vidwork::RepresentativeCycleInfo{};
        if (!info.cycle) return QStringLiteral("-");
        // Cycle 3 with a duration of 12.5 reads "C3 12.5s".
        return QStringLiteral("C") + py::str(QVariant(*info.cycle)) + QLatin1Char(' ') + py::fixed(info.duration, 1) +
               QStringLiteral("s");
    }
    case 4: {
        const UnitWorkflowChips c = unit_workflow_chip_values(w, unit);
        return _preguide_parts_label(c.parts) + QStringLiteral(" · ") +
               (c.description ? qor::i18n::tr_ui(QStringLiteral("lbl_ai_preguide_description_set_short"),
                                                 QStringLiteral("Desc set"))
                              : qor::i18n::tr_ui(QStringLiteral("lbl_ai_preguide_description_missing_short"),
                                                 QStringLiteral("No desc")));
    }
    case 5: {
        const UnitWorkflowChips c = unit_workflow_chip_values(w, unit);
        return _compact_workflow_state(c.analysis) + QStringLiteral(" · ") + _compact_workflow_state(c.report);
    }
    default: return {};
    }
}

// Goes through setData, which takes text for column 1 alone. An accepted name comes back to the
// list's listeners as itemChanged, by way of cellEdited.
void UnitListItemProxy::setText(const QString &value) const {
    if (model_) model_->setData(model_->index(row_, column_), value, Qt::EditRole);
}

// A row has no check state of its own: checked means that the whole row is selected, so proxies
// for different columns of one row agree.
Qt::CheckState UnitListItemProxy::checkState() const {
    if (!model_) return Qt::Unchecked;
    QTableView *v = model_->view();
    if (!v || !v->selectionModel()) return Qt::Unchecked;
    return v->selectionModel()->isRowSelected(row_, QModelIndex()) ? Qt::Checked : Qt::Unchecked;
}

// Works through a proxy for column 0 only; setData refuses the check role in the other columns.
void UnitListItemProxy::setCheckState(Qt::CheckState state) const {
    if (model_) model_->setData(model_->index(row_, column_), static_cast<int>(state), Qt::CheckStateRole);
}

// ---- model

UnitListModel::UnitListModel(UnitListSource *s, QObject *parent) : QAbstractTableModel(parent), source(s) {
    headers = list_or(QStringLiteral("unit_list_basic_headers"), kBasicHeaders);
}

int UnitListModel::rowCount(const QModelIndex &parent) const {
    // The count is read live from the source, so the view learns of added or removed units only
    // through a model signal such as the reset in reset_source.
    if (parent.isValid() || !source) return 0;
    return static_cast<int>(source->unit_store().unit_order.size());
}

int UnitListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : column_count; }

// An empty string stands for a missing source or a row out of range. Callers test for that instead
// of checking the row themselves.
QString UnitListModel::unit_at(int row) const {
    if (!source) return {};
    const QStringList &order = source->unit_store().unit_order;
    return row >= 0 && row < order.size() ? order[row] : QString();
}

// A model made by UnitListView finds it as its parent; with another parent the source's list is
// used, which may be null.
QTableView *UnitListModel::view() const {
    if (auto *v = qobject_cast<QTableView *>(parent())) return v;
    return source ? source->unit_list() : nullptr;
}

QVariant UnitListModel::data(const QModelIndex &index, int role) const {
    // Screen readers reach the table's cells, not the widgets on them, and
    // every row, shown or not: a cell's name is what its widget shows.
    if (role == Qt::AccessibleTextRole && index.isValid()) {
        // Running progress is kept by the view and not by the source, so the count cell's name has
        // to ask the view. Without a UnitListView the name is made from the count.
        const auto *v = qobject_cast<const UnitListView *>(view());
        const std::optional<int> progress = v && index.column() == 2 ? v->classify_progress(unit_at(index.row()))
                                                                     : std::nullopt;
        const QString text = unit_cell_accessible_text(source, index.row(), index.column(), progress);
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    if (role == Qt::AccessibleDescriptionRole && index.isValid()) {
        const QString text = unit_cell_accessible_description(source, index.row(), index.column());
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    // From here only the two AI columns answer. DisplayRole yields nothing in any column, because
    // the widgets on the cells show the words.
    if (!index.isValid() || column_count != 6 || (index.column() != 4 && index.column() != 5)) return {};
    const QString unit = unit_at(index.row());
    if (unit.isEmpty()) return {};
    if (role == Qt::UserRole) {
        const UnitWorkflowChips c = unit_workflow_chip_values(source, unit);
        return QVariantMap{{QStringLiteral("parts"), c.parts},
                           {QStringLiteral("description"), c.description},
                           {QStringLiteral("analysis"), c.analysis},
                           {QStringLiteral("report"), c.report}};
    }
    if (role == Qt::ToolTipRole) {
        if (index.column() == 4) return unit_preguide_tip(source, unit);
        // value() gives an empty string past the end, so a short list leaves a caption without its
        // state and does not fail.
        const QStringList v = unit_workflow_status_values(source, unit);
        return QStringLiteral("AI 분석: ") + v.value(1) + QStringLiteral(" · ") + QStringLiteral("AI 리포트: ") +
               v.value(2);
    }
    return {};
}

bool UnitListModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (!index.isValid() || unit_at(index.row()).isEmpty()) return false;
    if (index.column() == 0 && role == Qt::CheckStateRole) {
        QTableView *v = view();
        if (!v || !v->selectionModel()) return false;
        const bool checked = is_checked_value(value);
        // Checking a row is selecting it. The Rows flag widens the single index to the full row,
        // and Select or Deselect leaves the other rows as they are, so several can be checked at
        // once.
        v->selectionModel()->select(index, (checked ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                               QItemSelectionModel::Rows);
        emit dataChanged(index, index, {Qt::CheckStateRole});
        if (source) source->update_unit_selection_count();
        return true;
    }
    if ((role != Qt::EditRole && role != Qt::DisplayRole) || index.column() != 1) return false;
    // The edit is kept by row number and never written to the source here; listeners of the
    // signals below have to apply it. Since a row may later stand for another unit, reset_source
    // clears these entries.
    _pending_names.insert(index.row(), value.toString());
    emit dataChanged(index, index);
    emit cellEdited(index.row(), 1);
    return true;
}

Qt::ItemFlags UnitListModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only the name opens an editor. Column 0 has no checkable flag, as its box is a widget on the
    // cell and the delegate draws none.
    if (index.column() == 1) f |= Qt::ItemIsEditable;
    return f;
}

QVariant UnitListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The whole title is the tool tip of a section too narrow to show it.
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::ToolTipRole))
        return section >= 0 && section < headers.size() ? headers[section] : QString();
    return QAbstractTableModel::headerData(section, orientation, role);
}

void UnitListModel::set_headers(const QStringList &labels) {
    headers = labels;
    // The title list may be shorter than the columns: headerData then gives an empty title for the
    // sections past its end.
    if (column_count > 0) emit headerDataChanged(Qt::Horizontal, 0, column_count - 1);
}

void UnitListModel::reset_source() {
    beginResetModel();
    // Cleared within the reset, so that no view reads an old edit against the new order.
    _pending_names.clear();
    endResetModel();
}

void UnitListModel::refresh_unit(int row) {
    if (unit_at(row).isEmpty()) return;
    // Dropping the row's pending edit lets the source's name show again.
    _pending_names.remove(row);
    emit dataChanged(index(row, 0), index(row, column_count - 1));
}

void UnitListModel::insert_ai_columns() {
    // A repeated call must stop here: announcing columns that are already present would put the
    // view's count out of step with the model's.
    if (column_count == 6) return;
    // The new columns go behind the basic four, so indexes 0 to 3 and the widgets on them keep
    // their place. column_count changes between the begin and end calls, as Qt demands.
    beginInsertColumns(QModelIndex(), 4, 5);
    column_count = 6;
    endInsertColumns();
}

void UnitListModel::remove_ai_columns() {
    if (column_count == 4) return;
    beginRemoveColumns(QModelIndex(), 4, 5);
    column_count = 4;
    endRemoveColumns();
}

// ---- delegate

void UnitListDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // Text, check box and icon are removed so that the base class neither measures nor draws them
    // beneath the cell's widget.
    option->text.clear();
    option->features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasCheckIndicator |
                          QStyleOptionViewItem::HasDecoration);
}

// The base paint is not called, so the style adds no focus frame or selection colour of its own;
// the fill is all that lies behind the widget.
void UnitListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &) const {
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(option.rect, selected ? QColor(0xff, 0xf1, 0xf2) : QColor(0xff, 0xff, 0xff));
}

QSize UnitListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // With an empty index the base class finds no model data, such as text or a size hint, to add
    // to the option prepared above.
    return QStyledItemDelegate::sizeHint(opt, QModelIndex());
}

// ---- view

UnitListView::UnitListView(CWidget *w, QWidget *parent) : UnitListView(make_window_unit_list_source(w), parent) {}

// The raw pointer goes to the delegated constructor while s still owns the source; moving s any
// earlier would hand that constructor null.
UnitListView::UnitListView(std::unique_ptr<UnitListSource> s, QWidget *parent) : UnitListView(s.get(), parent) {
    own_source_ = std::move(s);
}

UnitListView::~UnitListView() = default;

// A source given as a plain pointer is not owned, so the caller must keep it alive as long as the
// list uses it.
UnitListView::UnitListView(UnitListSource *s, QWidget *parent)
    : QTableView(parent), source(s), list_model(new UnitListModel(s, this)) {
    // The application's style sheet draws the list and its cells by name.
    setObjectName(QStringLiteral("unit_list_widget"));
    setHorizontalHeader(new UnitListHeaderView(this));
    setModel(list_model);
    // Tab leaves the list and does not step from cell to cell.
    setTabKeyNavigation(false);
    auto *delegate = new UnitListDelegate(this);
    setItemDelegate(delegate);
    setItemDelegateForColumn(4, delegate);
    setItemDelegateForColumn(5, delegate);
    _ai_analysis_mode = false;
    // The selection model comes into being in setModel, so this connection has to follow it.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &UnitListView::_on_selection_changed);
    connect(list_model, &UnitListModel::cellEdited, this, &UnitListView::_emit_item_changed);
    // A reset makes the view discard its cell widgets. If _built_rows kept its entries,
    // sync_row_widgets would take those rows as done and leave them blank.
    connect(list_model, &QAbstractItemModel::modelReset, this, [this] {
        _built_rows.clear();
        fit_number_column();
    });
    // A column widened or narrowed by hand leaves the name column the rest.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
        if (column != 1) fit_name_column();
    });
    connect(list_model, &QAbstractItemModel::rowsInserted, this, &UnitListView::fit_number_column);
    connect(list_model, &QAbstractItemModel::rowsRemoved, this, &UnitListView::fit_number_column);
}

// The check boxes mirror the selection, so each change of it is carried over to the built cells,
// after the listeners have been told.
void UnitListView::_on_selection_changed() {
    emit itemSelectionChanged();
    update_active_unit_visuals();
}

void UnitListView::_emit_item_changed(int row, int column) {
    emit itemChanged(UnitListItemProxy(list_model, row, column));
}

// The number passed is ignored: the rows come from the source's order, and the call rebuilds the
// list from that.
void UnitListView::setRowCount(int) { refresh_from_source(); }
// The model knows two widths only, so the count merely picks the mode: 4 or fewer is basic, 5 or
// more is AI mode with its six columns.
void UnitListView::setColumnCount(int count) { set_ai_analysis_mode(count > 4); }
void UnitListView::setHorizontalHeaderLabels(const QStringList &labels) { list_model->set_headers(labels); }

std::optional<UnitListItemProxy> UnitListView::item(int row, int column) const {
    // Bounds follow the present mode, so column 4 gives no item while the basic columns are shown.
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return std::nullopt;
    return UnitListItemProxy(list_model, row, column);
}

void UnitListView::setItem(int row, int column, const QString &text) {
    // The other columns' texts are worked out from the source and cannot be set, so calls for them
    // are passed over.
    if (column != 1) return;
    list_model->setData(list_model->index(row, column), text, Qt::EditRole);
}

int UnitListView::currentRow() const { return currentIndex().isValid() ? currentIndex().row() : -1; }
int UnitListView::currentColumn() const { return currentIndex().isValid() ? currentIndex().column() : -1; }
void UnitListView::setCurrentCell(int row, int column) { setCurrentIndex(list_model->index(row, column)); }

void UnitListView::editItem(const std::optional<UnitListItemProxy> &it) {
    if (!it) return;
    edit(list_model->index(it->row(), it->column()));
}

bool UnitListView::is_row_selected(int row) const {
    return selectionModel() && selectionModel()->isRowSelected(row, QModelIndex());
}

namespace {
void put_ai_cells(UnitListView *view, int row);
} // namespace

void UnitListView::set_ai_analysis_mode(bool enabled) {
    // Already in the wanted mode: widths and row height are laid out afresh, and cells, selection
    // and titles stay.
    if (enabled == _ai_analysis_mode && list_model->column_count == (enabled ? 6 : 4)) {
        apply_column_layout();
        return;
    }
    QList<int> selected_rows;
    // Noted before the columns change. A row selected across four columns no longer counts as
    // selected once it has six, because isRowSelected asks for the whole row.
    for (int r = 0; r < rowCount(); ++r)
        if (is_row_selected(r)) selected_rows.append(r);
    const QModelIndex cur = currentIndex();
    const int cur_row = cur.isValid() ? cur.row() : -1;
    const int cur_col = cur.isValid() ? cur.column() : 0;

    if (enabled) {
        list_model->insert_ai_columns();
    } else {
        // The AI cells must go while their columns exist; once those are removed, the indexes for
        // columns 4 and 5 are invalid and put_cell cannot find the widgets.
        for (int r : std::as_const(_built_rows))
            for (int c = 4; c < list_model->column_count; ++c) put_cell(this, list_model->index(r, c), nullptr);
        list_model->remove_ai_columns();
    }
    _ai_analysis_mode = enabled;

    if (QItemSelectionModel *sm = selectionModel()) {
        // Clearing and selecting again would otherwise reach listeners as two changes of a
        // selection that in the end is the same rows.
        const QSignalBlocker block(sm);
        sm->clearSelection();
        for (int r : selected_rows)
            if (r < rowCount()) sm->select(list_model->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // A current cell in a removed column moves to the last one left: from column 5 back to
        // basic mode, min(5, 4 - 1) gives column 3.
        if (cur_row >= 0 && cur_row < rowCount())
            sm->setCurrentIndex(list_model->index(cur_row, std::min(cur_col, list_model->column_count - 1)),
                                QItemSelectionModel::NoUpdate);
    }
    // With the selection model's signals blocked the view was not told what to repaint, so
    // everything visible is redrawn.
    viewport()->update();
    setHorizontalHeaderLabels(enabled ? list_or(QStringLiteral("unit_list_headers"), kAiHeaders)
                                      : list_or(QStringLiteral("unit_list_basic_headers"), kBasicHeaders));
    apply_column_layout();
    // The first four columns' cells are the same in both modes and stay;
    // only the AI columns' cells are made for the rows that have cells.
    if (enabled && !_built_rows.isEmpty()) {
        const qor::ShownTogether together(viewport());
        for (int r : std::as_const(_built_rows)) put_ai_cells(this, r);
    }
    // The row height differs between the modes, so other rows may now be in view. At scale 1, a
    // viewport 320 high holds 8 rows of 40 but 10 of 32, and the two extra rows need cells.
    sync_row_widgets();
    update_active_unit_visuals();
    refresh_workflow_status();
}

void UnitListView::apply_column_layout() {
    QHeaderView *h = horizontalHeader();
    const int n = list_model->column_count;
    if (n <= 0) return;
    auto px = [this](double v) { return source ? source->scale_px(v) : static_cast<int>(v); };
    const bool ai = n == 6;
    const int widths[6] = {44, 180, ai ? 140 : 190, ai ? 115 : 160, 165, 135};
    // Lifts the style's own minimum, so the scaled widths are taken as given. The name column's
    // lower limit comes from name_column_room instead.
    h->setMinimumSectionSize(0);
    for (int c = 0; c < n; ++c) {
        // The name column fills the rest by hand: a stretched column has no
        // least width of its own and vanishes in a narrow list.
        h->setSectionResizeMode(c, c == 0 ? QHeaderView::Fixed : QHeaderView::Interactive);
        // For columns 0 and 1 this is a starting width; the two fits after the loop settle them
        // once the other columns have theirs.
        setColumnWidth(c, px(widths[c]));
    }
    fit_number_column();
    fit_name_column();
    verticalHeader()->setDefaultSectionSize(px(ai ? 40 : 32));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

int UnitListView::name_column_room() const {
    auto px = [this](double v) { return source ? source->scale_px(v) : static_cast<int>(v); };
    // The name label's font (the style sheet's 12px bold), the cell's margins
    // and spacing, and the grid line and the label's indent.
    QFont f = font();
    f.setPixelSize(12);
    f.setBold(true);
    // Room for twelve digits plus 20 scaled pixels: with zeros 7 wide and a scale of 1, that is 84
    // + 20 = 104.
    return QFontMetrics(f).horizontalAdvance(QString(12, QLatin1Char('0'))) + px(6) + px(4) + px(6) + px(4);
}

void UnitListView::fit_name_column() {
    const int n = list_model->column_count;
    // Setting the width can lead back here, for instance through a resize event, so calls that
    // arrive meanwhile are turned away.
    if (n < 2 || _fitting_name) return;
    int others = 0;
    for (int c = 0; c < n; ++c)
        if (c != 1) others += columnWidth(c);
    // In basic mode at scale 1 the others start at 44 + 190 + 160 = 394. A viewport of 700 leaves
    // the name 306; one of 450 would leave 56, so the minimum room wins and the list scrolls
    // sideways.
    const int wanted = std::max(name_column_room(), viewport()->width() - others);
    if (columnWidth(1) == wanted) return;
    _fitting_name = true;
    setColumnWidth(1, wanted);
    _fitting_name = false;
}

void UnitListView::fit_number_column() {
    if (list_model->column_count <= 0) return;
    auto px = [this](double v) { return source ? source->scale_px(v) : static_cast<int>(v); };
    // The row count is the largest number to be shown, so it sets the width; an empty list is
    // measured as if it had one row. The column does not go below 44 scaled pixels.
    const int wanted = std::max(px(44), UnitNoCellWidget::width_for(std::max(1, rowCount()), px, font()));
    if (columnWidth(0) != wanted) setColumnWidth(0, wanted);
    fit_name_column();
}

namespace {
// The list is one stop of the Tab chain (the arrow keys move inside it): the
// controls drawn in its cells are pressed with the mouse and never take the focus.
QWidget *out_of_tab_chain(QWidget *cell) {
    cell->setFocusPolicy(Qt::NoFocus);
    // The search reaches nested children too, but only those that exist by now, so the cell must
    // be fully built before it is passed in.
    for (QWidget *child : cell->findChildren<QWidget *>()) child->setFocusPolicy(Qt::NoFocus);
    return cell;
}
} // namespace

namespace {
// The cells of the two AI columns of a row, in AI mode.
void put_ai_cells(UnitListView *view, int row) {
    UnitListModel *m = view->list_model;
    // Returning here in basic mode lets rebuild_row_widgets call this for any row without asking
    // for the mode.
    if (m->column_count != 6) return;
    const QString unit = m->unit_at(row);
    if (unit.isEmpty()) return;
    auto put = [&](int column, QWidget *cell) { put_cell(view, m->index(row, column), out_of_tab_chain(cell)); };
    // Made in the viewport, where the view puts them: a styled widget moved
    // to another parent is styled all over again.
    QWidget *viewport = view->viewport();
    put(4, new UnitPreguideCellWidget(view->source, row, unit, viewport));
    put(5, new UnitAIStatusCellWidget(view->source, row, unit, viewport));
}
} // namespace

void UnitListView::rebuild_row_widgets(int row) {
    const QString unit = list_model->unit_at(row);
    // A row without a unit gets no widgets and is not entered in _built_rows.
    if (unit.isEmpty()) return;
    auto put = [&](int column, QWidget *cell) { put_cell(this, list_model->index(row, column), out_of_tab_chain(cell)); };
    put(0, new UnitNoCellWidget(source, row, is_row_selected(row), viewport()));
    put(1, new UnitProcessCellWidget(source, row, unit, viewport()));
    // Progress is handed in from the view's own record, so a row scrolled out and back during a
    // classification shows its percent again.
    put(2, new UnitCycleClassifyCellWidget(source, row, unit, classify_progress(unit), viewport()));
    put(3, new UnitRepCycleCellWidget(source, row, unit, viewport()));
    put_ai_cells(this, row);
    _built_rows.insert(row);
}

void UnitListView::retranslate_row_widgets() {
    for (int r : std::as_const(_built_rows)) {
        // These cells keep their widgets and change only their words. The cast yields null for an
        // index without such a widget, which is then passed over.
        if (auto *name = qobject_cast<UnitProcessCellWidget *>(indexWidget(list_model->index(r, 1)))) name->retranslate();
        if (auto *count = qobject_cast<UnitCycleClassifyCellWidget *>(indexWidget(list_model->index(r, 2))))
            count->retranslate();
    }
    // The representative-cycle and AI cells take their words on refresh.
    refresh_workflow_status();
}

std::pair<int, int> UnitListView::visible_row_span() const {
    const int n = rowCount();
    int first = rowAt(0);
    int last = rowAt(viewport()->height() - 1);
    if (first < 0) first = 0;
    // rowAt gives -1 when the rows end above the viewport's bottom. The estimate may overshoot,
    // and the last line trims it: 10 rows of 32 in a height of 640 give 0 + 20 + 1 = 21, cut to 9.
    if (last < 0) {
        const int h = std::max(1, rowHeight(0));
        last = first + viewport()->height() / h + 1;
    }
    // An empty list gives {0, -1}, so loops from first to last do not run.
    return {first, std::min(n - 1, last)};
}

void UnitListView::drop_row_widgets(int row) {
    for (int c = 0; c < list_model->column_count; ++c) put_cell(this, list_model->index(row, c), nullptr);
    _built_rows.remove(row);
}

void UnitListView::sync_row_widgets() {
    const auto [first, last] = visible_row_span();
    // Runs over a copy, because drop_row_widgets removes entries from _built_rows during the loop.
    for (int r : QList<int>(_built_rows.cbegin(), _built_rows.cend()))
        if (r < first || r > last) drop_row_widgets(r);
    QList<int> missing;
    for (int r = first; r <= last; ++r)
        if (!_built_rows.contains(r)) missing.append(r);
    // A scroll that uncovers no new row ends here, without touching the cells that stay.
    if (missing.isEmpty()) return;
    {
        const qor::ShownTogether together(viewport());
        for (int r : std::as_const(missing)) rebuild_row_widgets(r);
    }
    update_active_unit_visuals();
}

void UnitListView::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    // Moving sideways brings no other rows into view.
    if (dy != 0) sync_row_widgets();
}

void UnitListView::resizeEvent(QResizeEvent *event) {
    QTableView::resizeEvent(event);
    // A wider viewport leaves more for the name column, and a taller one uncovers rows that have
    // no cells yet.
    fit_name_column();
    sync_row_widgets();
}

void UnitListView::update_active_unit_visuals() {
    // Rows out of view have no widgets to update; they are brought up to date through
    // sync_row_widgets once they are built.
    for (int r : std::as_const(_built_rows)) {
        const bool selected = is_row_selected(r);
        if (auto *no = qobject_cast<UnitNoCellWidget *>(indexWidget(list_model->index(r, 0)))) {
            no->set_checked(selected);
            no->update_active_state();
        }
        if (auto *name = qobject_cast<UnitProcessCellWidget *>(indexWidget(list_model->index(r, 1))))
            name->update_active_state();
    }
}

void UnitListView::refresh_from_source(int shown_row) {
    // The reset drops every cell (and the selection); the rows on screen get
    // new ones, the others theirs when they are scrolled into view.
    list_model->reset_source();
    // A rebuilt cell shows the count again, as after a run.
    _classify_progress.clear();
    // A scroll makes the cells of the rows it brings into view; setting the
    // current row later scrolls the same way, and then finds them made.
    if (shown_row >= 0 && shown_row < rowCount()) scrollTo(list_model->index(shown_row, 1), EnsureVisible);
    // Needed besides the scroll, which makes no cells when the row is already in view or no row
    // was asked for.
    sync_row_widgets();
}

void UnitListView::refresh_unit(int row) {
    list_model->refresh_unit(row);
    // Must come before the rebuild, since rebuild_row_widgets reads this record to choose between
    // percent and count.
    _classify_progress.remove(list_model->unit_at(row));
    if (_built_rows.contains(row)) {
        const qor::ShownTogether together(viewport());
        rebuild_row_widgets(row);
    }
    update_active_unit_visuals();
}

void UnitListView::refresh_unit_by_name(const QString &name) {
    if (!source) return;
    const int row = static_cast<int>(source->unit_store().unit_order.indexOf(name));
    // An unknown name has index -1 and is ignored.
    if (row >= 0) refresh_unit(row);
}

void UnitListView::refresh_unit_cycles(const QString &name) {
    if (!source) return;
    const int row = static_cast<int>(source->unit_store().unit_order.indexOf(name));
    if (row < 0) return;
    auto *count = qobject_cast<UnitCycleClassifyCellWidget *>(indexWidget(list_model->index(row, 2)));
    auto *rep = qobject_cast<UnitRepCycleCellWidget *>(indexWidget(list_model->index(row, 3)));
    // The two cells are updated in place only if both exist and still stand for this unit.
    // Otherwise, as for a row out of view or a changed order, the full refresh takes over.
    if (!_built_rows.contains(row) || !count || !rep || count->unit_name != name || rep->unit_name != name) {
        refresh_unit(row);
        return;
    }
    list_model->refresh_unit(row);
    count->refresh_count();
    rep->refresh();
}

void UnitListView::refresh_workflow_status() {
    // The representative cycle shows in both modes; its texts follow the language.
    for (int r : std::as_const(_built_rows))
        if (auto *c = qobject_cast<UnitRepCycleCellWidget *>(indexWidget(list_model->index(r, 3)))) c->refresh();
    // Without rows the last index below would be invalid, and in basic mode columns 4 and 5 do not
    // exist.
    if (list_model->column_count != 6 || rowCount() == 0) return;
    for (int r : std::as_const(_built_rows)) {
        if (auto *p = qobject_cast<UnitPreguideCellWidget *>(indexWidget(list_model->index(r, 4)))) p->refresh();
        if (auto *a = qobject_cast<UnitAIStatusCellWidget *>(indexWidget(list_model->index(r, 5)))) a->refresh();
    }
    // Announced for all rows and not just the built ones, because the model reads tool tips and
    // values from the source for any row.
    emit list_model->dataChanged(list_model->index(0, 4), list_model->index(rowCount() - 1, 5),
                                 {Qt::DisplayRole, Qt::ToolTipRole, Qt::UserRole});
}

// Looked up by unit name; no entry means that the cell shows its cycle count.
std::optional<int> UnitListView::classify_progress(const QString &unit) const {
    const auto it = _classify_progress.constFind(unit);
    return it == _classify_progress.cend() ? std::nullopt : std::optional<int>(*it);
}

void UnitListView::set_unit_classify_progress(const QString &name, std::optional<int> percent) {
    if (!source) return;
    const int row = static_cast<int>(source->unit_store().unit_order.indexOf(name));
    if (row < 0) return;
    // Recorded even when the row has no widget, for the cell built later. A value of 42 is kept,
    // while 100 or none removes the entry and the count returns.
    if (const std::optional<int> shown = unit_progress_shown(percent)) _classify_progress.insert(name, *shown);
    else _classify_progress.remove(name);
    if (auto *c = qobject_cast<UnitCycleClassifyCellWidget *>(indexWidget(list_model->index(row, 2))))
        c->set_progress(percent);
}

void UnitListView::update_area_selection_mode_visuals(bool active, const QString &target_unit) {
    if (!source) return;
    const QStringList &order = source->unit_store().unit_order;
    for (int r : std::as_const(_built_rows)) {
        // The source's order may have become shorter before the list was reset, leaving built rows
        // past its end.
        if (r >= order.size()) continue;
        // Every built count cell is told, the others with false, so ending the mode or moving to
        // another unit also clears the former cell.
        if (auto *c = qobject_cast<UnitCycleClassifyCellWidget *>(indexWidget(list_model->index(r, 2))))
            c->set_area_mode_active(active && order[r] == target_unit);
    }
}

void UnitListView::setStyleSheet(const QString &style) {
    QString s = style;
    // A rule for QTableWidget would not match this class, which derives from QTableView:
    // "QTableWidget::item" becomes "QTableView::item". As setStyleSheet is not virtual in QWidget,
    // a call through a base pointer skips this step.
    s.replace(QLatin1String("QTableWidget"), QLatin1String("QTableView"));
    QTableView::setStyleSheet(s);
}
