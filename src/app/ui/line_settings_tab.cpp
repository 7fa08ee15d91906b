/*
 * Builds the line settings page and supplies the tree and the unit table for editing its data.
 * build_line_settings_tab makes the header row and both panels and records their widgets in a
 * WidgetMap under string keys. The unit model stores no assignments: it reads them through the
 * pointers in its source, and an edit goes from the combo delegate through setData to on_edit,
 * after which the row is read again. The tree does hold its nodes: a drop is checked first, then
 * the node is moved, and last the handler is told the old and the new path.
 */
#include "app/ui/line_settings_tab.h"

#include "app/i18n.h"
#include "app/ui/help_button.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QFrame>
#include <QTableWidget>
#include <QComboBox>
#include <QDropEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>
#include <QStandardItem>
#include <QVBoxLayout>

#include "app/models/line_settings.h"

using qor::i18n::tr_ui;

namespace qor {
namespace {
// The application sheet draws each label by its object name.
QLabel *label(const QString &key, const QString &def, QWidget *parent, const QString &object_name, bool wrap = false) {
    auto *l = new QLabel(tr_ui(key, def), parent);
    l->setObjectName(object_name);
    l->setWordWrap(wrap);
    return l;
}
// The map key, the object name and the text key are separate names: the Load button is "btn_load"
// in the map but "btn_line_settings_load" as an object. A key used twice would leave only the
// later button in the map.
QPushButton *button(WidgetMap &m, const QString &key, const QString &object_name, const QString &text_key,
                    const QString &def, QWidget *parent) {
    auto *b = new QPushButton(tr_ui(text_key, def), parent);
    b->setObjectName(object_name);
    m[key] = b;
    return b;
}
// A white rounded card holding one of the two panels.
QFrame *panel(const QString &object_name) {
    // The card starts without a parent; build_line_settings_tab hands it to the page.
    auto *f = new QFrame;
    f->setObjectName(object_name);
    return f;
}

// Left panel: the catalog tree with its toolbar above and its hint below.
QFrame *build_tree_panel(WidgetMap &m, const PxScale &s) {
    QFrame *card = panel(QStringLiteral("lineSettingsTreePanel"));
    auto *v = new QVBoxLayout(card);
    v->setContentsMargins(s(12), s(12), s(12), s(12));
    v->setSpacing(s(8));
    auto *head = new QHBoxLayout;
    auto *title = label(QStringLiteral("lbl_line_settings_tree"), QStringLiteral("Group Structure"), card,
                        QStringLiteral("lineSettingsTreeTitle"));
    m[QStringLiteral("lbl_tree_title")] = title;
    head->addWidget(title);
    auto *help = make_help_button(QStringLiteral("line_settings_line"), card);
    m[QStringLiteral("btn_help_tree")] = help;
    head->addWidget(help);
    head->addStretch(1);
    v->addLayout(head);

    auto *tools = new QHBoxLayout;
    tools->setSpacing(s(6));
    QPushButton *add_line = button(m, QStringLiteral("btn_tree_add_line"), QStringLiteral("btn_tree_add_line"),
                                   QStringLiteral("btn_line_add"), QStringLiteral("Add Line"), card);
    QPushButton *add_child = button(m, QStringLiteral("btn_tree_add_child"), QStringLiteral("btn_tree_add_child"),
                                    QStringLiteral("btn_line_settings_add_child"), QStringLiteral("Add Sub"), card);
    QPushButton *rename = button(m, QStringLiteral("btn_tree_rename"), QStringLiteral("btn_tree_rename"),
                                 QStringLiteral("btn_line_settings_rename"), QStringLiteral("Rename"), card);
    QPushButton *remove = button(m, QStringLiteral("btn_tree_delete"), QStringLiteral("btn_tree_delete"),
                                 QStringLiteral("btn_delete"), QStringLiteral("Delete"), card);
    // With TabFocus a click on a tool leaves the keyboard focus where it was, for example on the
    // tree, while Tab still reaches the buttons.
    for (QPushButton *b : {add_line, add_child, rename, remove}) {
        b->setFocusPolicy(Qt::TabFocus);
        b->setMinimumHeight(s(26));
    }
    tools->addWidget(add_line);
    tools->addWidget(add_child);
    tools->addWidget(rename);
    tools->addStretch(1);
    tools->addWidget(remove);
    v->addLayout(tools);

    // Dragging is off at this point; it starts to work once enable_internal_move has supplied a
    // handler.
    auto *tree = new LineSettingsTree(card);
    m[QStringLiteral("tree")] = tree;
    v->addWidget(tree, 1);
    auto *hint = label(QStringLiteral("lbl_line_settings_tree_hint"),
                       QStringLiteral("Right-click a node to add, rename, or delete. Drag a model or section to move it."),
                       card, QStringLiteral("lineSettingsTreeHint"), true);
    m[QStringLiteral("lbl_tree_hint")] = hint;
    v->addWidget(hint);
    return card;
}

// Right panel: the unit placement table under its title row and hint.
QFrame *build_unit_panel(WidgetMap &m, const PxScale &s) {
    QFrame *card = panel(QStringLiteral("lineSettingsUnitPanel"));
    auto *v = new QVBoxLayout(card);
    v->setContentsMargins(s(14), s(12), s(14), s(14));
    v->setSpacing(s(8));
    auto *head = new QHBoxLayout;
    auto *title = label(QStringLiteral("lbl_line_settings_units"), QStringLiteral("Unit Placement"), card,
                        QStringLiteral("lineSettingsUnitTitle"));
    m[QStringLiteral("lbl_unit_title")] = title;
    head->addWidget(title);
    auto *help = make_help_button(QStringLiteral("line_settings_units"), card);
    m[QStringLiteral("btn_help_units")] = help;
    head->addWidget(help);
    head->addStretch(1);
    QPushButton *assign = button(m, QStringLiteral("btn_assign_selected"), QStringLiteral("btnLineSettingsAssignSelected"),
                                 QStringLiteral("btn_line_settings_assign_selected"), QStringLiteral("Batch Place"), card);
    assign->setFocusPolicy(Qt::TabFocus);
    head->addWidget(assign);
    v->addLayout(head);
    auto *hint = label(QStringLiteral("lbl_line_settings_units_hint"),
                       QStringLiteral("Assign each unit to a line, model, and section."), card,
                       QStringLiteral("lineSettingsUnitHint"), true);
    m[QStringLiteral("lbl_unit_hint")] = hint;
    v->addWidget(hint);
    // Starts with four columns and no rows. With no edit triggers, neither a key nor a click opens
    // a cell editor here.
    auto *units = new QTableWidget(0, 4, card);
    units->setObjectName(QStringLiteral("line_settings_unit_table"));
    units->verticalHeader()->setVisible(false);
    units->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    units->setSelectionBehavior(QAbstractItemView::SelectRows);
    units->setSelectionMode(QAbstractItemView::ExtendedSelection);
    units->setEditTriggers(QAbstractItemView::NoEditTriggers);
    units->setAlternatingRowColors(false);
    m[QStringLiteral("tbl_units")] = units;
    v->addWidget(units, 1);
    return card;
}
} // namespace

WidgetMap build_line_settings_tab(const PxScale &s) {
    WidgetMap m;
    // The page has no parent yet, so whoever receives the map owns it until it is placed in a
    // window.
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("line_settings_page"));
    // The Ignored policy makes a surrounding layout disregard the page's height hint, so tall
    // content does not force the window to be taller.
    tab->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    tab->setMinimumSize(0, 0);
    m[QStringLiteral("tab")] = tab;
    auto *root = new QVBoxLayout(tab);
    root->setContentsMargins(s(12), s(10), s(12), s(12));
    root->setSpacing(s(10));

