#pragma once
// The project workbook: one .xlsx file with every unit's work rows, the video
// settings, two summaries, the AI stores, the line settings, the LOB layout
// rows and a formatted LOB Analysis report whose figures are formulas over
// the layout rows. ExcelService keeps no state and knows no window.
#include "app/models/project_state.h"
#include "app/models/unit_names.h"
#include "app/models/work_row.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>
#include <stdexcept>

namespace qor {

// A failure of the workbook library or of the post-pass over its file.
class WorkbookWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised before anything is created when unit names cannot be sheet titles.
class InvalidUnitSheetNamesError : public std::runtime_error {
public:
    explicit InvalidUnitSheetNamesError(const QStringList &names);
    QStringList names;
};

using UnitRowNormalizer = std::function<WorkRow(const WorkRow &)>;
using TargetTypeNormalizer = std::function<QString(const QVariant &)>;
// The row normaliser as the workbook reader calls it: a row of cell values.
using UnitCellRowNormalizer = std::function<WorkRow(const QVariantList &)>;

class XlsxSheet;

// A workbook that reads but holds nothing the program can use; what() is
// "invalid_qor_excel".
class WorkbookFormatError : public std::runtime_error {
public:
    WorkbookFormatError() : std::runtime_error("invalid_qor_excel") {}
};

class ExcelService {
public:
    static inline const QString AI_VIDEO_SHEET_NAME = QStringLiteral("AIVideoList");
    static inline const QString AI_UNIT_RANGE_SHEET_NAME = QStringLiteral("AIUnitRanges");
    static inline const QString AI_PART_LABEL_SHEET_NAME = QStringLiteral("AIPartLabels");
    static inline const QString AI_REPORT_SHEET_NAME = QStringLiteral("AIReports");
    static inline const QString AI_TIMESTAMPS_SHEET_NAME = QStringLiteral("AITimestamps");
    static inline const QString AI_CHECKED_SHEET_NAME = QStringLiteral("AIChecked");
    static inline const QString AI_RANGE_CHECKED_SHEET_NAME = QStringLiteral("AIRangeChecked");
    static inline const QString LOB_LAYOUT_SHEET_NAME = QStringLiteral("LOBLayout");
    static inline const QString LOB_ANALYSIS_SHEET_NAME = QStringLiteral("LOB Analysis");
    static inline const QString LINE_SETTINGS_SHEET_NAME = QStringLiteral("LineSettings");
    static inline const QString PROCESS_METADATA_SHEET_NAME = QStringLiteral("ProcessMetadata");
    static inline const QString UNIT_WORK_AREAS_SHEET_NAME = QStringLiteral("UnitWorkAreas");
    static inline const QString AI_ANALYSIS_SESSION_KEY = QStringLiteral("__ai_analysis__");
    // Longest report piece per "AIReports" row.
    static constexpr int AI_REPORT_CHUNK_LENGTH = 30000;

    static bool is_valid_unit_sheet_name(const QString &unit_name) { return qor::is_valid_unit_sheet_name(unit_name); }
    static QStringList invalid_unit_sheet_names(const QStringList &unit_names) {
        return qor::invalid_unit_sheet_names(unit_names);
    }
    static QSet<QString> reserved_sheet_names();

    // Writes the whole workbook through a temporary sibling that replaces
    // `path` only once complete. Throws InvalidUnitSheetNamesError before
    // anything is written, WorkbookWriteError or AtomicWriteError otherwise.
    static void write_project_workbook(const QString &path, const ProjectState &project_state,
                                       const QStringList &headerlabels, const UnitRowNormalizer &normalize_unit_row,
                                       const TargetTypeNormalizer &normalize_ai_target_type, int col_valid,
                                       int col_cycle, int col_interval, int col_type,
                                       const LobLayoutRows &lob_layout_rows);

    // Reads a project workbook (any header language, the older layouts and
    // hand-made work tables) into a record and the LOB layout rows; changes
    // nothing else (workbook_reader.cpp). Throws XlsxReadError for a file
    // that is not a readable xlsx workbook, WorkbookFormatError for one
    // without usable sheets.
    static ExcelWorkbookData read_workbook(const QString &path, int row_field_count,
                                           const UnitCellRowNormalizer &normalize_unit_row,
                                           const TargetTypeNormalizer &normalize_ai_target_type);
    // The work-row field a column header names, in any of the three languages.
    static std::optional<QString> _canonical_header_name(const QString &col_header);
    // The normalised work rows of one unit sheet (first column as written).
    // What the reading changed or guessed (date-times, decimal commas, texts
    // that are no number, formulas without a value) goes into `notes`.
    static WorkRows _parse_dataframe_to_unit_rows(const XlsxSheet &sheet, const QString &sheet_name,
                                                  const UnitCellRowNormalizer &normalize_unit_row, int row_field_count,
                                                  std::vector<WorkbookReadNote> *notes = nullptr);
    // A record holding only the AI stores read from the seven AI sheets.
    static ProjectState _read_ai_analysis_data_from_sheets(const std::vector<XlsxSheet> &sheets,
                                                           const TargetTypeNormalizer &normalize_ai_target_type);

    // The "Summary1" figure of one unit and metric ("Total", "VA", "BVA", "NVA").
    static double summary_time(const WorkRows &normalized_rows, const QString &metric);
    // A report cut into the pieces of the "AIReports" sheet (one empty piece
    // for an empty report).
    static QStringList report_chunks(const QString &html);
};

// Test seam: runs on the writing thread once the library has written its own
// file (`raw_path`) and before the post-pass makes the workbook of it.
void set_raw_workbook_probe(std::function<void(const QString &raw_path)> probe);

// The export dialog's starting name: the source path with its last extension
// replaced by ".xlsx"; empty without a source.
QString excel_export_suggested_path(const QString &source_path);
// The chosen export name made a workbook name: ".xlsx" in any case stays;
// a spreadsheet or project extension is replaced; any other name (none, or
// a dot inside a name such as "Report v1.2") gets ".xlsx" appended.
QString excel_export_target_path(const QString &chosen_path);

} // namespace qor
