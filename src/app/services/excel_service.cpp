/*
 * Exports a project as an xlsx workbook in two stages. Book wraps the library and writes a raw
 * file beside the temporary file; post_pass then copies that archive member by member into the
 * temporary file and rewrites the parts that need whole long texts, forced recalculation, chart
 * values and an exact chart anchor. Unit rows are normalized once and shared by the unit and
 * summary sheets. The LOB layout rows feed the layout sheet, the results stored with the analysis
 * formulas and the chart values, so these three must follow the same rules.
 */
#include "app/services/excel_service.h"

#include "app/pyvalues.h"
#include "app/services/atomic_file_service.h"
#include "app/services/scratch_files.h"
#include "app/test_probe.h"
#include "app/services/lob_service.h"
#include "app/services/zip_archive.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <xlsxwriter.h>

#include <zlib.h>

#include <algorithm>
#include <clocale>
#include <locale.h>
#include <map>
#include <string>
#include <vector>

namespace qor {

InvalidUnitSheetNamesError::InvalidUnitSheetNamesError(const QStringList &bad)
    : std::runtime_error(("Invalid Excel unit sheet name(s): " + bad.join(QStringLiteral(", "))).toStdString()),
      names(bad) {}

namespace {
// The part after the last dot of the file name (without the dot), or empty.
QString last_suffix(const QString &path, qsizetype *dot_at = nullptr) {
    // Both separators count, so a dot in a folder name is not taken for a suffix: in "/a.b/plan"
    // the slash is at 4 and the dot at 2, which gives an empty result.
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1) return QString();  // no dot, or a leading dot of a hidden name
    if (dot_at) *dot_at = dot;
    return path.mid(dot + 1);
}
} // namespace

// Here whatever suffix the source has is replaced, "plan.v2.qor" becoming "plan.v2.xlsx"; a name
// without a suffix gets one appended.
QString excel_export_suggested_path(const QString &source_path) {
    if (source_path.isEmpty()) return QString();
    qsizetype dot = -1;
    if (last_suffix(source_path, &dot).isEmpty()) return source_path + QStringLiteral(".xlsx");
    return source_path.left(dot) + QStringLiteral(".xlsx");
}

// Replaces just the listed suffixes, compared in lower case, and appends to other names so that a
// dot inside a name survives: "plan.CSV" gives "plan.xlsx", "line.v2" gives "line.v2.xlsx", and
// "plan.XLSX" is returned unchanged.
QString excel_export_target_path(const QString &chosen_path) {
    static const QStringList replaced = {"xls", "xlsm", "xlsb", "xltx", "xltm", "csv", "ods", "qor", "zip"};
    qsizetype dot = -1;
    const QString suffix = last_suffix(chosen_path, &dot).toLower();
    if (suffix == QLatin1String("xlsx")) return chosen_path;
    if (replaced.contains(suffix)) return chosen_path.left(dot) + QStringLiteral(".xlsx");
    return chosen_path + QStringLiteral(".xlsx");
}

QSet<QString> ExcelService::reserved_sheet_names() {
    const QStringList &names = qor::reserved_sheet_names();
    return QSet<QString>(names.begin(), names.end());
}

// Rows marked invalid or with a cycle below 1 do not count. "Total" takes rows of whatever type,
// so it can exceed VA, BVA and NVA together when a row has another type. Rounding comes after the
// summing, so small parts are not lost row by row.
double ExcelService::summary_time(const WorkRows &rows, const QString &metric) {
    double sum = 0.0;
    for (const WorkRow &row : rows) {
        if (!row.valid || row.cycle < 1) continue;
        if (metric != QLatin1String("Total") && row.type != metric) continue;
        sum += row.interval;
    }
    return py::round_n(sum, 2);
}

// Cuts by code points rather than UTF-16 units, so a surrogate pair is not split between two
// cells. An empty report gives one empty chunk and therefore still gets a row; a text one code
// point longer than two full chunks gives three.
QStringList ExcelService::report_chunks(const QString &html) {
    const std::u32string cps = py::to_u32(html);
    QStringList out;
    if (cps.empty()) return {QString()};
    for (size_t at = 0; at < cps.size(); at += AI_REPORT_CHUNK_LENGTH)
        out.append(py::from_u32(cps.substr(at, AI_REPORT_CHUNK_LENGTH)));
    return out;
}

namespace {

// The library refuses longer strings. Book::text compares this limit with the length in code
// points and takes the placeholder route above it.
constexpr int kLibraryTextLimit = 32767;

// ---- formats --------------------------------------------------------------

struct Fmt {
    // For the colours here -1 means not set, because 0 is black and a real choice.
    int font_color = -1;
    bool bold = false;
    bool italic = false;
    // 0 leaves the library's default font size.
    double size = 0;
    int fill = -1;
    int box = -1;        // thin border on all four sides in this colour
    int bottom = -1;     // bottom border colour
    // Takes effect only when `bottom` holds a colour.
    int bottom_style = LXW_BORDER_THIN;
    int halign = 0;      // LXW_ALIGN_*
    bool vcenter = false;
    bool wrap = false;
    bool shrink = false;
    std::string num_format;

    // Identifies a format in Book's cache. A field added to Fmt must be added here as well, or two
    // different descriptions would share the first one's format.
    std::string key() const {
        return std::to_string(font_color) + '|' + (bold ? 'b' : '-') + (italic ? 'i' : '-') + '|' +
               std::to_string(size) + '|' + std::to_string(fill) + '|' + std::to_string(box) + '|' +
               std::to_string(bottom) + '|' + std::to_string(bottom_style) + '|' + std::to_string(halign) +
               (vcenter ? 'v' : '-') + (wrap ? 'w' : '-') + (shrink ? 's' : '-') + '|' + num_format;
    }
};

// ---- the writing session ----------------------------------------------------

class Book {
public:
    explicit Book(const QString &path) {
        lxw_workbook_options options{};
        // Cells are written out of row order: merged ranges get their first cell rewritten, and
        // StyledGrid fills gaps in earlier rows at the end. That needs the sheets held in memory
        // until the close.
        options.constant_memory = LXW_FALSE;
        options.use_zip64 = LXW_TRUE;
        path_ = QFile::encodeName(path).toStdString();
        wb_ = workbook_new_opt(path_.c_str(), &options);
        if (!wb_) throw WorkbookWriteError("The workbook could not be created: " + path_);
        // The random part makes it very unlikely that a text of the project equals one of the
        // markers text() writes in place of long values.
        quint64 r = QRandomGenerator::global()->generate64();
        token_ = QString::number(r, 16);
    }
    // Runs the library's close for its clean-up when an exception leaves the session early, and
    // ignores its result. After a regular close() the pointer is null and nothing happens here.
    ~Book() {
        if (wb_) workbook_close(wb_);  // a failed write still frees the library's memory
    }
    Book(const Book &) = delete;
    Book &operator=(const Book &) = delete;

    // Sheets appear as tabs in the order of these calls. The returned pointer belongs to the
    // workbook and ends with it.
    lxw_worksheet *sheet(const QString &name) {
        const QByteArray utf8 = name.toUtf8();
        lxw_worksheet *ws = workbook_add_worksheet(wb_, utf8.constData());
        if (!ws) throw WorkbookWriteError("The sheet could not be added: " + utf8.toStdString());
        return ws;
    }
    lxw_chart *chart(uint8_t type) { return workbook_add_chart(wb_, type); }

    // Returns one library format per distinct description, so calling it for each cell does not
    // pile up formats. A description equal to the default gives null, which the library reads as
    // no format. The pointers belong to the workbook and must not be used after close().
    lxw_format *fmt(const Fmt &f) {
        if (f.key() == Fmt{}.key()) return nullptr;
        auto it = formats_.find(f.key());
        if (it != formats_.end()) return it->second;
        lxw_format *x = workbook_add_format(wb_);
        if (f.font_color >= 0) format_set_font_color(x, static_cast<lxw_color_t>(f.font_color));
        if (f.bold) format_set_bold(x);
        if (f.italic) format_set_italic(x);
        if (f.size > 0) format_set_font_size(x, f.size);
        if (f.fill >= 0) {
            // A solid pattern shows its foreground colour, so the fill colour has to go there and
            // not just into the background.
            format_set_pattern(x, LXW_PATTERN_SOLID);
            format_set_fg_color(x, static_cast<lxw_color_t>(f.fill));
            format_set_bg_color(x, static_cast<lxw_color_t>(f.fill));
        }
        if (f.box >= 0) {
            format_set_border(x, LXW_BORDER_THIN);
            format_set_border_color(x, static_cast<lxw_color_t>(f.box));
        }
        if (f.bottom >= 0) {
            format_set_bottom(x, static_cast<uint8_t>(f.bottom_style));
            format_set_bottom_color(x, static_cast<lxw_color_t>(f.bottom));
        }
        if (f.halign) format_set_align(x, static_cast<uint8_t>(f.halign));
        // Does not undo the horizontal setting above: the library keeps the two directions in
        // separate properties of the format.
        if (f.vcenter) format_set_align(x, LXW_ALIGN_VERTICAL_CENTER);
        if (f.wrap) format_set_text_wrap(x);
        if (f.shrink) format_set_shrink(x);
        if (!f.num_format.empty()) format_set_num_format(x, f.num_format.c_str());
        formats_.emplace(f.key(), x);
        return x;
    }

    // Turns the library's error codes into exceptions, so a failing cell stops the export instead
    // of leaving a gap in the workbook.
    void check(lxw_error e, const char *what) const {
        if (e != LXW_NO_ERROR)
            throw WorkbookWriteError(std::string(what) + ": " + lxw_strerror(e));
    }

