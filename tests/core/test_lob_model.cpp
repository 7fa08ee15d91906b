/*
 * Exercises the line-balance model built on a unit store. Work rows become segments with text
 * keys, a rebuild puts these keys on one lane per unit plus a holding lane, and moves, undo, redo
 * and layout rows rearrange the keys. Summaries and metrics are then read from the lanes as they
 * stand. Most tests start from one shared fixture and spell its keys out in full, so a change to a
 * fixture row also changes expected keys. The last tests cover display arithmetic that needs no
 * model: lane widths, scrolling, drop positions, card texts and splitter sizes.
 */
#include "app/services/lob_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

using namespace qor;

namespace {

// One row of a test unit in short form. The defaults let a plain valid row be written as three
// numbers, and the order of the fields is the order used in the brace lists below.
struct R {
    int cycle;
    double start;
    double interval;
    bool valid = true;
    const char *type = "VA";
    const char *element = "Work";
    const char *motion = "Movement";
};

// Turns short specs into work rows. The end is derived as start plus interval, so a negative
// interval gives an end before the start: 82 and -1 give 81. A row's position in the list matters,
// because it becomes the second part of the segment key.
WorkRows rows_of(const QString &unit, const std::vector<R> &spec) {
    WorkRows rows;
    for (const R &r : spec) {
        WorkRow w;
        w.valid = r.valid;
        w.unit = unit;
        w.cycle = r.cycle;
        w.start = r.start;
        w.end = r.start + r.interval;
        w.interval = r.interval;
        w.type = QString::fromUtf8(r.type);
        w.work_element = QString::fromUtf8(r.element);
        w.unit_motion = QString::fromUtf8(r.motion);
        rows.push_back(w);
    }
    return rows;
}

// Three units whose target cycles come from three different rules:
//  Pack  - exactly one valid cycle (2); invalid first and trailing cycles.
//  Press - every cycle valid: the trimmed upper median by summed time (4);
//          cycle 3 is an outlier, cycle 5 a short trailing piece.
//  Weld  - some cycles valid: the upper median of the valid ones (3), which
//          also holds an invalid row and a row of an unknown type.
UnitStore fixture() {
    // The times with fractions, such as 12.5, 1.75 and 5.75, are exact in binary, so totals built
    // from them can be compared with plain equality.
    UnitStore s;
    s.units.insert("Pack", rows_of("Pack", {{1, 0, 10, false, "NVA", "Walk"},
                                            {2, 10, 2.5, true, "BVA", "Get"},
                                            {3, 30, 10, false, "NVA", "Walk"},
                                            {2, 12.5, 1.75, true, "VA", "Pick part", "Reach"},
                                            {2, 14.25, 5.75, true, "NVA", "Place"}}));
    // The cycle sums are 10, 20, 30, 22 and 5, with the negative interval counted as zero. The
    // plain median of all five would be 20, which is cycle 2, so the expected cycle 4 shows that
    // the trimming takes effect.
    s.units.insert("Press", rows_of("Press", {{1, 0, 10},
                                              {2, 10, 20},
                                              {3, 30, 30},
                                              {4, 60, 12},
                                              {4, 72, 10, true, "NVA"},
                                              {4, 82, -1, true, "VA", "Check"},
                                              {5, 82, 5}}));
    // The valid rows sum to 12 for cycle 2 and to 15 for cycle 3. With two candidates the upper
    // median is the larger sum, so cycle 3 is chosen.
    s.units.insert("Weld", rows_of("Weld", {{1, 0, 8, false},
                                            {2, 8, 12},
                                            {3, 20, 10},
                                            {3, 30, 3, false, "NVA", "Idle"},
                                            {3, 33, 4, true, "BVA"},
                                            {3, 37, 1, true, "va"},
                                            {4, 38, 2, false}}));
    s.unit_order = {"Pack", "Press", "Weld"};
    s.Video_paths.insert("Pack", "/videos/pack.mp4");
    s.current_unit = "Pack";
    return s;
}

// Keeps the order of the segments, so comparing the result checks both which segments exist and
// how they are sorted.
QStringList keys_of(const LobSegments &segs) {
    QStringList out;
    for (const auto &s : segs) out.push_back(s.key);
    return out;
}

// Returns a model after its first rebuild: segments sit on their own lanes, nothing is selected
// and the undo history is empty.
LobModel built(const UnitStore &s) {
    LobModel m;
    m.rebuild_lob_model(s);
    return m;
}

} // namespace

// Checks how the representative cycle of a unit is picked. A stored pick comes first, provided
// some row carries that cycle, and the median rules apply otherwise.
TEST(LobModel, TargetCycleRules) {
    struct Case {
        const char *name;
        QString unit;
        std::optional<int> stored;
        std::optional<int> expected;
    };
    // An empty stored value means that no pick is inserted at all. The last case stores cycle 1 of
    // Weld, whose only row is invalid: a stored pick needs a row with that cycle, not a valid one.
    const std::vector<Case> cases = {
        {"only valid cycle", "Pack", std::nullopt, 2},
        {"trimmed upper median", "Press", std::nullopt, 4},
        {"stored pick wins", "Press", 2, 2},
        {"stored pick no row carries is ignored", "Press", 9, 4},
        {"upper median of the valid cycles", "Weld", std::nullopt, 3},
        {"stored pick on an invalid cycle", "Weld", 1, 1},
    };
    for (const Case &c : cases) {
        UnitStore s = fixture();
        if (c.stored) s.ai_representative_cycles.insert(c.unit, *c.stored);
        EXPECT_EQ(get_unit_lob_target_cycle(s, c.unit), c.expected) << c.name;
    }

    // Three ways to have no target cycle: a unit without rows, a unit whose rows all have cycle 0,
    // and a name the store does not hold. Each gives an empty result.
    UnitStore s = fixture();
    s.units.insert("Empty", {});
    s.units.insert("NoCycle", rows_of("NoCycle", {{0, 0, 1}, {0, 1, 1}}));
    EXPECT_EQ(get_unit_lob_target_cycle(s, "Empty"), std::nullopt);
    EXPECT_EQ(get_unit_lob_target_cycle(s, "NoCycle"), std::nullopt);
    EXPECT_EQ(get_unit_lob_target_cycle(s, "Missing"), std::nullopt);
}

