/*
 * Keeps a three-level tree of names (line, model, section) and the place of each unit in it
 * consistent with each other. Placements refer to the tree by name rather than by pointer, so an
 * edit that renames or deletes a node also walks the placements and rewrites those that named it.
 * Cleaning runs catalog first, then placements, because the latter are checked against the former.
 * The history functions exchange whole snapshots between two stacks, and the filter functions read
 * the placements only. No state is held between calls; callers own the catalog, placements and
 * stacks they pass in.
 */
#include "app/models/line_settings.h"

#include "app/models/project_state.h"

namespace qor {

QString line_node_kind_name(LineNodeKind kind) {
    switch (kind) {
    case LineNodeKind::Line: return QStringLiteral("line");
    case LineNodeKind::Model: return QStringLiteral("model");
    case LineNodeKind::Section: return QStringLiteral("section");
    case LineNodeKind::None: break;
    }
    return {};
}

// The match is exact and case-sensitive; any other text, the empty name of None included, gives
// None, so the two conversions round-trip.
LineNodeKind line_node_kind_from_name(const QString &name) {
    if (name == QLatin1String("line")) return LineNodeKind::Line;
    if (name == QLatin1String("model")) return LineNodeKind::Model;
    if (name == QLatin1String("section")) return LineNodeKind::Section;
    return LineNodeKind::None;
}

QStringList line_setting_names(const LineSettingsCatalog &catalog) {
    QStringList out;
    for (const auto &kv : catalog) out.push_back(kv.first);
    return out;
}

// An unknown line gives an empty list, the same as a line without models, so a caller cannot tell
// the two apart from the result.
QStringList line_setting_models(const LineSettingsCatalog &catalog, const QString &line) {
    QStringList out;
    if (line.isEmpty()) return out;
    if (const auto *models = catalog.find(line))
        for (const auto &kv : *models) out.push_back(kv.first);
    return out;
}

QStringList line_setting_sections(const LineSettingsCatalog &catalog, const QString &line, const QString &model) {
    if (line.isEmpty() || model.isEmpty()) return {};
    const auto *models = catalog.find(line);
    if (!models) return {};
    // The lookup gives a pointer into the catalog, but the list is returned by value, so callers
    // can change their copy without touching the catalog.
    const QStringList *sections = models->find(model);
    return sections ? *sections : QStringList{};
}

namespace {
// Trims before comparing, so " A", "A", "" and "B " become "A", "B". The first occurrence fixes
// the position, and the comparison is case-sensitive.
QStringList unique_stripped(const QStringList &sections) {
    QStringList out;
    for (const QString &s : sections) {
        const QString t = s.trimmed();
        if (!t.isEmpty() && !out.contains(t)) out.push_back(t);
    }
    return out;
}
} // namespace

void ensure_line_settings_consistency(LineSettingsCatalog &catalog, LineAssignments &assignments,
                                      const QStringList &unit_order) {
    LineSettingsCatalog clean;
    for (const auto &[line_raw, models] : catalog) {
        const QString line = line_raw.trimmed();
        // Dropping empty names here also means that a unit with an empty line finds no entry in
        // the placement pass below.
        if (line.isEmpty()) continue;
        OrderedMap<QString, QStringList> clean_models;
        for (const auto &[model_raw, sections] : models) {
            const QString model = model_raw.trimmed();
            if (model.isEmpty()) continue;
            // A repeated model takes the earlier one's place with its own content.
            clean_models[model] = unique_stripped(sections);
        }
        clean[line] = std::move(clean_models);
    }
    // The cleaned catalog has to be in place before the placements are checked, since the lookups
    // below compare trimmed names with trimmed keys.
    catalog = std::move(clean);

    LineAssignments records;
    // Building from the unit order gives units without a record an empty one and leaves out
    // records of units that are not listed.
    for (const QString &unit : unit_order) {
        const LineAssignment *old = assignments.find(unit);
        LineAssignment a = old ? *old : LineAssignment{};
        a.line = a.line.trimmed();
        a.model = a.model.trimmed();
        a.section = a.section.trimmed();
        const auto *models = catalog.find(a.line);
        if (!models) {
            // A level is only meaningful under a known parent, so clearing cascades downwards.
            // With line "L1" known but model "M9" not, a record L1/M9/S1 becomes L1 alone; with L1
            // unknown the whole record is reset.
            a = {};
        } else if (a.model.isEmpty() || !models->contains(a.model)) {
            a.model.clear();
            a.section.clear();
        } else if (!a.section.isEmpty() && !models->at(a.model).contains(a.section)) {
            a.section.clear();
        }
        records.insert(unit, a);
    }
    assignments = std::move(records);
}

// Adding needs only the parent levels, while renaming and deleting need the node itself. This
// looks at empty fields only; whether the names exist in the catalog is checked by
// apply_line_edit.
bool line_edit_has_target(LineEdit edit, const LinePath &p) {
    switch (edit) {
    case LineEdit::AddLine: return true;
    case LineEdit::RenameLine:
    case LineEdit::DeleteLine:
    case LineEdit::AddModel: return !p.line.isEmpty();
    case LineEdit::RenameModel:
    case LineEdit::DeleteModel:
    case LineEdit::AddSection: return !p.line.isEmpty() && !p.model.isEmpty();
    case LineEdit::RenameSection:
    case LineEdit::DeleteSection: return !p.line.isEmpty() && !p.model.isEmpty() && !p.section.isEmpty();
    }
    return false;
}

bool line_edit_needs_name(LineEdit edit) {
    return edit != LineEdit::DeleteLine && edit != LineEdit::DeleteModel && edit != LineEdit::DeleteSection;
}

// Every refusal is decided before the first change, by the shared checks up front or by the
// duplicate test that opens a case. A new edit should keep that order, or a refused one would
// leave the catalog and placements half changed.
std::optional<LinePath> apply_line_edit(LineEdit edit, LineSettingsCatalog &catalog, LineAssignments &assignments,
                                        const LinePath &sel, const QString &name_in) {
    if (!line_edit_has_target(edit, sel)) return std::nullopt;
    const QString name = name_in.trimmed();
    if (line_edit_needs_name(edit) && name.isEmpty()) return std::nullopt;
    // May be null for AddLine, which does not use it; for the other edits the check below
    // guarantees a valid pointer.
    auto *models = catalog.find(sel.line);
    const bool needs_line = edit != LineEdit::AddLine;
    if (needs_line && !models) return std::nullopt;
    QStringList *sections = nullptr;
    // Relies on the declaration order of LineEdit: everything from RenameModel on works on an
    // existing model. Reordering the enumerators would break this test and leave the section list
    // null where it is needed.
    if (edit >= LineEdit::RenameModel && edit != LineEdit::AddModel) {
        sections = models->find(sel.model);
        if (!sections) return std::nullopt;
    }
    const bool needs_section = edit == LineEdit::RenameSection || edit == LineEdit::DeleteSection;
    const qsizetype section_index = needs_section ? sections->indexOf(sel.section) : -1;
    if (needs_section && section_index < 0) return std::nullopt;

    switch (edit) {
    case LineEdit::AddLine:
        if (catalog.contains(name)) return std::nullopt;
        catalog.insert(name, {});
        return LinePath{name, {}, {}};
    case LineEdit::RenameLine:
        if (name == sel.line || catalog.contains(name)) return std::nullopt;
        catalog.rename_to_end(sel.line, name);
        // Units left with the old name would be cleared by the next
        // ensure_line_settings_consistency, as the catalog no longer knows it.
        for (auto &kv : assignments)
            if (kv.second.line == sel.line) kv.second.line = name;
        return LinePath{name, {}, {}};
    // Units of the deleted line lose their whole placement, and the selection falls to the first
    // remaining line, or to an empty path when none is left.
    case LineEdit::DeleteLine: {
        catalog.remove(sel.line);
        for (auto &kv : assignments)
            if (kv.second.line == sel.line) kv.second = {};
        const QStringList lines = line_setting_names(catalog);
        return LinePath{lines.isEmpty() ? QString() : lines.front(), {}, {}};
    }
    case LineEdit::AddModel:
        if (models->contains(name)) return std::nullopt;
        models->insert(name, {});
        return LinePath{sel.line, name, {}};
    case LineEdit::RenameModel:
        if (name == sel.model || models->contains(name)) return std::nullopt;
        models->rename_to_end(sel.model, name);
        for (auto &kv : assignments)
            if (kv.second.line == sel.line && kv.second.model == sel.model) kv.second.model = name;
        return LinePath{sel.line, name, {}};
    case LineEdit::DeleteModel:
        models->remove(sel.model);
        // The line stays, but the section goes together with the model because it has no meaning
        // without it.
        for (auto &kv : assignments)
            if (kv.second.line == sel.line && kv.second.model == sel.model) {
                kv.second.model.clear();
                kv.second.section.clear();
            }
        return LinePath{sel.line, {}, {}};
    case LineEdit::AddSection:
        // Names need to be unique only within their own model; another model may have a section of
        // the same name. That is why the section cases below match units on all three levels.
        if (sections->contains(name)) return std::nullopt;
        sections->push_back(name);
        return LinePath{sel.line, sel.model, name};
    case LineEdit::RenameSection:
        if (name == sel.section || sections->contains(name)) return std::nullopt;
        (*sections)[section_index] = name;
        for (auto &kv : assignments)
            if (kv.second.line == sel.line && kv.second.model == sel.model && kv.second.section == sel.section)
                kv.second.section = name;
        return LinePath{sel.line, sel.model, name};
    case LineEdit::DeleteSection:
        sections->removeAt(section_index);
        for (auto &kv : assignments)
            if (kv.second.line == sel.line && kv.second.model == sel.model && kv.second.section == sel.section)
                kv.second.section.clear();
        return LinePath{sel.line, sel.model, {}};
    }
    return std::nullopt;
}

// Units are matched by the full old path, so a section of the same name elsewhere is left alone.
// Only the placements change here, not the catalog. Moving section S from L1/M1 to L2/M3 turns
// L1/M1/S into L2/M3/S.
void move_units_with_tree_node(LineAssignments &assignments, LineNodeKind kind, const LinePath &o,
                               const LinePath &n) {
    for (auto &kv : assignments) {
        LineAssignment &a = kv.second;
        if (kind == LineNodeKind::Model && a.line == o.line && a.model == o.model) {
            a.line = n.line;
        } else if (kind == LineNodeKind::Section && a.line == o.line && a.model == o.model &&
                   a.section == o.section) {
            a.line = n.line;
            a.model = n.model;
        }
    }
}

LineSettingsCatalog catalog_from_tree_levels(const std::vector<TreeLevelNode> &lines) {
    LineSettingsCatalog out;
    for (const TreeLevelNode &ln : lines) {
        const QString line = ln.name.trimmed();
        if (line.isEmpty()) continue;
        // Looking up by key returns to an existing entry, so a second "L1" node adds its models to
        // the first, unlike the cleaning pass above, where the later content replaces the earlier.
        auto &models = out[line];
        for (const TreeLevelNode &mn : ln.children) {
            const QString model = mn.name.trimmed();
            if (model.isEmpty()) continue;
            QStringList &sections = models[model];
            for (const TreeLevelNode &sn : mn.children) {
                const QString section = sn.name.trimmed();
                if (!section.isEmpty() && !sections.contains(section)) sections.push_back(section);
            }
        }
    }
    return out;
}

// Each kind has exactly one valid parent kind, so a drop cannot change a node's level. The name
// test matters because names are the keys: two siblings of one name could not both be kept apart
// in the catalog.
bool line_tree_drop_allowed(LineNodeKind dragged, const QString &dragged_name, LineNodeKind parent_kind,
                            const QStringList &sibling_names) {
    LineNodeKind allowed;
    switch (dragged) {
    case LineNodeKind::Line: allowed = LineNodeKind::None; break;
    case LineNodeKind::Model: allowed = LineNodeKind::Line; break;
    case LineNodeKind::Section: allowed = LineNodeKind::Model; break;
    default: return false;
    }
    if (parent_kind != allowed) return false;
    return !sibling_names.contains(dragged_name);
}

// In A, B, C, D, dragging A (0) to before D (3) gives 2: once A is out, D sits at 2, and inserting
// there yields B, C, A, D. A negative index passes through unchanged.
int corrected_drop_index(int reference_index, bool same_parent, int dragged_index) {
    if (reference_index < 0) return reference_index;
    if (same_parent && dragged_index < reference_index) return reference_index - 1;
    return reference_index;
}

// The line is taken over without a check, but an unknown line has no models, so model and section
// then stay empty. The section is considered only once the model was accepted.
LineAssignment batch_placement_for(const LineSettingsCatalog &catalog, const LinePath &sel) {
    LineAssignment a;
    a.line = sel.line;
    if (line_setting_models(catalog, sel.line).contains(sel.model)) a.model = sel.model;
    if (!a.model.isEmpty() && line_setting_sections(catalog, a.line, a.model).contains(sel.section))
        a.section = sel.section;
    return a;
}

// The newest step is at the back and the oldest at the front. A negative limit means no limit, and
// 0 leaves the undo list empty.
void push_line_settings_step(LineSettingsStack &undo, LineSettingsStack &redo, LineSettingsSnapshot present,
                             int limit) {
    undo.push_back(std::move(present));
    while (limit >= 0 && static_cast<int>(undo.size()) > limit) undo.erase(undo.begin());
    redo.clear();
}

std::optional<LineSettingsSnapshot> take_line_settings_undo(LineSettingsStack &undo, LineSettingsStack &redo,
                                                            LineSettingsSnapshot present) {
    // Tested before anything is moved, so that a failed step leaves both stacks as they were.
    if (undo.empty()) return std::nullopt;
    redo.push_back(std::move(present));
    LineSettingsSnapshot out = std::move(undo.back());
    undo.pop_back();
    return out;
}

std::optional<LineSettingsSnapshot> take_line_settings_redo(LineSettingsStack &undo, LineSettingsStack &redo,
                                                            LineSettingsSnapshot present) {
    if (redo.empty()) return std::nullopt;
    undo.push_back(std::move(present));
    LineSettingsSnapshot out = std::move(redo.back());
    redo.pop_back();
    return out;
}

void rename_unit_in_line_settings_history(LineSettingsStack &undo, LineSettingsStack &redo, const QString &old_name,
                                          const QString &new_name) {
    if (old_name == new_name) return;
    // Snapshots on both stacks hold placements keyed by unit name, so redo steps need the new name
    // as much as undo steps do.
    for (LineSettingsStack *stack : {&undo, &redo})
        for (LineSettingsSnapshot &s : *stack) s.assignments.rename_in_place(old_name, new_name);
}

QString format_line_settings_title_with_count(const QString &title, int count, const QString &language) {
    if (language == QLatin1String("Korean")) return QStringLiteral("%1 (%2개)").arg(title).arg(count);
    if (language == QLatin1String("Chinese")) return QStringLiteral("%1 (%2个)").arg(title).arg(count);
    return QStringLiteral("%1 (%2)").arg(title).arg(count);
}

// A level without a state or with an empty selection does not restrict. Once a level has a
// selection, a unit with no value there fails unless the empty text is itself selected.
bool assignment_matches_lob_filter_state(const LineAssignment &a, const LobFilterStates &states,
                                         const QString &ignore_key) {
    const std::pair<const char *, const QString *> levels[] = {
        {"line", &a.line}, {"model", &a.model}, {"section", &a.section}};
    for (const auto &[key, value] : levels) {
        const QString k = QString::fromLatin1(key);
        if (k == ignore_key) continue;
        const QSet<QString> *sel = states.find(k);
        if (sel && !sel->isEmpty() && !sel->contains(value->trimmed())) return false;
    }
    return true;
}

QStringList get_lob_filter_options(const QStringList &unit_order, const LineAssignments &assignments,
                                   const LobFilterStates &states, const QString &filter_key) {
    QStringList values;
    for (const QString &unit : unit_order) {
        const LineAssignment a = assignments.value(unit);
        // The level being listed is left out of the test, so its own selection does not hide the
        // alternatives. With line "L1" selected, the line options still include "L2", while the
        // model options come only from units in L1.
        if (!assignment_matches_lob_filter_state(a, states, filter_key)) continue;
        const QString v = (filter_key == QLatin1String("line")    ? a.line
                           : filter_key == QLatin1String("model") ? a.model
                                                                  : a.section)
                              .trimmed();
        if (!v.isEmpty() && !values.contains(v)) values.push_back(v);
    }
    return sorted_code_point(values);
}

// Shows the first two values in the order given and counts the rest, so five values give a
// remainder of 3.
QString format_lob_filter_button_text(const QStringList &v, const QString &all_text, const QString &language) {
    if (v.isEmpty()) return all_text;
    if (v.size() <= 2) return v.join(QStringLiteral(", "));
    const QString head = v[0] + QStringLiteral(", ") + v[1];
    const qsizetype rest = v.size() - 2;
    if (language == QLatin1String("Korean")) return QStringLiteral("%1 외 %2").arg(head).arg(rest);
    if (language == QLatin1String("Chinese")) return QStringLiteral("%1 等%2").arg(head).arg(rest);
    return QStringLiteral("%1 +%2").arg(head).arg(rest);
}

} // namespace qor
