/*
 * Checks the rules behind the AI workflow table and the editing of ranges and labels. A stage map
 * records each unit's state during a run, and the status texts combine it with stored facts about
 * the unit, so a live state can override saved results. Further tests cover elapsed times, the
 * choice of target units, the path from a mouse drag to frame fractions, and the range and label
 * entries that hold those fractions. Texts depend on the program-wide language, so tests that
 * compare them in English set it first.
 */
#include "app/ai/ai_workflow.h"
#include "app/i18n.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qor::ai;

namespace {
// Sets English on entry and again on exit. It does not restore the language that was active
// before, so a test needing another one must set it itself.
struct EnglishScope {
    EnglishScope() { qor::i18n::set_language(qor::i18n::kEnglish); }
    ~EnglishScope() { qor::i18n::set_language(qor::i18n::kEnglish); }
};
} // namespace

TEST(AiWorkflowStages, BeginProgressFinish) {
    WorkflowStatusMap m;
    m["analysis"]["Old"] = STATE_FAILED;
    // Beginning a stage replaces its whole map: the failed unit Old disappears, the empty name is
    // skipped and the repeated A is stored once.
    begin_stage(m, "analysis", {"A", "", "A", "B"});
    EXPECT_EQ(m.value("analysis").keys(), (std::vector<QString>{"A", "B"}));
    EXPECT_EQ(m.value("analysis").value("A"), STATE_WAITING);

    EXPECT_FALSE(progress_stage(m, "analysis", ""));
    EXPECT_TRUE(progress_stage(m, "analysis", "A"));
    // The names passed in are the units that succeeded, and they are removed. Whatever is still in
    // the stage afterwards is marked failed, even if it was just waiting, as B was.
    finish_stage(m, "analysis", {"A"});
    EXPECT_EQ(m.value("analysis").keys(), (std::vector<QString>{"B"}));
    EXPECT_EQ(m.value("analysis").value("B"), STATE_FAILED);

    begin_stage(m, "report", {"X", "Y"});
    // Without a list of successes, each unit left in the stage counts as failed.
    finish_stage(m, "report");
    EXPECT_EQ(m.value("report").value("X"), STATE_FAILED);
    EXPECT_EQ(m.value("report").value("Y"), STATE_FAILED);

    // Finishing a stage that was not begun creates it empty, so callers find the key afterwards.
    finish_stage(m, "cycle");
    ASSERT_TRUE(m.contains("cycle"));
    EXPECT_TRUE(m.value("cycle").isEmpty());

    // A progress report creates an absent stage.
    EXPECT_TRUE(progress_stage(m, "other", "Z"));
    EXPECT_EQ(m.value("other").value("Z"), STATE_RUNNING);
}

// Running, failed and waiting in the run map win over stored data, which is why Queued stays
// waiting although its data is done. Any other text, here "completed", is ignored and the done
// flag decides, as it does for a unit or stage absent from the map.
TEST(AiWorkflowStages, StateFromRunMapOrStoredData) {
    WorkflowStatusMap m;
    m["analysis"]["Run"] = STATE_RUNNING;
    m["analysis"]["Fail"] = STATE_FAILED;
    m["analysis"]["Queued"] = STATE_WAITING;
    m["analysis"]["Odd"] = "completed";
    struct Case { const char *unit; bool done; QString want; };
    const Case cases[] = {
        {"Run", true, STATE_RUNNING},     {"Fail", true, STATE_FAILED},   {"Queued", true, STATE_WAITING},
        {"Odd", false, STATE_WAITING},    {"Odd", true, STATE_COMPLETED}, {"Absent", true, STATE_COMPLETED},
        {"Absent", false, STATE_WAITING},
    };
    for (const Case &c : cases) EXPECT_EQ(stage_state(m, "analysis", c.unit, c.done), c.want) << c.unit;
    EXPECT_EQ(stage_state(m, "report", "Run", false), STATE_WAITING);
}

