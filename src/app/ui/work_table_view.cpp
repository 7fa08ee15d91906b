/*
 * Reads and writes table cells straight in the unit store: each call looks up the current unit's
 * rows again, so nothing here goes stale when the unit changes. The model is not told of such
 * changes, so a refresh compares the live row count with known_row_count, the count at the last
 * reset, and sends either a light dataChanged or a full reset. An edit goes through setData, which
 * converts and stores the value, emits dataChanged for painting and then cellEdited, which the
 * view passes on as cellChanged and itemChanged. Cell handles go through the same model calls.
 */
#include "app/ui/work_table_view.h"

#include "app/models/unit_store.h"
#include "app/models/work_row.h"
#include "app/pyvalues.h"

#include <QColor>
#include <QEvent>
#include <QItemSelectionModel>
#include <algorithm>
#include <cmath>
#include <limits>

WorkTableModel::WorkTableModel(qor::UnitStore *s, QObject *parent) : QAbstractTableModel(parent), store(s) {}

// Looked up on each call and not kept, because current_unit and the store's rows can change
// between two calls. Callers must handle nullptr, which stands for an empty table.
qor::WorkRows *WorkTableModel::source_rows() const {
    if (!store) return nullptr;
    return store->units.find(store->current_unit);
}

// A valid parent is a cell, and cells have no children in a flat table. The count is the live one
// and may differ from known_row_count until the next reset.
int WorkTableModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid()) return 0;
    const auto *rows = source_rows();
    return rows ? static_cast<int>(rows->size()) : 0;
}

int WorkTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : column_count; }

namespace {

// The colours are built once; data() runs for every painted cell.
struct Palette {
    QColor text{QStringLiteral("#1e293b")};
    QColor motion_text{QStringLiteral("#0f172a")};
    QColor motion_bg{QStringLiteral("#f0f7ff")};
    QColor invalid_text{QStringLiteral("#94a3b8")};
    QColor invalid_bg{QStringLiteral("#f8fafc")};
    QColor invalid_type_bg{QStringLiteral("#f1f5f9")};
    QColor va_text{QStringLiteral("#155724")}, va_bg{QStringLiteral("#d4edda")};
    QColor bva_text{QStringLiteral("#856404")}, bva_bg{QStringLiteral("#fff3cd")};
    QColor nva_text{QStringLiteral("#721c24")}, nva_bg{QStringLiteral("#f8d7da")};
    QColor other_text{QStringLiteral("#202124")}, other_bg{QStringLiteral("#ffffff")};
};
const Palette &palette() {
    static const Palette p;
    return p;
}

enum class TypeClass { VA, BVA, NVA, Other };
// Text that work_type_class does not bring to one of the three exact names falls to Other, which
// gets its own neutral pair of colours.
TypeClass type_class(const QString &type) {
    const QString t = qor::work_type_class(type);
    if (t == QLatin1String("VA")) return TypeClass::VA;
    if (t == QLatin1String("BVA")) return TypeClass::BVA;
    if (t == QLatin1String("NVA")) return TypeClass::NVA;
    return TypeClass::Other;
}

bool is_time_column(int c) { return c == qor::COL_START || c == qor::COL_END || c == qor::COL_INTERVAL; }

// Both the shown and the edit value of a time pass through here, so a cell's text is not the full
// double that the row holds.
QString time_text(double v) { return py::fixed(v, 2); }

// A cell shows at most this many characters of its text. A load may bring a
// text of many megabytes; painting, sizing or reading out the cell would lay
// out all of it. The row keeps the whole text, and the edit value (editors,
// copy, the cell handle) is the whole text.
constexpr qsizetype kShownTextLimit = 1000;

// The limit counts UTF-16 units. When the 1000th unit is a high surrogate, its low half would be
// the 1001st and be lost, so the cut moves back to 999 units. Text of exactly 1000 units is
// returned whole.
QString shown_text(const QString &text) {
    if (text.size() <= kShownTextLimit) return text;
    qsizetype n = kShownTextLimit;
    // Never cut a character in two.
    if (text.at(n - 1).isHighSurrogate()) --n;
    return text.left(n);
}

} // namespace

