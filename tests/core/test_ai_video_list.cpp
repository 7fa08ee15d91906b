// The AI video list's rules: normalisation against the ranges and labels,
// the rows a deletion takes and skips, its texts, the sort by file name, the
// check toggles and the face-mosaic progress figure.
#include "app/ai/ai_video_list.h"
#include "app/i18n.h"

#include <gtest/gtest.h>

using namespace qor::ai;

namespace {
QVariantMap entry_on(const QString &video) { return {{QStringLiteral("video_path"), video}}; }
} // namespace

// The existing list comes first with its padded duplicates merged. A QVariantMap iterates in key
// order, so U1's c.mp4 precedes U2's a.mp4 although U2 was inserted first. The label on a.mp4 then
// adds nothing new.
TEST(AiVideoList, NormalisingAppendsUsedVideosTrimmedOnce) {
    QVariantMap ranges;
    ranges.insert(QStringLiteral("U2"), QVariantList{entry_on(QStringLiteral(" a.mp4 ")), entry_on(QStringLiteral("b.mp4"))});
    ranges.insert(QStringLiteral("U1"), QVariantList{entry_on(QStringLiteral("")), entry_on(QStringLiteral("c.mp4"))});
    const QVariantList labels{entry_on(QStringLiteral("d.mp4")), entry_on(QStringLiteral("a.mp4"))};
    EXPECT_EQ(normalize_video_paths({QStringLiteral(" b.mp4"), QStringLiteral("b.mp4 "), QStringLiteral("  ")}, ranges, labels),
              (QStringList{"b.mp4", "c.mp4", "a.mp4", "d.mp4"}));  // store order of the range map, then labels
    EXPECT_EQ(normalize_video_paths({QStringLiteral("b.mp4")}, {{QStringLiteral("A"), QVariantList{entry_on("a.mp4")}}}, {}),
              (QStringList{"b.mp4", "a.mp4"}));
    EXPECT_EQ(distinct_trimmed_paths({" c.mp4", "c.mp4", "", "d.mp4"}), (QStringList{"c.mp4", "d.mp4"}));
}

TEST(AiVideoList, DeletionTakesCheckedElseCurrentAndSkipsVideosInUse) {
    // Row 7 lies beyond the three entries and is dropped, the repeated 2 collapses, and the result
    // is ascending. The current row is used when nothing is checked, and it too must be inside the
    // list.
    EXPECT_EQ(video_rows_to_delete({2, 0, 2, 7}, 1, 3), (QList<int>{0, 2}));
    EXPECT_EQ(video_rows_to_delete({}, 1, 3), (QList<int>{1}));
    EXPECT_TRUE(video_rows_to_delete({}, -1, 3).isEmpty());
    EXPECT_TRUE(video_rows_to_delete({}, 3, 3).isEmpty());

    const QStringList list{"C:\\v\\used.mp4", "/x/free.mp4", "/x/label.mp4"};
    QVariantMap ranges{{QStringLiteral("U"), QVariantList{entry_on(QStringLiteral(" C:\\v\\used.mp4"))}}};
    const QVariantList labels{entry_on(QStringLiteral("/x/label.mp4"))};
    // The plan returns row numbers into the list, not paths. The used video is recognised although
    // its range stores the path with a leading space.
    const VideoDeletePlan plan = plan_video_delete(list, {0, 1, 2}, ranges, labels);
    EXPECT_EQ(plan.deletable, QList<int>{1});
    EXPECT_EQ(plan.in_use, (QList<int>{0, 2}));
    EXPECT_FALSE(video_in_use(QStringLiteral("/x/free.mp4"), ranges, labels));

    // The texts follow the program-wide language, so it has to be set before the comparisons.
    qor::i18n::set_language(QStringLiteral("English"));
    EXPECT_EQ(video_delete_question_text({"free.mp4"}, {"used.mp4", "label.mp4"}),
              QStringLiteral("Remove the following 1 video(s) from the list?\n• free.mp4\n\n(In use, will be skipped:\n"
                             "• used.mp4\n• label.mp4)"));
    EXPECT_EQ(video_delete_question_text({"a.mp4", "b.mp4"}, {}),
              QStringLiteral("Remove the following 2 video(s) from the list?\n• a.mp4\n• b.mp4"));
    EXPECT_EQ(video_delete_blocked_text({"used.mp4"}),
              QStringLiteral("These videos are still referenced (Unit Range / Part Labeling) and can't be deleted:\n"
                             "• used.mp4"));
    // Both kinds of slash end a folder name, whatever platform the test runs on.
    EXPECT_EQ(video_file_name(QStringLiteral("C:\\v/sub\\x.mp4")), QStringLiteral("x.mp4"));
}

// The index is where the deleted row was. The entry that moved up into that place is taken, or the
// last one if the index is past the end: 2 in a list of two gives "b".
TEST(AiVideoList, TargetAfterDeletionStaysInsideTheList) {
    EXPECT_EQ(video_target_after_delete({"a", "b"}, 2), QStringLiteral("b"));  // the last of three went
    EXPECT_EQ(video_target_after_delete({"a", "c"}, 1), QStringLiteral("c"));
    EXPECT_TRUE(video_target_after_delete({}, 0).isEmpty());
}

TEST(AiVideoList, SortByFoldedFileNameKeepsTies) {
    EXPECT_EQ(sorted_video_paths({"C:\\v\\b.mp4", "D:\\a.mp4", "C:\\v\\A2.mp4"}),
              (QStringList{"D:\\a.mp4", "C:\\v\\A2.mp4", "C:\\v\\b.mp4"}));
    EXPECT_EQ(sorted_video_paths({"/1/b.mp4", "/2/A.mp4", "/3/a.mp4"}), (QStringList{"/2/A.mp4", "/3/a.mp4", "/1/b.mp4"}));
    // Case folding turns ß into ss, so all three names are equal and must keep their input order.
    EXPECT_EQ(sorted_video_paths({"/x/STRASSE.mp4", "/y/straße.mp4", "/z/strasse.mp4"}),
              (QStringList{"/x/STRASSE.mp4", "/y/straße.mp4", "/z/strasse.mp4"}));
}

TEST(AiVideoList, TogglesAndMosaicProgress) {
    // One unchecked entry is enough to turn all on; a fully checked list turns off.
    EXPECT_TRUE(toggled_check_state({true, false}));
    EXPECT_FALSE(toggled_check_state({true, true}));
    const struct {
        int index, total, percent, value;
    } cases[] = {{2, 4, 50, 37}, {4, 4, 100, 100}, {1, 3, 0, 0}, {2, 3, 40, 46}, {1, 0, 50, 50}, {1, 1, 99, 99}};
    for (const auto &c : cases)
        EXPECT_EQ(mosaic_progress_value(c.index, c.total, c.percent), c.value) << c.index << "/" << c.total;
}
