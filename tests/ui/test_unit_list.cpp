// The unit list: cells and their texts, selection by mouse and check box, the
// double-click switch, drag reorder, the mode switch, and rename, delete and
// sort with their stores and undo points.
#include "app/controllers/ai_controller.h"
#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"
#include "app/media_player_fake.h"
#include "app/ui/ai_workflow_assistant_panel.h"
#include "app/ui/work_table_view.h"
#include "app/vidwork/schema.h"
#include "app/ui/unit_list_cells.h"
#include "app/vidwork/display_size.h"
#include "app/vidwork/stream_info.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QRubberBand>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>

namespace {

qor::WorkRow row(int cycle, double start, double interval, bool valid = true) {
    qor::WorkRow r;
    r.cycle = cycle;
    r.start = start;
    r.interval = interval;
    r.end = start + interval;
    r.valid = valid;
    return r;
}

class UnitListTest : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        settle();
        w->resize(1400, 900);
        w->show();
        settle();
        list = w->unit_list_widget;
    }
    // Units A, B, C, D (C has cycles 1..3), `current` current and alone selected.
    void make_units(const QStringList &names = {"A", "B", "C", "D"}, const QString &current = "A") {
        for (const QString &n : names) {
            w->units[n] = {};
            w->Video_paths[n] = QString();
            w->Video_rotations[n] = 0;
        }
        w->unit_order = names;
        if (w->units.contains("C")) w->units["C"] = {row(1, 0, 2), row(2, 2, 3), row(3, 5, 4)};
        w->refresh_unit_list(current);
        settle();
    }
    QList<int> selected_rows() const { return w->analysis_controller->get_selected_unit_rows(); }
    QPoint cell_point(int r, int c) const { return list->visualRect(list->model()->index(r, c)).center(); }
    void press(int r, int c, Qt::KeyboardModifiers mods = {}) {
        QTest::mousePress(list->viewport(), Qt::LeftButton, mods, cell_point(r, c));
    }
    void release(int r, int c) { QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, cell_point(r, c)); }
    void move_to(QPoint p) {
        QMouseEvent ev(QEvent::MouseMove, p, list->viewport()->mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &ev);
    }
    size_t undo_points() const { return w->undo_history ? w->undo_history->undo_stack().size() : 0; }

    UnitListView *list = nullptr;
};

TEST_F(UnitListTest, RowsShowCountsBadgesAndProxyTexts) {
    make_units({"A", "B", "C"});
    // A whole-list refresh makes the shown rows' cells in the same turn.
    w->units["D"] = {};
    w->Video_paths["D"] = "/v/D.mp4";
    w->Video_rotations["D"] = 0;
    w->unit_order << "D";
    w->refresh_unit_list("A");
    ASSERT_EQ(list->rowCount(), 4);
    EXPECT_TRUE(list->row_widgets_built(0));
    EXPECT_TRUE(list->row_widgets_built(3));

    const auto cell = [this](int r, int c) { return list->indexWidget(list->model()->index(r, c)); };
    const auto pixel = [](QWidget *x, int px) { return x->grab().toImage().pixelColor(px, x->height() / 2).name(); };
    w->units["B"] = {row(5, 0, 6.25), row(5, 6.25, 6.0)};  // 12.25 s rounds to even: 12.2
    w->ai_representative_cycles["B"] = 5;
    w->unit_order = {"A", "B", "D", "C"};
    w->refresh_unit_list("C");
    auto *moved = qobject_cast<UnitProcessCellWidget *>(cell(3, 1));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->name_label->text(), "C");
    EXPECT_EQ(list->item(3, 1)->text(), "C");
    EXPECT_EQ(list->item(2, 2)->text(), "-");
    EXPECT_EQ(list->item(3, 2)->text(), QStringLiteral("3 cycles"));
    EXPECT_EQ(selected_rows(), QList<int>{3});
    EXPECT_EQ(pixel(cell(3, 0), 1), "#b3261e");
    EXPECT_NE(pixel(cell(2, 0), 1), "#b3261e");
    w->unit_order = {"A", "B", "C", "D"};
    w->refresh_unit_list("A");
    EXPECT_EQ(list->item(2, 2)->text(), QStringLiteral("3 cycles"));
    EXPECT_EQ(list->item(0, 2)->text(), "-");
    EXPECT_EQ(list->item(1, 3)->text(), "C5 12.2s");
    EXPECT_EQ(list->item(0, 3)->text(), "-");
    EXPECT_EQ(list->item(3, 0)->text(), "4");
    EXPECT_FALSE(list->item(4, 0).has_value());

    auto *count = qobject_cast<UnitCycleClassifyCellWidget *>(list->indexWidget(list->model()->index(2, 2)));
    ASSERT_TRUE(count);
    EXPECT_EQ(count->objectName(), "unit_cycle_classify_cell_widget");
    EXPECT_EQ(count->count_label->text(), QStringLiteral("3 cycles"));
    count->set_progress(42);
    EXPECT_EQ(count->count_label->text(), "42%");
    count->set_progress(100);
    EXPECT_EQ(count->count_label->text(), QStringLiteral("3 cycles"));
    count->set_progress(-1);
    EXPECT_EQ(count->count_label->text(), QStringLiteral("3 cycles"));
    // The count speaks the language in force, in the list and in its chip.
    for (const auto &[language, text] : {std::pair{qor::i18n::kKorean, QString::fromUtf8("3개")},
                                         std::pair{qor::i18n::kChinese, QString::fromUtf8("3个")},
                                         std::pair{qor::i18n::kEnglish, QStringLiteral("3 cycles")}}) {
        w->change_language(language);
        EXPECT_EQ(list->item(2, 2)->text(), text) << language.toStdString();
        auto *chip = qobject_cast<UnitCycleClassifyCellWidget *>(list->indexWidget(list->model()->index(2, 2)));
        ASSERT_TRUE(chip);
        EXPECT_EQ(chip->count_label->text(), text) << language.toStdString();
    }

    auto *rep = qobject_cast<UnitRepCycleCellWidget *>(list->indexWidget(list->model()->index(1, 3)));
    ASSERT_TRUE(rep);
    EXPECT_TRUE(rep->badge->text().contains(">C5<"));
    EXPECT_TRUE(rep->badge->text().contains(">12.2s<"));
    EXPECT_EQ(rep->toolTip(), "Representative Cycle: Cycle 5 (T/T: 12.2s)");

    // A failed cycle classification shows "Fail" where no cycles are.
    w->ai_controller->_workflow_status["cycle"]["A"] = "failed";
    list->refresh_unit_by_name("A");
    auto *failed = qobject_cast<UnitCycleClassifyCellWidget *>(list->indexWidget(list->model()->index(0, 2)));
    EXPECT_EQ(failed->count_label->text(), "Fail");

    const QStringList names = {"unit_no_cell_widget", "unit_process_cell_widget", "unit_cycle_classify_cell_widget",
                               "unit_rep_cycle_cell_widget"};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(list->indexWidget(list->model()->index(0, c))->objectName(), names[c]);
    auto *active = qobject_cast<UnitProcessCellWidget *>(list->indexWidget(list->model()->index(0, 1)));
    auto *other = qobject_cast<UnitProcessCellWidget *>(list->indexWidget(list->model()->index(1, 1)));
    EXPECT_FALSE(active->active_badge->isHidden());
    EXPECT_TRUE(other->active_badge->isHidden());
}