TEST(AiWorkflowStatusValues, EmptyUnitAndFailedWithTimestamp) {
    EnglishScope en;
    WorkflowStatusMap m;
    UnitWorkflowFacts f;
    f.unit = "U1";
    const QStringList row = workflow_status_values(m, f, {}, {});
    // The row must have nine columns in this fixed order, because the checks that follow address
    // them by position.
    ASSERT_EQ(row.size(), 9);
    EXPECT_EQ(row[0], "");
    EXPECT_EQ(row[1], "Waiting");
    EXPECT_EQ(row[2], "Waiting");
    EXPECT_EQ(row[3], "U1");
    EXPECT_EQ(row[4], "(Unregistered)");
    EXPECT_EQ(row[5], "Waiting");
    EXPECT_EQ(row[6], "Waiting");
    EXPECT_EQ(row[7], "Missing");
    EXPECT_EQ(row[8], "0 labels (video)");

    // A failed run hides neither the older timestamp nor the report: the analysis cell shows the
    // failure with the stored time below it, and the report column reads completed on its own.
    m["analysis"]["U1"] = STATE_FAILED;
    f.analysis_timestamp = "2026-01-02 03:04";
    f.video_path = "/v/line 1.mp4";
    f.cycle_count = 4;
    f.cycle_done = true;
    f.representative_cycle = 3;
    f.representative_duration = 12.45;
    f.has_report = true;
    const QStringList r2 = workflow_status_values(m, f, {}, {});
    EXPECT_EQ(r2[1], "Failed\n2026-01-02 03:04");
    EXPECT_EQ(r2[2], "Completed");
    EXPECT_EQ(r2[4], "line 1.mp4");
    EXPECT_EQ(r2[5], "Completed\n4 cycles");
    EXPECT_EQ(r2[6], "C3 · 12.4s");  // half to even on the binary value

    // The chips receive the raw state constants, not the translated texts of the table row, so
    // they can be compared whatever the language.
    const WorkflowChipValues c = workflow_chip_values(m, f, {}, {});
    EXPECT_EQ(c.analysis, STATE_FAILED);
    EXPECT_EQ(c.report, STATE_COMPLETED);
}

TEST(AiWorkflowStatusValues, LabelsCountedByVideoAndDescriptionFromRanges) {
    EnglishScope en;
    auto label = [](const QString &video, const QString &part, const QString &name, const QString &type) {
        QVariantMap e{{"video_path", video}, {"part_name", part}, {"name", name}};
        // A null type leaves the key out entirely, which differs from storing an empty text.
        // Labels without the key count as parts.
        if (!type.isNull()) e.insert("marker_type", type);
        return QVariant(e);
    };
    const QVariantList labels{label(" /v/a.mp4 ", "Bolt", "", QString()), label("/v/a.mp4", "", "Nut", "PART"),
                              label("/v/a.mp4", "Hand", "", "Worker"), label("/v/a.mp4", "Press", "", "equipment"),
                              label("/v/a.mp4", " ", "", QString()), label("/v/b.mp4", "Bolt", "", QString())};
    // Bolt and Nut are counted: Nut has no part name but has a name, and its type matches without
    // case. The worker, the equipment, the label with a blank name and the one on the other video
    // are left out.
    EXPECT_EQ(part_label_count("/v/a.mp4", labels), 2);
    // Without a video nothing is counted.
    EXPECT_EQ(part_label_count("", labels), 0);

    QVariantMap ranges;
    // These ranges are filed under another unit, so the match is by the range's name and its
    // trimmed video path. The first has the wrong video and the second a blank description, which
    // leaves the third to satisfy the check.
    ranges["Other"] = QVariantList{QVariantMap{{"name", "U"}, {"video_path", "/v/x.mp4"}, {"description", "wrong video"}},
                                   QVariantMap{{"name", "U"}, {"video_path", " /v/a.mp4"}, {"description", " "}},
                                   QVariantMap{{"name", "U"}, {"video_path", "/v/a.mp4"}, {"description", "welds"}}};
    UnitWorkflowFacts f;
    f.unit = "U";
    f.video_path = "/v/a.mp4";
    EXPECT_TRUE(description_registered(f, ranges));
    f.video_path = "/v/b.mp4";
    EXPECT_FALSE(description_registered(f, ranges));
    // The unit's own description is enough by itself, even though no range matches this video.
    f.process_description = " own ";
    EXPECT_TRUE(description_registered(f, ranges));
}

