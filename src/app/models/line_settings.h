#pragma once
// The line / model / section catalog, the units' placements in it, the edits
// of the catalog and their history. Plain values and free functions, so the
// window only supplies its fields, the prompts and the redraws.
#include "app/models/ordered_map.h"
#include "app/models/unit_store.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace qor {

// line -> model -> sections, in display order (the user's order).
using LineSettingsCatalog = OrderedMap<QString, OrderedMap<QString, QStringList>>;
using LineAssignments = OrderedMap<QString, LineAssignment>;

// A node of the tree by its names; empty texts for levels below the node.
struct LinePath {
    QString line;
    QString model;
    QString section;
    bool operator==(const LinePath &o) const = default;
};

// Kind of a tree node; None when there is no current node.
enum class LineNodeKind { None, Line, Model, Section };
QString line_node_kind_name(LineNodeKind kind);  // "line", "model", "section", ""
LineNodeKind line_node_kind_from_name(const QString &name);

// ---- readers
QStringList line_setting_names(const LineSettingsCatalog &catalog);
QStringList line_setting_models(const LineSettingsCatalog &catalog, const QString &line);
QStringList line_setting_sections(const LineSettingsCatalog &catalog, const QString &line, const QString &model);

// Normalises both records in place: names stripped, empty lines and models
// dropped, repeated sections dropped (first wins), a repeated line or model
// replacing the earlier one's content at the earlier one's place; then one
// record per unit of `unit_order`, cleared from the first level that the
// catalog does not know.
void ensure_line_settings_consistency(LineSettingsCatalog &catalog, LineAssignments &assignments,
                                      const QStringList &unit_order);

// ---- the nine edits
enum class LineEdit {
    AddLine, RenameLine, DeleteLine,
    AddModel, RenameModel, DeleteModel,
    AddSection, RenameSection, DeleteSection,
};
// True when the selected path holds what the edit acts on (the edit returns
// silently otherwise, before any prompt).
bool line_edit_has_target(LineEdit edit, const LinePath &selected);
bool line_edit_needs_name(LineEdit edit);
// Applies one edit to the catalog and the placements. `name` is the prompted
// text (stripped here); ignored by deletes. Returns the path to select
// afterwards, or nullopt when the edit is refused; a refused edit changes
// nothing.
std::optional<LinePath> apply_line_edit(LineEdit edit, LineSettingsCatalog &catalog, LineAssignments &assignments,
                                        const LinePath &selected, const QString &name = {});

// Units follow a node moved in the tree: a model's units get the new line, a
// section's units the new line and model; a line's move is an order change only.
void move_units_with_tree_node(LineAssignments &assignments, LineNodeKind kind, const LinePath &old_path,
                               const LinePath &new_path);

// A catalog read from the tree by level alone: lines, their models, their
// sections. Names stripped; empty names skipped with their subtrees; a
// repeated line or model merges into its first entry; repeated sections
// dropped.
struct TreeLevelNode {
    QString name;
    std::vector<TreeLevelNode> children;
};
LineSettingsCatalog catalog_from_tree_levels(const std::vector<TreeLevelNode> &lines);

// Whether a dragged node may be dropped under a parent of `parent_kind`
// (None for the top level) among `sibling_names` (the parent's other children).
bool line_tree_drop_allowed(LineNodeKind dragged, const QString &dragged_name, LineNodeKind parent_kind,
                            const QStringList &sibling_names);
// Index to insert at once the dragged node is taken out: a reference index
// after the dragged node shifts by one when the parent stays the same.
int corrected_drop_index(int reference_index, bool same_parent, int dragged_index);

// The placement batch placement gives: the selected line, its model when it
// is a model of that line, the section when it belongs to that line and model.
LineAssignment batch_placement_for(const LineSettingsCatalog &catalog, const LinePath &selected);

// ---- history
struct LineSettingsSnapshot {
    LineSettingsCatalog catalog;
    LineAssignments assignments;
    LinePath select;
};
using LineSettingsStack = std::vector<LineSettingsSnapshot>;

// Appends `present` to the undo list (dropping the oldest beyond `limit`) and
// empties the redo list.
void push_line_settings_step(LineSettingsStack &undo, LineSettingsStack &redo, LineSettingsSnapshot present,
                             int limit);
// One step back or forward: the snapshot to restore, with `present` stored on
// the other list; nullopt (and nothing changed) when the list is empty.
std::optional<LineSettingsSnapshot> take_line_settings_undo(LineSettingsStack &undo, LineSettingsStack &redo,
                                                            LineSettingsSnapshot present);
std::optional<LineSettingsSnapshot> take_line_settings_redo(LineSettingsStack &undo, LineSettingsStack &redo,
                                                            LineSettingsSnapshot present);
// A unit renamed in the workspace keeps its placement in every stored step,
// so stepping back does not leave it unplaced.
void rename_unit_in_line_settings_history(LineSettingsStack &undo, LineSettingsStack &redo, const QString &old_name,
                                          const QString &new_name);

// ---- titles and LOB filters
// "Group Structure (3)"; Korean "(3개)", Chinese "(3个)".
QString format_line_settings_title_with_count(const QString &title, int count, const QString &language);

using LobFilterStates = OrderedMap<QString, QSet<QString>>;
// The unit passes every level other than `ignore_key` whose selection is not empty.
bool assignment_matches_lob_filter_state(const LineAssignment &assignment, const LobFilterStates &states,
                                         const QString &ignore_key = {});
// Distinct non-empty values of a level among the units that pass the other levels, sorted.
QStringList get_lob_filter_options(const QStringList &unit_order, const LineAssignments &assignments,
                                   const LobFilterStates &states, const QString &filter_key);
// "All", "A", "A, B", "A, B +1" (Korean "A, B 외 1", Chinese "A, B 等1");
// `all_text` is the translated "All".
QString format_lob_filter_button_text(const QStringList &sorted_values, const QString &all_text,
                                      const QString &language);

} // namespace qor
