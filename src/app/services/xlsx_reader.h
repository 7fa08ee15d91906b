#pragma once
// A small reader of xlsx workbooks: every worksheet as a table of cell values.
// The zip library unpacks the parts and Qt's XML stream reader walks them.
// Written because the spreadsheet libraries of the platform refuse or misread
// files that common writers produce (absolute relationship targets, cached
// formula values).
#include "app/services/archive_limits.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qor {

// A file the reader cannot turn into tables. Format: the file is not an xlsx
// workbook at all (not a zip archive, or a zip without a workbook part, such
// as an older .xls file); Io: the file cannot be opened or its parts are
// damaged (truncated archive, bad checksum, broken XML).
// TooLarge: a part unpacks to more than the archive limits allow a document
// part (refusal() says which).
class XlsxReadError : public std::runtime_error {
public:
    enum class Kind { Format, Io, TooLarge };
    XlsxReadError(Kind kind, const std::string &message) : std::runtime_error(message), kind_(kind) {}
    XlsxReadError(const ArchiveRefusal &refusal, const std::string &message)
        : std::runtime_error(message), kind_(Kind::TooLarge), refusal_(refusal) {}
    Kind kind() const { return kind_; }
    const std::optional<ArchiveRefusal> &refusal() const { return refusal_; }

private:
    Kind kind_;
    std::optional<ArchiveRefusal> refusal_;
};

// One worksheet. Cell values are null (missing), bool, qlonglong (a number
// with an integral value), double or QString; types are kept cell by cell.
struct XlsxSheet {
    QString name;
    // Row 1 as written, as text ("" for a blank cell); one entry per column.
    QStringList header;
    // The column names made from row 1: a blank header is "Unnamed: k" (k the
    // 0-based column), a repeated one gets ".1", ".2", ... .
    QStringList columns;
    // Rows 2 onwards, each exactly as wide as `columns`; trailing rows without
    // a value are dropped, blank rows between values kept.
    std::vector<QVariantList> rows;
    // The sheet row (1-based) the header came from; rows[i] is sheet row
    // header_row + 1 + i.
    int header_row = 1;
    // Formula cells of the data rows that carry no calculated value (read as
    // missing): sheet row (1-based) and column (0-based).
    std::vector<std::pair<int, int>> uncached_formulas;
};

// The same sheet with data row `index` as its header: the rows above it and
// it leave the data, and the columns are named from it.
XlsxSheet rebase_xlsx_sheet(const XlsxSheet &sheet, size_t index);

// Cells whose number format shows a time of day or a duration (such as
// mm:ss.0 or [h]:mm:ss) read as seconds: their value is a fraction of a day.
// Every worksheet in workbook order (chart sheets and other sheet kinds are
// skipped). Throws XlsxReadError.
std::vector<XlsxSheet> read_xlsx_sheets(const QString &path);

// Decodes the _xHHHH_ escapes that xlsx text uses for control characters.
QString decode_xlsx_escapes(const QString &text);

// The text of a cell value: "" for missing, ints in decimal, reals in their
// shortest round-trip form ("1.5", "3.0"), booleans "True"/"False".
QString xlsx_cell_text(const QVariant &value);

} // namespace qor