TEST(AiWorkflowElapsed, ThreeLanguages) {
    struct Case { double s; const char *en, *ko, *zh; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Seconds are rounded before being split into units, with halves going to the even number: 2.5
    // gives 2 and 3.5 gives 4. That order lets 59.6 become 60 and read "1m 0s" instead of "60s".
    // Negative and NaN input shows zero, and 3723 is 3600 + 2 x 60 + 3.
    const Case cases[] = {
        {0.0, "0s", "0초", "0秒"},
        {2.5, "2s", "2초", "2秒"},
        {3.5, "4s", "4초", "4秒"},
        {-5.0, "0s", "0초", "0秒"},
        {nan, "0s", "0초", "0秒"},
        {59.6, "1m 0s", "1분 0초", "1分 0秒"},
        {3723.0, "1h 2m 3s", "1시간 2분 3초", "1小时 2分 3秒"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(format_elapsed_seconds(c.s, "English"), QString::fromUtf8(c.en)) << c.s;
        EXPECT_EQ(format_elapsed_seconds(c.s, "Korean"), QString::fromUtf8(c.ko)) << c.s;
        EXPECT_EQ(format_elapsed_seconds(c.s, "Chinese"), QString::fromUtf8(c.zh)) << c.s;
    }
    // An unknown language name falls back to the English form.
    EXPECT_EQ(format_elapsed_seconds(61, "Klingon"), "1m 1s");
}

// The sources are tried in turn and the first that yields a name wins; they are not merged.
// Selected rows follow the unit order, so rows 2 and 0 give A, C, while selected names keep the
// order they came in. A selection made of empty names counts as none and passes on to the current
// unit.
TEST(AiTargetUnits, FourStepRule) {
    const QStringList order{"A", "B", "C"};
    struct Case {
        const char *what;
        QList<int> rows;
        QStringList selected;
        QString current;
        QStringList checked;
        QStringList want;
    };
    const Case cases[] = {
        {"whole rows in unit order", {2, 0}, {"B"}, "B", {"C"}, {"A", "C"}},
        {"selected names without empty", {}, {"", "C", "B"}, "A", {"A"}, {"C", "B"}},
        {"current unit", {}, {""}, "B", {"A"}, {"B"}},
        {"checked units last", {}, {}, "", {"A", "C"}, {"A", "C"}},
        {"nothing", {}, {}, "", {}, {}},
    };
    for (const Case &c : cases) {
        const QList<int> rows = c.rows;
        EXPECT_EQ(resolve_target_units(order, [rows](int r) { return rows.contains(r); }, c.selected, c.current, c.checked),
                  c.want)
            << c.what;
    }
}

TEST(AiRangeFractions, ClampKeepsBothCornersInFrame) {
    struct Case { std::array<double, 4> in, want; };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {{0.25, 0.5, 0.5, 0.25}, {0.25, 0.5, 0.5, 0.25}},
        {{0.6, 0.0, 0.4000000000000001, 1.0}, {0.6, 0.0, 0.4, 1.0}},  // rounding overrun
        {{-0.1, -0.2, 0.5, 0.5}, {0.0, 0.0, 0.4, 0.3}},
        {{0.9, 0.9, 0.5, 0.5}, {0.9, 0.9, 0.1, 0.1}},
        {{1.2, 0.0, 0.3, 1.0}, {1.0, 0.0, 0.0, 1.0}},
        {{std::nan(""), 0.0, inf, 1.0}, {0.0, 0.0, 0.0, 1.0}},
    };
    for (const Case &c : cases) {
        const auto got = clamp_frame_fractions(c.in);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-12) << i;
        // The sums are checked without a tolerance, since a corner even one rounding step past 1.0
        // would lie outside the frame.
        EXPECT_LE(got[0] + got[2], 1.0);
        EXPECT_LE(got[1] + got[3], 1.0);
    }
}

