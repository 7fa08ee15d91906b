#pragma once
// The line-of-balance model: every unit's target cycle as keyed segments on
// one lane per unit plus the holding lane, the lane sums and line-balance
// figures computed from it, and the lane arrangement with its undo history
// and its flat layout rows.
//
// LobStateService holds the stateless operations on plain records; LobModel
// holds the live state (segments, lane map, selection, segment cache,
// histories) and the operations that change it. Neither knows any widget: the
// window wraps them with the controls and views of the LOB tab.
#include "app/models/ordered_map.h"
#include "app/models/project_state.h"
#include "app/models/unit_store.h"
#include "app/models/work_row.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <functional>
#include <optional>
#include <vector>

class QObject;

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

struct LobWorstSpec {
    QString label;
    double value = 0.0;
    QString rank_name;
    QString fill_color;
    QString text_color;
    QString line_color;
    bool operator==(const LobWorstSpec &o) const = default;
};

struct LobWorstResult {
    std::vector<LobWorstSpec> specs;
    std::array<bool, 3> available{false, false, false}; // per rank 1..3
};

// One T/Time reference line as its controls give it.
struct LobTargetControl {
    bool checked = false;
    double value = 0.0;
    QString line_color;
    QString label;
};

struct LobTargetLineSpec {
    double value = 0.0;
    QString line_color;
    QString label;
    bool operator==(const LobTargetLineSpec &o) const = default;
};

inline const QString kLobCurrentTTimeColor = QStringLiteral("#16a34a");
inline const QString kLobTargetTTimeColor = QStringLiteral("#2563eb");

// LB, T/Time and UPH over a set of summary rows.
struct LobBalanceMetrics {
    int unit_count = 0;        // base rows
    double worst_t_time = 0.0; // largest base total
    double average = 0.0;      // mean base total
    std::optional<double> lb_percent;
    std::optional<double> uph;
};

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

// ---- stateless operations --------------------------------------------------------

class LobStateService {
public:
    static LobSegments get_segments_in_display_order(const QStringList &display_lanes,
                                                     const LobLaneMap &lane_segments, const LobSegments &segments);

    static LobSummaryRows get_summary_rows(const QStringList &unit_order, const LobSegments &segments);
    static LobSummaryRows get_ranked_rows(const LobSummaryRows &rows);
    static LobWorstResult get_worst_highlight_specs(const LobSummaryRows &rows, const std::array<bool, 3> &worst_enabled);
    // The value an empty (0) T/Time input takes: the largest positive total,
    // rounded to 2 decimals; none when no total is positive.
    static std::optional<double> get_ttime_prefill_value(const LobSummaryRows &rows);
    static std::vector<LobTargetLineSpec> get_target_line_specs(const std::vector<LobTargetControl> &target_controls);
    static double get_chart_max_value(const LobSummaryRows &rows, const std::vector<double> &extra_values);
    // t_time: the pace to measure against; the worst base total when absent.
    static LobBalanceMetrics get_line_balance_metrics(const LobSummaryRows &rows, double recovery_rate,
                                                      std::optional<double> t_time = std::nullopt);
    // {"overall": {...}} for the dashboard. recovery_rate: any value; one that
    // does not read as a number counts as 100.0.
    static ojson build_dashboard_overall(const QStringList &unit_order, const LobSummaryRows &raw_rows,
                                         const QVariant &recovery_rate = QVariant(100.0));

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
    // The key of the context whose tab page is `widget`, or none.
    static std::optional<QString> get_context_key_for_widget(const OrderedMap<QString, const QObject *> &context_tabs,
                                                             const QObject *widget);
};

// ---- what the LOB tab shows ------------------------------------------------------------

// The units of `unit_order` that pass the Line, Model and Section selections
// (an empty selection lets every unit pass its level).
QStringList get_filtered_lob_unit_order(const QStringList &unit_order,
                                        const OrderedMap<QString, LineAssignment> &assignments,
                                        const OrderedMap<QString, QSet<QString>> &filter_states);

// What the lane width is computed from; widths in pixels, the two scaled
// constants already scaled.
struct LobLaneWidthInput {
    int lane_count = 0;
    int visible_count = 0;      // 0 or less: every lane fits the width
    int viewport_width = 0;     // the summary area's viewport
    int chart_left_margin = 48;
    int chart_right_margin = 24;
    int top_splitter_first = 0; // first size of the top splitter
    int summary_panel_width = 0;
    int fallback_width = 900;   // when nothing gives a width
    int fixed_count_floor = 48; // least width of a lane with a fixed count
};
int compute_lob_lane_width(const LobLaneWidthInput &in);

// A scroll value carried to a bar of another range: value / source maximum
// (at least 1) x target maximum, halves to even; 0 for a target maximum <= 0.
int scale_lob_scroll_value(int value, int source_maximum, int target_maximum);

// The four captions and values of one group of metric cards (count, LB,
// T/Time, UPH) for the pace `t_time`, in the window's language.
struct LobMetricCardTexts {
    QStringList labels;
    QStringList values;
};
LobMetricCardTexts format_lob_metric_cards(const LobBalanceMetrics &metrics, double t_time, const QString &language);

// "unit | work element | unit motion | 12.50s" for the Temp list.
QString format_lob_temp_item_text(const LobSegment &segment);

// One labelled span of neighbouring lanes with the same value.
struct LobGroupSpan {
    int first = 0;
    int last = 0;
    QString value;
    bool operator==(const LobGroupSpan &o) const = default;
};
// level: "line", "model" or "section"; an empty or missing value reads "-".
std::vector<LobGroupSpan> lob_group_spans(const QStringList &unit_names,
                                          const OrderedMap<QString, LineAssignment> &assignments,
                                          const QString &level);

// The insert position of a drop among a lane's other boxes: the first box
// (whose centre is known) lying below the drop's centre, else the end.
// centres: per other segment of the lane in order, its box centre y if built.
int lob_drop_insert_index(const std::vector<std::optional<double>> &centres, double drop_center_y);

// ---- the segment preview -----------------------------------------------------------

// How long a temporary preview stays up: the segment's interval (seconds, 0
// when missing or not finite) x 1000 + 1500 ms, within 2500 .. 6000 ms.
int lob_preview_hide_delay_ms(double interval_s);

// The width the preview panel is given when it is shown, for the bottom
// splitter's total width. `s` scales a pixel size to the screen.
int lob_preview_target_width(int total_width, const std::function<int(double)> &s);

// The splitter sizes the LOB tab wants for its space. `current` holds the
// splitter's present sizes; `user_resized` says the user dragged it.
// Returns none when the sizes are to be left alone.
struct LobMainSplitInput {
    int splitter_height = 0;
    QList<int> current;
    bool timeline_shown = true;
    bool user_resized = false;
    bool force = false;
};
std::optional<QList<int>> lob_main_splitter_sizes(const LobMainSplitInput &in, const std::function<int(double)> &s);
struct LobPreviewSplitInput {
    int splitter_width = 0;
    QList<int> current;
    bool user_resized = false;
    bool force = false;
};
std::optional<QList<int>> lob_bottom_splitter_sizes(const LobPreviewSplitInput &in,
                                                    const std::function<int(double)> &s);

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
