/*
 * Checks the rules for a tree of lines, models and sections and for the place of each unit in it.
 * The tree is a catalog of names, while places are kept in a separate ordered table from unit to
 * line, model and section, so an edit has to change both in step. The tests go from cleaning up
 * the two structures, through single edits, tree moves and drop rules, to the undo and redo lists
 * of snapshots and the filters over placed units. Fixtures are built anew for each test or table
 * row, as the tested functions change their arguments in place.
 */
#include "app/models/line_settings.h"

#include <gtest/gtest.h>

using namespace qor;

namespace {

const QString U1 = QStringLiteral("U1"), U2 = QStringLiteral("U2"), U3 = QStringLiteral("U3");

// L1: M1 [S1, S2], M2 []; L2: M1 [S9]; L3: (no models)
LineSettingsCatalog sample_catalog() {
    LineSettingsCatalog c;
    c[QStringLiteral("L1")][QStringLiteral("M1")] = {QStringLiteral("S1"), QStringLiteral("S2")};
    c[QStringLiteral("L1")][QStringLiteral("M2")] = {};
    c[QStringLiteral("L2")][QStringLiteral("M1")] = {QStringLiteral("S9")};
    // Indexing alone creates the entry, which gives a line without models.
    c[QStringLiteral("L3")];
    return c;
}

// Each place exists in sample_catalog(). Two units share one model, so an edit there must carry
// both, and the third sits under a model also called M1 but in another line, so it shows whether
// an edit matches on the whole path or just on the name.
LineAssignments sample_places() {
    LineAssignments a;
    a.insert(U1, {QStringLiteral("L1"), QStringLiteral("M1"), QStringLiteral("S1")});
    a.insert(U2, {QStringLiteral("L1"), QStringLiteral("M1"), QStringLiteral("S2")});
    a.insert(U3, {QStringLiteral("L2"), QStringLiteral("M1"), QStringLiteral("S9")});
    return a;
}

// Builds a selection path. Levels left out are empty strings, so P("L1", "M1") selects a model and
// P("") selects nothing.
LinePath P(const char *l, const char *m = "", const char *s = "") {
    return {QString::fromUtf8(l), QString::fromUtf8(m), QString::fromUtf8(s)};
}
// Same shape as P, but for the place of a unit: an empty level means the unit is not placed that
// deep.
LineAssignment A(const char *l, const char *m = "", const char *s = "") {
    return {QString::fromUtf8(l), QString::fromUtf8(m), QString::fromUtf8(s)};
}

} // namespace

TEST(LineSettingsConsistency, NormalisesCatalogAndClearsUnknownLevels) {
    LineSettingsCatalog c;
    c[QStringLiteral(" L1 ")][QStringLiteral("M1")] = {QStringLiteral(" S1"), QStringLiteral("S1 "), QStringLiteral(""),
                                                       QStringLiteral("S2")};
    // A name of blanks is dropped together with everything below it, so neither Mx nor its section
    // may turn up under another line.
    c[QStringLiteral("   ")][QStringLiteral("Mx")] = {QStringLiteral("lost")};
    c[QStringLiteral("L2")][QStringLiteral("  ")] = {QStringLiteral("lost")};
    c[QStringLiteral("L2")][QStringLiteral("M2")] = {};
    // Differs from " L1 " only by blanks: its content replaces the first at the first's place.
    c[QStringLiteral("L1")][QStringLiteral("M9")] = {QStringLiteral("S9")};
    LineAssignments a;
    // This unit is missing from the order list below, so its entry must disappear even though its
    // line exists.
    a.insert(QStringLiteral("gone"), A("L1"));
    a.insert(QStringLiteral("ok"), A(" L2 ", "M2 ", ""));
    // After clean-up L1 holds just M9 with S9, so S1 is unknown there and the section alone is
    // cleared.
    a.insert(QStringLiteral("other_model_section"), A("L1", "M9", "S1"));
    // L2 has no M9, so the model goes and the section under it goes too; the line stays.
    a.insert(QStringLiteral("other_line_model"), A("L2", "M9", "S9"));
    // An unknown line clears all three levels, although M2 does exist under L2.
    a.insert(QStringLiteral("no_line"), A("L7", "M2", "S1"));
    const QStringList order = {QStringLiteral("ok"), QStringLiteral("other_model_section"),
                               QStringLiteral("other_line_model"), QStringLiteral("no_line"),
                               QStringLiteral("new")};
    // Changes both arguments in place. Places have to be judged by the cleaned names: " L2 " and
    // "M2 " match their entries once trimmed.
    ensure_line_settings_consistency(c, a, order);

    EXPECT_EQ(line_setting_names(c), (QStringList{QStringLiteral("L1"), QStringLiteral("L2")}));
    EXPECT_EQ(line_setting_models(c, QStringLiteral("L1")), QStringList{QStringLiteral("M9")});
    EXPECT_EQ(line_setting_models(c, QStringLiteral("L2")), QStringList{QStringLiteral("M2")});
    EXPECT_EQ(line_setting_sections(c, QStringLiteral("L1"), QStringLiteral("M9")), QStringList{QStringLiteral("S9")});

    // The table ends up with exactly the units of the order list, in that order; a unit without an
    // entry gets an empty place.
    EXPECT_EQ(a.keys(), std::vector<QString>(order.begin(), order.end()));
    EXPECT_EQ(a.at(QStringLiteral("ok")), A("L2", "M2"));
    EXPECT_EQ(a.at(QStringLiteral("other_model_section")), A("L1", "M9"));
    EXPECT_EQ(a.at(QStringLiteral("other_line_model")), A("L2"));
    EXPECT_EQ(a.at(QStringLiteral("no_line")), A(""));
    EXPECT_EQ(a.at(QStringLiteral("new")), A(""));
}

