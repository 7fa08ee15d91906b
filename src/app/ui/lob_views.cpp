#include "app/ui/lob_views.h"

#include "app/models/shown_text.h"
#include "app/models/work_row.h"
#include "app/pyvalues.h"
#include <QApplication>
#include <QFontMetricsF>

#include <QGraphicsSceneMouseEvent>
#include <QGraphicsTextItem>
#include <QPainter>
#include <QRegularExpression>
#include <QPaintEvent>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

int default_scale(double v) { return std::max(1, static_cast<int>(std::lround(v))); }

std::function<int(double)> &chart_scale() {
    static std::function<int(double)> f = default_scale;
    return f;
}
std::function<int(double)> &header_scale() {
    static std::function<int(double)> f = default_scale;
    return f;
}
std::function<int(double)> &timeline_scale() {
    static std::function<int(double)> f = default_scale;
    return f;
}

QString lookup(const LobTextLookup &tr, const char *key, const char *english) {
    const QString def = QString::fromUtf8(english);
    return tr ? tr(QString::fromLatin1(key), def) : def;
}

// Bars that show the same to four places: the chart paints nothing again.
bool same_to_four_places(const qor::LobSummaryRows &a, const qor::LobSummaryRows &b) {
    const auto four = [](double v) {
        if (std::isnan(v)) return std::numeric_limits<long long>::min();
        if (std::isinf(v)) return v > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min() + 1;
        return std::llround(v * 10000.0);
    };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].label != b[i].label || four(a[i].total) != four(b[i].total) || four(a[i].VA) != four(b[i].VA) ||
            four(a[i].BVA) != four(b[i].BVA) || four(a[i].NVA) != four(b[i].NVA))
            return false;
    return true;
}

QFont badge_font(const QFont &base) {
    QFont f = base;
    f.setBold(true);
    f.setPointSizeF(std::max(8.0, base.pointSizeF() - 0.5));
    return f;
}

// The value the chart's height stands for: the largest bar or line, plus a
// second of headroom.
double chart_max_value(const qor::LobSummaryRows &rows, const std::vector<qor::LobWorstSpec> &specs,
                       const std::vector<qor::LobTargetLineSpec> &lines) {
    double max_v = 0.0;
    for (const auto &r : rows) max_v = std::max(max_v, r.total);
    for (const auto &s : specs) max_v = std::max(max_v, s.value);
    for (const auto &t : lines) max_v = std::max(max_v, t.value);
    return std::max(1.0, max_v + 1.0);
}

// Where the plot lies in a chart of a given height, and how many pixels a
// second is.
struct ChartPlot {
    double top = 14;
    double base_y = 0;
    double per_sec = 0;
};
ChartPlot chart_plot(int height, double max_value) {
    ChartPlot p;
    const double plot_h = std::max(180, height - 32);
    p.base_y = p.top + plot_h;
    p.per_sec = plot_h / max_value;
    return p;
}

double chart_bar_width(double slot) { return std::min(56.0, std::max(4.0, 0.55 * slot)); }

// The columns one lane paints in: its bar with the total above it, which
// reaches past the bar on both sides, as far as the lane itself at most
// (the labels of the Worst ranks are placed on their own, see rank_labels).
std::pair<double, double> chart_lane_extent(int left_margin, int lane_width, size_t lane) {
    const double slot = lane_width;
    const double bar_w = chart_bar_width(slot);
    const double centre = left_margin + (static_cast<double>(lane) + 0.5) * slot;
    const double half = std::max(bar_w / 2.0 + 20.0, slot / 2.0);
    return {centre - half, centre + half};
}

QFont total_font(const QFont &base, bool highlighted) {
    QFont f = base;
    f.setBold(highlighted);
    return f;
}

QString total_text(double total) { return py::fixed(total, 1) + QStringLiteral("s"); }

} // namespace

std::vector<QRegion> lob_paint_columns(const QRegion &region, int gap) {
    std::vector<QRect> rects(region.begin(), region.end());
    std::sort(rects.begin(), rects.end(), [](const QRect &a, const QRect &b) { return a.left() < b.left(); });
    std::vector<QRegion> columns;
    int right = 0;
    for (const QRect &r : rects) {
        if (columns.empty() || r.left() - right >= gap) {
            columns.emplace_back(r);
            right = r.right() + 1;
        } else {
            columns.back() += r;
            right = std::max(right, r.right() + 1);
        }
    }
    return columns;
}

std::vector<double> spread_line_label_centres(const std::vector<double> &wanted, double spacing, double low,
                                              double high) {
    const size_t n = wanted.size();
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return wanted[a] < wanted[b]; });
    // A run of neighbouring labels `spacing` apart, from `start`; `sum` adds
    // up where each member would put the run's start.
    struct Group {
        size_t first = 0, count = 0;
        double sum = 0, start = 0;
    };
    const auto place = [&](Group &g) {
        g.start = g.sum / static_cast<double>(g.count);
        g.start = std::max(low, std::min(g.start, high - static_cast<double>(g.count - 1) * spacing));
    };
    std::vector<Group> groups;
    for (size_t k = 0; k < n; ++k) {
        Group g{k, 1, wanted[order[k]], 0};
        place(g);
        groups.push_back(g);
        while (groups.size() >= 2) {
            const Group &a = groups[groups.size() - 2], &b = groups.back();
            if (b.start >= a.start + static_cast<double>(a.count) * spacing) break;
            Group merged{a.first, a.count + b.count,
                         a.sum + b.sum - static_cast<double>(b.count * a.count) * spacing, 0};
            place(merged);
            groups.pop_back();
            groups.back() = merged;
        }
    }
    std::vector<double> out(n, 0.0);
    for (const Group &g : groups)
        for (size_t j = 0; j < g.count; ++j) out[order[g.first + j]] = g.start + static_cast<double>(j) * spacing;
    return out;
}

void configure_lob_chart_scale(std::function<int(double)> f) { chart_scale() = f ? std::move(f) : default_scale; }
void configure_lob_group_header_scale(std::function<int(double)> f) { header_scale() = f ? std::move(f) : default_scale; }
void configure_lob_timeline_scale(std::function<int(double)> f) { timeline_scale() = f ? std::move(f) : default_scale; }

// ---- bar chart -------------------------------------------------------------------------------

LobBarChartWidget::LobBarChartWidget(QWidget *parent)
    : QWidget(parent), left_margin(chart_scale()(48)), right_margin(chart_scale()(24)), lane_width(chart_scale()(180)) {
    setObjectName(QStringLiteral("lob_chart"));
    // The chart paints all of itself (white first): what lies behind it is
    // not painted first on every repaint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(chart_scale()(180));
}

