#include "app/ui/line_settings_tab.h"

#include "app/i18n.h"
#include "app/ui/help_button.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

using qor::i18n::tr_ui;

namespace qor {
namespace {
QLabel *heading(const QString &key, const QString &def, QWidget *parent, int px) {
    auto *l = new QLabel(tr_ui(key, def), parent);
    l->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 800; color: #1f2430;").arg(px));
    return l;
}
QLabel *hint(const QString &key, const QString &def, QWidget *parent) {
    auto *l = new QLabel(tr_ui(key, def), parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: #5f6673;"));
    return l;
}
QPushButton *button(WidgetMap &m, const QString &key, const QString &object_name, const QString &text_key,
                    const QString &def, QWidget *parent) {
    auto *b = new QPushButton(tr_ui(text_key, def), parent);
    b->setObjectName(object_name);
    m[key] = b;
    return b;
}
} // namespace

WidgetMap build_line_settings_tab(const PxScale &s) {
    WidgetMap m;
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("line_settings_page"));
    m[QStringLiteral("tab")] = tab;
    auto *root = new QVBoxLayout(tab);
    root->setContentsMargins(s(10), s(10), s(10), s(10));
    root->setSpacing(s(8));

    auto *head = new QHBoxLayout;
    head->setSpacing(s(6));
    auto *title = heading(QStringLiteral("lbl_line_settings_title"), QStringLiteral("Line Settings"), tab, s(16));
    m[QStringLiteral("lbl_title")] = title;
    head->addWidget(title);
    auto *help = make_help_button(QStringLiteral("line_settings_overview"), tab);
    m[QStringLiteral("btn_help_overview")] = help;
    head->addWidget(help);
    head->addStretch(1);
    QList<QPushButton *> actions = {
        button(m, QStringLiteral("btn_load"), QStringLiteral("btn_line_settings_load"), QStringLiteral("btn_load"),
               QStringLiteral("Load"), tab),
        button(m, QStringLiteral("btn_add"), QStringLiteral("btn_line_settings_add"), QStringLiteral("btn_add"),
               QStringLiteral("Add"), tab),
        button(m, QStringLiteral("btn_save"), QStringLiteral("btn_line_settings_save"), QStringLiteral("btn_save"),
               QStringLiteral("Save"), tab),
        button(m, QStringLiteral("btn_export"), QStringLiteral("btn_line_settings_export_excel"),
               QStringLiteral("btn_export_excel"), QStringLiteral("Export Excel"), tab),
        button(m, QStringLiteral("btn_reset"), QStringLiteral("btn_line_settings_reset"), QStringLiteral("btn_reset"),
               QStringLiteral("Reset"), tab),
    };
    for (QPushButton *b : actions) head->addWidget(b);
    configure_tab_action_buttons(actions, s);
    root->addLayout(head);
    auto *hint_label = hint(QStringLiteral("lbl_line_settings_hint"),
                            QStringLiteral("Define lines, models and sections, then place each process."), tab);
    m[QStringLiteral("lbl_hint")] = hint_label;
    root->addWidget(hint_label);

    auto *split = new QSplitter(Qt::Horizontal, tab);
    split->setChildrenCollapsible(false);
    root->addWidget(split, 1);

