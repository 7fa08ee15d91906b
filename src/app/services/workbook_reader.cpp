/*
 * Builds the project state from the parsed sheets of an xlsx workbook. Control runs from
 * read_workbook to read_workbook_sheets, which reads the AI sheets first and then hands each
 * remaining sheet to a reader chosen by its name, or tries it as a process. The readers look at a
 * sheet through Table, which shifts column numbers when the first column is set apart as row
 * labels, so that choice must be settled before columns are looked up. Process rows go through the
 * caller's normaliser, and whatever was guessed or left out is gathered as positions in CellNotes,
 * turned into notes and later worded for the user.
 */
#include "app/services/workbook_reader.h"

#include "app/i18n.h"
#include "app/models/unit_names.h"
#include "app/pyvalues.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace qor {

namespace {

// Missing means no value or a not-a-number real. A text of blanks is not missing, so callers that
// want it treated as empty ask is_blank_text as well.
bool is_missing(const QVariant &v) {
    if (v.isNull() || !v.isValid()) return true;
    return v.typeId() == QMetaType::Double && std::isnan(v.toDouble());
}

// The missing test comes first so that a not-a-number real gives an empty text and never reaches
// the text conversion.
QString cell_text(const QVariant &v) { return is_missing(v) ? QString() : xlsx_cell_text(v); }
QString stripped_text(const QVariant &v) { return py::strip(cell_text(v)); }
// True for text cells only: a missing cell of another type gives false, which is why the two tests
// appear together below.
bool is_blank_text(const QVariant &v) { return v.typeId() == QMetaType::QString && py::strip(v.toString()).isEmpty(); }

// Goes through the same real-number reading as the row fields; a cell that reading cannot use
// gives no value rather than 0, so each caller picks its own fallback.
std::optional<long long> truncated(const QVariant &v) {
    const auto r = read_row_real(v);
    if (!r) return std::nullopt;
    return py::trunc_int(*r);
}

// How a note names a sheet column: its header, else its letters.
QString header_or_letters(const XlsxSheet &sheet, int col);

// A sheet seen as the data-frame reader hands it out: normally the first
// column is set apart as the row labels and the data columns start after it.
class Table {
public:
    // A sheet without columns keeps first_ at 0; setting a column apart there would make width()
    // -1.
    Table(const XlsxSheet &sheet, bool set_apart) : s_(sheet), first_(set_apart && sheet.width() > 0 ? 1 : 0) {}

