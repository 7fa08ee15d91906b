/*
 * Two stateless conversions: the caller supplies the coordinate mappings, and fractions are
 * relative to the item's rectangle, so a box can be rebuilt at another item size.
 */
#include "app/vidwork/work_area.h"

#include <algorithm>

namespace qor::vidwork {

namespace {
double unit_clamp(double v) { return std::max(0.0, std::min(1.0, v)); }
} // namespace

std::optional<std::array<double, 4>> work_area_from_drag(
    const QRect &drag, const std::function<QPointF(const QPoint &)> &overlay_to_scene, const QRectF &item_scene_rect,
    const std::function<QPointF(const QPointF &)> &scene_to_item, const QRectF &item_rect) {
    const QRect r = drag.normalized();
    if (r.width() < MIN_AREA_DRAG_PIXELS || r.height() < MIN_AREA_DRAG_PIXELS) return std::nullopt;
    // Guards the divisions below; the negated form also rejects NaN.
    if (!(item_rect.width() > 0.0) || !(item_rect.height() > 0.0)) return std::nullopt;
    // QRect::bottomRight() lies one pixel inside the edge, so the far corner is top-left plus
    // size: left 10 and width 20 give 30, not 29.
    const QRectF in_scene = QRectF(overlay_to_scene(r.topLeft()), overlay_to_scene(r.topLeft() + QPoint(r.width(), r.height())))
                                .normalized();
    const QRectF clipped = in_scene.intersected(item_scene_rect);
    if (clipped.isEmpty()) return std::nullopt;
    // The mapping may swap corners or round past the edge, hence the second normalize and clip.
    const QRectF in_item =
        QRectF(scene_to_item(clipped.topLeft()), scene_to_item(clipped.bottomRight())).normalized().intersected(item_rect);
    if (in_item.isEmpty()) return std::nullopt;
    // With an item from 0 to 200, a box from 50 to 150 gives x 0.25 and w 0.5.
    return std::array<double, 4>{unit_clamp((in_item.left() - item_rect.left()) / item_rect.width()),
                                 unit_clamp((in_item.top() - item_rect.top()) / item_rect.height()),
                                 unit_clamp(in_item.width() / item_rect.width()),
                                 unit_clamp(in_item.height() / item_rect.height())};
}

std::optional<QRectF> work_area_box(const QRectF &item_rect, const std::array<double, 4> &area) {
    // Fractions are not clamped here: values outside 0..1 can give a box beyond the picture.
    const QRectF box = QRectF(item_rect.left() + area[0] * item_rect.width(), item_rect.top() + area[1] * item_rect.height(),
                              area[2] * item_rect.width(), area[3] * item_rect.height())
                           .normalized();
    if (!(box.width() > 0.0) || !(box.height() > 0.0)) return std::nullopt;
    return box;
}

} // namespace qor::vidwork
