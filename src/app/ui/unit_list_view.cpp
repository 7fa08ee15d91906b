#include "app/ui/unit_list_view.h"

#include "app/i18n.h"
#include "main/cwidget.h"

#include <QHeaderView>
#include <QItemSelectionModel>

namespace {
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
} // namespace

UnitListModel::UnitListModel(CWidget *w, QObject *parent) : QAbstractTableModel(parent), window(w) {
    headers = list_or(QStringLiteral("unit_list_basic_headers"), kBasicHeaders);
}

int UnitListModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid() || !window) return 0;
    return static_cast<int>(window->unit_order.size());
}

int UnitListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : column_count; }

QVariant UnitListModel::data(const QModelIndex &, int) const {
    // Every visible cell is a widget of its own; the model shows nothing itself.
    return {};
}

Qt::ItemFlags UnitListModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 1) f |= Qt::ItemIsEditable;
    return f;
}

QVariant UnitListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return section >= 0 && section < headers.size() ? headers[section] : QString();
    return QAbstractTableModel::headerData(section, orientation, role);
}

void UnitListModel::set_column_count(int count) {
    beginResetModel();
    column_count = count;
    endResetModel();
}

void UnitListModel::set_headers(const QStringList &labels) {
    headers = labels;
    if (column_count > 0) emit headerDataChanged(Qt::Horizontal, 0, column_count - 1);
}

void UnitListModel::reset_source() {
    beginResetModel();
    _pending_names.clear();
    endResetModel();
}

void UnitListModel::refresh_unit(int row) {
    if (row < 0 || row >= rowCount()) return;
    _pending_names.remove(row);
    emit dataChanged(index(row, 0), index(row, column_count - 1));
}

UnitListView::UnitListView(CWidget *w, QWidget *parent)
    : QTableView(parent), window(w), list_model(new UnitListModel(w, this)) {
    setModel(list_model);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        emit itemSelectionChanged();
        update_active_unit_visuals();
    });
    connect(list_model, &UnitListModel::cellEdited, this,
            [this](int row, int column) { emit itemChanged(UnitListItemProxy(list_model, row, column)); });
    setStyleSheet(QStringLiteral(
        "QTableView { background: #ffffff; gridline-color: #f1f5f9; selection-background-color: #fff1f2; "
        "selection-color: #0f172a; border: 1px solid #e2e8f0; border-radius: 4px; outline: 0; }"
        "QHeaderView::section { background: #f8fafc; color: #334155; font-weight: 700; font-size: 11px; "
        "border: none; border-bottom: 1px solid #e2e8f0; padding: 4px 6px; }"));
}

void UnitListView::setRowCount(int) { refresh_from_source(); }
void UnitListView::setColumnCount(int count) { set_ai_analysis_mode(count > 4); }
void UnitListView::setHorizontalHeaderLabels(const QStringList &labels) { list_model->set_headers(labels); }

std::optional<UnitListItemProxy> UnitListView::item(int row, int column) const {
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return std::nullopt;
    return UnitListItemProxy(list_model, row, column);
}

int UnitListView::currentRow() const { return currentIndex().isValid() ? currentIndex().row() : -1; }
int UnitListView::currentColumn() const { return currentIndex().isValid() ? currentIndex().column() : -1; }
void UnitListView::setCurrentCell(int row, int column) { setCurrentIndex(list_model->index(row, column)); }

void UnitListView::set_ai_analysis_mode(bool enabled) {
    _ai_analysis_mode = enabled;
    const int wanted = enabled ? 6 : 4;
    if (list_model->column_count != wanted) list_model->set_column_count(wanted);
    list_model->set_headers(enabled ? list_or(QStringLiteral("unit_list_headers"), kAiHeaders)
                                    : list_or(QStringLiteral("unit_list_basic_headers"), kBasicHeaders));
    apply_column_layout();
}

void UnitListView::apply_column_layout() {
    QHeaderView *h = horizontalHeader();
    if (list_model->column_count <= 0) return;
    h->setMinimumSectionSize(0);
    h->setSectionResizeMode(0, QHeaderView::Fixed);
    setColumnWidth(0, 56);
    h->setSectionResizeMode(1, QHeaderView::Stretch);
    for (int c = 2; c < list_model->column_count; ++c) {
        h->setSectionResizeMode(c, QHeaderView::Interactive);
        setColumnWidth(c, c == 3 ? 190 : 130);
    }
}

void UnitListView::update_active_unit_visuals() {
    // The active-unit badge is drawn by the unit name cell.
}

void UnitListView::refresh_from_source() { list_model->reset_source(); }

void UnitListView::refresh_unit(int row) {
    list_model->refresh_unit(row);
    update_active_unit_visuals();
}

void UnitListView::refresh_unit_by_name(const QString &name) {
    if (!window) return;
    const int row = static_cast<int>(window->unit_order.indexOf(name));
    if (row >= 0) refresh_unit(row);
}

void UnitListView::refresh_workflow_status() {
    // The workflow columns are redrawn by their cell widgets.
}

void UnitListView::setStyleSheet(const QString &style) {
    QString s = style;
    s.replace(QLatin1String("QTableWidget"), QLatin1String("QTableView"));
    QTableView::setStyleSheet(s);
}