    // Empty text is a blank cell (kept only when it carries a format).
    // Texts over the library's limit go in as a placeholder that the
    // post-pass replaces with the whole text.
    void text(lxw_worksheet *ws, int r, int c, const QString &value, lxw_format *f = nullptr) {
        if (value.isEmpty()) {
            blank(ws, r, c, f);
            return;
        }
        if (py::cp_len(value) > kLibraryTextLimit) {
            // The number is the list size before the push, so the markers of a book end in 0, 1, 2
            // and so on. Even two equal long texts get different markers, which lets the post-pass
            // replace one occurrence per entry.
            const QString marker =
                QStringLiteral("qor-long-text:%1:%2").arg(token_).arg(long_texts_.size());
            long_texts_.push_back({marker.toStdString(), value});
            check(worksheet_write_string(ws, r, c, marker.toUtf8().constData(), f), "text cell");
            return;
        }
        check(worksheet_write_string(ws, r, c, value.toUtf8().constData(), f), "text cell");
    }
    void number(lxw_worksheet *ws, int r, int c, double v, lxw_format *f = nullptr) {
        check(worksheet_write_number(ws, r, c, v, f), "number cell");
    }
    void boolean(lxw_worksheet *ws, int r, int c, bool v, lxw_format *f = nullptr) {
        check(worksheet_write_boolean(ws, r, c, v ? 1 : 0, f), "boolean cell");
    }
    // A formula with the result the program computed for it: readers that
    // do not recalculate (file previews, LibreOffice by default) show that.
    void formula(lxw_worksheet *ws, int r, int c, const QString &text, double result, lxw_format *f = nullptr) {
        check(worksheet_write_formula_num(ws, r, c, text.toUtf8().constData(), f, result), "formula cell");
    }
    void formula(lxw_worksheet *ws, int r, int c, const QString &text, const QString &result, lxw_format *f = nullptr) {
        check(worksheet_write_formula_str(ws, r, c, text.toUtf8().constData(), f, result.toUtf8().constData()),
              "formula cell");
    }
    void blank(lxw_worksheet *ws, int r, int c, lxw_format *f) {
        // Without a format nothing is written, and the cell does not exist in the sheet.
        if (f) check(worksheet_write_blank(ws, r, c, f), "blank cell");
    }
    // The value goes to the library directly, without the long-text placeholder. Callers pass
    // short fixed titles or an empty string here and write variable text into the range's first
    // cell afterwards through text().
    void merge(lxw_worksheet *ws, int r1, int c1, int r2, int c2, const QString &value, lxw_format *f) {
        check(worksheet_merge_range(ws, r1, c1, r2, c2, value.toUtf8().constData(), f), "merged range");
    }

    // The pointer is cleared before the check can throw, so the destructor does not close the same
    // workbook again. Sheets and formats are gone afterwards; the list of long texts is Book's own
    // and stays readable.
    void close() {
        lxw_workbook *wb = wb_;
        wb_ = nullptr;
        check(workbook_close(wb), "workbook");
    }

    struct LongText {
        std::string marker;
        QString text;
    };
    const std::vector<LongText> &long_texts() const { return long_texts_; }
    lxw_workbook *raw() { return wb_; }

private:
    lxw_workbook *wb_ = nullptr;
    std::string path_;
    QString token_;
    // Looks formats up by Fmt::key(); the workbook owns what the pointers refer to.
    std::map<std::string, lxw_format *> formats_;
    std::vector<LongText> long_texts_;
};

// Numbers go through printf inside the library: pin the decimal point for the
// duration of the write, on this thread only.
class CNumericScope {
public:
    CNumericScope() {
        c_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        // uselocale changes the calling thread alone, so the object must be created and destroyed
        // on the thread that writes. If no locale could be made, the thread's own one stays in
        // force.
        if (c_) old_ = uselocale(c_);
    }
    ~CNumericScope() {
        if (c_) {
            // The old locale goes back first, because a locale must not be freed while a thread is
            // using it.
            uselocale(old_);
            freelocale(c_);
        }
    }

private:
    locale_t c_ = nullptr;
    locale_t old_ = nullptr;
};

// Spreadsheet letters have no zero digit, hence the minus one in both steps. Index 25 gives "Z";
// index 26 starts with n = 27, takes "A", continues with n = 1 and takes another, giving "AA".
QString col_letter(int col0) {
    QString out;
    int n = col0 + 1;
    while (n > 0) {
        const int m = (n - 1) % 26;
        out.prepend(QChar('A' + m));
        n = (n - 1) / 26;
    }
    return out;
}

// Booleans and numbers keep their cell type so that a spreadsheet can calculate with them.
// Everything else becomes text, and a null value becomes a blank cell that is written only if it
// has a format.
void variant_cell(Book &b, lxw_worksheet *ws, int r, int c, const QVariant &v, lxw_format *f = nullptr) {
    switch (v.typeId()) {
    case QMetaType::Bool: b.boolean(ws, r, c, v.toBool(), f); break;
    case QMetaType::Int:
    case QMetaType::LongLong: b.number(ws, r, c, static_cast<double>(v.toLongLong()), f); break;
    case QMetaType::Double: b.number(ws, r, c, v.toDouble(), f); break;
    default: b.text(ws, r, c, v.isNull() ? QString() : v.toString(), f); break;
    }
}

// Keeps the JSON type where a cell has one. Arrays and objects are stored as their JSON text, and
// null becomes a blank.
void json_cell(Book &b, lxw_worksheet *ws, int r, int c, const ojson &v, lxw_format *f = nullptr) {
    if (v.is_string()) b.text(ws, r, c, QString::fromStdString(v.get<std::string>()), f);
    else if (v.is_boolean()) b.boolean(ws, r, c, v.get<bool>(), f);
    else if (v.is_number_integer() || v.is_number_unsigned()) b.number(ws, r, c, v.get<double>(), f);
    else if (v.is_number_float()) b.number(ws, r, c, v.get<double>(), f);
    else if (v.is_null()) b.text(ws, r, c, QString(), f);
    else b.text(ws, r, c, QString::fromStdString(v.dump()), f);
}

// Gives a text for whatever the entry holds: an entry that is no object, a missing key and null
// all give an empty string, while other values come out as JSON, a number 12 as "12".
QString json_text(const ojson &entry, const char *key) {
    if (!entry.is_object() || !entry.contains(key)) return QString();
    const ojson &v = entry.at(key);
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_null()) return QString();
    return QString::fromStdString(v.dump());
}

// An absent or empty position is 0; a number is truncated to an integer.
long long json_position_ms(const ojson &entry) {
    if (!entry.is_object() || !entry.contains("position_ms")) return 0;
    const ojson &v = entry.at("position_ms");
    if (v.is_number()) {
        const auto t = py::trunc_int(v.get<double>());
        return t ? *t : 0;
    }
    if (v.is_string()) {
        const QString s = QString::fromStdString(v.get<std::string>());
        if (py::strip(s).isEmpty()) return 0;
        // The whole-number reading comes first, so a long integer does not pass through a double
        // and lose digits. A text such as "1500.9" fails it, is read as a float and truncated to
        // 1500; unreadable text gives 0.
        if (auto i = py::parse_int(s)) return *i;
        if (auto d = py::parse_float(s)) return py::trunc_int(*d).value_or(0);
    }
    return 0;
}

// A missing or short rectangle, or an item that is not numeric, counts as 0, so the four columns
// are filled for incomplete entries too.
double json_rect_item(const ojson &entry, size_t i) {
    if (!entry.is_object() || !entry.contains("rect")) return 0.0;
    const ojson &rect = entry.at("rect");
    if (!rect.is_array() || i >= rect.size()) return 0.0;
    const ojson &v = rect.at(i);
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return py::parse_float(QString::fromStdString(v.get<std::string>())).value_or(0.0);
    return 0.0;
}

// Carries a JSON value to the target type normalizer with its own type, so the callback can tell a
// number or boolean from a text.
QVariant json_to_variant(const ojson &v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer() || v.is_number_unsigned()) return QVariant::fromValue<qlonglong>(v.get<long long>());
    if (v.is_number_float()) return v.get<double>();
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_null()) return QVariant();
    return QString::fromStdString(v.dump());
}

void header_row(Book &b, lxw_worksheet *ws, const QStringList &headers, lxw_format *f = nullptr) {
    for (int c = 0; c < headers.size(); ++c) b.text(ws, 0, c, headers[c], f);
}

// ---- sheets -------------------------------------------------------------------

constexpr int kBlack = 0x000000;
constexpr int kFillVa = 0x00FF00;
constexpr int kFillBva = 0xFFFF00;
constexpr int kFillNva = 0xFF0000;

// Column 0 holds a running index and the fields follow one column to the right. The fixed columns
// 1 to 10 below have to match the order of the header labels. Missing labels leave a bordered
// blank.
void write_unit_sheet(Book &b, const QString &name, const QStringList &labels, const WorkRows &rows) {
    lxw_worksheet *ws = b.sheet(name);
    Fmt base;
    base.box = kBlack;
    Fmt centred = base;
    centred.halign = LXW_ALIGN_CENTER;
    lxw_format *f_base = b.fmt(base);
    lxw_format *f_centre = b.fmt(centred);
    // Called for every row, which is cheap because Book::fmt hands back the cached format. Types
    // other than the three keep the centred style without a fill.
    auto type_format = [&](const QString &type) {
        Fmt f = centred;
        if (type == QLatin1String("VA")) f.fill = kFillVa;
        else if (type == QLatin1String("BVA")) f.fill = kFillBva;
        else if (type == QLatin1String("NVA")) f.fill = kFillNva;
        return b.fmt(f);
    };

    b.blank(ws, 0, 0, f_base);
    for (int i = 0; i < ROW_FIELD_COUNT; ++i) {
        const QString label = i < labels.size() ? labels[i] : QString();
        b.text(ws, 0, i + 1, label, (i == COL_PROCESS || i == COL_TYPE) ? f_centre : f_base);
    }
    int r = 1;
    for (const WorkRow &row : rows) {
        // This index starts at 0 for the first data row, whereas the numbering in the project-wide
        // sheets starts at 1.
        b.number(ws, r, 0, r - 1, f_base);
        b.boolean(ws, r, 1, row.valid, f_base);
        b.text(ws, r, 2, row.unit, f_base);
        b.text(ws, r, 3, row.process, f_centre);
        b.number(ws, r, 4, row.cycle, f_base);
        b.text(ws, r, 5, row.work_element, f_base);
        b.text(ws, r, 6, row.unit_motion, f_base);
        b.number(ws, r, 7, row.start, f_base);
        b.number(ws, r, 8, row.end, f_base);
        b.number(ws, r, 9, row.interval, f_base);
        b.text(ws, r, 10, row.type, type_format(row.type));
        ++r;
    }
    static const double widths[] = {4, 8, 10, 12, 8, 24, 24, 12, 12, 12, 12};
    for (int c = 0; c < 11; ++c) b.check(worksheet_set_column(ws, c, c, widths[c], nullptr), "column width");
}

