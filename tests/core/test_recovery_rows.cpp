// The rows of a snapshot: shared with the store, not copied, however many
// there are; edits of the store after the snapshot leave the snapshot's rows
// as they were; and what a write of the snapshot puts into the file is the
// normalised document, whatever shape the store holds its rows in.
#include "app/services/recovery_copy.h"

#include "app/models/project_state.h"
#include "app/services/project_db_service.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

using namespace qor;

namespace {

WorkRow row(const QString &unit, int cycle, const QString &element, double start) {
    WorkRow r;
    r.unit = unit;
    r.cycle = cycle;
    r.work_element = element;
    r.start = start;
    r.end = start + 1.0;
    r.interval = 1.0;
    return r;
}

UnitStore store_of_three() {
    UnitStore s;
    for (const QString &u : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
        s.units.insert(u, {row(u, 1, QStringLiteral("reach"), 0.0), row(u, 1, QStringLiteral("grasp"), 1.0)});
        s.unit_order.append(u);
        s.Video_paths.insert(u, QStringLiteral("/v/%1.mp4").arg(u));
        s.Video_rotations.insert(u, 0);
    }
    return s;
}

} // namespace

TEST(SnapshotRows, AHundredThousandRowsAreSharedNotCopied) {
    UnitStore store;
    for (int u = 0; u < 4; ++u) {
        const QString name = QStringLiteral("U%1").arg(u);
        WorkRows rows;
        rows.reserve(25000);
        for (int i = 0; i < 25000; ++i) rows.append(row(name, i / 10 + 1, QStringLiteral("step"), i));
        store.units.insert(name, rows);
        store.unit_order.append(name);
    }
    const ProjectState snap = snapshot_unit_store(store);
    ASSERT_EQ(snap.units.size(), 4);
    for (const auto &[name, rows] : snap.units) {
        EXPECT_TRUE(rows.isSharedWith(store.units.at(name))) << name.toStdString() << " was copied";
        EXPECT_TRUE(normal_rows(rows).isSharedWith(rows)) << "normal rows are copied to be normalised";
    }

    // An edit of the store copies the edited unit for the store; the
    // snapshot keeps what it took, and the other units stay shared.
    const WorkRows before = snap.units.at("U1");
    store.units["U1"][7].work_element = QStringLiteral("changed");
    store.units["U1"].append(row("U1", 9, QStringLiteral("added"), 1.0));
    store.units["U2"].removeAt(0);
    EXPECT_EQ(snap.units.at("U1"), before);
    EXPECT_EQ(snap.units.at("U1")[7].work_element, "step");
    EXPECT_EQ(snap.units.at("U2").size(), 25000);
    EXPECT_FALSE(snap.units.at("U1").isSharedWith(store.units.at("U1")));
    EXPECT_TRUE(snap.units.at("U3").isSharedWith(store.units.at("U3")));
}

TEST(SnapshotRows, FollowTheUnitOrder) {
    UnitStore store = store_of_three();
    store.unit_order = {"C", "A", "C", "ghost"};  // a repeat, a name without rows
    QStringList names;
    for (const auto &[name, rows] : snapshot_units(store)) names.append(name);
    EXPECT_EQ(names, (QStringList{"C", "A"}));
}

// Rows of every odd shape the store may hold reach the file normalised, in a
// full write and in a per-unit write, as if the snapshot had normalised them.
TEST(SnapshotRows, WrittenDocumentIsTheNormalisedOne) {
    UnitStore store = store_of_three();
    WorkRow odd = row("  B ", 1, QStringLiteral("  padded  "), std::numeric_limits<double>::quiet_NaN());
    odd.process.clear();
    odd.type = QStringLiteral("   ");
    odd.interval = std::numeric_limits<double>::infinity();
    odd.end = -std::numeric_limits<double>::infinity();
    store.units["B"].append(odd);
    store.ai_cycle_classified.insert("A", true);
    store.process_descriptions.insert("C", "desc");

    ProjectState normalised = snapshot_unit_store(store);
    for (auto &[name, rows] : normalised.units) {
        WorkRows fixed;
        for (const WorkRow &r : rows) fixed.append(normalize_unit_row(r));
        rows = fixed;
    }
    ASSERT_EQ(normalised.units.at("B")[2].work_element, "padded");
    ASSERT_FALSE(is_normal_unit_row(store.units.at("B")[2]));

    QTemporaryDir dir;
    RecoverySnapshot s;
    s.path = dir.filePath("copy.qor");
    s.state = snapshot_unit_store(store);
    ASSERT_TRUE(write_recovery_copy(s).full);
    EXPECT_EQ(ProjectDatabaseService::read_project(s.path).project_state, normalised);

    // A per-unit write of the odd unit after a full write of a plain one.
    store.units["B"] = {row("B", 1, QStringLiteral("plain"), 0.0)};
    s.state = snapshot_unit_store(store);
    ASSERT_TRUE(write_recovery_copy(s).full);
    store.units["B"].append(odd);
    s.state = snapshot_unit_store(store);
    s.partial = true;
    s.dirty_units = {"B"};
    const RecoveryWriteResult partial = write_recovery_copy(s);
    ASSERT_TRUE(partial.written);
    EXPECT_FALSE(partial.full);
    const WorkRows back = ProjectDatabaseService::read_project(s.path).project_state.units.at("B");
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[1], normalize_unit_row(odd));
}