TEST_F(UnitListTest, SingleClickSelectsDoubleClickSwitches) {
    make_units();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell_point(1, 1));
    EXPECT_EQ(selected_rows(), QList<int>{1});
    EXPECT_EQ(w->current_unit, "A");
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell_point(2, 1));
    EXPECT_EQ(w->current_unit, "C");
    EXPECT_EQ(w->ai_analysis_current_unit, "C");
    // A double click on a cell widget switches too.
    QTest::mouseDClick(list->indexWidget(list->model()->index(3, 3)), Qt::LeftButton);
    EXPECT_EQ(w->current_unit, "D");
    EXPECT_EQ(selected_rows(), QList<int>{3});
}

TEST_F(UnitListTest, NumberColumnAndCheckBoxToggleOneRow) {
    make_units();
    press(2, 0);
    release(2, 0);
    EXPECT_EQ(selected_rows(), (QList<int>{0, 2}));
    press(2, 0);
    EXPECT_EQ(selected_rows(), QList<int>{0});

    auto *no = qobject_cast<UnitNoCellWidget *>(list->indexWidget(list->model()->index(3, 0)));
    ASSERT_TRUE(no);
    no->check_box->click();
    EXPECT_EQ(selected_rows(), (QList<int>{0, 3}));
    EXPECT_EQ(list->item(3, 0)->checkState(), Qt::Checked);
    no = qobject_cast<UnitNoCellWidget *>(list->indexWidget(list->model()->index(3, 0)));
    no->check_box->click();
    EXPECT_EQ(selected_rows(), QList<int>{0});

    // The check state written through the model is the selection too.
    EXPECT_TRUE(list->model()->setData(list->model()->index(1, 0), true, Qt::CheckStateRole));
    EXPECT_TRUE(list->model()->setData(list->model()->index(2, 0), 2, Qt::CheckStateRole));
    EXPECT_EQ(selected_rows(), (QList<int>{0, 1, 2}));
    list->item(0, 0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(selected_rows(), (QList<int>{1, 2}));
    EXPECT_EQ(w->current_unit, "A");

    // Select All: all, then none.
    w->toggle_all_unit_checks();
    EXPECT_EQ(selected_rows().size(), 4);
    w->toggle_all_unit_checks();
    EXPECT_TRUE(selected_rows().isEmpty());
}

TEST_F(UnitListTest, PressDragReleaseRules) {
    make_units();
    w->toggle_all_unit_checks();
    list->selectionModel()->select(list->model()->index(3, 0),
                                   QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    ASSERT_EQ(selected_rows(), (QList<int>{0, 1, 2}));
    // A click on one row of a larger selection leaves it alone selected.
    press(1, 1);
    EXPECT_EQ(selected_rows(), (QList<int>{0, 1, 2}));
    release(1, 1);
    EXPECT_EQ(selected_rows(), QList<int>{1});

    // A press on a selected row followed by a drag moves the whole selection.
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const size_t before = undo_points();
    press(0, 1);
    const QRect last = list->visualRect(list->model()->index(3, 1));
    const QPoint below_middle(last.center().x(), last.top() + last.height() * 3 / 4);
    move_to(below_middle);
    EXPECT_TRUE(w->_unit_drag_active);
    ASSERT_TRUE(w->_unit_drop_indicator);
    EXPECT_EQ(w->_unit_drop_indicator->objectName(), "unit_drop_indicator");
    EXPECT_TRUE(w->_unit_drop_indicator->isVisible());
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, below_middle);
    EXPECT_EQ(w->unit_order, (QStringList{"C", "D", "A", "B"}));
    EXPECT_EQ(undo_points(), before + 1);
    EXPECT_FALSE(w->_unit_drop_indicator->isVisible());
    EXPECT_FALSE(w->_unit_drag_rows.has_value());
    EXPECT_EQ(w->current_unit, "A");
    EXPECT_EQ(w->analysis_controller->get_selected_unit_names(), (QStringList{"A", "B"}));

    // Dropping a block back on its own place records nothing.
    EXPECT_TRUE(w->analysis_controller->move_selected_units_to_row(2, QList<int>{2, 3}));
    EXPECT_EQ(undo_points(), before + 1);
    // A point exactly on a row's middle inserts before it.
    const QRect r1 = list->visualRect(list->model()->index(1, 1));
    EXPECT_EQ(w->analysis_controller->get_unit_drop_insert_row(QPoint(r1.center().x(), r1.top() + r1.height() / 2)), 1);
    EXPECT_EQ(w->analysis_controller->get_unit_drop_insert_row(QPoint(r1.center().x(), r1.bottom())), 2);
}

TEST_F(UnitListTest, ModeSwitchKeepsSelectionAndCurrentCell) {
    make_units();
    QItemSelectionModel *sm = list->selectionModel();
    sm->clearSelection();
    sm->select(list->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sm->select(list->model()->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sm->setCurrentIndex(list->model()->index(3, 3), QItemSelectionModel::NoUpdate);
    list->set_ai_analysis_mode(true);
    EXPECT_EQ(list->columnCount(), 6);
    EXPECT_TRUE(list->is_row_selected(1));
    EXPECT_TRUE(list->is_row_selected(3));
    EXPECT_FALSE(list->is_row_selected(0));
    EXPECT_EQ(list->currentRow(), 3);
    EXPECT_EQ(list->currentColumn(), 3);
    EXPECT_EQ(list->model()->headerData(5, Qt::Horizontal).toString(), QString::fromUtf8("❸ AI Analysis · Report"));
    EXPECT_EQ(list->indexWidget(list->model()->index(0, 4))->objectName(), "unit_preguide_cell_widget");
    EXPECT_EQ(list->indexWidget(list->model()->index(0, 5))->objectName(), "unit_ai_status_cell_widget");
    EXPECT_EQ(list->item(0, 4)->text(), "0 labels · No desc");
    EXPECT_EQ(list->item(0, 5)->text(), "Wait · Wait");
    EXPECT_EQ(list->verticalHeader()->defaultSectionSize(), w->scale_px(40));

    sm->setCurrentIndex(list->model()->index(3, 5), QItemSelectionModel::NoUpdate);
    list->set_ai_analysis_mode(false);
    EXPECT_EQ(list->columnCount(), 4);
    EXPECT_EQ(list->currentRow(), 3);
    EXPECT_EQ(list->currentColumn(), 3);
    EXPECT_EQ((QList<int>{1, 3}), selected_rows());
    EXPECT_EQ(list->model()->headerData(3, Qt::Horizontal).toString(), "Representative Cycle T/T");

    // The same mode again re-applies widths only.
    list->setHorizontalHeaderLabels({"x", "y", "z", "w"});
    list->set_ai_analysis_mode(false);
    EXPECT_EQ(list->model()->headerData(0, Qt::Horizontal).toString(), "x");
}

TEST_F(UnitListTest, TypedNameIsPendingUntilRefreshAndSetItemIgnoresOtherColumns) {
    make_units();
    QSignalSpy spy(list, &UnitListView::itemChanged);
    w->unit_list_rename_in_progress = true;  // keep the window from applying it
    list->setItem(1, 1, "Typed");
    list->setItem(1, 2, "ignored");
    EXPECT_EQ(list->item(1, 1)->text(), "Typed");
    EXPECT_EQ(spy.count(), 1);
    list->refresh_unit(1);
    EXPECT_EQ(list->item(1, 1)->text(), "B");
    w->unit_list_rename_in_progress = false;
}

TEST_F(UnitListTest, RenameMovesEveryStoreAndIsOneUndoStep) {
    make_units({"A", "B", "C", "D"}, "C");
    w->Video_paths["C"] = "/v/c.mp4";
    w->Video_rotations["C"] = 90;
    w->unit_line_assignments["C"] = {"L", "M", "S"};
    w->ai_reports["C"] = "<p>r</p>";
    w->ai_report_order = {"A", "C"};
    w->ai_analysis_timestamps["C"] = "t";
    w->ai_unchecked_units["C"] = true;
    w->unit_work_areas["C"] = {0.1, 0.1, 0.5, 0.5};
    w->ai_cycle_classified["C"] = true;
    w->ai_representative_cycles["C"] = 2;
    w->process_descriptions["C"] = "desc";
    w->ai_controller->_workflow_status["analysis"]["C"] = "running";
    w->ai_unit_ranges["C"] = QVariantList{QVariantMap{{"name", "C"}, {"target_type", "worker"}}};
    w->ai_part_labels = {QVariantMap{{"unit_name", "C"}, {"part_name", "p"}}};
    w->ai_report_context["C"] = QVariantMap{{"process_desc", "x"}};

    const size_t before = undo_points();
    ASSERT_TRUE(w->analysis_controller->rename_unit("C", "  Cnew "));
    EXPECT_EQ(undo_points(), before + 1);
    EXPECT_EQ(w->unit_order, (QStringList{"A", "B", "Cnew", "D"}));
    EXPECT_EQ(w->current_unit, "Cnew");
    EXPECT_FALSE(w->units.contains("C"));
    ASSERT_EQ(w->units.value("Cnew").size(), 3u);
    for (const auto &r : w->units.value("Cnew")) EXPECT_EQ(r.unit, "Cnew");
    EXPECT_EQ(w->Video_paths.value("Cnew"), "/v/c.mp4");
    EXPECT_EQ(w->Video_rotations.value("Cnew"), 90);
    EXPECT_EQ(w->unit_line_assignments.value("Cnew").line, "L");
    EXPECT_EQ(w->ai_reports.value("Cnew"), "<p>r</p>");
    EXPECT_EQ(w->ai_report_order, (QStringList{"A", "Cnew"}));
    EXPECT_EQ(w->ai_analysis_timestamps.value("Cnew"), "t");
    EXPECT_TRUE(w->ai_unchecked_units.contains("Cnew"));
    EXPECT_TRUE(w->unit_work_areas.contains("Cnew"));
    EXPECT_TRUE(w->ai_cycle_classified.value("Cnew"));
    EXPECT_EQ(w->ai_representative_cycles.value("Cnew"), 2);
    EXPECT_EQ(w->process_descriptions.value("Cnew"), "desc");
    EXPECT_EQ(w->ai_controller->_workflow_status.value("analysis").value("Cnew"), "running");
    EXPECT_FALSE(w->ai_controller->_workflow_status.value("analysis").contains("C"));
    EXPECT_EQ(w->ai_unit_ranges.value("Cnew").toList().value(0).toMap().value("name").toString(), "Cnew");
    EXPECT_FALSE(w->ai_unit_ranges.contains("C"));
    EXPECT_EQ(w->ai_part_labels.value(0).toMap().value("unit_name").toString(), "Cnew");
    EXPECT_TRUE(w->ai_report_context.contains("Cnew"));
    EXPECT_EQ(list->item(2, 1)->text(), "Cnew");

    // A taken name (any case) gets a suffix; a case change alone is allowed.
    ASSERT_TRUE(w->analysis_controller->rename_unit("Cnew", "a"));
    EXPECT_EQ(w->unit_order, (QStringList{"A", "B", "a_1", "D"}));
    ASSERT_TRUE(w->analysis_controller->rename_unit("A", "a"));
    EXPECT_EQ(w->unit_order.first(), "a");

    // Reserved and invalid names are refused with a message.
    const size_t points = undo_points();
    for (const QString &bad : {QString("summary"), QString("x:y"), QString(32, QChar('n'))}) {
        const size_t asked = prompter->asked.size();
        EXPECT_FALSE(w->analysis_controller->rename_unit("B", bad)) << bad.toStdString();
        EXPECT_EQ(prompter->asked.size(), asked + 1);
    }
    EXPECT_TRUE(w->units.contains("B"));
    EXPECT_EQ(undo_points(), points);
    EXPECT_FALSE(w->analysis_controller->rename_unit("nope", "x"));

    // Undo puts the old name back.
    ASSERT_TRUE(w->undo_history);
    w->undo_history->undo_table_action();
    EXPECT_EQ(w->unit_order, (QStringList{"A", "B", "a_1", "D"}));
}

TEST_F(UnitListTest, RenameDialogTargets) {
    make_units();
    QItemSelectionModel *sm = list->selectionModel();
    sm->select(list->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w->btn_unit_rename_clicked();
    ASSERT_FALSE(prompter->asked.empty());
    EXPECT_EQ(prompter->asked.back().text, "Please select exactly one process to rename.");
    sm->clearSelection();
    prompter->texts.push_back(QString("Renamed"));
    w->btn_unit_rename_clicked();
    EXPECT_EQ(prompter->asked.back().kind, "getText");
    EXPECT_EQ(prompter->asked.back().text, "\"A\" rename to:");
    EXPECT_EQ(w->unit_order.first(), "Renamed");
    EXPECT_EQ(w->current_unit, "Renamed");

    // A name typed into the list that fails reverts the row.
    list->setItem(1, 1, "Summary");
    EXPECT_EQ(list->item(1, 1)->text(), "B");
    EXPECT_TRUE(w->units.contains("B"));
}

TEST_F(UnitListTest, DeleteDropsStoresAndPicksTheNextCurrent) {
    struct Case {
        QString current;
        QString deleted;
        QString next;
    };
    const Case cases[] = {{"C", "A", "D"}, {"C", "C", "D"}, {"D", "D", "C"}, {"A", "B", "A"}};
    for (const Case &c : cases) {
        w->units.clear();
        w->unit_order.clear();
        make_units({"A", "B", "C", "D"}, c.current);
        w->process_descriptions[c.deleted] = "d";
        w->ai_controller->_workflow_status["cycle"][c.deleted] = "failed";
        w->ai_report_order = {c.deleted};
        const int r = static_cast<int>(w->unit_order.indexOf(c.deleted));
        list->selectionModel()->clearSelection();
        list->selectionModel()->select(list->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const size_t before = undo_points();
        prompter->buttons.push_back(QMessageBox::Yes);
        w->btn_unit_remove_clicked();
        EXPECT_EQ(undo_points(), before + 1);
        EXPECT_FALSE(w->units.contains(c.deleted));
        EXPECT_FALSE(w->unit_order.contains(c.deleted));
        EXPECT_FALSE(w->process_descriptions.contains(c.deleted));
        EXPECT_TRUE(w->ai_report_order.isEmpty());
        EXPECT_FALSE(w->ai_controller->_workflow_status.value("cycle").contains(c.deleted));
        EXPECT_EQ(w->current_unit, c.next) << c.current.toStdString() << " " << c.deleted.toStdString();
        EXPECT_EQ(w->analysis_controller->get_selected_unit_names(), QStringList{c.next});
    }
    // No: nothing happens. Nothing selected: no question.
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    prompter->buttons.push_back(QMessageBox::No);
    const qsizetype n = w->unit_order.size();
    w->btn_unit_remove_clicked();
    EXPECT_EQ(w->unit_order.size(), n);
    list->selectionModel()->clearSelection();
    const size_t asked = prompter->asked.size();
    w->btn_unit_remove_clicked();
    EXPECT_EQ(prompter->asked.size(), asked);

    // Deleting every unit leaves nothing current and an empty work table,
    // emptied without selection reactions.
    w->select_unit("C");
    WorkTableView *table = w->TableWidget_QOR;
    ASSERT_EQ(table->verticalHeader()->count(), 3);
    table->selectRow(1);
    w->toggle_all_unit_checks();
    QSignalSpy selection(table, &WorkTableView::itemSelectionChanged);
    prompter->buttons.push_back(QMessageBox::Yes);
    w->btn_unit_remove_clicked();
    EXPECT_TRUE(w->unit_order.isEmpty());
    EXPECT_TRUE(w->current_unit.isEmpty());
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_EQ(table->verticalHeader()->count(), 0);
    EXPECT_TRUE(table->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(selection.count(), 0);
}

// After a table edit the unit's row shows the new cycle count and
// representative, the failed detection mark goes, and the assistant panel is
// redrawn; a delete that removes the last cycle takes them away again.
TEST_F(UnitListTest, TableEditsRefreshTheUnitRowAndDropTheFailedMark) {
    make_units({"A", "B"}, "A");
    w->units["A"] = {row(0, 0, 2), row(0, 2, 3), row(0, 5, 55)};
    w->ai_controller->_workflow_status["cycle"]["A"] = "failed";
    w->dataupdate();
    w->refresh_unit_list("A");
    settle();
    auto count_text = [&] {
        auto *c = qobject_cast<UnitCycleClassifyCellWidget *>(list->indexWidget(list->model()->index(0, 2)));
        return c ? c->count_label->text() : QString("no cell");
    };
    auto rep_text = [&] {
        auto *c = qobject_cast<UnitRepCycleCellWidget *>(list->indexWidget(list->model()->index(0, 3)));
        return c ? c->badge->text() : QString("no cell");
    };
    ASSERT_EQ(count_text(), "Fail");
    // The assistant follows while it is shown (a hidden one catches up as
    // AI Analysis shows it).
    w->tabs->setCurrentWidget(w->ai_analysis_tab);
    settle();
    ASSERT_TRUE(w->ai_workflow_assistant_panel && w->ai_workflow_assistant_panel->isVisible());
    w->ai_workflow_assistant_panel->lbl_unit_badge->setText("stale");

    WorkTableView *table = w->TableWidget_QOR;
    table->item(1, qor::COL_CYCLE)->setText("4");
    EXPECT_EQ(w->units["A"][1].cycle, 4);
    EXPECT_EQ(count_text(), QStringLiteral("1 cycle"));
    EXPECT_TRUE(rep_text().contains(">C4<")) << rep_text().toStdString();
    EXPECT_FALSE(w->ai_controller->_workflow_status.value("cycle").contains("A"));
    EXPECT_EQ(w->ai_workflow_assistant_panel->lbl_unit_badge->text(), "A");

    table->clearSelection();
    table->selectionModel()->select(table->model()->index(1, qor::COL_CYCLE), QItemSelectionModel::Select);
    w->analysis_controller->delete_selected_rows();
    EXPECT_EQ(count_text(), "-");
    EXPECT_EQ(rep_text(), "-");
    EXPECT_FALSE(w->ai_cycle_classified.contains("A"));
}

// Escape in area mode leaves it everywhere: the shared drag, the area
// button, the row's drawing look, the status text and the assistant panel.
TEST_F(UnitListTest, EscapeInAreaModeResetsDragButtonRowStatusAndAssistant) {
    make_units({"A", "B"}, "A");
    auto *area_button = new QPushButton(w);
    w->btn_auto_classify_area = area_button;
    w->analysis_area_mode = true;
    area_button->setText("Cancel");
    w->ai_range_drag_origin = QPoint(3, 4);
    w->ai_range_rubber_band->show();
    list->update_area_selection_mode_visuals(true, "A");
    auto *cell = qobject_cast<UnitCycleClassifyCellWidget *>(list->indexWidget(list->model()->index(0, 2)));
    ASSERT_TRUE(cell && cell->is_setting_area);
    // The assistant follows while it is shown (a hidden one catches up as
    // AI Analysis shows it).
    w->tabs->setCurrentWidget(w->ai_analysis_tab);
    settle();
    ASSERT_TRUE(w->ai_workflow_assistant_panel && w->ai_workflow_assistant_panel->isVisible());
    w->ai_workflow_assistant_panel->lbl_unit_badge->setText("stale");
    ASSERT_TRUE(w->lbl_auto_classify_status && w->ai_range_rubber_band);
    w->lbl_auto_classify_status->setText("Drag a box");

    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(w->analysis_controller->handle_keypress(&esc));
    EXPECT_FALSE(w->analysis_area_mode);
    EXPECT_FALSE(w->ai_range_drag_origin.has_value());
    EXPECT_FALSE(w->ai_range_rubber_band->isVisible());
    EXPECT_EQ(area_button->text(), "Work Area");
    EXPECT_FALSE(cell->is_setting_area);
    EXPECT_EQ(w->lbl_auto_classify_status->text(), "Ready");
    EXPECT_EQ(w->ai_workflow_assistant_panel->lbl_unit_badge->text(), "A");
    w->btn_auto_classify_area = nullptr;
}

TEST_F(UnitListTest, SortAlternatesAndRecordsAPointEachTime) {
    make_units({"b", "C", "a"}, "C");
    const size_t before = undo_points();
    w->sort_units_by_name();
    EXPECT_EQ(w->unit_order, (QStringList{"a", "b", "C"}));
    EXPECT_EQ(w->current_unit, "C");
    EXPECT_EQ(w->analysis_controller->get_selected_unit_names(), QStringList{"C"});
    w->sort_units_by_name();
    EXPECT_EQ(w->unit_order, (QStringList{"C", "b", "a"}));
    EXPECT_EQ(undo_points(), before + 2);
    w->undo_history->undo_table_action();
    EXPECT_EQ(w->unit_order, (QStringList{"a", "b", "C"}));
}

TEST_F(UnitListTest, PlayerFollowsTheUnitOnSwitchAndRename) {
    const QString video = dirs.appDir() + "/a.mp4";
    ASSERT_TRUE(qortest::runFfmpeg({"-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-pix_fmt",
                                    "yuv420p", video}));
    make_units({"A", "B", "C"}, "B");
    w->Video_paths["A"] = video;
    w->Video_paths["C"] = video;
    // The player is watched through a scripted backend.
    qor::MediaPlayerBackend *real = w->mp->player;
    qor::FakeMediaPlayerBackend fake;
    w->mp->player = &fake;
    w->select_unit("A");
    EXPECT_EQ(fake.source(), QUrl::fromLocalFile(video));
    // A unit without a video leaves the player stopped, not on A's video.
    const int stops = fake.stop_calls;
    w->select_unit("B");
    EXPECT_GT(fake.stop_calls, stops);
    EXPECT_EQ(fake.playbackState(), QMediaPlayer::StoppedState);
    EXPECT_TRUE(w->lbl_playlist->text().isEmpty());
    // Renaming another unit makes it current and puts its video in the player.
    fake.setSource(QUrl());
    ASSERT_TRUE(w->analysis_controller->rename_unit("C", "C2"));
    EXPECT_EQ(w->current_unit, "C2");
    EXPECT_EQ(fake.source(), QUrl::fromLocalFile(video));
    w->mp->player = real;
}

// A unit switch opens no video file on this thread: the player reads the
// new file's rate and picture size on a thread of its own and takes them
// when they come.
TEST_F(UnitListTest, UnitSwitchOpensNoVideoOnTheGuiThread) {
    const QString a = dirs.appDir() + "/switch_a.mp4";
    const QString b = dirs.appDir() + "/switch_b.mp4";
    ASSERT_TRUE(qortest::runFfmpeg({"-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-pix_fmt",
                                    "yuv420p", a}));
    ASSERT_TRUE(qortest::runFfmpeg({"-y", "-f", "lavfi", "-i", "testsrc=size=80x48:rate=25:duration=1", "-pix_fmt",
                                    "yuv420p", b}));
    make_units({"A", "B", "C"}, "C");
    w->Video_paths["A"] = a;
    w->Video_paths["B"] = b;
    qor::MediaPlayerBackend *real = w->mp->player;
    qor::FakeMediaPlayerBackend fake;
    w->mp->player = &fake;
    auto on_gui = std::make_shared<std::atomic<int>>(0);
    auto off_gui = std::make_shared<std::atomic<int>>(0);
    qor::vidwork::set_stream_info_read_probe([on_gui, off_gui, gui = QThread::currentThread()] {
        ++*(QThread::currentThread() == gui ? on_gui : off_gui);
    });
    struct Restore {
        CWidget *w;
        qor::MediaPlayerBackend *real;
        ~Restore() {
            qor::vidwork::set_stream_info_read_probe(nullptr);
            w->mp->player = real;
        }
    } restore{w, real};

    w->select_unit("A");
    EXPECT_EQ(fake.source(), QUrl::fromLocalFile(a));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->mp->estimated_fps == 10.0; }, 20000));
    w->select_unit("B");
    EXPECT_EQ(fake.source(), QUrl::fromLocalFile(b));
    // The new file's rate and size come from the player's read, without a
    // wait here; steps then go on the new file's frames.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->mp->stream_info_read && w->mp->estimated_fps == 25.0; }, 20000));
    EXPECT_EQ(w->mp->step_target(0, 1), 40);
    EXPECT_EQ(qor::known_display_video_size(b), QSizeF(80, 48));
    EXPECT_EQ(*on_gui, 0) << "a video file was opened on the GUI thread";
    EXPECT_GE(*off_gui, 2);
}

// A refresh builds the cells with no sheet of their own (each would be parsed
// and would style its widget alone: that made the load of a big project
// stall); the list's one sheet draws their states, and a change of state
// restyles the cell it changes.
TEST_F(UnitListTest, CellsHaveNoSheetsOfTheirOwnAndStillDrawTheirStates) {
    make_units();
    w->unit_work_areas["B"] = {0.1, 0.1, 0.5, 0.5};
    list->set_ai_analysis_mode(true);
    w->refresh_unit_list("A");
    settle();
    const auto own_sheets = [this] {
        QStringList named;
        for (const QWidget *x : list->viewport()->findChildren<QWidget *>())
            if (!x->styleSheet().isEmpty()) named << x->objectName();
        return named.join(QLatin1Char(' ')).toStdString();
    };
    EXPECT_EQ(own_sheets(), "");
    EXPECT_TRUE(list->styleSheet().isEmpty());

    const auto cell = [this](int r, int c) { return list->indexWidget(list->model()->index(r, c)); };
    const auto pixel = [](QWidget *x, int px) { return x->grab().toImage().pixelColor(px, x->height() / 2).name(); };
    // The current unit's number cell has the red edge.
    EXPECT_EQ(pixel(cell(0, 0), 1), "#b3261e");
    EXPECT_NE(pixel(cell(1, 0), 1), "#b3261e");
    w->select_unit("B");
    settle();
    EXPECT_EQ(pixel(cell(1, 0), 1), "#b3261e");
    EXPECT_NE(pixel(cell(0, 0), 1), "#b3261e");

    // The area button with an area, while one is drawn, and without; the chips.
    auto *b = qobject_cast<UnitCycleClassifyCellWidget *>(cell(1, 2));
    auto *a = qobject_cast<UnitCycleClassifyCellWidget *>(cell(0, 2));
    auto *c = qobject_cast<UnitCycleClassifyCellWidget *>(cell(2, 2));
    auto *pills = qobject_cast<UnitAIStatusCellWidget *>(cell(0, 5));
    ASSERT_TRUE(a && b && c && pills);
    EXPECT_EQ(pixel(b->area_button, 2), "#e0f2fe");
    EXPECT_EQ(pixel(a->area_button, 2), "#ffffff");
    list->update_area_selection_mode_visuals(true, "B");
    EXPECT_EQ(pixel(b->area_button, 2), "#fef3c7");
    list->update_area_selection_mode_visuals(false, "B");
    EXPECT_EQ(pixel(b->area_button, 2), "#e0f2fe");
    EXPECT_EQ(pixel(c->count_label, 2), "#f0f9ff");
    c->set_progress(42);
    EXPECT_EQ(pixel(c->count_label, 2), "#fffbeb");
    EXPECT_EQ(pixel(pills->analysis_pill, 2), "#f8fafc");
    EXPECT_EQ(own_sheets(), "");
}

// Cells exist for the rows on screen only, made and dropped in the turn that
// scrolls; the model names every row's cells, shown or not, in the language
// in force.
TEST_F(UnitListTest, CellsOnlyForRowsInViewAndEveryRowNamed) {
    QStringList names;
    for (int i = 0; i < 500; ++i) names << QString("u%1").arg(i);
    make_units(names, "u0");
    w->unit_work_areas["u250"] = {0.1, 0.1, 0.5, 0.5};
    w->units["u499"] = {row(1, 0, 2), row(2, 2, 3)};
    list->set_ai_analysis_mode(true);
    w->refresh_unit_list("u0");
    const int columns = list->columnCount();
    ASSERT_EQ(columns, 6);
    const auto rows_with_cells = [&] {
        QList<int> rows;
        for (int r = 0; r < list->rowCount(); ++r)
            for (int c = 0; c < columns; ++c)
                if (list->indexWidget(list->model()->index(r, c))) {
                    rows << r;
                    break;
                }
        return rows;
    };
    const auto rows_in_view = [&] {
        QList<int> rows;
        for (int r = 0; r < list->rowCount(); ++r)
            if (list->visualRect(list->model()->index(r, 0)).intersects(list->viewport()->rect())) rows << r;
        return rows;
    };
    ASSERT_FALSE(rows_in_view().isEmpty());
    EXPECT_LT(rows_in_view().size(), 100);
    EXPECT_EQ(rows_with_cells(), rows_in_view());
    for (int r : rows_in_view())
        for (int c = 0; c < columns; ++c) ASSERT_TRUE(list->indexWidget(list->model()->index(r, c))) << r << "," << c;

    list->scrollToBottom();
    EXPECT_TRUE(rows_in_view().contains(499));
    EXPECT_EQ(rows_with_cells(), rows_in_view());
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    EXPECT_TRUE(rows_in_view().contains(250));
    EXPECT_EQ(rows_with_cells(), rows_in_view());
    // The cells of the rows that left are gone, not only unhooked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(list->viewport()->findChildren<UnitCellWidgetBase *>(Qt::FindDirectChildrenOnly).size(),
              rows_in_view().size() * columns);

    // Every row has its names, through the list's accessible table as a
    // screen reader asks, whether its row is on screen or not.
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(table && table->tableInterface());
    const auto name_of = [&](int r, int c) {
        QAccessibleInterface *cell = table->tableInterface()->cellAt(r, c);
        return cell ? cell->text(QAccessible::Name) : QString();
    };
    QSet<QString> area_names;
    for (const QString &language : {qor::i18n::kKorean, qor::i18n::kChinese, qor::i18n::kEnglish}) {
        SCOPED_TRACE(language.toStdString());
        w->change_language(language);
        for (int r = 0; r < list->rowCount(); ++r)
            for (int c = 0; c < columns; ++c)
                ASSERT_FALSE(list->model()->index(r, c).data(Qt::AccessibleTextRole).toString().isEmpty())
                    << r << "," << c;
        using qor::i18n::tr_ui;
        EXPECT_EQ(name_of(0, 1), "u0");
        EXPECT_EQ(name_of(7, 0), "8");
        EXPECT_EQ(list->model()->index(0, 1).data(Qt::AccessibleDescriptionRole).toString(),
                  tr_ui("lbl_unit_status_active"));
        EXPECT_TRUE(list->model()->index(1, 1).data(Qt::AccessibleDescriptionRole).toString().isEmpty());
        EXPECT_EQ(name_of(499, 2), tr_ui("btn_unit_set_area") + ", " + unit_cycle_count_text(2));
        EXPECT_EQ(name_of(3, 2), tr_ui("btn_unit_set_area") + ", -");
        EXPECT_EQ(name_of(499, 3), unit_rep_cycle_tip(list->source, "u499"));
        EXPECT_TRUE(name_of(499, 3).contains("2")) << name_of(499, 3).toStdString();
        // The AI status cell: both states, in the words of the language in force.
        const QString waiting = tr_ui("lbl_ai_workflow_waiting");
        EXPECT_EQ(name_of(0, 5), tr_ui("acc_unit_ai_status", std::nullopt, {{"analysis", waiting}, {"report", waiting}}));
        if (language == qor::i18n::kEnglish) EXPECT_EQ(name_of(0, 5), "AI Analysis: Waiting, AI Report: Waiting");
        if (language != qor::i18n::kKorean)
            EXPECT_FALSE(name_of(0, 5).contains(QRegularExpression(QStringLiteral("[\\x{AC00}-\\x{D7A3}]"))))
                << name_of(0, 5).toStdString();
        area_names.insert(name_of(250, 2));
        EXPECT_EQ(name_of(250, 2), tr_ui("btn_unit_area_set") + ", -");
        // A cell on screen shows what its name says (the whole of a cut text).
        auto *shown = qobject_cast<UnitCycleClassifyCellWidget *>(list->indexWidget(list->model()->index(250, 2)));
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->area_button->full_text() + ", " + shown->count_label->text(), name_of(250, 2));
    }
    EXPECT_EQ(area_names.size(), 3) << "the names follow the language";

    // A classification's progress: shown by the count cell and named, also
    // for a cell made when its row comes back into view.
    list->set_unit_classify_progress("u499", 42);
    EXPECT_EQ(name_of(499, 2), "Set Area, 42%");
    list->scrollToBottom();
    auto *running = qobject_cast<UnitCycleClassifyCellWidget *>(list->indexWidget(list->model()->index(499, 2)));
    ASSERT_TRUE(running);
    EXPECT_EQ(running->count_label->text(), "42%");
    list->set_unit_classify_progress("u499", 100);
    EXPECT_EQ(running->count_label->text(), unit_cycle_count_text(2));
    EXPECT_EQ(name_of(499, 2), "Set Area, " + unit_cycle_count_text(2));
}

// A refresh that selects a unit far from where the list stood makes the
// cells of the rows around that unit, once, and none where the list was.
TEST_F(UnitListTest, ARefreshMakesCellsOnlyWhereTheListComesToRest) {
    QStringList names;
    for (int i = 0; i < 300; ++i) names << QString("u%1").arg(i);
    make_units(names, "u0");
    w->refresh_unit_list("u0");
    ASSERT_EQ(list->verticalScrollBar()->value(), 0);
    struct CellCounter : QObject {
        int made = 0;
        bool eventFilter(QObject *, QEvent *e) override {
            // Sent once a child is whole (ChildAdded comes from inside its
            // constructor, before it is a cell).
            if (e->type() == QEvent::ChildPolished)
                made += qobject_cast<UnitCellWidgetBase *>(static_cast<QChildEvent *>(e)->child()) != nullptr;
            return false;
        }
    } counter;
    list->viewport()->installEventFilter(&counter);
    for (const char *target : {"u250", "u3", "u251"}) {
        SCOPED_TRACE(target);
        counter.made = 0;
        w->refresh_unit_list(QString::fromLatin1(target));
        QList<int> in_view;
        for (int r = 0; r < list->rowCount(); ++r)
            if (list->visualRect(list->model()->index(r, 0)).intersects(list->viewport()->rect())) in_view << r;
        EXPECT_TRUE(in_view.contains(static_cast<int>(names.indexOf(QString::fromLatin1(target)))));
        EXPECT_EQ(list->currentRow(), names.indexOf(QString::fromLatin1(target)));
        EXPECT_EQ(counter.made, in_view.size() * list->columnCount());
    }
    list->viewport()->removeEventFilter(&counter);
}

// Cells are put while the viewport is hidden, so that they show with it.
// Whatever way they are made (a refresh, a scroll, the AI columns, one row's
// refresh), the list and every cell in view are shown at the end, and the
// keyboard stays where it was.
TEST_F(UnitListTest, CellsMadeInABatchAreShownAndLeaveTheFocusWhereItWas) {
    QStringList names;
    for (int i = 0; i < 200; ++i) names << QString("u%1").arg(i);
    make_units(names, "u0");
    const auto all_shown = [&](const char *step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(list->viewport()->isVisible());
        int cells = 0;
        for (int r = 0; r < list->rowCount(); ++r)
            for (int c = 0; c < list->columnCount(); ++c)
                if (QWidget *cell = list->indexWidget(list->model()->index(r, c))) {
                    ++cells;
                    EXPECT_TRUE(cell->isVisible()) << r << "," << c;
                }
        EXPECT_GT(cells, 0);
    };
    w->refresh_unit_list("u120");
    all_shown("refresh");
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + 7 * list->rowHeight(0));
    all_shown("scroll");
    list->set_ai_analysis_mode(true);
    all_shown("AI columns");
    list->refresh_unit(list->rowAt(0) + 1);
    all_shown("one row");

    // A widget of the viewport that holds the keyboard (as an item editor
    // would) keeps it through refreshes and scrolls.
    w->activateWindow();
    QLineEdit editor(list->viewport());
    editor.show();
    editor.setFocus();
    ASSERT_EQ(QApplication::focusWidget(), &editor);
    list->refresh_unit(list->rowAt(0) + 1);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + 3 * list->rowHeight(0));
    w->refresh_unit_list("u150");
    EXPECT_EQ(QApplication::focusWidget(), &editor);
    all_shown("with an editor");
}

