/*
 * Checks the rules for unit names and the functions that keep the per-unit mappings of a store in
 * step. The name tests go from validity and reserved names to repairing a name and making it
 * unique, and then to creating units from video paths, which combines those steps. The store tests
 * cover order repair, choosing a unit for a video, renaming and deleting. Mappings keep insertion
 * order, so several checks compare key order as well as content.
 */
#include "app/models/unit_names.h"
#include "app/models/unit_store.h"

#include <gtest/gtest.h>

using namespace qor;

// GoogleTest finds this by argument-dependent lookup. QString is in the global namespace, so the
// function must be there too and not in the unnamed namespace below; failures then print readable
// text.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {
QString repeat(const QString &s, int n) {
    QString out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // one code point, two UTF-16 units

// Fills only the units and their order. The other mappings stay empty, which lets tests see which
// defaults the functions add.
UnitStore store_with(const QStringList &names) {
    UnitStore s;
    for (const QString &n : names) {
        s.units[n] = {};
        s.unit_order.append(n);
    }
    return s;
}
} // namespace

TEST(UnitNames, SheetNameValidity) {
    struct C {
        QString name;
        bool valid;
    };
    // Surrounding blanks are dropped before counting: 31 letters with a blank at each end are 33
    // characters and still valid. 31 emoji are 62 UTF-16 units and pass as well.
    const std::vector<C> cases = {
        {"a", true},
        {"  a  ", true},
        {"", false},
        {"   ", false},
        {repeat("x", 31), true},
        {repeat("x", 32), false},
        {" " + repeat("x", 31) + " ", true},
        {repeat(kEmoji, 31), true}, // counted in code points
        {repeat(kEmoji, 32), false},
        {"a\\b", false},
        {"a/b", false},
        {"a*b", false},
        {"a?b", false},
        {"a:b", false},
        {"a[b", false},
        {"a]b", false},
        {"Summary", true}, // reserved names are not tested here
    };
    for (const auto &c : cases) EXPECT_EQ(is_valid_unit_sheet_name(c.name), c.valid) << c.name.toStdString();
}

TEST(UnitNames, ReservedNames) {
    EXPECT_EQ(reserved_sheet_names().size(), 16);
    // Matching ignores case and outer blanks, and names of the loosely matched sheet kinds may use
    // a blank or an underscore between words.
    const QStringList reserved = {
        "Summary", "summary", "SUMMARY", " Summary2 ", "lob analysis", "AIRANGECHECKED",
        QString::fromUtf8("\xC5\xBFummary"),            // long s folds to s
        QString::fromUtf8("LOB Analy\xC5\xBFis"),
        // sheet kinds the workbook reader matches loosely
        "Video_Path", "video path", "LOB_Layout", "Line Settings", "process_meta data", "unit work_areas",
        // apostrophes at either end, the holding lane
        "'abc", "abc'", " 'x ", "Temp", "TEMP", "tEmP",
    };
    for (const QString &n : reserved) EXPECT_TRUE(is_reserved_unit_name(n)) << n.toStdString();
    // Near misses that must stay usable. unit0 and AIUnit matter most: they serve as fallback
    // names, so reserving them would make the repair return a name that is itself refused.
    const QStringList free = {"Summary3", "LOBAnalysis", "VideoPaths", "a'b", "Temp1", "Temporary", "unit0", "AIUnit"};
    for (const QString &n : free) EXPECT_FALSE(is_reserved_unit_name(n)) << n.toStdString();

    const QStringList exact = get_reserved_unit_names();
    // The plain list is one shorter than the set counted above, and LOBLayout is not in it.
    EXPECT_EQ(exact.size(), 15);
    EXPECT_FALSE(exact.contains("LOBLayout"));
    EXPECT_TRUE(exact.contains("LOB Analysis"));
}

TEST(UnitNames, InvalidSheetNamesForExport) {
    const QStringList names = {"a", " A ", "Summary", "x:y", "b", "video_path", "B", "Temp", "c"};
    // The first of two equal names is kept and the later one reported: \" A \" repeats a, and B
    // repeats b. Names come back as given, blanks included, so a caller can show them unchanged.
    EXPECT_EQ(invalid_unit_sheet_names(names), (QStringList{" A ", "Summary", "x:y", "video_path", "B", "Temp"}));
    // The literal is split before the e because a hex escape takes in all hex digits that follow,
    // and e is one of them.
    EXPECT_TRUE(invalid_unit_sheet_names({"u1", QString::fromUtf8("Stra\xC3\x9F" "e")}).isEmpty());
    // Full case folding turns the sharp s into ss, so both names fold to the same text and the
    // second is a duplicate.
    EXPECT_EQ(invalid_unit_sheet_names({QString::fromUtf8("Stra\xC3\x9F" "e"), "STRASSE"}), QStringList{"STRASSE"});
}

