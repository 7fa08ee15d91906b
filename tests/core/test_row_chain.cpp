/*
 * Checks how the rows of a unit are kept as a chain in which a row ends where the next one starts
 * and its interval is the gap between the two starts. The last row has no follower, so its end
 * comes from a rule that weighs its cycle, its saved end and the duration. The tests run that rule
 * alone, then through a full refresh of a store, a partial refresh after rows are added or
 * removed, a new duration and an edit of one interval. The edit and partial refresh tests call
 * chain_rows first, since they start from rows already chained.
 */
#include "app/models/row_chain.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qor;

namespace {
// The defaults leave everything but the start unset: cycle 0 is no cycle, and an end of 0 lies
// before any positive start, so a chained end or interval seen in a test was worked out by the
// code under test.
WorkRow at(double start, double end = 0.0, double interval = 0.0, int cycle = 0, QString we = "Work") {
    WorkRow r;
    r.start = start;
    r.end = end;
    r.interval = interval;
    r.cycle = cycle;
    r.work_element = we;
    return r;
}
std::vector<double> starts(const WorkRows &rows) {
    std::vector<double> out;
    for (const auto &r : rows) out.push_back(r.start);
    return out;
}
} // namespace

TEST(RowChain, LastRowRule) {
    struct C {
        const char *name;
        double start, end, interval;
        int cycle;
        double td;
        EndInterval want;
    };
    const double nan = std::nan("");
    // The wanted pair is end, then interval. A cycle with a later end wins over the duration;
    // otherwise a duration later than the start wins; otherwise the saved end is kept, but never
    // before the start. In that last case the interval is the larger of the saved one and end
    // minus start: 25 to 31 with a saved 2 gives 6, while an end of 20 is raised to 25 and the
    // saved 3 stays, so interval and end minus start may differ.
    const std::vector<C> cases = {
        {"cycle keeps its later end", 25, 30, 5, 2, 60, {30, 5}},
        {"no cycle runs to the duration", 25, 30, 5, 0, 60, {60, 35}},
        {"cycle with end before start falls to duration", 25, 20, 5, 1, 60, {60, 35}},
        {"no duration, end before start", 25, 20, 3, 0, 0, {25, 3}},
        {"no duration, interval grows to end-start", 25, 31, 2, 0, 0, {31, 6}},
        {"duration not later than start", 25, 27, 1, 0, 25, {27, 2}},
        {"unreadable end counts as start", 25, nan, 3, 1, 0, {25, 3}},
        {"unreadable interval from saved end", 25, 28, nan, 0, 0, {28, 3}},
        {"negative cycle is no cycle", 5, 8, 3, -1, 9, {9, 4}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(last_row_rule(c.start, c.end, c.interval, c.cycle, c.td), c.want) << c.name;
}

TEST(RowChain, FullRefreshSortsStablyAndChains) {
    UnitStore s;
    s.current_unit = "u";
    s.units["u"] = {at(5, 0, 0, 0, "b"), at(0, 0, 0, 0, "a"), at(5, 7, 1, 0, "c")};
    ASSERT_TRUE(dataupdate_rows(s, 0.0));
    const auto &rows = s.units["u"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].work_element, "a");
    EXPECT_EQ(rows[1].work_element, "b"); // equal starts keep their order
    EXPECT_EQ(rows[2].work_element, "c");
    EXPECT_EQ(rows[0].end, 5);
    EXPECT_EQ(rows[0].interval, 5);
    EXPECT_EQ(rows[1].end, 5);
    EXPECT_EQ(rows[1].interval, 0);
    EXPECT_EQ(rows[2].end, 7); // last row: no duration, keeps its later end
    EXPECT_EQ(rows[2].interval, 2);
}

TEST(RowChain, FullRefreshNormalisesAndNeverSortsNaN) {
    UnitStore s;
    s.current_unit = "u";
    // A NaN compares false with everything, which breaks the ordering a sort relies on, so the
    // start must become a number before the sort. Here it becomes 0, which puts this row first,
    // ahead of 1 and 3.
    WorkRow bad = at(std::nan(""), 1, 1);
    bad.type = "  ";
    s.units["u"] = {at(3), bad, at(1)};
    ASSERT_TRUE(dataupdate_rows(s, 10.0));
    const auto &rows = s.units["u"];
    EXPECT_EQ(starts(rows), (std::vector<double>{0, 1, 3}));
    EXPECT_EQ(rows[0].type, "VA");
    EXPECT_EQ(rows[2].end, 10);
    EXPECT_EQ(rows[2].interval, 7);
}

// A load chains every unit, shown or not: two units of the same rows end
// with the same rows, whichever is shown first.
TEST(RowChain, EveryUnitOfAStoreIsChained) {
    WorkRows same;
    // The starts run backwards, 3 to 0, and each saved end overlaps the next start by 0.5, so both
    // the sort and the chaining have work to do: 1.5 shrinks to 1.0 in all but the last row.
    for (int i = 0; i < 4; ++i) same.push_back(at(3.0 - i, 3.0 - i + 1.5, 1.5, 1));
    OrderedMap<QString, WorkRows> units;
    units.insert("a", same);
    units.insert("b", same);
    units.insert("empty", {});
    normalize_sort_and_chain_units(units);
    for (const QString &name : {QStringLiteral("a"), QStringLiteral("b")}) {
        const WorkRows &rows = units.at(name);
        EXPECT_EQ(starts(rows), (std::vector<double>{0, 1, 2, 3})) << name.toStdString();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i].interval, 1.0) << name.toStdString() << i;
        // The last row of a cycle keeps its own end: no duration is known.
        EXPECT_EQ(rows[3].end, 4.5);
        EXPECT_EQ(rows[3].interval, 1.5);
    }
    EXPECT_TRUE(units.at("empty").empty());
    EXPECT_EQ(units.at("a"), units.at("b"));
}