TEST(LobModel, SegmentsAndKeys) {
    UnitStore s = fixture();
    const LobSegments pack = build_unit_lob_segments(s, "Pack");
    // A key reads unit, row index, cycle, start, end, work element, motion and type. The row index
    // counts all rows of the unit, so the skipped invalid rows leave gaps and the keys run 1, 3,
    // 4.
    EXPECT_EQ(keys_of(pack), (QStringList{"Pack|1|2|10.00|12.50|Get|Movement|BVA",
                                          "Pack|3|2|12.50|14.25|Pick part|Reach|VA",
                                          "Pack|4|2|14.25|20.00|Place|Movement|NVA"}));
    for (int i = 0; i < 3; ++i) {
        // Unlike the row index in the key, the step index counts the chosen segments without gaps:
        // row 3 of Pack is step 1.
        EXPECT_EQ(pack[i].step_index, i);
        EXPECT_EQ(pack[i].cycle, 2);
        EXPECT_EQ(pack[i].video_path, "/videos/pack.mp4");
        EXPECT_EQ(pack[i].assigned_unit, "Pack");
        EXPECT_EQ(pack[i].source_cycles, 1);
        EXPECT_EQ(pack[i].preview_start, pack[i].start);
        EXPECT_EQ(pack[i].preview_end, pack[i].end);
    }
    EXPECT_DOUBLE_EQ(pack[1].interval, 1.75);

    // The negative interval becomes 0.00; the invalid row of the chosen cycle
    // is left out because the cycle has valid rows.
    const LobSegments press = build_unit_lob_segments(s, "Press");
    // Stops the test here on a wrong count, since the next lines index the third segment.
    ASSERT_EQ(press.size(), 3u);
    // The key keeps the row's own end of 81.00, before the start of 82.00. Only the segment's
    // interval is raised to zero, so the key still reflects the row as it was stored.
    EXPECT_EQ(press[2].key, "Press|5|4|82.00|81.00|Check|Movement|VA");
    EXPECT_EQ(press[2].interval, 0.0);
    const LobSegments weld = build_unit_lob_segments(s, "Weld");
    // The type keeps its spelling in the key, so "va" stays in lower case here although the
    // summary adds it to VA.
    EXPECT_EQ(keys_of(weld), (QStringList{"Weld|2|3|20.00|30.00|Work|Movement|VA",
                                          "Weld|4|3|33.00|37.00|Work|Movement|BVA",
                                          "Weld|5|3|37.00|38.00|Work|Movement|va"}));

    // Without a positive cycle: the valid rows (all rows when none is valid),
    // cycle 0, sorted by start then end then row order.
    s.units.insert("Loose", rows_of("Loose", {{0, 5, 1}, {0, 2, 1, false}, {0, 1, 0}, {0, 1, 0}}));
    // Row 1 is dropped as invalid. Rows 2 and 3 agree in start and end, so row order decides
    // between them, and the row index is what keeps their otherwise equal keys apart.
    const LobSegments loose = build_unit_lob_segments(s, "Loose");
    EXPECT_EQ(keys_of(loose), (QStringList{"Loose|2|0|1.00|1.00|Work|Movement|VA",
                                           "Loose|3|0|1.00|1.00|Work|Movement|VA",
                                           "Loose|0|0|5.00|6.00|Work|Movement|VA"}));
    s.units.insert("AllInvalid", rows_of("AllInvalid", {{0, 1, 1, false}}));
    EXPECT_EQ(build_unit_lob_segments(s, "AllInvalid").size(), 1u);

    // Half-even rounding of the stored times and the key's two decimals.
    s.units.insert("Ties", rows_of("Ties", {{1, 0.125, 2.675}}));
    // The start 0.125 is an exact tie and goes to the even digit, 0.12. The interval 2.675 is held
    // in binary slightly below the tie, so it becomes 2.67. The end is 0.125 + 2.675 = 2.8.
    const LobSegments ties = build_unit_lob_segments(s, "Ties");
    EXPECT_EQ(ties[0].key, "Ties|0|1|0.12|2.80|Work|Movement|VA");
    EXPECT_DOUBLE_EQ(ties[0].start, 0.12);
    EXPECT_DOUBLE_EQ(ties[0].interval, 2.67);
}

// A text too long for a key enters it as a prefix and a digest of the whole:
// keys stay small, and any change of the text still changes the key.
TEST(LobModel, KeysOfVeryLongTextsStaySmallAndFollowEveryChange) {
    // Normalizing an empty row fills in the defaults, which is where the Movement and VA in the
    // expected keys come from.
    WorkRow r = normalize_unit_row(WorkRow{});
    r.cycle = 1;
    // The accented letter takes two bytes in UTF-8, so this text is 1000 characters but 1001
    // bytes. It still enters the key whole, which shows that the limit does not count bytes.
    r.work_element = QString(999, QLatin1Char('a')) + QStringLiteral("\u00e9");  // 1000 code points
    EXPECT_EQ(build_lob_segment_key("U", 0, r), "U|0|1|0.00|0.00|" + r.work_element + "|Movement|VA");
    const QString long_text = QString(5000, QLatin1Char('w'));
    r.work_element = long_text + QLatin1Char('x');
    // The text has 5001 characters, of which the key keeps the first 1000, then an ellipsis and
    // the digest. The bound of 1100 leaves room for these and the other key parts.
    const QString key = build_lob_segment_key("U", 0, r);
    EXPECT_LT(key.size(), 1100);
    EXPECT_TRUE(key.startsWith("U|0|1|0.00|0.00|" + QString(1000, QLatin1Char('w')) + QChar(0x2026)));
    EXPECT_TRUE(key.endsWith("|Movement|VA"));
    // The two texts differ in their last character, far behind the kept prefix, so the keys can
    // differ only through the digest. Going back to the first text must give the first key again,
    // or saved layouts could not find their segments.
    r.work_element = long_text + QLatin1Char('y');
    EXPECT_NE(build_lob_segment_key("U", 0, r), key);
    r.work_element = long_text + QLatin1Char('x');
    EXPECT_EQ(build_lob_segment_key("U", 0, r), key);
}