void LobBarChartWidget::set_rows(const qor::LobSummaryRows &new_rows) {
    const int wanted = left_margin + static_cast<int>(new_rows.size()) * lane_width + right_margin;
    if (same_to_four_places(new_rows, rows) && minimumWidth() == wanted) return;
    // The same lanes on the same scale (a move changes two of them): only the
    // lanes whose bars differ are painted again.
    std::vector<size_t> changed;
    bool partial = minimumWidth() == wanted && new_rows.size() == rows.size() &&
                   chart_max_value(new_rows, highlight_specs, target_lines) ==
                       chart_max_value(rows, highlight_specs, target_lines);
    for (size_t i = 0; partial && i < rows.size(); ++i) {
        if (new_rows[i].label != rows[i].label) partial = false;
        else if (!(new_rows[i] == rows[i])) changed.push_back(i);
    }
    // A Worst rank's total may move its labels, and its neighbours'.
    const QRegion labels_before = partial ? rank_label_region() : QRegion();
    rows = new_rows;
    setMinimumWidth(wanted);
    if (!partial) {
        update();
        return;
    }
    QRegion dirty = labels_before + rank_label_region();
    for (size_t i : changed) {
        const auto [x0, x1] = chart_lane_extent(left_margin, lane_width, i);
        dirty += QRectF(x0, 0, x1 - x0, height()).toAlignedRect();
    }
    update(dirty);
}

std::vector<LobBarChartWidget::RankLabel> LobBarChartWidget::rank_labels() const {
    std::vector<RankLabel> out;
    if (rows.empty() || highlight_specs.empty()) return out;
    const QFont base = font();
    const QFontMetricsF total_fm(total_font(base, true)), badge_fm(badge_font(base));
    const double slot = lane_width;
    double spacing = 0;
    std::vector<double> wanted;
    for (size_t i = 0; i < rows.size(); ++i) {
        const qor::LobWorstSpec *spec = nullptr;
        for (const auto &s : highlight_specs)
            if (s.label == rows[i].label) {
                spec = &s;
                break;
            }
        if (!spec) continue;
        RankLabel l;
        l.lane = i;
        l.total_text = total_text(rows[i].total);
        l.badge_text = rank_badge_text(spec->rank_name);
        l.color = QColor(spec->text_color.isEmpty() ? QStringLiteral("#0f172a") : spec->text_color);
        const double total_w = std::ceil(total_fm.horizontalAdvance(l.total_text));
        const double badge_w = l.badge_text.isEmpty() ? 0.0 : std::ceil(badge_fm.horizontalAdvance(l.badge_text));
        l.total_rect.setWidth(total_w + 4);
        l.badge_rect.setWidth(badge_w + 4);
        spacing = std::max({spacing, total_w + 8, badge_w + 8});
        wanted.push_back(left_margin + (static_cast<double>(i) + 0.5) * slot);
        out.push_back(l);
    }
    // Lanes too narrow for the labels side by side: the labels move apart,
    // each as near its lane as the others let it, and all over the lanes (the
    // left margin holds the lines' values).
    const double half = spacing / 2.0;
    const double lo = left_margin + half;
    const double hi = std::max(lo, static_cast<double>(width() - right_margin) - half);
    const std::vector<double> at = spread_line_label_centres(wanted, spacing, lo, hi);
    const double badge_h = std::max(16.0, std::ceil(badge_fm.height()));
    const double total_top = std::max(12.0, badge_h - 4.0);
    const double total_h = std::max(18.0, std::ceil(total_fm.height()));
    for (size_t k = 0; k < out.size(); ++k) {
        RankLabel &l = out[k];
        l.badge_rect = QRectF(at[k] - l.badge_rect.width() / 2.0, 0, l.badge_rect.width(), badge_h);
        l.total_rect = QRectF(at[k] - l.total_rect.width() / 2.0, total_top, l.total_rect.width(), total_h);
    }
    return out;
}

QString LobBarChartWidget::rank_badge_text(const QString &rank_name) const {
    // The badge reads as the rank's check box does, in the current language.
    static const QRegularExpression rank(QStringLiteral("^Worst([123])$"));
    const QRegularExpressionMatch m = rank.match(rank_name);
    if (!m.hasMatch() || !tr_text) return rank_name;
    return tr_text(QStringLiteral("chk_lob_worst_") + m.captured(1), rank_name);
}

QRegion LobBarChartWidget::rank_label_region() const {
    QRegion region;
    for (const RankLabel &l : rank_labels()) {
        region += l.total_rect.toAlignedRect();
        if (!l.badge_text.isEmpty()) region += l.badge_rect.toAlignedRect();
    }
    return region;
}

void LobBarChartWidget::set_highlights(const std::vector<qor::LobWorstSpec> &specs,
                                       const std::vector<qor::LobTargetLineSpec> &lines) {
    if (specs == highlight_specs && lines == target_lines) return;
    const double max_value = chart_max_value(rows, specs, lines);
    const bool same_scale = max_value == chart_max_value(rows, highlight_specs, target_lines);
    // On the same scale only the lanes whose badge changes and the bands of
    // the lines that come or go are painted again (a move re-ranks a few).
    QRegion dirty;
    if (same_scale) {
        const auto spec_of = [](const std::vector<qor::LobWorstSpec> &list, const QString &label) {
            for (const auto &s : list)
                if (s.label == label) return std::optional<qor::LobWorstSpec>(s);
            return std::optional<qor::LobWorstSpec>();
        };
        for (size_t i = 0; i < rows.size(); ++i)
            if (spec_of(specs, rows[i].label) != spec_of(highlight_specs, rows[i].label)) {
                const auto [x0, x1] = chart_lane_extent(left_margin, lane_width, i);
                dirty += QRectF(x0, 0, x1 - x0, height()).toAlignedRect();
            }
    }
    // A line that comes or goes may move the labels of the lines near it, so
    // every line's band is painted again, before and after.
    const bool lines_changed = lines != target_lines || !std::equal(specs.begin(), specs.end(), highlight_specs.begin(),
                                                                    highlight_specs.end(), [](const auto &a, const auto &b) {
                                                                        return a.value == b.value && a.line_color == b.line_color;
                                                                    });
    const auto line_region = [this] {
        QRegion region;
        for (const LineLabel &l : line_labels()) {
            region += QRectF(0, l.line_y - 2, width(), 4).toAlignedRect();
            region += l.value_rect.toAlignedRect();
            if (!l.name_text.isEmpty()) region += l.name_rect.toAlignedRect();
        }
        return region;
    };
    if (same_scale && lines_changed) dirty += line_region();
    if (same_scale) dirty += rank_label_region();
    highlight_specs = specs;
    target_lines = lines;
    if (same_scale && lines_changed) dirty += line_region();
    if (same_scale) dirty += rank_label_region();
    if (same_scale)
        update(dirty);
    else
        update();
}