TEST(UnitNames, SafeName) {
    struct C {
        QString in, want;
    };
    // Forbidden characters are replaced one by one, while a reserved or empty name is given up for
    // the fallback. A quoted name also falls back; its apostrophes are not stripped.
    const std::vector<C> cases = {
        {"  a  ", "a"},
        {"a[1]", "a_1_"},
        {"a\\b/c*d?e:f", "a_b_c_d_e_f"},
        {"Summary", "unit0"},
        {"summary", "unit0"},
        {"", "unit0"},
        {"   ", "unit0"},
        {"'quoted'", "unit0"},
        {"temp", "unit0"},
        {repeat("x", 40), repeat("x", 31)},
        {repeat("x", 30) + "  yy", repeat("x", 30)}, // cut at 31, then trimmed
        {repeat(kEmoji, 40), repeat(kEmoji, 31)},
    };
    for (const auto &c : cases) EXPECT_EQ(make_excel_safe_unit_name(c.in), c.want) << c.in.toStdString();
    EXPECT_EQ(make_excel_safe_unit_name("", "AIUnit"), "AIUnit");
}

TEST(UnitNames, UniqueName) {
    UnitStore s = store_with({"a", "Unit0", QString::fromUtf8("Stra\xC3\x9F" "e")});
    // A blank request gives an empty name and no fallback, so a caller can tell that nothing
    // usable was entered.
    EXPECT_EQ(make_unique_unit_name(s, "  "), "");
    EXPECT_EQ(make_unique_unit_name(s, " b "), "b");
    // The clash with a is found without regard to case, but the suffix goes on the spelling that
    // was asked for.
    EXPECT_EQ(make_unique_unit_name(s, "A"), "A_1");
    EXPECT_EQ(make_unique_unit_name(s, "unit0"), "unit0_1");
    EXPECT_EQ(make_unique_unit_name(s, "STRASSE"), "STRASSE_1"); // full folding
    EXPECT_EQ(make_unique_unit_name(s, "A", QString("a")), "A");   // the unit itself is excluded
    EXPECT_EQ(make_unique_unit_name(s, repeat("y", 40)), repeat("y", 40)); // free names are not cut

    // The suffix cuts the stem so the whole stays within 31 code points.
    const QString stem = repeat("z", 31);
    // Added to units alone and not to the order: names already taken are looked up among the
    // units.
    s.units[stem] = {};
    // The suffix _1 takes 2 of the 31 places, so 29 letters of the stem remain.
    EXPECT_EQ(make_unique_unit_name(s, stem), repeat("z", 29) + "_1");
    for (int n = 1; n <= 9; ++n) s.units[repeat("z", 29) + "_" + QString::number(n)] = {};
    // With _1 to _9 taken, the suffix _10 needs 3 places and the stem shrinks to 28. Cutting once
    // to 29 and appending any number would go over the limit.
    EXPECT_EQ(make_unique_unit_name(s, stem), repeat("z", 28) + "_10");
    const QString emoji = repeat(kEmoji, 31);
    s.units[emoji] = {};
    EXPECT_EQ(make_unique_unit_name(s, emoji), repeat(kEmoji, 29) + "_1");
}

TEST(UnitNames, UnitsFromVideosAcceptance) {
    UnitStore s;
    const QString stem40 = repeat("abcdefghij", 4);
    const QStringList created = create_units_from_videos(
        s, {"/v/Summary.mp4", "/v/a[1].mp4", "/x/a.mp4", "/y/a.mp4", "/p/" + stem40 + ".mp4", "/q/" + stem40 + ".mov"});
    // Summary is reserved and becomes unit0, and the brackets become underscores. The second a
    // gets a suffix. Both 40-letter stems are cut to 31 and then clash, so the second is cut to 29
    // plus _1.
    const QStringList want = {"unit0", "a_1_", "a", "a_1", stem40.left(31), stem40.left(29) + "_1"};
    EXPECT_EQ(created, want);
    EXPECT_EQ(s.unit_order, want);
    const auto keys = s.units.keys();
    EXPECT_EQ(QStringList(keys.begin(), keys.end()), want);
    // The store had no current unit, and the first unit created becomes current.
    EXPECT_EQ(s.current_unit, "unit0");
    EXPECT_EQ(s.Video_paths.value("a_1"), "/y/a.mp4");
    // The default of -1 tells a stored 0 from a missing entry.
    EXPECT_EQ(s.Video_rotations.value("a_1", -1), 0);
    EXPECT_EQ(s.unit_line_assignments.size(), 6);
    EXPECT_EQ(s.unit_line_assignments.value("a"), LineAssignment{});
    EXPECT_TRUE(s.units.value("a").empty());
}

