// The unit list and its cells without a window: what they show of a fake
// source and what they ask of it.
#include "app/models/unit_store.h"
#include "app/ui/unit_list_cells.h"
#include "app/ui/unit_list_source.h"
#include "app/ui/unit_list_view.h"

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Runs the list view and a single cell against an in-memory source. The widgets read units, chips
// and states from the fake and send their requests back to it, where they are recorded, so a test
// can check both the text shown and the calls made. The fake is declared before the widget that
// holds its address, and so outlives it. Cycle rows get their end from start and interval: 2 and 3
// give 5.
qor::WorkRow cycle_row(int cycle, double start, double interval) {
    qor::WorkRow r;
    r.valid = true;
    r.cycle = cycle;
    r.start = start;
    r.interval = interval;
    r.end = start + interval;
    return r;
}

struct FakeUnitListSource : UnitListSource {
    // Mutable because unit_store() is const yet hands out a reference that can be written through.
    mutable qor::UnitStore store;
    // Null until a test sets it, since the view needs the source for its own construction.
    QTableView *list = nullptr;
    QHash<QString, QString> cycle_states;
    QHash<QString, UnitWorkflowChips> chips;
    QStringList selected;
    QStringList resets;
    int count_updates = 0;
    int area_toggles = 0;
    bool area_mode = false;

    qor::UnitStore &unit_store() const override { return store; }
    int scale_px(double value) const override { return static_cast<int>(value); }
    QTableView *unit_list() const override { return list; }
    void update_unit_selection_count() override { ++count_updates; }
    // Moves the current unit as well as recording the request, so later reads of the store see the
    // choice.
    void select_unit(const QString &unit) override {
        selected << unit;
        store.current_unit = unit;
    }
    QString workflow_state(const QString &stage, const QString &unit) const override {
        // Only the cycle stage has a state; another stage, or a unit without an entry, gives an
        // empty string.
        return stage == QLatin1String("cycle") ? cycle_states.value(unit) : QString();
    }
    UnitWorkflowChips workflow_chips(const QString &unit) const override { return chips.value(unit); }
    QStringList workflow_status_values(const QString &) const override { return QStringList(9); }
    bool area_mode_active() const override { return area_mode; }
    void toggle_area_mode() override { ++area_toggles; }
    // Really removes the area, so that a cell reading the store afterwards finds none.
    void reset_work_area(const QString &unit) override {
        resets << unit;
        store.unit_work_areas.remove(unit);
    }
};

} // namespace

TEST(UnitListOverASource, RowsFollowTheOrderAndReachTheSource) {
    FakeUnitListSource src;
    src.store.unit_order = {"A", "B", "C"};
    for (const QString &n : src.store.unit_order) src.store.units[n] = {};
    src.store.units["C"] = {cycle_row(1, 0, 2), cycle_row(2, 2, 3)};
    src.store.current_unit = "A";
    src.chips["B"].analysis = QStringLiteral("completed");
    UnitListView view(&src);
    src.list = &view;
    view.resize(900, 400);
    view.show();
    view.set_ai_analysis_mode(true);
    view.refresh_from_source();
    // The cell widgets fetched below must exist first, so this polls for them for up to 10
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.row_widgets_built(2); }, 10000));

    ASSERT_EQ(view.rowCount(), 3);
    EXPECT_EQ(view.item(1, 1)->text(), QStringLiteral("B"));
    EXPECT_EQ(view.item(2, 2)->text(), QStringLiteral("2 cycles"));
    EXPECT_TRUE(view.item(1, 5)->text().startsWith(QStringLiteral("Done")));

    // The check box selects its row and has the source count the selection.
    auto *no = qobject_cast<UnitNoCellWidget *>(view.indexWidget(view.model()->index(1, 0)));
    ASSERT_NE(no, nullptr);
    no->check_box->setChecked(true);
    EXPECT_TRUE(view.is_row_selected(1));
    // At least one, as the exact number of recounts is not fixed here.
    EXPECT_GE(src.count_updates, 1);

    // A double click on a cell makes its unit current through the source.
    QWidget *name = view.indexWidget(view.model()->index(2, 1));
    ASSERT_NE(name, nullptr);
    QTest::mouseDClick(name, Qt::LeftButton);
    // Exactly one entry also shows that ticking the box of B did not make B current.
    EXPECT_EQ(src.selected, QStringList{"C"});
}

TEST(UnitListOverASource, CycleCellShowsFailureAndResetsItsArea) {
    FakeUnitListSource src;
    src.store.unit_order = {"A"};
    src.store.units["A"] = {};
    src.store.unit_work_areas["A"] = {0.1, 0.1, 0.5, 0.5};
    src.cycle_states["A"] = QStringLiteral("failed");
    // The cell is built without a view, so the list pointer of the source stays null throughout.
    UnitCycleClassifyCellWidget cell(&src, 0, "A");

    EXPECT_EQ(cell.count_label->text(), QStringLiteral("Fail"));
    // The stored area is what there is to reset; once the click has removed it, the button must go
    // disabled.
    EXPECT_TRUE(cell.reset_button->isEnabled());
    cell.reset_button->click();
    EXPECT_EQ(src.resets, QStringList{"A"});
    EXPECT_FALSE(cell.reset_button->isEnabled());
    EXPECT_EQ(cell.area_button->full_text(), QStringLiteral("Set Area"));

    cell.area_button->click();
    // One click must both make the cell's unit current and toggle the mode once.
    EXPECT_EQ(src.selected, QStringList{"A"});
    EXPECT_EQ(src.area_toggles, 1);
}