    int width() const { return s_.width() - first_; }
    size_t rows() const { return s_.rows.size(); }
    // c counts data columns, not sheet columns: column 0 is sheet column B while the labels are
    // set apart and sheet column A after take_back. Column numbers kept from before take_back are
    // therefore off by one after it.
    const QVariant &cell(size_t r, int c) const { return s_.cell(r, c + first_); }
    // A column name; the first column taken back is named after its label.
    QString column(int c) const {
        // first_name_ is filled by take_back alone, so a table made without setting the labels
        // apart falls through to the sheet's own column name.
        if (first_ == 0 && c == 0 && !first_name_.isEmpty()) return first_name_;
        return s_.column(c + first_);
    }
    // The data columns that can carry a name of their own: those with a
    // header, and the first column once taken back. Every other column is
    // called "Unnamed: k", which names no field.
    std::vector<int> named_columns() const {
        // With headers in A, B and D this gives 0 and 2 while the labels are set apart (B and D),
        // and 0, 1 and 3 once A is taken back.
        std::vector<int> out;
        // The column taken back is listed even when its header is blank, since take_back gave it a
        // name. The loop below then skips its header cell so that it is not listed twice.
        if (first_ == 0 && !first_name_.isEmpty()) out.push_back(0);
        for (const XlsxCell &h : s_.header_cells())
            if (h.col >= first_ && !(first_ == 0 && h.col == 0 && !first_name_.isEmpty())) out.push_back(h.col - first_);
        return out;
    }
    // The data cells of a row that hold values: f(column, value).
    template <class F> void each_cell(size_t r, F &&f) const {
        // A row stores its cells with their column numbers. Cells in the label column are passed
        // over while it is set apart, so a row that holds nothing but its label calls f for no
        // cell.
        for (const XlsxCell &c : s_.rows[r])
            if (c.col >= first_) f(c.col - first_, c.value);
    }
    // The header of the first column ("" when blank).
    QString label_name() const { return s_.header(0); }
    // Reads sheet column A whatever first_ is, so it means the same before and after take_back.
    const QVariant &label(size_t r) const { return s_.cell(r, 0); }
    bool labels_set_apart() const { return first_ == 1; }
    // Takes the set-apart first column back as the first data column.
    // Its name: `name` when given, else its header, else "index".
    void take_back(const QString &name = QString()) {
        // After this every data column number is one higher than before. named_columns lists
        // column 0 from here on, even for a sheet that has no width, so callers that go on to read
        // cells must check the width themselves.
        first_ = 0;
        first_name_ = !name.isEmpty() ? name : !label_name().isEmpty() ? label_name() : QStringLiteral("index");
    }
    // The name must match exactly, case included, unlike the word search in column_role. The first
    // match wins, and -1 stands for no such column.
    int find_column(const QString &name) const {
        for (const int c : named_columns())
            if (column(c) == name) return c;
        return -1;
    }
    // The sheet row (1-based) of table row r.
    int sheet_row(size_t r) const { return s_.header_row + 1 + static_cast<int>(r); }
    // The sheet column (0-based) of data column c.
    int sheet_column(int c) const { return c + first_; }

private:
    // Held by reference: the sheet must outlive the table and any cell reference taken from it.
    const XlsxSheet &s_;
    int first_;
    QString first_name_;
};

// The header is lowered and the words are not, so the words have to be given in lower case. A word
// matches anywhere within the header: "unit" is found in "Work Unit No".
bool header_contains_any(const QString &header, std::initializer_list<const char *> words) {
    const QString h = py::lower(py::strip(header));
    for (const char *w : words)
        if (h.contains(QString::fromUtf8(w))) return true;
    return false;
}

// ---- per-unit metadata columns (VideoPath and the older sheets) ----------

enum class Role { None, Unit, Path, Rotation, Area, Classified, Representative, Description };

// The order of the tests decides when a header holds words of two roles: "Video Rotation" contains
// "video" and is a Path, as that test comes before the one for "rot".
Role column_role(const QString &header) {
    if (header_contains_any(header, {"unit", "유닛", "공정", "process"})) return Role::Unit;
    if (header_contains_any(header, {"video", "path", "경로"})) return Role::Path;
    if (header_contains_any(header, {"rot", "회전"})) return Role::Rotation;
    if (header_contains_any(header, {"workarea", "area", "영역"})) return Role::Area;
    if (header_contains_any(header, {"cycleclassified", "classified", "분류"})) return Role::Classified;
    if (header_contains_any(header, {"representativecycle", "repcycle", "대표"})) return Role::Representative;
    if (header_contains_any(header, {"description", "설명"})) return Role::Description;
    return Role::None;
}

// Data column numbers of the table they were found in, with -1 for a role no header names. They
// hold only as long as that table does not take its first column back.
struct Roles {
    int unit = -1, path = -1, rotation = -1, area = -1, classified = -1, representative = -1, description = -1;
};

// When several headers name the same role, the last one wins. Without with_video the path and
// rotation columns are recognised but left at -1, so the sheet cannot supply them.
Roles assign_roles(const Table &t, bool with_video) {
    Roles r;
    for (const int c : t.named_columns()) {
        switch (column_role(t.column(c))) {
        case Role::Unit: r.unit = c; break;
        case Role::Path: if (with_video) r.path = c; break;
        case Role::Rotation: if (with_video) r.rotation = c; break;
        case Role::Area: r.area = c; break;
        case Role::Classified: r.classified = c; break;
        case Role::Representative: r.representative = c; break;
        case Role::Description: r.description = c; break;
        case Role::None: break;
        }
    }
    return r;
}

// Stores the optional fields of one row under unit, which the callers have checked is not empty. A
// role without a column, or a missing cell, stores nothing, so what an earlier sheet gave for that
// unit stays in place.
void read_unit_metadata(const Table &t, size_t row, const Roles &roles, const QString &unit, ProjectState &s) {
    if (roles.area >= 0) {
        const QVariant &v = t.cell(row, roles.area);
        const QString text = cell_text(v);
        if (!is_missing(v) && !py::strip(text).isEmpty()) {
            const QStringList parts = text.split(QLatin1Char(','));
            // An area is exactly four comma-separated numbers: "0.1,0.2,0.5,0.6" is stored,
            // "0.1,0.2,0.5" is ignored. One part that does not parse drops the whole area, so no
            // half-filled one is kept.
            if (parts.size() == 4) {
                std::array<double, 4> area{};
                bool ok = true;
                for (int i = 0; i < 4 && ok; ++i) {
                    const auto d = py::parse_float(parts[i]);
                    if (d) area[static_cast<size_t>(i)] = *d;
                    else ok = false;
                }
                if (ok) s.unit_work_areas.insert(unit, area);
            }
        }
    }
    if (roles.classified >= 0) {
        const QVariant &v = t.cell(row, roles.classified);
        if (!is_missing(v)) {
            const QString text = cell_text(v);
            // Any cell that is not missing stores an answer: the four spellings give true, and
            // every other text, blanks included, gives false. The text is compared without
            // stripping.
            s.ai_cycle_classified.insert(unit, text == QLatin1String("1") || text == QLatin1String("True") ||
                                                   text == QLatin1String("true") || text == QLatin1String("TRUE"));
        }
    }
    if (roles.representative >= 0) {
        const QVariant &v = t.cell(row, roles.representative);
        if (!is_missing(v) && !is_blank_text(v))
            if (const auto n = truncated(v); n && *n >= INT_MIN && *n <= INT_MAX)
                s.ai_representative_cycles.insert(unit, static_cast<int>(*n));
    }
    if (roles.description >= 0) {
        const QVariant &v = t.cell(row, roles.description);
        const QString text = stripped_text(v);
        if (!is_missing(v) && !text.isEmpty()) s.process_descriptions.insert(unit, text);
    }
}

// Reads unit, path and rotation by header where headers name them and by position where they do
// not. With the headers "Name" and "File", one data column is left after setting A apart, so A is
// taken back; neither header names a role, and the unit is read from column 0 and the path from
// column 1.
void read_video_path_sheet(const XlsxSheet &sheet, ProjectState &s) {
    Table t(sheet, true);
    if (t.labels_set_apart() &&
        (header_contains_any(t.label_name(), {"unit", "유닛", "공정", "process"}) || (t.width() < 2 && t.rows() > 0)))
        t.take_back();
    Roles roles = assign_roles(t, true);
    // The fallback positions count from the table as it stands after the take_back decision above,
    // so this must come after it.
    if (roles.unit < 0) roles.unit = 0;
    if (roles.path < 0) {
        if (t.width() < 2) return;
        roles.path = 1;
    }
    // Both columns have to lie inside the table before a cell is read from them.
    if (t.width() <= std::max(roles.unit, roles.path)) return;
    for (size_t r = 0; r < t.rows(); ++r) {
        const QString unit = stripped_text(t.cell(r, roles.unit));
        if (unit.isEmpty()) continue;
        s.video_paths.insert(unit, stripped_text(t.cell(r, roles.path)));
        int rotation = 0;
        // Points at a cell of the sheet. It stays null when no header names a rotation and the
        // third data column is absent or missing in this row; the rotation is then 0, as it is for
        // a cell that cannot be read as a number.
        const QVariant *rot = nullptr;
        if (roles.rotation >= 0) rot = &t.cell(r, roles.rotation);
        else if (t.width() > 2 && !is_missing(t.cell(r, 2))) rot = &t.cell(r, 2);
        if (rot)
            if (const auto n = truncated(*rot)) rotation = py::normalize_rotation(*n);
        // Path and rotation are stored for every named unit, blank or not, so read_workbook_sheets
        // has nothing to fill in for units listed here.
        s.video_rotations.insert(unit, rotation);
        read_unit_metadata(t, r, roles, unit, s);
    }
}

// The first column is always data here, and there is no fallback by position: without a header
// that names the unit, the sheet adds nothing.
void read_process_metadata_sheet(const XlsxSheet &sheet, ProjectState &s) {
    Table t(sheet, true);
    t.take_back();
    const Roles roles = assign_roles(t, false);
    if (roles.unit < 0) return;
    for (size_t r = 0; r < t.rows(); ++r) {
        const QString unit = stripped_text(t.cell(r, roles.unit));
        if (!unit.isEmpty()) read_unit_metadata(t, r, roles, unit, s);
    }
}

// The first column tags what each row is: a catalogue entry, a unit's line assignment, a filter
// value or a setting. Rows with another tag are passed over. The other columns are found by their
// exact header, so their order is free.
void read_line_settings_sheet(const XlsxSheet &sheet, ProjectState &s) {
    Table t(sheet, true);
    t.take_back();
    // A sheet without columns has no tag column to read.
    if (t.width() == 0) return;
    const auto col = [&](const char *name) { return t.find_column(QString::fromLatin1(name)); };
    const int c_line = col("line_name"), c_model = col("model_name"), c_section = col("section_name"),
              c_unit = col("unit_name"), c_key = col("filter_key"), c_value = col("filter_value");
    for (size_t r = 0; r < t.rows(); ++r) {
        // A column that is not in the sheet reads as empty text, just like a blank cell, so the
        // isEmpty checks below cover both cases.
        const auto value = [&](int c) { return c < 0 ? QString() : stripped_text(t.cell(r, c)); };
        const QString type = py::lower(stripped_text(t.cell(r, 0)));
        const QString line = value(c_line), model = value(c_model), section = value(c_section);
        if (type == QLatin1String("catalog")) {
            if (line.isEmpty()) continue;
            // The lookup creates the line, and the one below creates the model, before the next
            // check. A row with a line alone thus still adds that line with no models, and one
            // without a section adds a model with no sections.
            auto &models = s.line_settings_catalog[line];
            if (model.isEmpty()) continue;
            QStringList &sections = models[model];
            if (!section.isEmpty() && !sections.contains(section)) sections.append(section);
        } else if (type == QLatin1String("unit")) {
            const QString unit = value(c_unit);
            // Only the unit is required; line, model and section may be empty in the stored
            // assignment.
            if (!unit.isEmpty()) s.unit_line_assignments.insert(unit, LineAssignment{line, model, section});
        } else if (type == QLatin1String("lob_filter")) {
            const QString key = value(c_key), v = value(c_value);
            if (key.isEmpty() || v.isEmpty()) continue;
            // Values keep the order of the sheet and are held once each, however often a row
            // repeats them.
            QStringList &values = s.lob_filter_states[key];
            if (!values.contains(v)) values.append(v);
        } else if (type == QLatin1String("lob_setting")) {
            const QString key = value(c_key);
            // An empty value is stored here, whereas a filter row with an empty value is skipped.
            if (!key.isEmpty()) s.lob_settings.insert(key, value(c_value));
        }
    }
}

// Keeps booleans, whole numbers and reals as JSON values of their own kind and turns the rest,
// date-times among them, into text. A not-a-number real counts as missing and becomes null, as
// JSON has no form for it.
ojson cell_json(const QVariant &v) {
    if (is_missing(v)) return nullptr;
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong: return v.toLongLong();
    case QMetaType::Double: return v.toDouble();
    default: return xlsx_cell_text(v).toStdString();
    }
}