QVariant WorkTableModel::data(const QModelIndex &index, int role) const {
    const auto *rows = source_rows();
    // The row is checked against the live rows, since an index made earlier may point past the end
    // after rows were removed. The column is checked against ROW_FIELD_COUNT as well, because
    // column_count is set from outside and may exceed the fields a row has.
    if (!index.isValid() || !rows || index.row() < 0 || index.row() >= static_cast<int>(rows->size()) ||
        index.column() < 0 || index.column() >= column_count || index.column() >= qor::ROW_FIELD_COUNT)
        return {};
    const qor::WorkRow &r = (*rows)[static_cast<size_t>(index.row())];
    const int c = index.column();
    const Palette &p = palette();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        // Only the display text is cut. The edit text must stay whole, or an editor would write
        // the shortened text back into the row.
        const auto text = [role](const QString &t) { return role == Qt::DisplayRole ? shown_text(t) : t; };
        switch (c) {
        // The flag itself goes out through CheckStateRole; the text stays empty so that nothing is
        // written beside the box.
        case qor::COL_VALID: return QString();
        case qor::COL_UNIT: return text(r.unit);
        case qor::COL_PROCESS: return text(r.process);
        case qor::COL_CYCLE: return r.cycle;
        case qor::COL_WORK_ELEMENT: return text(r.work_element);
        case qor::COL_UNIT_MOTION: return text(r.unit_motion);
        case qor::COL_START: return time_text(r.start);
        case qor::COL_END: return time_text(r.end);
        case qor::COL_INTERVAL: return time_text(r.interval);
        case qor::COL_TYPE: return text(r.type);
        }
        return {};
    }
    case Qt::CheckStateRole:
        if (c == qor::COL_VALID) return int(r.valid ? Qt::Checked : Qt::Unchecked);
        return {};
    case Qt::TextAlignmentRole: return int(Qt::AlignCenter);
    case Qt::FontRole: {
        if (c == qor::COL_UNIT_MOTION && r.valid) {
            QFont f = base_font;
            f.setBold(true);
            return f;
        }
        // A default QFont sets no attribute of its own, so the delegate resolves it to the view's
        // font.
        return QFont();
    }
    case Qt::ForegroundRole:
        // Tested before the column, so an invalid row is greyed throughout and its type and motion
        // colours are dropped.
        if (!r.valid) return p.invalid_text;
        if (c == qor::COL_TYPE) {
            switch (type_class(r.type)) {
            case TypeClass::VA: return p.va_text;
            case TypeClass::BVA: return p.bva_text;
            case TypeClass::NVA: return p.nva_text;
            case TypeClass::Other: return p.other_text;
            }
        }
        if (c == qor::COL_UNIT_MOTION) return p.motion_text;
        return p.text;
    case Qt::BackgroundRole:
        if (!r.valid) return c == qor::COL_TYPE ? p.invalid_type_bg : p.invalid_bg;
        if (c == qor::COL_TYPE) {
            switch (type_class(r.type)) {
            case TypeClass::VA: return p.va_bg;
            case TypeClass::BVA: return p.bva_bg;
            case TypeClass::NVA: return p.nva_bg;
            case TypeClass::Other: return p.other_bg;
            }
        }
        if (c == qor::COL_UNIT_MOTION) return p.motion_bg;
        // No brush at all leaves the cell to the view's own background.
        return {};
    }
    return {};
}

// Each refusal returns before anything is written, so false means the row is unchanged. The new
// value is not compared with the old one: writing an equal value still emits the signals and
// counts as an edit.
bool WorkTableModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    auto *rows = source_rows();
    if (!index.isValid() || !rows || index.row() < 0 || index.row() >= static_cast<int>(rows->size()) ||
        index.column() < 0 || index.column() >= qor::ROW_FIELD_COUNT)
        return false;
    qor::WorkRow &r = (*rows)[static_cast<size_t>(index.row())];
    const int c = index.column();
    if (role == Qt::CheckStateRole) {
        if (c != qor::COL_VALID) return false;
        int state = -1;
        // The state comes either as the enum itself or as a number, such as the int(state) a cell
        // handle sends.
        if (value.metaType() == QMetaType::fromType<Qt::CheckState>()) {
            state = int(value.value<Qt::CheckState>());
        } else {
            bool ok = false;
            state = value.toInt(&ok);
            if (!ok) return false;
        }
        // Only Qt::Checked, which is 2, sets the flag. A 1 means partially checked and is also
        // what a plain true converts to, and it clears the flag; callers must pass a check state,
        // not a bool.
        r.valid = state == Qt::Checked;
    } else if (role == Qt::EditRole || role == Qt::DisplayRole) {
        if (c == qor::COL_CYCLE) {
            const auto real = qor::read_row_real(value);
            if (!real) return false;
            // A fraction is cut off, so 3.9 is stored as 3. The range is tested before the cast,
            // because a whole number too large for an int would otherwise be stored as a different
            // one.
            const auto whole = py::trunc_int(*real);
            if (!whole || *whole > std::numeric_limits<int>::max() || *whole < std::numeric_limits<int>::min())
                return false;
            r.cycle = static_cast<int>(*whole);
        } else if (is_time_column(c)) {
            // Only the edited field is written: start, end and interval are not brought in line
            // with one another here.
            const auto real = qor::read_row_real(value);
            if (!real) return false;
            (c == qor::COL_START ? r.start : c == qor::COL_END ? r.end : r.interval) = *real;
        } else if (c == qor::COL_VALID) {
            r.valid = qor::read_valid_flag(value);
        } else {
            const QString text = value.toString();
            switch (c) {
            // This changes the row's own unit text; the store's unit keeps its name.
            case qor::COL_UNIT: r.unit = text; break;
            case qor::COL_PROCESS: r.process = text; break;
            case qor::COL_WORK_ELEMENT: r.work_element = text; break;
            case qor::COL_UNIT_MOTION: r.unit_motion = text; break;
            case qor::COL_TYPE: r.type = text; break;
            }
        }
    } else {
        return false;
    }
    // Every cell's colours follow the valid flag, so that change repaints the row.
    if (c == qor::COL_VALID && column_count > 0)
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), column_count - 1));
    else
        emit dataChanged(index, index);
    // Sent after the value is stored and the repaint announced, so listeners read the new value.
    // The reference r is not used once signals go out, since a listener may replace the rows it
    // points into.
    emit cellEdited(index.row(), c);
    return true;
}

