// The assistant's rules: cycle lists, recommended and representative cycles,
// valid flags of a pick, markers from the label and range stores, result
// counts, busy flags from the status map and the short texts.
#include "app/ai/ai_assistant_rules.h"
#include "app/i18n.h"
#include "app/vidwork/schema.h"

#include <gtest/gtest.h>

using namespace qor::assistant;

namespace {

qor::WorkRow row(int cycle, double start, double end, double interval, bool valid = true, QString type = "VA") {
    qor::WorkRow r;
    r.cycle = cycle;
    r.start = start;
    r.end = end;
    r.interval = interval;
    r.valid = valid;
    r.type = type;
    return r;
}

// One row per cycle with the given durations, back to back from 0.
std::vector<CycleEntry> cycles_of(const std::vector<double> &durations) {
    qor::WorkRows rows;
    double t = 0;
    for (size_t i = 0; i < durations.size(); ++i) {
        rows.push_back(row(static_cast<int>(i) + 1, t, t + durations[i], durations[i]));
        t += durations[i];
    }
    return extract_cycles_list(rows);
}

QVariantMap label(const QString &unit, const QString &video, const QString &name, qint64 ms, const QString &type = {},
                  const QString &id = {}) {
    QVariantMap e;
    if (!id.isEmpty()) e["id"] = id;
    e["unit_name"] = unit;
    e["video_path"] = video;
    e["part_name"] = name;
    if (!type.isEmpty()) e["marker_type"] = type;
    e["rect"] = QVariantList{0.1, 0.1, 0.2, 0.2};
    e["position_ms"] = ms;
    return e;
}

} // namespace

TEST(AssistantCycles, ListGathersRowsPerCycleAndSkipsCycleZero) {
    const qor::WorkRows rows = {
        row(2, 10.0, 12.0, 2.0), row(1, 0.0, 3.0, 3.0), row(1, 3.0, 4.5, 1.5), row(0, 20.0, 21.0, 1.0),
        // An end not after the start is read from the interval.
        row(2, 12.0, 11.0, 1.004),
        // A cycle whose rows all have interval 0 lasts from its first start to its last end.
        row(3, 30.0, 34.0, 0.0), row(3, 34.0, 35.5, 0.0)};
    const std::vector<CycleEntry> got = extract_cycles_list(rows);
    const std::vector<CycleEntry> want = {{1, 0.0, 4.5, 4.5, 2, true}, {2, 10.0, 13.004, 3.0, 2, true}, {3, 30.0, 35.5, 5.5, 2, true}};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(extract_cycles_list({}).empty());
    EXPECT_TRUE(extract_cycles_list({row(0, 0, 1, 1)}).empty());
}

TEST(AssistantCycles, RecommendationByCount) {
    qor::i18n::set_language("English");
    struct Case {
        std::vector<double> durations;
        std::optional<int> cycle;
        QString reason;
    };
    const Case cases[] = {
        {{}, std::nullopt, ""},
        {{7.0}, 1, "Single cycle"},
        {{7.0, 9.0}, 2, "2nd cycle after excluding 1st cycle"},
        // Middle 12, 11, 12: median 12, the lowest cycle at it wins.
        {{10, 12, 11, 12, 9}, 2, "Closest to median (12.0s) of 3 valid cycles"},
        // Middle 10, 20, 30, 40: the upper central value 30.
        {{5, 10, 20, 30, 40, 5}, 4, "Closest to median (30.0s) of 4 valid cycles"},
    };
    for (const Case &c : cases) {
        const CycleRecommendation r = recommend_cycle(cycles_of(c.durations));
        EXPECT_EQ(r.cycle, c.cycle) << c.durations.size();
        EXPECT_EQ(r.reason, c.reason);
    }
}