// Sheets whose used range is bordered and centred: every cell is written
// through this grid so that blanks inside the range get the style too.
class StyledGrid {
public:
    // Adds its sheet at construction, so the moment a grid is created fixes its tab position. It
    // keeps a reference to the book, which must outlive it.
    StyledGrid(Book &b, const QString &name) : b_(b), ws_(b.sheet(name)) {
        Fmt f;
        f.box = kBlack;
        f.halign = LXW_ALIGN_CENTER;
        f.vcenter = true;
        fmt_ = b.fmt(f);
    }
    void put(int r, int c, const QVariant &v) {
        variant_cell(b_, ws_, r, c, v, fmt_);
        mark(r, c);
    }
    void put_json(int r, int c, const ojson &v) {
        json_cell(b_, ws_, r, c, v, fmt_);
        mark(r, c);
    }
    // Remembers a written cell as one number, the row shifted by 20 bits plus the column: row 2,
    // column 3 is 2 * 1048576 + 3 = 2097155. Columns must therefore stay below 1048576. The
    // largest row and column seen here bound what finish() fills.
    void mark(int r, int c) {
        max_row_ = std::max(max_row_, r);
        max_col_ = std::max(max_col_, c);
        cells_.insert(static_cast<qint64>(r) << 20 | c);
    }
    // Styles the cells of the used range that hold nothing.
    void finish() {
        // Has to run after the last put, since the bounds are not known earlier. With cells at
        // (0,0), (0,2) and (1,1) it adds blanks at (0,1), (1,0) and (1,2); cells already marked
        // are left alone because a blank would replace their value.
        for (int r = 0; r <= max_row_; ++r)
            for (int c = 0; c <= max_col_; ++c)
                if (!cells_.contains(static_cast<qint64>(r) << 20 | c)) b_.blank(ws_, r, c, fmt_);
    }

private:
    Book &b_;
    lxw_worksheet *ws_;
    lxw_format *fmt_;
    int max_row_ = 0;
    int max_col_ = 0;
    QSet<qint64> cells_;
};

QString six_decimals(double v) { return py::fixed(v, 6); }

void write_video_path_sheet(StyledGrid &g, const ProjectState &s) {
    const QStringList headers = {"No", "Unit", "VideoPath", "Rotation", "WorkArea", "CycleClassified",
                                 "RepresentativeCycle", "Description"};
    for (int c = 0; c < headers.size(); ++c) g.put(0, c, headers[c]);
    int r = 1;
    for (const QString &unit : s.unit_order) {
        // Stays empty for a unit without a work area. Otherwise it is one cell with four
        // comma-separated numbers of six decimals, in the stored order.
        QString area;
        if (const auto *a = s.unit_work_areas.find(unit))
            area = QStringList{six_decimals((*a)[0]), six_decimals((*a)[1]), six_decimals((*a)[2]),
                               six_decimals((*a)[3])}
                       .join(QLatin1Char(','));
        const int *rep = s.ai_representative_cycles.find(unit);
        g.put(r, 0, r);
        g.put(r, 1, unit);
        g.put(r, 2, s.video_paths.value(unit));
        g.put(r, 3, s.video_rotations.value(unit, 0));
        g.put(r, 4, area);
        g.put(r, 5, s.ai_cycle_classified.value(unit, false) ? QStringLiteral("1") : QStringLiteral("0"));
        // No representative cycle is an empty cell, which keeps it apart from a stored 0.
        g.put(r, 6, rep ? QVariant(*rep) : QVariant(QString()));
        g.put(r, 7, s.process_descriptions.value(unit));
        ++r;
    }
    g.finish();
}

// Lays the units out as columns and the four metrics as rows, the transpose of the per-row sheets.
// A unit without rows gets 0 in its four cells, as an empty sum.
void write_summary1_sheet(StyledGrid &g, const ProjectState &s,
                          const OrderedMap<QString, WorkRows> &normalized) {
    g.put(0, 0, QStringLiteral("Metric"));
    const QStringList metrics = {"Total", "VA", "BVA", "NVA"};
    for (int m = 0; m < metrics.size(); ++m) g.put(m + 1, 0, metrics[m]);
    int c = 1;
    for (const QString &unit : s.unit_order) {
        g.put(0, c, unit);
        const WorkRows rows = normalized.value(unit);
        for (int m = 0; m < metrics.size(); ++m) g.put(m + 1, c, ExcelService::summary_time(rows, metrics[m]));
        ++c;
    }
    g.finish();
}

// Puts the rows of the units one after another in unit order. The number in column 0 continues
// across units instead of restarting, and it equals the 0-based sheet row, since the header takes
// row 0.
void write_summary2_sheet(StyledGrid &g, const ProjectState &s, const QStringList &labels,
                          const OrderedMap<QString, WorkRows> &normalized) {
    g.put(0, 0, QStringLiteral("No"));
    for (int i = 0; i < ROW_FIELD_COUNT; ++i) g.put(0, i + 1, i < labels.size() ? labels[i] : QString());
    int r = 1;
    for (const QString &unit : s.unit_order) {
        const auto *rows = normalized.find(unit);
        if (!rows) continue;
        for (const WorkRow &row : *rows) {
            g.put(r, 0, r);
            for (int i = 0; i < ROW_FIELD_COUNT; ++i) g.put(r, i + 1, row.field(i));
            ++r;
        }
    }
    g.finish();
}

// Writes seven plain sheets, each in its own scope or through name_list, with a header in row 0
// and numbering from 1. The formatless cells mean that empty values leave no cell at all. Image
// and report texts may be long; they go through Book::text, which takes care of the library's
// limit.
void write_ai_sheets(Book &b, const ProjectState &s, const TargetTypeNormalizer &normalize_target) {
    {
        lxw_worksheet *ws = b.sheet(ExcelService::AI_VIDEO_SHEET_NAME);
        header_row(b, ws, {"No", "VideoPath"});
        int r = 1;
        for (const QString &p : s.ai_video_paths) {
            b.number(ws, r, 0, r);
            b.text(ws, r, 1, p);
            ++r;
        }
    }
    {
        lxw_worksheet *ws = b.sheet(ExcelService::AI_UNIT_RANGE_SHEET_NAME);
        header_row(b, ws, {"No", "SourceUnit", "UnitName", "TargetType", "VideoPath", "Description", "PositionMs",
                           "X", "Y", "W", "H", "ImagePngB64"});
        int r = 1;
        for (const auto &[source, entries] : s.ai_unit_ranges) {
            // Entries kept under the analysis session key belong to no unit, so their SourceUnit
            // cell stays empty instead of showing the internal key.
            const QString source_cell =
                py::strip(source) == ExcelService::AI_ANALYSIS_SESSION_KEY ? QString() : source;
            for (const ojson &e : entries) {
                // An entry without a target type counts as "worker", and that default passes
                // through the normalizer like a stored value.
                const QVariant type = e.is_object() && e.contains("target_type")
                                          ? json_to_variant(e.at("target_type"))
                                          : QVariant(QStringLiteral("worker"));
                b.number(ws, r, 0, r);
                b.text(ws, r, 1, source_cell);
                b.text(ws, r, 2, json_text(e, "name"));
                b.text(ws, r, 3, normalize_target ? normalize_target(type) : type.toString());
                b.text(ws, r, 4, json_text(e, "video_path"));
                b.text(ws, r, 5, json_text(e, "description"));
                b.number(ws, r, 6, static_cast<double>(json_position_ms(e)));
                for (int i = 0; i < 4; ++i) b.number(ws, r, 7 + i, json_rect_item(e, static_cast<size_t>(i)));
                b.text(ws, r, 11, json_text(e, "image_png_b64"));
                ++r;
            }
        }
    }
    {
        lxw_worksheet *ws = b.sheet(ExcelService::AI_PART_LABEL_SHEET_NAME);
        header_row(b, ws, {"No", "VideoPath", "PartName", "PositionMs", "X", "Y", "W", "H", "ImagePngB64"});
        int r = 1;
        for (const ojson &e : s.ai_part_labels) {
            b.number(ws, r, 0, r);
            b.text(ws, r, 1, json_text(e, "video_path"));
            b.text(ws, r, 2, json_text(e, "part_name"));
            b.number(ws, r, 3, static_cast<double>(json_position_ms(e)));
            for (int i = 0; i < 4; ++i) b.number(ws, r, 4 + i, json_rect_item(e, static_cast<size_t>(i)));
            b.text(ws, r, 8, json_text(e, "image_png_b64"));
            ++r;
        }
    }
    {
        lxw_worksheet *ws = b.sheet(ExcelService::AI_REPORT_SHEET_NAME);
        header_row(b, ws, {"No", "UnitName", "ChunkIndex", "HtmlChunk"});
        int r = 1;
        // Keeps a report from being written twice. With the order B, B, X and reports for A and B,
        // the first pass writes B once and skips X, which has no report; the last pass adds A.
        QSet<QString> done;
        auto write_report = [&](const QString &unit) {
            const QStringList chunks = ExcelService::report_chunks(s.ai_reports.value(unit));
            for (int i = 0; i < chunks.size(); ++i) {
                b.number(ws, r, 0, r);
                b.text(ws, r, 1, unit);
                // Chunk numbers start at 1 for each report, while column 0 counts the rows of the
                // whole sheet. Joining a unit's chunks in this order gives the report back.
                b.number(ws, r, 2, i + 1);
                b.text(ws, r, 3, chunks[i]);
                ++r;
            }
            done.insert(unit);
        };
        QStringList sequence = s.ai_report_order;
        // Without a stored order the reports follow the order of their own map.
        if (sequence.isEmpty())
            for (const auto &kv : s.ai_reports) sequence.append(kv.first);
        for (const QString &unit : sequence)
            if (s.ai_reports.contains(unit) && !done.contains(unit)) write_report(unit);
        for (const auto &kv : s.ai_reports)
            if (!done.contains(kv.first)) write_report(kv.first);
    }
    {
        lxw_worksheet *ws = b.sheet(ExcelService::AI_TIMESTAMPS_SHEET_NAME);
        header_row(b, ws, {"No", "UnitName", "AnalyzedAt"});
        int r = 1;
        for (const auto &[unit, at] : s.ai_analysis_timestamps) {
            b.number(ws, r, 0, r);
            b.text(ws, r, 1, unit);
            b.text(ws, r, 2, at);
            ++r;
        }
    }
    // Both sheets list the names that are not checked, so an empty list is a sheet with just its
    // header.
    auto name_list = [&](const QString &sheet, const QString &header, const QStringList &names) {
        lxw_worksheet *ws = b.sheet(sheet);
        header_row(b, ws, {"No", header});
        int r = 1;
        for (const QString &n : names) {
            b.number(ws, r, 0, r);
            b.text(ws, r, 1, n);
            ++r;
        }
    };
    name_list(ExcelService::AI_CHECKED_SHEET_NAME, QStringLiteral("UncheckedUnit"), s.ai_unchecked_units);
    name_list(ExcelService::AI_RANGE_CHECKED_SHEET_NAME, QStringLiteral("UncheckedRange"), s.ai_unchecked_ranges);
}

