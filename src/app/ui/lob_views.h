#pragma once
// The painted views of the LOB tab: the stacked bar chart, the lane group
// header and the timeline of lane boxes. Each view draws only what it is
// handed (summary rows, highlight specs, lanes and segments); the window
// computes all of it from the LOB model.
#include "app/services/lob_service.h"

#include <QFont>
#include <QImage>
#include <QStaticText>
#include <QGraphicsRectItem>
#include <QGraphicsView>
#include <QHash>
#include <QRegion>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

// Texts a view shows, looked up in the window's current language.
using LobTextLookup = std::function<QString(const QString &key, const QString &english)>;

// A region to repaint in columns: rects whose spans across lie less than
// `gap` apart share a column, in order from the left. A view that looks up
// what to paint by the bounding rect of what it repaints looks up each
// column alone, instead of everything between a few far-apart changes.
std::vector<QRegion> lob_paint_columns(const QRegion &region, int gap);

// Where the labels of reference lines go so that none covers another: each
// label wants to be centred at its line (`wanted`, in any order); labels
// closer than `spacing` are pushed apart as a group centred where its
// members want to be, and groups are kept within low .. high while they fit
// (the low end wins when they do not). Returns the centres in input order.
std::vector<double> spread_line_label_centres(const std::vector<double> &wanted, double spacing, double low,
                                              double high);

void configure_lob_chart_scale(std::function<int(double)> scale_func);
void configure_lob_group_header_scale(std::function<int(double)> scale_func);
void configure_lob_timeline_scale(std::function<int(double)> scale_func);

// Stacked VA/BVA/NVA bars per unit lane, with the Worst badges and the
// reference lines.
class LobBarChartWidget : public QWidget {
    Q_OBJECT
public:
    explicit LobBarChartWidget(QWidget *parent = nullptr);
    void set_rows(const qor::LobSummaryRows &rows);
    void set_highlights(const std::vector<qor::LobWorstSpec> &highlight_specs,
                        const std::vector<qor::LobTargetLineSpec> &target_lines);

    qor::LobSummaryRows rows;
    std::vector<qor::LobWorstSpec> highlight_specs;
    std::vector<qor::LobTargetLineSpec> target_lines;

    // One reference line as it is painted: the line itself, its value in the
    // left margin and, for a T/Time line, its name at the plot's right end.
    // The texts of lines close together are moved apart so that each stays
    // readable.
    struct LineLabel {
        double line_y = 0;
        QColor color;
        Qt::PenStyle style = Qt::DashLine;
        QString value_text;
        QRectF value_rect;
        QString name_text;  // empty for a Worst line
        QRectF name_rect;
    };
    // The lines to paint for the chart's present size, Worst lines first.
    std::vector<LineLabel> line_labels() const;
    // The total and the rank badge above a lane a Worst rank names, each as
    // wide as its text; where lanes are narrower than the labels, the labels
    // stand apart, as near their lanes as they can, inside the chart.
    struct RankLabel {
        size_t lane = 0;
        QString total_text;
        QRectF total_rect;
        QString badge_text;  // the rank in the current language; empty without a rank name
        QRectF badge_rect;
        QColor color;
    };
    std::vector<RankLabel> rank_labels() const;
    int left_margin;
    int right_margin;
    int lane_width;  // pixels per unit lane
    LobTextLookup tr_text;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRegion rank_label_region() const;
    QString rank_badge_text(const QString &rank_name) const;
    // One stacked part of a bar, a rounded rectangle. A tall part is put
    // together from pieces painted once: its top rows, one row of its
    // straight middle repeated, and its bottom rows, each for the offset of
    // its edge within a pixel (to the rasterizer's own precision). A chart
    // on a new scale repaints every bar, and rasterizing 600 rounded
    // rectangles costs most of its paint.
    void paint_bar_part(QPainter &p, const QRectF &part, int colour, const QColor &color);
    QHash<quint32, QImage> bar_pieces_;
    double pieces_width_ = -1, pieces_left_ = -1;  // what the pieces were painted for
};

// Line, Model and Section spans over neighbouring lanes with the same value.
class LobGroupHeaderWidget : public QWidget {
    Q_OBJECT
public:
    explicit LobGroupHeaderWidget(QWidget *parent = nullptr);
    void set_context(const QStringList &unit_names,
                     const qor::OrderedMap<QString, qor::LineAssignment> &unit_assignments,
                     std::optional<double> lane_width = std::nullopt, std::optional<double> left_margin = std::nullopt,
                     std::optional<double> right_margin = std::nullopt);
    std::vector<qor::LobGroupSpan> _group_spans(const QString &key) const;

    QStringList unit_names;
    qor::OrderedMap<QString, qor::LineAssignment> unit_assignments;
    int left_margin;
    int right_margin;
    int lane_width;
    int row_height;
    LobTextLookup tr_text;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString signature_;
};

class LobTimelineView;

// One segment's box on the timeline; pressed to select, dragged to move.
// The two lines of a box (work element, unit motion), painted by the box's
// child: a box is rebuilt often, and a text document per box would cost more
// than the whole rest of a rebuild.
class LobSegmentLabel : public QGraphicsItem {
public:
    // `room` is the part of the box right of and below the label's place:
    // the text is cut there instead of running over the neighbouring lanes.
    LobSegmentLabel(QGraphicsItem *parent, const QString &text, const QFont &font, double text_width,
                    double line_spacing, QSizeF room);
    QString text;
    QFont font;
    double text_width;
    QColor color;
    void setDefaultTextColor(const QColor &c);
    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    QRectF bounds_;
    bool clipped_ = false;
    QStaticText laid_out_;  // the wrapped lines, laid out once
};

