// The work table and its editors without a window: the view over a plain
// unit store, the delegate over a fake host.
#include "app/models/unit_store.h"
#include "app/models/work_row.h"
#include "app/ui/work_input_widgets.h"
#include "app/ui/work_table_view.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QStyleOptionViewItem>
#include <gtest/gtest.h>

namespace {

qor::WorkRow row(double start, double end, const QString &element = QStringLiteral("Work")) {
    qor::WorkRow r;
    r.valid = true;
    r.unit = QStringLiteral("u1");
    r.work_element = element;
    r.start = start;
    r.end = end;
    r.interval = end - start;
    r.type = QStringLiteral("VA");
    return r;
}

struct FakeHost : WorkEditorHost {
    qor::UnitStore *store = nullptr;
    bool ready = true;
    QObject *filter = nullptr;
    int toggles = 0;
    std::vector<double> previews;

    const qor::WorkRows *current_rows() const override { return store->units.find(store->current_unit); }
    bool custom_editors_ready() const override { return ready; }
    QObject *editor_key_filter() const override { return filter; }
    void before_valid_toggle() override { ++toggles; }
    void preview_position(double ms) override { previews.push_back(ms); }
};

} // namespace

TEST(WorkTableOverAStore, ShowsAndWritesTheCurrentUnitsRows) {
    qor::UnitStore store;
    store.units[QStringLiteral("u1")] = {row(0.0, 2.5, QStringLiteral("Pick")), row(2.5, 4.125)};
    store.units[QStringLiteral("u2")] = {row(1.0, 3.0, QStringLiteral("Place"))};
    store.current_unit = QStringLiteral("u1");
    WorkTableView view(&store);
    view.setColumnCount(qor::ROW_FIELD_COUNT);

    ASSERT_EQ(view.rowCount(), 2);
    EXPECT_EQ(view.item(0, qor::COL_WORK_ELEMENT)->text(), QStringLiteral("Pick"));
    EXPECT_EQ(view.item(1, qor::COL_END)->text(), QStringLiteral("4.12"));

    // An edit lands in the store's row; nothing is copied.
    view.item(0, qor::COL_WORK_ELEMENT)->setText(QStringLiteral("Grip"));
    EXPECT_EQ((*store.units.find(QStringLiteral("u1")))[0].work_element, QStringLiteral("Grip"));

    // Another current unit shows once the view is refreshed; a missing one shows nothing.
    store.current_unit = QStringLiteral("u2");
    view.refresh_from_source();
    ASSERT_EQ(view.rowCount(), 1);
    EXPECT_EQ(view.item(0, qor::COL_WORK_ELEMENT)->text(), QStringLiteral("Place"));
    store.current_unit = QStringLiteral("gone");
    view.refresh_from_source();
    EXPECT_EQ(view.rowCount(), 0);
}

TEST(WorkTableOverAStore, EditorsAskTheirHost) {
    qor::UnitStore store;
    store.units[QStringLiteral("u1")] = {row(10.0, 12.0), row(12.0, 15.0), row(15.0, 60.0)};
    store.current_unit = QStringLiteral("u1");
    WorkTableView view(&store);
    view.setColumnCount(qor::ROW_FIELD_COUNT);
    auto host = std::make_unique<FakeHost>();
    FakeHost *fake = host.get();
    fake->store = &store;
    QObject key_filter;
    fake->filter = &key_filter;
    auto *delegate = new WorkTableEditorDelegate(std::move(host), &view);
    view.setItemDelegate(delegate);

    // The Interval editor runs up to the next row's end less 0.01, and a value
    // moves the host's player to the row's start plus that value.
    const QStyleOptionViewItem option;
    std::unique_ptr<QWidget> editor(
        delegate->createEditor(view.viewport(), option, view.model()->index(0, qor::COL_INTERVAL)));
    auto *spin = qobject_cast<spinCompanies *>(editor.get());
    ASSERT_NE(spin, nullptr);
    EXPECT_DOUBLE_EQ(spin->minimum(), 0.01);
    EXPECT_DOUBLE_EQ(spin->maximum(), 4.99);
    spin->setValue(1.5);
    ASSERT_EQ(fake->previews.size(), 1u);
    EXPECT_DOUBLE_EQ(fake->previews.back(), 11500.0);

    // Until the host has its editor classes every cell gets the plain editor.
    fake->ready = false;
    std::unique_ptr<QWidget> plain(
        delegate->createEditor(view.viewport(), option, view.model()->index(0, qor::COL_INTERVAL)));
    EXPECT_EQ(qobject_cast<spinCompanies *>(plain.get()), nullptr);
}