// Gives one JSON object per sheet row. All rows carry the same keys, with null where a cell is
// missing.
LobLayoutRows read_lob_layout_sheet(const XlsxSheet &sheet) {
    Table t(sheet, true);
    // The first column is called "key" whatever its header says.
    t.take_back(QStringLiteral("key"));
    // The columns that hold anything: a header or a value in some row. A
    // column that holds nothing at all adds nothing to the layout rows.
    std::vector<int> columns = t.named_columns();
    // Adds the columns that have values but no header. With headers in columns 0 and 1 and a value
    // somewhere in column 3, the list becomes 0, 1, 3 and column 2 stays out.
    for (size_t r = 0; r < t.rows(); ++r) t.each_cell(r, [&](int c, const QVariant &) { columns.push_back(c); });
    std::sort(columns.begin(), columns.end());
    // unique drops equal neighbours only, hence the sort before it.
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    std::vector<std::string> names;
    names.reserve(columns.size());
    for (const int c : columns) names.push_back(t.column(c).toStdString());
    LobLayoutRows out;
    out.reserve(t.rows());
    for (size_t r = 0; r < t.rows(); ++r) {
        ojson row = ojson::object();
        // Two columns with the same name share one key, and the value of the later column stays.
        for (size_t i = 0; i < columns.size(); ++i) row[names[i]] = cell_json(t.cell(r, columns[i]));
        out.push_back(std::move(row));
    }
    return out;
}

// "A", "B", ... "AA" for a 0-based column.
QString column_letters(int col) {
    QString out;
    // Letters have no zero digit, so each step works on c - 1. Column 25 starts with c = 26 and
    // gives "Z"; column 26 starts with c = 27, gives "A", carries on with c = 1 and gives another
    // "A": "AA".
    for (int c = col + 1; c > 0; c = (c - 1) / 26) out.prepend(QChar(u'A' + (c - 1) % 26));
    return out;
}

// Tells row numbering from data in the first column. Text counts when it is digits alone: "12"
// does, while "1.5", "-1" and an empty text do not.
bool is_number_label(const QVariant &v) {
    if (is_missing(v)) return true;  // a missing label is the reader's not-a-number value, a real
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double: return true;
    default: break;
    }
    const QString s = v.toString();
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (!c.isDigit()) return false;
    return true;
}

const QStringList &reserved_lower() {
    // Built on the first call and kept. Names must be lowered the same way before they are looked
    // up in it.
    static const QStringList names = [] {
        QStringList out;
        for (const QString &n : reserved_sheet_names()) out.append(py::lower(n));
        return out;
    }();
    return names;
}

// Spelling variants fall together: "VideoPath", "video_path" and "Video Path" all give
// "videopath".
QString sheet_kind_key(const QString &name) {
    QString k = py::lower(name);
    k.remove(QLatin1Char('_'));
    k.remove(QLatin1Char(' '));
    return k;
}

// The name must match exactly, case and spaces included, unlike sheet_kind_key. The pointer goes
// into the vector, so it holds only while the vector is alive and unchanged.
const XlsxSheet *find_sheet(const std::vector<XlsxSheet> &sheets, const QString &name) {
    for (const XlsxSheet &s : sheets)
        if (s.name == name) return &s;
    return nullptr;
}

// How many of the eight work-table fields (valid and unit do not count) the
// texts name as headers.
int work_table_fields(const QStringList &texts) {
    static const QSet<QString> counted = {"process", "cycle", "work_element", "unit_motion",
                                          "start",   "end",   "interval",     "type"};
    // A set, so that two headers for one field count once: "Start", "ST" and "End" name two
    // fields, not three.
    QSet<QString> found;
    for (const QString &t : texts)
        if (const auto f = ExcelService::_canonical_header_name(t); f && counted.contains(*f)) found.insert(*f);
    return static_cast<int>(found.size());
}

// Rows looked at for the header: a title (often merged over the columns)
// and a blank line or two may stand above it.
constexpr size_t kHeaderSearchRows = 10;

// The texts of row 1 that hold values.
QStringList header_texts(const XlsxSheet &sheet) {
    QStringList texts;
    for (const XlsxCell &c : sheet.header_cells()) texts.append(cell_text(c.value));
    return texts;
}