// Follows the figures from the lanes through the summary rows to ranking, highlights, balance
// metrics, target lines and the chart scale. Apart from the rows read from a model, these are
// functions of their arguments.
TEST(LobModel, SummaryRankingWorstAndMetrics) {
    const UnitStore s = fixture();
    const LobModel m = built(s);
    const LobSummaryRows rows = m.get_lob_summary_rows(s.unit_order);
    ASSERT_EQ(rows.size(), 3u);
    // The numbers are the total, then VA, BVA and NVA. For Pack, 1.75 + 2.5 + 5.75 = 10.
    EXPECT_EQ(rows[0], (LobSummaryRow{"Pack", 10.0, 1.75, 2.5, 5.75}));
    EXPECT_EQ(rows[1], (LobSummaryRow{"Press", 22.0, 12.0, 0.0, 10.0}));
    EXPECT_EQ(rows[2], (LobSummaryRow{"Weld", 15.0, 11.0, 4.0, 0.0})); // "va" counts as VA

    QStringList ranked;
    // Ranking runs from the largest total down: 22, 15, 10.
    for (const auto &r : LobStateService::get_ranked_rows(rows)) ranked.push_back(r.label);
    EXPECT_EQ(ranked, (QStringList{"Press", "Weld", "Pack"}));
    // Equal totals are ordered by label. The input starts with "b" so that a sort that merely kept
    // the input order would fail.
    const LobSummaryRows tie = {{"b", 40, 40, 0, 0}, {"A", 40, 40, 0, 0}, {"a", 40, 40, 0, 0}};
    EXPECT_EQ(LobStateService::get_ranked_rows(tie)[0].label, "A");
    EXPECT_EQ(LobStateService::get_ranked_rows(tie)[1].label, "a");

    // The three flags switch ranks 1, 2 and 3 on or off. Availability depends on how many rows
    // exist, not on the flags: rank 2 is available here though switched off. The third row keeps
    // its label Worst3 and its own colors when rank 2 is left out.
    const LobWorstResult worst = LobStateService::get_worst_highlight_specs(rows, {true, false, true});
    EXPECT_EQ(worst.available, (std::array<bool, 3>{true, true, true}));
    ASSERT_EQ(worst.specs.size(), 2u);
    EXPECT_EQ(worst.specs[0], (LobWorstSpec{"Press", 22.0, "Worst1", "#fee2e2", "#b91c1c", "#dc2626"}));
    EXPECT_EQ(worst.specs[1], (LobWorstSpec{"Pack", 10.0, "Worst3", "#dff7f1", "#0f766e", "#14b8a6"}));
    const LobWorstResult two = LobStateService::get_worst_highlight_specs({rows[0], rows[1]}, {true, true, true});
    EXPECT_EQ(two.available, (std::array<bool, 3>{true, true, false}));
    EXPECT_EQ(two.specs.size(), 2u);
    const LobWorstResult none = LobStateService::get_worst_highlight_specs({}, {true, true, true});
    EXPECT_EQ(none.available, (std::array<bool, 3>{false, false, false}));
    // Rows with a zero total are ranked too, and the label settles the tie, so "y" comes before
    // "z".
    const LobWorstResult zeros = LobStateService::get_worst_highlight_specs({{"z", 0, 0, 0, 0}, {"y", 0, 0, 0, 0}},
                                                                            {true, false, false});
    ASSERT_EQ(zeros.specs.size(), 1u);
    EXPECT_EQ(zeros.specs[0].label, "y");

    // Balance is the mean total over the worst total: 47 / 3 / 22 gives about 71.2 percent. Units
    // per hour are 3600 / 22 scaled by the 85 percent rate, about 139.1.
    const LobBalanceMetrics bal = LobStateService::get_line_balance_metrics(rows, 85.0);
    EXPECT_EQ(bal.unit_count, 3);
    EXPECT_DOUBLE_EQ(bal.worst_t_time, 22.0);
    EXPECT_DOUBLE_EQ(*bal.lb_percent, 47.0 / 3.0 / 22.0 * 100.0);
    EXPECT_DOUBLE_EQ(*bal.uph, 3600.0 / 22.0 * 85.0 / 100.0);
    // A given time per unit replaces the slowest row as the pace: 3600 / 30 at 100 percent is 120.
    const LobBalanceMetrics paced = LobStateService::get_line_balance_metrics(rows, 100.0, 30.0);
    EXPECT_DOUBLE_EQ(*paced.uph, 120.0);
    // With a worst time of zero both quotients would divide by zero, so they stay empty while the
    // unit is still counted.
    const LobBalanceMetrics flat = LobStateService::get_line_balance_metrics({{"x", 0, 0, 0, 0}}, 85.0);
    EXPECT_EQ(flat.unit_count, 1);
    EXPECT_FALSE(flat.lb_percent);
    EXPECT_FALSE(flat.uph);

    EXPECT_EQ(LobStateService::get_ttime_prefill_value(rows), 22.0);
    EXPECT_EQ(LobStateService::get_ttime_prefill_value({{"x", 0, 0, 0, 0}}), std::nullopt);
    // The prefill is the largest total rounded to two decimals, with ties going to the even digit.
    // A zero total gives no value instead of a prefilled 0.
    EXPECT_EQ(LobStateService::get_ttime_prefill_value({{"x", 10.125, 10.125, 0, 0}}), 10.12);

    // A line is kept when it is switched on and its value is above zero. The first entry fails on
    // its value, the third on its switch and the last on its sign.
    const auto lines = LobStateService::get_target_line_specs({{true, 0.0, kLobCurrentTTimeColor, "Current T/Time"},
                                                               {true, 35.0, kLobTargetTTimeColor, "Target T/Time"},
                                                               {false, 40.0, kLobTargetTTimeColor, ""},
                                                               {true, -3.0, kLobTargetTTimeColor, ""}});
    EXPECT_EQ(lines, (std::vector<LobTargetLineSpec>{{35.0, kLobTargetTTimeColor, "Target T/Time"}}));
    // The chart ends one above the highest of the totals and the line values: 35 + 1 with the
    // line, 22 + 1 without it. The added one also keeps the scale above zero when there are no
    // rows or just zeros.
    EXPECT_DOUBLE_EQ(LobStateService::get_chart_max_value(rows, {35.0}), 36.0);
    EXPECT_DOUBLE_EQ(LobStateService::get_chart_max_value(rows, {}), 23.0);
    EXPECT_DOUBLE_EQ(LobStateService::get_chart_max_value({}, {}), 1.0);
    EXPECT_DOUBLE_EQ(LobStateService::get_chart_max_value({{"x", 0, 0, 0, 0}}, {}), 1.0);

    // Segments on the holding lane or on lanes left out of the list count nowhere.
    LobModel moved = built(s);
    // Press loses its 12 second VA segment to the holding lane and receives Weld's 10 second VA
    // segment.
    moved.move_segment("Press|3|4|60.00|72.00|Work|Movement|VA", kLobTempLane, 0);
    moved.move_segment("Weld|2|3|20.00|30.00|Work|Movement|VA", "Press", 0);
    const LobSummaryRows visible = moved.get_lob_summary_rows({"Pack", "Weld"});
    // Weld drops from 15 to 5. The moved 10 seconds do not show up elsewhere in this result
    // because Press is not in the list.
    EXPECT_EQ(visible, (LobSummaryRows{rows[0], {"Weld", 5.0, 1.0, 4.0, 0.0}}));
    // Time counts for the lane a segment sits on, not for its source unit: 22 - 12 + 10 = 20, with
    // VA at 12 - 12 + 10 = 10.
    EXPECT_EQ(moved.get_lob_summary_rows({"Press"})[0], (LobSummaryRow{"Press", 20.0, 10.0, 0.0, 10.0}));
}

