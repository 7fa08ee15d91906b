#pragma once
// Reading project workbooks back: the sheets the workbook writer makes, in
// any of the three header languages, their older layouts and plain work tables
// made by hand. The entry points are members of ExcelService (excel_service.h);
// this header adds the small helpers the tests pin down.
#include "app/services/excel_service.h"
#include "app/services/xlsx_reader.h"

namespace qor {

// The same reading over tables already in memory (read_workbook reads the
// file and calls this).
ExcelWorkbookData read_workbook_sheets(const std::vector<XlsxSheet> &sheets, int row_field_count,
                                       const UnitCellRowNormalizer &normalize_unit_row,
                                       const TargetTypeNormalizer &normalize_ai_target_type);

// The user's text of a note (translated).
QString workbook_read_note_text(const WorkbookReadNote &note);

// The sheet rows as a short list: "2-8, 11".
QString format_sheet_rows(const QList<int> &rows);

} // namespace qor
