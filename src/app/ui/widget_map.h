#pragma once
// Named widgets of a page or panel, in the order the builder made them.
// Builders return one of these; the window keeps it and reaches single
// widgets by key.
#include "app/models/ordered_map.h"

#include <QObject>
#include <QString>

namespace qor {

using WidgetMap = OrderedMap<QString, QObject *>;

// The entry under `key` as a T, or nullptr when absent or of another kind.
template <typename T>
T *widget_of(const WidgetMap &map, const QString &key) {
    const auto *p = map.find(key);
    return p ? qobject_cast<T *>(*p) : nullptr;
}

} // namespace qor
