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

// Why a workbook was refused although its parts could be read: a part that
// the workbook lists for two sheets, or more filled cells or rows than one
// read may hold in memory.
struct XlsxRefusal {
    enum class Reason { PartNamedTwice, TooManyCells, TooManyRows };
    Reason reason = Reason::TooManyCells;
    QString part;         // PartNamedTwice: the part
    QStringList sheets;   // PartNamedTwice: the sheets that name it
    qint64 limit = 0;     // TooManyCells, TooManyRows: the limit
};

// A file the reader cannot turn into tables. Format: the file is not an xlsx
// workbook at all (not a zip archive, or a zip without a workbook part, such
// as an older .xls file); Io: the file cannot be opened or its parts are
// damaged (truncated archive, bad checksum, broken XML).
// TooLarge: a part unpacks to more than the archive limits allow a document
// part (refusal() says which). Refused: the workbook is read no further
// (workbook_refusal() says why).
class XlsxReadError : public std::runtime_error {
public:
    enum class Kind { Format, Io, TooLarge, Refused };
    XlsxReadError(Kind kind, const std::string &message) : std::runtime_error(message), kind_(kind) {}
    XlsxReadError(const ArchiveRefusal &refusal, const std::string &message)
        : std::runtime_error(message), kind_(Kind::TooLarge), refusal_(refusal) {}
    XlsxReadError(const XlsxRefusal &refusal, const std::string &message)
        : std::runtime_error(message), kind_(Kind::Refused), workbook_refusal_(refusal) {}
    Kind kind() const { return kind_; }
    const std::optional<ArchiveRefusal> &refusal() const { return refusal_; }
    const std::optional<XlsxRefusal> &workbook_refusal() const { return workbook_refusal_; }

private:
    Kind kind_;
    std::optional<ArchiveRefusal> refusal_;
    std::optional<XlsxRefusal> workbook_refusal_;
};

// The refusal in the user's language.
QString xlsx_refusal_text(const XlsxRefusal &refusal);

// Bounds of one read, summed over all sheets and checked before the memory
// is taken: value cells (merged ranges filled in count too) and sheet rows up
// to the last one holding a value.
inline constexpr qint64 kXlsxMaxCells = 4'000'000;
inline constexpr qint64 kXlsxMaxRows = 4'000'000;

// One cell that holds a value. Values are bool, qlonglong (a number with an
// integral value), double, QString or, for a cell whose number format shows
// a date, QDateTime (UTC, no time zone meant).
struct XlsxCell {
    int col = 0;  // 0-based
    QVariant value;
};
// The cells of a row that hold values, by ascending column: a row costs what
// it holds, wherever its cells lie.
using XlsxRow = std::vector<XlsxCell>;

// One worksheet.
class XlsxSheet {
public:
    QString name;
    // Hidden (or very hidden) in the workbook.
    bool hidden = false;
    // Rows 2 onwards; trailing rows without a value are dropped, blank rows
    // between values kept (empty).
    std::vector<XlsxRow> rows;
    // The sheet row (1-based) the header came from; rows[i] is sheet row
    // header_row + 1 + i.
    int header_row = 1;
    // Formula cells of the data rows that carry no calculated value (read as
    // missing): sheet row (1-based) and column (0-based).
    std::vector<std::pair<int, int>> uncached_formulas;

    // Columns up to the last one that holds a value in any row.
    int width() const { return width_; }
    // Row 1 as written, as text ("" for a blank cell).
    QString header(int col) const;
    // The column names made from row 1: a blank header is "Unnamed: k" (k the
    // 0-based column), a repeated one gets ".1", ".2", ... .
    QString column(int col) const;
    // The cells of row 1 that hold values.
    const XlsxRow &header_cells() const { return header_cells_; }
    // A data cell; a null variant where the cell holds nothing.
    const QVariant &cell(size_t row, int col) const;

    // Builds the sheet from its rows (index 0 is the header row); `first_row`
    // is the sheet row of rows[0].
    static XlsxSheet from_rows(const QString &name, std::vector<XlsxRow> rows, int first_row);

private:
    int width_ = 0;
    XlsxRow header_cells_;
    // Names that are not "Unnamed: k" or that differ from it, by column.
    std::vector<std::pair<int, QString>> names_;
};

// The same sheet with data row `index` as its header: the rows above it and
// it leave the data, and the columns are named from it.
XlsxSheet rebase_xlsx_sheet(const XlsxSheet &sheet, size_t index);

// Every worksheet in workbook order (chart sheets and other sheet kinds are
// skipped). Cells whose number format shows a time of day or a duration
// (such as mm:ss.0 or [h]:mm:ss) read as seconds, their value being a
// fraction of a day; cells whose format shows a date read as date-times. A
// merged range gives its value to every cell it covers, within the rows and
// columns that hold values. Throws XlsxReadError; a part that two sheets name
// and reads past kXlsxMaxCells or kXlsxMaxRows are refused.
std::vector<XlsxSheet> read_xlsx_sheets(const QString &path);

// Decodes the _xHHHH_ escapes that xlsx text uses for control characters.
QString decode_xlsx_escapes(const QString &text);

// The text of a cell value: "" for missing, ints in decimal, reals in their
// shortest round-trip form ("1.5", "3.0"), booleans "True"/"False",
// date-times "2026-12-01 08:00:02" (".500000" after the seconds when they
// have a fraction).
QString xlsx_cell_text(const QVariant &value);

} // namespace qor
