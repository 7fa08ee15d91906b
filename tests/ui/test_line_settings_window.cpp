// The Line Settings tab through the main window: edits and their history, the
// catalog order through a project save and load, and drag and drop in the tree.
#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"
#include "app/services/project_db_service.h"
#include "app/ui/line_settings_tab.h"
#include "app/ui/lob_views.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>
#include <QPushButton>
#include <QStandardItem>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Opens a fresh main window for each test and drives its Line Settings tab through the window's
// own actions, with helpers that fill in units, answer prompts and select or drag tree nodes. The
// state under test lives in the window: the catalog of lines, models and sections, the assignment
// of each unit, and the undo steps. Tests often write units or catalog entries straight into it,
// so a refresh of the tab must follow before the tree or table is read. Prompt answers are queued,
// so they must be pushed before the action that asks.
class LineSettingsWindow : public qortest::WindowTest {
protected:
    // A failed ASSERT here ends SetUp, and googletest then skips the test body, so the tests can
    // use `tree` without checking it for null.
    void SetUp() override {
        openWindow();
        settle();
        ASSERT_FALSE(w->is_initializing);
        tree = w->line_settings_tree;
        ASSERT_NE(tree, nullptr);
    }

    // Writes straight to the unit map and the order list, with no refresh and no undo step. The
    // names must be new: a repeated name would stand twice in the order while the map keeps one
    // entry.
    void add_units(const QStringList &names) {
        for (const QString &n : names) {
            w->units.insert(n, {});
            w->unit_order.append(n);
        }
    }
    // Selects the tree node at a path, then runs the action with the prompt answered.
    void select(const qor::LinePath &p) {
        // The rebuild takes the path to select. The check after it catches a path the tree does
        // not hold, though a failed ASSERT in a helper returns from the helper and lets the test
        // run on.
        w->rebuild_line_settings_tree(p);
        ASSERT_EQ(w->selected_line_settings_path(), p);
    }
    // Each prompt uses up one queued text, and a prompt that finds the queue empty counts as
    // cancelled.
    void answer(const QString &text) { prompter->texts.push_back(text); }
    // Reads the name role because a row's display text also carries a unit count, as in "L3  (1)".
    QStringList top_level_names() const {
        QStringList out;
        auto *root = tree->itemModel()->invisibleRootItem();
        for (int i = 0; i < root->rowCount(); ++i)
            out << root->child(i)->data(LineSettingsTree::NODE_NAME_ROLE).toString();
        return out;
    }
    // Gives the line's item when no model is named, otherwise the model's item below that line,
    // and null when nothing matches. Look items up again after an action that may rebuild the tree
    // instead of keeping the pointer.
    QStandardItem *node(const QString &line, const QString &model = {}) const {
        auto *root = tree->itemModel()->invisibleRootItem();
        for (int i = 0; i < root->rowCount(); ++i) {
            QStandardItem *l = root->child(i);
            if (l->data(LineSettingsTree::NODE_NAME_ROLE).toString() != line) continue;
            if (model.isEmpty()) return l;
            for (int j = 0; j < l->rowCount(); ++j)
                if (l->child(j)->data(LineSettingsTree::NODE_NAME_ROLE).toString() == model) return l->child(j);
        }
        return nullptr;
    }
    // Drops the current node on the middle of `target` (or below it).
    bool drop_current_on(QStandardItem *target, bool below = false) {
        // The drag data comes from the current index, so the caller must make the dragged node
        // current first.
        const QModelIndex cur = tree->currentIndex();
        std::unique_ptr<QMimeData> mime(tree->itemModel()->mimeData({cur}));
        // Runs any pending layout now, because visualRect would otherwise measure rows that are
        // not yet placed.
        tree->doItemsLayout();
        const QRect r = tree->visualRect(target->index());
        // The height within the row picks the kind of drop. For a row from y 20 to 43, the centre
        // is 31, on the item, while bottom - 1 is 42, in the edge strip that Qt's item views read
        // as below the item.
        const QPoint pos = below ? QPoint(r.center().x(), r.bottom() - 1) : r.center();
        QDropEvent ev(QPointF(pos), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        // Delivered to the tree's handler as the drag manager would deliver it at
        // the end of an internal drag (a drop sent from outside a drag has no target).
        struct Access : LineSettingsTree {
            using LineSettingsTree::dropEvent;
        };
        // dropEvent is protected. The using declaration makes the name reachable through Access,
        // yet the pointer still has the type of a LineSettingsTree member, so it can be called on
        // the real tree without casting it to Access.
        void (LineSettingsTree::*drop)(QDropEvent *) = &Access::dropEvent;
        // Starts the event as refused, so a true result can come from nothing but the handler
        // accepting it.
        ev.setAccepted(false);
        (tree->*drop)(&ev);
        return ev.isAccepted();
    }
    // Drop positions and layout checks need real geometry, so the page is made current, given a
    // fixed size and exposed before anything is measured.
    void show_tab() {
        w->tabs->setCurrentWidget(w->line_settings_tab);
        w->resize(1200, 800);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        QCoreApplication::processEvents();
    }

    // Borrowed from the window, which holds the tree; set in SetUp.
    LineSettingsTree *tree = nullptr;
};

} // namespace

