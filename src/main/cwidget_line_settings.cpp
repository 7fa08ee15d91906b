// Line settings: the catalog tree, unit placement and their history.
#include "main/cwidget.h"

#include "app/i18n.h"
#include "app/models/unit_names.h"
#include "app/ui/accessible_name.h"
#include "app/ui/line_settings_tab.h"

#include <QAction>
#include <QFont>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStandardItem>
#include <QTabWidget>
#include <QTimer>

using qor::LineEdit;
using qor::LineNodeKind;
using qor::LinePath;
using qor::i18n::tr_ui;

namespace {
// QStringList::value() returns an empty string past the end, so a path shorter than three levels
// leaves the deeper levels empty. {"A", " M1 "} becomes line "A", model "M1" and an empty section,
// which the code below reads as "the model itself".
LinePath path_of(const QStringList &p) {
    return {p.value(0).trimmed(), p.value(1).trimmed(), p.value(2).trimmed()};
}
} // namespace

// ---- readers

QStringList CWidget::get_line_setting_names() const { return qor::line_setting_names(line_settings_catalog); }
QStringList CWidget::get_line_setting_models(const QString &line_name) const {
    return qor::line_setting_models(line_settings_catalog, line_name);
}
QStringList CWidget::get_line_setting_sections(const QString &line_name, const QString &model_name) const {
    return qor::line_setting_sections(line_settings_catalog, line_name, model_name);
}

// Null both when the tree does not exist yet and when nothing is selected. The callers treat the
// two cases alike.
QStandardItem *CWidget::_selected_line_settings_item() const {
    return line_settings_tree ? line_settings_tree->currentItem() : nullptr;
}
// A null item maps to None, so the switches below can take the selection as it comes without a
// null check of their own.
LineNodeKind CWidget::_line_settings_item_kind(const QStandardItem *item) const {
    return item ? qor::line_node_kind_from_name(item->data(LineSettingsTree::NODE_KIND_ROLE).toString())
                : LineNodeKind::None;
}
// Reads the stored name rather than the shown text, because the labels of lines and models carry a
// count behind the name.
QString CWidget::_line_settings_item_name(const QStandardItem *item) const {
    return item ? item->data(LineSettingsTree::NODE_NAME_ROLE).toString().trimmed() : QString();
}

// The depth of the result tells what is selected: only line filled means a line node, line and
// model a model node, all three a section. With no selection all three are empty, and the edits
// take their target from this path.
LinePath CWidget::selected_line_settings_path() const {
    const QStandardItem *item = _selected_line_settings_item();
    if (!item) return {};
    return path_of(LineSettingsTree::node_path(item));
}
QString CWidget::get_selected_line_setting_name() const { return selected_line_settings_path().line; }
QString CWidget::get_selected_line_setting_model() const { return selected_line_settings_path().model; }
QString CWidget::get_selected_line_setting_section() const { return selected_line_settings_path().section; }

// ---- consistency and commit

void CWidget::ensure_line_settings_consistency() {
    // The qualifier matters: without it the name would resolve to this member instead of the free
    // function that does the work. Run this after any change to the catalog, the placements or the
    // unit order, and before anything is drawn from them.
    qor::ensure_line_settings_consistency(line_settings_catalog, unit_line_assignments, unit_order);
}

// Shared last step of edits, finished drops and history restores. Consistency comes first because
// the tree, the table and the counts below read the settled catalog and placements. It records no
// undo step, so a caller that starts a new change must have pushed one before touching the data.
void CWidget::_commit_line_settings_change(const std::optional<LinePath> &select) {
    ensure_line_settings_consistency();
    rebuild_line_settings_tree(select);
    refresh_line_settings_unit_table();
    update_line_settings_title_counts();
    refresh_lob_filter_controls(true);
}

// ---- the edits

QString CWidget::prompt_line_settings_name(const QString &title_key, const QString &title_default,
                                           const QString &prompt_key, const QString &prompt_default,
                                           const QString &current_text) {
    // Without a prompter the result is an empty string, which the caller handles like a cancelled
    // dialog.
    if (!prompter) return {};
    const std::optional<QString> text =
        prompter->getText(this, tr_ui(title_key, title_default), tr_ui(prompt_key, prompt_default), current_text);
    return text ? text->trimmed() : QString();
}