std::vector<LobBarChartWidget::LineLabel> LobBarChartWidget::line_labels() const {
    std::vector<LineLabel> out;
    if (rows.empty()) return out;
    const ChartPlot plot = chart_plot(height(), chart_max_value(rows, highlight_specs, target_lines));
    const double plot_right = left_margin + std::max<size_t>(1, rows.size()) * static_cast<double>(lane_width);
    const auto add = [&](double value, const QString &color, const QString &fallback, Qt::PenStyle style,
                         const QString &name) {
        if (!(value > 0)) return;
        const double ly = plot.base_y - value * plot.per_sec;
        if (ly < plot.top || ly > plot.base_y) return;
        LineLabel l;
        l.line_y = ly;
        l.color = QColor(color.isEmpty() ? fallback : color);
        l.style = style;
        l.value_text = py::fixed(value, 1);
        if (!name.isEmpty()) l.name_text = name + QStringLiteral(" ") + py::fixed(value, 1) + QStringLiteral("s");
        out.push_back(l);
    };
    for (const auto &s : highlight_specs) add(s.value, s.line_color, QStringLiteral("#dc2626"), Qt::DashLine, {});
    for (const auto &t : target_lines) add(t.value, t.line_color, QStringLiteral("#2563eb"), Qt::DotLine, t.label);

    // The values at the left, one text line apart at least, within the chart.
    QFont bold = font();
    bold.setBold(true);
    const double value_step = std::ceil(QFontMetricsF(font()).height());
    const double name_step = std::max(16.0, std::ceil(QFontMetricsF(bold).height()));
    std::vector<double> wanted;
    for (const LineLabel &l : out) wanted.push_back(l.line_y);
    const std::vector<double> at = spread_line_label_centres(wanted, value_step, 10.0, std::max(10.0, height() - 10.0));
    // The names at the right sit just above their lines.
    std::vector<size_t> named;
    std::vector<double> name_wanted;
    for (size_t i = 0; i < out.size(); ++i)
        if (!out[i].name_text.isEmpty()) {
            named.push_back(i);
            name_wanted.push_back(out[i].line_y - 10.0);
        }
    const std::vector<double> name_at =
        spread_line_label_centres(name_wanted, name_step, 8.0, std::max(8.0, height() - 8.0));
    for (size_t i = 0; i < out.size(); ++i) out[i].value_rect = QRectF(4, at[i] - 10, left_margin - 8, 20);
    for (size_t k = 0; k < named.size(); ++k)
        out[named[k]].name_rect = QRectF(plot_right - 200, name_at[k] - 8, 196, 16);
    return out;
}

namespace {
constexpr double kBarRadius = 4;
constexpr int kSubpixel = 64;   // the rasterizer's steps within a pixel
constexpr int kCapRows = 6;     // the rows a part's rounded end lies in, from the pixel of its edge
constexpr double kFar = 128;    // how far past a piece the part reaches
} // namespace

void LobBarChartWidget::paint_bar_part(QPainter &p, const QRectF &part, int colour, const QColor &color) {
    const double left = std::floor(part.left());
    const double dx = part.left() - left;
    const int top_row = static_cast<int>(std::floor(part.top()));
    const int top_step = static_cast<int>(std::lround((part.top() - top_row) * kSubpixel));
    const int bottom_row = static_cast<int>(std::floor(part.bottom()));
    const int bottom_step = static_cast<int>(std::lround((part.bottom() - bottom_row) * kSubpixel));
    // The rows of the straight middle between the two ends' pieces.
    const int middle_top = top_row + kCapRows, middle_end = bottom_row - kCapRows + 1;
    if (part.height() < 2 * kBarRadius || middle_end < middle_top || top_step >= kSubpixel ||
        bottom_step >= kSubpixel) {
        p.setBrush(color);
        p.drawRoundedRect(part, kBarRadius, kBarRadius);
        return;
    }
    if (part.width() != pieces_width_ || dx != pieces_left_) {
        bar_pieces_.clear();
        pieces_width_ = part.width();
        pieces_left_ = dx;
    }
    const int width = static_cast<int>(std::ceil(dx + part.width())) + 1;
    // kind 0: the top rows, 1: the bottom rows, 2: a middle row.
    const auto piece = [&](int kind, int step) -> const QImage & {
        const quint32 key = (static_cast<quint32>(colour) << 16) | (static_cast<quint32>(kind) << 8) |
                            static_cast<quint32>(step);
        auto it = bar_pieces_.find(key);
        if (it != bar_pieces_.end()) return *it;
        QImage img(width, kind == 2 ? 1 : kCapRows, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter ip(&img);
        ip.setRenderHint(QPainter::Antialiasing);
        ip.setPen(Qt::NoPen);
        ip.setBrush(color);
        const double edge = static_cast<double>(step) / kSubpixel;
        QRectF r;
        if (kind == 0) r = QRectF(dx, edge, part.width(), kFar);
        else if (kind == 1) r = QRectF(dx, kCapRows - 1 + edge - kFar, part.width(), kFar);
        else r = QRectF(dx, -kFar / 2, part.width(), kFar);
        ip.drawRoundedRect(r, kBarRadius, kBarRadius);
        ip.end();
        return *bar_pieces_.insert(key, img);
    };
    const int x = static_cast<int>(left);
    p.drawImage(QPoint(x, top_row), piece(0, top_step));
    if (middle_end > middle_top) {
        const QImage &row = piece(2, 0);
        p.drawImage(QRect(x, middle_top, width, middle_end - middle_top), row, row.rect());
    }
    p.drawImage(QPoint(x, bottom_row - kCapRows + 1), piece(1, bottom_step));
}

void LobBarChartWidget::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(QStringLiteral("#ffffff")));
    if (rows.empty()) {
        p.setPen(QColor(QStringLiteral("#64748b")));
        p.drawText(rect(), Qt::AlignCenter, lookup(tr_text, "lob_chart_empty", "LOB data will appear here."));
        return;
    }
    const ChartPlot plot = chart_plot(height(), chart_max_value(rows, highlight_specs, target_lines));
    const double base_y = plot.base_y;
    const double slot = lane_width;
    const double plot_w = std::max<size_t>(1, rows.size()) * slot;
    const double bar_w = chart_bar_width(slot);
    const double per_sec = plot.per_sec;
    // Lanes wholly outside the part to repaint are left out.
    const QRect exposed = event->rect();

    p.setPen(QPen(QColor(QStringLiteral("#111827")), 2));
    p.drawLine(QPointF(left_margin, base_y), QPointF(left_margin + plot_w, base_y));

    const QFont base_font = font();
    static const QColor bar_colors[3] = {QColor(QStringLiteral("#22c55e")), QColor(QStringLiteral("#f59e0b")),
                                         QColor(QStringLiteral("#ef4444"))};
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto [x0, x1] = chart_lane_extent(left_margin, lane_width, i);
        if (x1 < exposed.left() || x0 > exposed.right() + 1) continue;
        const auto &r = rows[i];
        const double x = left_margin + static_cast<double>(i) * slot + (slot - bar_w) / 2.0;
        double y = base_y;
        const double parts[3] = {r.VA, r.BVA, r.NVA};
        p.setPen(Qt::NoPen);
        for (int k = 0; k < 3; ++k) {
            const double h = parts[k] * per_sec;
            if (h <= 0) continue;
            y -= h;
            paint_bar_part(p, QRectF(x, y, bar_w, h), k, bar_colors[k]);
        }
        bool highlighted = false;
        for (const auto &s : highlight_specs) highlighted = highlighted || s.label == r.label;
        // Other lanes' totals where the lane is wide enough and the whole
        // text fits it; the Worst ranks' labels come below.
        if (!highlighted && slot >= chart_scale()(38)) {
            const QString text = total_text(r.total);
            const QFontMetricsF fm(base_font);
            const double w = std::ceil(fm.horizontalAdvance(text));
            if (w + 4 <= slot) {
                p.setFont(base_font);
                p.setPen(QColor(QStringLiteral("#0f172a")));
                const double rect_w = std::max(bar_w + 36, w + 4);
                const double centre = x + bar_w / 2.0;
                p.drawText(QRectF(centre - rect_w / 2.0, 12, rect_w, std::max(18.0, std::ceil(fm.height()))),
                           Qt::AlignHCenter | Qt::AlignTop, text);
            }
        }
    }
    // The Worst ranks' totals and badges, bold in the rank's colour, whole
    // however narrow the lanes.
    for (const RankLabel &l : rank_labels()) {
        const QRectF both = l.total_rect | (l.badge_text.isEmpty() ? l.total_rect : l.badge_rect);
        if (!exposed.intersects(both.toAlignedRect())) continue;
        p.setPen(l.color);
        p.setFont(total_font(base_font, true));
        p.drawText(l.total_rect, Qt::AlignHCenter | Qt::AlignTop, l.total_text);
        if (l.badge_text.isEmpty()) continue;
        p.setFont(badge_font(base_font));
        p.drawText(l.badge_rect, Qt::AlignCenter, l.badge_text);
    }
    p.setFont(base_font);

    for (const LineLabel &l : line_labels()) {
        p.setPen(QPen(l.color, 2, l.style));
        p.drawLine(QPointF(left_margin, l.line_y), QPointF(left_margin + plot_w, l.line_y));
        p.setPen(l.color);
        p.setFont(base_font);
        p.drawText(l.value_rect, Qt::AlignRight | Qt::AlignVCenter, l.value_text);
        if (!l.name_text.isEmpty()) {
            QFont f = base_font;
            f.setBold(true);
            p.setFont(f);
            p.drawText(l.name_rect, Qt::AlignRight | Qt::AlignVCenter, l.name_text);
            p.setFont(base_font);
        }
    }
}