// The sheet with its work-table header as the header: the first row unless
// one of the next rows names at least three work-table fields and it does
// not.
XlsxSheet with_work_table_header(const XlsxSheet &sheet) {
    // Three is also the count at which _parse_dataframe_to_unit_rows reads by header instead of by
    // position. Change the number in all these places together.
    if (work_table_fields(header_texts(sheet)) >= 3) return sheet;
    // The current header is the first of the rows looked at, so nine data rows are left to try.
    const size_t n = std::min(sheet.rows.size(), kHeaderSearchRows - 1);
    for (size_t r = 0; r < n; ++r) {
        QStringList texts;
        for (const XlsxCell &c : sheet.rows[r]) texts.append(cell_text(c.value));
        // The first row that qualifies becomes the header and the search ends. When none does, the
        // sheet comes back as it was and is_work_table can still accept it by its width.
        if (work_table_fields(texts) >= 3) return rebase_xlsx_sheet(sheet, r);
    }
    return sheet;
}

bool has_work_table_header(const XlsxSheet &sheet) { return work_table_fields(header_texts(sheet)) >= 3; }

// A sheet read as a process: one with the work-table header, or one laid out
// like the older headerless row layouts (seven fields or more) with rows.
bool is_work_table(const XlsxSheet &sheet) {
    if (has_work_table_header(sheet)) return true;
    // Seven is the narrowest of the older layouts that number_positions knows.
    return sheet.width() >= 7 && !sheet.rows.empty();
}

// col is a 0-based sheet column, not a table column: 3 without a header gives "D".
QString header_or_letters(const XlsxSheet &sheet, int col) {
    const QString header = py::strip(sheet.header(col));
    return !header.isEmpty() ? header : column_letters(col);
}

// An unreadable or missing coordinate counts as 0, so a rectangle always has its four numbers.
ojson ai_real(const QVariant &v) { return read_row_real(v).value_or(0.0); }
long long ai_position(const QVariant &v) { return truncated(v).value_or(0); }

} // namespace

// ---- headers ---------------------------------------------------------------

std::optional<QString> ExcelService::_canonical_header_name(const QString &col_header) {
    // Headers are brought to one form before the lookup, so aliases must be written in that form:
    // lower case, spaces instead of underscores and hyphens, nothing in parentheses. An alias
    // written otherwise would match no header.
    static const std::vector<std::pair<QString, QStringList>> aliases = {
        {"valid", {"有效", "선택", "y/n", "is valid", "chk", "check", "valid", "유효"}},
        {"unit", {"单元", "호기", "유닛명", "unit name", "unit", "유닛"}},
        {"process", {"工序", "라인", "공정명", "process name", "line", "process", "공정"}},
        {"cycle", {"周期", "循环", "주기", "차수", "회차", "사이클", "cycle no", "cyc", "cycle"}},
        {"work_element",
         {"作业", "작업명", "作业要素", "작업내용", "작업요소", "작업 요소", "work name", "work element", "work", "element"}},
        {"unit_motion",
         {"动作", "동작", "单元动作", "동작분석", "유닛동작", "유닛 동작", "unit motion", "motion analysis",
          "movement analysis", "motion", "movement"}},
        {"start", {"开始", "开始时间", "시작시간", "시작 시간", "start time", "st", "start", "시작"}},
        {"end", {"结束", "종료", "结束时间", "종료시간", "종료 시간", "end time", "et", "end"}},
        {"interval",
         {"间隔", "간격", "시간", "所用时间", "소요시간", "시간간격", "소요 시간", "time interval", "time required", "sec",
          "duration", "interval"}},
        {"type", {"类别", "类型", "유형", "va구분", "va/bva/nva", "value type", "value category", "type", "value", "구분"}},
    };
    // The shortest match is taken, so "(a) start (b)" loses its two bracketed parts and keeps the
    // word between them.
    static const QRegularExpression parens(QStringLiteral("\\(.*?\\)"));
    // " Start_Time (sec)" becomes "start_time (sec)", then "start time (sec)", then "start time "
    // and, after the second strip, "start time", which is an alias of start.
    QString h = py::lower(py::strip(col_header));
    h.replace(QLatin1Char('_'), QLatin1Char(' '));
    h.replace(QLatin1Char('-'), QLatin1Char(' '));
    h.remove(parens);
    // Removing a bracketed part leaves the space that stood before it, which would defeat the
    // comparison below.
    h = py::strip(h);
    for (const auto &[field, names] : aliases)
        if (names.contains(h)) return field;
    return std::nullopt;
}

// ---- unit sheets --------------------------------------------------------------