// Single path for the add, rename and delete actions: check the target, ask for a name if one is
// needed, try the edit on copies, then record the old state and swap the new one in. Leaving at an
// early return changes neither the data nor the history.
void CWidget::run_line_setting_edit(LineEdit edit) {
    const LinePath sel = selected_line_settings_path();
    // Checked before the prompt, so that nobody types a name for an edit that has no node to work
    // on.
    if (!qor::line_edit_has_target(edit, sel)) return;
    QString name;
    // Edits that need no name skip the dialog and pass an empty name on to apply_line_edit.
    if (qor::line_edit_needs_name(edit)) {
        struct Prompt { const char *title_key, *title, *prompt_key, *prompt; };
        Prompt p{};
        QString current;
        switch (edit) {
        case LineEdit::AddLine: p = {"lbl_line_settings_title", "Line Settings", "msg_line_add_prompt", "Enter line name:"}; break;
        // A rename opens the dialog with the present name as its text, taken from the level being
        // renamed. The add cases leave current empty.
        case LineEdit::RenameLine:
            p = {"lbl_line_settings_title", "Line Settings", "msg_line_change_prompt", "Rename line:"};
            current = sel.line;
            break;
        case LineEdit::AddModel: p = {"lbl_line_settings_model", "Model", "msg_model_add_prompt", "Enter model name:"}; break;
        case LineEdit::RenameModel:
            p = {"lbl_line_settings_model", "Model", "msg_model_change_prompt", "Rename model:"};
            current = sel.model;
            break;
        case LineEdit::AddSection:
            p = {"lbl_line_settings_section", "Section", "msg_section_add_prompt", "Enter section name:"};
            break;
        case LineEdit::RenameSection:
            p = {"lbl_line_settings_section", "Section", "msg_section_change_prompt", "Rename section:"};
            current = sel.section;
            break;
        default: break;
        }
        name = prompt_line_settings_name(QString::fromLatin1(p.title_key), QString::fromLatin1(p.title),
                                         QString::fromLatin1(p.prompt_key), QString::fromLatin1(p.prompt), current);
        // An empty name means cancelled or blank, and in either case the edit is dropped before
        // any copy is made.
        if (name.isEmpty()) return;
    }
    // The edit runs on copies so that a refusal leaves no undo step behind.
    qor::LineSettingsCatalog catalog = line_settings_catalog;
    qor::LineAssignments places = unit_line_assignments;
    // The result is both verdict and target: no value means the edit was refused and the copies
    // are thrown away, otherwise it is the path to select in the rebuilt tree.
    const std::optional<LinePath> select = qor::apply_line_edit(edit, catalog, places, sel, name);
    if (!select) return;
    // Must come before the two moves below, because it captures the members as they are now.
    // Called after them, it would store the new state, and undo would lead back to the result of
    // the edit.
    push_line_settings_undo();
    line_settings_catalog = std::move(catalog);
    unit_line_assignments = std::move(places);
    // Selects the path the edit returned, since the rebuild deletes the item that was selected
    // until now.
    _commit_line_settings_change(select);
}

void CWidget::add_line_setting_line() { run_line_setting_edit(LineEdit::AddLine); }
void CWidget::rename_line_setting_line() { run_line_setting_edit(LineEdit::RenameLine); }
void CWidget::delete_line_setting_line() { run_line_setting_edit(LineEdit::DeleteLine); }
void CWidget::add_line_setting_model() { run_line_setting_edit(LineEdit::AddModel); }
void CWidget::rename_line_setting_model() { run_line_setting_edit(LineEdit::RenameModel); }
void CWidget::delete_line_setting_model() { run_line_setting_edit(LineEdit::DeleteModel); }
void CWidget::add_line_setting_section() { run_line_setting_edit(LineEdit::AddSection); }
void CWidget::rename_line_setting_section() { run_line_setting_edit(LineEdit::RenameSection); }
void CWidget::delete_line_setting_section() { run_line_setting_edit(LineEdit::DeleteSection); }

// The kind of the selected node decides what gets added. A section has no children, so with one
// selected the new section goes under the same model: the selected path of a section still
// contains its line and model. With nothing selected a line is added.
void CWidget::add_line_setting_child() {
    switch (_line_settings_item_kind(_selected_line_settings_item())) {
    case LineNodeKind::Line: add_line_setting_model(); break;
    case LineNodeKind::Model:
    case LineNodeKind::Section: add_line_setting_section(); break;
    case LineNodeKind::None: add_line_setting_line(); break;
    }
}