TEST(LobModel, DashboardOverall) {
    const UnitStore s = fixture();
    const LobModel m = built(s);
    const ojson fixture_record =
        LobStateService::build_dashboard_overall(s.unit_order, m.get_lob_summary_rows(s.unit_order), 85.0);
    // Comparing the dumped text also fixes the order of the fields and the number type, since a
    // double prints as 85.0 and an integer as 85.
    EXPECT_EQ(fixture_record.dump(),
              R"({"overall":{"rows":[{"label":"Pack","total":10.0,"VA":1.75,"BVA":2.5,"NVA":5.75},)"
              R"({"label":"Press","total":22.0,"VA":12.0,"BVA":0.0,"NVA":10.0},)"
              R"({"label":"Weld","total":15.0,"VA":11.0,"BVA":4.0,"NVA":0.0}],)"
              R"("unit_count":3,"lob_percent":71.2,"t_time":22.0,"uph":139.1,"recovery_rate":85.0,)"
              R"("bottleneck_unit":"Press"}})");

    // The expected numbers are texts because they are compared with the dumped values. The rate is
    // a variant since numbers and strings are both accepted.
    struct Case {
        const char *name;
        QStringList order;
        LobSummaryRows rows;
        QVariant rate;
        const char *lob_percent, *t_time, *uph, *recovery_rate, *bottleneck;
        int unit_count;
    };
    // In the first case the base is the two units with time: (30 + 60) / 2 / 60 is 75 percent,
    // though three units are counted. In the tie case the hourly figure uses the rounded time but
    // the unrounded rate: 3600 / 0.12 * 10.25 / 100 = 3075. With 0.125 it would be 2952.
    const std::vector<Case> cases = {
        {"zero unit counted, not in base", {"A", "B", "C"}, {{"A", 30, 30, 0, 0}, {"B", 60, 60, 0, 0}, {"C", 0, 0, 0, 0}},
         85.0, "75.0", "60.0", "51.0", "85.0", "B", 3},
        {"all zero", {"A", "B"}, {{"A", 0, 0, 0, 0}}, 85.0, "0.0", "0.0", "0.0", "85.0", "A", 2},
        {"no rows", {}, {}, 85.0, "0.0", "0.0", "0.0", "85.0", "", 0},
        {"unreadable rate counts 100", {"A"}, {{"A", 36, 36, 0, 0}}, QString("abc"), "100.0", "36.0", "100.0",
         "100.0", "A", 1},
        {"half-even ties", {"A"}, {{"A", 0.125, 0.125, 0, 0}}, 10.25, "100.0", "0.12", "3075.0", "10.2", "A", 1},
        {"uph tie", {"A"}, {{"A", 360, 360, 0, 0}}, 102.5, "100.0", "360.0", "10.2", "102.5", "A", 1},
        {"rows outside the order follow; later label wins; names trimmed",
         {" B ", "", "A"}, {{"X", 5, 5, 0, 0}, {"A", 1, 1, 0, 0}, {"A", 9, 9, 0, 0}, {" ", 3, 3, 0, 0}},
         QString("50"), "77.8", "9.0", "200.0", "50.0", "A", 3},
    };
    for (const Case &c : cases) {
        // The copy is needed because the record returned by the call is a temporary that is gone
        // after this statement.
        const ojson o = LobStateService::build_dashboard_overall(c.order, c.rows, c.rate)["overall"];
        EXPECT_EQ(o["lob_percent"].dump(), c.lob_percent) << c.name;
        EXPECT_EQ(o["t_time"].dump(), c.t_time) << c.name;
        EXPECT_EQ(o["uph"].dump(), c.uph) << c.name;
        EXPECT_EQ(o["recovery_rate"].dump(), c.recovery_rate) << c.name;
        EXPECT_EQ(o["bottleneck_unit"], c.bottleneck) << c.name;
        EXPECT_EQ(o["unit_count"], c.unit_count) << c.name;
    }
    // The index 6 refers to the last entry of the table above, so a case inserted before it shifts
    // the index. Units of the given order come first, B with zeros as it has no row, and X
    // follows. Blank names are dropped on both sides, and the mean is (9 + 5) / 2 over 9, or 77.8
    // percent.
    const ojson mixed = LobStateService::build_dashboard_overall({" B ", "", "A"}, cases[6].rows, 50)["overall"];
    EXPECT_EQ(mixed["rows"].dump(), R"([{"label":"B","total":0.0,"VA":0.0,"BVA":0.0,"NVA":0.0},)"
                                    R"({"label":"A","total":9.0,"VA":9.0,"BVA":0.0,"NVA":0.0},)"
                                    R"({"label":"X","total":5.0,"VA":5.0,"BVA":0.0,"NVA":0.0}])");
}

