#pragma once
// What the LOB tab computes beyond the model: the ranked and worst units, the
// T/Time lines and the line-balance figures over the lane sums, the
// dashboard's overall record, and the sizes, texts and spans the tab's views
// are laid out with.
//
// LobStateService holds the stateless operations on plain records, the
// model's lane rules included; the live state is LobModel's. Neither knows any
// widget: the window wraps them with the controls and views of the LOB tab.
#include "app/models/lob_model.h"
#include "app/models/ordered_map.h"
#include "app/models/unit_store.h"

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

// ---- stateless operations --------------------------------------------------------

class LobStateService : public LobLaneRules {
public:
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

} // namespace qor
