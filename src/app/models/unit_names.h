#pragma once
// Unit names double as workbook sheet names, so every name the program makes
// follows the sheet-name rules, and the names of the workbook's own sheets
// (and a few others that would confuse the readers later) are reserved.
#include "app/models/unit_store.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace qor {

inline constexpr int EXCEL_SHEET_NAME_MAX_LENGTH = 31;
// Backslash, slash, asterisk, question mark, colon and square brackets.
inline const QString EXCEL_SHEET_NAME_INVALID_CHARS = QStringLiteral("\\/*?:[]");

inline const QString kDefaultUnitName = QStringLiteral("unit1");
inline const QString kFallbackUnitName = QStringLiteral("unit0");
inline const QString kAiFallbackUnitName = QStringLiteral("AIUnit");

// The 16 fixed sheet names of the project workbook, in workbook order.
const QStringList &reserved_sheet_names();
// The reserved names less "LOBLayout", for exact-case membership tests.
QStringList get_reserved_unit_names();

// True when the trimmed name may not be used as a unit name because it would
// clash with the workbook or its readers: one of the fixed sheet names
// (compared after full case folding); a name that, folded and stripped of
// blanks and underscores, equals a sheet kind the workbook reader recognises
// (videopath, loblayout, linesettings, processmetadata, unitworkareas); a name
// beginning or ending with an apostrophe; or "Temp" in any case.
bool is_reserved_unit_name(const QString &name);

// Trimmed, non-empty, at most 31 code points, none of the forbidden
// characters. Reserved names are not tested here.
bool is_valid_unit_sheet_name(const QString &name);

// Both rules together: a name the user may type (before uniqueness).
bool is_acceptable_unit_name(const QString &name);

// The names, in input order, that cannot be sheet titles: invalid, reserved,
// or equal after folding (and trimming) to an earlier name. Reported unstripped.
QStringList invalid_unit_sheet_names(const QStringList &unit_names);

// A valid, non-reserved sheet name built from the request: trimmed, forbidden
// characters replaced by "_", cut to 31 code points and trimmed again; the
// fallback when the result is empty or reserved.
QString make_excel_safe_unit_name(const QString &requested, const QString &fallback = kFallbackUnitName);

// The trimmed request when no key of `units` (other than `exclude`) equals it
// after case folding; else the first free "<stem>_<n>", n = 1, 2, ..., whose
// stem is the request cut so that the whole stays within 31 code points.
// Empty text for a blank request.
QString make_unique_unit_name(const UnitStore &store, const QString &requested,
                              const std::optional<QString> &exclude = std::nullopt);

// Restores the order invariants: unit_order holds exactly the keys of units
// (stale names dropped, missing ones appended in key order) and
// unit_line_assignments holds an entry for exactly those units (blank when new).
void sync_unit_order(UnitStore &store);

// Video paths trimmed, empty ones and exact repeats dropped (first kept).
QStringList clean_video_paths(const QStringList &paths);

// The unit name a video file yields: its file name without the last
// extension, trimmed ("unit0" when empty), made sheet-safe and unique.
QString unit_name_for_video(const UnitStore &store, const QString &video_path);

// Creates one unit per path of clean_video_paths(paths): empty rows, the
// trimmed path as its video, rotation 0, the end of unit_order, a blank
// placement. The first new unit becomes current. Returns the new names in
// order (empty when nothing was added and nothing changed).
QStringList create_units_from_videos(UnitStore &store, const QStringList &paths);

// How a unit for a single dropped video was found.
enum class ReadyUnit { Current, FirstInOrder, CreatedDefault };
struct ReadyUnitResult {
    QString name;
    ReadyUnit how = ReadyUnit::Current;
};
// The unit that receives a single dropped video: the current unit when it
// exists; else the first of unit_order, made current; else a new empty
// "unit1" (no video, rotation 0, blank placement), made current.
ReadyUnitResult ensure_unit_for_video_open(UnitStore &store);

} // namespace qor
