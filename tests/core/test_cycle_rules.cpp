/*
 * Checks how work cycles are judged, how one representative cycle is chosen for a unit, and how AI
 * results become rows in a unit store. Small builders turn lists of numbers into cycles, rows or a
 * store holding one unit named "U", and mostly table-driven tests run the rules over them. On the
 * unit side, rows are read into readings, and readings are tabulated into a duration sum per cycle
 * and a list of valid cycles, from which the representative is picked. The import tests end in
 * that same state, since writing a unit's rows also updates its stored representative and
 * classified flag.
 */
#include "app/vidwork/ai_row_import.h"
#include "app/vidwork/schema.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

using namespace qor;
using namespace qor::vidwork;

namespace {

// Lays the durations end to end: {10, 40} gives cycle 1 from 0 to 10 and cycle 2 from 10 to 50.
// Numbering starts at 1, so vector position 0 holds cycle 1. A duration is read back as end minus
// start, so a case that sits exactly on a limit needs values whose running sums are exact in
// binary, such as whole numbers.
std::vector<Cycle> cycles_of(const std::vector<double> &durations) {
    std::vector<Cycle> out;
    double t = 0.0;
    int i = 1;
    for (double d : durations) {
        out.push_back(Cycle{i++, t, t + d, {}, true, {}});
        t += d;
    }
    return out;
}

std::vector<bool> valid_flags(const std::vector<Cycle> &cycles) {
    std::vector<bool> out;
    for (const auto &c : cycles) out.push_back(c.valid);
    return out;
}

// One work row cut down to what the cycle rules read. Several entries with the same cycle number
// stand for several rows of one cycle.
struct R {
    int cycle;
    double interval;
    bool valid;
};

WorkRows rows_of(const std::vector<R> &spec) {
    WorkRows rows;
    for (const auto &r : spec) {
        WorkRow w;
        w.cycle = r.cycle;
        w.interval = r.interval;
        w.valid = r.valid;
        rows.push_back(w);
    }
    return rows;
}

// The unit is also made the current one, so a sync called without a unit name works on "U". The
// stored representative is written without checking that the rows contain it, which lets cases set
// up a stale choice.
UnitStore store_with(const std::vector<R> &spec, std::optional<int> stored = std::nullopt) {
    UnitStore s;
    s.units["U"] = rows_of(spec);
    s.unit_order = {"U"};
    s.current_unit = "U";
    if (stored) s.ai_representative_cycles["U"] = *stored;
    return s;
}

} // namespace

TEST(Cycle, DurationNeverNegative) {
    EXPECT_DOUBLE_EQ((Cycle{1, 2.0, 5.5}.duration()), 3.5);
    // The end lies before the start, so the plain difference would be -3; it is clamped to 0.
    EXPECT_DOUBLE_EQ((Cycle{1, 5.0, 2.0}.duration()), 0.0);
}

// The first and last cycles are invalid in every case that has cycles. The outlier test starts at
// five cycles: in {10, 5, 20, 10} both middle values lie 60 % from their median 12.5 and still
// stay. A cycle is dropped only when it is more than 30 % off, so 7 and 13 stay around a median of
// 10 while 6.9 and 14 go. With a zero median no relative distance exists, and the 5 stays valid.
TEST(ClassifyCycles, TableOfCases) {
    struct Case {
        const char *name;
        std::vector<double> durations;
        std::vector<bool> valid;
    } cases[] = {
        {"empty", {}, {}},
        {"one", {10}, {false}},
        {"two", {10, 10}, {false, false}},
        {"three: one middle, no outlier test", {10, 40, 10}, {false, true, false}},
        {"four: no outlier test", {10, 5, 20, 10}, {false, true, true, false}},
        {"five: 40 % is an outlier", {10, 10, 10, 14, 10}, {false, true, true, false, false}},
        {"five: exactly 30 % stays", {10, 10, 10, 13, 10}, {false, true, true, true, false}},
        {"five: exactly 30 % below stays", {10, 10, 10, 7, 10}, {false, true, true, true, false}},
        {"seven: odd middle, both sides tested", {1, 10, 10, 10, 20, 6.9, 1},
         {false, true, true, true, false, false, false}},
        {"six: even middle median", {10, 10, 10, 12, 20, 10}, {false, true, true, true, false, false}},
        {"zero median: no outliers", {0, 0, 0, 5, 0}, {false, true, true, true, false}},
    };
    for (const auto &c : cases) {
        auto cycles = cycles_of(c.durations);
        // Earlier judgements are forgotten.
        for (auto &cy : cycles) {
            // Starting from invalid cycles with a leftover reason shows that both fields are set
            // afresh, and not just switched off where a rule applies.
            cy.valid = false;
            cy.exclude_reason = "old";
        }
        auto &out = classify_cycles(cycles);
        // The argument is changed in place and returned by reference, so no copy is made that a
        // caller could mistake for the judged list.
        EXPECT_EQ(&out, &cycles) << c.name;
        EXPECT_EQ(valid_flags(cycles), c.valid) << c.name;
        for (const auto &cy : cycles)
            if (cy.valid) EXPECT_TRUE(cy.exclude_reason.isEmpty()) << c.name;
    }
}