// Walks one model through successive rebuilds of a changing store, so each block relies on the
// lanes left by the block before it.
TEST(LobModel, RebuildKeepsLanesWhileKeysLastAndUsesTheCache) {
    UnitStore s = fixture();
    LobModel m = built(s);
    EXPECT_EQ(m.lob_lane_segments.keys(), (std::vector<QString>{"Pack", "Press", "Weld", "Temp"}));
    const QString pick = "Pack|3|2|12.50|14.25|Pick part|Reach|VA";
    const QString get = "Pack|1|2|10.00|12.50|Get|Movement|BVA";
    ASSERT_EQ(m.move_segment(pick, kLobTempLane, 0), LobModel::MoveResult::Moved);
    ASSERT_EQ(m.move_segment(get, "Weld", 1), LobModel::MoveResult::Moved);

    // Repeating the rebuild shows that it does not drift: both moved keys keep their lane and
    // position, and the assigned unit is set again from the lane.
    for (int i = 0; i < 3; ++i) m.rebuild_lob_model(s);
    EXPECT_EQ(m.lob_lane_segments.at("Temp"), QStringList{pick});
    EXPECT_EQ(m.lob_lane_segments.at("Weld").at(1), get);
    EXPECT_EQ(m.find_segment(pick)->assigned_unit, "Temp");

    // An edit the cache was not told about is not seen.
    s.units["Pack"][3].work_element = "Pick lid";
    // The rebuild takes the Pack segments from the cache, so the old key is still found even
    // though the row now reads differently.
    m.rebuild_lob_model(s);
    EXPECT_TRUE(m.find_segment(pick));
    // Once told, the edited row has a new key and returns to its own lane at
    // its step position.
    m.invalidate_lob_cache("Pack");
    m.rebuild_lob_model(s);
    EXPECT_FALSE(m.find_segment(pick));
    EXPECT_TRUE(m.lob_lane_segments.at("Temp").isEmpty());
    // The edited row is step 1 of its unit and is inserted at index 1. The lane held just the
    // Place segment, because Get still sits on Weld, so the new key lands behind Place although
    // its step comes earlier.
    EXPECT_EQ(m.lob_lane_segments.at("Pack"),
              (QStringList{"Pack|4|2|14.25|20.00|Place|Movement|NVA", "Pack|3|2|12.50|14.25|Pick lid|Reach|VA"}));
    EXPECT_EQ(m.lob_lane_segments.at("Weld").at(1), get);

    // Removing a unit removes its keys from every lane; without the layout
    // everything sits on its own lane in step order.
    s.unit_order = {"Press", "Weld"};
    // Weld is back to three keys because the Pack segment moved there has gone with its unit.
    m.rebuild_lob_model(s);
    EXPECT_EQ(m.lob_lane_segments.keys(), (std::vector<QString>{"Press", "Weld", "Temp"}));
    EXPECT_EQ(m.lob_lane_segments.at("Weld").size(), 3);
    s.unit_order = {"Pack", "Press", "Weld"};
    // Passing false discards the arrangement, so the returning unit has its three segments in step
    // order.
    m.rebuild_lob_model(s, false);
    EXPECT_EQ(m.lob_lane_segments.at("Pack").size(), 3);
    EXPECT_EQ(m.lob_lane_segments.at("Pack").at(0), get);

    // A unit without rows has an empty lane and no cache entry.
    s.units.insert("Empty", {});
    s.unit_order.push_back("Empty");
    m.rebuild_lob_model(s);
    EXPECT_TRUE(m.lob_lane_segments.at("Empty").isEmpty());
    EXPECT_FALSE(m.has_cache_entry("Empty"));

    // Cached reads are private copies.
    LobSegments copy = m.build_lob_cycle_average_segments(s, "Press");
    // Changing the copy must not reach the cache, or a later rebuild would start from a wrong
    // assignment.
    copy[0].assigned_unit = "Weld";
    EXPECT_EQ(m.build_lob_cycle_average_segments(s, "Press")[0].assigned_unit, "Press");
}

TEST(LobModel, MovesToTempAndBack) {
    const UnitStore s = fixture();
    LobModel m = built(s);
    const QString get = "Pack|1|2|10.00|12.50|Get|Movement|BVA";

    // Nothing is selected yet, so there is no segment to move. This and the next two calls leave
    // the undo stack empty: a step is recorded for a real change alone.
    EXPECT_EQ(m.move_selected_segment_to_temp(), LobModel::MoveResult::NotFound);
    EXPECT_EQ(m.move_segment("no such key", "Weld", 0), LobModel::MoveResult::NotFound);
    EXPECT_EQ(m.move_segment(get, "Pack", 0), LobModel::MoveResult::SamePlace);
    EXPECT_TRUE(m.lob_undo_stack.empty());

    m.lob_selected_key = get;
    // The segment is already on its own lane, so bringing it back from the holding lane changes
    // nothing.
    EXPECT_EQ(m.move_selected_segment_from_temp(), LobModel::MoveResult::SamePlace);
    EXPECT_EQ(m.move_selected_segment_to_temp(), LobModel::MoveResult::Moved);
    EXPECT_EQ(m.lob_lane_segments.at("Temp"), QStringList{get});
    EXPECT_EQ(m.find_segment(get)->assigned_unit, "Temp");
    EXPECT_EQ(m.lob_selected_key, get);
    EXPECT_EQ(m.move_selected_segment_to_temp(), LobModel::MoveResult::SamePlace);
    // One step after several calls: the repeated move to the holding lane was recognized as the
    // same place.
    EXPECT_EQ(m.lob_undo_stack.size(), 1u);

    // Back to the end of its own lane, not to its former place.
    EXPECT_EQ(m.move_selected_segment_from_temp(), LobModel::MoveResult::Moved);
    EXPECT_EQ(m.lob_lane_segments.at("Pack").last(), get);
    EXPECT_TRUE(m.lob_lane_segments.at("Temp").isEmpty());
    EXPECT_EQ(m.find_segment(get)->assigned_unit, "Pack");

    // Within one lane the index counts after the key's removal; indexes clamp.
    m.move_segment(get, "Pack", 0);
    // The key was last on its lane and index 0 makes it first. Below, 99 is clamped to the end of
    // the lane and -5 to its start.
    EXPECT_EQ(m.lob_lane_segments.at("Pack").first(), get);
    m.move_segment(get, "Weld", 99);
    EXPECT_EQ(m.lob_lane_segments.at("Weld").last(), get);
    m.move_segment(get, "Weld", -5);
    EXPECT_EQ(m.lob_lane_segments.at("Weld").first(), get);
}