// Sends the rename to the level of the selected node. With nothing selected it does nothing.
void CWidget::rename_line_setting_node() {
    switch (_line_settings_item_kind(_selected_line_settings_item())) {
    case LineNodeKind::Line: rename_line_setting_line(); break;
    case LineNodeKind::Model: rename_line_setting_model(); break;
    case LineNodeKind::Section: rename_line_setting_section(); break;
    case LineNodeKind::None: break;
    }
}

// Same dispatch as for the rename: the selection's kind picks the level, and no selection means no
// action.
void CWidget::delete_line_setting_node() {
    switch (_line_settings_item_kind(_selected_line_settings_item())) {
    case LineNodeKind::Line: delete_line_setting_line(); break;
    case LineNodeKind::Model: delete_line_setting_model(); break;
    case LineNodeKind::Section: delete_line_setting_section(); break;
    case LineNodeKind::None: break;
    }
}

void CWidget::reset_line_settings() {
    if (!prompter) return;
    // No is the default button, so pressing Enter by reflex keeps the settings.
    const auto answer = prompter->question(
        this, tr_ui(QStringLiteral("title_line_settings_reset"), QStringLiteral("Reset Line Settings")),
        tr_ui(QStringLiteral("msg_line_settings_reset"),
              QStringLiteral("Reset all line, model, section, and unit placement settings?")),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // Pushed only after the confirmation and before the clearing, so one undo brings the catalog
    // and the placements back together.
    push_line_settings_undo();
    line_settings_catalog.clear();
    // The units stay in the map and get a blank placement, instead of being removed from it.
    for (const QString &unit : unit_order) unit_line_assignments[unit] = qor::blank_line_assignment();
    // Empties the selections inside each filter level but keeps the levels. They would otherwise
    // still name groups that were just removed. The undo step holds the catalog, the placements
    // and the selection but no filter state.
    for (auto &level : lob_filter_states) level.second.clear();
    refresh_line_settings_tab();
    // Called here as well because refresh_line_settings_tab returns early when its widgets are not
    // built, and touches the filters only when their menus exist.
    refresh_lob_filter_controls(true);
}

// ---- drag and drop

qor::LineSettingsCatalog CWidget::_catalog_from_tree() const {
    // Walks the three levels of the tree model in row order, so the order the user sees is the
    // order handed on. Used after a drop, when the tree is ahead of line_settings_catalog.
    std::vector<qor::TreeLevelNode> lines;
    if (!line_settings_tree) return {};
    const QStandardItem *root = line_settings_tree->itemModel()->invisibleRootItem();
    // Takes the stored name, not the item text: the text of a line reads like "A  (2)" and would
    // put the count into the catalog.
    auto name_of = [](const QStandardItem *it) { return it->data(LineSettingsTree::NODE_NAME_ROLE).toString(); };
    for (int i = 0; i < root->rowCount(); ++i) {
        const QStandardItem *l = root->child(i);
        qor::TreeLevelNode ln{name_of(l), {}};
        for (int j = 0; j < l->rowCount(); ++j) {
            const QStandardItem *m = l->child(j);
            qor::TreeLevelNode mn{name_of(m), {}};
            // Sections are the lowest level, so their own child list stays empty.
            for (int k = 0; k < m->rowCount(); ++k) mn.children.push_back({name_of(m->child(k)), {}});
            ln.children.push_back(std::move(mn));
        }
        lines.push_back(std::move(ln));
    }
    return qor::catalog_from_tree_levels(lines);
}

void CWidget::on_line_settings_tree_moved(const QString &kind, const QStringList &old_path,
                                          const QStringList &new_path) {
    // The step keeps the state before the move, with the node's new place selected.
    qor::LineSettingsSnapshot before = capture_line_settings_state();
    before.select = path_of(new_path);
    // Pushes the prepared snapshot directly. push_line_settings_undo would capture afresh, with
    // whatever the tree has selected in the middle of the drop.
    qor::push_line_settings_step(line_settings_undo_stack, line_settings_redo_stack, std::move(before),
                                 history_limit);
    mark_project_dirty();
    line_settings_catalog = _catalog_from_tree();
    // The catalog alone knows only group names, so the units placed under the moved node are taken
    // along from its old path to the new one. Without this they would still refer to a group that
    // is no longer there.
    qor::move_units_with_tree_node(unit_line_assignments, qor::line_node_kind_from_name(kind), path_of(old_path),
                                   path_of(new_path));
    // The tree is rebuilt only once the drop has finished.
    QPointer<CWidget> self(this);
    // Held by value, since the lambda runs after this function and its reference parameters are
    // gone.
    const LinePath select = path_of(new_path);
    // The commit clears the tree model and with it deletes the items the view is still handling
    // during the drop. A zero timer postpones that to the next turn of the event loop, and the
    // QPointer is null if the window went away in between.
    QTimer::singleShot(0, this, [self, select] {
        if (self) self->_commit_line_settings_change(select);
    });
}

// ---- history

qor::LineSettingsSnapshot CWidget::capture_line_settings_state() const {
    // The selection is part of the state, so that undo and redo also return to the node that was
    // being worked on.
    return {line_settings_catalog, unit_line_assignments, selected_line_settings_path()};
}

// Puts a stored state in place without pushing a step of its own. The undo and redo functions have
// already dealt with the stacks, and a push here would add a step for the act of undoing.
void CWidget::restore_line_settings_state(const qor::LineSettingsSnapshot &snapshot) {
    line_settings_catalog = snapshot.catalog;
    unit_line_assignments = snapshot.assignments;
    _commit_line_settings_change(snapshot.select);
    // Going back or forward changes what would be saved, just as a fresh edit does.
    mark_project_dirty();
}

// Precondition for the callers: call it before the first change, because it stores the present
// state. It also marks the project changed, so they need not do it again.
void CWidget::push_line_settings_undo() {
    qor::push_line_settings_step(line_settings_undo_stack, line_settings_redo_stack, capture_line_settings_state(),
                                 history_limit);
    mark_project_dirty();
}

void CWidget::undo_line_settings() {
    // The present state is passed along with both stacks, so that the step can be travelled in the
    // other direction later. With nothing to undo there is no value, and the settings stay
    // untouched.
    if (auto s = qor::take_line_settings_undo(line_settings_undo_stack, line_settings_redo_stack,
                                              capture_line_settings_state()))
        restore_line_settings_state(*s);
}

void CWidget::redo_line_settings() {
    if (auto s = qor::take_line_settings_redo(line_settings_undo_stack, line_settings_redo_stack,
                                              capture_line_settings_state()))
        restore_line_settings_state(*s);
}

// ---- the tab

void CWidget::refresh_line_settings_tab() {
    // Before the tab is built there is nothing to fill. line_settings_dirty keeps its value here,
    // so the refresh remains due.
    if (line_settings_widgets.empty()) return;
    // Read before the rebuild, which clears the tree and loses the current item.
    const LinePath keep = selected_line_settings_path();
    // The unit order comes first because the consistency step, the table rows and the unit count
    // all work from it.
    qor::sync_unit_order(*this);
    ensure_line_settings_consistency();
    rebuild_line_settings_tree(keep);
    refresh_line_settings_unit_table();
    update_line_settings_title_counts();
    // The filter controls are refreshed only once their menus exist, and the flag is false while a
    // load or the construction is under way.
    if (!lob_filter_menus.isEmpty()) refresh_lob_filter_controls(!bulk_loading && !is_initializing);
    line_settings_dirty = false;
}

// Notes that the tab is out of date and refreshes it at once only if the user is looking at it and
// no load or construction is running. Otherwise the flag stays set until refresh_line_settings_tab
// runs.
void CWidget::mark_line_settings_dirty() {
    line_settings_dirty = true;
    if (tabs && tabs->currentWidget() == line_settings_tab && !bulk_loading && !is_initializing)
        refresh_line_settings_tab();
}

// Keeps the plain name and the kind in data roles apart from the displayed text, which lets the
// path and catalog readers ignore the counts. The item has no owner until the caller appends it to
// a model or a parent item.
QStandardItem *CWidget::_make_line_settings_node(const QString &name, const QString &kind, const QString &display,
                                                 bool bold) const {
    auto *item = new QStandardItem(display);
    item->setData(name, LineSettingsTree::NODE_NAME_ROLE);
    item->setData(kind, LineSettingsTree::NODE_KIND_ROLE);
    // No editing in place: a name typed into the cell would change only the item, while renames go
    // through the prompt and the history.
    item->setEditable(false);
    if (bold) {
        QFont f = item->font();
        f.setBold(true);
        item->setFont(f);
    }
    return item;
}

void CWidget::rebuild_line_settings_tree(const std::optional<LinePath> &select) {
    LineSettingsTree *tree = line_settings_tree;
    if (!tree) return;
    // No requested path becomes an empty one, which matches no named line, so the first line is
    // taken further down.
    const LinePath want = select.value_or(LinePath{});
    QStandardItem *chosen = nullptr;
    {
        // Clearing and refilling would otherwise report selection changes for items that are about
        // to vanish. The blockers end with this block, before the final selection is made.
        const QSignalBlocker block_tree(tree);
        const QSignalBlocker block_selection(tree->selectionModel());
        QStandardItemModel *model = tree->itemModel();
        // Deletes the items of the old tree, so pointers to them are invalid from here on. That is
        // why the wanted node arrives as a path.
        model->clear();
        for (const auto &[line, models] : line_settings_catalog) {
            QStandardItem *ln = _make_line_settings_node(
                line, QStringLiteral("line"), QStringLiteral("%1  (%2)").arg(line).arg(models.size()), true);
            model->appendRow(ln);
            // A node is chosen only if the wanted path ends at its level. {"A", "M1", ""} passes
            // over line "A" because a model is named, takes model "M1", and matches none of its
            // named sections.
            if (want.line == line && want.model.isEmpty()) chosen = ln;
            for (const auto &[name, sections] : models) {
                QStandardItem *mn = _make_line_settings_node(
                    name, QStringLiteral("model"), QStringLiteral("%1  (%2)").arg(name).arg(sections.size()), false);
                ln->appendRow(mn);
                if (want.line == line && want.model == name && want.section.isEmpty()) chosen = mn;
                for (const QString &section : sections) {
                    QStandardItem *sn = _make_line_settings_node(section, QStringLiteral("section"), section, false);
                    mn->appendRow(sn);
                    if (want.line == line && want.model == name && want.section == section) chosen = sn;
                }
            }
        }
        tree->expandAll();
        // When the wanted path is gone, the selection falls back to the first line. An empty
        // catalog leaves chosen null.
        if (!chosen && model->rowCount() > 0) chosen = model->item(0);
    }
    tree->setCurrentItem(chosen);
    // Called directly, so that the buttons are right even if setting the current item reports no
    // change.
    update_line_settings_tree_buttons();
}

void CWidget::update_line_settings_tree_buttons() {
    if (line_settings_widgets.empty()) return;
    // Yields null for a button that is not in the map, hence the test before each use below.
    auto button = [this](const char *key) {
        return qor::widget_of<QPushButton>(line_settings_widgets, QString::fromLatin1(key));
    };
    const LineNodeKind kind = _line_settings_item_kind(_selected_line_settings_item());
    const bool has_node = kind != LineNodeKind::None;
    if (auto *b = button("btn_tree_add_line")) b->setEnabled(true);
    if (auto *b = button("btn_tree_add_child")) {
        // Stays disabled without a node, although add_line_setting_child would then add a line:
        // the separate line button covers that case.
        b->setEnabled(has_node);
        // The caption has to match the dispatch in add_line_setting_child: a line gets a model, a
        // model or a section gets a section.
        if (kind == LineNodeKind::Line)
            b->setText(tr_ui(QStringLiteral("btn_model_add"), QStringLiteral("Add Model")));
        else if (has_node)
            b->setText(tr_ui(QStringLiteral("btn_section_add"), QStringLiteral("Add Section")));
        else
            b->setText(tr_ui(QStringLiteral("btn_line_settings_add_child"), QStringLiteral("Add Sub")));
    }
    if (auto *b = button("btn_tree_rename")) b->setEnabled(has_node);
    if (auto *b = button("btn_tree_delete")) b->setEnabled(has_node);
}

void CWidget::on_line_settings_tree_selection_changed() { update_line_settings_tree_buttons(); }

void CWidget::show_line_settings_tree_menu(const QPoint &pos) {
    LineSettingsTree *tree = line_settings_tree;
    if (!tree) return;
    QStandardItem *item = tree->itemAt(pos);
    // The menu's actions work on the current node, not on the clicked one, so the node under the
    // pointer is made current first.
    if (item) tree->setCurrentItem(item);
    // Taken from the clicked item instead of the selection. A click on empty space thus offers
    // only "Add Line", even while some node is still selected.
    const LineNodeKind kind = _line_settings_item_kind(item);
    QMenu menu(this);
    if (kind == LineNodeKind::Line)
        connect(menu.addAction(tr_ui(QStringLiteral("btn_model_add"), QStringLiteral("Add Model"))),
                &QAction::triggered, this, [this] { add_line_setting_model(); });
    else if (kind != LineNodeKind::None)
        connect(menu.addAction(tr_ui(QStringLiteral("btn_section_add"), QStringLiteral("Add Section"))),
                &QAction::triggered, this, [this] { add_line_setting_section(); });
    connect(menu.addAction(tr_ui(QStringLiteral("btn_line_add"), QStringLiteral("Add Line"))), &QAction::triggered,
            this, [this] { add_line_setting_line(); });
    if (kind != LineNodeKind::None) {
        menu.addSeparator();
        connect(menu.addAction(tr_ui(QStringLiteral("btn_line_settings_rename"), QStringLiteral("Rename"))),
                &QAction::triggered, this, [this] { rename_line_setting_node(); });
        connect(menu.addAction(tr_ui(QStringLiteral("btn_delete"), QStringLiteral("Delete"))), &QAction::triggered,
                this, [this] { delete_line_setting_node(); });
    }
    // exec() returns after the menu has closed, so the local menu outlives the choice. An action
    // chosen here may rebuild the tree, and item must not be used after this call.
    menu.exec(tree->viewport()->mapToGlobal(pos));
}

QString CWidget::format_line_settings_title_with_count(const QString &title_text, int count) const {
    return qor::format_line_settings_title_with_count(title_text, count, current_lang);
}

void CWidget::update_line_settings_title_counts() {
    if (line_settings_widgets.empty()) return;
    // The tree and the table are named after their titles, counts included.
    if (auto *l = qor::widget_of<QLabel>(line_settings_widgets, QStringLiteral("lbl_tree_title"))) {
        // The tree title counts the lines only, not the models or sections below them.
        l->setText(format_line_settings_title_with_count(
            tr_ui(QStringLiteral("lbl_line_settings_tree"), QStringLiteral("Group Structure")),
            static_cast<int>(line_settings_catalog.size())));
        qor::ui::name_after(qor::widget_of<QWidget>(line_settings_widgets, QStringLiteral("tree")), l);
    }
    if (auto *l = qor::widget_of<QLabel>(line_settings_widgets, QStringLiteral("lbl_unit_title"))) {
        l->setText(format_line_settings_title_with_count(
            tr_ui(QStringLiteral("lbl_line_settings_units"), QStringLiteral("Unit Placement")),
            static_cast<int>(unit_order.size())));
        qor::ui::name_after(qor::widget_of<QWidget>(line_settings_widgets, QStringLiteral("tbl_units")), l);
    }
}

// ---- placement table

namespace {
LineSettingsUnitTableView *unit_table_of(const qor::WidgetMap &m) {
    return qor::widget_of<LineSettingsUnitTableView>(m, QStringLiteral("tbl_units"));
}
// Replaces the selection of the table by the given rows over columns 0 to 3. Rows outside the
// model are skipped, and an empty list simply clears the selection.
void select_rows(LineSettingsUnitTableView *view, const QList<int> &rows) {
    QItemSelection sel;
    QAbstractItemModel *model = view->model();
    for (int r : rows)
        if (r >= 0 && r < model->rowCount()) sel.select(model->index(r, 0), model->index(r, 3));
    view->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}
} // namespace

void CWidget::refresh_line_settings_unit_table() {
    LineSettingsUnitTableView *view = unit_table_of(line_settings_widgets);
    if (!view) return;
    // The selection is remembered by unit name, because row numbers can point to other units after
    // the refresh. With U2 selected in row 1 and the order changing from U1, U2 to U2, U1, row 0
    // is selected afterwards.
    QSet<QString> keep;
    for (int r : view->selectedRows()) keep.insert(view->model()->index(r, 0).data().toString());
    // The old value is put back at the end instead of false, so that a refresh inside another
    // update does not end the outer one's protection. While the flag is set, change_placement
    // ignores the cells' change reports.
    const bool was = line_settings_table_updating;
    line_settings_table_updating = true;
    view->refresh_from_source();
    QList<int> rows;
    for (int r = 0; r < unit_order.size(); ++r)
        if (keep.contains(unit_order[r])) rows.push_back(r);
    select_rows(view, rows);
    line_settings_table_updating = was;
}

void CWidget::refresh_line_settings_unit_row(int row_index) {
    if (LineSettingsUnitTableView *view = unit_table_of(line_settings_widgets)) view->refresh_row(row_index);
}

// Returns the rows that still have a unit. With no row selected, the current cell's row stands in,
// so a single clicked cell is enough for a placement.
QList<int> CWidget::get_selected_line_settings_unit_rows() const {
    LineSettingsUnitTableView *view = unit_table_of(line_settings_widgets);
    if (!view) return {};
    QList<int> rows;
    for (int r : view->selectedRows())
        if (r < unit_order.size()) rows.push_back(r);
    const int cur = view->currentRow();
    if (rows.isEmpty() && cur >= 0 && cur < unit_order.size()) rows.push_back(cur);
    return rows;
}

namespace {
enum class PlacementColumn { Line, Model, Section };
} // namespace

// Common handler of the three placement columns. It stores the old state, changes the unit's
// entry, has the result checked against the catalog and refreshes what shows it.
static void change_placement(CWidget *w, int row, const QString &value, PlacementColumn column) {
    // Ignores changes the table reports while it is being filled, and rows that have no unit,
    // before an undo step is pushed.
    if (w->line_settings_table_updating || row < 0 || row >= w->unit_order.size()) return;
    w->push_line_settings_undo();
    qor::LineAssignment &a = w->unit_line_assignments[w->unit_order[row]];
    const QString v = value.trimmed();
    switch (column) {
    case PlacementColumn::Line:
        // A model belongs to its line and a section to its model, so a new value empties the
        // levels below it. From {"A", "M1", "S1"}, choosing line "B" gives {"B", "", ""}, while
        // choosing model "M2" gives {"A", "M2", ""}.
        a = {v, {}, {}};
        break;
    case PlacementColumn::Model:
        a.model = v;
        a.section.clear();
        break;
    case PlacementColumn::Section: a.section = v; break;
    }
    // The reference a is not used from here on, since this call works on the same map.
    w->ensure_line_settings_consistency();
    // After a line or model change the lower cells of the row show outdated values. A section
    // change has no level below it, so the row is left as it is.
    if (column != PlacementColumn::Section) w->refresh_line_settings_unit_row(row);
    w->refresh_lob_filter_controls(true);
}

void CWidget::on_line_settings_unit_line_changed(int row_index, const QString &value) {
    change_placement(this, row_index, value, PlacementColumn::Line);
}
void CWidget::on_line_settings_unit_model_changed(int row_index, const QString &value) {
    change_placement(this, row_index, value, PlacementColumn::Model);
}
void CWidget::on_line_settings_unit_section_changed(int row_index, const QString &value) {
    change_placement(this, row_index, value, PlacementColumn::Section);
}

void CWidget::assign_selected_line_settings_to_units() {
    const QString title = tr_ui(QStringLiteral("title_line_settings_assign"), QStringLiteral("Batch Placement"));
    const LinePath sel = selected_line_settings_path();
    // A line alone is enough for a placement, and model and section may stay open. Both refusals
    // in this function return before the undo push.
    if (sel.line.isEmpty()) {
        if (prompter)
            prompter->information(this, title,
                                  tr_ui(QStringLiteral("msg_line_settings_assign_no_group"),
                                        QStringLiteral("Select a line first.")));
        return;
    }
    const QList<int> rows = get_selected_line_settings_unit_rows();
    if (rows.isEmpty()) {
        if (prompter)
            prompter->information(this, title,
                                  tr_ui(QStringLiteral("msg_line_settings_assign_no_units"),
                                        QStringLiteral("Select unit cells to place.")));
        return;
    }
    // Worked out once from the selected path and used for the whole batch, so the chosen units end
    // up with the same placement.
    const qor::LineAssignment place = qor::batch_placement_for(line_settings_catalog, sel);
    // One step for the whole batch: a single undo takes back the placement of every chosen row.
    push_line_settings_undo();
    for (int r : rows) unit_line_assignments[unit_order[r]] = place;
    ensure_line_settings_consistency();
    refresh_line_settings_unit_table();
    if (LineSettingsUnitTableView *view = unit_table_of(line_settings_widgets)) {
        // The rows are selected anew because they may come from the current cell alone, in which
        // case the table refresh had no selection to restore.
        view->clearSelection();
        select_rows(view, rows);
    }
    refresh_lob_filter_controls(true);
}