// Stores four kinds of records in one table, told apart by the first column: catalog places, unit
// placements, LOB filter values and LOB settings. A kind leaves the columns it does not use empty,
// and finish() gives those their border.
void write_line_settings_sheet(StyledGrid &g, const ProjectState &s) {
    const QStringList headers = {"record_type", "line_name",  "model_name",  "section_name",
                                 "unit_name",   "filter_key", "filter_value"};
    for (int c = 0; c < headers.size(); ++c) g.put(0, c, headers[c]);
    int r = 1;
    auto catalog_row = [&](const QString &line, const QString &model, const QString &section) {
        g.put(r, 0, QStringLiteral("catalog"));
        g.put(r, 1, line);
        g.put(r, 2, model);
        g.put(r, 3, section);
        g.put(r, 4, QString());
        ++r;
    };
    // Cell c goes to column c + 1, after the record type. The six texts of a caller must therefore
    // follow the header order, with empty strings holding the places of unused columns.
    auto record_row = [&](const QString &type, const QStringList &cells) {
        g.put(r, 0, type);
        for (int c = 0; c < cells.size(); ++c) g.put(r, c + 1, cells[c]);
        ++r;
    };
    for (const auto &[line, models] : s.line_settings_catalog) {
        if (line.isEmpty()) continue;
        // A line without models would not appear in the loop below, so it gets a row of its own;
        // likewise a model without sections. A model with an empty name is reduced to its line,
        // and its sections are not written.
        if (models.empty()) catalog_row(line, QString(), QString());
        for (const auto &[model, sections] : models) {
            if (model.isEmpty()) catalog_row(line, QString(), QString());
            else if (sections.isEmpty()) catalog_row(line, model, QString());
            else
                for (const QString &section : sections) catalog_row(line, model, section);
        }
    }
    for (const auto &[unit, place] : s.unit_line_assignments)
        record_row(QStringLiteral("unit"), {place.line, place.model, place.section, unit, QString(), QString()});
    for (const auto &[level, values] : s.lob_filter_states)
        for (const QString &v : values)
            record_row(QStringLiteral("lob_filter"), {QString(), QString(), QString(), QString(), level, v});
    for (const auto &[key, value] : s.lob_settings)
        record_row(QStringLiteral("lob_setting"), {QString(), QString(), QString(), QString(), key, value});
    g.finish();
}

// The column positions are fixed by use: the analysis formulas read assigned_unit in C, interval
// in H and type in I. Reordering the keys means changing those references too. A missing key
// leaves its cell out, and a row that is no object still takes up its line, so the row count used
// for the ranges holds.
void write_lob_layout_sheet(Book &b, const LobLayoutRows &rows) {
    static const char *const keys[] = {"key",         "source_unit", "assigned_unit", "order_index", "work_element",
                                       "unit_motion", "start",       "interval",      "type"};
    lxw_worksheet *ws = b.sheet(ExcelService::LOB_LAYOUT_SHEET_NAME);
    for (int c = 0; c < 9; ++c) b.text(ws, 0, c, QString::fromLatin1(keys[c]));
    int r = 1;
    for (const ojson &row : rows) {
        for (int c = 0; c < 9; ++c) {
            if (row.is_object() && row.contains(keys[c])) json_cell(b, ws, r, c, row.at(keys[c]));
        }
        ++r;
    }
}

// ---- the LOB Analysis sheet ------------------------------------------------------

constexpr int kTitleFill = 0xA50034;
constexpr int kLabelFill = 0xFBEAF0;
constexpr int kHeaderFill = 0x7A0026;
constexpr int kBodyFill = 0xFFFFFF;
constexpr int kAltFill = 0xF5F7FA;
constexpr int kGreyLine = 0xE3E5EA;
constexpr int kWhite = 0xFFFFFF;
constexpr int kLabelText = 0x7A0026;
constexpr int kValueText = 0x1F2430;

// A missing, blank or unreadable setting gives the fallback; a readable 0 is kept as 0.
double setting_float(const LobSettings &settings, const QString &key, double fallback) {
    const QString *v = settings.find(key);
    if (!v || py::strip(*v).isEmpty()) return fallback;
    return py::parse_float(*v).value_or(fallback);
}

// The values are sorted, so the card does not depend on the order in which they were selected. No
// selection reads as everything.
QString filter_card_text(const OrderedMap<QString, QStringList> &filters, const QString &level) {
    const QStringList values = sorted_code_point(filters.value(level));
    return values.isEmpty() ? QStringLiteral("All / 전체") : values.join(QStringLiteral(", "));
}

// The units of the unit order whose placement passes every filter level that
// has a selection.
QStringList lob_visible_processes(const ProjectState &s) {
    QStringList visible;
    for (const QString &unit : s.unit_order) {
        const LineAssignment place = s.unit_line_assignments.value(unit);
        const std::pair<const char *, QString> levels[] = {
            {"line", place.line}, {"model", place.model}, {"section", place.section}};
        bool pass = true;
        for (const auto &[level, placed] : levels) {
            // A level without a selection lets every unit through. The placement is stripped
            // before the comparison but the selected values are not, so a selection has to hold
            // stripped names. A unit without a placement compares as an empty text.
            const QStringList selected = s.lob_filter_states.value(QString::fromLatin1(level));
            if (!selected.isEmpty() && !selected.contains(py::strip(placed))) pass = false;
        }
        if (pass) visible.append(unit);
    }
    return visible;
}

// The SUMIF criterion that matches the unit named in `cell` exactly. A
// criterion is read as a pattern: a leading "<", ">" or "=" makes it a
// comparison ("<>Press" would sum every other lane) and "~" escapes the next
// character ("A~B" would match "AB"). Such names are compared through an
// explicit "=" with their tildes doubled; every other name is the plain cell.
QString lob_unit_criterion(const QString &cell, const QString &unit) {
    static const QString ops = QStringLiteral("<>=");
    // "*" and "?" count as pattern characters too, since a criterion reads them as wildcards. The
    // test for an empty name comes first because front() needs a character.
    const bool pattern = (!unit.isEmpty() && ops.contains(unit.front())) || unit.contains(QLatin1Char('~')) ||
                         unit.contains(QLatin1Char('*')) || unit.contains(QLatin1Char('?'));
    if (!pattern) return cell;
    // Tildes are doubled before the other two replacements, because those add tildes of their own.
    // The name "A*1~" becomes "A*1~~" and then "A~*1~~", which matches the name literally.
    return QStringLiteral("\"=\"&SUBSTITUTE(SUBSTITUTE(SUBSTITUTE(%1,\"~\",\"~~\"),\"*\",\"~*\"),\"?\",\"~?\")").arg(cell);
}

// What the sheet's formulas evaluate to over the layout rows, computed here so
// that every formula is stored with its result. The sums follow the formulas:
// a layout row counts for a process when its assigned unit equals the name
// (letter case aside, as a spreadsheet criterion compares), only numeric
// intervals add up, and the class columns compare the type the same way.
struct LobSheetFigures {
    struct Process {
        double total = 0.0;
        double cls[3] = {0.0, 0.0, 0.0};  // VA, BVA, NVA
    };
    std::vector<Process> processes;  // one per visible process, in order
    int positive = 0;                // COUNTIF(totals, ">0")
    double largest = 0.0;            // MAX(totals); 0 without a process

    // The rank column: "" for a total of 0, else one more than the number of
    // larger totals.
    std::optional<int> rank(size_t i) const {
        // Totals of 10, 8, 8 and 0 rank as 1, 2, 2 and blank: equal totals share a rank, as they
        // do with RANK in the stored formula.
        const double t = processes[i].total;
        if (t == 0.0) return std::nullopt;
        int higher = 0;
        for (const Process &p : processes) higher += p.total > t ? 1 : 0;
        return higher + 1;
    }
    // The guard mirrors the one in the sheet's load formula and keeps a set of zero totals from
    // dividing by zero.
    double load(size_t i) const { return largest == 0.0 ? 0.0 : processes[i].total / largest; }
    // LB (as a fraction) and UPH of a block, by the LOB tab's own rule; `pace`
    // is the block's T/Time setting, none for the largest total. Without a
    // positive total the spreadsheet's average has nothing to divide; the LOB
    // tab shows 0 there, and so does the stored result.
    LobBalanceMetrics balance(double recovery_rate, std::optional<double> pace) const {
        LobSummaryRows rows;
        // The name is left empty: only the times of each process are handed over, with VA, BVA and
        // NVA in the order of `cls`.
        for (const Process &p : processes) rows.push_back({QString(), p.total, p.cls[0], p.cls[1], p.cls[2]});
        return LobStateService::get_line_balance_metrics(rows, recovery_rate, pace);
    }
};

