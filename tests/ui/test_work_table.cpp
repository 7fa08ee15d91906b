// The work table: what a unit's rows look like, what an edit does to the
// stored rows and in which order, the editors, the Valid toggles, adding and
// deleting rows, the totals, copy, paste and bulk input.
#include "app/media_player.h"
#include "app/media_player_fake.h"
#include "app/controllers/analysis_controller.h"
#include "app/models/project_state.h"
#include "app/ui/ai_workflow_assistant_panel.h"
#include "app/models/undo_history.h"
#include "app/ui/work_input_widgets.h"
#include "app/ui/work_table_view.h"
#include "app/vidwork/schema.h"
#include "main/cwidget.h"
#include "gtest_wait.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>

using qor::WorkRow;
using qor::WorkRows;

namespace {

WorkRow row(double start, double end, int cycle = 0, const QString &type = QStringLiteral("VA"), bool valid = true,
            const QString &element = QStringLiteral("Work")) {
    WorkRow r;
    r.valid = valid;
    r.unit = QStringLiteral("u1");
    r.cycle = cycle;
    r.work_element = element;
    r.start = start;
    r.end = end;
    r.interval = end - start;
    r.type = type;
    return r;
}

class WorkTableTest : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        settle();
        fake = new qor::FakeMediaPlayerBackend(600000);
        w->mp = new qor::CMultiMedia(w, nullptr, {}, fake);
        w->td = 60.0;
        view = w->TableWidget_QOR;
        ac = w->analysis_controller.get();
    }
    WorkRows &rows() { return *w->units.find(w->current_unit); }
    QModelIndex cell(int r, int c) const { return view->model()->index(r, c); }
    void select(const QList<QPair<int, int>> &cells) {
        view->clearSelection();
        for (const auto &[r, c] : cells) view->selectionModel()->select(cell(r, c), QItemSelectionModel::Select);
    }
    std::size_t undo_points() const { return w->undo_history ? w->undo_history->undo_stack().size() : 0; }
    std::vector<double> starts() {
        std::vector<double> out;
        for (const auto &r : rows()) out.push_back(r.start);
        return out;
    }

    qor::FakeMediaPlayerBackend *fake = nullptr;
    WorkTableView *view = nullptr;
    AnalysisController *ac = nullptr;
};