TEST(ClassifyCycles, ReasonTexts) {
    auto cycles = cycles_of({10, 10, 10, 14, 10});
    classify_cycles(cycles);
    EXPECT_EQ(cycles[0].exclude_reason, QStringLiteral("첫 사이클"));
    EXPECT_EQ(cycles[4].exclude_reason, QStringLiteral("마지막 사이클"));
    // The middle durations 10, 10 and 14 have the median 10, and 14 is 40 % above it. The text
    // carries the median and the threshold, so a change of format or default threshold shows up
    // here.
    EXPECT_EQ(cycles[3].exclude_reason, QStringLiteral("이상치(중앙값 10.0s ±30% 초과)"));

    // Median 10.25 printed with one decimal, half to even; threshold as whole percent.
    auto other = cycles_of({1, 10, 10.5, 10, 30, 1});
    // The end cycles take no part in the median: the middle ones sort to 10, 10, 10.5, 30, giving
    // (10 + 10.5) / 2 = 10.25. With both 1 s ends included it would be 10.
    classify_cycles(other, 0.25);
    EXPECT_EQ(other[4].exclude_reason, QStringLiteral("이상치(중앙값 10.2s ±25% 초과)"));
}

// From three valid cycles on, the one nearest the median wins; with fewer, the longest does. Ties
// go to the earlier cycle: for {8, 9, 11, 12} the median is 10, 9 and 11 are both 1 away, and
// cycle 2 is chosen. In {7, 7} cycle 1 is chosen for the same reason.
TEST(PickRepresentativeCycle, TableOfCases) {
    struct Case {
        std::vector<double> durations;
        // The cycle's own number counted from 1, not its position in the vector.
        int chosen_index;
        QString reason;
    } cases[] = {
        {{8, 9, 11, 12}, 2, QStringLiteral("유효 4개 중 사이클타임 중앙값(10.0s) 최근접")},
        {{10, 30, 12}, 3, QStringLiteral("유효 3개 중 사이클타임 중앙값(12.0s) 최근접")},
        {{5, 7}, 2, QStringLiteral("유효 2개 중 가장 긴(높은) 사이클")},
        {{7, 7}, 1, QStringLiteral("유효 2개 중 가장 긴(높은) 사이클")},
        {{4}, 1, QStringLiteral("유효 1개 중 가장 긴(높은) 사이클")},
    };
    for (const auto &c : cases) {
        const auto picked = pick_representative_cycle(cycles_of(c.durations));
        ASSERT_TRUE(picked.has_value());
        EXPECT_EQ(picked->first.index, c.chosen_index) << c.reason.toStdString();
        EXPECT_EQ(picked->second, c.reason);
    }
    EXPECT_FALSE(pick_representative_cycle({}).has_value());
}

