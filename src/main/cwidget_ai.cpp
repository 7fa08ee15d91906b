// The AI side of the window: forwards to the AI and settings controllers and
// the builders of the hidden AI panels.
#include "main/cwidget.h"

#include "app/ai/ai_workflow.h"
#include "app/controllers/ai_controller.h"
#include "app/controllers/settings_controller.h"
#include "app/ui/widget_swap.h"

#include <QBuffer>
#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QHeaderView>
#include <QPixmap>
#include <QTableWidget>

namespace {

// What the AI tables show, read straight from the window's AI stores.
class WindowAIDataSource final : public AIDataSource {
public:
    // Keeps a bare pointer to the window and copies nothing, so each table call sees the stores as
    // they are at that moment. The window has to outlive the adapter, because the methods
    // dereference w_ without a check.
    explicit WindowAIDataSource(CWidget *w) : w_(w) {}
    QStringList unit_order() const override { return w_->unit_order; }
    // The status texts are worked out by the AI controller. Without a controller the row is an
    // empty list, so a reader must not index into it blindly.
    QStringList unit_status_row(const QString &unit) const override {
        return w_->ai_controller ? w_->ai_controller->workflow_status_values(unit) : QStringList();
    }
    // The store lists the exceptions: a unit without an entry counts as checked, so a newly added
    // unit starts out checked without being registered. Only the presence of the key is tested,
    // not the stored value.
    bool unit_unchecked(const QString &unit) const override { return w_->ai_unchecked_units.contains(unit); }
    void set_unit_unchecked(const QString &unit, bool unchecked) override {
        if (unchecked) {
            // An entry that already exists is left alone. Checking the unit again removes the key
            // altogether rather than storing false, since unit_unchecked would still read a false
            // entry as unchecked.
            if (!w_->ai_unchecked_units.contains(unit)) w_->ai_unchecked_units.insert(unit, true);
        } else {
            w_->ai_unchecked_units.remove(unit);
        }
    }
    // Covers the current unit only, as the controller reports it, and is empty when there is no
    // controller.
    QVariantList current_unit_ranges() const override {
        return w_->ai_controller ? w_->ai_controller->get_current_unit_ranges() : QVariantList();
    }
    bool range_unchecked(const QString &name) const override { return w_->ai_unchecked_ranges.contains(name); }
    // The state is kept by range name, not by row, so it survives sorting, and two ranges with the
    // same name share one check state.
    void set_range_unchecked(const QString &name, bool unchecked) override {
        if (unchecked) w_->ai_unchecked_ranges.insert(name);
        else w_->ai_unchecked_ranges.remove(name);
    }
    QStringList ai_video_paths() const override { return w_->ai_video_paths; }
    QVariantList part_labels() const override { return w_->ai_part_labels; }
    QString playing_file() const override {
        return w_->ai_controller ? w_->ai_controller->get_current_media_path() : QString();
    }

private:
    CWidget *w_;
};

} // namespace

