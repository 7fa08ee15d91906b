#pragma once
// The line-of-balance model: every unit's target cycle as keyed segments on
// one lane per unit plus the holding lane, the lane sums computed from it,
// and the lane arrangement with its undo history and its flat layout rows.
//
// LobLaneRules holds the stateless rules on plain records that the model is
// built from; LobModel holds the live state (segments, lane map, selection,
// segment cache, histories) and the operations that change it. Neither knows
// any widget or file.
#include "app/models/ordered_map.h"
#include "app/models/project_state.h"
#include "app/models/unit_store.h"
#include "app/models/work_row.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace qor {

inline const QString kLobTempLane = QStringLiteral("Temp");
inline constexpr int kLobHistoryLimit = 50;

struct LobSegment {
    QString key;
    QString source_unit;
    QString assigned_unit;
    QString process;
    int cycle = 0;
    QString work_element;
    QString unit_motion;
    double start = 0.0;
    double end = 0.0;
    double interval = 0.0;
    double preview_start = 0.0;
    double preview_end = 0.0;
    QString type;
    QString video_path;
    int source_cycles = 1;
    int step_index = 0;
    int order_hint = 0;

    bool operator==(const LobSegment &o) const = default;
};
using LobSegments = std::vector<LobSegment>;

// Lane name -> ordered segment keys.
using LobLaneMap = OrderedMap<QString, QStringList>;

struct LobLaneSnapshot {
    LobLaneMap lane_segments;
    std::optional<QString> selected_key;
    // Same lanes with the same key lists and the same selection; the order of
    // the lanes themselves does not count.
    bool operator==(const LobLaneSnapshot &o) const;
};
using LobHistory = std::vector<LobLaneSnapshot>; // oldest first

struct LobSummaryRow {
    QString label;
    double total = 0.0;
    double VA = 0.0;
    double BVA = 0.0;
    double NVA = 0.0;
    bool operator==(const LobSummaryRow &o) const = default;
};
using LobSummaryRows = std::vector<LobSummaryRow>;

// Text order by code point, as the keys and labels are compared in the files
// they come from.
bool cp_less(const QString &a, const QString &b);

// ---- the key -----------------------------------------------------------------

// unit|row index|cycle|start|end|work element|unit motion|type, start and end
// with two decimals. `row` must already be normalised.
QString build_lob_segment_key(const QString &unit_name, int row_index, const WorkRow &row);

// The unit a key belongs to among `unit_names`: the longest name that the key
// starts with followed by "|" (unit names may themselves hold "|"). Falls back
// to the text before the first "|" when no name matches.
QString lob_key_unit_name(const QString &key, const QStringList &unit_names);

// Layout rows of merged files whose units were renamed: source_unit,
// assigned_unit and the unit part of every key follow `unit_name_map`.
LobLayoutRows remap_lob_layout_rows(const LobLayoutRows &layout_rows,
                                    const OrderedMap<QString, QString> &unit_name_map);

// ---- the target cycle and the segments of one unit ------------------------------

std::optional<int> get_unit_lob_target_cycle(const UnitStore &store, const QString &unit_name);
// The unit's segments in step order, read from its rows (no cache).
LobSegments build_unit_lob_segments(const UnitStore &store, const QString &unit_name);

// ---- stateless rules of the lanes --------------------------------------------------

class LobLaneRules {
public:
    static LobSegments get_segments_in_display_order(const QStringList &display_lanes,
                                                     const LobLaneMap &lane_segments, const LobSegments &segments);

    static LobSummaryRows get_summary_rows(const QStringList &unit_order, const LobSegments &segments);