// A stored cycle found in the rows wins even when it is unchecked. Otherwise the valid flags
// decide. If all four cycles are valid, the first and last are dropped, and 12 and 10 sort to 10,
// 12, whose upper middle is cycle 2. If just some are valid, nothing is dropped: 6 and 8 give 8.
// The sort must keep cycle order for equal durations: six equal cycles leave 2, 3, 4, 5, whose
// upper middle is 4.
TEST(UnitCycleRules, RepresentativeInfoTable) {
    struct Case {
        const char *name;
        std::vector<R> rows;
        std::optional<int> stored;
        RepresentativeCycleInfo expected;
    } cases[] = {
        {"no rows", {}, std::nullopt, {std::nullopt, 0.0}},
        {"only cycle 0", {{0, 3, true}, {0, 4, true}}, std::nullopt, {std::nullopt, 0.0}},
        {"four all valid: drop ends, upper median",
         {{1, 9, true}, {2, 12, true}, {3, 10, true}, {4, 11, true}}, std::nullopt, {2, 12.0}},
        {"three none valid: middle one", {{1, 1, false}, {2, 50, false}, {3, 2, false}}, std::nullopt, {2, 50.0}},
        {"two both valid: the higher", {{1, 10, true}, {2, 5, true}}, std::nullopt, {2, 5.0}},
        {"two both invalid: the higher", {{1, 10, false}, {2, 5, false}}, std::nullopt, {2, 5.0}},
        {"one cycle not valid", {{4, 2, false}}, std::nullopt, {4, 2.0}},
        {"exactly one valid", {{1, 5, false}, {2, 6, true}, {3, 7, false}}, std::nullopt, {2, 6.0}},
        {"some valid: sorted by duration, upper middle",
         {{1, 5, false}, {2, 8, true}, {3, 6, true}, {4, 9, false}}, std::nullopt, {2, 8.0}},
        {"equal durations keep cycle order",
         {{1, 5, true}, {2, 5, true}, {3, 5, true}, {4, 5, true}, {5, 5, true}, {6, 5, true}}, std::nullopt,
         {4, 5.0}},
        {"stored unchecked cycle still wins",
         {{1, 5, true}, {2, 6, true}, {3, 7, false}}, 3, {3, 7.0}},
        {"stored cycle not in the rows is ignored", {{1, 5, true}, {2, 6, true}}, 9, {2, 6.0}},
        {"intervals of one cycle add up", {{1, 1.5, false}, {1, 2.25, true}, {0, 9, true}}, std::nullopt,
         {1, 3.75}},
    };
    for (const auto &c : cases) {
        const UnitStore s = store_with(c.rows, c.stored);
        EXPECT_EQ(get_unit_representative_cycle_info(s, "U"), c.expected) << c.name;
    }
    // An unknown unit gives the same empty answer as a unit without usable cycles, so the two
    // cannot be told apart from this result.
    EXPECT_EQ(get_unit_representative_cycle_info(UnitStore{}, "nobody"), (RepresentativeCycleInfo{}));
}

TEST(UnitCycleRules, CycleCount) {
    // Counts distinct numbers above zero: cycle 1 appears twice but counts once, cycle 3 counts
    // although it is unchecked, and 0 and -2 are left out.
    const UnitStore s = store_with({{1, 1, true}, {1, 2, true}, {3, 1, false}, {0, 1, true}, {-2, 1, true}});
    EXPECT_EQ(get_unit_cycle_count(s, "U"), 2);
    EXPECT_EQ(get_unit_cycle_count(s, "nobody"), 0);
    EXPECT_EQ(get_unit_cycle_count(store_with({}), "U"), 0);
}

