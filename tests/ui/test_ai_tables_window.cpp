// The hidden AI cards and their tables inside the window: the cards' named
// widgets and the swapped tables, the status, range and part-label tables'
// rebuilds, edits, checks, deletion and sorting, the Space key and presses
// on the tables, and the context restore on entering the AI Analysis tab.
#include "app/controllers/ai_controller.h"
#include "app/i18n.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Opens the window and then has the hidden panels made, since the window does not make them at its
// start. The tests reach the tables through the widget maps, which are empty until then.
class AiTablesWindow : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        settle();
        w->ensure_ai_hidden_panels();
    }
    // Works for the range, labeling, video and unit status maps; the workflow map has no "table"
    // entry.
    AIDataTableView *table_of(const qor::WidgetMap &m) const {
        return qor::widget_of<AIDataTableView>(m, QStringLiteral("table"));
    }
};

// Keeps the map's own order, so the comparisons below check the order of the widgets as well as
// their names.
QStringList keys_of(const qor::WidgetMap &m) {
    QStringList out;
    for (const auto &kv : m) out << kv.first;
    return out;
}

} // namespace

TEST_F(AiTablesWindow, CardsHoldTheirNamedWidgetsAndModelBackedTables) {
    EXPECT_EQ(keys_of(w->ai_range_widgets),
              QStringList({"btn_add", "btn_change", "btn_delete", "btn_toggle_all", "btn_sort", "lbl_detail",
                           "spin_detail", "btn_cycle", "btn_analyze", "btn_analyze_report", "status", "table"}));
    EXPECT_EQ(keys_of(w->ai_labeling_widgets),
              QStringList({"btn_add", "btn_change", "btn_delete", "btn_toggle_all", "btn_sort", "status", "table"}));
    EXPECT_EQ(keys_of(w->ai_video_widgets),
              QStringList({"title", "btn_add", "btn_delete", "btn_mosaic", "btn_toggle_all", "btn_sort", "table"}));
    EXPECT_EQ(keys_of(w->ai_unit_status_widgets), QStringList({"title", "btn_toggle_all", "btn_sort", "btn_analyze",
                                                               "btn_report", "btn_analyze_report", "table"}));
    EXPECT_EQ(keys_of(w->ai_workflow_widgets),
              QStringList({"lbl_total", "bar_total", "lbl_unit", "bar_unit", "lbl_status", "lbl_disclaimer"}));

    // The heights are the unscaled numbers. They are compared through scale_px, so the test does
    // not depend on the scale the window runs at.
    struct Case { const qor::WidgetMap *map; const char *name; const char *kind; int min_height; int columns; };
    for (const Case &c : {Case{&w->ai_range_widgets, "table_ai_unit_ranges", "range", 180, 4},
                          Case{&w->ai_video_widgets, "table_ai_video_management", "video", 150, 3},
                          Case{&w->ai_labeling_widgets, "table_ai_part_labels", "part", 180, 3},
                          Case{&w->ai_unit_status_widgets, "table_ai_unit_status", "status", 160, 9}}) {
        SCOPED_TRACE(c.name);
        AIDataTableView *t = table_of(*c.map);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->objectName(), c.name);
        EXPECT_EQ(t->kind, c.kind);
        EXPECT_EQ(t->minimumHeight(), w->scale_px(c.min_height));
        EXPECT_EQ(t->columnCount(), c.columns);
        EXPECT_EQ(t->data_model()->headerData(0, Qt::Horizontal).toString(), "✓");
        EXPECT_NE(t->parentWidget(), nullptr);
    }
    // The window's direct pointer and the map entry must be one widget, because the status table
    // is reached by both ways.
    EXPECT_EQ(w->ai_unit_status_table, table_of(w->ai_unit_status_widgets));
    EXPECT_EQ(table_of(w->ai_range_widgets)->data_model()->headerData(3, Qt::Horizontal).toString(),
              "Process Description");
    EXPECT_EQ(w->ai_unit_status_table->data_model()->headerData(8, Qt::Horizontal).toString(),
              "2. Part labels (video)");

    // The value is a double, but with no decimals the user can only pick whole levels.
    auto *spin = qor::widget_of<QDoubleSpinBox>(w->ai_range_widgets, QStringLiteral("spin_detail"));
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->value(), 5.0);
    EXPECT_EQ(spin->decimals(), 0);
    // The split level of analysis tasks follows the spin box.
    EXPECT_EQ(w->ai_controller->_ai_split_level(), 5.0);
    spin->setValue(3.0);
    EXPECT_EQ(w->ai_controller->_ai_split_level(), 3.0);
    // With TabFocus a button is reached by the Tab key but does not take the focus when clicked,
    // so the keyboard stays with the widget that had it.
    for (const qor::WidgetMap *m : {&w->ai_range_widgets, &w->ai_labeling_widgets, &w->ai_video_widgets,
                                    &w->ai_unit_status_widgets})
        for (const auto &kv : *m)
            if (auto *b = qobject_cast<QAbstractButton *>(kv.second)) EXPECT_EQ(b->focusPolicy(), Qt::TabFocus) << kv.first.toStdString();
    EXPECT_EQ(qor::widget_of<QAbstractButton>(w->ai_range_widgets, QStringLiteral("btn_cycle"))->objectName(),
              "btn_ai_range_cycle");
    // isVisibleTo asks whether the panel would show along with the window. isVisible would also be
    // false just because the window is not on screen.
    EXPECT_FALSE(w->ai_range_panel->isVisibleTo(w));
    EXPECT_FALSE(w->ai_unit_status_panel->isVisibleTo(w));
}