// The result tells whether the current unit exists, not whether a row was changed: a unit without
// rows still gives true.
TEST(RowChain, FullRefreshOfMissingOrEmptyUnit) {
    UnitStore s;
    s.current_unit = "none";
    EXPECT_FALSE(dataupdate_rows(s, 0));
    s.units["e"] = {};
    s.current_unit = "e";
    EXPECT_TRUE(dataupdate_rows(s, 5));
    EXPECT_TRUE(s.units["e"].empty());
}

TEST(RowChain, PartialRefreshAfterInsert) {
    WorkRows rows = {at(0), at(5), at(9)};
    chain_rows(rows, 1, 20);
    const auto previous = rows;
    // The new row is appended out of order and the refresh moves it to index 2. Redrawing starts
    // one row earlier, because the row at 5 now ends at 7 instead of 9.
    rows.push_back(at(7, 0, 0, 0, "new"));
    const StructuralRefresh r = rechain_after_structural_change(rows, previous, 20);
    EXPECT_TRUE(r.changed);
    EXPECT_TRUE(r.row_count_changed);
    EXPECT_EQ(r.first_changed, 2);
    EXPECT_EQ(r.redraw_from, 1);
    EXPECT_EQ(starts(rows), (std::vector<double>{0, 5, 7, 9}));
    EXPECT_EQ(rows[1].end, 7);
    EXPECT_EQ(rows[1].interval, 2);
    EXPECT_EQ(rows[2].end, 9);
    EXPECT_EQ(rows[3].end, 20);
    EXPECT_EQ(rows[3].interval, 11);
}

TEST(RowChain, PartialRefreshAtTheFrontAndWithoutChange) {
    WorkRows rows = {at(2), at(5)};
    chain_rows(rows, 1, 0);
    auto previous = rows;
    rows.insert(rows.begin(), at(0, 0, 0, 0, "first"));
    StructuralRefresh r = rechain_after_structural_change(rows, previous, 0);
    // With no row before the inserted one, redrawing starts at 0 rather than at -1.
    EXPECT_EQ(r.first_changed, 0);
    EXPECT_EQ(r.redraw_from, 0);
    EXPECT_EQ(rows[0].end, 2);
    EXPECT_EQ(rows[0].interval, 2);

    previous = rows;
    r = rechain_after_structural_change(rows, previous, 0);
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(rows, previous);
}

