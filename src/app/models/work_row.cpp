/*
 * Turns stored rows of mixed length and variant type into WorkRow values with trimmed texts and
 * finite numbers, and hands the fields back by column. The list form of normalize_unit_row first
 * rearranges its input into the ten-column layout, then reads each column through the small
 * helpers above it, which rest on read_row_real for numbers and py::strip for texts. The typed
 * form gives the same result for a row that already has C++ types. is_normal_unit_row tests for
 * rows this cleaning would leave alone, so a changed rule has to be changed in all three places.
 */
#include "app/models/work_row.h"

#include "app/pyvalues.h"

#include <QMetaType>
#include <cmath>
#include <limits>

namespace qor {

namespace {

// Only a variant that holds a float or double can be a NaN marker. The text "nan" counts as
// present: it reads as 0.0 in a number column and stays "nan" in a text column.
bool is_missing(const QVariant &v) {
    if (!v.isValid() || v.isNull()) return true;
    const int id = v.typeId();
    if (id == QMetaType::Double) return std::isnan(v.toDouble());
    if (id == QMetaType::Float) return std::isnan(v.toFloat());
    return false;
}

// Values other than strings get Python's spelling, so true reads as "True" and 2.0 as "2.0". An
// invalid variant would read as "None", which is why callers that want a default ask is_missing
// first.
QString read_text(const QVariant &v) {
    if (v.typeId() == QMetaType::QString) return py::strip(v.toString());
    return py::strip(py::str(v));
}

QString text_or_default(const QVariant &v, const QString &def) {
    if (is_missing(v)) return def;
    const QString t = read_text(v);
    return t.isEmpty() ? def : t;
}

double real_or_zero(const QVariant &v) {
    if (is_missing(v)) return 0.0;
    return read_row_real(v).value_or(0.0);
}

int cycle_of(const QVariant &v) {
    if (is_missing(v)) return 0;
    const auto r = read_row_real(v);
    if (!r) return 0;
    // The fraction is cut toward zero: 2.9 gives 2 and -2.9 gives -2. The range is tested on the
    // wide integer before the cast, so 3000000000 gives 0 instead of a wrapped number.
    const auto t = py::trunc_int(*r);
    if (!t || *t > std::numeric_limits<int>::max() || *t < std::numeric_limits<int>::min()) return 0;
    return static_cast<int>(*t);
}

QString clean_text(const QString &s, const QString &def) {
    const QString t = py::strip(s);
    return t.isEmpty() ? def : t;
}

double finite_or_zero(double x) { return std::isfinite(x) ? x : 0.0; }

// strip() would leave the text as it is.
bool is_stripped(const QString &s) {
    return s.isEmpty() || (!py::is_space(s.front().unicode()) && !py::is_space(s.back().unicode()));
}

// clean_text() would leave the text as it is.
bool is_clean_text(const QString &s) { return !s.isEmpty() && is_stripped(s); }

} // namespace

QString work_type_class(const QString &type) {
    static const QString classes[] = {QStringLiteral("VA"), QStringLiteral("BVA"), QStringLiteral("NVA")};
    const QString t = py::strip(type);
    for (const QString &c : classes)
        if (t.compare(c, Qt::CaseInsensitive) == 0) return c;
    return QString();
}

bool is_normal_unit_row(const WorkRow &r) {
    // The unit may be empty and need only be trimmed, while the other texts have defaults and so
    // must hold something. The valid flag and the cycle are not tested, as normalising copies them
    // unchanged.
    return is_stripped(r.unit) && is_clean_text(r.process) && is_clean_text(r.work_element) &&
           is_clean_text(r.unit_motion) && is_clean_text(r.type) && std::isfinite(r.start) && std::isfinite(r.end) &&
           std::isfinite(r.interval);
}

std::optional<double> read_row_real(const QVariant &v) {
    if (!v.isValid() || v.isNull()) return std::nullopt;
    double x = 0.0;
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? 1.0 : 0.0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float: x = v.toDouble(); break;
    case QMetaType::QString: {
        // parse_float strips white space itself, so " 3.5 " reads as 3.5.
        const auto p = py::parse_float(v.toString());
        if (!p) return std::nullopt;
        x = *p;
        break;
    }
    case QMetaType::QByteArray: {
        const auto p = py::parse_float(QString::fromUtf8(v.toByteArray()));
        if (!p) return std::nullopt;
        x = *p;
        break;
    }
    default: return std::nullopt;
    }
    // Guards the float and double variants, which can hold NaN or infinity.
    if (!std::isfinite(x)) return std::nullopt;
    return x;
}