// ---- group header ----------------------------------------------------------------------------

LobGroupHeaderWidget::LobGroupHeaderWidget(QWidget *parent)
    : QWidget(parent), left_margin(header_scale()(48)), right_margin(header_scale()(24)),
      lane_width(header_scale()(180)), row_height(header_scale()(24)) {
    setObjectName(QStringLiteral("lob_group_header"));
    setMinimumHeight(3 * row_height);
    setMaximumHeight(3 * row_height);
}

void LobGroupHeaderWidget::set_context(const QStringList &names,
                                       const qor::OrderedMap<QString, qor::LineAssignment> &assignments,
                                       std::optional<double> lw, std::optional<double> lm, std::optional<double> rm) {
    const int new_lane = lw ? static_cast<int>(*lw) : lane_width;
    const int new_left = lm ? static_cast<int>(*lm) : left_margin;
    const int new_right = rm ? static_cast<int>(*rm) : right_margin;
    QString sig;
    for (const QString &n : names) {
        const qor::LineAssignment a = assignments.value(n);
        sig += n + QChar(0x1f) + a.line + QChar(0x1f) + a.model + QChar(0x1f) + a.section + QChar(0x1e);
    }
    sig += QStringLiteral("%1|%2|%3").arg(new_lane).arg(new_left).arg(new_right);
    const int wanted = new_left + static_cast<int>(names.size()) * new_lane + new_right;
    if (sig == signature_ && minimumWidth() == wanted) return;
    unit_names = names;
    unit_assignments.clear();
    for (const QString &n : names)
        if (const auto *a = assignments.find(n)) unit_assignments.insert(n, *a);
    lane_width = new_lane;
    left_margin = new_left;
    right_margin = new_right;
    signature_ = sig;
    setMinimumWidth(wanted);
    update();
}

std::vector<qor::LobGroupSpan> LobGroupHeaderWidget::_group_spans(const QString &key) const {
    return qor::lob_group_spans(unit_names, unit_assignments, key);
}

void LobGroupHeaderWidget::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(QStringLiteral("#ffffff")));
    if (unit_names.isEmpty()) return;
    struct Row {
        const char *level, *title_key, *title, *fill, *border, *text;
    };
    static const Row row_defs[3] = {{"line", "lbl_lob_filter_line", "Line", "#fff1f5", "#f7cad8", "#8f1239"},
                                    {"model", "lbl_lob_filter_model", "Model", "#fff7ed", "#fed7aa", "#9a3412"},
                                    {"section", "lbl_lob_filter_section", "Section", "#ecfeff", "#a5f3fc", "#155e75"}};
    const QFont f = badge_font(font());
    p.setFont(f);
    for (int r = 0; r < 3; ++r) {
        const Row &d = row_defs[r];
        const double y = r * row_height;
        const QRectF title_box(0, y + 2, std::max(28, left_margin - 6), row_height - 4);
        p.setPen(QPen(QColor(QStringLiteral("#dbe5ef")), 1));
        p.setBrush(QColor(QStringLiteral("#f8fafc")));
        p.drawRoundedRect(title_box, 6, 6);
        p.setPen(QColor(QStringLiteral("#1f2430")));
        p.drawText(title_box.adjusted(0, 0, -6, 0), Qt::AlignRight | Qt::AlignVCenter,
                   lookup(tr_text, d.title_key, d.title));
        for (const auto &span : _group_spans(QString::fromLatin1(d.level))) {
            const QRectF box(left_margin + span.first * lane_width + 2, y + 2,
                             std::max(12, (span.last - span.first + 1) * lane_width - 6), row_height - 4);
            p.setPen(QPen(QColor(QString::fromLatin1(d.border)), 1));
            p.setBrush(QColor(QString::fromLatin1(d.fill)));
            p.drawRoundedRect(box, 6, 6);
            p.setPen(QColor(QString::fromLatin1(d.text)));
            p.drawText(box.adjusted(6, 0, -6, 0), Qt::AlignCenter, span.value);
        }
    }
}

