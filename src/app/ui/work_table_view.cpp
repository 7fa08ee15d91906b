#include "app/ui/work_table_view.h"

#include "app/models/work_row.h"
#include "app/pyvalues.h"
#include "main/cwidget.h"

#include <QColor>
#include <QFont>
#include <QItemSelectionModel>

WorkTableModel::WorkTableModel(CWidget *w, QObject *parent) : QAbstractTableModel(parent), owner(w) {}

std::vector<qor::WorkRow> *WorkTableModel::source_rows() const {
    if (!owner) return nullptr;
    return owner->units.find(owner->current_unit);
}

int WorkTableModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid()) return 0;
    const auto *rows = source_rows();
    return rows ? static_cast<int>(rows->size()) : 0;
}

int WorkTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : column_count; }

namespace {
QString type_text_colour(const QString &type) {
    const QString t = type.toUpper();
    if (t == QLatin1String("VA")) return QStringLiteral("#155724");
    if (t == QLatin1String("BVA")) return QStringLiteral("#856404");
    if (t == QLatin1String("NVA")) return QStringLiteral("#721c24");
    return QStringLiteral("#202124");
}
QString type_background(const QString &type) {
    const QString t = type.toUpper();
    if (t == QLatin1String("VA")) return QStringLiteral("#d4edda");
    if (t == QLatin1String("BVA")) return QStringLiteral("#fff3cd");
    if (t == QLatin1String("NVA")) return QStringLiteral("#f8d7da");
    return QStringLiteral("#ffffff");
}
} // namespace

QVariant WorkTableModel::data(const QModelIndex &index, int role) const {
    const auto *rows = source_rows();
    if (!index.isValid() || !rows || index.row() >= static_cast<int>(rows->size()) || index.column() >= column_count ||
        index.column() >= qor::ROW_FIELD_COUNT)
        return {};
    const qor::WorkRow &r = (*rows)[static_cast<size_t>(index.row())];
    const int c = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (c) {
        case qor::COL_VALID: return QString();
        case qor::COL_UNIT: return r.unit;
        case qor::COL_PROCESS: return r.process;
        case qor::COL_CYCLE: return r.cycle;
        case qor::COL_WORK_ELEMENT: return r.work_element;
        case qor::COL_UNIT_MOTION: return r.unit_motion;
        case qor::COL_START: return py::fixed(r.start, 2);
        case qor::COL_END: return py::fixed(r.end, 2);
        case qor::COL_INTERVAL: return py::fixed(r.interval, 2);
        case qor::COL_TYPE: return r.type;
        }
        return {};
    case Qt::CheckStateRole:
        if (c == qor::COL_VALID) return r.valid ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole: return int(Qt::AlignCenter);
    case Qt::FontRole:
        if (c == qor::COL_UNIT_MOTION && r.valid) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return {};
    case Qt::ForegroundRole:
        if (!r.valid) return QColor(QStringLiteral("#94a3b8"));
        if (c == qor::COL_TYPE) return QColor(type_text_colour(r.type));
        if (c == qor::COL_UNIT_MOTION) return QColor(QStringLiteral("#0f172a"));
        return QColor(QStringLiteral("#1e293b"));
    case Qt::BackgroundRole:
        if (!r.valid) return QColor(c == qor::COL_TYPE ? QStringLiteral("#f1f5f9") : QStringLiteral("#f8fafc"));
        if (c == qor::COL_TYPE) return QColor(type_background(r.type));
        if (c == qor::COL_UNIT_MOTION) return QColor(QStringLiteral("#f0f7ff"));
        return {};
    }
    return {};
}

bool WorkTableModel::setData(const QModelIndex &, const QVariant &, int) {
    // Cell writes (with their undo and re-chaining) are made by the table editing side.
    return false;
}

Qt::ItemFlags WorkTableModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == qor::COL_VALID) return f | Qt::ItemIsUserCheckable;
    if (index.column() != qor::COL_START && index.column() != qor::COL_END) f |= Qt::ItemIsEditable;
    return f;
}

QVariant WorkTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::DisplayRole) {
        if (orientation == Qt::Horizontal) return section >= 0 && section < headers.size() ? headers[section] : QString();
        return section + 1;
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void WorkTableModel::set_column_count(int count) {
    beginResetModel();
    column_count = std::max(0, count);
    endResetModel();
    known_row_count = rowCount();
}

void WorkTableModel::reset_source() {
    beginResetModel();
    endResetModel();
    known_row_count = rowCount();
}

void WorkTableModel::refresh_rows(const QList<int> &row_indices) {
    const int n = rowCount();
    QList<int> rows;
    for (int r : row_indices)
        if (r >= 0 && r < n && !rows.contains(r)) rows.append(r);
    std::sort(rows.begin(), rows.end());
    if (n != known_row_count) {
        reset_source();
        return;
    }
    if (!rows.isEmpty() && column_count > 0)
        emit dataChanged(index(rows.first(), 0), index(rows.last(), column_count - 1));
}

QString WorkTableItemProxy::text() const {
    return model_ ? model_->data(model_->index(row_, column_), Qt::DisplayRole).toString() : QString();
}

Qt::CheckState WorkTableItemProxy::checkState() const {
    if (!model_) return Qt::Unchecked;
    const QVariant v = model_->data(model_->index(row_, column_), Qt::CheckStateRole);
    return v.isValid() ? static_cast<Qt::CheckState>(v.toInt()) : Qt::Unchecked;
}

WorkTableView::WorkTableView(CWidget *w, QWidget *parent)
    : QTableView(parent), owner(w), table_model(new WorkTableModel(w, this)) {
    setModel(table_model);
    connect(this, &QTableView::clicked, this, [this](const QModelIndex &i) { emit cellClicked(i.row(), i.column()); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { emit itemSelectionChanged(); });
    // One edit reports the cell first and the item second.
    connect(table_model, &WorkTableModel::cellEdited, this, [this](int row, int column) {
        emit cellChanged(row, column);
        emit itemChanged(WorkTableItemProxy(table_model, row, column));
    });
}

void WorkTableView::setColumnCount(int count) { table_model->set_column_count(count); }

void WorkTableView::setHorizontalHeaderLabels(const QStringList &labels) {
    table_model->headers = labels;
    if (table_model->column_count > 0)
        emit table_model->headerDataChanged(Qt::Horizontal, 0, table_model->column_count - 1);
}

int WorkTableView::currentRow() const { return currentIndex().isValid() ? currentIndex().row() : -1; }
int WorkTableView::currentColumn() const { return currentIndex().isValid() ? currentIndex().column() : -1; }

std::optional<WorkTableItemProxy> WorkTableView::item(int row, int column) const {
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return std::nullopt;
    return WorkTableItemProxy(table_model, row, column);
}

void WorkTableView::setStyleSheet(const QString &style) {
    QString s = style;
    s.replace(QLatin1String("QTableWidget"), QLatin1String("QTableView"));
    QTableView::setStyleSheet(s);
}