namespace {

QVariantMap range_entry(const QString &name, const QString &video = {}, qint64 position = 0) {
    return {{"name", name}, {"video_path", video}, {"position_ms", position}, {"description", QString()},
            {"rect", QVariantList{0.0, 0.0, 1.0, 1.0}}};
}

// The id is built from the part name, so labels in one test need different part names to have
// different ids.
QVariantMap label_entry(const QString &video, const QString &part) {
    return {{"id", QString("marker_" + part)}, {"video_path", video}, {"part_name", part}, {"name", part},
            {"marker_type", "part"}, {"position_ms", 0}};
}

// An entry without the key gives an empty text, so the result has one text per entry, in list
// order.
QStringList names_of(const QVariantList &list, const char *key) {
    QStringList out;
    for (const QVariant &v : list) out << v.toMap().value(key).toString();
    return out;
}

// One unit with three ranges, unsorted and with two names that differ in case only. ranges() reads
// the window's store and table() the view, so a test can check that the two agree.
class AiRangeTableWindow : public AiTablesWindow {
protected:
    void SetUp() override {
        AiTablesWindow::SetUp();
        w->unit_order = {"P1"};
        w->current_unit = "P1";
        set_ranges({range_entry("b"), range_entry("A"), range_entry("a")});
    }
    // The refresh has to follow the write, so that the table and its marks are brought in line
    // with the new list before a test looks at them.
    void set_ranges(const QVariantList &list) {
        w->ai_unit_ranges.insert("P1", list);
        w->refresh_ai_unit_range_table();
    }
    QVariantList ranges() const { return w->ai_unit_ranges.value("P1").toList(); }
    AIDataTableView *table() const { return table_of(w->ai_range_widgets); }
    // Tests compare this with a count taken earlier and not with a fixed number, since the setup
    // may have recorded points of its own.
    size_t undo_points() const { return w->undo_history->undo_stack().size(); }
    // A typed edit as the view's editor delivers it.
    void edit(int row, int column, const QString &text) {
        // The assert leaves only this helper, not the test that called it. It also passes for a
        // refused name, because setData reports the announcement and not the outcome.
        AIDataTableModel *m = table()->data_model();
        ASSERT_TRUE(m->setData(m->index(row, column), text, Qt::EditRole));
    }
};

} // namespace