// ---- timeline --------------------------------------------------------------------------------

namespace {
QColor type_color(const QString &type) {
    const QString c = qor::work_type_class(type);
    if (c == QLatin1String("VA")) return QColor(QStringLiteral("#86efac"));
    if (c == QLatin1String("BVA")) return QColor(QStringLiteral("#fde68a"));
    if (c == QLatin1String("NVA")) return QColor(QStringLiteral("#fecaca"));
    return QColor(QStringLiteral("#cbd5e1"));
}
} // namespace

LobSegmentLabel::LobSegmentLabel(QGraphicsItem *parent, const QString &t, const QFont &f, double width,
                                 double line_spacing, QSizeF room)
    : QGraphicsItem(parent), text(t), font(f), text_width(width), color(QStringLiteral("#0b1220")) {
    // Room for the two lines and a wrap of each, cut to the box: a narrow
    // lane shows what fits, and a box too narrow for one character shows no
    // text at all (nothing to lay out or paint).
    const QRectF full(0, 0, text_width, line_spacing * 4 + 2);
    const QRectF inside(0, 0, std::max(0.0, room.width()), std::max(0.0, room.height()));
    bounds_ = full.intersected(inside);
    if (bounds_.width() < line_spacing / 2 || bounds_.height() < line_spacing / 2) bounds_ = QRectF();
    clipped_ = bounds_ != full;
    laid_out_.setTextFormat(Qt::PlainText);
    laid_out_.setTextWidth(std::max(1.0, text_width - 4));
    // The static text breaks lines only at a line separator.
    if (!bounds_.isEmpty()) laid_out_.setText(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator));
}

void LobSegmentLabel::setDefaultTextColor(const QColor &c) {
    if (c == color) return;
    color = c;
    update();
}

QRectF LobSegmentLabel::boundingRect() const { return bounds_; }

void LobSegmentLabel::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) {
    if (bounds_.isEmpty()) return;
    if (clipped_) painter->setClipRect(bounds_, Qt::IntersectClip);
    painter->setFont(font);
    painter->setPen(color);
    painter->drawStaticText(QPointF(2, 2), laid_out_);
}

LobSegmentItem::LobSegmentItem(LobTimelineView *v, const qor::LobSegment &s, const QColor &c)
    : view(v), segment(s), base_color(c) {
    setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable);
}

namespace {
// Boxes and lane frames are upright rectangles: filled and outlined without
// antialiasing they look the same and cost a fraction of the general path,
// which counts when a move repaints a thousand of them.
void paint_upright_rect(QPainter *painter, const QRectF &r, const QPen &pen, const QBrush &brush) {
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->fillRect(r, brush);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(r);
}
} // namespace

namespace {
// Half the widest frame pen (a highlighted lane's 2 px) and a pixel for the
// antialiased edge: the bounds stay the same whichever pen a frame wears.
constexpr double kFramePad = 2.0;
} // namespace

LobLaneItem::LobLaneItem(const QRectF &rect, double reserved_height)
    : rect_(rect), reserved_height_(std::max(reserved_height, rect.height())) {}

void LobLaneItem::setPen(const QPen &pen) {
    if (pen == pen_) return;
    pen_ = pen;
    update(rect_.adjusted(-kFramePad, -kFramePad, kFramePad, kFramePad));
}

void LobLaneItem::setBrush(const QBrush &brush) {
    if (brush == brush_) return;
    brush_ = brush;
    update(rect_.adjusted(-kFramePad, -kFramePad, kFramePad, kFramePad));
}

void LobLaneItem::set_height(double height, double reserved_height) {
    reserved_height = std::max(reserved_height, height);
    if (height == rect_.height() && reserved_height == reserved_height_) return;
    if (reserved_height != reserved_height_) {
        prepareGeometryChange();
        reserved_height_ = reserved_height;
        rect_.setHeight(height);
        update();
        return;
    }
    // Only the strip between the two bottom edges looks different.
    const double top = rect_.top() + std::min(height, rect_.height());
    const double bottom = rect_.top() + std::max(height, rect_.height());
    rect_.setHeight(height);
    update(QRectF(rect_.left() - kFramePad, top - kFramePad, rect_.width() + 2 * kFramePad,
                  bottom - top + 2 * kFramePad));
}

QRectF LobLaneItem::boundingRect() const {
    return QRectF(rect_.left() - kFramePad, rect_.top() - kFramePad, rect_.width() + 2 * kFramePad,
                  reserved_height_ + 2 * kFramePad);
}

void LobLaneItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) {
    paint_upright_rect(painter, rect_, pen_, brush_);
}

void LobSegmentItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) {
    // The item's own selection outline comes with the general path.
    if (option->state & QStyle::State_Selected) {
        QGraphicsRectItem::paint(painter, option, widget);
        return;
    }
    paint_upright_rect(painter, rect(), pen(), brush());
}

namespace {
// A press becomes a drag once the pointer has gone the platform's drag
// distance from where it was pressed, whichever way: a hand that slips a few
// pixels while clicking a narrow lane moves nothing.
bool beyond_drag_distance(const QGraphicsSceneMouseEvent *event) {
    const QPointF d = event->screenPos() - event->buttonDownScreenPos(Qt::LeftButton);
    return std::hypot(d.x(), d.y()) >= QApplication::startDragDistance();
}
} // namespace

void LobSegmentItem::mousePressEvent(QGraphicsSceneMouseEvent *event) {
    press_pos_ = pos();
    dragging_ = false;
    view->select_segment(segment.key);
    QGraphicsRectItem::mousePressEvent(event);
}

void LobSegmentItem::mouseMoveEvent(QGraphicsSceneMouseEvent *event) {
    // The box stays put until the press is a drag; from then on the scene
    // moves it with the pointer from where the press began.
    if (!dragging_ && !beyond_drag_distance(event)) return;
    dragging_ = true;
    QGraphicsRectItem::mouseMoveEvent(event);
}

void LobSegmentItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event) {
    QGraphicsRectItem::mouseReleaseEvent(event);
    const bool dropped = dragging_ && beyond_drag_distance(event);
    dragging_ = false;
    if (!dropped) {
        setPos(press_pos_);
        return;
    }
    // The lane is the one under the pointer; the place within it follows the
    // box's centre, as the boxes it is compared with are.
    const double lane_x = event->scenePos().x();
    const double centre_y = mapToScene(rect().center()).y();
    QPointer<LobTimelineView> guard(view);
    const QString key = segment.key;
    // Later, so that the window may rebuild the scene and delete this box.
    QTimer::singleShot(0, view, [guard, key, lane_x, centre_y] {
        if (guard) guard->handle_segment_drop_request(key, lane_x, centre_y);
    });
}