namespace {

// "2,5", "-0,75", "1.234,5": a number written as text with a decimal comma
// (and dots between thousands).
std::optional<double> decimal_comma_number(const QString &text) {
    // Dots are accepted only between full groups of three digits: "1.234,5" matches and "12.34,5"
    // does not. A single comma is always the decimal mark, so "1,234" reads as 1.234.
    static const QRegularExpression pattern(QStringLiteral("^\\s*([+-]?)(\\d{1,3}(?:\\.\\d{3})+|\\d+),(\\d+)\\s*$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;
    QString whole = m.captured(2);
    whole.remove(QLatin1Char('.'));
    // Puts the number together again with a decimal point: "-1.234,5" becomes "-1234.5" before it
    // is parsed.
    return py::parse_float(m.captured(1) + whole + QLatin1Char('.') + m.captured(3));
}

// What reading the cells of one unit sheet had to change or guess, by kind,
// as sheet rows and columns for the notes.
struct CellNotes {
    // Each pair is a 1-based sheet row and a 0-based sheet column, the same form as the sheet's
    // uncached_formulas, because add_cell_notes compares the two.
    std::vector<std::pair<int, int>> date_times, decimal_commas, unreadable, worked_out;
};

// The positions of the number fields in a row read by position: the older
// layouts of 7, 8 and 9 fields, and the ten-field form (of which a shorter
// row holds the leading fields).
struct NumberPositions {
    // -1 means the layout has no such field; it equals no column number, so the comparisons in the
    // reading loop need no extra check.
    int cycle = -1, start = -1, end = -1, interval = -1;
};
// The argument is the number of fields really read, not the width of the sheet. The layouts of 7
// and 8 fields have no end, so their row goes to the normaliser without one.
NumberPositions number_positions(int fields) {
    switch (fields) {
    case 7: return {1, 4, -1, 5};
    case 8: return {2, 5, -1, 6};
    case 9: return {2, 5, 6, 7};
    default: break;
    }
    // For the ten-field form cut short, fields past the last column read are marked as absent.
    const auto within = [&](int col) { return col < fields ? col : -1; };
    return {within(COL_CYCLE), within(COL_START), within(COL_END), within(COL_INTERVAL)};
}

// A cell of a number field as the row normaliser is to see it. A date-time
// in a time field gives its time of day in seconds; a text with a decimal
// comma its number; a blank text is missing. What that changed, and texts
// that are no number at all (read as 0), go into the notes.
QVariant number_cell(const QVariant &v, bool time_field, const Table &t, size_t r, int c, CellNotes &notes) {
    // Taken in sheet terms at once, as the notes outlive the table and its column shift.
    const std::pair<int, int> at{t.sheet_row(r), t.sheet_column(c)};
    if (v.typeId() == QMetaType::QDateTime) {
        if (!time_field) {
            // A cycle number cannot be taken from a date-time; the cell is passed on as text and
            // reported as unreadable.
            notes.unreadable.push_back(at);
            return xlsx_cell_text(v);
        }
        notes.date_times.push_back(at);
        // Milliseconds since midnight divided by 1000: a time of 00:01:30.500 is 90500 ms and
        // gives 90.5.
        return v.toDateTime().time().msecsSinceStartOfDay() / 1000.0;
    }
    if (v.typeId() != QMetaType::QString) return v;
    const QString text = v.toString();
    // An invalid value makes is_missing true, so a blank end or interval can be worked out from
    // the other fields like an empty cell.
    if (py::strip(text).isEmpty()) return QVariant();
    // Tried before the decimal comma, so an ordinary number written as text goes through unchanged
    // and without a note.
    if (py::parse_float(text)) return v;
    if (const auto d = decimal_comma_number(text)) {
        notes.decimal_commas.push_back(at);
        return *d;
    }
    notes.unreadable.push_back(at);
    return v;
}

// Any other cell: a date-time is read as its text.
QVariant text_cell(const QVariant &v) { return v.typeId() == QMetaType::QDateTime ? QVariant(xlsx_cell_text(v)) : v; }

void add_cell_notes(const XlsxSheet &sheet, const CellNotes &cells, std::vector<WorkbookReadNote> &notes) {
    // The formula cells without a value that nothing could be worked out
    // for were read as empty.
    const QSet<std::pair<int, int>> worked_out(cells.worked_out.begin(), cells.worked_out.end());
    std::vector<std::pair<int, int>> empty;
    for (const auto &cell : sheet.uncached_formulas)
        if (!worked_out.contains(cell)) empty.push_back(cell);
    using Kind = WorkbookReadNote::Kind;
    // The order of this list is the order of the notes within a column. It holds pointers to the
    // local list and to the caller's, so it must not be kept beyond this call.
    const std::vector<std::pair<Kind, const std::vector<std::pair<int, int>> *>> kinds = {
        {Kind::UncachedFormulas, &empty},
        {Kind::UncachedTimesWorkedOut, &cells.worked_out},
        {Kind::DateTimesAsTimeOfDay, &cells.date_times},
        {Kind::DecimalCommas, &cells.decimal_commas},
        {Kind::UnreadableNumbers, &cells.unreadable},
    };
    std::vector<int> columns;
    for (const auto &kind : kinds)
        for (const auto &cell : *kind.second) columns.push_back(cell.second);
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    // Column by column as the sheet reads, and in each column by kind.
    for (const int col : columns)
        for (const auto &[kind, list] : kinds) {
            QList<int> rows;
            for (const auto &cell : *list)
                if (cell.second == col) rows.append(cell.first);
            if (rows.isEmpty()) continue;
            // format_sheet_rows joins neighbouring numbers into ranges and relies on ascending
            // rows without repeats.
            std::sort(rows.begin(), rows.end());
            rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
            WorkbookReadNote note;
            note.kind = kind;
            note.sheet = sheet.name;
            // Uses the header of the sheet passed in, which is the one after
            // with_work_table_header, so a column is named by the header found below a title.
            note.column = header_or_letters(sheet, col);
            note.rows = rows;
            notes.push_back(std::move(note));
        }
}

} // namespace

// First settles whether the first column is data or row numbering, then reads by header when at
// least three counted fields are named and by position otherwise. By header, each row goes to the
// normaliser as all ten fields in fixed order; by position, as at most row_field_count leading
// cells. Empty rows are dropped, and notes may be null when nobody wants them.
WorkRows ExcelService::_parse_dataframe_to_unit_rows(const XlsxSheet &sheet, const QString &sheet_name,
                                                     const UnitCellRowNormalizer &normalize_unit_row,
                                                     int row_field_count, std::vector<WorkbookReadNote> *notes) {
    Table t(sheet, true);
    if (t.labels_set_apart()) {
        bool back = header_contains_any(t.label_name(), {"unit", "유닛", "process", "공정", "valid", "유효", "cycle",
                                                         "work", "motion", "start", "time", "시작", "구분", "type"});
        if (!back && t.rows() > 0) {
            // A first column whose header gives no hint is judged by up to five rows: one label
            // that is not a number makes it data. Labels 0, 1, 2 or missing ones leave it set
            // apart.
            const size_t n = std::min<size_t>(5, t.rows());
            for (size_t r = 0; r < n && !back; ++r)
                if (!is_number_label(t.label(r))) back = true;
        }
        if (back) t.take_back();
    }

    static const QStringList fields = {"valid", "unit", "process", "cycle", "work_element",
                                       "unit_motion", "start", "end", "interval", "type"};
    QHash<QString, int> mapped;
    // The first column that names a field keeps it and later ones are ignored, the opposite of
    // assign_roles.
    for (const int c : t.named_columns())
        if (const auto f = _canonical_header_name(t.column(c)); f && !mapped.contains(*f)) mapped.insert(*f, c);
    // valid and unit are left out of the count, the same as in work_table_fields.
    int counted = 0;
    for (const char *f : {"process", "cycle", "work_element", "unit_motion", "start", "end", "interval", "type"})
        if (mapped.contains(QString::fromLatin1(f))) ++counted;

    // A row is empty when none of its cells holds more than blanks.
    const auto row_is_empty = [&](size_t r) {
        bool empty = true;
        // A label column that is set apart is not visited, so a row with nothing but its running
        // number counts as empty.
        t.each_cell(r, [&](int, const QVariant &v) {
            if (!is_missing(v) && !is_blank_text(v)) empty = false;
        });
        return empty;
    };
    QSet<std::pair<int, int>> uncached;
    for (const auto &cell : sheet.uncached_formulas) uncached.insert(cell);
    const auto is_uncached = [&](size_t r, int c) {
        // The set holds sheet positions, so the table's row and column are converted first. A
        // field without a column has c = -1 and is never uncached.
        return c >= 0 && uncached.contains({t.sheet_row(r), t.sheet_column(c)});
    };

    CellNotes cell_notes;
    WorkRows out;
    out.reserve(t.rows());
    if (counted >= 3) {
        // These stand in only for fields that have no column at all; a blank cell in an existing
        // column is passed on as missing. End and interval default to missing so that the steps
        // below can work them out. The order must be that of fields and of the COL_ constants.
        const QVariantList defaults = {true, sheet_name, kDefaultProcess, 0, kDefaultWorkElement, kDefaultUnitMotion,
                                       0.0, QVariant(), QVariant(), kDefaultType};
        int cols[10];
        for (int i = 0; i < 10; ++i) cols[i] = mapped.value(fields[i], -1);
        // Where the row before ended: a start that is a formula without a
        // value is taken from there, as the formula most likely says.
        std::optional<double> previous_end;
        for (size_t r = 0; r < t.rows(); ++r) {
            if (row_is_empty(r)) continue;
            QVariantList row(10);
            for (int i = 0; i < 10; ++i) {
                if (cols[i] < 0) {
                    row[i] = defaults[i];
                    continue;
                }
                const QVariant &v = t.cell(r, cols[i]);
                if (i == COL_CYCLE || i == COL_START || i == COL_END || i == COL_INTERVAL)
                    row[i] = number_cell(v, i != COL_CYCLE, t, r, cols[i], cell_notes);
                else
                    row[i] = text_cell(v);
            }
            const auto worked_out = [&](int field) {
                cell_notes.worked_out.emplace_back(t.sheet_row(r), t.sheet_column(cols[field]));
            };
            // Only a formula without a value takes the previous end; a start cell that is simply
            // blank stays missing and counts as 0 below.
            if (is_missing(row[COL_START]) && is_uncached(r, cols[COL_START]) && previous_end) {
                row[COL_START] = *previous_end;
                worked_out(COL_START);
            }
            // Taken after the start may have been filled in, as the end and interval below are
            // computed from it.
            const double start = read_row_real(row[COL_START]).value_or(0.0);
            const bool end_given = cols[COL_END] >= 0 && !is_missing(row[COL_END]);
            const bool interval_given = cols[COL_INTERVAL] >= 0 && !is_missing(row[COL_INTERVAL]);
            // Works out whichever of end and interval is absent. With a previous end of 12.5, an
            // uncached start and an interval of 4, the start becomes 12.5 and the end 16.5, which
            // the next row can continue from. When both are given they stay as they are, even if
            // they disagree; when neither is, both go on missing.
            if (!end_given && interval_given) {
                row[COL_END] = start + read_row_real(row[COL_INTERVAL]).value_or(0.0);
                // Noted only if the cell held a formula; filling in a plain blank or an absent
                // column is not reported.
                if (is_uncached(r, cols[COL_END])) worked_out(COL_END);
            } else if (!interval_given && end_given) {
                const double end = read_row_real(row[COL_END]).value_or(start);
                // An end before the start gives 0, not a negative interval: start 10 and end 8
                // give 0 instead of -2. An unreadable end counts as the start and gives 0 too.
                row[COL_INTERVAL] = std::max(0.0, end - start);
                if (is_uncached(r, cols[COL_INTERVAL])) worked_out(COL_INTERVAL);
            }
            // Read after the end was worked out, so a run of uncached rows can chain on. A row
            // without a readable end breaks the chain, so that a later start is not taken from
            // further up; rows skipped as empty do not break it.
            if (const auto end = read_row_real(row[COL_END])) previous_end = *end;
            else previous_end.reset();
            out.push_back(normalize_unit_row(row));
        }
    } else {
        // The layout follows from the number of fields taken, so a sheet seven columns wide is
        // read as the seven-field form.
        const int take = std::min(row_field_count, t.width());
        const NumberPositions numbers = number_positions(take);
        for (size_t r = 0; r < t.rows(); ++r) {
            if (row_is_empty(r)) continue;
            QVariantList row;
            row.reserve(take);
            for (int c = 0; c < take; ++c) {
                const QVariant &v = t.cell(r, c);
                if (c == numbers.cycle)
                    row.append(number_cell(v, false, t, r, c, cell_notes));
                else if (c == numbers.start || c == numbers.end || c == numbers.interval)
                    row.append(number_cell(v, true, t, r, c, cell_notes));
                else
                    row.append(text_cell(v));
            }
            // Cells beyond the first fields do not make a row.
            bool any = false;
            for (const QVariant &v : row)
                if (!is_missing(v) && !is_blank_text(v)) any = true;
            if (any) out.push_back(normalize_unit_row(row));
        }
    }
    // Done after all rows, because only then is it known which uncached formulas were worked out.
    // Reading by position works out nothing, so there all of them are reported as read empty.
    if (notes) add_cell_notes(sheet, cell_notes, *notes);
    return out;
}

// ---- AI sheets -------------------------------------------------------------------

ProjectState ExcelService::_read_ai_analysis_data_from_sheets(const std::vector<XlsxSheet> &sheets,
                                                              const TargetTypeNormalizer &normalize_ai_target_type) {
    ProjectState s;
    // Runs fn on each row of a named sheet. An absent sheet, or one with fewer data columns than
    // fn reads, is passed over. The first column is always set apart and never taken back, so cell
    // 0 is sheet column B.
    const auto each_row = [&](const QString &name, int min_cells, const auto &fn) {
        const XlsxSheet *sheet = find_sheet(sheets, name);
        if (!sheet) return;
        const Table t(*sheet, true);
        if (t.width() < min_cells) return;
        for (size_t r = 0; r < t.rows(); ++r) fn(t, r);
    };

    each_row(AI_VIDEO_SHEET_NAME, 1, [&](const Table &t, size_t r) {
        const QString path = stripped_text(t.cell(r, 0));
        if (!path.isEmpty()) s.ai_video_paths.append(path);
    });

    each_row(AI_UNIT_RANGE_SHEET_NAME, 8, [&](const Table &t, size_t r) {
        const QString name = stripped_text(t.cell(r, 1));
        if (name.isEmpty()) return;
        QString source = stripped_text(t.cell(r, 0));
        // Ranges that name no source are grouped under the session key.
        if (source.isEmpty()) source = AI_ANALYSIS_SESSION_KEY;
        const int n = t.width();
        QString type = QStringLiteral("worker"), video, description, image;
        long long position = 0;
        int rect_at = 0;
        // The width tells the form. With 11 columns or more there are a type, a position and an
        // image, and the rectangle fills 6 to 9; with 10 the position is absent and it fills 5 to
        // 8; with 8 or 9 the type and image are absent too and it fills 4 to 7. The minimum of 8
        // passed to each_row keeps the last case within the table.
        if (n >= 11) {
            // The normaliser may be left empty by the caller; the text of the cell is then taken
            // as it stands.
            type = normalize_ai_target_type ? normalize_ai_target_type(stripped_text(t.cell(r, 2))) : stripped_text(t.cell(r, 2));
            video = stripped_text(t.cell(r, 3));
            description = stripped_text(t.cell(r, 4));
            position = ai_position(t.cell(r, 5));
            rect_at = 6;
            image = stripped_text(t.cell(r, 10));
        } else if (n == 10) {
            type = normalize_ai_target_type ? normalize_ai_target_type(stripped_text(t.cell(r, 2))) : stripped_text(t.cell(r, 2));
            video = stripped_text(t.cell(r, 3));
            description = stripped_text(t.cell(r, 4));
            rect_at = 5;
            image = stripped_text(t.cell(r, 9));
        } else {
            video = stripped_text(t.cell(r, 2));
            description = stripped_text(t.cell(r, 3));
            rect_at = 4;
        }
        ojson entry = ojson::object();
        entry["name"] = name.toStdString();
        entry["target_type"] = type.toStdString();
        entry["video_path"] = video.toStdString();
        entry["description"] = description.toStdString();
        entry["position_ms"] = position;
        entry["rect"] = ojson::array({ai_real(t.cell(r, rect_at)), ai_real(t.cell(r, rect_at + 1)),
                                      ai_real(t.cell(r, rect_at + 2)), ai_real(t.cell(r, rect_at + 3))});
        entry["image_png_b64"] = image.toStdString();
        s.ai_unit_ranges[source].push_back(std::move(entry));
    });

    each_row(AI_PART_LABEL_SHEET_NAME, 8, [&](const Table &t, size_t r) {
        const QString video = stripped_text(t.cell(r, 0));
        const QString part = stripped_text(t.cell(r, 1));
        // A label needs both its video and its part; a missing position or coordinate just becomes
        // 0.
        if (video.isEmpty() || part.isEmpty()) return;
        ojson entry = ojson::object();
        entry["video_path"] = video.toStdString();
        entry["part_name"] = part.toStdString();
        entry["position_ms"] = ai_position(t.cell(r, 2));
        entry["rect"] = ojson::array({ai_real(t.cell(r, 3)), ai_real(t.cell(r, 4)), ai_real(t.cell(r, 5)),
                                      ai_real(t.cell(r, 6))});
        entry["image_png_b64"] = stripped_text(t.cell(r, 7)).toStdString();
        s.ai_part_labels.push_back(std::move(entry));
    });

    {
        // One report may be spread over several rows, each with the unit, a sequence number and a
        // piece of text. Pieces numbered 2 "b" and 1 "a" are joined as "ab".
        OrderedMap<QString, std::vector<std::pair<long long, QString>>> chunks;
        each_row(AI_REPORT_SHEET_NAME, 3, [&](const Table &t, size_t r) {
            const QString unit = stripped_text(t.cell(r, 0));
            if (unit.isEmpty()) return;
            // The piece is not stripped: blanks at its ends belong to the report, and dropping
            // them would run words together where it was split.
            chunks[unit].emplace_back(truncated(t.cell(r, 1)).value_or(0), cell_text(t.cell(r, 2)));
        });
        for (auto &[unit, parts] : chunks) {
            // A stable sort keeps the sheet's order among pieces with the same number, including
            // those whose number cannot be read and counts as 0.
            std::stable_sort(parts.begin(), parts.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            QString html;
            for (const auto &p : parts) html += p.second;
            s.ai_reports.insert(unit, html);
            s.ai_report_order.append(unit);
        }
    }

    each_row(AI_TIMESTAMPS_SHEET_NAME, 2, [&](const Table &t, size_t r) {
        const QString unit = stripped_text(t.cell(r, 0));
        const QString at = stripped_text(t.cell(r, 1));
        if (!unit.isEmpty() && !at.isEmpty()) s.ai_analysis_timestamps.insert(unit, at);
    });
    // The rows of this sheet go into the list of unchecked units, whatever the constant's name
    // suggests, and each unit is held once. The range sheet below works the same way.
    each_row(AI_CHECKED_SHEET_NAME, 1, [&](const Table &t, size_t r) {
        const QString unit = stripped_text(t.cell(r, 0));
        if (!unit.isEmpty() && !s.ai_unchecked_units.contains(unit)) s.ai_unchecked_units.append(unit);
    });
    each_row(AI_RANGE_CHECKED_SHEET_NAME, 1, [&](const Table &t, size_t r) {
        const QString name = stripped_text(t.cell(r, 0));
        if (!name.isEmpty() && !s.ai_unchecked_ranges.contains(name)) s.ai_unchecked_ranges.append(name);
    });
    return s;
}

// ---- the whole workbook -----------------------------------------------------------

ExcelWorkbookData read_workbook_sheets(const std::vector<XlsxSheet> &sheets, int row_field_count,
                                       const UnitCellRowNormalizer &normalize_unit_row,
                                       const TargetTypeNormalizer &normalize_ai_target_type) {
    const QStringList &reserved = reserved_lower();
    // Sheets whose names are not reserved. This is only a first sieve: a candidate may still turn
    // out to be no work table and be skipped below.
    QSet<int> candidates;
    bool videopath_like = false;
    for (int i = 0; i < static_cast<int>(sheets.size()); ++i) {
        const QString n = py::lower(py::strip(sheets[static_cast<size_t>(i)].name));
        if (!reserved.contains(n)) candidates.insert(i);
        if (n.contains(QLatin1String("videopath"))) videopath_like = true;
    }
    // With reserved names alone and no VideoPath sheet, the first sheet that has rows becomes a
    // candidate in spite of its name. If no sheet has rows, there is nothing to read and the
    // workbook is refused.
    if (candidates.isEmpty() && !videopath_like) {
        for (int i = 0; i < static_cast<int>(sheets.size()); ++i)
            if (!sheets[static_cast<size_t>(i)].rows.empty()) {
                candidates.insert(i);
                break;
            }
        if (candidates.isEmpty()) throw WorkbookFormatError();
    }

    ExcelWorkbookData data;
    ProjectState &s = data.project_state;
    // Replaces the whole state, so it has to run before the loop, which adds to it.
    s = ExcelService::_read_ai_analysis_data_from_sheets(sheets, normalize_ai_target_type);
    for (int i = 0; i < static_cast<int>(sheets.size()); ++i) {
        const XlsxSheet &sheet = sheets[static_cast<size_t>(i)];
        const QString kind = sheet_kind_key(sheet.name);
        if (kind == QLatin1String("videopath")) {
            read_video_path_sheet(sheet, s);
        } else if (kind == QLatin1String("loblayout")) {
            // Assigned, not appended: with two such sheets the later one counts.
            data.lob_layout_rows = read_lob_layout_sheet(sheet);
        } else if (kind == QLatin1String("linesettings")) {
            read_line_settings_sheet(sheet, s);
        } else if (kind == QLatin1String("processmetadata") || kind == QLatin1String("unitworkareas")) {
            read_process_metadata_sheet(sheet, s);
        } else {
            // Leaves out reserved sheets that have no branch above, unless the fallback picked
            // this one as a candidate.
            if (reserved.contains(py::lower(py::strip(sheet.name))) && !candidates.contains(i)) continue;
            // A copy whose header may be a lower row. The process is still stored under the name
            // of the original sheet.
            const XlsxSheet table = with_work_table_header(sheet);
            // Notes, chart data and the like are not processes; nor is a
            // sheet without that header whose rows hold nothing in the
            // columns of the older row layouts.
            std::vector<WorkbookReadNote> notes;
            WorkRows rows;
            if (is_work_table(table))
                rows = ExcelService::_parse_dataframe_to_unit_rows(table, sheet.name, normalize_unit_row,
                                                                   row_field_count, &notes);
            if (!is_work_table(table) || (rows.empty() && !has_work_table_header(table))) {
                // Any cell notes gathered for a skipped sheet are dropped with it. A sheet that
                // has the header but no rows is not skipped; it becomes a process without rows.
                data.read_notes.push_back({WorkbookReadNote::Kind::SheetSkipped, sheet.name, {}, {}});
                continue;
            }
            s.units.insert(sheet.name, std::move(rows));
            s.unit_order.append(sheet.name);
            // A hidden sheet is read like any other, and the user hears of it.
            if (sheet.hidden) data.read_notes.push_back({WorkbookReadNote::Kind::HiddenSheetRead, sheet.name, {}, {}});
            data.read_notes.insert(data.read_notes.end(), notes.begin(), notes.end());
        }
    }
    // Nothing of a project in it: not a workbook of ours.
    if (s.units.empty() && !videopath_like && !data.read_notes.empty()) throw WorkbookFormatError();
    // Units that the VideoPath sheet did not list get an empty path and rotation 0, so every unit
    // read has both entries. They are added in code point order, not in the order of the sheets.
    QStringList names;
    for (const auto &kv : s.units) names.append(kv.first);
    for (const QString &unit : sorted_code_point(names)) {
        if (!s.video_paths.contains(unit)) s.video_paths.insert(unit, QString());
        if (!s.video_rotations.contains(unit)) s.video_rotations.insert(unit, 0);
    }
    return data;
}

// Needs ascending rows without repeats. 2, 3, 4, 7 gives "2-4, 7": j runs on to 4, the range is
// written, and i continues at 7. An empty list gives an empty text.
QString format_sheet_rows(const QList<int> &rows) {
    QStringList parts;
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
        parts.append(j == i ? QString::number(rows[i]) : QString::number(rows[i]) + QLatin1Char('-') + QString::number(rows[j]));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

QString workbook_read_note_text(const WorkbookReadNote &note) {
    using i18n::tr_ui;
    using Kind = WorkbookReadNote::Kind;
    // Notes about a whole sheet carry no column and no rows; their texts use {sheet} alone, so the
    // empty values do not show.
    const py::NamedValues values = {{QStringLiteral("sheet"), note.sheet},
                                    {QStringLiteral("column"), note.column},
                                    {QStringLiteral("rows"), format_sheet_rows(note.rows)}};
    switch (note.kind) {
    case Kind::SheetSkipped:
        return tr_ui(QStringLiteral("msg_sheet_skipped_no_header"),
                     QStringLiteral("Sheet \"{sheet}\" was skipped: it has no work-table header (such as Start, End, Type)."),
                     values);
    case Kind::HiddenSheetRead:
        return tr_ui(QStringLiteral("msg_sheet_hidden_read"),
                     QStringLiteral("Sheet \"{sheet}\" is hidden in the workbook; it was loaded as a process."), values);
    case Kind::UncachedFormulas:
        return tr_ui(QStringLiteral("msg_sheet_uncached_formulas"),
                     QStringLiteral("Sheet \"{sheet}\", column \"{column}\", rows {rows}: formulas without a calculated "
                                    "value were read as empty. Open the file in Excel and save it there to calculate them."),
                     values);
    case Kind::UncachedTimesWorkedOut:
        return tr_ui(QStringLiteral("msg_sheet_uncached_times_worked_out"),
                     QStringLiteral("Sheet \"{sheet}\", column \"{column}\", rows {rows}: formulas without a calculated "
                                    "value; the times were worked out from the row above and the intervals. Open the "
                                    "file in Excel and save it there to read its own figures."),
                     values);
    case Kind::DateTimesAsTimeOfDay:
        return tr_ui(QStringLiteral("msg_sheet_date_times_as_time_of_day"),
                     QStringLiteral("Sheet \"{sheet}\", column \"{column}\", rows {rows}: date-times were read as their "
                                    "time of day in seconds; the dates were left out."),
                     values);
    case Kind::DecimalCommas:
        return tr_ui(QStringLiteral("msg_sheet_decimal_commas"),
                     QStringLiteral("Sheet \"{sheet}\", column \"{column}\", rows {rows}: numbers written as text with a "
                                    "decimal comma (such as 2,5) were read as numbers."),
                     values);
    case Kind::UnreadableNumbers:
        return tr_ui(QStringLiteral("msg_sheet_unreadable_numbers"),
                     QStringLiteral("Sheet \"{sheet}\", column \"{column}\", rows {rows}: texts that are not numbers "
                                    "were read as 0."),
                     values);
    }
    // The switch has no default, so a kind added without a case of its own ends here and gives an
    // empty text.
    return {};
}

// Only this step touches the file; the rest works on the parsed sheets. They are a temporary that
// lives until the call ends, which covers the tables and pointers that refer into them.
ExcelWorkbookData ExcelService::read_workbook(const QString &path, int row_field_count,
                                              const UnitCellRowNormalizer &normalize_unit_row,
                                              const TargetTypeNormalizer &normalize_ai_target_type) {
    // One reader serves every try: it always sets the first column apart.
    return read_workbook_sheets(read_xlsx_sheets(path), row_field_count, normalize_unit_row, normalize_ai_target_type);
}

} // namespace qor
