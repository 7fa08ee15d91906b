#pragma once
// One work element of a unit: the ten fields the work table shows.
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <optional>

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

// Field defaults of a normalised row.
inline const QString kDefaultProcess = QStringLiteral("Process");
inline const QString kDefaultWorkElement = QStringLiteral("Work");
inline const QString kDefaultUnitMotion = QStringLiteral("Movement");
inline const QString kDefaultType = QStringLiteral("VA");

struct WorkRow {
    bool valid = true;
    QString unit;
    QString process = kDefaultProcess;
    int cycle = 0;
    QString work_element = kDefaultWorkElement;
    QString unit_motion = kDefaultUnitMotion;
    double start = 0.0;
    double end = 0.0;
    double interval = 0.0;
    QString type = kDefaultType;

    bool operator==(const WorkRow &o) const = default;

    // The field at a column as a variant (bool, QString, int or double), and
    // the generic list form of the whole row.
    QVariant field(int col) const;
    QVariantList toList() const;
};

// A unit's rows. Implicitly shared: a snapshot for the autosave, an undo
// point or a save copies a pointer, and the rows are copied only when the
// store is edited while a snapshot still holds them. A worker may read its
// copy while the window edits its own.
using WorkRows = QList<WorkRow>;

// The value class a row's type names: "VA", "BVA" or "NVA" when its text,
// trimmed and upper-cased, is one of them ("va", " Nva "), else empty. The
// type itself is kept as written; every reader that classifies by type asks
// this.
QString work_type_class(const QString &type);

// Whether a row is already in the form normalize_unit_row gives, so that
// normalising it would change nothing.
bool is_normal_unit_row(const WorkRow &row);

// Turns a stored row of any accepted shape into the ten-field form:
//  7 fields  [process, cycle, work element, unit motion, start, interval, type]
//  8 fields  [unit marker, process, cycle, work element, unit motion, start, interval, type]
//  9 fields  [unit marker, process, cycle, work element, unit motion, start, end, interval, type]
//  any other length: leading fields of the ten-field form, completed with the
//  defaults or cut after the tenth.
// A null variant is an absent value and a double NaN the missing-value marker;
// both take the field's default. Numbers that cannot be read (or read as
// nan/inf) become 0.0. Texts are trimmed; an empty process, work element,
// unit motion or type takes its default, the unit marker may stay empty.
WorkRow normalize_unit_row(const QVariantList &row);
// The same rules applied to a row already in typed form (texts trimmed and
// defaulted, non-finite times replaced by 0.0).
WorkRow normalize_unit_row(const WorkRow &row);

// Reading helpers shared by the row readers.
// A number from a variant: bools and integers as numbers, texts parsed as
// decimals; null, NaN markers, non-finite values and anything else give nullopt.
std::optional<double> read_row_real(const QVariant &v);
// The valid-flag rule: a bool as is; otherwise the trimmed lower-cased text is
// false exactly when empty or one of "0", "no", "off", "false".
bool read_valid_flag(const QVariant &v);

} // namespace qor

// Five texts and plain numbers: moved in memory as bytes.
Q_DECLARE_TYPEINFO(qor::WorkRow, Q_RELOCATABLE_TYPE);