    // Header row: title, help, the hint taking the free width, then the file actions.
    auto *head = new QHBoxLayout;
    head->setContentsMargins(s(2), 0, s(2), 0);
    head->setSpacing(s(8));
    auto *title = label(QStringLiteral("lbl_line_settings_title"), QStringLiteral("Line Settings"), tab,
                        QStringLiteral("lineSettingsTitle"));
    m[QStringLiteral("lbl_title")] = title;
    head->addWidget(title);
    auto *help = make_help_button(QStringLiteral("line_settings_overview"), tab);
    m[QStringLiteral("btn_help_overview")] = help;
    head->addWidget(help);
    auto *hint_label = label(QStringLiteral("lbl_line_settings_hint"),
                             QStringLiteral("Manage lines, models, sections, and place units into each grouping."), tab,
                             QStringLiteral("lineSettingsHint"), true);
    m[QStringLiteral("lbl_hint")] = hint_label;
    head->addWidget(hint_label, 1);
    // The list is filled from left to right, and this is also the order of the buttons on screen.
    // Each call enters its button in the map as well.
    QList<QPushButton *> actions = {
        button(m, QStringLiteral("btn_load"), QStringLiteral("btn_line_settings_load"), QStringLiteral("btn_load"),
               QStringLiteral("Load"), tab),
        button(m, QStringLiteral("btn_add"), QStringLiteral("btn_line_settings_add"), QStringLiteral("btn_add_short"),
               QStringLiteral("Add"), tab),
        button(m, QStringLiteral("btn_save"), QStringLiteral("btn_line_settings_save"),
               QStringLiteral("btn_save_project"), QStringLiteral("Save Project"), tab),
        button(m, QStringLiteral("btn_export"), QStringLiteral("btn_line_settings_export_excel"),
               QStringLiteral("btn_export_excel"), QStringLiteral("Export Excel"), tab),
        button(m, QStringLiteral("btn_reset"), QStringLiteral("btn_line_settings_reset"), QStringLiteral("btn_reset"),
               QStringLiteral("Reset"), tab),
    };
    for (QPushButton *b : actions) head->addWidget(b);
    configure_tab_action_buttons(actions, s);
    root->addLayout(head);