// Walks the layout once per visible process, so processes come out in the given order and one
// without matching rows still has an entry with zeros. The sheet writer and the chart cache both
// index the result by position in the same visible list.
LobSheetFigures lob_sheet_figures(const QStringList &visible, const LobLayoutRows &layout_rows) {
    static const QString classes[] = {QStringLiteral("VA"), QStringLiteral("BVA"), QStringLiteral("NVA")};
    LobSheetFigures f;
    for (const QString &unit : visible) {
        LobSheetFigures::Process p;
        for (const ojson &row : layout_rows) {
            if (json_text(row, "assigned_unit").compare(unit, Qt::CaseInsensitive) != 0) continue;
            // An interval stored as text is skipped even if it looks like a number, because SUMIF
            // does not add text cells.
            if (!row.is_object() || !row.contains("interval") || !row.at("interval").is_number()) continue;
            const double v = row.at("interval").get<double>();
            p.total += v;
            const QString type = json_text(row, "type");
            // A row whose type is none of the three adds to the total alone.
            for (int k = 0; k < 3; ++k)
                if (type.compare(classes[k], Qt::CaseInsensitive) == 0) p.cls[k] += v;
        }
        if (p.total > 0) ++f.positive;
        // The first total is taken as it is, so that negative totals give the same as MAX: for -2
        // and -1 the result is -1, not 0.
        f.largest = f.processes.empty() ? p.total : std::max(f.largest, p.total);
        f.processes.push_back(p);
    }
    return f;
}