bool read_valid_flag(const QVariant &v) {
    // Other types are judged by their text, so an integer 0 reads as "0" and is false.
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    const QString t = read_text(v).toLower();
    return !(t.isEmpty() || t == QLatin1String("0") || t == QLatin1String("no") ||
             t == QLatin1String("off") || t == QLatin1String("false"));
}

WorkRow normalize_unit_row(const QVariantList &input) {
    QVariantList r = input;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Older shapes, recognised by their length before anything else changes.
    auto read_time = [&](const QVariant &v) -> QVariant {
        // A missing-value marker stays missing; anything unreadable reads as 0.0.
        if (v.isValid() && !v.isNull() && is_missing(v)) return QVariant(nan);
        // An absent start counts as 0.0, so with an interval of 2.5 the derived end is 2.5.
        return QVariant(read_row_real(v).value_or(0.0));
    };
    if (r.size() == 7 || r.size() == 8) {
        // The shift past the leading unit marker: the start is at index 4 of seven fields and at
        // index 5 of eight.
        const int off = r.size() == 8 ? 1 : 0;
        const QVariant unit = off ? r[0] : QVariant(QString());
        const QVariant start = read_time(r[off + 4]);
        const QVariant interval = read_time(r[off + 5]);
        // These shapes store no end, so 10 and 2.5 give 12.5. A NaN end is taken as missing
        // further down and becomes 0.0.
        const double end = start.toDouble() + interval.toDouble(); // NaN when either is missing
        r = QVariantList{true,          unit,          r[off + 0], r[off + 1], r[off + 2],
                         r[off + 3],    start,         QVariant(end), interval, r[off + 6]};
    } else if (r.size() == 9) {
        r.prepend(true);
    }
    while (r.size() < ROW_FIELD_COUNT) r.append(QVariant());
    // From here each COL_ index is in range. Cells added by the padding are invalid variants,
    // which the readers below turn into defaults.
    if (r.size() > ROW_FIELD_COUNT) r = r.mid(0, ROW_FIELD_COUNT);

    WorkRow out;
    // An absent flag means valid, so it must be caught before read_valid_flag.
    out.valid = is_missing(r[COL_VALID]) ? true : read_valid_flag(r[COL_VALID]);
    out.unit = is_missing(r[COL_UNIT]) ? QString() : read_text(r[COL_UNIT]);
    out.process = text_or_default(r[COL_PROCESS], kDefaultProcess);
    out.cycle = cycle_of(r[COL_CYCLE]);
    out.work_element = text_or_default(r[COL_WORK_ELEMENT], kDefaultWorkElement);
    out.unit_motion = text_or_default(r[COL_UNIT_MOTION], kDefaultUnitMotion);
    out.start = real_or_zero(r[COL_START]);
    out.end = real_or_zero(r[COL_END]);
    out.interval = real_or_zero(r[COL_INTERVAL]);
    out.type = text_or_default(r[COL_TYPE], kDefaultType);
    return out;
}

WorkRow normalize_unit_row(const WorkRow &row) {
    WorkRow out;
    out.valid = row.valid;
    out.unit = py::strip(row.unit);
    out.process = clean_text(row.process, kDefaultProcess);
    out.cycle = row.cycle;
    out.work_element = clean_text(row.work_element, kDefaultWorkElement);
    out.unit_motion = clean_text(row.unit_motion, kDefaultUnitMotion);
    out.start = finite_or_zero(row.start);
    out.end = finite_or_zero(row.end);
    out.interval = finite_or_zero(row.interval);
    out.type = clean_text(row.type, kDefaultType);
    return out;
}

QVariant WorkRow::field(int col) const {
    switch (col) {
    case COL_VALID: return valid;
    case COL_UNIT: return unit;
    case COL_PROCESS: return process;
    case COL_CYCLE: return cycle;
    case COL_WORK_ELEMENT: return work_element;
    case COL_UNIT_MOTION: return unit_motion;
    case COL_START: return start;
    case COL_END: return end;
    case COL_INTERVAL: return interval;
    case COL_TYPE: return type;
    default: return {};
    }
}

QVariantList WorkRow::toList() const {
    QVariantList out;
    out.reserve(ROW_FIELD_COUNT);
    // The order is that of the COL_ positions, and ten fields match none of the older shapes, so
    // normalize_unit_row can read the list back without rearranging it.
    for (int c = 0; c < ROW_FIELD_COUNT; ++c) out.append(field(c));
    return out;
}

} // namespace qor