// Valid can be toggled but opens no editor, and Start and End are closed to the user. These flags
// bind the view alone: setData still accepts Start and End from code.
Qt::ItemFlags WorkTableModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == qor::COL_VALID) return f | Qt::ItemIsUserCheckable;
    if (index.column() != qor::COL_START && index.column() != qor::COL_END) f |= Qt::ItemIsEditable;
    return f;
}

QVariant WorkTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::DisplayRole) {
        // A column without a label gets empty text instead of Qt's default number. Rows are
        // numbered from 1.
        if (orientation == Qt::Horizontal) return section >= 0 && section < headers.size() ? headers[section] : QString();
        return section + 1;
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

// The count must change between the begin and end calls, so that no view sees a new column count
// with old indexes. The reset makes views read the rows again too, so the row count is noted
// afresh.
void WorkTableModel::set_column_count(int count) {
    beginResetModel();
    column_count = std::max(0, count);
    endResetModel();
    known_row_count = rowCount();
}

// The rows have already changed in the store, so there is nothing to do between the two calls;
// they make the views drop their indexes and ask for the counts again. Selection and current cell
// are lost, which is why the refresh methods avoid a reset when they can.
void WorkTableModel::reset_source() {
    beginResetModel();
    endResetModel();
    known_row_count = rowCount();
}

// Sends one range from the lowest to the highest valid row. With 10 rows, the list 7, 2, 2, 50
// becomes 2, 7 and rows 2 to 7 are redrawn, including those between that were not named.
void WorkTableModel::refresh_rows(const QList<int> &row_indices) {
    const int n = rowCount();
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(row_indices.size()));
    for (int r : row_indices)
        if (r >= 0 && r < n) rows.push_back(r);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // A dataChanged cannot tell a view that rows came or went, so a changed count needs a reset,
    // even when no listed row is valid.
    if (n != known_row_count) {
        reset_source();
        return;
    }
    if (!rows.empty() && column_count > 0)
        emit dataChanged(index(rows.front(), 0), index(rows.back(), column_count - 1));
}

void WorkTableModel::refresh_all_rows() {
    const int n = rowCount();
    if (n != known_row_count) {
        reset_source();
        return;
    }
    if (n > 0 && column_count > 0) emit dataChanged(index(0, 0), index(n - 1, column_count - 1));
}

// ---- cell handle

QModelIndex WorkTableItemProxy::index() const { return model_ ? model_->index(row_, column_) : QModelIndex(); }

// The index is built anew on each call, so a handle outlives a reset, but it then names whatever
// row now stands at that position. The model is not owned and must outlive the handle.
QVariant WorkTableItemProxy::data(int role) const { return model_ ? model_->data(index(), role) : QVariant(); }

QString WorkTableItemProxy::text() const {
    // The whole text: the cell may show only the start of it.
    const QVariant v = data(Qt::EditRole);
    return v.isValid() ? v.toString() : QString();
}

// Ignored for Valid, where the edit role would read the text as a flag; setCheckState is the way
// to change that cell.
void WorkTableItemProxy::setText(const QString &value) const {
    if (!model_ || column_ == qor::COL_VALID) return;
    model_->setData(index(), value, Qt::EditRole);
}

bool WorkTableItemProxy::setData(int role, const QVariant &value) const {
    return model_ && model_->setData(index(), value, role);
}