// The frame of one lane behind its boxes. All frames are as tall as the
// tallest lane, which a move may change; the bounds reach down to a reserve
// below the frame, so that a new height within it repaints only the strip
// between the old and the new bottom instead of every frame whole.
class LobLaneItem : public QGraphicsItem {
public:
    LobLaneItem(const QRectF &rect, double reserved_height);
    QRectF rect() const { return rect_; }
    QPen pen() const { return pen_; }
    QBrush brush() const { return brush_; }
    void setPen(const QPen &pen);
    void setBrush(const QBrush &brush);
    // A new height and reserve (the reserve at least the height).
    void set_height(double height, double reserved_height);
    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    QRectF rect_;
    QPen pen_;
    QBrush brush_;
    double reserved_height_ = 0;
};

class LobSegmentItem : public QGraphicsRectItem {
public:
    LobSegmentItem(LobTimelineView *view, const qor::LobSegment &segment, const QColor &base_color);
    LobTimelineView *view;
    qor::LobSegment segment;
    QColor base_color;
    LobSegmentLabel *label_item = nullptr;

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;

private:
    QPointF press_pos_;
    bool dragging_ = false;  // the pointer has left the press's drag distance
};

// The unit lanes side by side with their segments stacked top to bottom.
class LobTimelineView : public QGraphicsView {
    Q_OBJECT
public:
    explicit LobTimelineView(QWidget *parent = nullptr);

    void set_data(const QStringList &lane_order, const qor::LobSegments &segments,
                  const std::optional<QString> &selected_key);
    // The segments of a few lanes anew, the lanes and their width as they
    // are (a move changes two lanes): only those lanes are compared and
    // drawn again, and the other lanes' segments are not handed over. A name
    // that is no lane stands for its segments on no lane.
    void set_lane_data(const std::vector<std::pair<QString, qor::LobSegments>> &lanes,
                       const std::optional<QString> &selected_key);
    // The segments shown, lane by lane in lane order, then those on no lane.
    qor::LobSegments segments() const;
    void set_highlights(const std::vector<qor::LobWorstSpec> &highlight_specs);
    void rebuild_scene();
    void schedule_rebuild_scene();
    void update_selection_style();
    void select_segment(const QString &segment_key);
    void handle_segment_drop_request(const QString &segment_key, double center_x, double center_y);
    static QVariantMap segment_record(const qor::LobSegment &segment);

    QStringList lane_order;
    QHash<QString, LobSegmentItem *> items;
    std::optional<QString> selected_key;
    int left_margin;
    int top_margin;
    int segment_gap = 4;
    double scale = 36.0;
    int lane_width;
    std::vector<qor::LobWorstSpec> highlight_specs;
    LobTextLookup tr_text;
    int rebuild_count = 0;       // test hook: whole-scene rebuilds so far
    int lane_redraw_count = 0;   // test hook: lanes redrawn on their own so far
    int box_restyle_count = 0;   // test hook: boxes restyled for a selection change so far
    qint64 handed_segment_count = 0;  // test hook: segments handed over so far

    // Redraws the boxes of one lane (a box dragged back onto its own place
    // returns there); the other lanes stay as they are.
    void redraw_lane(const QString &lane_name);

signals:
    void segmentSelected(const QVariantMap &segment);
    void segmentMoved(const QString &segment_key, const QString &target_lane, int insert_index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // What a box shows of its segment; a lane whose list of these is
    // unchanged keeps its boxes.
    struct SegmentMark {
        QString key;
        QString lane;
        qint64 start = 0;     // 1/10000 s
        qint64 interval = 0;  // 1/10000 s
        QString type;
        bool operator==(const SegmentMark &o) const = default;
    };
    struct DataSignature {
        QStringList lanes;
        int lane_width = 0;
        int left_margin = 0;
        std::vector<std::vector<SegmentMark>> per_lane;  // one per lane, then the segments on no lane
        bool operator==(const DataSignature &o) const = default;
    };
    static SegmentMark mark_of(const qor::LobSegment &s);
    int bucket_of(const QString &lane) const;
    std::vector<std::vector<const qor::LobSegment *>> segments_per_lane() const;
    double content_height(const std::vector<std::vector<const qor::LobSegment *>> &per_lane) const;
    void build_lane_boxes(int lane_index, const std::vector<const qor::LobSegment *> &lane_segments);
    void style_lane_rect(int lane_index);
    QRectF lane_rect_geometry(int lane_index) const;
    void redraw_lanes(const std::vector<int> &lane_indices);
    void on_scrolled();
    void set_content_rect();
    double box_height(const qor::LobSegment &s) const;

    DataSignature data_signature_;
    // The segments per lane, then those on no lane; the lanes' indices.
    std::vector<qor::LobSegments> lane_segments_;
    QHash<QString, int> lane_index_;
    qsizetype segment_count_ = 0;
    std::optional<QString> styled_selected_key_;  // the box styled as selected
    bool rebuild_pending_ = false;
    QSize last_viewport_size_;
    QString scroll_signature_;
    // What the last whole-scene build laid out, so that single lanes can be
    // redrawn in the same frame.
    bool scene_has_lanes_ = false;
    int first_lane_ = 0, end_lane_ = 0;
    double band_top_ = 0, band_bottom_ = 0;
    double content_h_ = 0;
    QFont label_font_;
    double label_line_spacing_ = 0;
    double frame_reserve_ = 0;  // how far the lane frames' bounds reach down
    QRectF index_rect_;         // the scene's own rect
    std::vector<LobLaneItem *> lane_rects_;                   // per lane; null where not drawn
    std::vector<std::vector<LobSegmentItem *>> lane_boxes_;   // per lane
};
