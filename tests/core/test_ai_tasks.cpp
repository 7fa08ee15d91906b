#include "app/ai/ai_tasks.h"
#include "app/ai/ecrs_inputs.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace qor;
using namespace qor::ai;

namespace {

// The end is derived from start plus interval, so row(1, 4, 6) runs from 4 to 10 s. The defaults
// describe a valid row, and a test passes just the fields its rule depends on.
WorkRow row(int cycle, double start, double interval, bool valid = true, const QString &element = "Work",
            const QString &motion = "Movement", const QString &type = "VA") {
    WorkRow r;
    r.valid = valid;
    r.cycle = cycle;
    r.start = start;
    r.end = start + interval;
    r.interval = interval;
    r.work_element = element;
    r.unit_motion = motion;
    r.type = type;
    return r;
}

// The rectangle is x, y, width, height in fractions of the frame, and the default covers the whole
// picture.
QVariantMap range(const QString &name, const QString &video, const QVariantList &rect = {0.0, 0.0, 1.0, 1.0},
                  const QString &type = "range") {
    return {{"name", name}, {"target_type", type}, {"video_path", video}, {"description", "range desc"},
            {"position_ms", 0}, {"rect", rect}, {"image_png_b64", ""}};
}

// The name is also appended to the image text, so two labels with different names carry different
// images. The default position of 1500 ms is what later shows up as a reference time of 1.5 s.
QVariantMap label(const QString &name, const QString &video, const QVariantList &rect, const QString &type = "part",
                  qint64 ms = 1500, const QString &unit = {}) {
    return {{"video_path", video}, {"unit_name", unit}, {"part_name", name}, {"marker_type", type},
            {"rect", rect}, {"image_png_b64", "PNG" + name}, {"position_ms", ms}};
}

// Owns everything the collectors read. The sources hold pointers to these members and a callback
// that captures this, so the fixture must outlive each use of them and must not be moved in
// between. A test may still change the members after a sources object was made, since nothing is
// copied.
struct Fixture {
    UnitStore store;
    QVariantMap ranges;
    QVariantList labels;
    // Paths listed here count as present on disk. Any other path makes its range or unit video
    // unusable.
    QSet<QString> existing{"/v/a.mp4", "/v/b.mp4", "/v/r.mp4"};
    TaskSources sources() {
        TaskSources s;
        s.store = &store;
        s.ranges = &ranges;
        s.part_labels = &labels;
        s.file_exists = [this](const QString &p) { return existing.contains(p); };
        return s;
    }
};

} // namespace

// The request is A, blank, B, C, but the result is C then A: units matched by a usable range come
// before those that fall back to their whole frame. The blank name yields nothing. The unit's
// padded video path and description come out trimmed.
TEST(AiTaskCollect, RangeMatchesUnitElseWholeFrameElseNothing) {
    Fixture f;
    f.store.units["A"] = {};
    f.store.units["B"] = {};
    f.store.Video_paths["A"] = " /v/a.mp4 ";
    f.store.Video_paths["B"] = "/v/missing.mp4";
    f.store.Video_rotations["A"] = 90;
    f.store.process_descriptions["A"] = "  assemble  ";
    // A's range has a missing video: A falls back to its own whole frame.
    f.ranges["A"] = QVariantList{range("A", "/v/gone.mp4")};
    // C is named by a range stored under another unit.
    f.ranges["X"] = QVariantList{range("C", "/v/r.mp4", {0.2, 0.2, 0.3, 0.3})};
    // C has no entry in the store's units, so its task comes entirely from the range filed under
    // X, including the description.
    const auto tasks = collect_unit_tasks(f.sources(), {"A", " ", "B", "C"});
    ASSERT_EQ(tasks.size(), 2u); // B's video is missing
    EXPECT_EQ(tasks[0].requested_name, "C");
    EXPECT_EQ(tasks[0].source_unit, "C");
    EXPECT_EQ(tasks[0].video_path, "/v/r.mp4");
    EXPECT_EQ(tasks[0].description, "range desc");
    ASSERT_TRUE(tasks[0].motion_roi);
    // The rectangle's x of 0.2 plus its width of 0.3 gives the right edge 0.5, because a motion
    // region stores corners and not sizes.
    EXPECT_DOUBLE_EQ(tasks[0].motion_roi->x2, 0.5);
    EXPECT_EQ(tasks[1].requested_name, "A");
    EXPECT_EQ(tasks[1].video_path, "/v/a.mp4");
    EXPECT_EQ(tasks[1].description, "assemble");
    EXPECT_EQ(tasks[1].rotation, 90);
    EXPECT_FALSE(tasks[1].motion_roi); // whole frame
    EXPECT_FALSE(tasks[1].cycles);     // no rows
    EXPECT_DOUBLE_EQ(tasks[1].split_level, 5.0);
}

