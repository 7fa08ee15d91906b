/*
 * Tests unit name checks and unit creation without a window. A scripted prompter answers the
 * dialogs and keeps each message shown, while the hooks write their calls to a list, so a test can
 * compare both the resulting store and the exact order of side effects. Within a test, the store
 * and the prompter's messages carry over from step to step, so later expectations depend on
 * earlier ones.
 */
#include "app/i18n.h"
#include "app/ui/unit_creation.h"

#include <gtest/gtest.h>

using namespace qor;

namespace {
// The hooks capture this, so a Recorder must outlive every hook set it hands out. The bulk flag is
// read when the hook runs, not when hooks() is called.
struct Recorder {
    QStringList calls;
    bool bulk = false;
    UnitCreationHooks hooks() {
        UnitCreationHooks h;
        h.save_project_undo_state = [this] { calls << "undo"; };
        h.invalidate_lob_cache_all = [this] { calls << "invalidate"; };
        h.refresh_unit_list = [this](const QString &u) { calls << "list:" + u; };
        h.load_video = [this](const QString &u) { calls << "video:" + u; };
        h.dataupdate = [this] { calls << "dataupdate"; };
        h.refresh_line_settings_tab = [this] { calls << "line"; };
        h.refresh_lob_tab_preserving_layout = [this] { calls << "lob"; };
        h.is_bulk_loading = [this] { return bulk; };
        return h;
    }
};
} // namespace

TEST(UnitCreation, ValidationMessages) {
    i18n::set_language(i18n::kEnglish);
    ScriptedPrompter p;
    EXPECT_TRUE(validate_unit_name_for_excel(p, nullptr, " Station 1 "));
    EXPECT_TRUE(p.asked.empty());

    // Reserved names match after trimming and in any case, and the message quotes the trimmed
    // name.
    EXPECT_FALSE(validate_unit_name_for_excel(p, nullptr, " summary "));
    ASSERT_EQ(p.asked.size(), 1u);
    EXPECT_EQ(p.asked[0].title, "Name Input Error");
    EXPECT_EQ(p.asked[0].text, "\"summary\" cannot be used.");

    EXPECT_FALSE(validate_unit_name_for_excel(p, nullptr, "   "));
    ASSERT_EQ(p.asked.size(), 2u);
    EXPECT_EQ(p.asked[1].text, "\"\" cannot be used. Unit names must be 31 characters or fewer and cannot "
                               "contain \\ / * ? : [ ].");

    // The colon is what makes this name invalid; the braces must reach the message unchanged.
    EXPECT_FALSE(validate_unit_name_for_excel(p, nullptr, "{a}:b"));
    EXPECT_TRUE(p.asked.back().text.startsWith("\"{a}:b\" cannot be used. Unit names"));

    // With false as the last argument a refusal is silent, so the count stays at 3. The second
    // name is one character over the limit of 31.
    EXPECT_FALSE(validate_unit_name_for_excel(p, nullptr, "Temp", false));
    EXPECT_FALSE(validate_unit_name_for_excel(p, nullptr, QString(32, 'x'), false));
    EXPECT_EQ(p.asked.size(), 3u);
}

TEST(UnitCreation, AddViaDialog) {
    ScriptedPrompter p;
    UnitStore s;
    Recorder rec;
    // Cancelled: nothing happens, no undo point.
    EXPECT_TRUE(add_unit_via_dialog(p, nullptr, s, rec.hooks()).isEmpty());
    EXPECT_TRUE(rec.calls.isEmpty());
    EXPECT_EQ(s, UnitStore{});

    // Three paths give two units: the repeated path is dropped, and the same base name from
    // another folder gets a suffix.
    p.files.push_back({"/x/a.mp4", "/y/a.mp4", "/x/a.mp4"});
    const QStringList created = add_unit_via_dialog(p, nullptr, s, rec.hooks());
    EXPECT_EQ(created, (QStringList{"a", "a_1"}));
    EXPECT_EQ(p.asked.back().title, "Select Video(s) to Add Process");
    // One undo point covers the whole batch, and only the first new unit is listed and loaded.
    EXPECT_EQ(rec.calls, (QStringList{"undo", "invalidate", "list:a", "video:a", "dataupdate", "line", "lob"}));
    EXPECT_EQ(s.current_unit, "a");

    rec.calls.clear();
    rec.bulk = true;
    EXPECT_EQ(add_units_from_videos(s, {"/z/b.mp4"}, rec.hooks()), QStringList{"b"});
    EXPECT_FALSE(rec.calls.contains("lob"));
    rec.calls.clear();
    // Blank paths are discarded before any hook runs, so no undo point is left behind.
    EXPECT_TRUE(add_units_from_videos(s, {" ", ""}, rec.hooks()).isEmpty());
    EXPECT_TRUE(rec.calls.isEmpty());
}

TEST(UnitCreation, UnitForSingleDroppedVideo) {
    UnitStore s;
    Recorder rec;
    EXPECT_EQ(ensure_unit_ready_for_video_open(s, rec.hooks()), "unit1");
    EXPECT_EQ(rec.calls, (QStringList{"list:unit1", "dataupdate"})); // no undo point
    rec.calls.clear();
    EXPECT_EQ(ensure_unit_ready_for_video_open(s, rec.hooks()), "unit1");
    EXPECT_TRUE(rec.calls.isEmpty());
    // With no current unit, the existing one is reused and only the list is refreshed.
    s.current_unit.clear();
    EXPECT_EQ(ensure_unit_ready_for_video_open(s, rec.hooks()), "unit1");
    EXPECT_EQ(rec.calls, QStringList{"list:unit1"});
    // Empty hooks are skipped.
    UnitStore t;
    EXPECT_EQ(ensure_unit_ready_for_video_open(t, UnitCreationHooks{}), "unit1");
}