TEST_F(AiRangeTableWindow, NameEditsAreValidatedAndARefusedNameShowsTheStoredOne) {
    ASSERT_EQ(table()->rowCount(), 3);
    const size_t before = undo_points();
    // A name that is refused with a message: the store and the cell both stay at "b", and no undo
    // point may be recorded.
    edit(0, 1, "VideoPath");
    EXPECT_EQ(prompter->count("message"), 1);
    EXPECT_EQ(names_of(ranges(), "name"), QStringList({"b", "A", "a"}));
    EXPECT_EQ(table()->item(0, 1)->text(), "b");
    // A blank name is refused, and " b " is the stored name once trimmed. Neither may add an undo
    // point.
    edit(0, 1, "   ");
    edit(0, 1, " b ");
    EXPECT_EQ(table()->item(0, 1)->text(), "b");
    EXPECT_EQ(undo_points(), before);

    // Ranges of one name share a mark; the renamed one takes the mark along.
    set_ranges({range_entry("Weld"), range_entry("Weld"), range_entry("Bolt")});
    // The mark belongs to the name, so unchecking row 0 turns off rows 0 and 1 together and leaves
    // only row 2 checked.
    table()->item(0, 0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(w->ai_unchecked_ranges, QSet<QString>({"Weld"}));
    EXPECT_EQ(w->ai_controller->get_checked_range_rows(), QSet<int>({2}));
    // The set goes from Weld to Paint. Row 0 is still called Weld, which is no longer in the set,
    // so it counts as checked again and the checked rows become 0 and 2.
    edit(1, 1, "Paint");
    EXPECT_EQ(names_of(ranges(), "name"), QStringList({"Weld", "Paint", "Bolt"}));
    EXPECT_EQ(table()->item(1, 1)->text(), "Paint");
    EXPECT_EQ(w->ai_unchecked_ranges, QSet<QString>({"Paint"}));
    EXPECT_EQ(w->ai_controller->get_checked_range_rows(), QSet<int>({0, 2}));
    EXPECT_EQ(undo_points(), before + 1);

    // A description kept trimmed; the same text after trimming records nothing.
    edit(2, 3, "  screws  ");
    EXPECT_EQ(ranges().at(2).toMap().value("description"), "screws");
    edit(2, 3, "screws ");
    // One point for the rename and one for the first description. The second description equals
    // the stored text after trimming and adds nothing.
    EXPECT_EQ(undo_points(), before + 2);
}

// "A" and "a" are equal when case is folded, so they keep the order they had, A before a, and "b"
// goes last. A plain comparison by character code would have put "b" after "a" too, but could not
// show the tie.
TEST_F(AiRangeTableWindow, SortingFoldsCaseAndKeepsTiesInOrder) {
    w->ai_controller->sort_unit_ranges();
    EXPECT_EQ(names_of(ranges(), "name"), QStringList({"A", "a", "b"}));
    EXPECT_EQ(table()->item(2, 1)->text(), "b");
    // Sorting a list that is already in order changes nothing and must not leave an empty step in
    // the undo history.
    const size_t points = undo_points();
    w->ai_controller->sort_unit_ranges();
    EXPECT_EQ(undo_points(), points);
}

TEST_F(AiRangeTableWindow, DeletionListsTheCheckedRangesElseTheCurrentOne) {
    set_ranges({range_entry("Weld"), range_entry(""), range_entry("Bolt")});
    // Row 2 is current, but all three ranges are checked, and the checks win over the current row:
    // the question lists all three.
    table()->setCurrentCell(2, 1);
    // The answer is queued before the call because the question is asked and answered inside it.
    prompter->buttons.push_back(QMessageBox::No);
    w->delete_selected_ai_range();
    ASSERT_EQ(prompter->asked.size(), 1u);
    EXPECT_EQ(prompter->asked.back().title, "Delete Unit Range");
    // A range with an empty name gets a placeholder in the list, so that the user still sees a
    // line for it.
    EXPECT_EQ(prompter->asked.back().text, "Delete the following 3 unit range(s)?\n• Weld\n• (unnamed)\n• Bolt");
    EXPECT_EQ(ranges().size(), 3);

    // With every mark off only the current row goes; the row after it becomes current.
    w->toggle_all_ai_range_checks();
    EXPECT_TRUE(w->ai_controller->get_checked_range_rows().isEmpty());
    table()->setCurrentCell(0, 1);
    prompter->buttons.push_back(QMessageBox::Yes);
    w->delete_selected_ai_range();
    EXPECT_EQ(prompter->asked.back().text, "Delete the following 1 unit range(s)?\n• Weld");
    EXPECT_EQ(names_of(ranges(), "name"), QStringList({"", "Bolt"}));
    // Row 0 was deleted, so the unnamed range moved up into its place and is the current one now.
    EXPECT_EQ(table()->currentRow(), 0);
    // The set was cut down to the names still listed.
    EXPECT_EQ(w->ai_unchecked_ranges, QSet<QString>({"", "Bolt"}));

    // With no range there is nothing to delete, and the user must not be asked at all.
    set_ranges({});
    const size_t asked = prompter->asked.size();
    w->delete_selected_ai_range();
    EXPECT_EQ(prompter->asked.size(), asked);
}

TEST_F(AiRangeTableWindow, SpaceTogglesTheSelectedRowsAndAPressBesideTheRowsClearsTheSelection) {
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    AIDataTableView *t = table();
    t->clearSelection();
    // Nothing is selected, so Space must leave the marks alone and not fall back to some row.
    QTest::keyClick(t, Qt::Key_Space);
    EXPECT_TRUE(w->ai_unchecked_ranges.isEmpty());
    // Select without Clear adds to the selection, and Rows widens it to the whole row. The two
    // calls together select rows 0 and 2 and skip row 1.
    t->selectionModel()->select(t->data_model()->index(0, 0),
                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    t->selectionModel()->select(t->data_model()->index(2, 0),
                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(t, Qt::Key_Space);
    // Rows 0 and 2 are "b" and "a". Row 1 is "A", which stays checked: marks tell case apart
    // although the sort does not.
    EXPECT_EQ(w->ai_unchecked_ranges, QSet<QString>({"b", "a"}));
    QTest::keyClick(t, Qt::Key_Space);
    EXPECT_TRUE(w->ai_unchecked_ranges.isEmpty());

    // The hidden card's table gets a size of its own so a press can land below the rows.
    t->setParent(nullptr);
    t->resize(400, 300);
    t->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(t));
    t->setCurrentCell(1, 1);
    ASSERT_EQ(t->selected_rows(), QList<int>({1}));
    // Mouse events of an item view arrive at its viewport, so the click is sent there and not to
    // the table itself. The point lies under the three rows.
    QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 280));
    EXPECT_TRUE(t->selected_rows().isEmpty());
    EXPECT_EQ(t->currentRow(), -1);
    // Hands the table back to its panel, which deletes it along with its other children; left
    // without a parent it would have no owner.
    t->setParent(w->ai_range_panel);
}