// Row numbers index the active unit's own list. Row 1 is checked but has an empty name, so three
// checked rows give two tasks. The rotation comes from the owning unit U1, while the requested
// name is the range's.
TEST(AiTaskCollect, RangeModeTakesCheckedRowsOfTheActiveUnitOnly) {
    Fixture f;
    f.ranges["U1"] = QVariantList{range("R1", "/v/a.mp4"), range("", "/v/a.mp4"), range("R3", "/v/b.mp4")};
    f.ranges["U2"] = QVariantList{range("Z", "/v/a.mp4")};
    f.store.Video_rotations["U1"] = 180;
    const auto tasks = collect_range_tasks(f.sources(), "U1", {0, 1, 2});
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].requested_name, "R1");
    EXPECT_EQ(tasks[0].source_unit, "U1");
    EXPECT_EQ(tasks[0].rotation, 180);
    EXPECT_EQ(tasks[1].requested_name, "R3");
    EXPECT_EQ(collect_range_tasks(f.sources(), "U1", {0}).size(), 1u);
}

// A full-frame work area stays a region, whereas a full-frame rectangle counts as no region at
// all. The two sources therefore must not share one conversion.
TEST(AiTaskCollect, WorkAreaAndRectangleToMotionRegion) {
    Fixture f;
    f.store.Video_paths["A"] = "/v/a.mp4";
    f.store.unit_work_areas["A"] = {0.0, 0.0, 1.0, 1.0};
    const auto tasks = collect_unit_tasks(f.sources(), {"A"});
    ASSERT_EQ(tasks.size(), 1u);
    ASSERT_TRUE(tasks[0].motion_roi); // a work area is taken as stored
    EXPECT_EQ(*tasks[0].motion_roi, (vidwork::MotionRoi{0, 0, 1, 1}));

    struct Case {
        QVariantList rect;
        std::optional<vidwork::MotionRoi> roi;
    };
    // Edges are clipped to the frame and slivers dropped: x 0.995 leaves a width of 0.005 and is
    // kept, x 0.9995 leaves 0.0005 and is refused. The right edge is taken before the left one is
    // clipped, so -0.5 with width 1.0 ends at 0.5. Zero width, text in place of a number and a
    // short list give no region.
    const std::vector<Case> cases = {
        {{0.0, 0.0, 1.0, 1.0}, std::nullopt},
        {{0.995, 0.2, 0.3, 0.3}, vidwork::MotionRoi{0.995, 0.2, 1.0, 0.5}},
        {{0.9995, 0.2, 0.3, 0.3}, std::nullopt},
        {{0.1, 0.1, 0.0, 0.5}, std::nullopt},
        {{"a", 0.1, 0.2, 0.2}, std::nullopt},
        {{0.1, 0.1}, std::nullopt},
        {{-0.5, 0.1, 1.0, 0.2}, vidwork::MotionRoi{0.0, 0.1, 0.5, 0.30000000000000004}},
    };
    for (const Case &c : cases) {
        const auto roi = rect_to_motion_roi(c.rect);
        // This has to be an assert, because the comparisons below dereference the expected region
        // whenever a result exists.
        ASSERT_EQ(roi.has_value(), c.roi.has_value()) << c.rect.value(0).toString().toStdString();
        if (roi) {
            EXPECT_DOUBLE_EQ(roi->x1, c.roi->x1);
            EXPECT_DOUBLE_EQ(roi->x2, c.roi->x2);
            EXPECT_DOUBLE_EQ(roi->y2, c.roi->y2);
        }
    }
}

// Touching edges do not overlap: the first rectangle ends at 0.5, where the second begins, and
// starting at 0.49 is enough to change that. A rectangle without width or with a missing number
// overlaps nothing, even the full frame.
TEST(AiTaskCollect, OverlapRule) {
    EXPECT_FALSE(rects_overlap(QVariantList{0.0, 0.0, 0.5, 0.5}, QVariantList{0.5, 0.0, 0.5, 0.5}));
    EXPECT_TRUE(rects_overlap(QVariantList{0.0, 0.0, 0.5, 0.5}, QVariantList{0.49, 0.0, 0.5, 0.5}));
    EXPECT_FALSE(rects_overlap(QVariantList{0.1, 0.1, 0.0, 0.5}, QVariantList{0.0, 0.0, 1.0, 1.0}));
    EXPECT_FALSE(rects_overlap(QVariantList{0.1, 0.1, 0.5}, QVariantList{0.0, 0.0, 1.0, 1.0}));
}