TEST(LobModel, UndoHistory) {
    const UnitStore s = fixture();
    LobModel m = built(s);
    const LobLaneSnapshot first = m.capture_lob_state();
    const QString get = "Pack|1|2|10.00|12.50|Get|Movement|BVA";
    const QStringList lanes = {"Press", "Weld"};
    // Even passes go to Press and odd ones to Weld, so no move lands on the lane the key is
    // already on and each of the 51 records a step. The history holds 50, so the oldest one, the
    // untouched start, is dropped.
    for (int i = 0; i < 51; ++i) m.move_segment(get, lanes[i % 2], 0);
    EXPECT_EQ(m.lob_undo_stack.size(), 50u);
    // Runs until the undo stack is exhausted, which the call reports by returning false.
    while (m.undo_lob_action(s)) {
    }
    EXPECT_FALSE(m.capture_lob_state() == first);
    EXPECT_EQ(m.find_segment(get)->assigned_unit, "Press"); // after the first move
    EXPECT_EQ(m.lob_redo_stack.size(), 50u);
    // Redo goes forward by one step from the state after the first move to the state after the
    // second, which put the key on Weld.
    ASSERT_TRUE(m.redo_lob_action(s));
    EXPECT_EQ(m.find_segment(get)->assigned_unit, "Weld");

    // A new move after an undo leaves nothing to redo.
    m.move_segment(get, kLobTempLane, 0);
    // The remaining redo steps belonged to a line of changes that the new move has left, so they
    // are thrown away.
    EXPECT_TRUE(m.lob_redo_stack.empty());
    EXPECT_FALSE(m.redo_lob_action(s));

    // Undo restores the selection and skips steps equal to the live state.
    LobModel u = built(s);
    u.lob_selected_key = get;
    u.move_selected_segment_to_temp();
    // The move stored the state before it. This call stores the live state on top, and the second
    // call returns false because an equal state is already there.
    EXPECT_TRUE(u.save_lob_undo_state());
    EXPECT_EQ(u.lob_undo_stack.size(), 2u);
    EXPECT_FALSE(u.save_lob_undo_state());
    // One call empties the stack of two: the upper snapshot equals the live state and is passed
    // over, and the lower one puts the key back on Pack. Without the skip this undo would change
    // nothing visible.
    ASSERT_TRUE(u.undo_lob_action(s));
    EXPECT_EQ(u.find_segment(get)->assigned_unit, "Pack");
    EXPECT_EQ(u.lob_selected_key, get);
    EXPECT_TRUE(u.lob_undo_stack.empty());
    EXPECT_FALSE(u.undo_lob_action(s));

    // Snapshots compare lanes by name, not by their order.
    LobLaneSnapshot a{{}, std::nullopt}, b{{}, std::nullopt};
    a.lane_segments.insert("X", {"1"});
    a.lane_segments.insert("Y", {"2"});
    b.lane_segments.insert("Y", {"2"});
    b.lane_segments.insert("X", {"1"});
    EXPECT_TRUE(LobStateService::is_same_lane_state(a, b));
    // The selection is part of the comparison, so two snapshots with the same lanes but another
    // selected key are different.
    b.selected_key = "1";
    EXPECT_FALSE(LobStateService::is_same_lane_state(a, b));
}

TEST(LobModel, LayoutRowsRoundTripAndFallbacks) {
    UnitStore s = fixture();
    LobModel m = built(s);
    const QString get = "Pack|1|2|10.00|12.50|Get|Movement|BVA";
    const QString weld = "Weld|2|3|20.00|30.00|Work|Movement|VA";
    m.move_segment(get, kLobTempLane, 0);
    m.move_segment(weld, "Press", 1);

    // With filters, the display order shows the visible lanes and Temp only,
    // while the layout rows carry every lane.
    const QStringList visible = {"Press"};
    // Press shows its own three segments and the one taken from Weld, and the holding lane adds
    // the last, which makes five.
    QStringList shown = keys_of(m.get_lob_segments_in_display_order(visible));
    EXPECT_EQ(shown.size(), 5);
    EXPECT_EQ(shown.at(1), weld);
    EXPECT_EQ(shown.last(), get);

    const LobLayoutRows rows = m.export_lob_layout_rows(s.unit_order);
    // Three units with three segments each make nine rows, wherever the segments now sit. The
    // holding lane is written last, so its segment is the final row.
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows.back().dump(), R"({"key":"Pack|1|2|10.00|12.50|Get|Movement|BVA","source_unit":"Pack",)"
                                  R"("assigned_unit":"Temp","order_index":0,"work_element":"Get",)"
                                  R"("unit_motion":"Movement","start":10.0,"interval":2.5,"type":"BVA"})");

    // This model has not been rebuilt, so applying the rows also has to build the segments from
    // the store.
    LobModel fresh;
    fresh.lob_selected_key = get;
    fresh.apply_lob_layout_rows(s, rows);
    EXPECT_EQ(fresh.lob_lane_segments, m.lob_lane_segments);
    EXPECT_EQ(fresh.find_segment(get)->assigned_unit, "Temp");
    EXPECT_EQ(fresh.find_segment(weld)->assigned_unit, "Press");
    // The selection is cleared even though the selected key exists in the new layout.
    EXPECT_FALSE(fresh.lob_selected_key);
    // By default applying a layout is one undoable step. Passing false, as further down, records
    // none.
    EXPECT_EQ(fresh.lob_undo_stack.size(), 1u);
    EXPECT_EQ(keys_of(fresh.get_lob_segments_in_display_order(visible)), shown);

    // Rows from a file: unknown lanes fall back to the segment's own lane,
    // unknown and repeated keys are ignored, unplaced segments follow on their
    // own lanes; keys and lanes are trimmed, order indexes read as numbers.
    const LobLayoutRows file_rows = {
        {{"key", (" " + weld + " ").toStdString()}, {"assigned_unit", "Pack "}, {"order_index", "1"}},
        {{"key", get.toStdString()}, {"assigned_unit", "Pack"}, {"order_index", 0.0}},
        {{"key", get.toStdString()}, {"assigned_unit", "Temp"}, {"order_index", 0}},
        {{"key", "Press|3|4|60.00|72.00|Work|Movement|VA"}, {"assigned_unit", "Gone"}, {"order_index", 0}},
        {{"key", "Nobody|0|0|0.00|0.00|Work|Movement|VA"}, {"assigned_unit", "Weld"}},
        {{"key", "Weld|4|3|33.00|37.00|Work|Movement|BVA"}, {"assigned_unit", "Temp"}, {"order_index", "x"}},
    };
    LobModel restored = built(s);
    restored.apply_lob_layout_rows(s, file_rows, false);
    EXPECT_TRUE(restored.lob_undo_stack.empty());
    // Get comes first because the order index decides, not the position in the file: 0.0 goes
    // before the text "1". Its second row, which names the holding lane, loses to the first. The
    // two Pack segments without a row follow in step order.
    EXPECT_EQ(restored.lob_lane_segments.at("Pack"),
              (QStringList{get, weld, "Pack|3|2|12.50|14.25|Pick part|Reach|VA",
                           "Pack|4|2|14.25|20.00|Place|Movement|NVA"}));
    EXPECT_EQ(restored.lob_lane_segments.at("Press").first(), "Press|3|4|60.00|72.00|Work|Movement|VA");
    EXPECT_EQ(restored.lob_lane_segments.at("Temp"), QStringList{"Weld|4|3|33.00|37.00|Work|Movement|BVA"});
    EXPECT_EQ(restored.find_segment(weld)->assigned_unit, "Pack");

    // Undo places the keys that still exist and leaves the others on their lanes.
    LobModel u = built(s);
    // Each move stores the state before it, so the newest snapshot has Get on the holding lane and
    // the Weld segment still at home.
    u.move_segment(get, kLobTempLane, 0);
    u.move_segment(weld, kLobTempLane, 0);
    // Both fields are edited because the end is stored on its own, not computed from the interval.
    // The key holds the end, so its 30.00 becomes 31.00 and the old key no longer exists.
    s.units["Weld"][2].interval = 11;
    s.units["Weld"][2].end = 31;
    u.invalidate_lob_cache("Weld");
    u.rebuild_lob_model(s);
    ASSERT_TRUE(u.undo_lob_action(s));
    EXPECT_EQ(u.lob_lane_segments.at("Temp"), QStringList{get});
    // The snapshot places the two Weld keys it knows. It has no place for the new key ending at
    // 31.00, so that one follows at the end although it starts first.
    EXPECT_EQ(u.lob_lane_segments.at("Weld"),
              (QStringList{"Weld|4|3|33.00|37.00|Work|Movement|BVA", "Weld|5|3|37.00|38.00|Work|Movement|va",
                           "Weld|2|3|20.00|31.00|Work|Movement|VA"}));
}