// Close cycle numbers and far-apart ones are tabulated by different means;
// both give the same table and count, with sums added in row order (1e16
// then 1.0 then -1e16 gives 0.0, another order 1.0).
TEST(UnitCycleRules, NumberingDoesNotChangeTheTable) {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    // Cycle 2 is spread over three rows that are not adjacent, and one checked row is enough to
    // make it valid. Cycle 3 has no readable interval, so it is missing from both durations and
    // valid, yet it is still counted. Cycle 5 has a real duration of 0 and keeps its entry.
    const std::vector<R> close = {{2, 1e16, false}, {1, 4, false}, {2, 1.0, true},  {3, kNaN, true},
                                  {0, 9, true},     {-1, 3, true}, {2, -1e16, false}, {1, 0.5, false},
                                  {4, 2.5, false},  {5, 0, false}};
    for (const int offset : {0, 100000000}) {
        std::vector<R> rows = close;
        // Only the positive numbers move. Rows with 0 and -1 stay put and must still be ignored,
        // and with the large offset they also stretch the range of numbers in the input.
        for (R &r : rows)
            if (r.cycle > 0) r.cycle += offset;
        const UnitStore s = store_with(rows);
        const auto readings = read_cycle_rows(s.units.value("U"));
        const UnitCycleTable table = tabulate_cycles(readings);
        const std::vector<std::pair<int, double>> durations = {
            {1 + offset, 4.5}, {2 + offset, 0.0}, {4 + offset, 2.5}, {5 + offset, 0.0}};
        EXPECT_EQ(table.durations, durations) << offset;
        EXPECT_EQ(table.valid, std::vector<int>{2 + offset}) << offset;
        // One more than the four durations, because the count includes cycle 3 with its NaN
        // interval.
        EXPECT_EQ(count_cycles(readings), 5) << offset;
        EXPECT_EQ(get_unit_cycle_count(s, "U"), 5) << offset;
        EXPECT_EQ(get_unit_representative_cycle_info(s, "U"), (RepresentativeCycleInfo{2 + offset, 0.0})) << offset;
    }
}

TEST(UnitCycleRules, RowsInListFormAreReadFieldByField) {
    // The readers go by position: the valid flag is at index 0, the cycle at 3 and the interval at
    // 8. Any change to this order changes what each case tests.
    auto row = [](QVariant valid, QVariant cycle, QVariant interval) {
        return QVariantList{valid, "U", "P", cycle, "W", "M", 0.0, 1.0, interval, "VA"};
    };
    const QList<QVariantList> rows = {
        row(true, " 2.7 ", 4.0),        // cycle 2
        row("yes", 2, "1.5"),           // interval read from text
        row(true, 3, "abc"),            // no duration, no validity, but counted
        row(false, "x", 9.0),           // unreadable cycle: skipped
        QVariantList{true, "U", "P", 5}, // too short for an interval
        row("off", 4, 2.0),
    };
    const auto readings = read_cycle_rows(rows);
    EXPECT_EQ(count_cycles(readings), 4); // 2, 3, 5, 4
    const UnitCycleTable table = tabulate_cycles(readings);
    // Cycle 2 adds 4.0 from the first row and 1.5 from the text "1.5". Cycles 3 and 5 have no
    // readable interval and get no entry.
    const std::vector<std::pair<int, double>> durations = {{2, 5.5}, {4, 2.0}};
    EXPECT_EQ(table.durations, durations);
    // Cycle 4 is absent because the text "off" reads as false, and cycle 3 because a checked row
    // without a duration does not make a cycle valid.
    EXPECT_EQ(table.valid, std::vector<int>{2});
    // The stored choice 3 occurs in the rows but has no duration, so it is passed over and the
    // only valid cycle is taken.
    EXPECT_EQ(representative_cycle_info(readings, 3), (RepresentativeCycleInfo{2, 5.5}));
    // Fractions are cut towards zero, not rounded down, so -1.9 becomes -1 and not -2.
    EXPECT_EQ(read_cycle_number(QVariant(-1.9)), std::optional<int>(-1));
    EXPECT_EQ(read_cycle_number(QVariant("nan")), std::nullopt);
    EXPECT_EQ(read_cycle_number(QVariant()), std::nullopt);
}