TEST(AiTaskCollect, PartReferencesOverlapFirstAndWorkerNames) {
    Fixture f;
    const QVariantList inside{0.2, 0.2, 0.1, 0.1}, outside{0.8, 0.8, 0.1, 0.1};
    // Every fourth label lies inside the range drawn below, giving five overlapping ones: P0, P4,
    // P8, P12 and P16. The other fifteen lie outside it.
    for (int i = 0; i < 20; ++i)
        f.labels.append(label(QString("P%1").arg(i), "/v/a.mp4", i % 4 == 0 ? inside : outside));
    f.labels.append(label("Op", "/v/a.mp4", inside, "worker"));
    // This label sits on another video and is tied to the task by its unit name A, which is enough
    // for it to reach the worker names.
    f.labels.append(label("Press", "/v/other.mp4", inside, "equipment", 0, "A"));
    f.labels.append(label("Elsewhere", "/v/other.mp4", inside));
    f.ranges["A"] = QVariantList{range("A", "/v/a.mp4", {0.0, 0.0, 0.5, 0.5}, "worker"),
                                 range("Robot", "/v/a.mp4", {0.0, 0.0, 0.5, 0.5}, "Equipment")};
    const auto tasks = collect_unit_tasks(f.sources(), {"A"});
    ASSERT_EQ(tasks.size(), 1u);
    const auto &refs = tasks[0].part_reference_images;
    // The list is capped at 16, so the five overlapping labels come first and P1 opens the
    // remaining places.
    ASSERT_EQ(refs.size(), 16u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(refs[size_t(i)].part_name, QString("P%1").arg(i * 4));
    EXPECT_EQ(refs[5].part_name, "P1");
    EXPECT_DOUBLE_EQ(refs[0].time, 1.5);
    // Names from ranges come before names from labels. The worker range called A carries the
    // unit's own name and is not listed.
    EXPECT_EQ(tasks[0].worker_names, (QStringList{"Robot", "Op", "Press"}));
    // A negative limit yields an empty list and must not be taken to mean unlimited.
    EXPECT_TRUE(collect_part_label_references(f.ranges["A"].toList()[0].toMap(), f.labels, -1).empty());
}

TEST(AiTaskCycles, RebuiltJudgedAndTargeted) {
    UnitStore s;
    // Cycles 1..3 of 10 s; cycle 4 a lone invalid row that says why it does not count.
    s.units["U"] = {row(1, 0, 4), row(1, 4, 6), row(2, 10, 10), row(3, 20, 10),
                    row(4, 30, 10, false, "Work", "Material shortage"), row(0, 40, 1)};
    auto [cycles, target] = extract_existing_cycles_for_task(s, "U");
    ASSERT_TRUE(cycles);
    ASSERT_EQ(cycles->size(), 4u);
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, 2); // the upper median of the valid cycles 1..3
    // Cycle 1 is judged out although its rows are valid, so a cycle's validity is more than that
    // of its rows. The judgement always leaves a reason here, while cycle 4 brings its own from
    // the row's motion text.
    EXPECT_FALSE((*cycles)[0].valid);
    EXPECT_FALSE((*cycles)[0].exclude_reason.isEmpty());
    EXPECT_TRUE((*cycles)[1].valid);
    EXPECT_TRUE((*cycles)[2].valid);
    EXPECT_FALSE((*cycles)[3].valid);
    EXPECT_EQ((*cycles)[3].exclude_reason, "Material shortage");
    EXPECT_DOUBLE_EQ((*cycles)[0].end, 10.0);

    // The same lone row with the counted-cycle motion keeps the judgement's reason.
    s.units["U"][4].unit_motion = "Movement";
    auto again = extract_existing_cycles_for_task(s, "U");
    EXPECT_NE((*again.first)[3].exclude_reason, "Movement");

    // A stored representative naming a cycle wins; one naming none falls back.
    s.ai_representative_cycles["U"] = 1;
    auto stored = extract_existing_cycles_for_task(s, "U");
    EXPECT_EQ(*stored.second, 1);
    EXPECT_TRUE((*stored.first)[0].valid); // the target, whatever the judgement
    EXPECT_TRUE((*stored.first)[0].exclude_reason.isEmpty());
    // The only row has cycle number 0, so no cycles can be built, yet the stored number 7 still
    // comes back as the target.
    s.units["V"] = {row(0, 0, 3)};
    s.ai_representative_cycles["V"] = 7;
    auto none = extract_existing_cycles_for_task(s, "V");
    EXPECT_FALSE(none.first);
    EXPECT_EQ(none.second, 7);
    EXPECT_FALSE(extract_existing_cycles_for_task(s, "Nobody").first);
}