TEST(AiRangeFractions, FromDragMinimumAndClipping) {
    // Overlay pixels equal scene pixels; the picture sits at (100, 50), 400 x 200.
    const QRectF item(0, 0, 400, 200);
    // With the picture's corner at (100, 50), scene x 200 is item x 100, and 100 / 400 gives the
    // fraction 0.25 expected below.
    const QRectF item_scene(100, 50, 400, 200);
    auto to_scene = [](const QPoint &p) { return QPointF(p); };
    auto to_item = [](const QPointF &p) { return p - QPointF(100, 50); };
    auto drag = [&](const QRect &r) { return range_fractions_from_drag(r, to_scene, item_scene, to_item, item); };
    // Both sides must be at least six pixels long: five is refused in either direction, and 6 x 6
    // passes. This keeps a slightly shaky click from creating a range.
    EXPECT_FALSE(drag(QRect(200, 100, 5, 40)));
    EXPECT_FALSE(drag(QRect(200, 100, 40, 5)));
    // A drag to the left is normalised first, and its few pixels of width still fall below the
    // minimum.
    EXPECT_FALSE(drag(QRect(QPoint(100, 100), QPoint(96, 140)).normalized()));
    EXPECT_FALSE(drag(QRect(0, 0, 50, 40)));  // wholly outside the picture
    const auto six = drag(QRect(200, 100, 6, 6));
    ASSERT_TRUE(six);
    EXPECT_DOUBLE_EQ((*six)[0], 0.25);
    EXPECT_NEAR((*six)[2], 6.0 / 400.0, 1e-12);
    // The drag starts at 200 / 400 = 0.5 and is cut at the picture's edge, so the width is the
    // remaining half, not the 400 pixels drawn.
    const auto past = drag(QRect(300, 100, 400, 50));  // beyond the right edge
    ASSERT_TRUE(past);
    EXPECT_DOUBLE_EQ((*past)[0], 0.5);
    EXPECT_DOUBLE_EQ((*past)[2], 1.0 - (*past)[0]);
}

TEST(AiRangeStore, SessionListMovesOnlyToUnitWithoutList) {
    QString current;
    // The current unit is passed by reference and updated. With no units it stays empty; otherwise
    // the first unit becomes the active one and is remembered for later calls.
    EXPECT_EQ(resolve_active_unit(current, {}), "");
    EXPECT_EQ(resolve_active_unit(current, {"P", "Q"}), "P");
    EXPECT_EQ(current, "P");

    const QVariantList session{QVariantMap{{"name", "S"}}};
    QVariantMap store{{DEFAULT_SESSION_KEY, session}};
    // With no active unit there is nowhere to move the session list, so the store is left alone.
    // Once a unit is known, the list moves to it and the session key disappears.
    EXPECT_FALSE(normalize_range_store(store, DEFAULT_SESSION_KEY, ""));
    EXPECT_TRUE(normalize_range_store(store, DEFAULT_SESSION_KEY, "P"));
    EXPECT_FALSE(store.contains(DEFAULT_SESSION_KEY));
    EXPECT_EQ(store.value("P").toList(), session);

    // An empty list under P still counts as a list, so the session list is kept and the return
    // value reports no change.
    QVariantMap kept{{DEFAULT_SESSION_KEY, session}, {"P", QVariantList{}}};
    EXPECT_FALSE(normalize_range_store(kept, DEFAULT_SESSION_KEY, "P"));
    EXPECT_EQ(kept.value(DEFAULT_SESSION_KEY).toList(), session);
    EXPECT_EQ(session_key_or_default(""), DEFAULT_SESSION_KEY);
}

TEST(AiRangeStore, DefaultRangeOfVideo) {
    QVariantList list;
    // A blank path adds nothing, and a path already used by an entry is recognised despite
    // surrounding spaces. The return value tells the caller whether the list changed.
    EXPECT_FALSE(add_default_range(list, "  "));
    EXPECT_TRUE(add_default_range(list, "D:\\clips\\line 3.mp4"));
    ASSERT_EQ(list.size(), 1);
    const QVariantMap e = list.first().toMap();
    EXPECT_EQ(e.value("name").toString(), "line 3");
    EXPECT_EQ(e.value("target_type").toString(), "worker");
    EXPECT_EQ(e.value("video_path").toString(), "D:\\clips\\line 3.mp4");
    EXPECT_EQ(e.value("position_ms").toLongLong(), 0);
    // The default range covers the full frame from position 0 and carries no image.
    EXPECT_EQ(rect_of(e.value("rect")), (std::array<double, 4>{0.0, 0.0, 1.0, 1.0}));
    EXPECT_EQ(e.value("image_png_b64").toString(), "");
    EXPECT_FALSE(add_default_range(list, " D:\\clips\\line 3.mp4 "));
    EXPECT_EQ(list.size(), 1);

    // The last dot of the file name alone starts the extension, so "clip.tar.mp4" keeps
    // "clip.tar". A leading dot is part of the name, and dots in folder names are ignored.
    const std::pair<const char *, const char *> stems[] = {
        {"/a/b/clip.tar.mp4", "clip.tar"}, {"/a/.hidden", ".hidden"}, {"noext", "noext"}, {"/a/b.c/d", "d"}};
    for (const auto &[path, stem] : stems) EXPECT_EQ(video_stem(path), stem) << path;
}