// Like the other forwards below, this tests the controller pointer first. A signal or call that
// arrives while there is no controller is dropped silently, and the caller gets no sign of it.
void CWidget::on_ai_status_table_item_changed(const AIDataItemProxy &item) {
    if (ai_controller) ai_controller->on_status_table_item_changed(item);
}
void CWidget::on_ai_status_table_double_clicked(int row, int column) {
    if (ai_controller) ai_controller->on_status_table_double_clicked(row, column);
}
void CWidget::toggle_all_ai_status_checks() {
    if (ai_controller) ai_controller->toggle_all_status_checks();
}
void CWidget::sort_ai_status_units() {
    if (ai_controller) ai_controller->sort_status_units();
}
void CWidget::start_ai_analysis() {
    if (ai_controller) ai_controller->start_analysis();
}
void CWidget::start_ai_report() {
    if (ai_controller) ai_controller->start_report();
}
void CWidget::start_ai_analysis_and_report() {
    if (ai_controller) ai_controller->start_analysis_and_report();
}
// The first argument is spelled out only because "range" is the second parameter;
// start_ai_analysis leaves both to the controller's defaults. The combined analysis and report
// call below takes "range" as its first argument instead.
void CWidget::start_ai_range_analysis() {
    if (ai_controller) ai_controller->start_analysis(false, QStringLiteral("range"));
}
void CWidget::start_ai_range_analysis_and_report() {
    if (ai_controller) ai_controller->start_analysis_and_report(QStringLiteral("range"));
}
void CWidget::start_ai_range_cycle_analysis() {
    if (ai_controller) ai_controller->start_cycle_analysis(QStringLiteral("range"));
}
void CWidget::cancel_ai_analysis() {
    if (ai_controller) ai_controller->cancel_analysis();
}
void CWidget::on_ai_report_unit_changed(int index) {
    if (ai_controller) ai_controller->on_report_unit_changed(index);
}
void CWidget::save_azure_settings() {
    if (settings_controller) settings_controller->save_settings();
}
void CWidget::test_azure_connection() {
    if (settings_controller) settings_controller->test_connection();
}
void CWidget::on_exchange_rate_edited() {
    if (settings_controller) settings_controller->on_exchange_rate_edited();
}
void CWidget::load_azure_settings_from_app(const qor::AppSettings &settings) {
    if (settings_controller) settings_controller->load_from_app(settings);
}
// The optional is passed on as it is, so a missing text stays distinct from an empty one.
void CWidget::update_azure_settings_status(const std::optional<QString> &text) {
    if (settings_controller) settings_controller->update_status(text);
}
void CWidget::restore_ai_analysis_unit_context() {
    if (ai_controller) ai_controller->restore_analysis_unit_context();
}
void CWidget::update_ai_left_controls_visibility(bool ai_mode) {
    if (ai_controller) ai_controller->update_left_controls_visibility(ai_mode);
}
void CWidget::update_ai_bottom_panel_visibility(bool ai_mode) {
    if (ai_controller) ai_controller->update_bottom_panel_visibility(ai_mode);
}
void CWidget::refresh_ai_unit_status_table() {
    if (ai_controller) ai_controller->refresh_unit_status_table();
}
// An absent select_row stays distinct from row 0, because the optional reaches the controller
// unchanged.
void CWidget::refresh_ai_unit_range_table(std::optional<int> select_row) {
    if (ai_controller) ai_controller->refresh_unit_range_table(select_row);
}
void CWidget::refresh_ai_video_table(const std::optional<QString> &select_path) {
    if (ai_controller) ai_controller->refresh_video_table(select_path);
}
void CWidget::refresh_ai_part_label_table(std::optional<int> select_row) {
    if (ai_controller) ai_controller->refresh_part_label_table(select_row);
}
void CWidget::refresh_ai_range_graphics() {
    if (ai_controller) ai_controller->refresh_range_graphics();
}
void CWidget::refresh_ai_part_label_graphics() {
    if (ai_controller) ai_controller->refresh_part_label_graphics();
}
void CWidget::refresh_ai_report_units(const std::optional<QString> &unit) {
    if (ai_controller) ai_controller->refresh_report_units(unit);
}
void CWidget::set_ai_range_mode(const std::optional<QString> &mode, int edit_index) {
    if (ai_controller) ai_controller->set_range_mode(mode, edit_index);
}

// Puts an AIDataTableView into the layout place of a plain table that a panel builder made. Only
// the header texts are carried over; rows, column widths and signal connections of the old table
// are not. Returns null when there is no old table or the swap fails, and the callers then leave
// the panel's "table" entry as it was.
AIDataTableView *CWidget::replace_ai_data_table(QTableWidget *old_table, const QString &kind) {
    if (!old_table) return nullptr;
    // The view takes ownership of its own adapter through the unique_ptr, while all adapters made
    // here read the same window stores. Using the old table's parent keeps the new view in the
    // same widget tree.
    auto *view = new AIDataTableView(std::make_unique<WindowAIDataSource>(this), kind, old_table->parentWidget());
    QStringList headers;
    for (int c = 0; c < old_table->columnCount(); ++c) {
        const QTableWidgetItem *h = old_table->horizontalHeaderItem(c);
        // A column without a header item still adds an empty text, so that labels and columns stay
        // aligned: three columns with the middle one unset give "A", "", "C", not "A", "C".
        headers.append(h ? h->text() : QString());
    }
    view->setHorizontalHeaderLabels(headers);
    // The edit triggers follow the kind (the view sets them).
    if (!qor::swap_widget_in_layout(qor::layout_holding(old_table), old_table, view)) {
        // The view already has a parent, so without the delete it would linger there as a child
        // outside the layout until the parent is destroyed. Deleting it also detaches it from that
        // parent.
        delete view;
        return nullptr;
    }
    return view;
}