TEST_F(AiTablesWindow, StatusTableFollowsTheUnitsAndKeepsItsSelectionOnTheSameOrder) {
    w->unit_order = {"A", "B", "C"};
    w->refresh_ai_unit_status_table();
    AIDataTableView *t = w->ai_unit_status_table;
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(t->item(1, 3)->text(), "B");
    t->setCurrentCell(1, 3);
    // The order is unchanged, so the table only repaints and the selected row stays.
    w->refresh_ai_unit_status_table();
    EXPECT_EQ(t->selected_rows(), QList<int>({1}));

    // A check change through the table reaches the unchecked set; the targets follow it.
    t->item(1, 0)->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(w->ai_unchecked_units.contains("B"));
    // With no current unit the expected names can come from the marks alone.
    w->current_unit.clear();
    EXPECT_EQ(w->ai_controller->get_checked_unit_names(), QStringList({"A", "C"}));
    // B is off, so the first toggle checks every unit; with every unit checked the second one
    // turns them all off.
    w->toggle_all_ai_status_checks();
    EXPECT_TRUE(w->ai_unchecked_units.isEmpty());
    w->toggle_all_ai_status_checks();
    EXPECT_EQ(w->ai_controller->get_checked_unit_names(), QStringList());

    // A deleted unit leaves the set; a new order resets the table.
    w->unit_order = {"A", "C", "D"};
    w->refresh_ai_unit_status_table();
    EXPECT_TRUE(t->selected_rows().isEmpty());
    EXPECT_FALSE(w->ai_unchecked_units.contains("B"));
    EXPECT_TRUE(w->ai_unchecked_units.contains("A"));
    EXPECT_FALSE(t->data_model()->row_checked(0));
    EXPECT_EQ(w->ai_controller->sync_unchecked_from_table(), QSet<QString>({"A", "C"}));
}