// Follows one history through additions, refusals, a rename and a reset, so each part relies on
// the steps left by the part before it.
TEST_F(LineSettingsWindow, EditsStepTheHistoryAndRefusalsLeaveNoStep) {
    add_units({QStringLiteral("U1"), QStringLiteral("U2")});
    w->refresh_line_settings_tab();
    auto *add_child = qobject_cast<QPushButton *>(w->line_settings_widgets.value(QStringLiteral("btn_tree_add_child")));
    ASSERT_NE(add_child, nullptr);
    // With no line in the catalog there is no parent to add to. The button's text follows the
    // selected level: "Add Sub" here, "Add Section" once a model is selected.
    EXPECT_FALSE(add_child->isEnabled());
    EXPECT_EQ(add_child->text(), QStringLiteral("Add Sub"));

    answer(QStringLiteral("L1"));
    w->add_line_setting_line();
    answer(QStringLiteral("M1"));
    w->add_line_setting_child();  // on the new line: a model
    EXPECT_EQ(w->selected_line_settings_path(), (qor::LinePath{QStringLiteral("L1"), QStringLiteral("M1"), {}}));
    EXPECT_EQ(add_child->text(), QStringLiteral("Add Section"));
    // One step for the line and one for the model.
    ASSERT_EQ(w->line_settings_undo_stack.size(), 2u);

    // Refused: duplicate model; cancelled prompt.
    select({QStringLiteral("L1"), {}, {}});
    // The padded name is refused as a duplicate, so the comparison must ignore the spaces around
    // it.
    answer(QStringLiteral(" M1 "));
    w->add_line_setting_child();
    w->add_line_setting_child();  // no answer left: cancelled
    EXPECT_EQ(w->line_settings_undo_stack.size(), 2u);

    // Set directly, so this adds no step of its own, but the steps recorded from here on must
    // carry it for the undo below to bring it back.
    w->unit_line_assignments[QStringLiteral("U1")] = {QStringLiteral("L1"), QStringLiteral("M1"), {}};
    answer(QStringLiteral("L2"));
    w->add_line_setting_line();
    select({QStringLiteral("L1"), {}, {}});
    answer(QStringLiteral("LX"));
    w->rename_line_setting_node();
    // A renamed line goes to the end of the order, so L1, L2 becomes L2, LX. The assignments that
    // named L1 must change with it, or U1 would point at a line that is gone.
    EXPECT_EQ(top_level_names(), (QStringList{QStringLiteral("L2"), QStringLiteral("LX")}));
    EXPECT_EQ(w->unit_line_assignments.value(QStringLiteral("U1")).line, QStringLiteral("LX"));
    auto *tree_title = qobject_cast<QLabel *>(w->line_settings_widgets.value(QStringLiteral("lbl_tree_title")));
    auto *unit_title = qobject_cast<QLabel *>(w->line_settings_widgets.value(QStringLiteral("lbl_unit_title")));
    // The titles count lines and units. Model M1 is in the tree as well but does not raise the 2.
    EXPECT_EQ(tree_title->text(), QStringLiteral("Group Structure (2)"));
    EXPECT_EQ(unit_title->text(), QStringLiteral("Unit Placement (2)"));

    // A unit renamed after the step keeps its placement when stepping back.
    ASSERT_TRUE(AnalysisController::rename_unit_everywhere(*w, QStringLiteral("U1"), QStringLiteral("Press")));
    // This step was recorded while the unit was still called U1. Its placement has to come back
    // under Press; a step that kept the old name would leave Press unplaced.
    w->undo_line_settings();  // back before the rename of L1
    EXPECT_EQ(top_level_names(), (QStringList{QStringLiteral("L1"), QStringLiteral("L2")}));
    EXPECT_EQ(w->unit_line_assignments.value(QStringLiteral("Press")),
              (qor::LineAssignment{QStringLiteral("L1"), QStringLiteral("M1"), {}}));
    w->redo_line_settings();
    EXPECT_EQ(w->unit_line_assignments.value(QStringLiteral("Press")).line, QStringLiteral("LX"));

    // Reset asks first; No changes nothing, Yes empties and is undoable.
    const size_t steps = w->line_settings_undo_stack.size();
    prompter->buttons.push_back(QMessageBox::No);
    w->reset_line_settings();
    EXPECT_EQ(w->line_settings_undo_stack.size(), steps);
    // A filter on LX would name a line that no longer exists after the reset, so the reset has to
    // clear it too.
    w->lob_filter_states[QStringLiteral("line")] = {QStringLiteral("LX")};
    prompter->buttons.push_back(QMessageBox::Yes);
    w->reset_line_settings();
    EXPECT_TRUE(w->line_settings_catalog.empty());
    // value() returns a default assignment for a missing key as well, so this holds whether the
    // reset erases the entry or blanks it.
    EXPECT_EQ(w->unit_line_assignments.value(QStringLiteral("Press")), qor::LineAssignment{});
    EXPECT_TRUE(w->lob_filter_states.value(QStringLiteral("line")).isEmpty());
    w->undo_line_settings();
    EXPECT_EQ(top_level_names(), (QStringList{QStringLiteral("L2"), QStringLiteral("LX")}));
    EXPECT_EQ(w->unit_line_assignments.value(QStringLiteral("Press")).line, QStringLiteral("LX"));
    // Undo restores the catalog and the placements, but the cleared filter stays cleared.
    EXPECT_TRUE(w->lob_filter_states.value(QStringLiteral("line")).isEmpty());
}

