// The work area on the video: area mode, the drag that sets a unit's area,
// clearing it, and the dashed box drawn on the picture.
#include "app/controllers/analysis_controller.h"

#include "app/i18n.h"
#include "app/ui/user_text.h"
#include "app/pyvalues.h"
#include "app/ui/ai_workflow_assistant_panel.h"
#include "app/vidwork/work_area.h"
#include "main/cwidget.h"

#include <QBrush>
#include <QFileInfo>
#include <QFont>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QLabel>
#include <QPen>
#include <QPushButton>
#include <QRubberBand>

using qor::i18n::tr_ui;

namespace {

// The box and its label.
const QColor kBoxLine(239, 68, 68, 230);
// An alpha of 40 out of 255 tints the box by about 16 percent, so the video stays visible through
// it.
const QColor kBoxFill(239, 68, 68, 40);
const QColor kLabelFill(QStringLiteral("#ffffff"));
const QColor kLabelOutline(185, 28, 28);
// The box is a child of the video item, so this value ranks it only against that item's other
// children.
constexpr qreal kBoxZ = 20.0;
constexpr qreal kLabelOffset = 4.0;

// A blank path is refused before the disk is asked. A missing file or a folder counts as no video
// too.
bool unit_has_video_file(const CWidget *w, const QString &unit) {
    const QString path = py::strip(w->Video_paths.value(unit));
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

// Both refusals return before the mode, the cursor or the button is touched, and each leaves its
// reason in the status line.
void AnalysisController::on_toggle_area_mode() {
    CWidget *w = owner;
    if (w->current_unit.isEmpty() || !w->units.contains(w->current_unit)) {
        set_classify_status(QStringLiteral("msg_auto_classify_no_target"),
                            QStringLiteral("Please select target processes in the process list."));
        return;
    }
    if (!unit_has_video_file(w, w->current_unit)) {
        set_classify_status(QStringLiteral("lbl_auto_status_video_required"), QStringLiteral("Video required"));
        if (w->prompter)
            w->prompter->information(w, tr_ui(QStringLiteral("title_auto_classify"), QStringLiteral("Auto Motion Classify")),
                                     tr_ui(QStringLiteral("msg_auto_classify_no_video"),
                                           QStringLiteral("There is no loaded video for the selected units.")));
        return;
    }
    if (!w->analysis_area_mode) {
        // The flag has to change before update_area_button_state, which reads it to choose the
        // button's text.
        w->analysis_area_mode = true;
        if (w->drop_overlay) w->drop_overlay->setCursor(Qt::CrossCursor);
        update_area_button_state();
        set_classify_status(QStringLiteral("tip_unit_setting_area"), QStringLiteral("Drag a box on the video to set work area (click to cancel)"));
        if (w->unit_list_widget) w->unit_list_widget->update_area_selection_mode_visuals(true, w->current_unit);
    } else {
        leave_area_mode();
        // leave_area_mode does not touch the status line, so the drag hint is replaced here.
        show_ready_status();
    }
    if (refresh_assistant_panel_handler) refresh_assistant_panel_handler();
}

void AnalysisController::leave_area_mode() {
    CWidget *w = owner;
    w->analysis_area_mode = false;
    if (w->ai_range_rubber_band) w->ai_range_rubber_band->hide();
    // Forgets where a half-finished drag began, so it cannot carry over into the next time area
    // mode is on.
    w->ai_range_drag_origin.reset();
    if (w->drop_overlay) w->drop_overlay->unsetCursor();
    update_area_button_state();
    if (w->unit_list_widget) w->unit_list_widget->update_area_selection_mode_visuals(false, QString());
}

// One drag ends area mode whether or not it gives a usable area.
void AnalysisController::finish_area_selection(const QRect &rect) {
    CWidget *w = owner;
    w->analysis_area_mode = false;
    if (w->drop_overlay) w->drop_overlay->unsetCursor();

    // Stays empty when the view, the video item or the overlay is missing, which then ends in the
    // same branch as an unusable drag.
    std::optional<std::array<double, 4>> area;
    if (w->gv && w->video_item && w->drop_overlay) {
        QGraphicsView *gv = w->gv;
        QWidget *overlay = w->drop_overlay;
        QGraphicsVideoItem *item = w->video_item;
        // The drag arrives in overlay coordinates. The first mapping goes through global
        // coordinates to the viewport and on to the scene, the second from the scene into the
        // video item, whose own coordinates the box is later drawn in.
        area = qor::vidwork::work_area_from_drag(
            rect,
            [gv, overlay](const QPoint &p) { return gv->mapToScene(gv->viewport()->mapFromGlobal(overlay->mapToGlobal(p))); },
            item->sceneBoundingRect(), [item](const QPointF &p) { return item->mapFromScene(p); }, item->boundingRect());
    }
    const QString unit = w->current_unit;
    if (!area || unit.isEmpty() || !w->units.contains(unit)) {
        // The unit's earlier area stays.
        update_area_button_state();
        if (w->unit_list_widget) w->unit_list_widget->update_area_selection_mode_visuals(false, QString());
        if (refresh_assistant_panel_handler) refresh_assistant_panel_handler();
        return;
    }
    // Stored before the refreshes below: the graphics read the area back from this map, and the
    // button checks it to offer clearing.
    w->unit_work_areas[unit] = *area;
    // A freshly drawn area is meant to be seen; the setting itself is saved
    // with the next toggle or settings save.
    w->show_work_area = true;
    refresh_area_graphics();
    update_area_button_state();
    if (w->unit_list_widget) {
        w->unit_list_widget->update_area_selection_mode_visuals(false, QString());
        w->unit_list_widget->refresh_unit_by_name(unit);
    }
    w->update_area_display_button();
    w->mark_project_dirty();
    set_classify_status(QStringLiteral("msg_auto_classify_area_done"), QStringLiteral("Work area set"));
    if (refresh_assistant_panel_handler) refresh_assistant_panel_handler();
}

void AnalysisController::clear_current_unit_area() {
    CWidget *w = owner;
    const QString unit = w->current_unit;
    w->unit_work_areas.remove(unit);
    w->analysis_area_mode = false;
    if (w->drop_overlay) w->drop_overlay->unsetCursor();
    // Removing the box is enough here, since the unit has no area left to draw.
    clear_area_graphics();
    update_area_button_state();
    if (w->unit_list_widget) {
        w->unit_list_widget->update_area_selection_mode_visuals(false, QString());
        if (!unit.isEmpty()) w->unit_list_widget->refresh_unit_by_name(unit);
    }
    w->update_area_display_button();
    w->mark_project_dirty();
    set_classify_status(QStringLiteral("msg_auto_classify_area_cleared"), QStringLiteral("Work area cleared (analyzing full screen)"));
    if (refresh_assistant_panel_handler) refresh_assistant_panel_handler();
}

// Rebuilds the box from the stored area. The old box goes first, so there is never more than one,
// and each early return leaves the picture without a box.
void AnalysisController::refresh_area_graphics() {
    CWidget *w = owner;
    clear_area_graphics();
    if (!w->video_item || !w->is_analysis_workspace_tab()) return;
    const auto *area = w->unit_work_areas.find(w->current_unit);
    if (!area) return;
    const QRectF item_rect = w->video_item->boundingRect();
    // Without a width and a height there is nothing to place the area against.
    if (item_rect.isEmpty()) return;
    const std::optional<QRectF> box_rect = qor::vidwork::work_area_box(item_rect, *area);
    if (!box_rect) return;

    // As its child, the box uses the video item's coordinates and follows it when it is moved or
    // scaled.
    auto *box = new QGraphicsRectItem(*box_rect, w->video_item);
    QPen pen(kBoxLine, 2);
    pen.setStyle(Qt::DashLine);
    box->setPen(pen);
    box->setBrush(kBoxFill);
    box->setZValue(kBoxZ);

    // The label belongs to the box, so it is hidden and deleted together with it.
    auto *label = new QGraphicsSimpleTextItem(
        tr_ui(QStringLiteral("btn_auto_classify_area"), QStringLiteral("Work Area")), box);
    QFont font(QStringLiteral("Tahoma"), 9);
    font.setBold(true);
    label->setFont(font);
    label->setBrush(kLabelFill);
    label->setPen(QPen(kLabelOutline));
    // Positions are relative to the box item, which itself sits at the video item's origin. A box
    // whose corner is at (100, 50) gets its label at (104, 54).
    label->setPos(box_rect->topLeft() + QPointF(kLabelOffset, kLabelOffset));

    // The box is built even while the display is switched off; the setting decides only whether it
    // shows.
    box->setVisible(w->show_work_area);
    w->analysis_area_graphics_item = box;
    w->update_area_display_button();
}

void AnalysisController::clear_area_graphics() {
    CWidget *w = owner;
    if (QGraphicsRectItem *box = w->analysis_area_graphics_item) {
        // The shared pointer is cleared before the box is destroyed, so nothing called on the way
        // can reach a deleted item.
        w->analysis_area_graphics_item = nullptr;
        box->hide();
        // removeItem hands ownership back to the caller, which is why the delete below is needed.
        if (QGraphicsScene *s = box->scene()) s->removeItem(box);
        delete box;
    }
    // The repaints run even when there was no box.
    if (w->video_item) w->video_item->update();
    if (w->scene) w->scene->update();
    if (w->gv && w->gv->viewport()) w->gv->viewport()->update();
    w->update_area_display_button();
}

// Derives the button's look from the mode flag, the current unit and the stored areas, so it has
// to be called after a change to one of them.
void AnalysisController::update_area_button_state() {
    QPushButton *b = owner->btn_auto_classify_area;
    if (!b) return;
    const QString tip = tr_ui(QStringLiteral("tip_auto_classify_area"),
                              QStringLiteral("Drag over the work area to ignore background motion. Click to clear."));
    // Area mode is tested first: a unit that already has an area shows "Cancel" while a new one is
    // being drawn, and "Clear Area" once the mode has ended.
    if (owner->analysis_area_mode) {
        b->setText(tr_ui(QStringLiteral("btn_auto_classify_area_active"), QStringLiteral("Cancel")));
        b->setToolTip(tr_ui(QStringLiteral("msg_auto_classify_area_hint"),
                            QStringLiteral("Drag a box over the work area on the video.")));
    } else if (owner->unit_work_areas.contains(owner->current_unit)) {
        b->setText(tr_ui(QStringLiteral("btn_auto_classify_area_clear"), QStringLiteral("Clear Area")));
        b->setToolTip(tip);
    } else {
        b->setText(tr_ui(QStringLiteral("btn_auto_classify_area"), QStringLiteral("Work Area")));
        b->setToolTip(tip);
    }
}