// The recommendation never contradicts the valid flags: it is the work
// table's representative rule without a stored pick.
TEST(AssistantCycles, RecommendationFollowsTheValidFlags) {
    qor::i18n::set_language("English");
    struct Case {
        std::vector<double> durations;
        std::vector<bool> valid;
        int cycle;
        QString reason;
    };
    const Case cases[] = {
        // Only the first cycle is valid: the middle one is not recommended.
        {{4.0, 5.6, 6.0}, {true, false, false}, 1, "The only valid cycle"},
        // Auto Classify's flags: first, last and the short outlier (cycle 4) invalid.
        {{10, 12, 13, 2, 10}, {false, true, true, false, false}, 3, "Closest to median (13.0s) of 2 valid cycles"},
        // No flag set: the middle cycles, as before.
        {{10, 12, 11, 12, 9}, {false, false, false, false, false}, 2, "Closest to median (12.0s) of 3 valid cycles"},
    };
    for (const Case &c : cases) {
        std::vector<CycleEntry> cycles = cycles_of(c.durations);
        for (size_t i = 0; i < cycles.size(); ++i) cycles[i].valid = c.valid[i];
        const CycleRecommendation r = recommend_cycle(cycles);
        EXPECT_EQ(r.cycle, c.cycle) << c.durations.size();
        EXPECT_EQ(r.reason, c.reason);
        std::vector<qor::vidwork::CycleRowReading> readings;
        for (const CycleEntry &e : cycles) readings.push_back({e.cycle, e.duration, e.valid});
        EXPECT_EQ(r.cycle, qor::vidwork::representative_cycle_info(readings, std::nullopt).cycle);
    }
}

TEST(AssistantCycles, RepresentativeResolutionAndValidFlags) {
    const std::vector<CycleEntry> cycles = cycles_of({4, 5, 6});
    EXPECT_EQ(resolve_representative_cycle(cycles, 3, 2, 1), 3);
    EXPECT_EQ(resolve_representative_cycle(cycles, 9, 2, 1), 2);           // stale pick
    EXPECT_EQ(resolve_representative_cycle(cycles, std::nullopt, 7, 1), 1); // info not listed
    EXPECT_EQ(resolve_representative_cycle(cycles, std::nullopt, std::nullopt, 8), 1);

    qor::WorkRows rows = {row(1, 0, 1, 1, true), row(2, 1, 2, 1, false), row(2, 2, 3, 1, true),
                                      row(0, 3, 4, 1, true)};
    EXPECT_EQ(count_valid_flag_changes(rows, 2), 3);
    EXPECT_EQ(apply_valid_flags(rows, 2), 3);
    EXPECT_EQ((std::vector<bool>{rows[0].valid, rows[1].valid, rows[2].valid, rows[3].valid}),
              (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(count_valid_flag_changes(rows, 2), 0);
}

TEST(AssistantTexts, ShortNamesAreaSizesAndScopeNames) {
    EXPECT_EQ(shorten_unit_name("ABCDEFGHIJKL"), "ABCDEFGHIJKL");
    EXPECT_EQ(shorten_unit_name("ABCDEFGHIJKLM"), "ABCDEFGHIJ..");
    EXPECT_EQ(shorten_unit_name("공정가나다라마바사아자차카"), "공정가나다라마바사아..");
    EXPECT_EQ(work_area_size_text({0.1, 0.2, 0.5, 0.333}), "50%×33%");
    EXPECT_EQ(work_area_size_text({0, 0, 0.125, 0.004}), "12%×0%");
    EXPECT_EQ(scope_names_text({"A", "B"}), "A, B");
    EXPECT_EQ(scope_names_text({"A", "B", "C", "D", "E"}), "A, B, C...");
}

TEST(AssistantMarkers, LabelsAndRangesInTimeOrderWithAnglesAndFilledIds) {
    QVariantList labels = {
        label("U", "/v/u.mp4", "Screw", 3000, {}, "L0"),
        label("Other", "/v/other.mp4", "Elsewhere", 500),
        label("Other", "/v/u.mp4", "Screw", 1000),  // shared through the video
        label("U", "", "Worker A", 2000, "worker", "L3"),
        label("U", "", "", 4000),
    };
    QVariantMap worker;
    worker["target_type"] = "Worker";
    worker["rect"] = QVariantList{0.0, 0.0, 0.5, 0.5};
    worker["position_ms"] = 1234;
    QVariantMap whole = worker;
    whole["target_type"] = "range";
    QVariantMap no_rect = worker;
    no_rect["rect"] = QVariantList{};
    QVariantList ranges = {worker, whole, no_rect};

    const std::vector<Marker> m = extract_markers("U", "/v/u.mp4", labels, &ranges);
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0].name, "Screw");
    EXPECT_EQ(m[0].time, 1.0);
    EXPECT_EQ(m[0].id, "part_2");
    EXPECT_EQ(labels[2].toMap().value("id").toString(), "part_2");
    EXPECT_TRUE(m[0].is_multi_angle);
    EXPECT_EQ(m[0].angle_index, 1);
    EXPECT_EQ(m[0].total_angles, 2);
    EXPECT_EQ(m[1].source, SOURCE_UNIT_RANGE);
    EXPECT_EQ(m[1].name, "작업자 1");
    EXPECT_EQ(m[1].type, "worker");
    EXPECT_EQ(m[1].time, 1.2);
    EXPECT_EQ(m[1].id, "worker_0");
    EXPECT_EQ(ranges[0].toMap().value("id").toString(), "worker_0");
    EXPECT_EQ(m[2].type, "worker");
    EXPECT_FALSE(m[2].is_multi_angle);
    EXPECT_EQ(m[3].id, "L0");
    EXPECT_EQ(m[3].angle_index, 2);
    EXPECT_EQ(m[4].name, "부품 5");
    EXPECT_FALSE(m[4].is_multi_angle);

    EXPECT_TRUE(extract_markers("", "/v/u.mp4", labels, &ranges).empty());
    // Batch rename reaches the unit's own labels only, not those shared through the video.
    EXPECT_EQ(same_name_labels(labels, "U", " Screw "), QList<int>{0});
}