// Chained, the middle row runs from 4 to 6. Once it is last, a cycle keeps that 6, while a row
// without one runs on to the duration: 30 - 4 = 26.
TEST(RowChain, DeletingTheLastRowLetsTheNewLastKeepItsCycleEnd) {
    for (int cycle : {1, 0}) {
        WorkRows rows = {at(0, 0, 0, cycle), at(4, 0, 0, cycle), at(6, 0, 0, cycle)};
        chain_rows(rows, 1, 30);
        const auto previous = rows;
        rows.pop_back();
        const StructuralRefresh r = rechain_after_structural_change(rows, previous, 30);
        EXPECT_TRUE(r.changed);
        // The first change is the removed row's old index, which now equals the row count, so it
        // must not be used as an index into the rows unchecked.
        EXPECT_EQ(r.first_changed, 2);
        EXPECT_EQ(r.redraw_from, 1);
        EXPECT_EQ(rows.back().end, cycle ? 6 : 30) << cycle;
        EXPECT_EQ(rows.back().interval, cycle ? 2 : 26) << cycle;
    }
}

TEST(RowChain, LastRowForNewDuration) {
    WorkRows rows = {at(0), at(25, 25, 0)};
    chain_rows(rows, 1, 0);
    EXPECT_EQ(update_last_row_for_duration(rows, 60), std::optional<int>(1));
    EXPECT_EQ(rows[1].end, 60);
    EXPECT_EQ(rows[1].interval, 35);
    EXPECT_FALSE(update_last_row_for_duration(rows, 60)); // same values: no redraw
    rows[1].cycle = 2;
    rows[1].end = 30;
    // The stored interval is still 35 from the update above; for a cycle that keeps its end it is
    // ignored and 30 - 25 = 5 is given.
    EXPECT_EQ(last_row_for_duration(rows, 90), (EndInterval{30, 5})); // a cycle keeps its end
    rows[1].end = std::nan("");
    // Stricter than last_row_rule, which takes an unreadable end as the start: here the row is
    // left alone even though a duration of 90 is known.
    EXPECT_FALSE(update_last_row_for_duration(rows, 90)); // unreadable: no change
    WorkRows none;
    EXPECT_FALSE(update_last_row_for_duration(none, 5));
}

TEST(RowChain, IntervalEdit) {
    WorkRows rows = {at(0), at(5), at(9, 12, 3)};
    chain_rows(rows, 1, 0);
    // Only the border between the edited row and its follower moves: the follower takes 2 as its
    // start and grows from 4 to 7, and later rows stay put. The position to seek to is the edited
    // row's new end.
    auto c = apply_interval_change(rows, 0, 2);
    ASSERT_TRUE(c);
    EXPECT_EQ(rows[0].end, 2);
    EXPECT_EQ(rows[0].interval, 2);
    EXPECT_EQ(rows[1].start, 2);
    EXPECT_EQ(rows[1].interval, 7);
    EXPECT_EQ(rows[1].end, 9); // the next row's end stays
    EXPECT_EQ(rows[2].interval, 3);
    EXPECT_EQ(c->edited, 0);
    EXPECT_EQ(c->next, 1);
    EXPECT_EQ(c->last, 2);
    EXPECT_EQ(c->seek_to, 2);

    // The last row has no follower to take up the difference, so its own end moves, 9 + 4 = 13,
    // and next is -1.
    c = apply_interval_change(rows, 2, 4);
    ASSERT_TRUE(c);
    EXPECT_EQ(rows[2].end, 13);
    EXPECT_EQ(rows[2].interval, 4);
    EXPECT_EQ(c->next, -1);
    EXPECT_EQ(c->seek_to, 13);

    // An index equal to the row count, a negative index and an unreadable interval are each
    // refused with an empty result, before any row is touched.
    const auto before = rows;
    EXPECT_FALSE(apply_interval_change(rows, 3, 1));
    EXPECT_FALSE(apply_interval_change(rows, -1, 1));
    EXPECT_FALSE(apply_interval_change(rows, 0, std::nan("")));
    EXPECT_EQ(rows, before);
}

TEST(RowChain, IntervalEditOfTheSecondToLastRow) {
    WorkRows rows = {at(0), at(5), at(9, 12, 3)};
    chain_rows(rows, 1, 0);
    ASSERT_TRUE(apply_interval_change(rows, 1, 1));
    EXPECT_EQ(rows[1].end, 6);
    EXPECT_EQ(rows[2].start, 6);
    EXPECT_EQ(rows[2].end, 12);
    EXPECT_EQ(rows[2].interval, 6); // last row: end minus its new start
}
