#pragma once
// The work area's geometry: a dragged rectangle on the video turned into
// fractions [x, y, w, h] of the video picture, and those fractions turned back
// into the box drawn on the picture.
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <array>
#include <functional>
#include <optional>

namespace qor::vidwork {

// Drags narrower or lower than this (overlay pixels) set nothing.
inline constexpr int MIN_AREA_DRAG_PIXELS = 6;

// The drag rectangle (overlay coordinates) as fractions of the video item's
// rectangle: its corners mapped into the scene, clipped to the item's scene
// rectangle, mapped into the item, clipped to the item's rectangle again, and
// taken relative to it, each value within 0..1. nullopt for a drag under 6
// pixels either way or one that misses the picture.
std::optional<std::array<double, 4>> work_area_from_drag(
    const QRect &drag, const std::function<QPointF(const QPoint &)> &overlay_to_scene, const QRectF &item_scene_rect,
    const std::function<QPointF(const QPointF &)> &scene_to_item, const QRectF &item_rect);

// The box of a work area in the item's coordinates; nullopt when it has no size.
std::optional<QRectF> work_area_box(const QRectF &item_rect, const std::array<double, 4> &area);

} // namespace qor::vidwork