TEST(UnitNames, UnitsFromVideosRepairsAndDeduplicates) {
    UnitStore s = store_with({"Unit0", "keep"});
    s.current_unit = "keep";
    // Blank paths create nothing and leave the current unit alone.
    EXPECT_TRUE(create_units_from_videos(s, {"  ", ""}).isEmpty());
    EXPECT_EQ(s.current_unit, "keep");

    const QStringList created =
        create_units_from_videos(s, {" /v/summary.MP4 ", "/v/summary.MP4", "/v/ .mp4", "/v/a.b.mp4", "/v/'x'.avi"});
    // The repeat is dropped; "Summary", the empty stem and the quoted name fall back to unit0.
    EXPECT_EQ(created, (QStringList{"unit0_1", "unit0_2", "a.b", "unit0_3"}));
    EXPECT_EQ(s.Video_paths.value("unit0_1"), "/v/summary.MP4");
    // The first new unit becomes current even though keep was a valid choice.
    EXPECT_EQ(s.current_unit, "unit0_1");
}

TEST(UnitStore, SyncUnitOrderInvariants) {
    struct C {
        const char *name;
        QStringList keys, order, assigned;
        QStringList want;
    };
    const std::vector<C> cases = {
        {"empty", {}, {}, {"ghost"}, {}},
        {"missing appended in key order", {"b", "a", "c"}, {"c"}, {}, {"c", "b", "a"}},
        {"stale and repeated names dropped", {"a", "b"}, {"x", "b", "b", "a", "y"}, {"a", "x"}, {"b", "a"}},
        {"already in sync", {"a", "b"}, {"b", "a"}, {"a", "b"}, {"b", "a"}},
    };
    for (const auto &c : cases) {
        UnitStore s;
        // Insertion order is what the missing names follow: with keys b, a, c and an order of only
        // c, the result is c, b, a and not an alphabetical list.
        for (const QString &k : c.keys) s.units[k] = {};
        s.unit_order = c.order;
        for (const QString &a : c.assigned) s.unit_line_assignments[a] = LineAssignment{"L-" + a, "M", "S"};
        sync_unit_order(s);
        EXPECT_EQ(s.unit_order, c.want) << c.name;
        // unit_line_assignments covers exactly the ordered units, keeping old entries.
        EXPECT_EQ(s.unit_line_assignments.size(), s.unit_order.size()) << c.name;
        for (const QString &u : s.unit_order) {
            ASSERT_TRUE(s.unit_line_assignments.contains(u)) << c.name;
            // A unit that had an assignment keeps it and a new one gets an empty one. Entries such
            // as ghost or x, which have no unit, are dropped; the size check above catches them.
            const LineAssignment want = c.assigned.contains(u) ? LineAssignment{"L-" + u, "M", "S"} : LineAssignment{};
            EXPECT_EQ(s.unit_line_assignments.value(u), want) << c.name;
        }
        // A second run on a repaired store must change nothing at all, so the whole store is
        // compared and not just the order.
        const UnitStore once = s;
        sync_unit_order(s);
        EXPECT_EQ(s, once) << c.name << ": idempotent";
    }
}

TEST(UnitStore, EnsureUnitForVideoOpen) {
    // The choice falls in three steps: an existing current unit is kept, otherwise the first in
    // order is selected, and only an empty store gets a new unit1.
    UnitStore s = store_with({"a", "b"});
    s.current_unit = "b";
    EXPECT_EQ(ensure_unit_for_video_open(s).how, ReadyUnit::Current);
    s.current_unit = "gone";
    ReadyUnitResult r = ensure_unit_for_video_open(s);
    EXPECT_EQ(r.how, ReadyUnit::FirstInOrder);
    EXPECT_EQ(r.name, "a");
    EXPECT_EQ(s.current_unit, "a");

    UnitStore e;
    r = ensure_unit_for_video_open(e);
    EXPECT_EQ(r.how, ReadyUnit::CreatedDefault);
    EXPECT_EQ(r.name, "unit1");
    EXPECT_EQ(e.current_unit, "unit1");
    EXPECT_EQ(e.unit_order, QStringList{"unit1"});
    // Tested apart from the value, because looking up a missing path would also give an empty
    // string.
    EXPECT_TRUE(e.Video_paths.contains("unit1"));
    EXPECT_EQ(e.Video_paths.value("unit1"), "");
    EXPECT_EQ(e.Video_rotations.value("unit1", -1), 0);
    EXPECT_TRUE(e.unit_line_assignments.contains("unit1"));
}