// A preferred cycle wins if it is above zero and has a duration. Next, a sole valid cycle replaces
// whatever was stored. Where some are valid, a stored cycle is kept only if it is valid itself,
// unlike the plain lookup, which accepts an unchecked one: valid durations 5, 9 and 1 sort to 1,
// 5, 9, so cycle 1 replaces the stored 3. With none or all valid, a stored cycle that exists is
// kept.
TEST(SyncUnitCycleState, StoredChoiceTable) {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        std::vector<R> rows;
        std::optional<int> stored;
        std::optional<int> preferred;
        std::optional<int> expected;
    } cases[] = {
        {"preferred cycle of the unit", {{1, 5, true}, {2, 6, true}, {3, 7, true}}, 1, 3, 3},
        {"preferred cycle not of the unit", {{1, 5, false}, {2, 6, true}}, std::nullopt, 7, 2},
        {"preferred cycle without a readable interval", {{1, 5, false}, {2, 6, true}, {3, kNaN, true}},
         std::nullopt, 3, 2},
        {"preferred cycle zero", {{0, 5, true}, {1, 5, false}, {2, 6, true}}, std::nullopt, 0, 2},
        {"only valid cycle replaces the stored one", {{1, 5, false}, {2, 6, true}, {3, 7, false}}, 3,
         std::nullopt, 2},
        {"some valid, stored valid: kept", {{1, 5, true}, {2, 6, true}, {3, 7, false}, {4, 1, true}}, 1,
         std::nullopt, 1},
        {"some valid, stored unchecked: median valid",
         {{1, 5, true}, {2, 9, true}, {3, 7, false}, {4, 1, true}}, 3, std::nullopt, 1},
        {"none valid, stored present: kept", {{1, 5, false}, {2, 6, false}, {3, 7, false}}, 1, std::nullopt, 1},
        {"none valid, stored missing: the table's answer",
         {{1, 5, false}, {2, 6, false}, {3, 7, false}}, 8, std::nullopt, 2},
        {"all valid, nothing stored", {{1, 9, true}, {2, 12, true}, {3, 10, true}, {4, 11, true}},
         std::nullopt, std::nullopt, 2},
        {"all valid, stored kept", {{1, 9, true}, {2, 12, true}, {3, 10, true}}, 3, std::nullopt, 3},
    };
    for (const auto &c : cases) {
        UnitStore s = store_with(c.rows, c.stored);
        const auto result = sync_unit_cycle_state(s, "U", c.preferred);
        EXPECT_TRUE(result.unit_found) << c.name;
        EXPECT_TRUE(result.has_cycles) << c.name;
        EXPECT_EQ(s.ai_cycle_classified.value("U", false), true) << c.name;
        // The lookup gives a null pointer for a missing key, which keeps "nothing stored" distinct
        // from a stored number.
        const int *stored = s.ai_representative_cycles.find("U");
        EXPECT_EQ(stored ? std::optional<int>(*stored) : std::nullopt, c.expected) << c.name;
    }
}

TEST(SyncUnitCycleState, UnitWithoutCyclesLosesItsState) {
    // No rows at all and rows with only cycle 0 must behave alike, since cycle 0 does not count as
    // a cycle.
    for (const std::vector<R> &rows : {std::vector<R>{}, std::vector<R>{{0, 5, true}}}) {
        UnitStore s = store_with(rows, 2);
        s.ai_cycle_classified["U"] = true;
        s.ai_cycle_classified["Other"] = true;
        const auto result = sync_unit_cycle_state(s);
        // The unit is found but has no cycles; the two flags report these separately. Clearing
        // touches this unit alone, so the flag of "Other" survives.
        EXPECT_EQ(result, (CycleSyncResult{"U", true, false}));
        EXPECT_FALSE(s.ai_cycle_classified.contains("U"));
        EXPECT_FALSE(s.ai_representative_cycles.contains("U"));
        EXPECT_TRUE(s.ai_cycle_classified.contains("Other"));
    }
}

TEST(SyncUnitCycleState, UnknownOrEmptyTargetChangesNothing) {
    UnitStore s = store_with({{1, 5, true}});
    // Without a current unit, the call that passes no name has no target. Comparing the whole
    // store afterwards also catches an entry created by accident during a lookup.
    s.current_unit.clear();
    const UnitStore before = s;
    EXPECT_FALSE(sync_unit_cycle_state(s).unit_found);
    EXPECT_FALSE(sync_unit_cycle_state(s, "nobody").unit_found);
    EXPECT_EQ(s, before);
}

