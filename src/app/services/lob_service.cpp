/*
 * Turns lane sums, line assignments and widget sizes into plain results that the LOB tab can show.
 * The functions keep no state between calls: each works on its arguments and returns a new value.
 * Summary rows feed the ranking, the chart scale, the target lines and the balance metrics, and
 * the dashboard record is built on those same metrics. The splitter functions return none when the
 * present sizes should stay. Pixel constants there pass through the caller's scale function before
 * they are compared with real sizes.
 */
#include "app/services/lob_service.h"

#include "app/models/shown_text.h"
#include "app/pyvalues.h"

#include <QSet>
#include <algorithm>
#include <cmath>

namespace qor {

namespace {

double two_decimals(double x) { return py::round_n(x, 2); }

} // namespace

// ---- LobStateService ------------------------------------------------------------------------

LobSummaryRows LobStateService::get_ranked_rows(const LobSummaryRows &rows) {
    // Sorts a copy, largest total first, so the caller's order is untouched. Equal totals fall
    // back to the label, which keeps ranks from jumping between calls when the input order
    // changes.
    LobSummaryRows out = rows;
    std::stable_sort(out.begin(), out.end(), [](const LobSummaryRow &a, const LobSummaryRow &b) {
        if (a.total != b.total) return a.total > b.total;
        return cp_less(a.label, b.label);
    });
    return out;
}

LobWorstResult LobStateService::get_worst_highlight_specs(const LobSummaryRows &rows,
                                                          const std::array<bool, 3> &worst_enabled) {
    struct Colors {
        const char *rank, *fill, *text, *line;
    };
    static const Colors colors[3] = {{"Worst1", "#fee2e2", "#b91c1c", "#dc2626"},
                                     {"Worst2", "#ffedd5", "#c2410c", "#f97316"},
                                     {"Worst3", "#dff7f1", "#0f766e", "#14b8a6"}};
    const LobSummaryRows ranked = get_ranked_rows(rows);
    LobWorstResult result;
    for (size_t n = 0; n < 3; ++n) {
        // Availability depends on the row count alone, while a spec also needs its rank enabled.
        // With two rows and only ranks 2 and 3 enabled, available is true, true, false and specs
        // holds just Worst2, so the position in specs is not the rank; read rank_name instead.
        result.available[n] = ranked.size() > n;
        if (!result.available[n] || !worst_enabled[n]) continue;
        const Colors &c = colors[n];
        result.specs.push_back(LobWorstSpec{ranked[n].label, ranked[n].total, QString::fromLatin1(c.rank),
                                            QString::fromLatin1(c.fill), QString::fromLatin1(c.text),
                                            QString::fromLatin1(c.line)});
    }
    return result;
}

std::optional<double> LobStateService::get_ttime_prefill_value(const LobSummaryRows &rows) {
    std::optional<double> largest;
    for (const LobSummaryRow &r : rows)
        if (r.total > 0 && (!largest || r.total > *largest)) largest = r.total;
    if (!largest) return std::nullopt;
    return two_decimals(*largest);
}

std::vector<LobTargetLineSpec> LobStateService::get_target_line_specs(const std::vector<LobTargetControl> &target_controls) {
    std::vector<LobTargetLineSpec> out;
    for (const LobTargetControl &c : target_controls) {
        if (!c.checked) continue;
        // The argument order matters for NaN: std::max(0.0, NaN) gives 0.0, so a NaN value is
        // dropped below together with zero and negative ones.
        const double value = std::max(0.0, c.value);
        if (!(value > 0)) continue;
        out.push_back(LobTargetLineSpec{value, c.line_color, c.label});
    }
    return out;
}

double LobStateService::get_chart_max_value(const LobSummaryRows &rows, const std::vector<double> &extra_values) {
    // Starts without a value rather than at 0, so the first row or extra value is taken whatever
    // its sign.
    std::optional<double> largest;
    for (const LobSummaryRow &r : rows)
        if (!largest || r.total > *largest) largest = r.total;
    for (double v : extra_values)
        if (!largest || v > *largest) largest = v;
    if (!largest) return 1.0;
    // One unit of headroom above the largest value, and never less than 1.0: totals up to 12.5
    // with a target line at 15 give 16.0, while a lone -3 gives 1.0.
    return std::max(1.0, *largest + 1.0);
}

LobBalanceMetrics LobStateService::get_line_balance_metrics(const LobSummaryRows &rows, double recovery_rate,
                                                            std::optional<double> t_time) {
    // Idle units would pull the average down, so rows without a positive total are left out. When
    // no total is positive, all rows form the base, so the count still shows the units.
    std::vector<double> base;
    for (const LobSummaryRow &r : rows)
        if (r.total > 0) base.push_back(r.total);
    if (base.empty())
        for (const LobSummaryRow &r : rows) base.push_back(r.total);
    LobBalanceMetrics m;
    m.unit_count = static_cast<int>(base.size());
    if (!base.empty()) {
        double sum = 0.0;
        // Starts from a real total, since the default 0.0 would win over a base of negative
        // totals.
        m.worst_t_time = base.front();
        for (double t : base) {
            sum += t;
            m.worst_t_time = std::max(m.worst_t_time, t);
        }
        m.average = sum / static_cast<double>(base.size());
    }
    // A pace of 0 passed in does not fall back to the worst total; it leaves both figures unset.
    // Example: totals 10, 20 and 0 at recovery 90 give average 15 and worst 20, so without a pace
    // LB is 75 % and UPH 3600 / 20 * 0.9 = 162. With a pace of 25 they become 60 % and 129.6.
    const double t = t_time.value_or(m.worst_t_time);
    if (t > 0) {
        m.lb_percent = m.average / t * 100.0;
        m.uph = 3600.0 / t * recovery_rate / 100.0;
    }
    return m;
}

ojson LobStateService::build_dashboard_overall(const QStringList &unit_order, const LobSummaryRows &raw_rows,
                                               const QVariant &recovery_rate) {
    const double rate = read_row_real(recovery_rate).value_or(100.0);

    // Labels are stripped here and unit names below, so both sides of the lookup agree despite
    // stray spaces. Totals are rounded before the metrics are taken, so the balance figures match
    // the rows that are written out.
    OrderedMap<QString, LobSummaryRow> by_label;
    for (const LobSummaryRow &r : raw_rows) {
        const QString label = py::strip(r.label);
        if (label.isEmpty()) continue;
        LobSummaryRow k{label, two_decimals(r.total), two_decimals(r.VA), two_decimals(r.BVA), two_decimals(r.NVA)};
        by_label.insert(label, k);
    }
    LobSummaryRows rows;
    QSet<QString> in_order;
    for (const QString &name : unit_order) {
        const QString unit = py::strip(name);
        if (unit.isEmpty()) continue;
        in_order.insert(unit);
        const LobSummaryRow *r = by_label.find(unit);
        // A unit without a summary row still appears, with zeros, at its place in the unit order.
        rows.push_back(r ? *r : LobSummaryRow{unit, 0.0, 0.0, 0.0, 0.0});
    }
    // Rows whose label is not in the unit order follow at the end instead of being lost.
    for (const auto &[label, r] : by_label)
        if (!in_order.contains(label)) rows.push_back(r);

    const LobBalanceMetrics m = get_line_balance_metrics(rows, rate);
    const bool any_positive = std::any_of(rows.begin(), rows.end(), [](const LobSummaryRow &r) { return r.total > 0; });
    QString bottleneck;
    for (const LobSummaryRow &r : rows) {
        if (any_positive && !(r.total > 0)) continue;
        // Exact comparison of doubles works because worst_t_time is a copy of one of these totals.
        // The first row wins a tie: 12, 20, 20 names the second row. If every total is 0 the first
        // row is named, and without rows the name stays empty.
        if (r.total == m.worst_t_time) {
            bottleneck = r.label;
            break;
        }
    }

    ojson out_rows = ojson::array();
    for (const LobSummaryRow &r : rows)
        out_rows.push_back(
            ojson{{"label", r.label.toStdString()}, {"total", r.total}, {"VA", r.VA}, {"BVA", r.BVA}, {"NVA", r.NVA}});
    ojson overall;
    overall["rows"] = std::move(out_rows);
    // Counts all rows, idle units included, so it can exceed the unit_count of the metrics, which
    // covers base rows.
    overall["unit_count"] = static_cast<int>(rows.size());
    overall["lob_percent"] = m.lb_percent ? py::round_n(*m.lb_percent, 1) : 0.0;
    overall["t_time"] = two_decimals(m.worst_t_time);
    overall["uph"] = m.uph ? py::round_n(*m.uph, 1) : 0.0;
    overall["recovery_rate"] = py::round_n(rate, 1);
    overall["bottleneck_unit"] = bottleneck.toStdString();
    return ojson{{"overall", std::move(overall)}};
}

// ---- what the LOB tab shows -----------------------------------------------------------------

QStringList get_filtered_lob_unit_order(const QStringList &unit_order,
                                        const OrderedMap<QString, LineAssignment> &assignments,
                                        const OrderedMap<QString, QSet<QString>> &filter_states) {
    const QSet<QString> lines = filter_states.value(QStringLiteral("line"));
    const QSet<QString> models = filter_states.value(QStringLiteral("model"));
    const QSet<QString> sections = filter_states.value(QStringLiteral("section"));
    // Values within one level are alternatives, while the levels must all match. Assignment texts
    // are trimmed before the lookup but the selected values are not, so the selections must arrive
    // trimmed.
    if (lines.isEmpty() && models.isEmpty() && sections.isEmpty()) return unit_order;
    QStringList out;
    for (const QString &unit : unit_order) {
        const LineAssignment a = assignments.value(unit);
        if (!lines.isEmpty() && !lines.contains(a.line.trimmed())) continue;
        if (!models.isEmpty() && !models.contains(a.model.trimmed())) continue;
        if (!sections.isEmpty() && !sections.contains(a.section.trimmed())) continue;
        out.push_back(unit);
    }
    return out;
}

int compute_lob_lane_width(const LobLaneWidthInput &in) {
    const int n = std::max(1, in.lane_count);
    // A fixed count is capped at the number of lanes: asking for 10 of 4 lanes divides the width
    // by 4. Both n and v are at least 1, so the division below cannot hit zero.
    const int v = in.visible_count <= 0 ? n : std::clamp(in.visible_count, 1, n);
    const int budget = in.chart_left_margin + in.chart_right_margin + 24;
    std::optional<int> smallest;
    for (int c : {in.top_splitter_first - budget, in.summary_panel_width - budget})
        if (c > 0) smallest = smallest ? std::min(*smallest, c) : c;
    const int viewport = in.viewport_width - in.chart_left_margin - in.chart_right_margin - 8;
    int available = 0;
    // A viewport this narrow is not used as a measure; the smaller positive splitter or panel
    // width stands in, then the fallback. With default margins, a viewport of 1000 leaves 920, so
    // 4 lanes get 230 each.
    if (viewport > 120)
        available = viewport;
    else if (smallest)
        available = *smallest;
    else
        available = in.fallback_width;
    const int width = std::max(1, available / v);
    // The floor applies to a fixed count only. For 30 lanes in 920 pixels, fitting them all gives
    // 30 each, while a fixed count of 30 gives 48, so the lanes then need more than the available
    // width.
    if (in.visible_count <= 0) return width;
    return std::max(width, in.fixed_count_floor);
}

int scale_lob_scroll_value(int value, int source_maximum, int target_maximum) {
    if (target_maximum <= 0) return 0;
    const double src = std::max(1, source_maximum);
    return static_cast<int>(py::round_n(static_cast<double>(value) / src * target_maximum, 0));
}

LobMetricCardTexts format_lob_metric_cards(const LobBalanceMetrics &m, double t_time, const QString &language) {
    const bool ko = language == QStringLiteral("Korean");
    const bool zh = language == QStringLiteral("Chinese");
    LobMetricCardTexts out;
    out.labels = {ko ? QStringLiteral("공정") : zh ? QStringLiteral("工序") : QStringLiteral("Processes"),
                  QStringLiteral("LB"), QStringLiteral("T/Time"), QStringLiteral("UPH")};
    QString count = QString::number(m.unit_count);
    if (ko) count += QStringLiteral("개");
    if (zh) count += QStringLiteral("个");
    // Without a positive pace only the count has meaning. The pace is not used to recompute LB or
    // UPH here, so the metrics must have been computed for the same t_time.
    if (!(t_time > 0)) {
        out.values = {count, QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-")};
        return out;
    }
    const QString lb = QString::number(m.lb_percent.value_or(0.0), 'f', 1) + QStringLiteral("%");
    QString tt = QString::number(t_time, 'f', 1);
    tt += ko ? QStringLiteral("초") : zh ? QStringLiteral("秒") : QStringLiteral("s");
    QString uph = QString::number(m.uph.value_or(0.0), 'f', 0);
    if (ko) uph += QStringLiteral("대");
    out.values = {count, lb, tt, uph};
    return out;
}

QString format_lob_temp_item_text(const LobSegment &s) {
    return QStringList{shown_text(s.source_unit), shown_text(s.work_element), shown_text(s.unit_motion),
                       py::fixed(s.start, 2) + QStringLiteral("s")}
        .join(QStringLiteral(" | "));
}

std::vector<LobGroupSpan> lob_group_spans(const QStringList &unit_names,
                                          const OrderedMap<QString, LineAssignment> &assignments,
                                          const QString &level) {
    std::vector<LobGroupSpan> spans;
    for (int i = 0; i < unit_names.size(); ++i) {
        const LineAssignment *a = assignments.find(unit_names[i]);
        QString value;
        if (a)
            value = (level == QStringLiteral("line") ? a->line : level == QStringLiteral("model") ? a->model : a->section)
                        .trimmed();
        if (value.isEmpty()) value = QStringLiteral("-");
        // Merges neighbours only: lanes A, A, B, A give the spans 0-1, 2-2 and 3-3. Lanes without
        // a value share "-" and merge in the same way. Both ends are inclusive.
        if (!spans.empty() && spans.back().value == value)
            spans.back().last = i;
        else
            spans.push_back({i, i, value});
    }
    return spans;
}

int lob_drop_insert_index(const std::vector<std::optional<double>> &centres, double drop_center_y) {
    // Boxes with no known centre are skipped but keep their index: centres 10, unknown, 50 and a
    // drop at 30 give 2. A drop exactly on a centre goes after that box.
    for (size_t i = 0; i < centres.size(); ++i)
        if (centres[i] && *centres[i] > drop_center_y) return static_cast<int>(i);
    return static_cast<int>(centres.size());
}

// ---- the segment preview -----------------------------------------------------------

int lob_preview_hide_delay_ms(double interval_s) {
    // NaN would pass through std::clamp and make the cast to int undefined. Infinity also counts
    // as 0, giving the shortest delay. An interval of 2 s stays up 3500 ms, 10 s is cut to 6000.
    const double interval = std::isfinite(interval_s) ? interval_s : 0.0;
    const double ms = std::clamp(interval * 1000.0 + 1500.0, 2500.0, 6000.0);
    return static_cast<int>(ms);
}

int lob_preview_target_width(int total_width, const std::function<int(double)> &s) {
    const int total = std::max(total_width, s(760));
    const int minimum = total < s(1180) ? s(260) : s(300);
    const int preferred = static_cast<int>(total * 0.28);
    // The inner maximum keeps the upper limit from falling below the minimum on narrow totals.
    // Unscaled, a total of 1000 gives 280, 2000 is capped at 520, and 600 is first raised to 760
    // and ends at 260.
    const int maximum = std::min(s(520), std::max(minimum, total - s(520)));
    return std::max(std::min(std::max(minimum, preferred), maximum), s(240));
}

namespace {
int sum_of(const QList<int> &sizes) {
    int total = 0;
    for (int v : sizes) total += v;
    return total;
}
} // namespace

std::optional<QList<int>> lob_main_splitter_sizes(const LobMainSplitInput &in, const std::function<int(double)> &s) {
    const int total = std::max({in.splitter_height, sum_of(in.current), s(520)});
    if (!in.timeline_shown) {
        // An already collapsed timeline needs no new sizes unless forced.
        if (!in.force && in.current.size() >= 2 && in.current.at(1) == 0) return std::nullopt;
        return QList<int>{total, 0};
    }
    // The lower limits win over the total. Unscaled, 900 splits into 540 and 360, but 520 gives
    // 380 and 180, which add up to more than 520.
    const int top = std::max(std::min(static_cast<int>(total * 0.6), total - s(180)), s(380));
    const int bottom = std::max(total - top, s(180));
    // These limits lie below the smallest sizes handed out above, so a size slightly under those
    // does not override what the user dragged.
    const bool out_of_range =
        in.current.size() < 2 || in.current.at(0) < s(340) || in.current.at(1) < s(160);
    if (in.force || !in.user_resized || out_of_range) return QList<int>{top, bottom};
    return std::nullopt;
}

std::optional<QList<int>> lob_bottom_splitter_sizes(const LobPreviewSplitInput &in,
                                                    const std::function<int(double)> &s) {
    const int total = std::max({in.splitter_width, sum_of(in.current), s(760)});
    const int minimum = total < s(1400) ? s(220) : s(240);
    // Keeping maximum at or above minimum is also what std::clamp requires. Unscaled, a total of
    // 1200 gives limits 220 and 408 and a preview of 300, leaving 900 for the other side.
    const int maximum = std::min(s(480), std::max(minimum, static_cast<int>(total * 0.34)));
    const int desired = std::clamp(static_cast<int>(total * 0.25), minimum, maximum);
    bool out_of_range = in.current.size() < 2;
    if (!out_of_range) {
        const int preview = in.current.at(1);
        // A preview of width 0 counts as out of range, so new sizes are returned even after the
        // user has dragged the splitter.
        out_of_range = preview < minimum || preview > maximum || in.current.at(0) < s(360);
    }
    if (in.force || !in.user_resized || out_of_range) return QList<int>{std::max(s(360), total - desired), desired};
    return std::nullopt;
}

std::optional<QString> LobStateService::get_context_key_for_widget(
    const OrderedMap<QString, const QObject *> &context_tabs, const QObject *widget) {
    // Without this check a null widget would match a context whose tab is null. Matching is by
    // pointer identity, so a child of a tab page finds nothing.
    if (!widget) return std::nullopt;
    for (const auto &[key, tab] : context_tabs)
        if (tab == widget) return key;
    return std::nullopt;
}

} // namespace qor