// Zeta is added before Alpha so that sorting by name anywhere on the way would swap them and fail
// the test.
TEST_F(LineSettingsWindow, CatalogOrderSurvivesSaveAndLoad) {
    add_units({QStringLiteral("U1")});
    w->refresh_line_settings_tab();
    answer(QStringLiteral("Zeta"));
    w->add_line_setting_line();
    answer(QStringLiteral("Alpha"));
    w->add_line_setting_line();
    const QString path = QDir(dirs.root.path()).filePath(QStringLiteral("order.qor"));
    ASSERT_TRUE(qortest::saveProject(w, path));

    // Reads the file without going through the window, which tells a wrong save from a wrong load.
    const auto saved = qor::ProjectDatabaseService::read_project(path);
    EXPECT_EQ(saved.project_state.line_settings_catalog.keys(),
              (std::vector<QString>{QStringLiteral("Zeta"), QStringLiteral("Alpha")}));

    // Empties the live catalog first, so the names found after loading must come from the file.
    w->line_settings_catalog.clear();
    w->refresh_line_settings_tab();
    ASSERT_TRUE(top_level_names().isEmpty());
    prompter->buttons.push_back(QMessageBox::Yes);  // replace the current work
    ASSERT_TRUE(qortest::loadProject(w, path));
    w->refresh_line_settings_tab();
    EXPECT_EQ(top_level_names(), (QStringList{QStringLiteral("Zeta"), QStringLiteral("Alpha")}));
}