TEST(LobModel, SelectionVisibility) {
    const UnitStore s = fixture();
    LobModel m = built(s);
    const QString get = "Pack|1|2|10.00|12.50|Get|Movement|BVA";
    m.lob_selected_key = get;
    m.check_selection_visible({"Pack"});
    EXPECT_EQ(m.lob_selected_key, get);
    m.move_selected_segment_to_temp();
    // A segment on the holding lane stays selected even with no visible lanes, because that lane
    // is shown under every filter.
    m.check_selection_visible({});
    EXPECT_EQ(m.lob_selected_key, get);
    m.move_selected_segment_from_temp();
    // The segment is back on Pack, which the list leaves out, so the selection is cleared.
    m.check_selection_visible({"Press"});
    EXPECT_FALSE(m.lob_selected_key);
}

TEST(LobModel, UnitNamesWithBarsInKeys) {
    const QStringList units = {"A", "A|B", "A|B|C"};
    // Both "A" and "A|B" are followed by a bar in this key. The longest matching unit name has to
    // win, or the segment would be credited to "A".
    EXPECT_EQ(lob_key_unit_name("A|B|3|1|0.00|1.00|W|M|VA", units), "A|B");
    EXPECT_EQ(lob_key_unit_name("A|B|C|0|1|0.00|1.00|W|M|VA", units), "A|B|C");
    EXPECT_EQ(lob_key_unit_name("A|0|1|0.00|1.00|W|M|VA", units), "A");
    // A unit that is not in the list still yields a name, taken from the key itself.
    EXPECT_EQ(lob_key_unit_name("Z|0|1|0.00|1.00|W|M|VA", units), "Z");

    OrderedMap<QString, QString> renamed;
    renamed.insert("A|B", "A|B_1");
    // One row belongs to the renamed unit and the other was merely moved onto its lane. The source
    // unit and key must change for the first alone, while the lane name changes wherever it
    // occurs.
    const LobLayoutRows rows = {
        {{"key", "A|B|0|1|0.00|1.00|W|M|VA"}, {"source_unit", "A|B"}, {"assigned_unit", "A"}},
        {{"key", "A|0|1|0.00|1.00|W|M|VA"}, {"source_unit", "A"}, {"assigned_unit", "A|B"}},
    };
    const LobLayoutRows out = remap_lob_layout_rows(rows, renamed);
    EXPECT_EQ(out[0]["key"], "A|B_1|0|1|0.00|1.00|W|M|VA");
    EXPECT_EQ(out[0]["source_unit"], "A|B_1");
    EXPECT_EQ(out[0]["assigned_unit"], "A");
    EXPECT_EQ(out[1]["key"], "A|0|1|0.00|1.00|W|M|VA");
    EXPECT_EQ(out[1]["assigned_unit"], "A|B_1");

    // The segments of a unit named with a bar keep their keys through a model rebuild.
    UnitStore s;
    // The bar adds a part to the key, so code that split at a fixed position would read the row
    // index from the wrong place.
    s.units.insert("A|B", rows_of("A|B", {{1, 0, 1}}));
    s.unit_order = {"A|B"};
    LobModel m = built(s);
    EXPECT_EQ(m.lob_lane_segments.at("A|B"), QStringList{"A|B|0|1|0.00|1.00|Work|Movement|VA"});
}

TEST(LobDisplay, LaneWidthInBothModesWithTheFloor) {
    struct Case {
        int lanes, visible, viewport, top_first, panel;
        int want;
    };
    // Margins 48 + 24; budget 96; the viewport loses 80.
    const Case cases[] = {
        {12, 0, 1280, 0, 0, 100},   // AUTO: a twelfth of 1200
        {12, 4, 1280, 0, 0, 300},   // fixed count: a quarter, the rest by scrolling
        {12, 20, 1280, 0, 0, 100},  // more than there are lanes counts as all
        {12, 4, 250, 0, 0, 48},     // too narrow for the count: the floor
        {12, 0, 250, 0, 0, 14},     // AUTO has no floor
        {3, 0, 150, 400, 700, 101}, // small viewport: the smallest candidate
        {3, 0, 0, 0, 0, 300},       // nothing known: the fallback
        {0, 0, 1280, 0, 0, 1200},
    };
    // For the case with a viewport of 150, that width is ignored as too small and the first
    // splitter size counts: 400 less the budget of 96 is 304, and a third of it is 101. In the
    // floor case, 250 - 80 = 170 over 4 lanes would be 42, so 48 is used. A count of zero lanes
    // divides by one.
    for (const Case &c : cases) {
        LobLaneWidthInput in;
        in.lane_count = c.lanes;
        in.visible_count = c.visible;
        in.viewport_width = c.viewport;
        in.top_splitter_first = c.top_first;
        in.summary_panel_width = c.panel;
        EXPECT_EQ(compute_lob_lane_width(in), c.want) << c.lanes << " " << c.visible << " " << c.viewport;
    }
}

