#pragma once
// The whole document as one plain record. Every file road goes through it: a
// save copies the window's stores into a ProjectState, a load applies one back.
// The record owns its containers; it never shares them with the window.
#include "app/json_io.h"
#include "app/models/ordered_map.h"
#include "app/models/unit_store.h"
#include "app/models/work_row.h"

#include <QSet>
#include <QString>
#include <QVariant>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

namespace qor {

using ojson = nlohmann::ordered_json;

// line -> model -> sections, in display order.
using LineSettingsCatalog = OrderedMap<QString, OrderedMap<QString, QStringList>>;
// The eleven LOB tab settings as texts, keyed by setting name.
using LobSettings = OrderedMap<QString, QString>;
// One LOB segment's place in a lane: key, source_unit, assigned_unit,
// order_index, work_element, unit_motion, start, interval, type. Kept whole.
using LobLayoutRow = ojson;
using LobLayoutRows = std::vector<LobLayoutRow>;

struct ProjectState {
    OrderedMap<QString, WorkRows> units;
    OrderedMap<QString, QString> video_paths;
    OrderedMap<QString, int> video_rotations;
    QStringList unit_order;
    LineSettingsCatalog line_settings_catalog;
    OrderedMap<QString, LineAssignment> unit_line_assignments;
    OrderedMap<QString, QStringList> lob_filter_states;
    LobSettings lob_settings;
    QStringList ai_video_paths;
    // Range entries grouped under the unit on whose video they were drawn;
    // each entry is a JSON object kept exactly as the AI workflow made it.
    OrderedMap<QString, std::vector<ojson>> ai_unit_ranges;
    std::vector<ojson> ai_part_labels;
    OrderedMap<QString, QString> ai_reports;
    QStringList ai_report_order;
    OrderedMap<QString, QString> ai_analysis_timestamps;
    QStringList ai_unchecked_units;
    QStringList ai_unchecked_ranges;
    OrderedMap<QString, bool> ai_cycle_classified;
    OrderedMap<QString, int> ai_representative_cycles;
    OrderedMap<QString, QString> process_descriptions;
    OrderedMap<QString, std::array<double, 4>> unit_work_areas;

    bool operator==(const ProjectState &o) const = default;
};

// What the workbook reader returns.
// Something a workbook read left out or could not read as it stands, for the
// user to hear of.
struct WorkbookReadNote {
    enum class Kind {
        SheetSkipped,           // a sheet without the work-table header: not a process
        HiddenSheetRead,        // a hidden sheet read as a process
        UncachedFormulas,       // formula cells without a calculated value, read as empty
        UncachedTimesWorkedOut, // the same in Start or End, worked out from the rows above
        DateTimesAsTimeOfDay,   // date-time cells in a time column, read as their time of day
        DecimalCommas,          // numbers written as text with a decimal comma, read as numbers
        UnreadableNumbers,      // texts in a number column that are no number, read as 0
    };
    Kind kind = Kind::SheetSkipped;
    QString sheet;
    QString column;    // the column's header (the cell kinds)
    QList<int> rows;   // the sheet rows, ascending (the cell kinds)
    bool operator==(const WorkbookReadNote &o) const = default;
};

struct ExcelWorkbookData {
    ProjectState project_state;
    LobLayoutRows lob_layout_rows;
    std::vector<WorkbookReadNote> read_notes;
    bool operator==(const ExcelWorkbookData &o) const = default;
};

// What the project file reader returns; metadata is the file's metadata
// object (key -> decoded value, in the file's order).
struct ProjectDatabaseData {
    ProjectState project_state;
    LobLayoutRows lob_layout_rows;
    ojson metadata = ojson::object();
    bool operator==(const ProjectDatabaseData &o) const = default;
};

// ---- LOB settings -------------------------------------------------------

enum class LobSettingKind { Real, Integer, Flag };

struct LobSettingSpec {
    const char *key;
    const char *control;      // object name of the LOB tab widget
    LobSettingKind kind;
    const char *missing_value; // text stored when the control does not exist
    double default_value;     // what a reset puts into the control (flags: 0/1)
};

// The eleven settings in the order they are built and applied.
const std::array<LobSettingSpec, 11> &lob_setting_specs();
// Text of a control's value: reals with two decimals, integers as decimal text,
// flags "1"/"0".
QString lob_setting_text(LobSettingKind kind, double value);
// Reading a stored text back. Real and integer settings: empty text counts as
// 0, unreadable text gives nullopt (the control stays as it is); integers are
// truncated toward zero.
std::optional<double> lob_setting_real(const QString &text);
std::optional<long long> lob_setting_integer(const QString &text);
// "true", "yes", "on" (any case, blanks around) or a non-zero number check.
bool lob_setting_flag(const QString &text);
// A settings mapping with every control missing ("0.00", "0", ...).
LobSettings lob_settings_when_missing();

// ---- Conversions between the window's stores and the record ------------

// A set as the record keeps it: sorted by code point.
QStringList sorted_code_point(const QSet<QString> &values);
QStringList sorted_code_point(const QStringList &values);
// Filter selections as the snapshot stores them: every key of the window's
// mapping, texts trimmed, empty ones dropped, sorted by code point.
OrderedMap<QString, QStringList> lob_filters_to_record(const OrderedMap<QString, QSet<QString>> &window_filters);
// Filter selections as the apply restores them: exactly line, model, section,
// each a set of trimmed non-empty texts; other keys are ignored.
OrderedMap<QString, QSet<QString>> lob_filters_from_record(const OrderedMap<QString, QStringList> &record_filters);

// Snapshot of the unit-store part of the document: units in unit order (rows
// shared with the store as it holds them; names without rows get no entry),
// the video mappings over the order plus every name the video stores know,
// and copies of the per-unit stores. Fields the unit store does not hold stay
// empty for the caller. Sharing the rows makes a snapshot of any size a copy
// of a few pointers; the writers normalise each row as they write it
// (normal_rows), so the files hold what a normalised snapshot would.
ProjectState snapshot_unit_store(const UnitStore &store);
// The same in its parts: the units it holds (unit order without repeats,
// names without rows left out), their rows, and everything else (`units`
// empty).
QStringList snapshot_unit_names(const UnitStore &store);
OrderedMap<QString, WorkRows> snapshot_units(const UnitStore &store);
ProjectState snapshot_unit_store_without_rows(const UnitStore &store);
// Rows passed through normalize_unit_row; the same list, not a copy, when
// every row already is in that form.
WorkRows normal_rows(const WorkRows &rows);
// Replaces the unit-store fields of `store` with the record's (rows taken as
// the record holds them: the readers normalise every row they hand out; every
// unit given an empty path and rotation 0 when the record has none).
// current_unit and the unit-order sync are left to the caller.
void apply_unit_store(const ProjectState &state, UnitStore &store);

// The window keeps AI unit ranges as variants (unit -> list of entry maps);
// the record keeps them as JSON entries per unit.
OrderedMap<QString, std::vector<ojson>> ai_ranges_to_record(const QVariantMap &ranges);
QVariantMap ai_ranges_from_record(const OrderedMap<QString, std::vector<ojson>> &ranges);

} // namespace qor