// U1 sits on L1, M1, S1, and both L1 and L2 have a model M2, which sets up the name clash for the
// first refused drop.
TEST_F(LineSettingsWindow, DropMovesAModelAndRefusedDropChangesNothing) {
    add_units({QStringLiteral("U1"), QStringLiteral("U2")});
    w->line_settings_catalog[QStringLiteral("L1")][QStringLiteral("M1")] = {QStringLiteral("S1")};
    w->line_settings_catalog[QStringLiteral("L1")][QStringLiteral("M2")] = {};
    w->line_settings_catalog[QStringLiteral("L2")][QStringLiteral("M2")] = {};
    // The bare subscript is enough to create a line without models.
    w->line_settings_catalog[QStringLiteral("L3")];
    w->unit_line_assignments[QStringLiteral("U1")] = {QStringLiteral("L1"), QStringLiteral("M1"),
                                                      QStringLiteral("S1")};
    show_tab();
    w->refresh_line_settings_tab();

    // Refused: a model on a line that has a model of that name; a model on a model.
    tree->setCurrentItem(node(QStringLiteral("L1"), QStringLiteral("M2")));
    const auto catalog_before = w->line_settings_catalog;
    EXPECT_FALSE(drop_current_on(node(QStringLiteral("L2"))));
    EXPECT_FALSE(drop_current_on(node(QStringLiteral("L2"), QStringLiteral("M2"))));
    // A drop is committed on a later turn of the event loop, so a change wrongly queued by a
    // refused drop would show up here.
    QCoreApplication::processEvents();
    EXPECT_EQ(w->line_settings_catalog, catalog_before);
    EXPECT_TRUE(w->line_settings_undo_stack.empty());
    // The rows are compared as well as the catalog, since a refused drop could leave the catalog
    // alone and still move an item.
    EXPECT_EQ(w->_catalog_from_tree(), catalog_before);

    // Allowed: M1 onto L3; its unit follows with model and section.
    tree->setCurrentItem(node(QStringLiteral("L1"), QStringLiteral("M1")));
    EXPECT_TRUE(drop_current_on(node(QStringLiteral("L3"))));
    // The step is there as soon as the drop returns, before the deferred commit runs, and it holds
    // the catalog as it was before the move.
    EXPECT_EQ(w->line_settings_undo_stack.size(), 1u);
    EXPECT_EQ(w->line_settings_undo_stack.back().catalog, catalog_before);
    const qor::LinePath moved{QStringLiteral("L3"), QStringLiteral("M1"), {}};
    // The count of 1 is U1, which moved with its model. The node is tested for null before its
    // text is read, because the lookup is repeated while the tree may be changing.
    EXPECT_TRUE(QTest::qWaitFor([&] { 
        // The deferred commit redraws the counts.
        return w->selected_line_settings_path() == moved && node(moved.line) &&
               node(moved.line)->text() == QStringLiteral("L3  (1)");
    },
                                20000));
    EXPECT_EQ(w->get_line_setting_models(QStringLiteral("L3")), QStringList{QStringLiteral("M1")});
    EXPECT_EQ(w->get_line_setting_sections(QStringLiteral("L3"), QStringLiteral("M1")),
              QStringList{QStringLiteral("S1")});
    EXPECT_EQ(w->unit_line_assignments.value(QStringLiteral("U1")),
              (qor::LineAssignment{QStringLiteral("L3"), QStringLiteral("M1"), QStringLiteral("S1")}));

    // Reorder within the top level: L1 dropped below L2 lands right after it.
    tree->setCurrentItem(node(QStringLiteral("L1")));
    EXPECT_TRUE(drop_current_on(node(QStringLiteral("L2")), true));
    QCoreApplication::processEvents();
    EXPECT_EQ(w->get_line_setting_names(), (QStringList{QStringLiteral("L2"), QStringLiteral("L1"), QStringLiteral("L3")}));

    // The first undo takes back the reorder of L1, the second the move of M1 with its unit.
    w->undo_line_settings();
    w->undo_line_settings();
    EXPECT_EQ(w->line_settings_catalog, catalog_before);
    EXPECT_EQ(w->unit_line_assignments.value(QStringLiteral("U1")).line, QStringLiteral("L1"));
}