namespace {
// Puts an entry for each of three units into the per-unit mappings, with b in the middle so that a
// changed position shows. A new mapping needs a line here and a check in the rename and delete
// tests, or a missed store goes unnoticed.
UnitStore filled() {
    UnitStore s = store_with({"a", "b", "c"});
    WorkRow r;
    r.unit = "b";
    s.units["b"] = {r, r};
    for (const QString u : {"a", "b", "c"}) {
        s.Video_paths[u] = "/v/" + u + ".mp4";
        s.Video_rotations[u] = 90;
        s.unit_line_assignments[u] = {"L", "M", u};
        s.ai_reports[u] = "<p>" + u + "</p>";
        s.ai_analysis_timestamps[u] = "t-" + u;
        s.ai_unchecked_units[u] = true;
        s.unit_work_areas[u] = {0.1, 0.2, 0.3, 0.4};
        s.ai_cycle_classified[u] = true;
        s.ai_representative_cycles[u] = 2;
        s.process_descriptions[u] = "d-" + u;
    }
    s.ai_report_order = {"c", "b", "a"};
    s.current_unit = "b";
    return s;
}
// Works for any of the ordered mappings whose entries are pairs, and returns the keys in stored
// order, which the rename test depends on.
template <typename M>
QStringList keys_of(const M &m) {
    QStringList out;
    for (const auto &kv : m) out.append(kv.first);
    return out;
}
} // namespace

TEST(UnitStore, RenameMovesEveryStore) {
    UnitStore s = filled();
    ASSERT_TRUE(rename_unit_in_stores(s, "b", "B2"));
    EXPECT_EQ(s.unit_order, (QStringList{"a", "B2", "c"})); // keeps its place
    EXPECT_EQ(s.ai_report_order, (QStringList{"c", "B2", "a"}));
    const QStringList moved = {"a", "c", "B2"}; // mapping entries move to the end
    EXPECT_EQ(keys_of(s.units), moved);
    EXPECT_EQ(keys_of(s.Video_paths), moved);
    EXPECT_EQ(keys_of(s.Video_rotations), moved);
    EXPECT_EQ(keys_of(s.unit_line_assignments), moved);
    EXPECT_EQ(keys_of(s.ai_reports), moved);
    EXPECT_EQ(keys_of(s.ai_analysis_timestamps), moved);
    EXPECT_EQ(keys_of(s.ai_unchecked_units), moved);
    EXPECT_EQ(keys_of(s.unit_work_areas), moved);
    EXPECT_EQ(keys_of(s.ai_cycle_classified), moved);
    EXPECT_EQ(keys_of(s.ai_representative_cycles), moved);
    EXPECT_EQ(keys_of(s.process_descriptions), moved);
    EXPECT_EQ(s.Video_paths.value("B2"), "/v/b.mp4");
    EXPECT_EQ(s.process_descriptions.value("B2"), "d-b");
    // The name is also stored in each row, so the rows have to be rewritten along with the key.
    for (const WorkRow &r : s.units.value("B2")) EXPECT_EQ(r.unit, "B2");
    // The old name stays selected although that unit no longer exists, so a caller that renames
    // the current unit must update it afterwards.
    EXPECT_EQ(s.current_unit, "b"); // the caller decides

    // A unit without a path or rotation still gets the defaults; a missing unit changes nothing.
    UnitStore t = store_with({"x"});
    ASSERT_TRUE(rename_unit_in_stores(t, "x", "y"));
    EXPECT_TRUE(t.Video_paths.contains("y"));
    EXPECT_EQ(t.Video_rotations.value("y", -1), 0);
    // Only path and rotation are filled in with defaults; a mapping that had no entry for the old
    // name, such as the reports, gets none for the new one.
    EXPECT_FALSE(t.ai_reports.contains("y"));
    const UnitStore before = t;
    EXPECT_FALSE(rename_unit_in_stores(t, "nope", "z"));
    EXPECT_EQ(t, before);
}

TEST(UnitStore, DeleteDropsEveryStore) {
    UnitStore s = filled();
    // Removes the first and the last unit in one call, so the one left must survive removals on
    // both sides, in the order lists and in the mappings alike.
    drop_units_from_stores(s, {"a", "c"});
    const QStringList left = {"b"};
    EXPECT_EQ(s.unit_order, left);
    EXPECT_EQ(s.ai_report_order, left);
    EXPECT_EQ(keys_of(s.units), left);
    EXPECT_EQ(keys_of(s.Video_paths), left);
    EXPECT_EQ(keys_of(s.Video_rotations), left);
    EXPECT_EQ(keys_of(s.unit_line_assignments), left);
    EXPECT_EQ(keys_of(s.ai_reports), left);
    EXPECT_EQ(keys_of(s.ai_analysis_timestamps), left);
    EXPECT_EQ(keys_of(s.ai_unchecked_units), left);
    EXPECT_EQ(keys_of(s.unit_work_areas), left);
    EXPECT_EQ(keys_of(s.ai_cycle_classified), left);
    EXPECT_EQ(keys_of(s.ai_representative_cycles), left);
    EXPECT_EQ(keys_of(s.process_descriptions), left);
}