    // The two panels side by side, 2 : 3.
    auto *row = new QHBoxLayout;
    row->setSpacing(s(10));
    QFrame *tree_card = build_tree_panel(m, s);
    QFrame *unit_card = build_unit_panel(m, s);
    // The row has no widget behind it until it joins the root layout, so the cards get the page as
    // their parent, and thereby their owner, here.
    tree_card->setParent(tab);
    unit_card->setParent(tab);
    row->addWidget(tree_card, 2);
    row->addWidget(unit_card, 3);
    root->addLayout(row, 1);
    return m;
}

// Does nothing for a null tree, so the result of a failed lookup can be passed in directly.
void enable_internal_move(LineSettingsTree *tree, TreeMoveHandler handler) {
    if (tree) tree->enable_internal_move(std::move(handler));
}

} // namespace qor

// ---- the placement table

LineSettingsUnitModel::LineSettingsUnitModel(LineSettingsUnitSource source, QObject *parent)
    : QAbstractTableModel(parent), source_(std::move(source)) {}

// Rows of a table have no children, hence 0 for a valid parent. The 0 for a missing unit_order
// also protects data() and setData(): both compare the row with rowCount() before going further,
// so the null pointer is not followed.
int LineSettingsUnitModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid() || !source_.unit_order) return 0;
    return static_cast<int>(source_.unit_order->size());
}
int LineSettingsUnitModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 4; }

// Gives a default assignment for a row out of range, for a source without assignments and for a
// unit that has no entry, so callers need no checks of their own.
qor::LineAssignment LineSettingsUnitModel::assignment(int row) const {
    if (!source_.unit_order || row < 0 || row >= source_.unit_order->size()) return {};
    if (!source_.assignments) return {};
    return source_.assignments->value(source_.unit_order->at(row));
}

// Column 0 is the unit itself, and columns 1 to 3 are its line, model and section. Display and
// edit roles give the same text, which lets the combo editor find the entry that matches the cell.
QVariant LineSettingsUnitModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    if (index.column() == 0) return source_.unit_order->at(index.row());
    const qor::LineAssignment a = assignment(index.row());
    switch (index.column()) {
    case 1: return a.line;
    case 2: return a.model;
    case 3: return a.section;
    default: return {};
    }
}

// Nothing is stored here: on_edit receives the row, the column and the text, and the refresh then
// shows whatever the source holds. An edit that the callback turns down therefore falls back to
// the old text by itself. The result true says only that the cell is an editable one. An invalid
// value arrives as an empty string, like the blank entry of the combo.
bool LineSettingsUnitModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.column() < 1 || index.column() > 3 ||
        index.row() >= rowCount())
        return false;
    if (source_.on_edit) source_.on_edit(index.row(), index.column(), value.isValid() ? value.toString() : QString());
    refresh_row(index.row());
    return true;
}