// ---- import of AI work rows ------------------------------------------------

using json::ojson;

// Five rows go in and four come out, as the one with three fields is too short. A readable
// interval is kept even if it disagrees with the times: the second row runs from 1 to 2 but keeps
// 0.75. An empty or null one is replaced by end minus start, here 7.5 - 5.0 = 2.5.
TEST(AiRowImport, ElementRowsConverted) {
    const ojson task = {{"description", "  Weld frame "}};
    const ojson rows = ojson::parse(R"([
        [true, "x", "", "2.7", "Pick", "Reach", 5.0, 7.5, "", "bva"],
        [0, "x", " Own ", "bad", "", "", "1", "2", 0.75, "nva"],
        [true, "x", "P"],
        [1, "x", "P", 1, "W", "M", 5.0, 6.0, 1.0, ""],
        ["", "x", "P", -1, "W", "M", "nan", 3.0, null, "va"]
    ])");
    const auto out = convert_vidwork_rows_to_unit_rows("Unit A", task, rows);
    ASSERT_EQ(out.size(), 4u);
    // Sorted by start, then end.
    EXPECT_EQ(out[0].start, 0.0);
    EXPECT_FALSE(out[0].valid);
    EXPECT_EQ(out[0].cycle, -1);
    EXPECT_DOUBLE_EQ(out[0].interval, 3.0); // end - start when unreadable
    EXPECT_EQ(out[0].type, "VA");

    EXPECT_EQ(out[1].process, "Own");
    EXPECT_EQ(out[1].cycle, 0);
    EXPECT_FALSE(out[1].valid);
    EXPECT_EQ(out[1].work_element, kDefaultWorkElement);
    EXPECT_EQ(out[1].unit_motion, kDefaultUnitMotion);
    EXPECT_DOUBLE_EQ(out[1].interval, 0.75);

    EXPECT_EQ(out[2].end, 6.0);
    EXPECT_EQ(out[2].process, "P");
    EXPECT_EQ(out[2].type, kDefaultType);
    EXPECT_EQ(out[3].end, 7.5);
    // The row's own process is empty, so the trimmed task description is used; "Own" and "P" above
    // take precedence over it.
    EXPECT_EQ(out[3].process, "Weld frame");
    EXPECT_EQ(out[3].cycle, 2);
    EXPECT_DOUBLE_EQ(out[3].interval, 2.5);
    EXPECT_EQ(out[3].type, "BVA");
    for (const auto &r : out) EXPECT_EQ(r.unit, "Unit A");
}

TEST(AiRowImport, SegmentsJoinedAndConverted) {
    const ojson segments = ojson::parse(R"([
        {"start_time": 0.0, "end_time": 1.0, "interval": 1.0, "cycle": 1, "work_element": "Pick", "unit_motion": "Reach", "type": "va"},
        {"start_time": 1.05, "end_time": 2.0, "interval": 0.95, "cycle": 1, "work_element": "Pick", "unit_motion": "Reach", "type": "va"},
        {"start_time": 2.1, "end_time": 3.0, "interval": 0.9, "cycle": 1, "work_element": "Pick", "unit_motion": "Reach", "type": "va"},
        {"start_time": 3.0, "end_time": 4.0, "interval": 1.0, "cycle": 2, "work_element": "Pick", "unit_motion": "Reach", "type": "va"},
        {"start_time": "0.5", "end_time": 0.7, "cycle": "x", "work_element": "", "unit_motion": "", "type": ""}
    ])");
    const auto out = convert_ai_segments_to_rows("U", ojson::object(), segments);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].start, 0.0);
    // The segment starting at 0.5 sorts between the two joined ones and does not keep them apart.
    // The limit is delicate: in doubles, 1.05 - 1.0 comes out slightly above 0.05, so rewriting
    // the comparison as a plain difference could break this case.
    EXPECT_EQ(out[0].end, 2.0); // joined: 1.05 is within 0.05 s of 1.0
    // The joined interval spans the new start and end; adding the two given intervals would yield
    // 1.95.
    EXPECT_DOUBLE_EQ(out[0].interval, 2.0);
    EXPECT_EQ(out[1].start, 0.5);
    EXPECT_EQ(out[1].cycle, 0);
    EXPECT_EQ(out[1].work_element, "Work");
    EXPECT_EQ(out[1].unit_motion, "Movement");
    EXPECT_EQ(out[1].type, "VA");
    EXPECT_DOUBLE_EQ(out[1].interval, 0.2);
    EXPECT_EQ(out[2].start, 2.1); // 0.1 s gap: not joined
    EXPECT_EQ(out[3].cycle, 2);   // another cycle: not joined
    for (const auto &r : out) {
        EXPECT_TRUE(r.valid);
        EXPECT_EQ(r.process, "Process");
        EXPECT_EQ(r.type, "VA");
    }
}