// Builds the panel with a plain table first and then exchanges that table for the data view of
// kind "range". If the panel has no table or the exchange fails, it is returned as built, without
// event filters.
qor::PanelUi CWidget::create_ai_unit_range_panel(const QString &title, const QString &hint) {
    qor::PanelUi p = qor::build_ai_unit_range_panel([](double v) { return qor::scale_px(v); }, title, hint);
    if (auto *old = qor::widget_of<QTableWidget>(p.widgets, QStringLiteral("table"))) {
        if (AIDataTableView *t = replace_ai_data_table(old, QStringLiteral("range"))) {
            // The map must point at the new view, since later lookups of "table" would otherwise
            // still get the replaced widget.
            p.widgets[QStringLiteral("table")] = t;
            t->installEventFilter(this);
            // Both objects need the filter: in a Qt scroll area, mouse events go to the viewport,
            // while key and focus events go to the view itself.
            t->viewport()->installEventFilter(this);
        }
    }
    return p;
}

// Follows the same steps as the range panel, but with kind "part", which tells the view what to
// show and how it may be edited.
qor::PanelUi CWidget::create_ai_part_labeling_panel(const QString &title, const QString &hint) {
    qor::PanelUi p = qor::build_ai_part_labeling_panel([](double v) { return qor::scale_px(v); }, title, hint);
    if (auto *old = qor::widget_of<QTableWidget>(p.widgets, QStringLiteral("table"))) {
        if (AIDataTableView *t = replace_ai_data_table(old, QStringLiteral("part"))) {
            p.widgets[QStringLiteral("table")] = t;
            t->installEventFilter(this);
            t->viewport()->installEventFilter(this);
        }
    }
    return p;
}

// No table is exchanged here and no event filter is installed; the caller gets the builder's panel
// unchanged.
qor::PanelUi CWidget::create_ai_workflow_panel() {
    return qor::build_ai_workflow_panel([](double v) { return qor::scale_px(v); });
}

qor::PanelUi CWidget::create_ai_video_management_panel(const QString &title) {
    qor::PanelUi p = qor::build_ai_video_management_panel([](double v) { return qor::scale_px(v); }, title);
    if (auto *old = qor::widget_of<QTableWidget>(p.widgets, QStringLiteral("table"))) {
        if (AIDataTableView *t = replace_ai_data_table(old, QStringLiteral("video"))) {
            p.widgets[QStringLiteral("table")] = t;
            t->setAcceptDrops(true);
            // The viewport covers the table area and is the widget under the cursor there, so it
            // has to accept drops too. The event filters below let the window see the drag and
            // drop events of both widgets.
            t->viewport()->setAcceptDrops(true);
            t->installEventFilter(this);
            t->viewport()->installEventFilter(this);
        }
    }
    return p;
}

// The rectangle is handed over exactly as dragged; nothing is converted to video fractions at this
// point.
void CWidget::finish_ai_range_selection(const QRect &dragged) {
    if (ai_controller) ai_controller->finish_range_selection(dragged);
}
void CWidget::finish_ai_part_label_selection(const QRect &dragged) {
    if (ai_controller) ai_controller->finish_part_label_selection(dragged);
}
void CWidget::set_ai_part_label_mode(const std::optional<QString> &mode, int edit_index) {
    if (ai_controller) ai_controller->set_part_label_mode(mode, edit_index);
}
void CWidget::start_ai_range_add() {
    if (ai_controller) ai_controller->start_range_add();
}
void CWidget::start_ai_range_change() {
    if (ai_controller) ai_controller->start_range_change();
}
void CWidget::add_ai_part_label() {
    if (ai_controller) ai_controller->add_part_label();
}

// Turns a drag rectangle in drop overlay coordinates into fractions of the video item. The
// arithmetic is in range_fractions_from_drag; this method supplies the coordinate mappings. Gives
// nullopt while the view, the video item or the overlay is missing, and passes on whatever the
// helper returns otherwise.
std::optional<std::array<double, 4>> CWidget::normalize_ai_range_rect(const QRect &dragged) const {
    if (!gv || !video_item || !drop_overlay) return std::nullopt;
    QGraphicsView *view = gv;
    QWidget *overlay = drop_overlay;
    QGraphicsVideoItem *item = video_item;
    return qor::ai::range_fractions_from_drag(
        dragged,
        [view, overlay](const QPoint &p) { return view->mapToScene(view->viewport()->mapFromGlobal(overlay->mapToGlobal(p))); },
        item->sceneBoundingRect(), [item](const QPointF &p) { return item->mapFromScene(p); }, item->boundingRect());
}