TEST_F(AiTablesWindow, PartLabelTableEditsDeletesAndSorts) {
    // The labels are stored in exactly the reverse of the expected order, with file names in mixed
    // case.
    w->ai_part_labels = {label_entry("/v/Z.mp4", "b"), label_entry("/v/y.mp4", "A"), label_entry("/v/X.mp4", "a")};
    w->refresh_ai_part_label_table();
    AIDataTableView *t = table_of(w->ai_labeling_widgets);
    ASSERT_EQ(t->rowCount(), 3);

    AIDataTableModel *m = t->data_model();
    // A blank part name is not accepted, so the cell shows the stored "A" again.
    m->setData(m->index(1, 2), "  ", Qt::EditRole);
    EXPECT_EQ(t->item(1, 2)->text(), "A");
    m->setData(m->index(1, 2), "Bolt", Qt::EditRole);
    EXPECT_EQ(w->ai_part_labels.at(1).toMap().value("part_name"), "Bolt");
    // An edit in the table changes part_name only and leaves the label's name field as it was.
    EXPECT_EQ(w->ai_part_labels.at(1).toMap().value("name"), "A");
    // Puts the part name back, so the order expected after sorting is built from the original
    // names.
    m->setData(m->index(1, 2), "A", Qt::EditRole);

    // The case of the file names is ignored: X, y, Z. A comparison by character code would place y
    // after Z. The parts "a" and "A" tie when folded, and the label in X comes first although it
    // was stored last.
    w->sort_ai_part_labels();
    QStringList order;
    for (const QVariant &v : w->ai_part_labels)
        order << v.toMap().value("part_name").toString() + "@" + v.toMap().value("video_path").toString();
    EXPECT_EQ(order, QStringList({"a@/v/X.mp4", "A@/v/y.mp4", "b@/v/Z.mp4"}));

    // No mark on: the current row's label alone, with the same question for any count.
    t->setCurrentCell(1, 1);
    EXPECT_EQ(w->ai_controller->get_selected_part_label_row(), 1);
    prompter->buttons.push_back(QMessageBox::Yes);
    w->delete_selected_ai_part_label();
    EXPECT_EQ(prompter->asked.back().text, "Delete the selected part label?");
    ASSERT_EQ(w->ai_part_labels.size(), 2);
    // The label after the deleted one moved up to row 1 and became current, as in the range table.
    EXPECT_EQ(t->currentRow(), 1);
    // Part labels start unchecked, so the first toggle checks them all, the opposite of units and
    // ranges, which start checked.
    w->toggle_all_ai_part_label_checks();
    EXPECT_EQ(w->ai_controller->get_checked_part_label_rows(), QList<int>({0, 1}));
    // A rebuild clears the marks.
    w->refresh_ai_part_label_table();
    EXPECT_TRUE(w->ai_controller->get_checked_part_label_rows().isEmpty());
}