namespace {

// "Existing" carries every kind of per-unit state, so an overwrite shows what is replaced and what
// is kept. "Other" is current and has its own rotation, which makes a change of current unit and a
// rotation taken from a source unit visible.
UnitStore import_fixture() {
    UnitStore s;
    s.units["Existing"] = rows_of({{1, 5, true}});
    s.units["Other"] = rows_of({{1, 2, true}});
    s.unit_order = {"Existing", "Other"};
    s.current_unit = "Other";
    s.Video_paths["Existing"] = "old.mp4";
    s.Video_rotations["Existing"] = 180;
    s.Video_rotations["Other"] = 90;
    s.unit_line_assignments["Existing"] = LineAssignment{"L1", "M1", "S1"};
    s.unit_line_assignments["Other"] = {};
    s.unit_work_areas["Existing"] = {0.1, 0.2, 0.3, 0.4};
    s.ai_reports["Existing"] = "<p>report</p>";
    s.ai_representative_cycles["Existing"] = 1;
    s.ai_cycle_classified["Existing"] = true;
    return s;
}

ojson result_for(const ojson &task, const ojson &rows) { return ojson{{"task", task}, {"rows", rows}}; }

// Only cycle 2 is checked, so a sync after import must store 2. The empty process fields lead to
// the fallback name.
const ojson kTwoCycles = ojson::parse(R"([
    [false, "", "", 1, "a", "m", 0.0, 2.0, 2.0, "VA"],
    [true, "", "", 2, "a", "m", 2.0, 5.0, 3.0, "VA"]
])");

} // namespace

TEST(AiRowImport, EmptyListChangesNoUnit) {
    UnitStore s = import_fixture();
    const UnitStore before = s;
    const auto out = import_ai_results_into_store(s, ojson::array(), false, 0);
    EXPECT_TRUE(out.entries.empty());
    EXPECT_TRUE(out.written.isEmpty());
    EXPECT_EQ(s, before);
}