TEST(LineSettingsConsistency, SectionsDedupedAndCaseKept) {
    LineSettingsCatalog c;
    // The third name equals the first once trimmed. The first occurrence keeps its position, so
    // the result is b, a and not a sorted list.
    c[QStringLiteral("Line")][QStringLiteral("M")] = {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral(" b")};
    c[QStringLiteral("line")];
    LineAssignments a;
    ensure_line_settings_consistency(c, a, {});
    EXPECT_EQ(line_setting_names(c), (QStringList{QStringLiteral("Line"), QStringLiteral("line")}));
    EXPECT_EQ(line_setting_sections(c, QStringLiteral("Line"), QStringLiteral("M")),
              (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_TRUE(a.empty());
}

// The nine edits: refusals leave everything as it was; accepted edits change the
// catalog and placements and name the node to select.
TEST(LineSettingsEdits, TableOfEdits) {
    // One row of the edit table: the edit with its selection and typed name, then the expected
    // outcome. For refused rows just the accepted flag counts, because the loop compares the whole
    // catalog and all places with the untouched sample.
    struct Case {
        const char *what;
        LineEdit edit;
        LinePath sel;
        // Passed on as typed, blanks included: trimming is part of what is tested, so " L0 " must
        // give L0 and " L1 " counts as unchanged.
        const char *name;
        bool accepted;
        // Compared for accepted edits only; refused rows leave it empty.
        LinePath select_after;
        QStringList lines_after;   // empty: unchecked
        QStringList models_of_l1;  // empty: unchecked
        QStringList sections_l1m1; // empty: unchecked
        // Expected places of the three sample units after an accepted edit.
        LineAssignment u1, u2, u3;
    };
    // The lists and places of the untouched sample, reused in rows where that part must not
    // change.
    const QStringList L123 = {QStringLiteral("L1"), QStringLiteral("L2"), QStringLiteral("L3")};
    const QStringList M12 = {QStringLiteral("M1"), QStringLiteral("M2")};
    const QStringList S12 = {QStringLiteral("S1"), QStringLiteral("S2")};
    const LineAssignment u1 = A("L1", "M1", "S1"), u2 = A("L1", "M1", "S2"), u3 = A("L2", "M1", "S9");
    // A renamed line or model moves to the end of its siblings, while a renamed section keeps its
    // position. Adding uses just the levels above the new node, so AddModel ignores a selected
    // section. Deleting clears the units from the deleted level down and selects the parent:
    // without M1, a unit at L1/M1/S1 is left at L1, and L1 is selected. A deleted line has no
    // parent, so a remaining line, L2, is selected. Names are compared with case, so l1 may stand
    // beside L1.
    const std::vector<Case> cases = {
        {"add line", LineEdit::AddLine, P(""), " L0 ", true, P("L0"),
         {QStringLiteral("L1"), QStringLiteral("L2"), QStringLiteral("L3"), QStringLiteral("L0")}, M12, S12, u1, u2, u3},
        {"add line empty", LineEdit::AddLine, P(""), "  ", false, {}, L123, M12, S12, u1, u2, u3},
        {"add line duplicate", LineEdit::AddLine, P("L1"), "L2", false, {}, L123, M12, S12, u1, u2, u3},
        {"add line other case", LineEdit::AddLine, P(""), "l1", true, P("l1"),
         {QStringLiteral("L1"), QStringLiteral("L2"), QStringLiteral("L3"), QStringLiteral("l1")}, M12, S12, u1, u2, u3},
        {"rename line goes last", LineEdit::RenameLine, P("L1"), "LX", true, P("LX"),
         {QStringLiteral("L2"), QStringLiteral("L3"), QStringLiteral("LX")}, {}, {}, A("LX", "M1", "S1"),
         A("LX", "M1", "S2"), u3},
        {"rename line unchanged", LineEdit::RenameLine, P("L1"), " L1 ", false, {}, L123, M12, S12, u1, u2, u3},
        {"rename line duplicate", LineEdit::RenameLine, P("L1"), "L3", false, {}, L123, M12, S12, u1, u2, u3},
        {"rename line no selection", LineEdit::RenameLine, P(""), "LX", false, {}, L123, M12, S12, u1, u2, u3},
        {"delete line", LineEdit::DeleteLine, P("L1", "M1"), "", true, P("L2"),
         {QStringLiteral("L2"), QStringLiteral("L3")}, {}, {}, A(""), A(""), u3},
        {"add model", LineEdit::AddModel, P("L1", "M1", "S1"), "M0", true, P("L1", "M0"), L123,
         {QStringLiteral("M1"), QStringLiteral("M2"), QStringLiteral("M0")}, S12, u1, u2, u3},
        {"add model duplicate", LineEdit::AddModel, P("L1"), "M2", false, {}, L123, M12, S12, u1, u2, u3},
        {"rename model goes last", LineEdit::RenameModel, P("L1", "M1"), "MX", true, P("L1", "MX"), L123,
         {QStringLiteral("M2"), QStringLiteral("MX")}, {}, A("L1", "MX", "S1"), A("L1", "MX", "S2"), u3},
        {"rename model duplicate", LineEdit::RenameModel, P("L1", "M1"), "M2", false, {}, L123, M12, S12, u1, u2, u3},
        {"rename model needs model", LineEdit::RenameModel, P("L1"), "MX", false, {}, L123, M12, S12, u1, u2, u3},
        {"delete model keeps line", LineEdit::DeleteModel, P("L1", "M1"), "", true, P("L1"), L123,
         {QStringLiteral("M2")}, {}, A("L1"), A("L1"), u3},
        {"add section", LineEdit::AddSection, P("L1", "M1", "S2"), "S0", true, P("L1", "M1", "S0"), L123, M12,
         {QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S0")}, u1, u2, u3},
        {"add section duplicate", LineEdit::AddSection, P("L1", "M1"), "S1", false, {}, L123, M12, S12, u1, u2, u3},
        {"rename section keeps place", LineEdit::RenameSection, P("L1", "M1", "S1"), "SX", true,
         P("L1", "M1", "SX"), L123, M12, {QStringLiteral("SX"), QStringLiteral("S2")}, A("L1", "M1", "SX"), u2, u3},
        {"rename section duplicate", LineEdit::RenameSection, P("L1", "M1", "S1"), "S2", false, {}, L123, M12, S12,
         u1, u2, u3},
        {"rename section needs section", LineEdit::RenameSection, P("L1", "M1"), "SX", false, {}, L123, M12, S12,
         u1, u2, u3},
        {"delete section keeps line and model", LineEdit::DeleteSection, P("L1", "M1", "S1"), "", true,
         P("L1", "M1"), L123, M12, {QStringLiteral("S2")}, A("L1", "M1"), u2, u3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // New copies for each row, so that rows do not depend on one another or on their order.
        LineSettingsCatalog cat = sample_catalog();
        LineAssignments places = sample_places();
        const LineSettingsCatalog cat_before = cat;
        // An empty result means the edit was refused; otherwise it holds the path to select next.
        const auto r = apply_line_edit(c.edit, cat, places, c.sel, QString::fromUtf8(c.name));
        EXPECT_EQ(r.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(cat, cat_before);
            EXPECT_EQ(places, sample_places());
            // Needed before the dereference below, since a refused edit has no path to read.
            continue;
        }
        EXPECT_EQ(*r, c.select_after);
        // Empty means unchecked, so a row cannot state that a list becomes empty through these
        // fields.
        if (!c.lines_after.isEmpty()) EXPECT_EQ(line_setting_names(cat), c.lines_after);
        if (!c.models_of_l1.isEmpty()) EXPECT_EQ(line_setting_models(cat, QStringLiteral("L1")), c.models_of_l1);
        if (!c.sections_l1m1.isEmpty())
            EXPECT_EQ(line_setting_sections(cat, QStringLiteral("L1"), QStringLiteral("M1")), c.sections_l1m1);
        EXPECT_EQ(places.at(U1), c.u1);
        EXPECT_EQ(places.at(U2), c.u2);
        EXPECT_EQ(places.at(U3), c.u3);
    }
}

TEST(LineSettingsEdits, DeletingOnlyLineSelectsNothing) {
    LineSettingsCatalog cat;
    cat[QStringLiteral("Only")];
    LineAssignments places;
    // Deleting needs no name, so the last argument is left out.
    const auto r = apply_line_edit(LineEdit::DeleteLine, cat, places, P("Only"));
    ASSERT_TRUE(r);
    // With no line left there is nothing to select, so the edit succeeds with an empty path. That
    // differs from a refusal, which gives no path at all.
    EXPECT_EQ(*r, P(""));
    EXPECT_TRUE(cat.empty());
}

TEST(LineSettingsEdits, TreeMovesCarryUnitsAndBatchPlacement) {
    LineAssignments a = sample_places();
    // Moving a model takes along each unit below it with its section. U3 also has model M1, but
    // under L2, so it must stay.
    move_units_with_tree_node(a, LineNodeKind::Model, P("L1", "M1"), P("L3", "M1"));
    EXPECT_EQ(a.at(U1), A("L3", "M1", "S1"));
    EXPECT_EQ(a.at(U2), A("L3", "M1", "S2"));
    EXPECT_EQ(a.at(U3), A("L2", "M1", "S9"));
    // A section move rewrites line and model as well, because the target path names the new
    // parents.
    move_units_with_tree_node(a, LineNodeKind::Section, P("L2", "M1", "S9"), P("L1", "M2", "S9"));
    EXPECT_EQ(a.at(U3), A("L1", "M2", "S9"));
    const LineAssignments before = a;
    // Equal source and target paths must leave the places as they are.
    move_units_with_tree_node(a, LineNodeKind::Line, P("L1"), P("L1"));
    EXPECT_EQ(a, before);

    const LineSettingsCatalog cat = sample_catalog();
    EXPECT_EQ(batch_placement_for(cat, P("L1")), A("L1"));
    EXPECT_EQ(batch_placement_for(cat, P("L1", "M1")), A("L1", "M1"));
    EXPECT_EQ(batch_placement_for(cat, P("L1", "M1", "S2")), A("L1", "M1", "S2"));
    // L1 has no M7, so the place stops at the line. S2 is dropped as well, although M1 has a
    // section of that name: a section has no meaning without its model.
    EXPECT_EQ(batch_placement_for(cat, P("L1", "M7", "S2")), A("L1"));
}

TEST(LineSettingsEdits, CatalogFromTreeAndDropRules) {
    // Each node is a name with its child nodes: lines at the top, then models, then sections.
    std::vector<TreeLevelNode> tree = {
        {QStringLiteral(" B "), {{QStringLiteral("M"), {{QStringLiteral("s1"), {}}, {QStringLiteral("s1"), {}}}}}},
        {QStringLiteral(""), {{QStringLiteral("lost"), {}}}},
        {QStringLiteral("A"), {{QStringLiteral(" "), {{QStringLiteral("lost"), {}}}}}},
        {QStringLiteral("B"), {{QStringLiteral("M"), {{QStringLiteral("s2"), {}}}}, {QStringLiteral("N"), {}}}},
    };
    const LineSettingsCatalog c = catalog_from_tree_levels(tree);
    EXPECT_EQ(line_setting_names(c), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
    // The two nodes named B after trimming are merged, unlike in ensure_line_settings_consistency,
    // where the later entry replaces the earlier. M therefore collects s1 from the first, its
    // repeat dropped, and s2 from the second, and N is added after M.
    EXPECT_EQ(line_setting_models(c, QStringLiteral("B")), (QStringList{QStringLiteral("M"), QStringLiteral("N")}));
    EXPECT_EQ(line_setting_sections(c, QStringLiteral("B"), QStringLiteral("M")),
              (QStringList{QStringLiteral("s1"), QStringLiteral("s2")}));
    // The blank model is dropped with its child, but the line stays without models.
    EXPECT_TRUE(line_setting_models(c, QStringLiteral("A")).isEmpty());

    using K = LineNodeKind;
    const QString n = QStringLiteral("X");
    // The arguments are the kind and name of the dragged node, the kind of the target parent and
    // the names already under it. Lines go to the top level, models under a line and sections
    // under a model; a model is also refused where its name is taken.
    EXPECT_TRUE(line_tree_drop_allowed(K::Line, n, K::None, {}));
    EXPECT_FALSE(line_tree_drop_allowed(K::Line, n, K::Line, {}));
    EXPECT_TRUE(line_tree_drop_allowed(K::Model, n, K::Line, {QStringLiteral("Y")}));
    EXPECT_FALSE(line_tree_drop_allowed(K::Model, n, K::Line, {n}));
    EXPECT_FALSE(line_tree_drop_allowed(K::Model, n, K::None, {}));
    EXPECT_FALSE(line_tree_drop_allowed(K::Model, n, K::Model, {}));
    EXPECT_TRUE(line_tree_drop_allowed(K::Section, n, K::Model, {}));
    EXPECT_FALSE(line_tree_drop_allowed(K::Section, n, K::Line, {}));
    // Taking a node out of the same parent moves its later siblings up by one: dropped at 3 from
    // position 0, it belongs at 2. From position 4 nothing before the target moves, and neither
    // does it when the parent differs. The index -1 passes through unchanged.
    EXPECT_EQ(corrected_drop_index(3, true, 0), 2);
    EXPECT_EQ(corrected_drop_index(3, true, 4), 3);
    EXPECT_EQ(corrected_drop_index(3, false, 0), 3);
    EXPECT_EQ(corrected_drop_index(-1, true, 0), -1);
}

TEST(LineSettingsHistory, FiftyStepsUndoRedoAndUnitRename) {
    LineSettingsStack undo, redo;
    // One step more than the limit of 50: step 0 is pushed out, and steps 1 to 50 stay, oldest in
    // front.
    for (int i = 0; i < 51; ++i) {
        LineSettingsSnapshot s;
        // The selected line serves as a label, to recognise each snapshot later.
        s.select.line = QString::number(i);
        push_line_settings_step(undo, redo, s, 50);
    }
    ASSERT_EQ(undo.size(), 50u);
    EXPECT_EQ(undo.front().select.line, QStringLiteral("1"));  // the oldest went

    LineSettingsSnapshot present;
    present.select.line = QStringLiteral("now");
    // Undo takes the newest snapshot off its list and puts the present one on the redo list, so 50
    // entries become 49 and 1.
    auto back = take_line_settings_undo(undo, redo, present);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->select.line, QStringLiteral("50"));
    EXPECT_EQ(undo.size(), 49u);
    ASSERT_EQ(redo.size(), 1u);
    // The mirror step: the state just restored is handed in as the present and goes back on the
    // undo list, which returns to 50 entries.
    auto fwd = take_line_settings_redo(undo, redo, *back);
    ASSERT_TRUE(fwd);
    EXPECT_EQ(fwd->select.line, QStringLiteral("now"));
    EXPECT_TRUE(redo.empty());
    EXPECT_EQ(undo.size(), 50u);
    // A new step empties the redo list.
    take_line_settings_undo(undo, redo, present);
    // The undo just above has put an entry on the redo list, so the check that follows has
    // something to see removed.
    push_line_settings_step(undo, redo, present, 50);
    EXPECT_TRUE(redo.empty());

    LineSettingsStack none_u, none_r;
    // With nothing to take, the call must also leave the other list alone; pushing the present
    // state anyway would create a redo step out of nothing.
    EXPECT_FALSE(take_line_settings_undo(none_u, none_r, present));
    EXPECT_FALSE(take_line_settings_redo(none_u, none_r, present));
    EXPECT_TRUE(none_r.empty());

    LineSettingsSnapshot placed;
    placed.assignments.insert(QStringLiteral("Old"), A("L1", "M1"));
    placed.assignments.insert(QStringLiteral("Keep"), A("L2"));
    // The same snapshot in both lists, since a renamed unit has to be followed in undo and redo
    // alike; otherwise a later step would bring back the old name.
    LineSettingsStack u = {placed}, r = {placed};
    rename_unit_in_line_settings_history(u, r, QStringLiteral("Old"), QStringLiteral("New"));
    for (const auto *st : {&u, &r}) {
        EXPECT_FALSE(st->front().assignments.contains(QStringLiteral("Old")));
        EXPECT_EQ(st->front().assignments.value(QStringLiteral("New")), A("L1", "M1"));
        // The renamed entry keeps its position. Removing it and adding it again at the end would
        // put Keep in front.
        EXPECT_EQ(st->front().assignments.keys().front(), QStringLiteral("New"));
    }
}

TEST(LineSettingsFilters, OptionsCascadeAndTexts) {
    const QStringList order = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    LineAssignments p;
    p.insert(QStringLiteral("a"), A("L2", "M1"));
    p.insert(QStringLiteral("b"), A("L1", "M2"));
    p.insert(QStringLiteral("c"), A("L1", "M1", "S"));
    // d unplaced
    LobFilterStates st;
    // An empty selection means that the level does not filter.
    st[QStringLiteral("line")] = {};
    st[QStringLiteral("model")] = {};
    st[QStringLiteral("section")] = {};
    // Options come sorted and without repeats: the units give L2, L1, L1 in their own order, and
    // the unplaced one adds no option here.
    EXPECT_EQ(get_lob_filter_options(order, p, st, QStringLiteral("line")),
              (QStringList{QStringLiteral("L1"), QStringLiteral("L2")}));
    // This leaves b and c, whose models are M2 and M1.
    st[QStringLiteral("line")] = {QStringLiteral("L1")};
    EXPECT_EQ(get_lob_filter_options(order, p, st, QStringLiteral("model")),
              (QStringList{QStringLiteral("M1"), QStringLiteral("M2")}));
    // The line level ignores its own selection but sees the others.
    st[QStringLiteral("model")] = {QStringLiteral("M1")};
    EXPECT_EQ(get_lob_filter_options(order, p, st, QStringLiteral("line")),
              (QStringList{QStringLiteral("L1"), QStringLiteral("L2")}));
    EXPECT_TRUE(assignment_matches_lob_filter_state(p.at(QStringLiteral("c")), st));
    EXPECT_FALSE(assignment_matches_lob_filter_state(p.at(QStringLiteral("a")), st));
    // A unit without a place fails as soon as a level has a selection.
    EXPECT_FALSE(assignment_matches_lob_filter_state(LineAssignment{}, st));
    // The last argument names a level to leave out. Without the line filter the unit in L2 passes
    // on its model M1, the same rule that lets the line options above still list L2.
    EXPECT_TRUE(assignment_matches_lob_filter_state(p.at(QStringLiteral("a")), st, QStringLiteral("line")));

    const QString all = QStringLiteral("All");
    const QStringList abc = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    // With nothing selected the button shows the text for all.
    EXPECT_EQ(format_lob_filter_button_text({}, all, QStringLiteral("English")), all);
    EXPECT_EQ(format_lob_filter_button_text({QStringLiteral("A")}, all, QStringLiteral("English")), QStringLiteral("A"));
    EXPECT_EQ(format_lob_filter_button_text(abc.mid(0, 2), all, QStringLiteral("English")), QStringLiteral("A, B"));
    // Two names at most are spelled out and the rest is counted: three selected give 3 - 2 = 1 in
    // the suffix, whose form depends on the language.
    EXPECT_EQ(format_lob_filter_button_text(abc, all, QStringLiteral("English")), QStringLiteral("A, B +1"));
    EXPECT_EQ(format_lob_filter_button_text(abc, all, QStringLiteral("Korean")), QStringLiteral("A, B 외 1"));
    EXPECT_EQ(format_lob_filter_button_text(abc, all, QStringLiteral("Chinese")), QStringLiteral("A, B 等1"));

    EXPECT_EQ(format_line_settings_title_with_count(QStringLiteral("Group Structure"), 3, QStringLiteral("English")),
              QStringLiteral("Group Structure (3)"));
    // Korean and Chinese titles add a counter word after the number, while English shows the bare
    // number.
    EXPECT_EQ(format_line_settings_title_with_count(QStringLiteral("유닛 배치"), 2, QStringLiteral("Korean")),
              QStringLiteral("유닛 배치 (2개)"));
    EXPECT_EQ(format_line_settings_title_with_count(QStringLiteral("单元"), 2, QStringLiteral("Chinese")),
              QStringLiteral("单元 (2个)"));
}
