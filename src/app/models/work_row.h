#pragma once
// One work element of a unit: the ten fields the work table shows.
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace qor {

// Column positions of a work row (and of the work table).
enum : int {
    COL_VALID = 0,
    COL_UNIT = 1,
    COL_PROCESS = 2,
    COL_CYCLE = 3,
    COL_WORK_ELEMENT = 4,
    COL_UNIT_MOTION = 5,
    COL_START = 6,
    COL_END = 7,
    COL_INTERVAL = 8,
    COL_TYPE = 9,
};
inline constexpr int ROW_FIELD_COUNT = 10;

struct WorkRow {
    bool valid = false;
    QString unit;
    QString process;
    int cycle = 0;
    QString work_element;
    QString unit_motion;
    double start = 0.0;
    double end = 0.0;
    double interval = 0.0;
    QString type = QStringLiteral("VA");

    bool operator==(const WorkRow &o) const = default;
};

} // namespace qor