// Grabs what the viewport currently draws for a region given as left, top, width and height
// fractions of the video item. The picture therefore has the on-screen size, not the video's
// resolution, and includes scene items drawn over the region. A null pixmap means that nothing
// could be captured.
QPixmap CWidget::capture_ai_roi_pixmap(const std::array<double, 4> &f) const {
    if (!gv || !video_item) return {};
    const QRectF item_rect = video_item->boundingRect();
    if (item_rect.isEmpty()) return {};
    // For an item of 1920 by 1080 at the origin, fractions 0.25, 0.5, 0.5, 0.25 give left 480, top
    // 540, width 960, height 270. normalized() turns negative sizes round: left 200 with width
    // -100 becomes left 100 with width 100.
    const QRectF in_item = QRectF(item_rect.left() + f[0] * item_rect.width(), item_rect.top() + f[1] * item_rect.height(),
                                  f[2] * item_rect.width(), f[3] * item_rect.height())
                               .normalized();
    const QRectF in_scene = video_item->mapRectToScene(in_item);
    const QPoint a = gv->mapFromScene(in_scene.topLeft());
    const QPoint b = gv->mapFromScene(in_scene.bottomRight());
    // A mirrored view can swap the mapped corners, so they are sorted first: (50, 80) and (10, 20)
    // give a rectangle from (10, 20) to (50, 80). The intersection then cuts off what lies outside
    // the viewport; x 600 to 700 in a viewport 640 wide leaves 600 to 639.
    const QRect pixels = QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                               QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())))
                             .intersected(gv->viewport()->rect());
    if (pixels.isEmpty()) return {};
    return gv->viewport()->grab(pixels);
}

// Returns the region as bare base64 text of a PNG, without a data URI prefix. An empty string
// stands for every failure alike: nothing captured, buffer not opened or encoding failed.
QString CWidget::capture_ai_roi_image_b64(const std::array<double, 4> &fractions) const {
    const QPixmap pixmap = capture_ai_roi_pixmap(fractions);
    if (pixmap.isNull()) return {};
    QByteArray bytes;
    // The buffer writes straight into bytes without owning it, so bytes is declared first and is
    // destroyed last.
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return {};
    if (!pixmap.save(&buffer, "PNG")) return {};
    return QString::fromLatin1(bytes.toBase64());
}

// No row is passed along, so the controller has to find out the selected row by itself.
void CWidget::on_ai_range_table_selection_changed() {
    if (ai_controller) ai_controller->on_range_table_selection_changed();
}
void CWidget::on_ai_range_table_double_clicked(int row, int column) {
    if (ai_controller) ai_controller->on_range_table_double_clicked(row, column);
}
void CWidget::on_ai_range_table_item_changed(const AIDataItemProxy &item) {
    if (ai_controller) ai_controller->on_range_table_item_changed(item);
}
void CWidget::clear_ai_range_selection() {
    if (ai_controller) ai_controller->clear_range_selection();
}
void CWidget::toggle_all_ai_range_checks() {
    if (ai_controller) ai_controller->toggle_all_range_checks();
}
void CWidget::delete_selected_ai_range() {
    if (ai_controller) ai_controller->delete_selected_range();
}
void CWidget::sort_ai_unit_ranges() {
    if (ai_controller) ai_controller->sort_unit_ranges();
}
void CWidget::change_selected_ai_part_label() {
    if (ai_controller) ai_controller->change_selected_part_label();
}
void CWidget::on_ai_part_label_selection_changed() {
    if (ai_controller) ai_controller->on_part_label_selection_changed();
}
void CWidget::on_ai_part_label_double_clicked(int row, int column) {
    if (ai_controller) ai_controller->on_part_label_double_clicked(row, column);
}
// The proxy is only passed through by reference; nothing here keeps it after the call.
void CWidget::on_ai_part_label_item_changed(const AIDataItemProxy &item) {
    if (ai_controller) ai_controller->on_part_label_item_changed(item);
}
void CWidget::clear_ai_part_label_selection() {
    if (ai_controller) ai_controller->clear_part_label_selection();
}
void CWidget::toggle_all_ai_part_label_checks() {
    if (ai_controller) ai_controller->toggle_all_part_label_checks();
}
void CWidget::delete_selected_ai_part_label() {
    if (ai_controller) ai_controller->delete_selected_part_label();
}
void CWidget::sort_ai_part_labels() {
    if (ai_controller) ai_controller->sort_part_labels();
}