// Lays out one sheet from fixed 0-based rows: title 0, cards 1 and 2, T/Time blocks 4 to 6, chart
// from 9, process breakdown 29 to 33, detail table from 35. The formulas refer to these places by
// sheet row, which is one higher, so the breakdown totals in row 30 are "$31" in a formula. Moving
// a section means changing its references, the chart ranges, the frozen panes and the post-pass
// anchor together.
void write_lob_analysis_sheet(Book &b, const ProjectState &s, const LobLayoutRows &layout_rows) {
    lxw_worksheet *ws = b.sheet(ExcelService::LOB_ANALYSIS_SHEET_NAME);

    const QStringList visible = lob_visible_processes(s);
    const int n = static_cast<int>(visible.size());
    const QSet<QString> visible_set(visible.begin(), visible.end());
    // At least column B, so that the ranges below remain valid without processes. Three processes
    // give 3, which is the letter D.
    const int last_col = std::max(1, n);  // 0-based index of {L}
    const QString L = col_letter(last_col);
    // Last sheet row of the layout data: five rows under a header end in row 6. The minimum of 2
    // keeps an empty layout from producing a range that runs backwards into the header.
    const QString R = QString::number(std::max(2, static_cast<int>(layout_rows.size()) + 1));
    // Counts the layout rows assigned to a visible process, whatever their type or interval.
    int segments = 0;
    for (const ojson &row : layout_rows)
        if (visible_set.contains(py::strip(json_text(row, "assigned_unit")))) ++segments;

    const double recovery = setting_float(s.lob_settings, QStringLiteral("recovery_rate"), 85.0);
    const long long headcount =
        py::trunc_int(setting_float(s.lob_settings, QStringLiteral("headcount"), 0.0)).value_or(0);
    const double tt_current = setting_float(s.lob_settings, QStringLiteral("tt_current"), 0.0);
    const double tt_target = setting_float(s.lob_settings, QStringLiteral("tt_target"), 0.0);
    // The recovery rate goes into the UPH formulas as a literal fraction, 85 becoming 0.85,
    // written with a decimal point as the file format requires.
    const QString P = py::float_repr(recovery / 100.0);
    const LobSheetFigures fig = lob_sheet_figures(visible, layout_rows);

    // Title.
    Fmt title;
    title.fill = kTitleFill;
    title.font_color = kWhite;
    title.bold = true;
    title.size = 16;
    title.halign = LXW_ALIGN_LEFT;
    title.vcenter = true;
    b.merge(ws, 0, 0, 0, 11, QStringLiteral("LOB Analysis Report / LOB 분석 보고서"), b.fmt(title));
    b.check(worksheet_set_row(ws, 0, 30, nullptr), "row height");

    // Cards.
    Fmt label;
    label.fill = kLabelFill;
    label.font_color = kLabelText;
    label.bold = true;
    label.size = 9;
    label.halign = LXW_ALIGN_CENTER;
    label.vcenter = true;
    label.box = kGreyLine;
    Fmt value = label;
    value.fill = kBodyFill;
    value.font_color = kValueText;
    value.size = 12;
    lxw_format *f_label = b.fmt(label);
    lxw_format *f_value = b.fmt(value);
    const QStringList card_labels = {"Line / 라인",         "Model / 모델",    "Section / 구간",
                                     "Recovery / 회수율", "Headcount / 인원", "Segments / 동작 수"};
    // Six cards of two columns fill A to L. The values are merged empty first; the lines below
    // then write into the first cell of each merged pair, columns 0, 2, 4 and so on, which is the
    // cell a merged range shows.
    for (int i = 0; i < 6; ++i) {
        b.merge(ws, 1, 2 * i, 1, 2 * i + 1, card_labels[i], f_label);
        b.merge(ws, 2, 2 * i, 2, 2 * i + 1, QString(), f_value);
    }
    b.text(ws, 2, 0, filter_card_text(s.lob_filter_states, QStringLiteral("line")), f_value);
    b.text(ws, 2, 2, filter_card_text(s.lob_filter_states, QStringLiteral("model")), f_value);
    b.text(ws, 2, 4, filter_card_text(s.lob_filter_states, QStringLiteral("section")), f_value);
    Fmt recovery_fmt = value;
    recovery_fmt.num_format = "0.0%";
    b.number(ws, 2, 6, recovery / 100.0, b.fmt(recovery_fmt));
    // A headcount of 0 or less, which is also the result of a missing setting, is shown as AUTO.
    if (headcount <= 0) b.text(ws, 2, 8, QStringLiteral("AUTO"), f_value);
    else b.number(ws, 2, 8, static_cast<double>(headcount), f_value);
    b.number(ws, 2, 10, segments, f_value);
    b.check(worksheet_set_row(ws, 1, 21, nullptr), "row height");
    b.check(worksheet_set_row(ws, 2, 27, nullptr), "row height");

    // T/Time blocks.
    const QString row31 = QStringLiteral("$B$31:$%1$31").arg(L);
    // One of the three blocks, each four columns wide from `first_col`. A `setting` of 0 means
    // that no pace is given and the largest process total is used.
    struct Block {
        const char *title;
        int colour;
        int first_col;
        double setting;
    };
    const Block blocks[] = {{"Worst T/Time", 0xA50034, 0, 0.0},
                            {"Current T/Time", 0x16A34A, 4, tt_current},
                            {"Target T/Time", 0x2563EB, 8, tt_target}};
    for (const Block &blk : blocks) {
        Fmt head;
        head.fill = blk.colour;
        head.font_color = kWhite;
        head.bold = true;
        head.size = 10;
        head.halign = LXW_ALIGN_CENTER;
        head.vcenter = true;
        head.bottom = kGreyLine;
        b.merge(ws, 4, blk.first_col, 4, blk.first_col + 3, QString::fromUtf8(blk.title), b.fmt(head));
        Fmt lab = label;
        lab.wrap = true;
        lxw_format *f_lab = b.fmt(lab);
        b.text(ws, 5, blk.first_col, QStringLiteral("Count /\n공정 수"), f_lab);
        b.text(ws, 5, blk.first_col + 1, QStringLiteral("LB"), f_lab);
        b.text(ws, 5, blk.first_col + 2, QStringLiteral("T/Time"), f_lab);
        b.text(ws, 5, blk.first_col + 3, QStringLiteral("UPH"), f_lab);

        // The block's own T/Time cell, two columns in on sheet row 7: C7, G7 and K7. LB and UPH
        // refer to it, so they follow when a user types another time there.
        const QString T = col_letter(blk.first_col + 2) + QStringLiteral("7");
        auto val = [&](const char *num_format) {
            Fmt f = value;
            f.num_format = num_format;
            return b.fmt(f);
        };
        // Uses the same rule as the T/Time cell below: a positive setting is the pace, otherwise
        // the metrics use the largest total. The stored results would disagree with the formulas
        // if the two conditions differed.
        const LobBalanceMetrics m =
            fig.balance(recovery, blk.setting > 0 ? std::optional<double>(blk.setting) : std::nullopt);
        b.formula(ws, 6, blk.first_col, QStringLiteral("=COUNTIF(%1,\">0\")").arg(row31), fig.positive, val("0"));
        // Totals of 10, 8 and 0 with a T/Time of 10 give an average of 9 over the two positive
        // ones and an LB of 0.9, shown as 90.0%. The metric is a percentage and the cell a
        // fraction, hence the division by 100.
        b.formula(ws, 6, blk.first_col + 1,
                  QStringLiteral("=IF(%1=0,0,AVERAGEIF(%2,\">0\")/%1)").arg(T, row31),
                  fig.positive == 0 ? 0.0 : m.lb_percent.value_or(0.0) / 100.0, val("0.0%"));
        if (blk.setting > 0) b.number(ws, 6, blk.first_col + 2, blk.setting, val("0.00\" s\""));
        else
            b.formula(ws, 6, blk.first_col + 2, QStringLiteral("=MAX(%1)").arg(row31), fig.largest,
                      val("0.00\" s\""));
        // Pieces per hour reduced by the recovery rate: a T/Time of 10 s at 0.85 gives 3600 / 10 *
        // 0.85 = 306.
        b.formula(ws, 6, blk.first_col + 3, QStringLiteral("=IF(%1=0,0,(3600/%1)*%2)").arg(T, P),
                  m.uph.value_or(0.0), val("0\" UPH\""));
    }
    b.check(worksheet_set_row(ws, 4, 22, nullptr), "row height");
    b.check(worksheet_set_row(ws, 5, 30, nullptr), "row height");
    b.check(worksheet_set_row(ws, 6, 28, nullptr), "row height");

    // Section titles.
    Fmt section;
    section.font_color = kLabelText;
    section.bold = true;
    section.size = 11;
    section.halign = LXW_ALIGN_LEFT;
    section.vcenter = true;
    Fmt section_line = section;
    section_line.bottom = kTitleFill;
    section_line.bottom_style = LXW_BORDER_MEDIUM;
    // The title bars reach at least to column L, the width of the cards, and further once there
    // are more than eleven processes: twenty processes give index 20.
    const int section_last = std::max(12, n + 1) - 1;
    // The merge writes the text in the plain section style; the second write replaces the first
    // cell, so the coloured line below belongs to that cell.
    auto section_title = [&](int row, int last, const QString &text) {
        b.merge(ws, row, 0, row, last, text, b.fmt(section));
        b.text(ws, row, 0, text, b.fmt(section_line));
    };
    section_title(8, section_last, QStringLiteral("LOB 그래프 · LOB Balance Chart"));
    section_title(28, section_last, QStringLiteral("공정별 시간 구성 · Process Time Breakdown"));

    // Breakdown header and rows.
    Fmt header;
    header.fill = kHeaderFill;
    header.font_color = kWhite;
    header.bold = true;
    header.halign = LXW_ALIGN_CENTER;
    header.vcenter = true;
    header.wrap = true;
    Fmt header_box = header;
    header_box.shrink = true;
    header_box.box = kGreyLine;
    lxw_format *f_header_box = b.fmt(header_box);
    b.text(ws, 29, 0, QStringLiteral("Analysis / 분석"), f_header_box);
    // Column c shows process c - 1. Without processes the loop still runs once for column B, and
    // the comparison with n keeps it from reading an empty list.
    for (int c = 1; c <= last_col; ++c)
        b.text(ws, 29, c, c - 1 < n ? visible[c - 1] : QString(), f_header_box);
    b.check(worksheet_set_row(ws, 29, 48, nullptr), "row height");

    const QStringList row_labels = {"Total", "VA", "BVA", "NVA"};
    const int label_fills[] = {kLabelFill, 0x22C55E, 0xF59E0B, 0xEF4444};
    // Total, VA, BVA and NVA take rows 30 to 33 in this order. The chart takes its series names
    // from the last three of these cells.
    for (int i = 0; i < 4; ++i) {
        Fmt f;
        f.fill = label_fills[i];
        f.font_color = i == 0 ? kLabelText : kWhite;
        f.bold = true;
        f.halign = LXW_ALIGN_CENTER;
        b.text(ws, 30 + i, 0, row_labels[i], b.fmt(f));
        b.check(worksheet_set_row(ws, 30 + i, 22, nullptr), "row height");
    }
    // The sheet name is spelled out in the references, so it has to stay equal to
    // LOB_LAYOUT_SHEET_NAME. The three ranges have the same rows, which SUMIFS requires.
    const QString lay_c = QStringLiteral("'LOBLayout'!$C$2:$C$%1").arg(R);
    const QString lay_h = QStringLiteral("'LOBLayout'!$H$2:$H$%1").arg(R);
    const QString lay_i = QStringLiteral("'LOBLayout'!$I$2:$I$%1").arg(R);
    auto total_formula = [&](const QString &criterion) {
        return QStringLiteral("=SUMIF(%1,%2,%3)").arg(lay_c, criterion, lay_h);
    };
    // SUMIFS takes the range to add first, while SUMIF takes it last; hence the different order of
    // the layout ranges in the two formulas.
    auto class_formula = [&](const QString &criterion, const char *cls) {
        return QStringLiteral("=SUMIFS(%1,%2,%3,%4,\"%5\")").arg(lay_h, lay_c, criterion, lay_i,
                                                                 QString::fromLatin1(cls));
    };
    Fmt cell;
    cell.fill = kBodyFill;
    cell.font_color = kValueText;
    cell.halign = LXW_ALIGN_CENTER;
    cell.box = kGreyLine;
    cell.num_format = "0.00";
    lxw_format *f_cell = b.fmt(cell);
    static const char *const classes[] = {"VA", "BVA", "NVA"};
    if (n > 0) {
        for (int c = 1; c <= n; ++c) {
            // Points at the process name in the header of the same column, "B$30" for the first
            // process. Names with pattern characters get the escaped form around that cell.
            const QString criterion = lob_unit_criterion(col_letter(c) + QStringLiteral("$30"), visible[c - 1]);
            const LobSheetFigures::Process &p = fig.processes[static_cast<size_t>(c - 1)];
            b.formula(ws, 30, c, total_formula(criterion), p.total, f_cell);
            for (int k = 0; k < 3; ++k)
                b.formula(ws, 31 + k, c, class_formula(criterion, classes[k]), p.cls[k], f_cell);
        }
    } else {
        // The note covers the whole block B31:L34, where the numbers would be. The block formulas
        // above then find text there and come out as 0.
        Fmt note;
        note.italic = true;
        note.font_color = 0x6B7280;
        note.fill = kBodyFill;
        note.halign = LXW_ALIGN_CENTER;
        note.vcenter = true;
        b.merge(ws, 30, 1, 33, 11,
                QStringLiteral("LOB analysis data is not available. / LOB 분석 데이터가 없습니다."), b.fmt(note));
    }

    // Detail table.
    b.merge(ws, 35, 0, 35, 10, QStringLiteral("공정 상세 · Process Detail"), b.fmt(section));
    b.text(ws, 35, 0, QStringLiteral("공정 상세 · Process Detail"), b.fmt(section_line));
    const QStringList detail_headers = {"No",      "Line",    "Model",   "Section",        "Process / 공정",
                                        "Total (s)", "VA (s)", "BVA (s)", "NVA (s)", "Load / 부하율",
                                        "T/Time Rank / 시간순위 (1=최장)"};
    lxw_format *f_header = b.fmt(header);
    for (int c = 0; c < detail_headers.size(); ++c) b.text(ws, 36, c, detail_headers[c], f_header);
    b.check(worksheet_set_row(ws, 36, 28, nullptr), "row height");
    // Last sheet row of the detail table. The header is in sheet row 37, so the first process has
    // row 38 (r0 = 37) and three processes end in row 40.
    const QString last = QString::number(37 + n);
    for (int i = 1; i <= n; ++i) {
        const int r0 = 36 + i;  // 0-based row of detail row i (sheet row 37 + i)
        const QString r = QString::number(37 + i);
        const QString &unit = visible[i - 1];
        const LineAssignment place = s.unit_line_assignments.value(unit);
        // Even rows get the alternate fill. Text columns are aligned left and wrap; numeric ones
        // are centred.
        auto style = [&](bool left, const char *num_format) {
            Fmt f;
            f.fill = i % 2 == 0 ? kAltFill : kBodyFill;
            f.bottom = kGreyLine;
            f.vcenter = true;
            f.halign = left ? LXW_ALIGN_LEFT : LXW_ALIGN_CENTER;
            f.wrap = left;
            f.num_format = num_format;
            return b.fmt(f);
        };
        b.number(ws, r0, 0, i, style(false, ""));
        b.text(ws, r0, 1, place.line, style(true, ""));
        b.text(ws, r0, 2, place.model, style(true, ""));
        b.text(ws, r0, 3, place.section, style(true, ""));
        b.text(ws, r0, 4, unit, style(true, ""));
        // A detail row takes its criterion from its own name in column E, so its sums do not
        // depend on the breakdown above.
        const QString criterion = lob_unit_criterion(QStringLiteral("E") + r, unit);
        const size_t at = static_cast<size_t>(i - 1);
        const LobSheetFigures::Process &p = fig.processes[at];
        b.formula(ws, r0, 5, total_formula(criterion), p.total, style(false, "0.00"));
        for (int k = 0; k < 3; ++k)
            b.formula(ws, r0, 6 + k, class_formula(criterion, classes[k]), p.cls[k], style(false, "0.00"));
        const QString fr = QStringLiteral("$F$38:$F$") + last;
        // The range is absolute and the row's own cell relative: the largest total shows 100%, and
        // a total of 5 against a largest of 10 shows 50%.
        b.formula(ws, r0, 9, QStringLiteral("=IF(MAX(%1)=0,0,F%2/MAX(%1))").arg(fr, r), fig.load(at),
                  style(false, "0.0%"));
        const QString rank_formula = QStringLiteral("=IF(F%1=0,\"\",RANK(F%1,%2,0))").arg(r, fr);
        // An absent rank has to be stored as an empty text, the result the formula gives for a
        // total of 0; passing a number here would show 0 in readers that do not recalculate.
        if (const auto rank = fig.rank(at)) b.formula(ws, r0, 10, rank_formula, *rank, style(false, ""));
        else b.formula(ws, r0, 10, rank_formula, QString(), style(false, ""));
        b.check(worksheet_set_row(ws, r0, 24, nullptr), "row height");
    }

    if (n > 0) {
        // Worst highlights.
        const int fills[] = {0xFEE2E2, 0xFFEDD5, 0xDFF7F1};
        const int fonts[] = {0xB91C1C, 0xC2410C, 0x0F766E};
        // One rule for each of the largest, second and third totals, fewer if there are fewer
        // processes. The relative column in "B$31" shifts across the range. For totals of 10, 10
        // and 8 the first two rules both match the tens, and the one added earlier takes
        // precedence.
        for (int k = 1; k <= std::min(3, n); ++k) {
            // Made outside the format cache because a conditional fill is given by the background
            // colour alone, while a Fmt with a fill also sets the pattern and the foreground.
            lxw_format *f = workbook_add_format(b.raw());
            format_set_bg_color(f, static_cast<lxw_color_t>(fills[k - 1]));
            format_set_font_color(f, static_cast<lxw_color_t>(fonts[k - 1]));
            format_set_bold(f);
            const QByteArray rule = QStringLiteral("=B$31=LARGE(%1,%2)").arg(row31).arg(k).toUtf8();
            lxw_conditional_format cf{};
            cf.type = LXW_CONDITIONAL_TYPE_FORMULA;
            // The library's field is not const, hence the cast. The pointer refers to `rule`,
            // which has to live until the call below has returned.
            cf.value_string = const_cast<char *>(rule.constData());
            cf.format = f;
            b.check(worksheet_conditional_format_range(ws, 30, 1, 30, last_col, &cf), "highlight rule");
        }
        // Data bar over the totals.
        lxw_conditional_format bar{};
        bar.type = LXW_CONDITIONAL_DATA_BAR;
        bar.bar_color = 0xA50034;
        bar.min_rule_type = LXW_CONDITIONAL_RULE_TYPE_MINIMUM;
        bar.max_rule_type = LXW_CONDITIONAL_RULE_TYPE_MAXIMUM;
        // Detail rows run from 37 to 36 + n, so the bar covers the Total column without its
        // header; the filter in the next line includes the header row 36.
        b.check(worksheet_conditional_format_range(ws, 37, 5, 36 + n, 5, &bar), "data bar");
        b.check(worksheet_autofilter(ws, 36, 0, 36 + n, 10), "auto filter");

        // Chart over the process columns.
        lxw_chart *chart = b.chart(LXW_CHART_COLUMN_STACKED);
        if (!chart) throw WorkbookWriteError("The chart could not be created");
        const QByteArray sheet_name = ExcelService::LOB_ANALYSIS_SHEET_NAME.toUtf8();
        const lxw_color_t colours[] = {0x22C55E, 0xF59E0B, 0xEF4444};
        for (int k = 0; k < 3; ++k) {
            // The series are added as VA, BVA, NVA from rows 31 to 33. The post-pass fills their
            // cached values by position, so this order must match that of PostPass::chart_values.
            lxw_chart_series *series = chart_add_series(chart, nullptr, nullptr);
            chart_series_set_categories(series, sheet_name.constData(), 29, 1, 29, last_col);
            chart_series_set_values(series, sheet_name.constData(), 31 + k, 1, 31 + k, last_col);
            chart_series_set_name_range(series, sheet_name.constData(), 31 + k, 0);
            lxw_chart_fill fill{};
            fill.color = colours[k];
            chart_series_set_fill(series, &fill);
            lxw_chart_line line{};
            line.color = colours[k];
            chart_series_set_line(series, &line);
        }
        // Full overlap puts the three parts of a stacked column exactly above one another instead
        // of side by side.
        chart_set_series_overlap(chart, 100);
        chart_set_series_gap(chart, 55);
        chart_set_style(chart, 10);
        chart_title_off(chart);
        chart_legend_set_position(chart, LXW_CHART_LEGEND_NONE);
        chart_axis_off(chart->x_axis);
        chart_axis_off(chart->y_axis);
        // Size in pixels of columns B..{L} (width 16) and rows 10..28 (default
        // height); the post-pass pins the end anchor to the exact cell corner.
        lxw_chart_options options{};
        // The library's default chart is 480 by 288 pixels and a column of width 16 takes 117. Two
        // processes need 234 pixels, a scale of 234.25 / 480 or about 0.488. The extra quarter
        // pixel keeps rounding from bringing the size below the whole number.
        options.x_scale = (117.0 * n + 0.25) / 480.0;
        options.y_scale = (20.0 * 19 + 0.25) / 288.0;
        options.object_position = LXW_OBJECT_MOVE_AND_SIZE;
        b.check(worksheet_insert_chart_opt(ws, 9, 1, chart, &options), "chart");
    }

    // Widths: fixed ones, then every process column at 16.
    const std::pair<int, double> widths[] = {{0, 10}, {1, 14}, {2, 16}, {3, 16}, {4, 30}, {5, 13},
                                             {6, 12}, {7, 12}, {8, 12}, {9, 15}, {10, 22}};
    for (const auto &[c, w] : widths) {
        // A process column wins over the fixed width, because the chart's size assumes 16 for each
        // of them. With two processes B and C are 16 wide and E keeps its 30 for the names in the
        // detail table.
        const double width = (c >= 1 && c <= last_col) ? 16.0 : w;
        b.check(worksheet_set_column(ws, c, c, width, nullptr), "column width");
    }
    // The table of widths ends at column K, so further process columns are set here in one call.
    if (last_col > 10) b.check(worksheet_set_column(ws, 11, last_col, 16, nullptr), "column width");

    worksheet_gridlines(ws, LXW_HIDE_ALL_GRIDLINES);
    worksheet_set_tab_color(ws, 0xA50034);
    worksheet_set_zoom(ws, 90);
    // Keeps rows 0 to 8, the cards and T/Time blocks with the chart title, and the label column A
    // in view while scrolling.
    worksheet_freeze_panes(ws, 9, 1);
    worksheet_set_landscape(ws);
    // One page wide and as many pages long as needed; the rows repeated below put title, cards and
    // blocks on every printed page.
    worksheet_fit_to_pages(ws, 1, 0);
    b.check(worksheet_repeat_rows(ws, 0, 6), "print titles");
}