// The unit column stays read-only; the view opens editors only on cells that carry the editable
// flag.
Qt::ItemFlags LineSettingsUnitModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() >= 1) f |= Qt::ItemIsEditable;
    return f;
}

// A section beyond the stored headers gives an empty title instead of the number the base class
// would show.
QVariant LineSettingsUnitModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return headers.value(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool LineSettingsUnitModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role) {
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::EditRole) || section < 0 ||
        section >= 4)
        return false;
    while (headers.size() <= section) headers.push_back(QString());
    // The list has been padded up to this index: with no headers yet, setting section 2 first adds
    // three empty ones and then fills the last.
    headers[section] = value.toString();
    emit headerDataChanged(Qt::Horizontal, section, section);
    return true;
}

// The rows live outside the model, so nothing happens between the two calls; they make attached
// views ask for all counts and cells again. A view loses its selection and any open editor by
// this, so refresh_row is the gentler choice when only one unit's assignment has changed.
void LineSettingsUnitModel::reset_source() {
    beginResetModel();
    endResetModel();
}

// Covers all four columns, because on_edit may change more than the edited cell, for instance
// clear a model when the line changes.
void LineSettingsUnitModel::refresh_row(int row) {
    if (row < 0 || row >= rowCount()) return;
    emit dataChanged(index(row, 0), index(row, 3));
}

namespace {
// Combo editors fed by the catalog; choosing an entry commits and closes.
class LineSettingsComboDelegate : public QStyledItemDelegate {
public:
    LineSettingsComboDelegate(LineSettingsUnitModel *model, QObject *parent)
        : QStyledItemDelegate(parent), model_(model) {}
    // Each list depends on the cells to its left: column 1 offers all lines, column 2 the models
    // of the row's line, column 3 the sections of its line and model. The blank entry comes first
    // so that an assignment can be cleared; without a catalog it is the only one.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override {
        if (index.column() < 1 || index.column() > 3) return nullptr;
        const auto &src = model_->source();
        const qor::LineAssignment a = model_->assignment(index.row());
        QStringList entries = {QString()};
        if (src.catalog) {
            if (index.column() == 1) entries += qor::line_setting_names(*src.catalog);
            else if (index.column() == 2) entries += qor::line_setting_models(*src.catalog, a.line);
            else entries += qor::line_setting_sections(*src.catalog, a.line, a.model);
        }
        auto *combo = new QComboBox(parent);
        combo->addItems(entries);
        // createEditor is const but the two signals are not, hence the cast. The activated signal
        // fires on a user's choice, even of the entry already shown, and not on setCurrentIndex,
        // so filling the combo in setEditorData does not close it.
        auto *self = const_cast<LineSettingsComboDelegate *>(this);
        QObject::connect(combo, &QComboBox::activated, self, [self, combo] {
            // Commit comes before close: once closed, the combo no longer belongs to a cell and
            // its text could not be written.
            emit self->commitData(combo);
            emit self->closeEditor(combo);
        });
        return combo;
    }
    // findText gives -1 for a name that is not in the list; max turns this into 0, the blank
    // entry.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override {
        if (auto *combo = qobject_cast<QComboBox *>(editor))
            combo->setCurrentIndex(std::max(0, combo->findText(index.data(Qt::EditRole).toString())));
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override {
        if (auto *combo = qobject_cast<QComboBox *>(editor)) model->setData(index, combo->currentText(), Qt::EditRole);
    }

private:
    LineSettingsUnitModel *model_;
};
} // namespace