LobTimelineView::LobTimelineView(QWidget *parent)
    : QGraphicsView(parent), left_margin(timeline_scale()(48)), top_margin(timeline_scale()(28)),
      lane_width(timeline_scale()(180)) {
    setObjectName(QStringLiteral("lob_timeline"));
    setScene(new QGraphicsScene(this));
    setRenderHint(QPainter::Antialiasing);
    setBackgroundBrush(QColor(QStringLiteral("#f8fafc")));
    setFrameShape(QFrame::NoFrame);
    setDragMode(QGraphicsView::NoDrag);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { on_scrolled(); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { on_scrolled(); });
}

QVariantMap LobTimelineView::segment_record(const qor::LobSegment &s) {
    return {{QStringLiteral("key"), s.key},
            {QStringLiteral("source_unit"), s.source_unit},
            {QStringLiteral("assigned_unit"), s.assigned_unit},
            {QStringLiteral("work_element"), s.work_element},
            {QStringLiteral("unit_motion"), s.unit_motion},
            {QStringLiteral("start"), s.start},
            {QStringLiteral("interval"), s.interval},
            {QStringLiteral("type"), s.type},
            {QStringLiteral("video_path"), s.video_path}};
}

double LobTimelineView::box_height(const qor::LobSegment &s) const { return std::max(52.0, s.interval * scale); }

namespace {
qint64 ten_thousandths(double v) { return std::isfinite(v) ? static_cast<qint64>(std::nearbyint(v * 10000.0)) : 0; }

// Where a lane's frame and its boxes lie across the lane, in pixels from the
// lane's left edge. A wide lane keeps 8 px between neighbouring frames and
// 4 px between a frame and its boxes. A narrow lane gives up those gaps
// first, so that neither its frame nor its boxes reach into the next lane; a
// box keeps a least width (as much of it as the lane holds) and stays
// centred on its frame.
struct LaneGeometry {
    int frame_width = 1;
    int box_left = 0;
    int box_width = 1;
};
LaneGeometry lane_geometry(int lane_width) {
    constexpr int kLeastBoxWidth = 8;
    const int lane = std::max(1, lane_width);
    LaneGeometry g;
    g.box_width = std::max(1, std::max(lane - 16, std::min(kLeastBoxWidth, lane - 2)));
    g.frame_width = std::max(g.box_width, std::max(lane - 8, std::min(lane - 1, g.box_width + 2)));
    g.box_left = (g.frame_width - g.box_width) / 2;
    return g;
}
} // namespace

LobTimelineView::SegmentMark LobTimelineView::mark_of(const qor::LobSegment &s) {
    return {s.key, s.assigned_unit, ten_thousandths(s.start), ten_thousandths(s.interval), s.type};
}

int LobTimelineView::bucket_of(const QString &lane) const {
    return lane_index_.value(lane, static_cast<int>(lane_order.size()));
}

qor::LobSegments LobTimelineView::segments() const {
    qor::LobSegments out;
    out.reserve(static_cast<size_t>(segment_count_));
    for (const auto &lane : lane_segments_) out.insert(out.end(), lane.begin(), lane.end());
    return out;
}

void LobTimelineView::set_data(const QStringList &lanes, const qor::LobSegments &segs,
                               const std::optional<QString> &selected) {
    handed_segment_count += static_cast<qint64>(segs.size());
    QHash<QString, int> index;
    for (int i = 0; i < lanes.size(); ++i) index.insert(lanes[i], i);
    DataSignature sig;
    sig.lanes = lanes;
    sig.lane_width = lane_width;
    sig.left_margin = left_margin;
    sig.per_lane.resize(static_cast<size_t>(lanes.size()) + 1);
    std::vector<qor::LobSegments> per_lane(static_cast<size_t>(lanes.size()) + 1);
    for (const auto &s : segs) {
        const auto li = static_cast<size_t>(index.value(s.assigned_unit, static_cast<int>(lanes.size())));
        sig.per_lane[li].push_back(mark_of(s));
        per_lane[li].push_back(s);
    }
    const bool same = sig == data_signature_;
    if (same && selected == selected_key) return;
    lane_order = lanes;
    lane_index_ = std::move(index);
    lane_segments_ = std::move(per_lane);
    segment_count_ = static_cast<qsizetype>(segs.size());
    selected_key = selected;
    if (same) {
        update_selection_style();
        return;
    }
    // The same lanes at the same width: only the lanes whose boxes differ are
    // drawn again (a move touches two), the rest of the scene stays.
    const bool per_lane_redraw = scene_has_lanes_ && sig.lanes == data_signature_.lanes &&
                                 sig.lane_width == data_signature_.lane_width &&
                                 sig.left_margin == data_signature_.left_margin;
    std::vector<int> changed;
    if (per_lane_redraw)
        for (int i = 0; i < lanes.size(); ++i)
            if (sig.per_lane[static_cast<size_t>(i)] != data_signature_.per_lane[static_cast<size_t>(i)])
                changed.push_back(i);
    data_signature_ = std::move(sig);
    if (per_lane_redraw)
        redraw_lanes(changed);
    else
        rebuild_scene();
}