Qt::CheckState WorkTableItemProxy::checkState() const {
    const QVariant v = data(Qt::CheckStateRole);
    return v.isValid() ? static_cast<Qt::CheckState>(v.toInt()) : Qt::Unchecked;
}

void WorkTableItemProxy::setCheckState(Qt::CheckState state) const {
    if (model_) model_->setData(index(), int(state), Qt::CheckStateRole);
}

Qt::ItemFlags WorkTableItemProxy::flags() const { return model_ ? model_->flags(index()) : Qt::NoItemFlags; }

QFont WorkTableItemProxy::font() const {
    const QVariant v = data(Qt::FontRole);
    return v.canConvert<QFont>() ? v.value<QFont>() : QFont();
}

// ---- view

WorkTableView::WorkTableView(qor::UnitStore *store, QWidget *parent)
    : QTableView(parent), table_model(new WorkTableModel(store, this)) {
    table_model->base_font = font();
    setModel(table_model);
    // With this off, Tab leaves the table; focus_next_cell turns it on for a single step.
    setTabKeyNavigation(false);
    connect(this, &QTableView::clicked, this, [this](const QModelIndex &i) { emit cellClicked(i.row(), i.column()); });
    // Must come after setModel, which creates the selection model this connects to.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { emit itemSelectionChanged(); });
    // One edit reports the cell first and the item second.
    connect(table_model, &WorkTableModel::cellEdited, this, [this](int row, int column) {
        emit cellChanged(row, column);
        emit itemChanged(WorkTableItemProxy(table_model, row, column));
    });
}

bool WorkTableView::focus_next_cell() {
    // Qt turns this call into a Tab key press inside the table only while tab key navigation is
    // on. It has to be off again afterwards, or Tab would stay caught in the table.
    setTabKeyNavigation(true);
    const bool moved = focusNextPrevChild(true);
    setTabKeyNavigation(false);
    return moved;
}

void WorkTableView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::FontChange) table_model->base_font = font();
    QTableView::changeEvent(event);
}

// Adds and removes no rows, since these come from the store. The count only tells whether the
// table is out of date: with 10 known rows, 12 causes a reset and 10 does nothing.
void WorkTableView::setRowCount(int count) {
    if (count != table_model->known_row_count) table_model->reset_source();
}

void WorkTableView::setColumnCount(int count) { table_model->set_column_count(count); }

void WorkTableView::setHorizontalHeaderLabels(const QStringList &labels) {
    table_model->headers = labels;
    if (table_model->column_count > 0)
        emit table_model->headerDataChanged(Qt::Horizontal, 0, table_model->column_count - 1);
}

int WorkTableView::currentRow() const { return currentIndex().isValid() ? currentIndex().row() : -1; }
int WorkTableView::currentColumn() const { return currentIndex().isValid() ? currentIndex().column() : -1; }

void WorkTableView::setCurrentCell(int row, int column) { setCurrentIndex(table_model->index(row, column)); }

std::optional<WorkTableItemProxy> WorkTableView::item(int row, int column) const {
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return std::nullopt;
    return WorkTableItemProxy(table_model, row, column);
}

// Copies the value and keeps no link to the handle. The target column decides whether the check
// state or the whole text is taken, and the write is reported as an edit.
void WorkTableView::setItem(int row, int column, const std::optional<WorkTableItemProxy> &item) {
    if (!item) return;
    const QModelIndex i = table_model->index(row, column);
    if (column == qor::COL_VALID)
        table_model->setData(i, int(item->checkState()), Qt::CheckStateRole);
    else
        table_model->setData(i, item->text(), Qt::EditRole);
}

void WorkTableView::editItem(const std::optional<WorkTableItemProxy> &item) {
    if (!item) return;
    edit(table_model->index(item->row(), item->column()));
}

void WorkTableView::refresh_from_source() { table_model->reset_source(); }

void WorkTableView::refresh_rows(const QList<int> &row_indices) { table_model->refresh_rows(row_indices); }

void WorkTableView::refresh_all_rows() { table_model->refresh_all_rows(); }

// QWidget::setStyleSheet is not virtual, so a call through a base class pointer skips this
// renaming.
void WorkTableView::setStyleSheet(const QString &style) {
    QString s = style;
    // Renamed before the comparison, because styleSheet() returns the renamed text; comparing the
    // text as given would find a difference each time it names QTableWidget.
    s.replace(QLatin1String("QTableWidget"), QLatin1String("QTableView"));
    // Every refresh sets the sheet; only a change is worth restyling the view.
    if (s == styleSheet()) return;
    QTableView::setStyleSheet(s);
}