TEST(AssistantRuns, ResultCountsBusyFlagsAndCancelCleanUp) {
    const ResultSummary s = summarize_rows({row(1, 0, 1, 1, true, "VA"), row(1, 0, 1, 1, true, " va "),
                                            row(1, 0, 1, 1, true, "BVA"), row(1, 0, 1, 1, true, "nva"),
                                            row(1, 0, 1, 1, true, "X")});
    EXPECT_EQ(s, (ResultSummary{5, 2, 1, 1}));

    qor::ai::WorkflowStatusMap map;
    // Stages the map does not hold keep their flags.
    EXPECT_EQ(recompute_busy_flags(map, {true, false, true}), (BusyFlags{true, false, true}));
    qor::ai::begin_stage(map, qor::ai::STAGE_ANALYSIS, {"A", "B"});
    qor::ai::progress_stage(map, qor::ai::STAGE_ANALYSIS, "A");
    map[qor::ai::STAGE_CYCLE];  // a stage whose units all finished
    qor::ai::begin_stage(map, qor::ai::STAGE_REPORT, {"C"});
    qor::ai::finish_stage(map, qor::ai::STAGE_REPORT, {});
    EXPECT_EQ(recompute_busy_flags(map, {true, false, true}), (BusyFlags{false, true, false}));

    EXPECT_TRUE(drop_unfinished_entries(map));
    EXPECT_TRUE(map.value(qor::ai::STAGE_ANALYSIS).empty());
    EXPECT_EQ(map.value(qor::ai::STAGE_REPORT).value("C"), qor::ai::STATE_FAILED);
    EXPECT_EQ(recompute_busy_flags(map, {true, true, true}), (BusyFlags{false, false, false}));
    EXPECT_FALSE(drop_unfinished_entries(map));
}