// ---- the post-pass ----------------------------------------------------------------

QByteArray xml_text(const QString &text) {
    static const QRegularExpression escape_like(QStringLiteral("_x[0-9A-Fa-f]{4}_"));
    QString src = text;
    // A literal "_xHHHH_" would be read as an escape: escape its underscore.
    if (src.contains(QStringLiteral("_x"))) {
        // "_x0041_" becomes "_x005F_x0041_", which a reader turns back into the literal text. This
        // has to come before the control characters are encoded below, or the escapes made there
        // would be escaped again.
        QString escaped;
        qsizetype from = 0;
        for (auto it = escape_like.globalMatch(src); it.hasNext();) {
            const auto m = it.next();
            escaped += src.mid(from, m.capturedStart() - from) + QStringLiteral("_x005F_") + m.captured().mid(1);
            from = m.capturedEnd();
        }
        src = escaped + src.mid(from);
    }
    QString out;
    out.reserve(src.size() + 16);
    // Goes through UTF-16 units; both halves of a surrogate pair are copied unchanged and become
    // one character again in toUtf8. Control characters that XML 1.0 does not allow get the same
    // kind of escape, 0x0B becoming "_x000B_", while tab, newline and carriage return stay as they
    // are.
    for (const QChar ch : src) {
        const ushort u = ch.unicode();
        if (u == '&') out += QStringLiteral("&amp;");
        else if (u == '<') out += QStringLiteral("&lt;");
        else if (u == '>') out += QStringLiteral("&gt;");
        else if (u < 0x20 && u != '\t' && u != '\n' && u != '\r')
            out += QStringLiteral("_x00") + QString::number(u, 16).rightJustified(2, QLatin1Char('0')).toUpper() +
                   QLatin1Char('_');
        else out += ch;
    }
    return out.toUtf8();
}

// Looks for each marker together with its tags, so it depends on the library writing the marker as
// a plain text element. The space attribute keeps blanks at the ends of the real text. A marker
// that is not found is an error, since the workbook would otherwise show it in place of the text.
QByteArray patch_shared_strings(QByteArray xml, const std::vector<Book::LongText> &texts) {
    for (const auto &t : texts) {
        const QByteArray from = "<t>" + QByteArray::fromStdString(t.marker) + "</t>";
        const QByteArray to = "<t xml:space=\"preserve\">" + xml_text(t.text) + "</t>";
        const qsizetype at = xml.indexOf(from);
        if (at < 0) throw WorkbookWriteError("A long text cell was not found in the shared strings");
        xml.replace(at, from.size(), to);
    }
    return xml;
}

// Makes a spreadsheet program recalculate everything on opening, so the stored results matter to
// readers that do not calculate. An existing setting is replaced; without one the element is put
// before the closing tag.
QByteArray patch_workbook(QByteArray xml) {
    static const QRegularExpression calc(QStringLiteral("<calcPr[^>]*/>"));
    QString s = QString::fromUtf8(xml);
    const auto m = calc.match(s);
    const QString pr = QStringLiteral("<calcPr calcId=\"124519\" calcMode=\"auto\" fullCalcOnLoad=\"1\" forceFullCalc=\"1\"/>");
    if (m.hasMatch()) s.replace(m.capturedStart(), m.capturedLength(), pr);
    else s.replace(QStringLiteral("</workbook>"), pr + QStringLiteral("</workbook>"));
    return s.toUtf8();
}

// Lets the plot area fill the whole chart object, with no margin for axes or title, so that the
// stacked columns stand above their process columns. An empty layout element, 11 characters long,
// is replaced; otherwise the new one is inserted as the first child, where the schema expects it.
QByteArray patch_chart(QByteArray xml) {
    static const QByteArray manual =
        "<c:layout><c:manualLayout><c:layoutTarget val=\"inner\"/><c:xMode val=\"factor\"/>"
        "<c:yMode val=\"factor\"/><c:x val=\"0\"/><c:y val=\"0\"/><c:w val=\"1\"/><c:h val=\"1\"/>"
        "</c:manualLayout></c:layout>";
    const QByteArray plot = "<c:plotArea>";
    const qsizetype at = xml.indexOf(plot);
    if (at < 0) throw WorkbookWriteError("The chart has no plot area");
    const qsizetype after = at + plot.size();
    if (xml.mid(after, 11) == "<c:layout/>") xml.replace(after, 11, manual);
    else xml.insert(after, manual);
    return xml;
}

