// The autosave's row copies: a snapshot keeps the rows as they were when it
// was taken while the store goes on changing, the next snapshot shares only
// the units that did not change, and the document a full write writes is
// exactly the one the plain snapshot of the store gives.
#include "app/services/recovery_copy.h"

#include "app/models/project_state.h"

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

const std::vector<WorkRow> &rows_in(const OrderedMap<QString, SharedUnitRows> &taken, const QString &unit) {
    return *taken.at(unit);
}

} // namespace

TEST(RecoveryRowCache, SnapshotKeepsItsRowsWhileTheStoreChanges) {
    UnitStore store = store_of_three();
    RecoveryRowCache cache;
    const auto first = cache.take(store);
    const std::vector<WorkRow> a_then = store.units.at("A");
    const std::vector<WorkRow> b_then = store.units.at("B");

    // Edits in place after the snapshot, of every kind a row can take.
    store.units["A"][0].work_element = QStringLiteral("changed");
    store.units["A"].push_back(row("A", 2, QStringLiteral("added"), 2.0));
    store.units["B"][1].start = 5.0;
    EXPECT_EQ(rows_in(first, "A"), a_then);
    EXPECT_EQ(rows_in(first, "B"), b_then);

    // The next snapshot holds the changes and shares only what stayed.
    const auto second = cache.take(store);
    EXPECT_EQ(rows_in(second, "A"), store.units.at("A"));
    EXPECT_EQ(rows_in(second, "B"), store.units.at("B"));
    EXPECT_NE(second.at("A").get(), first.at("A").get());
    EXPECT_NE(second.at("B").get(), first.at("B").get());
    EXPECT_EQ(second.at("C").get(), first.at("C").get()) << "an unchanged unit is copied again";
    EXPECT_EQ(rows_in(first, "A"), a_then) << "a later snapshot changed an earlier one";

    // A change back to the value of an earlier snapshot is still a change
    // from the last one.
    store.units["B"][1].start = 1.0;
    const auto third = cache.take(store);
    EXPECT_EQ(rows_in(third, "B"), b_then);
    EXPECT_EQ(rows_in(second, "B")[1].start, 5.0);
}

TEST(RecoveryRowCache, FollowsTheUnitOrderAndForgetsRemovedUnits) {
    UnitStore store = store_of_three();
    store.unit_order = {"C", "A", "C", "ghost"};  // a repeat, a name without rows
    RecoveryRowCache cache;
    const auto taken = cache.take(store);
    QStringList names;
    for (const auto &[name, rows] : taken) names.append(name);
    EXPECT_EQ(names, (QStringList{"C", "A"}));

    // A unit dropped and made again under the same name with other rows.
    store.units.remove("A");
    store.units.insert("A", {row("A", 3, QStringLiteral("new"), 0.0)});
    EXPECT_EQ(rows_in(cache.take(store), "A"), store.units.at("A"));
}

// The write normalises the copied rows: what it writes is what the plain
// snapshot of the store gives, for rows of every shape the store may hold.
TEST(RecoveryRowCache, WrittenDocumentEqualsThePlainSnapshot) {
    UnitStore store = store_of_three();
    WorkRow odd = row("  B ", 1, QStringLiteral("  padded  "), std::numeric_limits<double>::quiet_NaN());
    odd.process.clear();
    odd.type = QStringLiteral("   ");
    odd.interval = std::numeric_limits<double>::infinity();
    store.units["B"].push_back(odd);
    store.ai_cycle_classified.insert("A", true);
    store.process_descriptions.insert("C", "desc");

    RecoveryRowCache cache;
    for (int round = 0; round < 2; ++round) {  // the second one from shared copies
        RecoverySnapshot s;
        s.state = snapshot_unit_store_without_rows(store);
        s.unit_rows = cache.take(store);
        EXPECT_TRUE(s.state.units.empty());
        EXPECT_EQ(recovery_state(s), snapshot_unit_store(store)) << "round " << round;
    }
}

// Copies made ahead in slices, with the store changing between the slices:
// the snapshot still holds the rows as they are when it is taken.
TEST(RecoveryRowCache, CopiesMadeAheadInSlicesStayRight) {
    UnitStore store = store_of_three();
    for (int i = 0; i < 5; ++i) store.units["B"].push_back(row("B", 2, QStringLiteral("more"), 2.0 + i));
    RecoveryRowCache cache;
    EXPECT_TRUE(cache.prepare(store, 3));  // A whole, B part way
    store.units["A"][1].work_element = QStringLiteral("changed after its copy");
    store.units["B"][0].work_element = QStringLiteral("changed in a copied part");
    EXPECT_TRUE(cache.prepare(store, 3));
    store.units["B"].erase(store.units["B"].begin() + 4);  // shrinks under the copy
    cache.changed();
    int calls = 0;
    while (cache.prepare(store, 3)) ASSERT_LT(++calls, 10);
    const auto first = cache.take(store);
    for (const QString &u : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
        EXPECT_EQ(rows_in(first, u), store.units.at(u)) << u.toStdString();
    // Ready once: the next snapshot copies nothing.
    EXPECT_FALSE(cache.prepare(store, 3));
    const auto second = cache.take(store);
    for (const QString &u : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
        EXPECT_EQ(second.at(u).get(), first.at(u).get()) << u.toStdString();
}