    // Left card: the catalog tree.
    auto *tree_card = new QWidget(split);
    auto *tl = new QVBoxLayout(tree_card);
    tl->setContentsMargins(0, 0, s(4), 0);
    tl->setSpacing(s(6));
    auto *tree_head = new QHBoxLayout;
    auto *tree_title = heading(QStringLiteral("lbl_line_settings_tree_title"), QStringLiteral("Line / Model / Section"),
                               tree_card, s(13));
    m[QStringLiteral("lbl_tree_title")] = tree_title;
    tree_head->addWidget(tree_title);
    auto *tree_help = make_help_button(QStringLiteral("line_settings_line"), tree_card);
    m[QStringLiteral("btn_help_tree")] = tree_help;
    tree_head->addWidget(tree_help);
    tree_head->addStretch(1);
    tl->addLayout(tree_head);
    auto *tree_hint = hint(QStringLiteral("lbl_line_settings_tree_hint"),
                           QStringLiteral("Add a line, then models and sections under it."), tree_card);
    m[QStringLiteral("lbl_tree_hint")] = tree_hint;
    tl->addWidget(tree_hint);
    auto *tree = new QTreeWidget(tree_card);
    tree->setObjectName(QStringLiteral("line_settings_tree"));
    tree->setHeaderHidden(true);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m[QStringLiteral("tree")] = tree;
    tl->addWidget(tree, 1);
    auto *tree_buttons = new QHBoxLayout;
    tree_buttons->setSpacing(s(6));
    for (QPushButton *b : {button(m, QStringLiteral("btn_tree_add_line"), QStringLiteral("btn_tree_add_line"),
                                  QStringLiteral("btn_line_add"), QStringLiteral("Add Line"), tree_card),
                           button(m, QStringLiteral("btn_tree_add_child"), QStringLiteral("btn_tree_add_child"),
                                  QStringLiteral("btn_line_settings_add_child"), QStringLiteral("Add Child"), tree_card),
                           button(m, QStringLiteral("btn_tree_rename"), QStringLiteral("btn_tree_rename"),
                                  QStringLiteral("btn_line_settings_rename"), QStringLiteral("Rename"), tree_card),
                           button(m, QStringLiteral("btn_tree_delete"), QStringLiteral("btn_tree_delete"),
                                  QStringLiteral("btn_delete"), QStringLiteral("Delete"), tree_card)}) {
        b->setMinimumHeight(s(26));
        tree_buttons->addWidget(b);
    }
    tl->addLayout(tree_buttons);

    // Right card: the unit placement table.
    auto *unit_card = new QWidget(split);
    auto *ul = new QVBoxLayout(unit_card);
    ul->setContentsMargins(s(4), 0, 0, 0);
    ul->setSpacing(s(6));
    auto *unit_head = new QHBoxLayout;
    auto *unit_title =
        heading(QStringLiteral("lbl_line_settings_unit_title"), QStringLiteral("Process Placement"), unit_card, s(13));
    m[QStringLiteral("lbl_unit_title")] = unit_title;
    unit_head->addWidget(unit_title);
    auto *unit_help = make_help_button(QStringLiteral("line_settings_units"), unit_card);
    m[QStringLiteral("btn_help_units")] = unit_help;
    unit_head->addWidget(unit_help);
    unit_head->addStretch(1);
    auto *assign = button(m, QStringLiteral("btn_assign_selected"), QStringLiteral("btn_assign_selected"),
                          QStringLiteral("btn_line_settings_assign"), QStringLiteral("Place Selected"), unit_card);
    assign->setMinimumHeight(s(26));
    unit_head->addWidget(assign);
    ul->addLayout(unit_head);
    auto *unit_hint = hint(QStringLiteral("lbl_line_settings_unit_hint"),
                           QStringLiteral("Select processes, choose a node in the tree and place them."), unit_card);
    m[QStringLiteral("lbl_unit_hint")] = unit_hint;
    ul->addWidget(unit_hint);
    auto *units = new QTableWidget(unit_card);
    units->setObjectName(QStringLiteral("line_settings_unit_table"));
    m[QStringLiteral("tbl_units")] = units;
    ul->addWidget(units, 1);

    split->addWidget(tree_card);
    split->addWidget(unit_card);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    return m;
}

namespace {
// Keeps the move handler alive as long as the tree.
class TreeMoveRelay : public QObject {
public:
    TreeMoveRelay(QTreeWidget *tree, TreeMoveHandler h) : QObject(tree), handler(std::move(h)) {}
    TreeMoveHandler handler;
};
} // namespace

void enable_internal_move(QTreeWidget *tree, TreeMoveHandler handler) {
    if (!tree) return;
    tree->setDragEnabled(true);
    tree->setAcceptDrops(true);
    tree->viewport()->setAcceptDrops(true);
    tree->setDropIndicatorShown(true);
    tree->setDragDropMode(QAbstractItemView::InternalMove);
    tree->setDefaultDropAction(Qt::MoveAction);
    // The catalog side reads the relay when it reports a finished move.
    auto *relay = new TreeMoveRelay(tree, std::move(handler));
    relay->setObjectName(QStringLiteral("line_settings_tree_move_relay"));
}

} // namespace qor

LineSettingsUnitTableView::LineSettingsUnitTableView(CWidget *w, QWidget *parent) : QTableView(parent), owner(w) {
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->setVisible(false);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}