// The model and the delegate are children of the view and go with it. The parent matters for the
// delegate, since setItemDelegate does not take ownership.
LineSettingsUnitTableView::LineSettingsUnitTableView(CWidget *w, LineSettingsUnitSource source, QWidget *parent)
    : QTableView(parent), owner(w), model_(new LineSettingsUnitModel(std::move(source), this)) {
    setModel(model_);
    setItemDelegate(new LineSettingsComboDelegate(model_, this));
    verticalHeader()->setVisible(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Only the edit key starts an edit through the base class; mouse clicks are handled in
    // mousePressEvent, which decides which of them open an editor.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    // One Tab stop: the arrows move between the units, Tab leaves.
    setTabKeyNavigation(false);
}

// An empty list is ignored, as it would announce a change of sections 0 to -1.
void LineSettingsUnitTableView::setHorizontalHeaderLabels(const QStringList &labels) {
    if (labels.isEmpty()) return;
    model_->headers = labels;
    emit model_->headerDataChanged(Qt::Horizontal, 0, static_cast<int>(labels.size()) - 1);
}

int LineSettingsUnitTableView::currentRow() const {
    const QModelIndex cur = currentIndex();
    return cur.isValid() ? cur.row() : -1;
}

// A selected row yields one index per cell, so rows are collected once each and then sorted:
// selecting row 5 and then row 2 gives 2, 5.
QList<int> LineSettingsUnitTableView::selectedRows() const {
    QList<int> rows;
    for (const QModelIndex &i : selectedIndexes())
        if (!rows.contains(i.row())) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The base class goes first, so that selection and current cell are settled before an editor
// opens.
void LineSettingsUnitTableView::mousePressEvent(QMouseEvent *event) {
    QTableView::mousePressEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    // Only a plain left click on columns 1 to 3 goes on to edit. Clicks with Ctrl or Shift are
    // left to extend the selection, which an opening list would interrupt.
    if (!index.isValid() || index.column() < 1 || event->button() != Qt::LeftButton ||
        event->modifiers() != Qt::NoModifier)
        return;
    edit(index);
    // One click shows the choices: open the list once the press is handled and
    // the view has placed the editor.
    QPointer<LineSettingsUnitTableView> self(this);
    QTimer::singleShot(0, this, [self, index] {
        if (!self) return;
        // The editor is looked up by its cell first and by type second; if no editor was opened,
        // neither finds one and nothing pops up.
        if (auto *combo = qobject_cast<QComboBox *>(self->indexWidget(index))) combo->showPopup();
        else if (auto *c = self->findChild<QComboBox *>()) c->showPopup();
    });
}

// ---- LineSettingsTree

LineSettingsTree::LineSettingsTree(QWidget *parent) : QTreeView(parent), model_(new QStandardItemModel(this)) {
    setObjectName(QStringLiteral("lineSettingsTree"));
    // Has to come before the two connections below, because setModel creates the selection model
    // they listen to.
    setModel(model_);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setExpandsOnDoubleClick(true);
    setUniformRowHeights(true);
    setIndentation(16);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Both changes lead to the same signal, so one click can emit it twice. Qt updates the
    // selection before the current index, so currentItem() may still be the old node at the first
    // emission and is right at the second; listeners have to bear the repeat.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { emit itemSelectionChanged(); });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { emit itemSelectionChanged(); });
}

// dropEvent refuses every drop while the handler is empty, so passing an empty one lets drags
// begin but moves nothing.
void LineSettingsTree::enable_internal_move(qor::TreeMoveHandler handler) {
    handler_ = std::move(handler);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
}

// Null when no node is current, since an invalid index has no item.
QStandardItem *LineSettingsTree::currentItem() const { return model_->itemFromIndex(currentIndex()); }

void LineSettingsTree::setCurrentItem(QStandardItem *item) {
    if (!item) {
        // Selection and current node are kept apart by Qt, so both are cleared.
        selectionModel()->clearSelection();
        setCurrentIndex(QModelIndex());
        return;
    }
    setCurrentIndex(item->index());
}

QStandardItem *LineSettingsTree::itemAt(const QPoint &pos) const { return model_->itemFromIndex(indexAt(pos)); }

// The result has three places, line, model and section, filled by the kind of each ancestor and
// not by depth. Section S1 under model M1 under line L1 gives L1, M1, S1; the model alone gives
// L1, M1 and an empty string; a null item gives three empty strings.
QStringList LineSettingsTree::node_path(const QStandardItem *item) {
    QStringList path = {QString(), QString(), QString()};
    for (const QStandardItem *it = item; it; it = it->parent()) {
        const qor::LineNodeKind kind = qor::line_node_kind_from_name(it->data(NODE_KIND_ROLE).toString());
        const QString name = it->data(NODE_NAME_ROLE).toString().trimmed();
        if (kind == qor::LineNodeKind::Line) path[0] = name;
        else if (kind == qor::LineNodeKind::Model) path[1] = name;
        else if (kind == qor::LineNodeKind::Section) path[2] = name;
    }
    return path;
}

void LineSettingsTree::dropEvent(QDropEvent *event) {
    // The press that starts a drag makes its node current, so the current item is the one being
    // dragged.
    QStandardItem *dragged = currentItem();
    if (!handler_ || !dragged) {
        event->ignore();
        return;
    }
    const qor::LineNodeKind kind = qor::line_node_kind_from_name(dragged->data(NODE_KIND_ROLE).toString());
    const QPoint pos = event->position().toPoint();
    QStandardItem *target = itemAt(pos);
    QStandardItem *new_parent = nullptr;  // null: the top level
    // A negative reference means "append": it stays so for a drop onto a node, which becomes the
    // new parent, and for a drop on empty space, which goes to the end of the top level.
    int reference = -1;
    if (target) {
        // Where the indicator would sit: on the node, or above / below it.
        const QRect r = visualRect(target->index());
        // A quarter of the row, held between 2 and 12 pixels. In a row 24 high the margin is 6:
        // offsets 0 to 5 mean above, 18 to 23 below, and 6 to 17 onto the node.
        const int margin = qBound(2, r.height() / 4, 12);
        if (pos.y() - r.top() < margin) {
            // Null for a top-level target, which is just what new_parent uses for the top level.
            new_parent = target->parent();
            reference = target->row();
        } else if (r.bottom() - pos.y() < margin) {
            new_parent = target->parent();
            reference = target->row() + 1;
        } else {
            new_parent = target;
        }
    }
    const qor::LineNodeKind parent_kind =
        new_parent ? qor::line_node_kind_from_name(new_parent->data(NODE_KIND_ROLE).toString()) : qor::LineNodeKind::None;
    // The invisible root stands in for the top level, so counting and inserting work alike at
    // every depth.
    QStandardItem *parent_item = new_parent ? new_parent : model_->invisibleRootItem();
    QStringList siblings;
    for (int i = 0; i < parent_item->rowCount(); ++i) {
        QStandardItem *child = parent_item->child(i);
        // The dragged node is left out, so that reordering within one parent does not set its name
        // against itself.
        if (child != dragged) siblings.push_back(child->data(NODE_NAME_ROLE).toString().trimmed());
    }
    const QString name = dragged->data(NODE_NAME_ROLE).toString().trimmed();
    // A node never goes under itself: the level rules already refuse it.
    if (!qor::line_tree_drop_allowed(kind, name, parent_kind, siblings)) {
        // Nothing has been moved up to here, so a refused drop leaves the tree as it was.
        event->ignore();
        return;
    }
    QStandardItem *old_parent_item = dragged->parent() ? dragged->parent() : model_->invisibleRootItem();
    const bool same_parent = old_parent_item == parent_item;
    // Taking a row out moves the later siblings up. In A, B, C, dropping A below B gives reference
    // 2, but with A gone the place after B is 1. The node's row has to be read before takeRow,
    // while it still tells the old place.
    reference = qor::corrected_drop_index(reference, same_parent, dragged->row());
    // Read before the move, because node_path follows the parents the node has at that moment.
    const QStringList old_path = node_path(dragged);
    // takeRow hands the items, with everything below them, to this list without deleting them;
    // insertRow gives them to the new parent.
    QList<QStandardItem *> row = old_parent_item->takeRow(dragged->row());
    const int count = parent_item->rowCount();
    // The count is taken after the removal, so the upper bound fits the list as it now is.
    const int at = reference < 0 ? count : qBound(0, reference, count);
    parent_item->insertRow(at, row);
    if (new_parent) expand(new_parent->index());
    // The view forgets that a node was open when its row is taken out, so the moved node is opened
    // again, along with its new parent.
    expand(row.front()->index());
    // Accepted without a move action, so the base class removes nothing.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setCurrentItem(row.front());
    // Called last, when the tree already shows the result and the second path can be read from the
    // new place. No item is used after this call.
    handler_(qor::line_node_kind_name(kind), old_path, node_path(row.front()));
}