namespace {

// Makes one short real video for the whole suite, because the test needs a player that can load,
// seek and pause. The clip lives in a temporary directory that goes away with the suite.
class AiTabContextWindow : public AiTablesWindow {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        video_ = new QString(dir_->filePath("press.avi"));
        // Two seconds of a test picture leave room for the seek to 1000 ms below. If ffmpeg fails
        // the path is cleared, and the test stops at its first assert instead of waiting for a
        // video that cannot load.
        if (!qortest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=2", "-c:v", "ffv1", *video_}))
            video_->clear();
    }
    static void TearDownTestSuite() {
        // Only the path text is deleted here; deleting the QTemporaryDir removes the directory and
        // the clip in it.
        delete video_;
        delete dir_;
    }
    static QTemporaryDir *dir_;
    static QString *video_;
};
QTemporaryDir *AiTabContextWindow::dir_ = nullptr;
QString *AiTabContextWindow::video_ = nullptr;

} // namespace

TEST_F(AiTabContextWindow, EnteringTheTabPreviewsTheUnitsVideoAndEndsARangeDrawing) {
    ASSERT_FALSE(video_->isEmpty());
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // The file choice is queued first because the click asks for it. The new unit is then named
    // after the file without its extension: "press.avi" gives "press".
    prompter->files.push_back({*video_});
    w->btn_unit_add->click();
    ASSERT_EQ(w->current_unit, "press");
    // The window has shown the first picture (its own seeks to it are done).
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->mp->player->duration() > 0 && !w->mp->step_seek_in_flight; }, 20000));
    // Leaves the start of the video, so that position 0 after the tab change proves the preview
    // was shown. The wait accepts 900 ms and up, since a seek to 1000 need not land exactly there.
    w->mp->posMoveMedia(1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->mp->player->position() >= 900; }, 20000));
    w->set_ai_range_mode(QStringLiteral("add"));

    w->tabs->setCurrentWidget(w->ai_analysis_tab);
    // The drawing mode must be over as soon as the tab has changed, while the player gets time to
    // pause and seek because it works asynchronously.
    EXPECT_FALSE(w->ai_range_mode);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w->mp->player->playbackState() == QMediaPlayer::PausedState && w->mp->player->position() == 0; },
        20000))
        << int(w->mp->player->playbackState()) << " " << w->mp->player->position();
    EXPECT_EQ(w->ai_range_mode, std::nullopt);
    EXPECT_EQ(table_of(w->ai_range_widgets)->rowCount(), w->ai_unit_ranges.value("press").toList().size());

    // A unit without a video stops the player.
    w->tabs->setCurrentWidget(w->analysis_tab);
    w->unit_order.append("empty");
    // Subscripting creates a default entry, which is all this unit has; no video path is set for
    // it.
    w->units["empty"];
    w->current_unit = "empty";
    w->tabs->setCurrentWidget(w->ai_analysis_tab);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->mp->player->playbackState() == QMediaPlayer::StoppedState; }, 20000));
}

// ---- the hidden panels made when first needed

namespace {

// Derives from WindowTest directly, because the setup of AiTablesWindow would already make the
// panels. The tests here need them unmade at first, to compare what happens before and after.
class AiPanelsMadeLater : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        settle();
        ai = w->ai_controller;
        // Three units with an empty video path, so nothing is loaded into the player.
        for (const QString u : {"U1", "U2", "U3"}) {
            w->units[u] = {};
            w->Video_paths[u] = QString();
            w->unit_order.append(u);
        }
        w->refresh_unit_list(QStringLiteral("U1"));
        w->current_unit = QStringLiteral("U1");
    }
    // Every text the hidden panels show: captions, buttons, tips, column titles.
    static QStringList panel_texts(const CWidget &window) {
        QStringList out;
        // The casts to QWidget give the braced list one element type; the panel pointers may have
        // different types of their own.
        for (QWidget *panel : {static_cast<QWidget *>(window.ai_range_panel), static_cast<QWidget *>(window.ai_labeling_panel),
                               static_cast<QWidget *>(window.ai_unit_status_panel),
                               static_cast<QWidget *>(window.ai_workflow_panel),
                               static_cast<QWidget *>(window.ai_video_management_panel)}) {
            // A panel that was not made ends the walk with a single entry. The caller's check on
            // the size then fails, instead of a null pointer being used.
            if (!panel) return {QStringLiteral("missing")};
            // findChildren goes down through all levels, so the headers inside the tables are
            // included as well.
            for (QWidget *c : panel->findChildren<QWidget *>()) {
                QString text;
                if (auto *l = qobject_cast<QLabel *>(c)) text = l->text();
                else if (auto *b = qobject_cast<QAbstractButton *>(c)) text = b->text();
                else if (auto *h = qobject_cast<QHeaderView *>(c); h && h->orientation() == Qt::Horizontal)
                    for (int s = 0; s < h->count(); ++s) text += h->model()->headerData(s, h->orientation()).toString() + '|';
                out << c->objectName() + '=' + text + '/' + c->toolTip() + '/' + c->accessibleName();
            }
        }
        out.sort(); // a view's own parts are made in an order of their own
        return out;
    }
    AIController *ai = nullptr;
};

} // namespace