TEST_F(WorkTableTest, RowsShowTheirTextsColoursAndFlags) {
    // No unit: headers and no rows.
    w->current_unit = QStringLiteral("missing");
    w->TableWidget_QOR->refresh_from_source();
    EXPECT_EQ(view->rowCount(), 0);
    EXPECT_EQ(view->columnCount(), 10);

    WorkRow odd = row(12.345678, 20.0, 3, QStringLiteral(" bva "));
    WorkRow other = row(20.0, 30.0, 0, QStringLiteral("xyz"));
    WorkRow invalid = row(30.0, 40.0, 4, QStringLiteral("NVA"), false);
    w->units[QStringLiteral("u1")] = {row(0.125, 12.345678), odd, other, invalid};
    w->current_unit = QStringLiteral("u1");
    view->refresh_from_source();
    QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);

    const auto *m = view->model();
    EXPECT_EQ(m->data(cell(0, qor::COL_START)).toString(), "0.12");
    EXPECT_EQ(m->data(cell(1, qor::COL_START)).toString(), "12.35");
    EXPECT_EQ(rows()[1].start, 12.345678);
    EXPECT_EQ(m->data(cell(1, qor::COL_CYCLE)).toInt(), 3);
    EXPECT_EQ(m->data(cell(1, qor::COL_VALID)).toString(), "");
    EXPECT_EQ(m->data(cell(1, qor::COL_VALID), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(m->data(cell(3, qor::COL_VALID), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_FALSE(m->data(cell(1, qor::COL_CYCLE), Qt::CheckStateRole).isValid());
    EXPECT_EQ(m->data(cell(1, qor::COL_TYPE), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));

    const auto fg = [&](int r, int c) { return m->data(cell(r, c), Qt::ForegroundRole).value<QColor>().name(); };
    const auto bg = [&](int r, int c) {
        const QVariant v = m->data(cell(r, c), Qt::BackgroundRole);
        return v.isValid() ? v.value<QColor>().name() : QStringLiteral("none");
    };
    EXPECT_EQ(fg(1, qor::COL_TYPE), "#856404");  // " bva " coloured as BVA
    EXPECT_EQ(bg(1, qor::COL_TYPE), "#fff3cd");
    EXPECT_EQ(fg(0, qor::COL_TYPE), "#155724");
    EXPECT_EQ(bg(0, qor::COL_TYPE), "#d4edda");
    EXPECT_EQ(fg(2, qor::COL_TYPE), "#202124");
    EXPECT_EQ(bg(2, qor::COL_TYPE), "#ffffff");
    EXPECT_EQ(fg(0, qor::COL_START), "#1e293b");
    EXPECT_EQ(bg(0, qor::COL_START), "none");
    EXPECT_EQ(fg(0, qor::COL_UNIT_MOTION), "#0f172a");
    EXPECT_EQ(bg(0, qor::COL_UNIT_MOTION), "#f0f7ff");
    EXPECT_TRUE(m->data(cell(0, qor::COL_UNIT_MOTION), Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(m->data(cell(3, qor::COL_UNIT_MOTION), Qt::FontRole).value<QFont>().bold());
    for (int c = 0; c < 10; ++c) {
        EXPECT_EQ(fg(3, c), "#94a3b8") << c;
        EXPECT_EQ(bg(3, c), c == qor::COL_TYPE ? "#f1f5f9" : "#f8fafc") << c;
    }

    EXPECT_TRUE(m->flags(cell(0, qor::COL_VALID)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(m->flags(cell(0, qor::COL_VALID)) & Qt::ItemIsEditable);
    EXPECT_FALSE(m->flags(cell(0, qor::COL_START)) & Qt::ItemIsEditable);
    EXPECT_FALSE(m->flags(cell(0, qor::COL_END)) & Qt::ItemIsEditable);
    EXPECT_TRUE(m->flags(cell(0, qor::COL_INTERVAL)) & Qt::ItemIsEditable);
    EXPECT_EQ(m->headerData(0, Qt::Vertical).toInt(), 1);

    // Growing the unit in place: setRowCount with the old count does nothing.
    rows().push_back(row(40, 50));
    view->setRowCount(4);
    EXPECT_EQ(view->table_model->known_row_count, 4);
    view->setRowCount(5);
    EXPECT_EQ(view->table_model->known_row_count, 5);
}

TEST_F(WorkTableTest, ModelWritesConvertOrRefuse) {
    showRows({row(0, 5, 1), row(5, 9, 1)});
    QSignalSpy changed(view->table_model, &QAbstractItemModel::dataChanged);
    QSignalSpy edited(view->table_model, &WorkTableModel::cellEdited);

    EXPECT_TRUE(view->table_model->setData(cell(0, qor::COL_CYCLE), QStringLiteral("2.5")));
    EXPECT_EQ(rows()[0].cycle, 2);
    EXPECT_FALSE(view->table_model->setData(cell(0, qor::COL_CYCLE), QStringLiteral("abc")));
    EXPECT_FALSE(view->table_model->setData(cell(0, qor::COL_START), QStringLiteral("nan")));
    EXPECT_EQ(edited.count(), 1);

    view->item(0, qor::COL_VALID)->setText(QStringLiteral("False"));
    EXPECT_TRUE(rows()[0].valid);
    changed.clear();
    view->item(0, qor::COL_VALID)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(rows()[0].valid);
    ASSERT_GE(changed.count(), 1);  // the whole row repaints grey
    EXPECT_EQ(changed[0][0].toModelIndex().column(), 0);
    EXPECT_EQ(changed[0][1].toModelIndex().column(), 9);

    view->item(1, qor::COL_WORK_ELEMENT)->setText(QStringLiteral(" pick "));
    EXPECT_EQ(rows()[1].work_element, " pick ");  // a typed text stays untrimmed
}

TEST_F(WorkTableTest, LandedEditRunsItsStepsInOrder) {
    showRows({row(0, 5, 2), row(5, 9, 3, "VA", false), row(9, 20, 3)});
    // Both cycles are already valid and cycle 2 is stored: only the cycle
    // proposed by the checked row moves the representative to 3.
    w->ai_representative_cycles[QStringLiteral("u1")] = 2;
    w->lob_model.build_lob_cycle_average_segments(*w, QStringLiteral("u1"));
    ASSERT_TRUE(w->lob_model.has_cache_entry(QStringLiteral("u1")));
    w->project_dirty = false;

    // A cell edit: the pending point queued by the click is committed by the landed edit.
    std::vector<QString> log;
    QObject::connect(view, &WorkTableView::cellChanged, w, [&](int, int) {
        log.push_back(QStringLiteral("cellChanged:") + (rows()[1].valid ? "written" : "unwritten"));
    });
    QObject::connect(view, &WorkTableView::itemChanged, w, [&](const WorkTableItemProxy &) {
        // Runs after the window's own reaction: undo point, cycle state and cache already done.
        log.push_back(QStringLiteral("itemChanged:undo=") + QString::fromStdString(std::to_string(undo_points())) + " rep=" +
                      QString::fromStdString(std::to_string(w->ai_representative_cycles.value(QStringLiteral("u1"), -1))) +
                      " cache=" + (w->lob_model.has_cache_entry(QStringLiteral("u1")) ? "kept" : "dropped"));
    });
    w->queue_undo_state(QStringLiteral("unit"));
    const std::size_t before = undo_points();
    view->item(1, qor::COL_VALID)->setCheckState(Qt::Checked);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "cellChanged:written");
    EXPECT_EQ(log[1], "itemChanged:undo=" + QString::fromStdString(std::to_string(before + 1)) + " rep=3 cache=dropped");
    EXPECT_TRUE(w->project_dirty);
    // The committed point holds the rows before the edit.
    ASSERT_TRUE(w->undo_history);
    const auto &top = w->undo_history->undo_stack().back();
    ASSERT_EQ(top.kind, qor::UndoKind::Unit);
    EXPECT_FALSE(top.unit.rows[1].valid);

    // An edit while a full refresh runs is written but starts no reaction.
    w->_dataupdate_in_progress = true;
    const std::size_t points = undo_points();
    w->queue_undo_state(QStringLiteral("unit"));
    view->item(0, qor::COL_WORK_ELEMENT)->setText(QStringLiteral("Fit"));
    w->_dataupdate_in_progress = false;
    EXPECT_EQ(rows()[0].work_element, "Fit");
    EXPECT_EQ(undo_points(), points);
}

TEST_F(WorkTableTest, IntervalEditorRangePreviewAndCommit) {
    showRows({row(0, 4), row(4, 6), row(6, 10), row(10, 60)});
    const auto open_spin = [&](int r) {
        view->setCurrentCell(r, qor::COL_INTERVAL);
        view->edit(cell(r, qor::COL_INTERVAL));
        return view->findChild<spinCompanies *>();
    };
    spinCompanies *spin = open_spin(1);
    ASSERT_NE(spin, nullptr);
    EXPECT_DOUBLE_EQ(spin->minimum(), 0.01);
    EXPECT_DOUBLE_EQ(spin->maximum(), 5.99);
    EXPECT_DOUBLE_EQ(spin->value(), 2.0);
    EXPECT_TRUE(fake->seeks.empty());  // opening does not move the video
    spin->setValue(2.5);
    ASSERT_FALSE(fake->seeks.empty());
    EXPECT_NEAR(fake->seeks.back(), 6500, 1);
    EXPECT_EQ(rows()[1].interval, 2.0);  // the preview writes nothing

    spin->setValue(5.99);
    emit view->itemDelegate()->commitData(spin);
    emit view->itemDelegate()->closeEditor(spin);
    EXPECT_DOUBLE_EQ(rows()[1].end, 9.99);
    EXPECT_DOUBLE_EQ(rows()[2].start, 9.99);
    EXPECT_NEAR(fake->seeks.back(), 9999 - 9999 % 1, 34);

    // Last row: 0 to 1000; a committed 1.234 lands as 1.23.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    spin = open_spin(3);
    ASSERT_NE(spin, nullptr);
    EXPECT_DOUBLE_EQ(spin->minimum(), 0.0);
    EXPECT_DOUBLE_EQ(spin->maximum(), 1000.0);
    view->table_model->setData(cell(3, qor::COL_INTERVAL), QStringLiteral("1.234"));
    EXPECT_DOUBLE_EQ(rows()[3].interval, 1.23);
    EXPECT_DOUBLE_EQ(rows()[3].end, 11.23);

    // A next row ending 0.01 after this start leaves only 0.01.
    emit view->itemDelegate()->closeEditor(spin, QAbstractItemDelegate::RevertModelCache);
    settle();
    showRows({row(4, 4.005), row(4.005, 4.01), row(4.01, 60)});
    EXPECT_EQ(WorkTableEditorDelegate::interval_range(w->units.find(w->current_unit), 0), (std::pair<double, double>{0.01, 0.01}));
}

TEST_F(WorkTableTest, TypeEditorPicksAndColours) {
    showRows({row(0, 5), row(5, 60)});
    view->setCurrentCell(0, qor::COL_TYPE);
    view->edit(cell(0, qor::COL_TYPE));
    auto *combo = view->findChild<comboCompanies *>();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 3);
    EXPECT_TRUE(combo->lineEdit()->isReadOnly());
    combo->setCurrentIndex(1);
    EXPECT_EQ(combo->property("va_type").toString(), "BVA");
    // The window's sheet paints the class's colour: left of the centred text.
    const QImage drawn = combo->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 8, drawn.height() / 2).name(), "#fff3cd");
    emit view->itemDelegate()->commitData(combo);
    emit view->itemDelegate()->closeEditor(combo);
    EXPECT_EQ(rows()[0].type, "BVA");
    EXPECT_EQ(view->model()->data(cell(0, qor::COL_TYPE), Qt::BackgroundRole).value<QColor>().name(), "#fff3cd");
    combo = nullptr;
    settle();
    if (QWidget *popup = QApplication::activePopupWidget()) popup->close();
}

TEST_F(WorkTableTest, ValidTogglesBySpaceAndMouseRecordUndoPoints) {
    showRows({row(0, 2, 1), row(2, 4, 2), row(4, 6, 3, "VA", false), row(6, 8, 4), row(8, 60)});
    select({{1, qor::COL_CYCLE}, {2, qor::COL_WORK_ELEMENT}, {3, qor::COL_TYPE}});
    const std::size_t before = undo_points();
    EXPECT_TRUE(ac->toggle_selected_valid_cells());
    EXPECT_TRUE(rows()[1].valid && rows()[2].valid && rows()[3].valid);
    EXPECT_EQ(w->ai_representative_cycles.value(QStringLiteral("u1"), -1), 2);
    EXPECT_TRUE(ac->toggle_selected_valid_cells());
    EXPECT_FALSE(rows()[1].valid || rows()[2].valid || rows()[3].valid);
    EXPECT_EQ(undo_points(), before + 2);

    // A click on the check box is an undo point of its own.
    view->clearSelection();
    view->show();
    QStyleOptionViewItem opt;
    opt.initFrom(view->viewport());
    opt.rect = view->visualRect(cell(0, qor::COL_VALID));
    opt.features |= QStyleOptionViewItem::HasCheckIndicator;
    opt.widget = view;
    const QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, view);
    const std::size_t points = undo_points();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_FALSE(rows()[0].valid);
    EXPECT_EQ(undo_points(), points + 1);
    EXPECT_TRUE(w->undo_history->undo_stack().back().unit.rows[0].valid);

    // Nothing selected and no current row: nothing to toggle.
    showRows({});
    EXPECT_FALSE(ac->toggle_selected_valid_cells());
}

TEST_F(WorkTableTest, AddRowAtTheVideoPosition) {
    struct Case {
        const char *name;
        WorkRows rows;
        qint64 pos_ms;
        std::vector<double> starts;
        std::vector<double> ends;
    };
    const std::vector<Case> cases = {
        // A unit without a video has no length: the last row ends where it starts.
        {"empty unit at 5", {}, 5000, {0, 5}, {5, 5}},
        {"empty unit at 0", {}, 0, {0}, {0}},
        {"at an existing start", {row(0, 5), row(5, 60)}, 5000, {0, 5}, {5, 60}},
        {"between rows", {row(0, 5, 0, "VA", true, "A"), row(5, 9, 0, "VA", true, "B"), row(9, 60, 0, "VA", true, "C")},
         7000, {0, 5, 7, 9}, {5, 7, 9, 60}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        showRows(c.rows, QString::fromLatin1(c.name));
        w->project_dirty = false;
        const std::size_t before = undo_points();
        w->current_pos = c.pos_ms;
        w->tb_dataadd();
        EXPECT_EQ(starts(), c.starts);
        std::vector<double> ends;
        for (const auto &r : rows()) ends.push_back(r.end);
        EXPECT_EQ(ends, c.ends);
        EXPECT_EQ(undo_points(), before + 1);
        EXPECT_TRUE(w->project_dirty);
        EXPECT_EQ(view->rowCount(), static_cast<int>(c.starts.size()));
    }
    // The new row copies the texts of the row it splits.
    EXPECT_EQ(rows()[2].work_element, "B");
    EXPECT_EQ(rows()[2].unit_motion, "Movement");
    EXPECT_EQ(rows()[2].cycle, 0);
    showRows({});
    w->current_pos = 5000;
    w->tb_dataadd();
    EXPECT_EQ(rows()[0].process, "Process");
    EXPECT_EQ(rows()[0].work_element, "Work");
    EXPECT_EQ(rows()[0].unit, "u1");
    EXPECT_DOUBLE_EQ(rows()[0].interval, 5.0);
    EXPECT_DOUBLE_EQ(rows()[1].interval, 0.0);  // no video, no length
}

TEST_F(WorkTableTest, DeleteRowsAndSelectionTotals) {
    showRows({row(0, 2, 0, "VA"), row(2, 5, 0, "bva"), row(5, 6, 0, "NVA"), row(6, 10, 0, "other", false),
               row(10, 60)});
    select({{1, qor::COL_CYCLE}, {1, qor::COL_TYPE}, {2, qor::COL_START}, {3, qor::COL_END}});
    ac->update_selection_info();
    EXPECT_EQ(w->lbl_selection_total->text(), "Total 8.00s | 3");
    EXPECT_EQ(w->lbl_selection_va->text(), "VA 0.00s | 0");
    EXPECT_EQ(w->lbl_selection_bva->text(), "BVA 3.00s | 1");
    EXPECT_EQ(w->lbl_selection_nva->text(), "NVA 1.00s | 1");

    select({{1, qor::COL_CYCLE}, {3, qor::COL_TYPE}});
    const std::size_t before = undo_points();
    ac->delete_selected_rows();
    EXPECT_EQ(starts(), (std::vector<double>{0, 5, 10}));
    EXPECT_DOUBLE_EQ(rows()[0].end, 5.0);
    EXPECT_DOUBLE_EQ(rows()[1].end, 10.0);
    EXPECT_EQ(view->currentRow(), 1);
    EXPECT_EQ(view->currentColumn(), qor::COL_VALID);
    EXPECT_EQ(undo_points(), before + 1);

    view->clearSelection();
    ac->update_selection_info();
    EXPECT_EQ(w->lbl_selection_total->text(), "Total 0.00s | 0");
}

TEST_F(WorkTableTest, CopyWritesTheStoredValuesOfTheBoundingRectangle) {
    WorkRow a = row(0, 3, 3);
    a.interval = 3.0;
    WorkRow b = row(3, 3.1, 0, "NVA", false, "Fit\tpart");
    showRows({a, b, row(3.1, 60)});
    select({{0, qor::COL_VALID}, {0, qor::COL_CYCLE}});
    ASSERT_TRUE(ac->copy_selection_to_clipboard());
    EXPECT_EQ(QApplication::clipboard()->text(), "True\t\t\t3");

    select({{0, qor::COL_START}, {1, qor::COL_INTERVAL}, {1, qor::COL_VALID}});
    ASSERT_TRUE(ac->copy_selection_to_clipboard());
    EXPECT_EQ(QApplication::clipboard()->text(),
              "\t\t\t\t\t\t0.0\t\t\nFalse\t\t\t\t\t\t\t\t" + QString("0.10000000000000009"));

    view->clearSelection();
    QApplication::clipboard()->setText("keep");
    EXPECT_FALSE(ac->copy_selection_to_clipboard());
    EXPECT_EQ(QApplication::clipboard()->text(), "keep");
}

// A load may bring a work element of tens of megabytes. The table shows a
// bounded prefix of it: painting, sizing and reading the cell out (as
// accessibility does) never lay out the whole text, and the window keeps
// answering. The row keeps every character, and copy, an edit that leaves
// the cell as it was and the saved state carry it unchanged. (Texts this
// long are compared with == so that a failure does not print them.)
TEST_F(WorkTableTest, VeryLongTextShowsABoundedPrefixAndKeepsTheWholeText) {
    QString long_text;
    long_text.reserve(20'000'010);
    while (long_text.size() < 20'000'000) long_text += QStringLiteral("Pick part ");
    long_text += QStringLiteral("end");  // a load trims surrounding spaces
    qor::ProjectState state;
    state.units[QStringLiteral("u1")] = {row(0, 5, 0, "VA", true, long_text), row(5, 60)};
    state.unit_order = {QStringLiteral("u1")};
    w->_apply_project_state(state, {}, QStringLiteral("big.qor"));
    ASSERT_EQ(w->current_unit, "u1");
    ASSERT_EQ(view->rowCount(), 2);

    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    view->viewport()->grab();
    bool answered = false;
    QObject probe;
    QMetaObject::invokeMethod(&probe, [&] { answered = true; }, Qt::QueuedConnection);
    QOR_WAIT_VERIFY(answered, 30000);

    const QString shown = view->model()->data(cell(0, qor::COL_WORK_ELEMENT)).toString();
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_LE(shown.size(), 10000);
    EXPECT_TRUE(long_text.startsWith(shown));
    // Sizing a column to its contents measures the shown prefix.
    rows()[1].work_element = shown;
    EXPECT_EQ(view->sizeHintForIndex(cell(0, qor::COL_WORK_ELEMENT)),
              view->sizeHintForIndex(cell(1, qor::COL_WORK_ELEMENT)));
    rows()[1].work_element = QStringLiteral("Work");
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(view);
    ASSERT_TRUE(table && table->tableInterface());
    QAccessibleInterface *read_out = table->tableInterface()->cellAt(0, qor::COL_WORK_ELEMENT);
    ASSERT_NE(read_out, nullptr);
    EXPECT_LE(read_out->text(QAccessible::Name).size(), 10000);

    select({{0, qor::COL_WORK_ELEMENT}});
    ASSERT_TRUE(ac->copy_selection_to_clipboard());
    EXPECT_TRUE(QApplication::clipboard()->text() == long_text);

    view->setCurrentIndex(cell(0, qor::COL_WORK_ELEMENT));
    view->edit(cell(0, qor::COL_WORK_ELEMENT));
    ASSERT_NE(qobject_cast<QLineEdit *>(view->indexWidget(cell(0, qor::COL_WORK_ELEMENT))), nullptr);
    view->setCurrentIndex(cell(1, qor::COL_CYCLE));  // commits the editor
    EXPECT_EQ(view->indexWidget(cell(0, qor::COL_WORK_ELEMENT)), nullptr);
    EXPECT_TRUE(rows()[0].work_element == long_text);
    const qor::ProjectState saved = w->build_project_state_snapshot();
    ASSERT_NE(saved.units.find(QStringLiteral("u1")), nullptr);
    EXPECT_TRUE(saved.units.find(QStringLiteral("u1"))->at(0).work_element == long_text);
}

TEST_F(WorkTableTest, PasteBlockAndSingleValue) {
    showRows({row(0, 5, 1, "VA", true, "A"), row(5, 9, 1, "VA", true, "B"), row(9, 20, 2, "VA", true, "C"),
               row(20, 60, 2, "VA", true, "D")});
    // A line copied from a valid row: the hidden Unit and Process values are
    // consumed but not written.
    select({{2, qor::COL_VALID}});
    QApplication::clipboard()->setText("False\tX\tY\t7\tPick");
    const std::size_t before = undo_points();
    ASSERT_TRUE(ac->paste_from_clipboard());
    EXPECT_FALSE(rows()[2].valid);
    EXPECT_EQ(rows()[2].unit, "u1");
    EXPECT_EQ(rows()[2].process, "Process");
    EXPECT_EQ(rows()[2].cycle, 7);
    EXPECT_EQ(rows()[2].work_element, "Pick");
    EXPECT_EQ(undo_points(), before + 1);

    // Three lines from the second-last row: two are written, the third dropped.
    // CR LF line ends are lines too; nan leaves a cell unchanged.
    select({{2, qor::COL_WORK_ELEMENT}});
    QApplication::clipboard()->setText("E1\tM1\r\nE2\tM2\r\nE3\tM3\r\n");
    ASSERT_TRUE(ac->paste_from_clipboard());
    EXPECT_EQ(rows()[2].work_element, "E1");
    EXPECT_EQ(rows()[2].unit_motion, "M1");
    EXPECT_EQ(rows()[3].work_element, "E2");
    EXPECT_EQ(rows()[1].work_element, "B");
    EXPECT_EQ(view->rowCount(), 4);

    select({{1, qor::COL_CYCLE}});
    QApplication::clipboard()->setText("nan\rinf");
    ASSERT_TRUE(ac->paste_from_clipboard());
    EXPECT_EQ(rows()[1].cycle, 1);
    EXPECT_EQ(rows()[2].cycle, 7);

    // One value into five cells of different columns.
    select({{0, qor::COL_VALID}, {0, qor::COL_CYCLE}, {0, qor::COL_WORK_ELEMENT}, {0, qor::COL_INTERVAL},
            {0, qor::COL_TYPE}});
    QApplication::clipboard()->setText("x");
    ASSERT_TRUE(ac->paste_from_clipboard());
    EXPECT_FALSE(rows()[0].valid);
    EXPECT_EQ(rows()[0].cycle, 1);
    EXPECT_EQ(rows()[0].work_element, "x");
    EXPECT_EQ(rows()[0].type, "x");
    EXPECT_DOUBLE_EQ(rows()[0].end, 5.0);

    // Pasted times are re-chained: a start pasted later than the next one re-sorts.
    select({{0, qor::COL_START}});
    QApplication::clipboard()->setText("0\t7.5");
    ASSERT_TRUE(ac->paste_from_clipboard());
    EXPECT_EQ(starts(), (std::vector<double>{0, 5, 9, 20}));
    EXPECT_DOUBLE_EQ(rows()[0].end, 5.0);

    view->clearSelection();
    EXPECT_FALSE(ac->paste_from_clipboard());
    select({{0, qor::COL_TYPE}});
    QApplication::clipboard()->setText("\n\n");
    EXPECT_FALSE(ac->paste_from_clipboard());
}

// Pasted intervals act as interval edits one after the other (each moves the
// next row's start); the player goes only to where the last one ends.
TEST_F(WorkTableTest, PastedIntervalsMoveTheNextStartsAndThePlayerOnce) {
    showRows({row(0, 5), row(5, 9), row(9, 20), row(20, 60)});
    select({{0, qor::COL_INTERVAL}});
    QApplication::clipboard()->setText("2\n3");
    const std::size_t seeks = fake->seeks.size();
    w->project_dirty = false;
    ASSERT_TRUE(ac->paste_from_clipboard());
    EXPECT_EQ(starts(), (std::vector<double>{0, 2, 5, 20}));
    EXPECT_DOUBLE_EQ(rows()[1].interval, 3.0);
    EXPECT_DOUBLE_EQ(rows()[2].interval, 15.0);
    EXPECT_TRUE(w->project_dirty);
    ASSERT_GT(fake->seeks.size(), seeks);
    for (std::size_t i = seeks; i < fake->seeks.size(); ++i) EXPECT_NEAR(fake->seeks[i], 5000, 1);
}

// A paste of Valid, Cycle or time cells updates the cycle state and the views
// that show it. When the unit's cycles come out as they were, the assistant
// keeps the cycle chips it shows instead of building one widget per cycle
// again, which on a long table was most of a paste's time. The paste stays
// one undo point; the chips follow a paste that does change the cycles.
TEST_F(WorkTableTest, PasteThatKeepsTheCyclesKeepsTheAssistantsCycleChips) {
    showRows({row(0, 5, 1, "VA", true, "A"), row(5, 9, 2, "VA", true, "B"), row(9, 20, 3, "VA", true, "C"),
               row(20, 60, 3, "VA", true, "D")});
    // The chips of the shown assistant (a hidden one is refreshed as it is shown).
    w->show();
    w->tabs->setCurrentWidget(w->ai_analysis_tab);
    settle();
    AIWorkflowAssistantPanel *panel = w->ai_workflow_assistant_panel;
    ASSERT_TRUE(panel && panel->isVisible());
    const auto chip = [panel](int cycle) {
        return QPointer<QWidget>(panel->findChild<QWidget *>(QStringLiteral("cycle_chip_%1").arg(cycle)));
    };
    const auto settle_deletes = [] {
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    const QPointer<QWidget> second = chip(2);
    ASSERT_FALSE(second.isNull());

    const std::size_t before = undo_points();
    select({{0, qor::COL_VALID}});
    QApplication::clipboard()->setText("True\t\t\t1\tA2\nTrue\t\t\t2\tB2");
    ASSERT_TRUE(ac->paste_from_clipboard());
    settle_deletes();
    EXPECT_EQ(rows()[1].work_element, "B2");
    EXPECT_EQ(undo_points(), before + 1);
    EXPECT_FALSE(second.isNull());
    EXPECT_EQ(chip(2), second);

    select({{1, qor::COL_CYCLE}});
    QApplication::clipboard()->setText("5");
    ASSERT_TRUE(ac->paste_from_clipboard());
    settle_deletes();
    EXPECT_TRUE(second.isNull());
    EXPECT_TRUE(chip(2).isNull());
    EXPECT_FALSE(chip(5).isNull());
}

// A block pasted over many rows, times included, lands as one edit: one undo
// point, one change over the table and no reset, so the selection and the
// current cell stay where the user put them; the pasted times are chained.
TEST_F(WorkTableTest, PasteOfManyRowsRedrawsTheTableOnceAndKeepsTheSelection) {
    constexpr int kRows = 300;
    WorkRows rows_before;
    for (int i = 0; i < kRows; ++i) rows_before.push_back(row(i, i + 1.0, i / 10 + 1));
    showRows(rows_before);
    QString text;
    for (int i = 0; i < kRows; ++i) {
        if (i > 0) text += QLatin1Char('\n');
        text += QStringLiteral("True\t\t\t%1\tStep %2\tReach\t%3\t%4\t2\tNVA")
                    .arg(i / 10 + 1)
                    .arg(i)
                    .arg(i * 2)
                    .arg(i * 2 + 2);
    }
    QApplication::clipboard()->setText(text);
    select({{0, qor::COL_VALID}});
    view->selectionModel()->setCurrentIndex(cell(0, qor::COL_VALID), QItemSelectionModel::NoUpdate);
    const std::size_t before = undo_points();
    QSignalSpy resets(view->table_model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(view->table_model, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(ac->paste_from_clipboard());
    EXPECT_EQ(undo_points(), before + 1);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(view->selectionModel()->isSelected(cell(0, qor::COL_VALID)));
    EXPECT_EQ(view->currentIndex(), cell(0, qor::COL_VALID));
    ASSERT_EQ(rows().size(), kRows);
    EXPECT_EQ(rows()[7].work_element, "Step 7");
    EXPECT_EQ(rows()[7].type, "NVA");
    EXPECT_DOUBLE_EQ(rows()[7].start, 14.0);
    EXPECT_DOUBLE_EQ(rows()[7].end, 16.0);
    EXPECT_DOUBLE_EQ(rows()[7].interval, 2.0);
}

TEST_F(WorkTableTest, BulkInputFillsTheColumnAndRechainsIntervals) {
    showRows({row(0, 5), row(5, 9), row(9, 20), row(20, 60)});
    // Cancelled: nothing changes, no undo point.
    select({{1, qor::COL_INTERVAL}, {2, qor::COL_INTERVAL}});
    view->selectionModel()->setCurrentIndex(cell(1, qor::COL_INTERVAL), QItemSelectionModel::NoUpdate);
    const std::size_t before = undo_points();
    w->project_dirty = false;
    EXPECT_TRUE(ac->fill_selected_cells_from_current());
    ASSERT_FALSE(prompter->asked.empty());
    EXPECT_EQ(prompter->asked.back().title, "Bulk Input");
    EXPECT_EQ(undo_points(), before);
    EXPECT_FALSE(w->project_dirty);
    EXPECT_EQ(starts(), (std::vector<double>{0, 5, 9, 20}));

    prompter->texts.push_back(QStringLiteral("3"));
    EXPECT_TRUE(ac->fill_selected_cells_from_current());
    EXPECT_EQ(starts(), (std::vector<double>{0, 5, 8, 11}));
    EXPECT_DOUBLE_EQ(rows()[1].end, 8.0);
    EXPECT_DOUBLE_EQ(rows()[2].end, 11.0);
    EXPECT_DOUBLE_EQ(rows()[3].end, 60.0);
    EXPECT_EQ(undo_points(), before + 1);

    // Valid offers 1 or 0; Start takes no bulk input.
    select({{0, qor::COL_VALID}, {3, qor::COL_VALID}});
    view->selectionModel()->setCurrentIndex(cell(0, qor::COL_VALID), QItemSelectionModel::NoUpdate);
    EXPECT_EQ(ac->get_bulk_source_value(0, qor::COL_VALID), QStringLiteral("1"));
    prompter->texts.push_back(QStringLiteral("no"));
    EXPECT_TRUE(ac->fill_selected_cells_from_current());
    EXPECT_FALSE(rows()[0].valid);
    EXPECT_FALSE(rows()[3].valid);
    EXPECT_TRUE(rows()[1].valid);
    view->selectionModel()->setCurrentIndex(cell(0, qor::COL_START), QItemSelectionModel::NoUpdate);
    EXPECT_FALSE(ac->fill_selected_cells_from_current());
}

TEST_F(WorkTableTest, CellClickSeeksOrOpensAnEditor) {
    showRows({row(0, 2.5), row(2.5, 60)});
    ac->on_table_clicked(1, qor::COL_WORK_ELEMENT);
    ASSERT_FALSE(fake->seeks.empty());
    EXPECT_NEAR(fake->seeks.back(), 2500, 1);
    ac->on_table_clicked(1, qor::COL_INTERVAL);
    EXPECT_NE(view->findChild<spinCompanies *>(), nullptr);
    ASSERT_TRUE(w->undo_history);
    EXPECT_TRUE(w->undo_history->pending_history_snapshot().has_value());

    QKeyEvent typed(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    EXPECT_TRUE(ac->should_capture_table_edit(&typed));
    EXPECT_FALSE(ac->should_capture_table_edit(&copy));
    EXPECT_TRUE(ac->should_capture_table_edit(&del));
    EXPECT_TRUE(ac->is_table_related_widget(view->findChild<spinCompanies *>()));
    EXPECT_FALSE(ac->is_table_related_widget(w->unit_list_widget));
}

} // namespace