TEST(AiRowImport, NewUnitsGetUniqueNames) {
    UnitStore s = import_fixture();
    const UnitStore before = s;
    // The name is trimmed and compared without regard to case, so " existing " clashes with
    // "Existing" and becomes "existing_1". The second result must also avoid the name just given
    // out, hence "existing_2".
    const ojson task = {{"requested_name", " existing "}, {"video_path", "new.mp4"}, {"source_unit", "Other"}};
    const ojson results = {result_for(task, kTwoCycles), result_for(task, kTwoCycles),
                           ojson{{"segments", ojson::array()}}, ojson{{"task", {{"requested_name", "  "}}}}};
    const auto out = import_ai_results_into_store(s, results, false, 270);
    ASSERT_EQ(out.entries.size(), 4u);
    EXPECT_EQ(out.written, (QStringList{"existing_1", "existing_2", "AIUnit", "AIUnit_1"}));
    EXPECT_EQ(out.entries[0].unit_name, "existing_1");
    EXPECT_EQ(out.entries[0].task, task);
    EXPECT_EQ(out.entries[1].result, results[1]);
    EXPECT_EQ(s.unit_order, (QStringList{"Existing", "Other", "existing_1", "existing_2", "AIUnit", "AIUnit_1"}));
    // The first unit written becomes current, not the last.
    EXPECT_EQ(s.current_unit, "existing_1");
    // The existing unit is untouched.
    EXPECT_EQ(s.units.value("Existing"), before.units.value("Existing"));
    EXPECT_EQ(s.Video_paths.value("Existing"), "old.mp4");

    const auto &rows = s.units.value("existing_2");
    ASSERT_EQ(rows.size(), 2u);
    // The rows carry the final unique name, not the requested one.
    EXPECT_EQ(rows[1].unit, "existing_2");
    EXPECT_EQ(rows[1].process, "Process");
    EXPECT_EQ(s.Video_paths.value("existing_2"), "new.mp4");
    EXPECT_EQ(s.Video_rotations.value("existing_2"), 90); // the source unit's
    EXPECT_EQ(s.Video_rotations.value("AIUnit"), 270);    // the window's
    // The default "unset" tells an empty path that was stored from a key that is absent.
    EXPECT_EQ(s.Video_paths.value("AIUnit", "unset"), "");
    EXPECT_EQ(s.unit_line_assignments.value("AIUnit"), LineAssignment{});
    // The cycle state follows the rows: cycle 2 is the only valid one.
    EXPECT_EQ(s.ai_representative_cycles.value("existing_1", 0), 2);
    EXPECT_TRUE(s.ai_cycle_classified.value("existing_1", false));
    EXPECT_FALSE(s.ai_cycle_classified.contains("AIUnit"));
    EXPECT_TRUE(s.units.value("AIUnit_1").empty());
}

TEST(AiRowImport, OverwriteReplacesRowsAndKeepsTheRest) {
    UnitStore s = import_fixture();
    const UnitStore before = s;
    // The source unit does not exist, so the rotation falls back to the 45 passed in, and this
    // replaces the 180 stored before.
    const ojson task = {{"requested_name", "Existing"}, {"video_path", "again.mp4"}, {"source_unit", "Gone"}};
    const ojson no_cycle_rows = ojson::parse(R"([[true, "", "", 0, "a", "m", 0.0, 2.0, 2.0, "VA"]])");
    const auto out = import_ai_results_into_store(s, ojson{result_for(task, no_cycle_rows)}, true, 45);
    EXPECT_EQ(out.written, QStringList{"Existing"});
    // An exact name match with overwriting on reuses the unit in place, so its position in the
    // order stays and no second entry is added.
    EXPECT_EQ(s.unit_order, before.unit_order);
    EXPECT_EQ(s.units.value("Existing").size(), 1u);
    EXPECT_EQ(s.Video_paths.value("Existing"), "again.mp4");
    EXPECT_EQ(s.Video_rotations.value("Existing"), 45);
    EXPECT_EQ(s.unit_line_assignments.value("Existing"), (LineAssignment{"L1", "M1", "S1"}));
    EXPECT_EQ(s.unit_work_areas.value("Existing"), before.unit_work_areas.value("Existing"));
    EXPECT_EQ(s.ai_reports.value("Existing"), "<p>report</p>");
    // No cycle above 0 any more: the cycle state goes.
    EXPECT_FALSE(s.ai_cycle_classified.contains("Existing"));
    EXPECT_FALSE(s.ai_representative_cycles.contains("Existing"));
    EXPECT_EQ(s.current_unit, "Existing");

    // A name that matches only in case is a new unit with a unique name.
    UnitStore t = import_fixture();
    const auto out2 =
        import_ai_results_into_store(t, ojson{result_for({{"requested_name", "EXISTING"}}, kTwoCycles)}, true, 0);
    // Overwriting needs an exact match, while the clash check ignores case. "EXISTING" therefore
    // cannot replace "Existing" and cannot be used as it is either, so it gets a suffix.
    EXPECT_EQ(out2.written, QStringList{"EXISTING_1"});
    EXPECT_EQ(t.units.value("Existing"), before.units.value("Existing"));
}