// A replaced or dropped cell is deleted only once the loop turns; until then
// none of them is seen, neither where its row is nor at the corner where a
// cell made before the rows were laid out sits.
TEST_F(UnitListTest, ReplacedCellsLeaveNothingOnScreen) {
    make_units({"A", "B", "C"}, "A");
    list->set_ai_analysis_mode(true);
    w->refresh_unit_list("A");
    list->refresh_unit(0);
    list->refresh_unit_by_name("B");
    list->set_ai_analysis_mode(false);
    list->set_ai_analysis_mode(true);
    list->refresh_unit(2);
    QSet<QWidget *> hooked;
    for (int r = 0; r < list->rowCount(); ++r)
        for (int c = 0; c < list->columnCount(); ++c)
            if (QWidget *cell = list->indexWidget(list->model()->index(r, c))) hooked.insert(cell);
    EXPECT_EQ(hooked.size(), 3 * 6);
    for (QWidget *x : list->viewport()->findChildren<UnitCellWidgetBase *>(Qt::FindDirectChildrenOnly))
        if (x->isVisibleTo(list->viewport())) EXPECT_TRUE(hooked.contains(x)) << x->metaObject()->className();
}

} // namespace

// The area button follows the display's state, a refresh with nothing changed
// leaves it as it is, and one squeezed to its icon stays so.
TEST_F(UnitListTest, AreaButtonFollowsTheDisplayAndKeepsItsFit) {
    QPushButton *b = w->btn_toggle_area_display;
    ASSERT_NE(b, nullptr);
    const auto full_text = [b] { return b->property("qor_compact").toBool() ? b->property("qor_full_text").toString() : b->text(); };
    w->show_work_area = true;
    w->update_area_display_button();
    EXPECT_EQ(full_text(), QStringLiteral("Area View"));
    EXPECT_EQ(b->property("area_display").toString(), "shown");
    EXPECT_EQ(b->palette().color(QPalette::Button).name(), "#e0f2fe");
    w->toggle_area_display();
    EXPECT_EQ(full_text(), QStringLiteral("Hide Area"));
    EXPECT_EQ(b->toolTip(), QStringLiteral("Work area hidden (click to show)"));
    EXPECT_EQ(b->property("area_display").toString(), "hidden");
    EXPECT_EQ(b->palette().color(QPalette::Button).name(), "#ffffff");

    // Squeezed, the row's buttons give up their texts; asking again keeps them so.
    w->unit_list_title_row->resize(60, w->unit_list_title_row->height());
    w->fit_unit_list_title_row();
    ASSERT_TRUE(b->property("qor_compact").toBool());
    w->update_area_display_button();
    EXPECT_TRUE(b->property("qor_compact").toBool());
    EXPECT_TRUE(b->text().isEmpty());
    EXPECT_EQ(full_text(), QStringLiteral("Hide Area"));
    // Room again: the text comes back with the next fit.
    w->unit_list_title_row->resize(2000, w->unit_list_title_row->height());
    w->toggle_area_display();
    EXPECT_FALSE(b->property("qor_compact").toBool());
    EXPECT_EQ(b->text(), QStringLiteral("Area View"));
}
