#pragma once
// Data files (project files, bundles, project workbooks) read one by one and
// merged into one record, units with clashing names renamed. The analysis
// controller's Load and Add apply the result to the window; everything here
// is window-free.
#include "app/models/project_state.h"
#include "app/services/archive_limits.h"
#include "app/services/excel_service.h"
#include "app/services/xlsx_reader.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

namespace qor {

// A path whose extension names no data file; what() is
// "unsupported_project_data_file".
class UnsupportedDataFileError : public std::runtime_error {
public:
    UnsupportedDataFileError() : std::runtime_error("unsupported_project_data_file") {}
};

using ProjectDataRead = std::variant<ExcelWorkbookData, ProjectDatabaseData>;
const ProjectState &project_state_of(const ProjectDataRead &read);
const LobLayoutRows &lob_layout_rows_of(const ProjectDataRead &read);

// One file by its extension (any case): .qor and .zip through the project
// reader, then the workbook reader; .xlsx and .xls the other way round. When
// both fail, the error of the reader tried first is thrown again (see
// preferred_read_error).
ProjectDataRead read_project_data_file(const QString &path, const TargetTypeNormalizer &normalize_ai_target_type);

// The refusal of the archive limits that a reader's error carries, if any.
std::optional<ArchiveRefusal> archive_refusal_of(const std::exception_ptr &error);
// The refusal of the workbook reader (a part named twice, too many cells)
// that an error is, if any.
std::optional<XlsxRefusal> workbook_refusal_of(const std::exception_ptr &error);
// Of two readers' errors for one file, the one to report: the first, unless
// only the second is a refusal (of the archive limits or of the workbook
// reader): the user must hear why a file of the second kind was not read.
std::exception_ptr preferred_read_error(const std::exception_ptr &first, const std::exception_ptr &second);

// True for the errors that mean "this file is not one of ours" (shown as the
// format warning naming the file) rather than "this file could not be read".
bool is_data_file_format_error(const std::exception_ptr &error);

// Why a project or data file could not be read, in the user's words, where
// the error or the file tells: a refusal of the archive limits, a save cut
// off, a file that is not a project of ours (not SQLite at all, or SQLite of
// someone else), a project of a newer format, a damaged project, an archive
// holding no project, a workbook in the older Excel format. Nothing when no
// more can be said than that the read failed.
std::optional<QString> data_file_read_reason(const std::exception_ptr &error, const QString &path);

// The trimmed request when unused, else the first free "<name>_1",
// "<name>_2", ... (exact comparison); added to `used`. Empty for a blank request.
QString make_unique_unit_name_in_set(const QString &requested, QSet<QString> &used);

// Merges the source catalog into the target in place (names compared exactly).
void merge_line_settings_catalogs(LineSettingsCatalog &target, const LineSettingsCatalog &source);

struct MergedProjectData {
    ProjectState project_state;
    LobLayoutRows lob_layout_rows;
};

// The base (kept under its own names) and then every read result in order,
// merged into a new record; units of the reads whose names are taken get
// "_1", "_2", ... and every store keyed by or naming them follows.
MergedProjectData merge_workbook_data_list(const std::vector<ProjectDataRead> &reads,
                                           const ProjectState *base = nullptr,
                                           const LobLayoutRows *base_lob_layout_rows = nullptr);

// The label of the loaded files: one path as it is; several as
// "<n> files: a, b, c" and ", +<rest>" beyond three.
QString format_excel_load_label(const QStringList &paths);

} // namespace qor