TEST(LobDisplay, ScrollScalingFilteringSpansAndDropIndex) {
    // The value is scaled from the old maximum to the new one. A position at the very end must
    // stay at the end when the content grows.
    EXPECT_EQ(scale_lob_scroll_value(500, 500, 1200), 1200);  // the end maps to the end
    EXPECT_EQ(scale_lob_scroll_value(1, 4, 2), 0);            // 0.5 rounds to even
    EXPECT_EQ(scale_lob_scroll_value(3, 4, 2), 2);            // 1.5 rounds to even
    EXPECT_EQ(scale_lob_scroll_value(7, 0, 10), 70);          // source maximum taken as 1
    EXPECT_EQ(scale_lob_scroll_value(7, 10, 0), 0);

    OrderedMap<QString, LineAssignment> placed;
    // The blanks around L1 must not keep the line filter further down from matching.
    placed.insert("A", {" L1 ", "M1", "S1"});
    placed.insert("B", {"L2", "M1", ""});
    OrderedMap<QString, QSet<QString>> filters;
    const QStringList order = {"A", "B", "C"};
    // Without filters the unplaced unit C is kept. Once a filter is set, a unit needs an
    // assignment that matches it, and a second filter narrows the result further.
    EXPECT_EQ(get_filtered_lob_unit_order(order, placed, filters), order);
    filters.insert("model", {"M1"});
    EXPECT_EQ(get_filtered_lob_unit_order(order, placed, filters), (QStringList{"A", "B"}));  // unplaced C hidden
    filters.insert("line", {"L1"});
    EXPECT_EQ(get_filtered_lob_unit_order(order, placed, filters), QStringList{"A"});

    EXPECT_TRUE(lob_group_spans({}, placed, "line").empty());
    EXPECT_EQ(lob_drop_insert_index({}, 10), 0);
    // The result is the index of the first known center beyond the drop position, or the number of
    // lanes if there is none. A drop at 100 lies between 50 and 150, which gives 1.
    EXPECT_EQ(lob_drop_insert_index({50.0, 150.0}, 100), 1);
    EXPECT_EQ(lob_drop_insert_index({50.0, 150.0}, 10), 0);
    EXPECT_EQ(lob_drop_insert_index({50.0, 150.0}, 200), 2);
    EXPECT_EQ(lob_drop_insert_index({std::nullopt, 150.0}, 10), 1);  // a box not built is not compared
}

TEST(LobDisplay, MetricCardTextsPerLanguage) {
    LobSummaryRows rows = {{"A", 45, 45, 0, 0}, {"B", 45, 0, 0, 45}};
    // The given 60 seconds replace the slowest unit in both figures: 45 / 60 is 75 percent, and
    // 3600 / 60 at 85 percent is 51.
    const LobBalanceMetrics m = LobStateService::get_line_balance_metrics(rows, 85.0, 60.0);
    struct Case {
        const char *lang;
        QStringList labels, values;
    };
    const Case cases[] = {
        {"English", {"Processes", "LB", "T/Time", "UPH"}, {"2", "75.0%", "60.0s", "51"}},
        {"Korean", {"공정", "LB", "T/Time", "UPH"}, {"2개", "75.0%", "60.0초", "51대"}},
        {"Chinese", {"工序", "LB", "T/Time", "UPH"}, {"2个", "75.0%", "60.0秒", "51"}},
    };
    for (const Case &c : cases) {
        const LobMetricCardTexts t = format_lob_metric_cards(m, 60.0, QString::fromUtf8(c.lang));
        EXPECT_EQ(t.labels, c.labels) << c.lang;
        EXPECT_EQ(t.values, c.values) << c.lang;
    }
    // Without rows the count is still shown as 0, while figures that cannot be computed appear as
    // a dash.
    const LobMetricCardTexts none = format_lob_metric_cards(LobStateService::get_line_balance_metrics({}, 85.0), 0.0, "English");
    EXPECT_EQ(none.values, (QStringList{"0", "-", "-", "-"}));

    LobSegment s;
    s.source_unit = "Press";
    s.work_element = "Pick part";
    s.unit_motion = "Reach";
    s.start = 12.5;
    EXPECT_EQ(format_lob_temp_item_text(s), "Press | Pick part | Reach | 12.50s");
}

namespace {

TEST(LobPreviewSizes, HideDelayAndPanelWidths) {
    struct Delay { double interval; int ms; };
    // The delay is the interval in milliseconds plus 1500, held between 2500 and 6000. So 3.0
    // gives 4500, 0.4 would give 1900 and is raised, and 10.0 would give 11500 and is capped.
    // Negative and not-a-number intervals end at the lower bound.
    for (const Delay d : {Delay{0.4, 2500}, Delay{3.0, 4500}, Delay{10.0, 6000}, Delay{2.0004, 3500},
                          Delay{-1.0, 2500}, Delay{std::nan(""), 2500}})
        EXPECT_EQ(qor::lob_preview_hide_delay_ms(d.interval), d.ms) << d.interval;

    // Stands for a display scale of one, so the expected sizes below are the unscaled ones.
    const auto s1 = [](double v) { return static_cast<int>(v); };
    // Narrow: raised to 760; 28 % is under the minimum 260, which also caps it.
    EXPECT_EQ(qor::lob_preview_target_width(500, s1), 260);
    // 28 percent of 1000 is 280 and lies in range. For 2400 it would be 672, which is cut to the
    // maximum of 520.
    EXPECT_EQ(qor::lob_preview_target_width(1000, s1), 280);
    EXPECT_EQ(qor::lob_preview_target_width(2400, s1), 520);

    qor::LobMainSplitInput main;
    main.splitter_height = 1000;
    main.current = {600, 400};
    // Until the user has moved the handle, the default split is returned even when it equals the
    // current sizes. An empty result, as below, means that the splitter is to be left alone.
    EXPECT_EQ(qor::lob_main_splitter_sizes(main, s1), (QList<int>{600, 400}));
    main.user_resized = true;
    main.current = {500, 500};
    EXPECT_FALSE(qor::lob_main_splitter_sizes(main, s1).has_value());  // a user's size in range stays
    main.current = {300, 700};
    EXPECT_EQ(qor::lob_main_splitter_sizes(main, s1), (QList<int>{600, 400}));  // out of range
    main.timeline_shown = false;
    // A hidden timeline gives up its space even after a user resize. Once the sizes are already
    // 1000 and 0 there is nothing left to set.
    EXPECT_EQ(qor::lob_main_splitter_sizes(main, s1), (QList<int>{1000, 0}));
    main.current = {1000, 0};
    EXPECT_FALSE(qor::lob_main_splitter_sizes(main, s1).has_value());

    qor::LobPreviewSplitInput bottom;
    bottom.splitter_width = 1600;
    bottom.current = {1600, 0};
    // The second size is the preview's, and the first takes what is left of the 1600. A user's
    // preview of 300 is kept, while 600 falls back to this default and not to the maximum.
    EXPECT_EQ(qor::lob_bottom_splitter_sizes(bottom, s1), (QList<int>{1200, 400}));
    bottom.user_resized = true;
    bottom.current = {1300, 300};
    EXPECT_FALSE(qor::lob_bottom_splitter_sizes(bottom, s1).has_value());
    bottom.current = {1000, 600};  // wider than the 480 maximum
    EXPECT_EQ(qor::lob_bottom_splitter_sizes(bottom, s1), (QList<int>{1200, 400}));
}

} // namespace