TEST_F(LineSettingsWindow, PlacementThenLineFilterLeavesTwoLanes) {
    add_units({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    w->line_settings_catalog[QStringLiteral("L1")];
    w->line_settings_catalog[QStringLiteral("L2")];
    show_tab();
    w->refresh_line_settings_tab();
    auto *table = qobject_cast<LineSettingsUnitTableView *>(w->line_settings_widgets.value(QStringLiteral("tbl_units")));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->model()->rowCount(), 3);

    // Batch placement without a selected row asks for one and changes nothing.
    table->clearSelection();
    table->setCurrentIndex(QModelIndex());
    select({QStringLiteral("L1"), {}, {}});
    w->assign_selected_line_settings_to_units();
    EXPECT_EQ(prompter->count(QStringLiteral("message")), 1);
    EXPECT_TRUE(w->line_settings_undo_stack.empty());

    // A and B on L1 by batch placement, C on L2 through its Line cell.
    table->selectRow(0);
    // Adds row 1 through the selection model, because a second selectRow call could replace row 0
    // instead of extending the selection.
    table->selectionModel()->select(table->model()->index(1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w->assign_selected_line_settings_to_units();
    ASSERT_TRUE(table->model()->setData(table->model()->index(2, 1), QStringLiteral("L2"), Qt::EditRole));
    // A batch counts as one step however many units it places: A and B together make one, C's cell
    // edit the other.
    EXPECT_EQ(w->line_settings_undo_stack.size(), 2u);
    EXPECT_EQ(table->model()->index(0, 1).data().toString(), QStringLiteral("L1"));
    EXPECT_EQ(table->model()->index(1, 1).data().toString(), QStringLiteral("L1"));
    EXPECT_EQ(w->unit_line_assignments.value(QStringLiteral("C")).line, QStringLiteral("L2"));
    // The selected rows outlast both edits, so a user can go on placing the same units.
    EXPECT_EQ(table->selectedRows(), (QList<int>{0, 1}));

    // The Line filter offers both lines; choosing L1 leaves two lanes.
    w->tabs->setCurrentWidget(w->lob_tab);
    QMenu *menu = w->lob_filter_menus.value(QStringLiteral("line"));
    ASSERT_NE(menu, nullptr);
    QAction *l1 = nullptr;
    QStringList entries;
    for (QAction *a : menu->actions())
        if (!a->isSeparator()) {
            entries << a->text();
            if (a->text() == QStringLiteral("L1")) l1 = a;
        }
    EXPECT_EQ(entries, (QStringList{QStringLiteral("All"), QStringLiteral("L1"), QStringLiteral("L2")}));
    ASSERT_NE(l1, nullptr);
    // Triggering the action stands in for a click on the menu entry. The button's text may change
    // on a later turn, hence the wait.
    l1->trigger();
    auto *button = qobject_cast<QToolButton *>(w->lob_widgets.value(QStringLiteral("btn_lob_filter_line")));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->text() == QStringLiteral("L1"); }, 20000));
    EXPECT_EQ(w->get_filtered_lob_unit_order(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    w->refresh_lob_tab(true);
    // The timeline also has a temporary lane that belongs to no unit, so it is taken out of this
    // copy before comparing. C is on L2 and drops out.
    QStringList unit_lanes = w->lob_timeline->lane_order;
    unit_lanes.removeAll(w->lob_temp_lane_name);
    EXPECT_EQ(unit_lanes, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
}

// The page as laid out: header row with the hint beside the title, the two white panels
// side by side at 2 : 3, each tree toolbar above the tree and its hint below it.
TEST_F(LineSettingsWindow, PageLayoutPutsToolbarAboveTreeAndPanelsTwoToThree) {
    show_tab();
    const qor::WidgetMap &m = w->line_settings_widgets;
    // Maps each widget into the page's coordinates, so widgets with different parents can be
    // compared. A missing key records a failure and yields an empty rectangle, which lets the
    // remaining checks run.
    auto geometry_of = [&](const char *key) {
        auto *widget = qobject_cast<QWidget *>(m.value(QString::fromLatin1(key)));
        EXPECT_NE(widget, nullptr) << key;
        if (!widget) return QRect();
        return QRect(widget->mapTo(w->line_settings_tab, QPoint(0, 0)), widget->size());
    };
    const QRect title = geometry_of("lbl_title");
    const QRect hint = geometry_of("lbl_hint");
    // Two vertical spans overlap when each starts above the other's end. A title at 10 to 40 and a
    // hint at 20 to 36 pass; a hint at 45 to 60, below the title, fails because 45 is not less
    // than 40.
    EXPECT_TRUE(hint.top() < title.bottom() && title.top() < hint.bottom()) << "hint beside the title";
    EXPECT_GT(hint.left(), title.right());

    const QRect tree = geometry_of("tree");
    for (const char *key : {"btn_tree_add_line", "btn_tree_add_child", "btn_tree_rename", "btn_tree_delete"})
        EXPECT_LT(geometry_of(key).bottom(), tree.top()) << key;
    EXPECT_GT(geometry_of("btn_tree_delete").left(), geometry_of("btn_tree_rename").right());
    EXPECT_GT(geometry_of("lbl_tree_hint").top(), tree.bottom());

    auto *tree_panel = w->line_settings_tab->findChild<QFrame *>(QStringLiteral("lineSettingsTreePanel"));
    auto *unit_panel = w->line_settings_tab->findChild<QFrame *>(QStringLiteral("lineSettingsUnitPanel"));
    ASSERT_NE(tree_panel, nullptr);
    ASSERT_NE(unit_panel, nullptr);
    // The window's sheet draws the panels as white cards on the grey page.
    EXPECT_EQ(tree_panel->palette().color(QPalette::Window).name(), QStringLiteral("#ffffff"));
    EXPECT_EQ(unit_panel->palette().color(QPalette::Window).name(), QStringLiteral("#ffffff"));
    const double ratio = double(tree_panel->width()) / double(unit_panel->width());
    // The tolerance leaves room for spacing and rounding: widths of 460 and 700 give about 0.657,
    // inside the accepted range of roughly 0.617 to 0.717.
    EXPECT_NEAR(ratio, 2.0 / 3.0, 0.05);
    EXPECT_EQ(tree_panel->geometry().top(), unit_panel->geometry().top());

    auto *remove = qobject_cast<QPushButton *>(m.value(QStringLiteral("btn_tree_delete")));
    auto *assign = qobject_cast<QPushButton *>(m.value(QStringLiteral("btn_assign_selected")));
    ASSERT_NE(remove, nullptr);
    ASSERT_NE(assign, nullptr);
    // Qt's style sheet handling puts the sheet's colours into the palette of a polished widget, so
    // they can be checked without rendering. This needs the page to have been shown.
    EXPECT_EQ(remove->palette().color(QPalette::ButtonText).name(), QStringLiteral("#b42318"));
    EXPECT_EQ(assign->palette().color(QPalette::Button).name(), QStringLiteral("#a50034"));
    EXPECT_EQ(assign->palette().color(QPalette::ButtonText).name(), QStringLiteral("#ffffff"));
    EXPECT_EQ(assign->objectName(), QStringLiteral("btnLineSettingsAssignSelected"));
}