// Reading marks must give the same result with and without the tables. The test takes the targets
// and a project snapshot before the panels exist, repeats both after making them, and compares.
TEST_F(AiPanelsMadeLater, NotMadeAtStartRunsAndSavesReadTheSameMarksAsMadeOnes) {
    EXPECT_FALSE(w->ai_hidden_panels_made());
    EXPECT_EQ(w->ai_range_panel, nullptr);
    EXPECT_EQ(w->ai_unit_status_table, nullptr);
    EXPECT_EQ(w->ai_video_management_panel, nullptr);
    EXPECT_TRUE(w->ai_range_widgets.empty() && w->ai_video_widgets.empty() && w->ai_workflow_widgets.empty());

    // Marks of a unit and a range that are gone, beside live ones.
    w->ai_unchecked_units = {};
    // GONE is no unit of this window and must not reach a saved project; U2 is one and must stay.
    w->ai_unchecked_units.insert(QStringLiteral("GONE"), true);
    w->ai_unchecked_units.insert(QStringLiteral("U2"), true);
    w->ai_unit_ranges.insert(QStringLiteral("U1"), QVariantList{QVariantMap{{"name", "r1"}}, QVariantMap{{"name", "r2"}}});
    // The same pair for the ranges: r2 is listed in U1, "old" is not listed anywhere.
    w->ai_unchecked_ranges = {QStringLiteral("r2"), QStringLiteral("old")};
    const QStringList targets = ai->get_checked_unit_names();
    const qor::ProjectState unmade = w->build_project_state_snapshot();
    EXPECT_FALSE(w->ai_hidden_panels_made()); // reading marks makes nothing

    // The reads above may have dropped the dead names, so they are put in again. The panels are
    // then made from the same marks as the first snapshot.
    w->ai_unchecked_units.insert(QStringLiteral("GONE"), true);
    w->ai_unchecked_ranges.insert(QStringLiteral("old"));
    w->ensure_ai_hidden_panels();
    ASSERT_TRUE(w->ai_hidden_panels_made());
    EXPECT_EQ(ai->get_checked_unit_names(), targets);
    const qor::ProjectState made = w->build_project_state_snapshot();
    EXPECT_EQ(unmade.ai_unchecked_units, made.ai_unchecked_units);
    EXPECT_EQ(unmade.ai_unchecked_ranges, made.ai_unchecked_ranges);
    EXPECT_EQ(made.ai_unchecked_units, QStringList({"U2"}));
    EXPECT_EQ(made.ai_unchecked_ranges, QStringList({"r2"}));
    // Made, the tables hold the store's rows.
    EXPECT_EQ(w->ai_unit_status_table->rowCount(), 3);
    EXPECT_EQ(qor::widget_of<AIDataTableView>(w->ai_range_widgets, QStringLiteral("table"))->rowCount(), 2);
    QWidget *range_panel = w->ai_range_panel;
    // A second call must do nothing. Making new panels would leave pointers to the old ones
    // behind, so the panel has to be the same object.
    w->ensure_ai_hidden_panels();
    EXPECT_EQ(w->ai_range_panel, range_panel);
}