// The library caches every formula cell of a chart range as 0: each series'
// cached values become the figures its cells were written with.
QByteArray patch_chart_caches(QByteArray xml, const std::vector<std::vector<double>> &series_values) {
    // Moves forward from series to series, so the values must be in the order in which the series
    // were added. Each turn handles the next value block.
    qsizetype from = 0;
    for (const std::vector<double> &values : series_values) {
        const qsizetype val = xml.indexOf("<c:val>", from);
        const qsizetype val_end = val < 0 ? -1 : xml.indexOf("</c:val>", val);
        const qsizetype f_end = val < 0 ? -1 : xml.indexOf("</c:f>", val);
        // The reference must end inside this value block. Without the comparison a block lacking
        // one would be patched at the reference of a later series.
        if (val_end < 0 || f_end < 0 || f_end > val_end) throw WorkbookWriteError("A chart series has no values");
        QByteArray cache = "<c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"" +
                           QByteArray::number(static_cast<qlonglong>(values.size())) + "\"/>";
        for (size_t i = 0; i < values.size(); ++i)
            cache += "<c:pt idx=\"" + QByteArray::number(static_cast<qulonglong>(i)) + "\"><c:v>" +
                     py::float_repr(values[i]).toLatin1() + "</c:v></c:pt>";
        cache += "</c:numCache>";
        // The cache belongs right after the reference; 6 is the length of its closing tag, and the
        // 13 below that of the closing cache tag.
        const qsizetype start = f_end + 6;
        const qsizetype old_start = xml.indexOf("<c:numCache>", start);
        const qsizetype old_end = old_start < 0 ? -1 : xml.indexOf("</c:numCache>", old_start);
        // A cache found beyond the end of this block belongs to a later series and must stay; in
        // that case a new one is inserted.
        if (old_start >= 0 && old_end >= 0 && old_end < val_end)
            xml.replace(old_start, old_end + 13 - old_start, cache);
        else xml.insert(start, cache);
        // Searched again from the start of the block, because the replacement has moved the
        // closing tag. The 8 is that tag's length.
        from = xml.indexOf("</c:val>", val) + 8;
    }
    return xml;
}

// Replaces the end anchor with a cell corner and zero offsets. The numbers are 0-based and name
// the cell just past the chart: for three processes column 4 is the left edge of E, which is the
// right edge of D. The shortest match across line breaks keeps the replacement within one anchor.
QByteArray patch_drawing(QByteArray xml, int end_col, int end_row) {
    static const QRegularExpression to(QStringLiteral("<xdr:to>.*?</xdr:to>"),
                                       QRegularExpression::DotMatchesEverythingOption);
    QString s = QString::fromUtf8(xml);
    s.replace(to, QStringLiteral("<xdr:to><xdr:col>%1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>%2</xdr:row>"
                                 "<xdr:rowOff>0</xdr:rowOff></xdr:to>")
                      .arg(end_col)
                      .arg(end_row));
    return s.toUtf8();
}

// What the second stage needs from the first. It holds copies, because the Book is gone by the
// time post_pass runs.
struct PostPass {
    std::vector<Book::LongText> long_texts;
    // False without visible processes; then the workbook has no chart or drawing part to look for.
    bool has_chart = false;
    int chart_end_col = 0;  // 0-based column one right of {L}
    std::vector<std::vector<double>> chart_values;  // per series, the cells' figures
};

// Copies the library's zip member by member, the untouched ones without
// recompression, and rewrites the few parts the library cannot produce.
void post_pass(const QString &raw_path, const QString &out_path, const PostPass &pp) {
    ZipReader in(raw_path);
    std::vector<ZipEntry> entries;
    if (!in.is_open() || !in.list(entries)) throw WorkbookWriteError("The written workbook could not be reopened");
    ZipWriter out(out_path);
    if (!out.is_open()) throw WorkbookWriteError("The workbook file could not be created");
    for (const ZipEntry &entry : entries) {
        const QString name = QString::fromUtf8(entry.raw_name);
        // The fixed part names rely on the analysis chart being the workbook's one chart. A
        // further chart on another sheet could change the numbering and would need its own
        // handling here.
        const bool patch = (name == QLatin1String("xl/sharedStrings.xml") && !pp.long_texts.empty()) ||
                           name == QLatin1String("xl/workbook.xml") ||
                           (pp.has_chart && (name == QLatin1String("xl/charts/chart1.xml") ||
                                             name == QLatin1String("xl/drawings/drawing1.xml")));
        // Parts that stay as they are come as raw compressed bytes and go out the same way through
        // add_raw. Parts to be patched are opened for their decompressed content.
        const std::unique_ptr<QIODevice> src = in.open(entry, !patch);
        if (!src) throw WorkbookWriteError("A workbook part could not be read");
        if (!patch) {
            if (!out.add_raw(entry, name, *src)) throw WorkbookWriteError("A workbook part could not be written");
            continue;
        }
        QByteArray data = src->readAll();
        src->close();
        if (name == QLatin1String("xl/sharedStrings.xml")) data = patch_shared_strings(data, pp.long_texts);
        else if (name == QLatin1String("xl/workbook.xml")) data = patch_workbook(data);
        else if (name == QLatin1String("xl/charts/chart1.xml"))
            data = patch_chart_caches(patch_chart(data), pp.chart_values);
        else data = patch_drawing(data, pp.chart_end_col, 28);
        if (!out.add(name, data, entry.dos_date, 6)) throw WorkbookWriteError("A workbook part could not be written");
    }
    if (!out.close()) throw WorkbookWriteError("The workbook file could not be completed");
}

TestProbe<const QString &> &raw_workbook_probe() {
    static TestProbe<const QString &> p;
    return p;
}

// Deletes the library's raw file on each way out of the scope, exceptions included. It has to be
// declared after the guard of that file, because locals are destroyed in reverse order and the
// file is then removed before the guard lets go.
struct RemoveOnExit {
    QString path;
    ~RemoveOnExit() { QFile::remove(path); }
};

} // namespace

void ExcelService::write_project_workbook(const QString &path, const ProjectState &project_state,
                                          const QStringList &headerlabels,
                                          const UnitRowNormalizer &normalize_unit_row,
                                          const TargetTypeNormalizer &normalize_ai_target_type, int col_valid,
                                          int col_cycle, int col_interval, int col_type,
                                          const LobLayoutRows &lob_layout_rows) {
    // The rows are typed records: the indexes name the fields the summaries read.
    Q_UNUSED(col_valid);
    Q_UNUSED(col_cycle);
    Q_UNUSED(col_interval);
    Q_UNUSED(col_type);
    // Checked before a file is touched, so a bad unit name costs no half-written export and the
    // caller gets the full list of them.
    const QStringList bad = invalid_unit_sheet_names(project_state.unit_order);
    if (!bad.isEmpty()) throw InvalidUnitSheetNamesError(bad);

    atomic_write_file(path, [&](const QString &tmp_path) {
        // Holds an entry for each unit of the order, empty if the project has no rows for it, so
        // unit sheets and both summaries work on the same rows. Without a normalizer the rows are
        // taken over as they are.
        OrderedMap<QString, WorkRows> normalized;
        for (const QString &unit : project_state.unit_order) {
            WorkRows rows;
            if (const auto *src = project_state.units.find(unit))
                for (const WorkRow &row : *src) rows.push_back(normalize_unit_row ? normalize_unit_row(row) : row);
            normalized.insert(unit, std::move(rows));
        }
        // Stays in force until the end of the lambda, covering the library's output at close as
        // well as the post-pass.
        CNumericScope c_numbers;
        // The library's own file, before the post-pass makes the workbook of
        // it: listed and locked like the temporary file it sits beside, so
        // that a run killed while writing it leaves nothing the next start
        // does not remove.
        const QString raw_path = tmp_path + QStringLiteral(".lxw");
        const ScratchGuard raw_guard = ScratchGuard::new_file(raw_path);
        if (raw_guard.path().isEmpty()) throw WorkbookWriteError("The workbook could not be created: " + raw_path.toStdString());
        RemoveOnExit cleanup{raw_path};
        PostPass pp;
        {
            Book b(raw_path);
            // The order of these calls is the order of the tabs, with the analysis in front. Its
            // formulas may name the layout sheet although that one is added last, because the
            // library stores formulas as text and does not resolve them.
            write_lob_analysis_sheet(b, project_state, lob_layout_rows);
            for (const QString &unit : project_state.unit_order)
                write_unit_sheet(b, unit, headerlabels, normalized.value(unit));
            {
                StyledGrid g(b, QStringLiteral("VideoPath"));
                write_video_path_sheet(g, project_state);
            }
            {
                StyledGrid g(b, QStringLiteral("Summary1"));
                write_summary1_sheet(g, project_state, normalized);
            }
            {
                StyledGrid g(b, QStringLiteral("Summary2"));
                write_summary2_sheet(g, project_state, headerlabels, normalized);
            }
            write_ai_sheets(b, project_state, normalize_ai_target_type);
            {
                StyledGrid g(b, LINE_SETTINGS_SHEET_NAME);
                write_line_settings_sheet(g, project_state);
            }
            write_lob_layout_sheet(b, lob_layout_rows);
            // Copied now, since the list is complete once the last sheet is written and the Book
            // ends with this scope.
            pp.long_texts = b.long_texts();
            // Closed explicitly so that a write error throws; the destructor would drop it. The
            // raw file is complete only after this call, and post_pass must not open it earlier.
            b.close();
        }
        const QStringList visible = lob_visible_processes(project_state);
        const int process_count = static_cast<int>(visible.size());
        pp.has_chart = process_count > 0;
        // One column past the last process, as the anchor is a left edge: three processes give 4.
        // The inner maximum repeats the one used for the sheet's last column.
        pp.chart_end_col = std::max(1, process_count) + 1;
        const LobSheetFigures fig = lob_sheet_figures(visible, lob_layout_rows);
        // Regroups the figures from one record per process into one list per series, in the order
        // VA, BVA, NVA in which the chart's series were added. An empty list of processes gives
        // three empty lists, which go unused without a chart.
        for (int k = 0; k < 3; ++k) {
            std::vector<double> values;
            for (const LobSheetFigures::Process &p : fig.processes) values.push_back(p.cls[k]);
            pp.chart_values.push_back(std::move(values));
        }
        // Runs between the two stages, when the raw file is closed and the temporary file has not
        // yet been filled from it.
        raw_workbook_probe().run(raw_path);
        post_pass(raw_path, tmp_path, pp);
    });
}

void set_raw_workbook_probe(std::function<void(const QString &raw_path)> probe) {
    raw_workbook_probe().set(std::move(probe));
}

} // namespace qor