    static LobLaneSnapshot capture_lane_state(const LobLaneMap &lane_segments,
                                              const std::optional<QString> &selected_key);
    static bool is_same_lane_state(const LobLaneSnapshot &left, const LobLaneSnapshot &right);
    // False when the snapshot equals the newest undo entry (nothing recorded).
    static bool save_undo_snapshot(LobHistory &undo_stack, LobHistory &redo_stack, const LobLaneSnapshot &snapshot,
                                   int history_limit = kLobHistoryLimit);
    // The snapshot to restore, or none when there is no step left.
    static std::optional<LobLaneSnapshot> prepare_undo_transition(LobHistory &undo_stack, LobHistory &redo_stack,
                                                                  const LobLaneSnapshot &current);
    static std::optional<LobLaneSnapshot> prepare_redo_transition(LobHistory &undo_stack, LobHistory &redo_stack,
                                                                  const LobLaneSnapshot &current);

    struct Restored {
        LobLaneMap lane_segments;
        std::optional<QString> selected_key;
    };
    static Restored restore_lane_segments_from_snapshot(const QStringList &display_lanes, LobSegments &segments,
                                                        const LobLaneSnapshot &snapshot, const QString &current_unit);
    static LobLaneMap restore_lane_segments_from_layout_rows(const QStringList &display_lanes, LobSegments &segments,
                                                             const LobLayoutRows &layout_rows,
                                                             const QString &current_unit);
    static LobLayoutRows export_layout_rows(const QStringList &display_lanes, const LobLaneMap &lane_segments,
                                            const LobSegments &segments);
};

// ---- the live model ------------------------------------------------------------------

class LobModel {
public:
    LobSegments lob_segments;
    LobLaneMap lob_lane_segments;
    std::optional<QString> lob_selected_key;
    LobHistory lob_undo_stack;
    LobHistory lob_redo_stack;
    int history_limit = kLobHistoryLimit;

    // Drops one unit's cached segments, or all of them without a name.
    void invalidate_lob_cache(const std::optional<QString> &unit_name = std::nullopt);
    bool has_cache_entry(const QString &unit_name) const { return segment_cache_.contains(unit_name); }
    // The unit's segments, from the cache when it holds them (a private copy
    // either way).
    LobSegments build_lob_cycle_average_segments(const UnitStore &store, const QString &unit_name);

    static QStringList get_lob_display_lanes(const QStringList &unit_order);
    void rebuild_lob_model(const UnitStore &store, bool preserve_layout = true);
    // The visible units' lanes, then the holding lane.
    LobSegments get_lob_segments_in_display_order(const QStringList &visible_units) const;
    LobSummaryRows get_lob_summary_rows(const QStringList &visible_units) const;

    const LobSegment *find_segment(const QString &key) const;

    enum class MoveResult { NotFound, SamePlace, Moved };
    // Moves a key to `target_lane` at `insert_index` (clamped), recording an
    // undo step first; a drop on its own place changes nothing.
    MoveResult move_segment(const QString &segment_key, const QString &target_lane, int insert_index);
    // The selection to the end of the holding lane, and back to the end of
    // its own unit's lane.
    MoveResult move_selected_segment_to_temp();
    MoveResult move_selected_segment_from_temp();

    LobLaneSnapshot capture_lob_state() const;
    // False when the live state equals the newest undo entry.
    bool save_lob_undo_state();
    // False when no step was left.
    bool undo_lob_action(const UnitStore &store);
    bool redo_lob_action(const UnitStore &store);
    void restore_lob_state(const UnitStore &store, const LobLaneSnapshot &snapshot);
    // Keeps the selection only while its segment sits on a visible lane or on
    // the holding lane.
    void check_selection_visible(const QStringList &visible_units);

    LobLayoutRows export_lob_layout_rows(const QStringList &unit_order) const;
    void apply_lob_layout_rows(const UnitStore &store, const LobLayoutRows &layout_rows, bool record_undo = true);

private:
    QHash<QString, LobSegments> segment_cache_;
    QHash<QString, int> segment_index_;
    void reindex();
    LobSegment *find_segment_mut(const QString &key);
};

} // namespace qor