// Progress and button states are set while no widget exists to show them. They have to be
// remembered and put on the widgets when a toggle makes the panels.
TEST_F(AiPanelsMadeLater, ACheckToggleMakesThePanelsAndTheRunsSoFarShowOnThem) {
    ai->set_workflow_progress(40, -1, QStringLiteral("unit 2 of 5"));
    // No text is given this time, so the total moves from 40 to 45 while the earlier "unit 2 of 5"
    // stays.
    ai->set_workflow_progress(45, -1);
    ai->set_ai_action_buttons_enabled(false);
    EXPECT_FALSE(w->ai_hidden_panels_made());

    // A toggle changes what the status table holds: the table is made for it.
    ai->toggle_all_status_checks();
    ASSERT_TRUE(w->ai_hidden_panels_made());
    EXPECT_EQ(w->ai_unchecked_units.size(), 3); // every unit was checked: now none is
    const qor::WidgetMap &p = w->ai_workflow_widgets;
    EXPECT_EQ(qor::widget_of<QProgressBar>(p, QStringLiteral("bar_total"))->value(), 45);
    // The unit progress was given as -1, meaning not known. A QProgressBar whose minimum and
    // maximum are both 0 shows a busy bar instead of a share.
    EXPECT_EQ(qor::widget_of<QProgressBar>(p, QStringLiteral("bar_unit"))->maximum(), 0);
    EXPECT_EQ(qor::widget_of<QLabel>(p, QStringLiteral("lbl_status"))->text(), "unit 2 of 5");
    for (const char *key : {"btn_analyze", "btn_report", "btn_analyze_report"})
        EXPECT_FALSE(qor::widget_of<QAbstractButton>(w->ai_unit_status_widgets, QString::fromLatin1(key))->isEnabled()) << key;
    EXPECT_FALSE(qor::widget_of<QAbstractButton>(w->ai_range_widgets, QStringLiteral("btn_cycle"))->isEnabled());
    // With the panels made the same call has to reach the widgets directly.
    ai->set_ai_action_buttons_enabled(true);
    EXPECT_TRUE(qor::widget_of<QAbstractButton>(w->ai_range_widgets, QStringLiteral("btn_cycle"))->isEnabled());
}

// One window makes its panels and then changes the language, the other does it the other way
// round. Equal texts show that both ways translate the same captions, tips and column titles.
TEST_F(AiPanelsMadeLater, PanelsMadeAfterALanguageChangeReadAsPanelsMadeBefore) {
    auto before = std::make_unique<CWidget>();
    before->ensure_ai_hidden_panels();
    before->change_language(qor::i18n::kKorean);
    w->change_language(qor::i18n::kKorean);
    w->ensure_ai_hidden_panels();
    // The unit rows differ; the texts of the panels do not.
    const QStringList made_before = panel_texts(*before);
    // Guards the comparison: two lists that are nearly empty, or hold only the "missing" entry,
    // would match as well.
    EXPECT_GT(made_before.size(), 60);
    const QStringList made_after = panel_texts(*w);
    QStringList differ;
    // Runs to the end of the longer list. value() gives an empty text past the end of the shorter
    // one, so an extra entry shows up as a difference.
    for (qsizetype i = 0; i < std::max(made_before.size(), made_after.size()); ++i)
        if (made_before.value(i) != made_after.value(i)) differ << made_before.value(i) + " | " + made_after.value(i);
    EXPECT_TRUE(differ.isEmpty()) << differ.join('\n').toStdString();
    // Two windows left in English would also agree with each other, so one caption is checked to
    // have really changed.
    EXPECT_NE(qor::widget_of<QLabel>(w->ai_range_widgets, QStringLiteral("status"))->text(),
              QStringLiteral("Click Add and drag on the video to define a unit range."));
}