TEST(AiRangeStore, RedrawKeepsNameTypeDescriptionId) {
    QVariantMap e = make_range_entry("U", "/v/a.mp4", 100, {0.1, 0.1, 0.2, 0.2}, "png");
    e["id"] = "worker_0";
    e["description"] = "desc";
    e["target_type"] = "part";
    // Redrawing replaces where the range lies: rectangle, video, position and image. What the user
    // entered, and the id other data may refer to, must survive it.
    redraw_range_entry(e, {0.5, 0.5, 0.1, 0.1}, "/v/b.mp4", 2500, "");
    EXPECT_EQ(e.value("name").toString(), "U");
    EXPECT_EQ(e.value("id").toString(), "worker_0");
    EXPECT_EQ(e.value("description").toString(), "desc");
    EXPECT_EQ(e.value("target_type").toString(), "part");
    EXPECT_EQ(e.value("video_path").toString(), "/v/b.mp4");
    EXPECT_EQ(e.value("position_ms").toLongLong(), 2500);
    EXPECT_EQ(rect_of(e.value("rect")), (std::array<double, 4>{0.5, 0.5, 0.1, 0.1}));
    // A rectangle needs exactly usable numbers in all four places; three values, or text among
    // them, give no result instead of a partial one.
    EXPECT_FALSE(rect_of(QVariantList{1, 2, 3}));
    EXPECT_FALSE(rect_of(QVariantList{1, 2, 3, "x"}));
}

TEST(AiPartLabels, EntryTypesAndPendingName) {
    // Halves go to the even millisecond, so 1234.5 gives 1234 and 1235.5 gives 1236.
    EXPECT_EQ(position_ms_of(1234.5), 1234);
    EXPECT_EQ(position_ms_of(1235.5), 1236);
    const QVariantMap e = make_part_label_entry("marker_1", "/v/a.mp4", "U", "Bolt", "part", {0, 0, 0.5, 0.5}, "", 10250);
    // The time is the position in seconds, rounded to one decimal: 10250 ms is 10.25 s, an exact
    // tie that goes to the even 10.2.
    EXPECT_EQ(e.value("time").toDouble(), 10.2);
    EXPECT_EQ(part_name_of(e), "Bolt");
    EXPECT_EQ(marker_type_of(e), "part");
    // An entry without "marker_type" is read through its "type" key, lower-cased, and without
    // either key it is a part.
    EXPECT_EQ(marker_type_of(QVariantMap{{"type", "Worker"}}), "worker");
    EXPECT_EQ(marker_type_of(QVariantMap{}), "part");
    EXPECT_TRUE(is_work_subject("Equipment"));
    EXPECT_FALSE(is_work_subject("range"));

    std::optional<QString> name = QString(" Bolt "), type;
    // Taking the pending label trims the name, uses part when no type was set, and clears both
    // values. A second take therefore returns an empty name, and one pending label cannot be
    // applied to two drawings.
    EXPECT_EQ(take_pending_label(name, type), (std::pair<QString, QString>{"Bolt", "part"}));
    EXPECT_FALSE(name);
    name = "Hand";
    type = "worker";
    EXPECT_EQ(take_pending_label(name, type), (std::pair<QString, QString>{"Hand", "worker"}));
    EXPECT_FALSE(type);
    EXPECT_EQ(take_pending_label(name, type), (std::pair<QString, QString>{"", "part"}));
}
