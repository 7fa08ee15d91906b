#pragma once
// The HTML dashboard written beside every exported workbook: one dataset
// computed from the document, embedded in a self-contained page whose own
// script draws the cards, charts and tables with Plotly.
#include "app/models/unit_store.h"
#include "app/json_io.h"

#include <QByteArray>
#include <QString>

namespace qor {

using ojson = nlohmann::ordered_json;

// Plotly 2.35.2: the copy the page loads from its own folder, the address it
// falls back to, and the hash of that exact file.
extern const char *const kPlotlyFileName;
extern const char *const kPlotlyScriptUrl;
extern const char *const kPlotlyIntegrity;

// The chart library as the program ships it.
const QByteArray &dashboard_chart_library();
// Puts the chart library into `folder` unless an equal copy is already there;
// true when the file was (re)written. Errors of the write propagate.
bool write_dashboard_chart_library(const QString &folder);

// The workbook path without its last extension, then "_dashboard.html".
QString dashboard_output_path(const QString &excel_path);

// One unit's record (19 fields) from its rows.
ojson dashboard_unit_record(const UnitStore &store, const QString &unit_name);
// The project totals (12 fields) over the unit records.
ojson dashboard_totals(const ojson &unit_records);
// {"unit", "html"}: the report order's non-blank reports, then the rest.
ojson dashboard_ai_reports(const UnitStore &store);
// The five-key dataset; `lob` is the {"overall": ...} mapping.
ojson dashboard_dataset(const UnitStore &store, const ojson &lob, const QString &generated_at);

// JSON that is safe inside a script element: & < > U+2028 U+2029 escaped.
QString serialize_dashboard_dataset(const ojson &dataset);
QString dashboard_html_template();
QString build_dashboard_html(const ojson &dataset, const QString &source_excel_name);

// Builds and writes the page beside the workbook (atomically, UTF-8), with
// the chart library beside it; returns the page's path. Errors of the page's
// write propagate; without the library file the page falls back to the
// address.
QString write_dashboard_page(const QString &excel_path, const ojson &dataset);

} // namespace qor