void LobTimelineView::set_lane_data(const std::vector<std::pair<QString, qor::LobSegments>> &lanes,
                                    const std::optional<QString> &selected) {
    // Without a scene drawn at this width there is nothing to draw a lane into.
    if (!scene_has_lanes_ || data_signature_.lane_width != lane_width ||
        data_signature_.left_margin != left_margin || data_signature_.lanes != lane_order ||
        data_signature_.per_lane.size() != static_cast<size_t>(lane_order.size()) + 1) {
        qor::LobSegments merged = segments();
        for (const auto &[lane, segs] : lanes) {
            std::erase_if(merged, [&](const qor::LobSegment &s) { return s.assigned_unit == lane; });
            merged.insert(merged.end(), segs.begin(), segs.end());
        }
        set_data(lane_order, merged, selected);
        return;
    }
    const size_t off_lane = static_cast<size_t>(lane_order.size());
    std::vector<size_t> touched;
    for (const auto &[lane, segs] : lanes) {
        handed_segment_count += static_cast<qint64>(segs.size());
        const auto li = static_cast<size_t>(bucket_of(lane));
        auto &held = lane_segments_[li];
        const qsizetype before = static_cast<qsizetype>(held.size());
        if (li == off_lane)
            std::erase_if(held, [&](const qor::LobSegment &s) { return s.assigned_unit == lane; });
        else
            held.clear();
        segment_count_ -= before - static_cast<qsizetype>(held.size());
        for (const auto &s : segs) {
            auto &into = lane_segments_[static_cast<size_t>(bucket_of(s.assigned_unit))];
            into.push_back(s);
            ++segment_count_;
        }
        touched.push_back(li);
        for (const auto &s : segs) touched.push_back(static_cast<size_t>(bucket_of(s.assigned_unit)));
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    std::vector<int> changed;
    for (size_t li : touched) {
        std::vector<SegmentMark> marks;
        marks.reserve(lane_segments_[li].size());
        for (const auto &s : lane_segments_[li]) marks.push_back(mark_of(s));
        if (marks == data_signature_.per_lane[li]) continue;
        data_signature_.per_lane[li] = std::move(marks);
        if (li != off_lane) changed.push_back(static_cast<int>(li));
    }
    selected_key = selected;
    if (!changed.empty())
        redraw_lanes(changed);
    else
        update_selection_style();
}

void LobTimelineView::set_highlights(const std::vector<qor::LobWorstSpec> &specs) {
    if (specs == highlight_specs) return;
    highlight_specs = specs;
    // Only the lane frames carry the highlights: they are restyled in place.
    for (int i = 0; i < static_cast<int>(lane_rects_.size()); ++i) style_lane_rect(i);
}

void LobTimelineView::schedule_rebuild_scene() {
    if (rebuild_pending_) return;
    rebuild_pending_ = true;
    QPointer<LobTimelineView> guard(this);
    // Waits for the burst of scrolls and resizes to end: one rebuild for all.
    QTimer::singleShot(0, this, [guard] {
        // A rebuild that ran meanwhile already drew what this one would.
        if (!guard || !guard->rebuild_pending_) return;
        guard->rebuild_pending_ = false;
        if (guard->segment_count_ > 0) guard->rebuild_scene();
    });
}

void LobTimelineView::resizeEvent(QResizeEvent *event) {
    QGraphicsView::resizeEvent(event);
    const QSize vs = viewport()->size();
    if (vs != last_viewport_size_) {
        last_viewport_size_ = vs;
        if (segment_count_ > 0) schedule_rebuild_scene();
    }
}

// A move repaints its two lanes and the frames it re-ranks, often far
// apart; the scene would go through every item between them to find the few
// it repaints. Each column is painted on its own instead: no item spans the
// gap between two columns, so none is painted twice. A box being dragged
// may be anywhere, and the whole region is painted at once then.
void LobTimelineView::paintEvent(QPaintEvent *event) {
    const int gap = 2 * std::max(1, lane_width) + 16;
    const std::vector<QRegion> columns =
        scene() && !scene()->mouseGrabberItem() ? lob_paint_columns(event->region(), gap) : std::vector<QRegion>{};
    if (columns.size() < 2) {
        QGraphicsView::paintEvent(event);
        return;
    }
    for (const QRegion &column : columns) {
        QPaintEvent part(column);
        QGraphicsView::paintEvent(&part);
    }
}

void LobTimelineView::on_scrolled() {
    if (segment_count_ == 0) return;
    const int lw = std::max(1, lane_width);
    const int bucket = std::max(120, viewport()->height() / 2);
    const QString sig = QStringLiteral("%1|%2").arg(horizontalScrollBar()->value() / lw).arg(verticalScrollBar()->value() / bucket);
    if (sig != scroll_signature_) schedule_rebuild_scene();
}

std::vector<std::vector<const qor::LobSegment *>> LobTimelineView::segments_per_lane() const {
    std::vector<std::vector<const qor::LobSegment *>> per_lane(static_cast<size_t>(lane_order.size()));
    for (size_t li = 0; li < per_lane.size() && li < lane_segments_.size(); ++li)
        for (const auto &s : lane_segments_[li]) per_lane[li].push_back(&s);
    return per_lane;
}

double LobTimelineView::content_height(const std::vector<std::vector<const qor::LobSegment *>> &per_lane) const {
    double content_h = std::max(300, viewport()->height() - top_margin - 24);
    for (const auto &lane : per_lane) {
        double used = 4;
        for (const auto *s : lane) used += box_height(*s) + segment_gap;
        content_h = std::max(content_h, used + 8);
    }
    return content_h;
}

namespace {
// The lane frames' reserve for a content height: a quarter more, so that the
// lanes may grow a good way before every frame's bounds change.
double frame_reserve_for(double content_height) { return std::ceil(content_height * 1.25 + 64.0); }
} // namespace

QRectF LobTimelineView::lane_rect_geometry(int li) const {
    const int lw = std::max(1, lane_width);
    return QRectF(left_margin + li * lw, top_margin, lane_geometry(lw).frame_width, content_h_);
}

void LobTimelineView::style_lane_rect(int li) {
    LobLaneItem *lane_rect = lane_rects_[static_cast<size_t>(li)];
    if (!lane_rect) return;
    const qor::LobWorstSpec *spec = nullptr;
    for (const auto &s : highlight_specs)
        if (s.label == lane_order.value(li)) {
            spec = &s;
            break;
        }
    lane_rect->setPen(spec ? QPen(QColor(spec->line_color), 2) : QPen(QColor(QStringLiteral("#e2e8f0")), 1));
    lane_rect->setBrush(spec ? QBrush(QColor(spec->fill_color)) : QBrush(QColor(QStringLiteral("#ffffff"))));
}

namespace {
void style_box(LobSegmentItem *item, bool selected) {
    if (selected) {
        item->setPen(QPen(QColor(QStringLiteral("#a50034")), 2));
        item->setBrush(item->base_color.lighter(105));
        item->setZValue(2);
    } else {
        item->setPen(QPen(QColor(QStringLiteral("#ffffff")), 1));
        item->setBrush(item->base_color);
        item->setZValue(1);
    }
}
} // namespace

void LobTimelineView::build_lane_boxes(int li, const std::vector<const qor::LobSegment *> &lane_segments) {
    const int lw = std::max(1, lane_width);
    const double x = left_margin + li * lw;
    const LaneGeometry across = lane_geometry(lw);
    auto &boxes = lane_boxes_[static_cast<size_t>(li)];
    double y = top_margin + 4;
    for (const auto *s : lane_segments) {
        const double bh = box_height(*s);
        if (y + bh >= band_top_ && y <= band_bottom_) {
            auto *item = new LobSegmentItem(this, *s, type_color(s->type));
            style_box(item, selected_key && *selected_key == s->key);
            item->setRect(QRectF(0, 0, across.box_width, bh));
            item->setPos(x + across.box_left, y);
            auto *label = new LobSegmentLabel(
                item,
                qor::shown_text(s->work_element) + QStringLiteral("\n") +
                    (s->unit_motion.isEmpty() ? QStringLiteral("-") : qor::shown_text(s->unit_motion)),
                label_font_, std::max(60, lw - 32), label_line_spacing_, QSizeF(across.box_width - 8, bh - 6));
            label->setPos(8, 6);
            label->setAcceptedMouseButtons(Qt::NoButton);
            label->setAcceptHoverEvents(false);
            item->label_item = label;
            scene()->addItem(item);
            items.insert(s->key, item);
            boxes.push_back(item);
        }
        y += bh + segment_gap;
    }
}

void LobTimelineView::rebuild_scene() {
    ++rebuild_count;
    rebuild_pending_ = false;
    QGraphicsScene *sc = scene();
    sc->clear();
    items.clear();
    lane_rects_.clear();
    lane_boxes_.clear();
    scene_has_lanes_ = false;
    if (lane_order.isEmpty()) {
        index_rect_ = QRectF(0, 0, std::max(320, viewport()->width()), 220);
        sc->setSceneRect(index_rect_);
        setSceneRect(index_rect_);
        auto *t = sc->addText(lookup(tr_text, "lob_empty", "No LOB segments available."));
        t->setPos(0, 0);
        return;
    }
    const auto per_lane = segments_per_lane();
    content_h_ = content_height(per_lane);
    const int lw = std::max(1, lane_width);
    const int sx = horizontalScrollBar()->value(), sy = verticalScrollBar()->value();
    const int w = std::max(lw, viewport()->width()), h = viewport()->height();
    first_lane_ = std::max(0, static_cast<int>(std::floor(double(sx - left_margin) / lw)) - 1);
    end_lane_ = std::min(static_cast<int>(lane_order.size()),
                         static_cast<int>(std::floor(double(sx + w - left_margin) / lw)) + 2);
    band_top_ = std::max<double>(top_margin, sy - h);
    band_bottom_ = sy + 2.0 * h;
    const int bucket = std::max(120, viewport()->height() / 2);
    scroll_signature_ = QStringLiteral("%1|%2").arg(sx / lw).arg(sy / bucket);

    label_font_ = font();
    label_font_.setBold(true);
    label_font_.setPointSize(8);
    label_line_spacing_ = QFontMetricsF(label_font_).lineSpacing();
    lane_rects_.assign(static_cast<size_t>(lane_order.size()), nullptr);
    lane_boxes_.assign(static_cast<size_t>(lane_order.size()), {});
    scene_has_lanes_ = true;
    frame_reserve_ = frame_reserve_for(content_h_);
    for (int li = first_lane_; li < end_lane_; ++li) {
        auto *lane_rect = new LobLaneItem(lane_rect_geometry(li), frame_reserve_);
        sc->addItem(lane_rect);
        lane_rect->setZValue(0);
        lane_rects_[static_cast<size_t>(li)] = lane_rect;
        style_lane_rect(li);
        build_lane_boxes(li, per_lane[static_cast<size_t>(li)]);
    }
    set_content_rect();
    update_selection_style();
}

// The view scrolls over the content. The scene's own rect, over which its
// item index is laid out, reaches down to the frames' reserve: a new scene
// rect sorts every item into the index again, which a new content height
// within the reserve would otherwise cost on every move.
void LobTimelineView::set_content_rect() {
    const double width = left_margin + lane_order.size() * std::max(1, lane_width) + 12;
    const QRectF index_rect(0, 0, width, top_margin + std::max(content_h_, frame_reserve_) + 24);
    if (index_rect != index_rect_) {
        index_rect_ = index_rect;
        scene()->setSceneRect(index_rect_);
    }
    setSceneRect(0, 0, width, top_margin + content_h_ + 24);
}

void LobTimelineView::redraw_lanes(const std::vector<int> &lane_indices) {
    const auto per_lane = segments_per_lane();
    const double content_h = content_height(per_lane);
    if (content_h != content_h_) {
        content_h_ = content_h;
        // Within the reserve the frames keep their bounds and repaint only
        // the strip at their bottom; past it, the reserve grows for all.
        if (content_h_ > frame_reserve_) frame_reserve_ = frame_reserve_for(content_h_);
        for (int li = first_lane_; li < end_lane_; ++li)
            if (auto *r = lane_rects_[static_cast<size_t>(li)]) r->set_height(content_h_, frame_reserve_);
        set_content_rect();
    }
    for (int li : lane_indices) {
        ++lane_redraw_count;
        auto &boxes = lane_boxes_[static_cast<size_t>(li)];
        for (LobSegmentItem *box : boxes) {
            // A box that moved lanes may already have its successor in the map.
            const auto it = items.find(box->segment.key);
            if (it != items.end() && it.value() == box) items.erase(it);
            // Taken out of the scene first: a box deleted while in it leaves
            // the item index to search all its items for the box later.
            scene()->removeItem(box);
            delete box;
        }
        boxes.clear();
        if (li >= first_lane_ && li < end_lane_) build_lane_boxes(li, per_lane[static_cast<size_t>(li)]);
    }
    update_selection_style();
}

void LobTimelineView::redraw_lane(const QString &lane_name) {
    const int li = static_cast<int>(lane_order.indexOf(lane_name));
    if (!scene_has_lanes_ || li < 0) {
        rebuild_scene();
        return;
    }
    redraw_lanes({li});
}

// A box is styled for the selection when it is built; a change of the
// selection then restyles the box it leaves and the box it reaches, not
// every box of the scene.
void LobTimelineView::update_selection_style() {
    if (styled_selected_key_ == selected_key) return;
    for (const std::optional<QString> &key : {styled_selected_key_, selected_key}) {
        if (!key) continue;
        const auto it = items.constFind(*key);
        if (it == items.constEnd()) continue;
        style_box(it.value(), selected_key && *selected_key == *key);
        ++box_restyle_count;
    }
    styled_selected_key_ = selected_key;
}

void LobTimelineView::select_segment(const QString &key) {
    selected_key = key;
    update_selection_style();
    for (const auto &lane : lane_segments_)
        for (const auto &s : lane)
            if (s.key == key) {
                emit segmentSelected(segment_record(s));
                return;
            }
    emit segmentSelected(QVariantMap{});
}

void LobTimelineView::handle_segment_drop_request(const QString &key, double drop_x, double cy) {
    if (lane_order.isEmpty()) return;
    const int lw = std::max(1, lane_width);
    const int lane = std::clamp(static_cast<int>(std::trunc((drop_x - left_margin) / lw)), 0,
                                static_cast<int>(lane_order.size()) - 1);
    const QString lane_name = lane_order[lane];
    std::vector<std::optional<double>> centres;
    const auto li = static_cast<size_t>(bucket_of(lane_name));
    static const qor::LobSegments none;
    for (const auto &s : li < lane_segments_.size() ? lane_segments_[li] : none) {
        if (s.key == key) continue;
        const auto it = items.constFind(s.key);
        if (it == items.constEnd())
            centres.push_back(std::nullopt);
        else
            centres.push_back((*it)->mapToScene((*it)->rect().center()).y());
    }
    emit segmentMoved(key, lane_name, qor::lob_drop_insert_index(centres, cy));
}
