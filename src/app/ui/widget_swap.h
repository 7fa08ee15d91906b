#pragma once
// Putting a new widget in the place of a widget made by a form or a builder.
class QLayout;
class QWidget;

namespace qor {
// Copies object name, size policy, minimum and maximum size from `old_widget`
// to `replacement`, puts `replacement` in the old one's place inside `layout`
// (searched recursively), detaches the old widget and schedules its deletion.
// Returns false (and leaves both untouched) when the old widget is not in the layout.
bool swap_widget_in_layout(QLayout *layout, QWidget *old_widget, QWidget *replacement);
// The layout (at any depth below the old widget's parent) that holds it, or nullptr.
QLayout *layout_holding(QWidget *widget);
} // namespace qor