// An unset region is written as an explicit null, so the key is present for readers. The split
// level must stay a floating-point number in the JSON even when its value is whole.
TEST(AiTaskRecord, JsonCarriesWhatTheImportReads) {
    AIAnalysisTask t;
    t.source_unit = "S";
    t.requested_name = "R";
    t.video_path = "/v/a.mp4";
    t.description = "d";
    const auto j = t.to_json();
    EXPECT_EQ(j.at("requested_name"), "R");
    EXPECT_EQ(j.at("source_unit"), "S");
    EXPECT_EQ(j.at("video_path"), "/v/a.mp4");
    EXPECT_EQ(j.at("description"), "d");
    EXPECT_TRUE(j.at("motion_roi").is_null());
    EXPECT_TRUE(j.at("split_level").is_number_float());
}

// Durations are summed per element and divided by the number of cycles. For A that is 3 x 4 + 5 =
// 17 s over 3 cycles, for B 6 / 3 = 2 s, and together 23 / 3 per cycle.
TEST(EcrsInputs, AverageCycleProfile) {
    UnitStore s;
    for (int c = 1; c <= 3; ++c) {
        s.units["U"].push_back(row(c, c * 10.0, 4, true, "A", "reach", "VA"));
        s.units["U"].push_back(row(c, c * 10.0 + 4, 2, true, "B", "walk", "NVA"));
    }
    // Its time counts as BVA in the summary, 5 of 23 s, leaving 12 s of VA, although the element
    // itself goes on showing VA. It belongs to cycle 3, so the number of cycles seen stays at
    // three.
    s.units["U"].push_back(row(3, 40, 5, true, "A", "other motion", "BVA")); // same element: first motion and type stay
    s.units["NoCycles"] = {row(0, 0, 3, true, "X", "m", "va"), row(0, 3, 2, true, "X", "m", "VA")};
    s.units["Invalid"] = {row(1, 0, 3, false, "X", "why")};
    QVariantMap contexts{{"U", QVariantMap{{"cycle_definition", "def"}}}};
    const auto inputs = build_ecrs_report_inputs(s, {"U", "Invalid", "NoCycles", "Nobody"}, contexts);
    // A unit with invalid rows alone and a unit unknown to the store are both left out, so the
    // results do not line up with the requested names by index.
    ASSERT_EQ(inputs.size(), 2u);
    const auto &u = inputs[0];
    EXPECT_EQ(u.unit_name, "U");
    ASSERT_EQ(u.elements.size(), 2u);
    EXPECT_EQ(u.elements[0]["element"], "A");
    EXPECT_EQ(u.elements[0]["motion"], "reach");
    EXPECT_EQ(u.elements[0]["type"], "VA");
    EXPECT_DOUBLE_EQ(u.elements[0]["duration"].get<double>(), 17.0 / 3);
    EXPECT_EQ(u.elements[0]["cycles_seen"], 3);
    EXPECT_DOUBLE_EQ(u.elements[1]["duration"].get<double>(), 2.0);
    EXPECT_EQ(u.summary["cycle_count"], 3);
    EXPECT_DOUBLE_EQ(u.summary["avg_cycle_s"].get<double>(), 23.0 / 3);
    EXPECT_NEAR(u.summary["va_pct"].get<double>(), 12.0 / 23 * 100, 1e-9);
    EXPECT_NEAR(u.summary["bva_pct"].get<double>(), 5.0 / 23 * 100, 1e-9);
    EXPECT_EQ(u.context["cycle_definition"], "def");

    const auto &n = inputs[1];
    // Rows without a cycle number count together as one cycle, so X lasts 3 + 2 = 5 s.
    EXPECT_EQ(n.summary["cycle_count"], 1);
    EXPECT_EQ(n.elements[0]["cycles_seen"], 1);
    EXPECT_DOUBLE_EQ(n.elements[0]["duration"].get<double>(), 5.0);
    // A unit with no entry in the contexts gets a null context, not an empty object.
    EXPECT_TRUE(n.context.is_null());
}

// Twelve invalid rows r0 to r11 compete for eight places, and r0 to r7 get them.
TEST(EcrsInputs, ExcludedRowsCappedAtEightInRowOrder) {
    UnitStore s;
    for (int i = 0; i < 12; ++i) s.units["U"].push_back(row(i + 1, i, 1, false, "Work", QString("r%1").arg(i)));
    // A row with neither element nor motion has nothing to report. It is put at the very front to
    // show that it does not use up one of the eight places.
    WorkRow blank = row(20, 30, 1, false, "", "");
    s.units["U"].insert(s.units["U"].begin(), blank);
    s.units["U"].push_back(row(5, 50, 2, true, "Kept", "m"));
    const auto inputs = build_ecrs_report_inputs(s, {"U"}, {});
    ASSERT_EQ(inputs.size(), 1u);
    const auto &ex = inputs[0].summary["excluded_cycles"];
    ASSERT_EQ(ex.size(), 8u);
    EXPECT_EQ(ex[0]["reason"], "r0");
    EXPECT_EQ(ex[7]["reason"], "r7");
    EXPECT_EQ(ex[0]["cycle"], 1);
}
