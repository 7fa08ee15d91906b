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

bool is_missing(const QVariant &v) {
    if (v.isNull() || !v.isValid()) return true;
    return v.typeId() == QMetaType::Double && std::isnan(v.toDouble());
}

QString cell_text(const QVariant &v) { return is_missing(v) ? QString() : xlsx_cell_text(v); }
QString stripped_text(const QVariant &v) { return py::strip(cell_text(v)); }
bool is_blank_text(const QVariant &v) { return v.typeId() == QMetaType::QString && py::strip(v.toString()).isEmpty(); }

std::optional<long long> truncated(const QVariant &v) {
    const auto r = read_row_real(v);
    if (!r) return std::nullopt;
    return py::trunc_int(*r);
}

// A sheet seen as the data-frame reader hands it out: normally the first
// column is set apart as the row labels and the data columns start after it.
class Table {
public:
    Table(const XlsxSheet &sheet, bool set_apart) : s_(sheet), first_(set_apart && !sheet.columns.isEmpty() ? 1 : 0) {}

    int width() const { return static_cast<int>(s_.columns.size()) - first_; }
    size_t rows() const { return s_.rows.size(); }
    const QVariant &cell(size_t r, int c) const { return s_.rows[r][c + first_]; }
    // A column name; the first column taken back is named after its label.
    QString column(int c) const {
        if (first_ == 0 && c == 0 && !first_name_.isEmpty()) return first_name_;
        return s_.columns[c + first_];
    }
    // The header of the first column ("" when blank).
    QString label_name() const { return s_.header.isEmpty() ? QString() : s_.header.front(); }
    const QVariant &label(size_t r) const { return s_.rows[r][0]; }
    bool labels_set_apart() const { return first_ == 1; }
    // Takes the set-apart first column back as the first data column.
    // Its name: `name` when given, else its header, else "index".
    void take_back(const QString &name = QString()) {
        first_ = 0;
        first_name_ = !name.isEmpty() ? name : !label_name().isEmpty() ? label_name() : QStringLiteral("index");
    }
    int find_column(const QString &name) const {
        for (int c = 0; c < width(); ++c)
            if (column(c) == name) return c;
        return -1;
    }

private:
    const XlsxSheet &s_;
    int first_;
    QString first_name_;
};

bool header_contains_any(const QString &header, std::initializer_list<const char *> words) {
    const QString h = py::lower(py::strip(header));
    for (const char *w : words)
        if (h.contains(QString::fromUtf8(w))) return true;
    return false;
}

// ---- per-unit metadata columns (VideoPath and the older sheets) ----------

enum class Role { None, Unit, Path, Rotation, Area, Classified, Representative, Description };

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

struct Roles {
    int unit = -1, path = -1, rotation = -1, area = -1, classified = -1, representative = -1, description = -1;
};

Roles assign_roles(const Table &t, bool with_video) {
    Roles r;
    for (int c = 0; c < t.width(); ++c) {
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

void read_unit_metadata(const Table &t, size_t row, const Roles &roles, const QString &unit, ProjectState &s) {
    if (roles.area >= 0) {
        const QVariant &v = t.cell(row, roles.area);
        const QString text = cell_text(v);
        if (!is_missing(v) && !py::strip(text).isEmpty()) {
            const QStringList parts = text.split(QLatin1Char(','));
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

void read_video_path_sheet(const XlsxSheet &sheet, ProjectState &s) {
    Table t(sheet, true);
    if (t.labels_set_apart() &&
        (header_contains_any(t.label_name(), {"unit", "유닛", "공정", "process"}) || (t.width() < 2 && t.rows() > 0)))
        t.take_back();
    Roles roles = assign_roles(t, true);
    if (roles.unit < 0) roles.unit = 0;
    if (roles.path < 0) {
        if (t.width() < 2) return;
        roles.path = 1;
    }
    if (t.width() <= std::max(roles.unit, roles.path)) return;
    for (size_t r = 0; r < t.rows(); ++r) {
        const QString unit = stripped_text(t.cell(r, roles.unit));
        if (unit.isEmpty()) continue;
        s.video_paths.insert(unit, stripped_text(t.cell(r, roles.path)));
        int rotation = 0;
        const QVariant *rot = nullptr;
        if (roles.rotation >= 0) rot = &t.cell(r, roles.rotation);
        else if (t.width() > 2 && !is_missing(t.cell(r, 2))) rot = &t.cell(r, 2);
        if (rot)
            if (const auto n = truncated(*rot)) rotation = py::normalize_rotation(*n);
        s.video_rotations.insert(unit, rotation);
        read_unit_metadata(t, r, roles, unit, s);
    }
}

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

void read_line_settings_sheet(const XlsxSheet &sheet, ProjectState &s) {
    Table t(sheet, true);
    t.take_back();
    if (t.width() == 0) return;
    const auto col = [&](const char *name) { return t.find_column(QString::fromLatin1(name)); };
    const int c_line = col("line_name"), c_model = col("model_name"), c_section = col("section_name"),
              c_unit = col("unit_name"), c_key = col("filter_key"), c_value = col("filter_value");
    for (size_t r = 0; r < t.rows(); ++r) {
        const auto value = [&](int c) { return c < 0 ? QString() : stripped_text(t.cell(r, c)); };
        const QString type = py::lower(stripped_text(t.cell(r, 0)));
        const QString line = value(c_line), model = value(c_model), section = value(c_section);
        if (type == QLatin1String("catalog")) {
            if (line.isEmpty()) continue;
            auto &models = s.line_settings_catalog[line];
            if (model.isEmpty()) continue;
            QStringList &sections = models[model];
            if (!section.isEmpty() && !sections.contains(section)) sections.append(section);
        } else if (type == QLatin1String("unit")) {
            const QString unit = value(c_unit);
            if (!unit.isEmpty()) s.unit_line_assignments.insert(unit, LineAssignment{line, model, section});
        } else if (type == QLatin1String("lob_filter")) {
            const QString key = value(c_key), v = value(c_value);
            if (key.isEmpty() || v.isEmpty()) continue;
            QStringList &values = s.lob_filter_states[key];
            if (!values.contains(v)) values.append(v);
        } else if (type == QLatin1String("lob_setting")) {
            const QString key = value(c_key);
            if (!key.isEmpty()) s.lob_settings.insert(key, value(c_value));
        }
    }
}

ojson cell_json(const QVariant &v) {
    if (is_missing(v)) return nullptr;
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong: return v.toLongLong();
    case QMetaType::Double: return v.toDouble();
    default: return v.toString().toStdString();
    }
}

LobLayoutRows read_lob_layout_sheet(const XlsxSheet &sheet) {
    Table t(sheet, true);
    t.take_back(QStringLiteral("key"));
    LobLayoutRows out;
    out.reserve(t.rows());
    for (size_t r = 0; r < t.rows(); ++r) {
        ojson row = ojson::object();
        for (int c = 0; c < t.width(); ++c) row[t.column(c).toStdString()] = cell_json(t.cell(r, c));
        out.push_back(std::move(row));
    }
    return out;
}

// "A", "B", ... "AA" for a 0-based column.
QString column_letters(int col) {
    QString out;
    for (int c = col + 1; c > 0; c = (c - 1) / 26) out.prepend(QChar(u'A' + (c - 1) % 26));
    return out;
}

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
    static const QStringList names = [] {
        QStringList out;
        for (const QString &n : reserved_sheet_names()) out.append(py::lower(n));
        return out;
    }();
    return names;
}

QString sheet_kind_key(const QString &name) {
    QString k = py::lower(name);
    k.remove(QLatin1Char('_'));
    k.remove(QLatin1Char(' '));
    return k;
}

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
    QSet<QString> found;
    for (const QString &t : texts)
        if (const auto f = ExcelService::_canonical_header_name(t); f && counted.contains(*f)) found.insert(*f);
    return static_cast<int>(found.size());
}

// Rows looked at for the header: a title (often merged over the columns)
// and a blank line or two may stand above it.
constexpr size_t kHeaderSearchRows = 10;

// The sheet with its work-table header as the header: the first row unless
// one of the next rows names at least three work-table fields and it does
// not.
XlsxSheet with_work_table_header(const XlsxSheet &sheet) {
    if (work_table_fields(sheet.header) >= 3) return sheet;
    const size_t n = std::min(sheet.rows.size(), kHeaderSearchRows - 1);
    for (size_t r = 0; r < n; ++r) {
        QStringList texts;
        for (const QVariant &v : sheet.rows[r]) texts.append(cell_text(v));
        if (work_table_fields(texts) >= 3) return rebase_xlsx_sheet(sheet, r);
    }
    return sheet;
}

// A sheet read as a process: one with the work-table header, or one laid out
// like the older headerless row layouts (seven fields or more) with rows.
bool is_work_table(const XlsxSheet &sheet) {
    if (work_table_fields(sheet.header) >= 3) return true;
    return sheet.columns.size() >= 7 && !sheet.rows.empty();
}

// The formula cells without a value, a note per column.
void note_uncached_formulas(const XlsxSheet &sheet, std::vector<WorkbookReadNote> &notes) {
    OrderedMap<int, QList<int>> by_column;
    for (const auto &[row, col] : sheet.uncached_formulas) by_column[col].append(row);
    std::vector<int> columns;
    for (const auto &kv : by_column) columns.push_back(kv.first);
    std::sort(columns.begin(), columns.end());
    for (int col : columns) {
        QList<int> rows = by_column.at(col);
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        WorkbookReadNote note;
        note.kind = WorkbookReadNote::Kind::UncachedFormulas;
        note.sheet = sheet.name;
        const QString header = col < sheet.header.size() ? py::strip(sheet.header[col]) : QString();
        note.column = !header.isEmpty() ? header : column_letters(col);
        note.rows = rows;
        notes.push_back(std::move(note));
    }
}

ojson ai_real(const QVariant &v) { return read_row_real(v).value_or(0.0); }
long long ai_position(const QVariant &v) { return truncated(v).value_or(0); }

} // namespace

// ---- headers ---------------------------------------------------------------

std::optional<QString> ExcelService::_canonical_header_name(const QString &col_header) {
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
    static const QRegularExpression parens(QStringLiteral("\\(.*?\\)"));
    QString h = py::lower(py::strip(col_header));
    h.replace(QLatin1Char('_'), QLatin1Char(' '));
    h.replace(QLatin1Char('-'), QLatin1Char(' '));
    h.remove(parens);
    h = py::strip(h);
    for (const auto &[field, names] : aliases)
        if (names.contains(h)) return field;
    return std::nullopt;
}

// ---- unit sheets --------------------------------------------------------------

WorkRows ExcelService::_parse_dataframe_to_unit_rows(const XlsxSheet &sheet, const QString &sheet_name,
                                                                 const UnitCellRowNormalizer &normalize_unit_row,
                                                                 int row_field_count) {
    Table t(sheet, true);
    if (t.labels_set_apart()) {
        bool back = header_contains_any(t.label_name(), {"unit", "유닛", "process", "공정", "valid", "유효", "cycle",
                                                         "work", "motion", "start", "time", "시작", "구분", "type"});
        if (!back && t.rows() > 0) {
            const size_t n = std::min<size_t>(5, t.rows());
            for (size_t r = 0; r < n && !back; ++r)
                if (!is_number_label(t.label(r))) back = true;
        }
        if (back) t.take_back();
    }

    static const QStringList fields = {"valid", "unit", "process", "cycle", "work_element",
                                       "unit_motion", "start", "end", "interval", "type"};
    QHash<QString, int> mapped;
    for (int c = 0; c < t.width(); ++c)
        if (const auto f = _canonical_header_name(t.column(c)); f && !mapped.contains(*f)) mapped.insert(*f, c);
    int counted = 0;
    for (const char *f : {"process", "cycle", "work_element", "unit_motion", "start", "end", "interval", "type"})
        if (mapped.contains(QString::fromLatin1(f))) ++counted;

    const auto row_is_empty = [&](size_t r, int upto) {
        for (int c = 0; c < upto; ++c) {
            const QVariant &v = t.cell(r, c);
            if (!is_missing(v) && !is_blank_text(v)) return false;
        }
        return true;
    };

    WorkRows out;
    out.reserve(t.rows());
    if (counted >= 3) {
        const QVariantList defaults = {true, sheet_name, kDefaultProcess, 0, kDefaultWorkElement, kDefaultUnitMotion,
                                       0.0, QVariant(), QVariant(), kDefaultType};
        int cols[10];
        for (int i = 0; i < 10; ++i) cols[i] = mapped.value(fields[i], -1);
        for (size_t r = 0; r < t.rows(); ++r) {
            if (row_is_empty(r, t.width())) continue;
            QVariantList row(10);
            for (int i = 0; i < 10; ++i) row[i] = cols[i] >= 0 ? t.cell(r, cols[i]) : defaults[i];
            const double start = read_row_real(row[COL_START]).value_or(0.0);
            const bool end_given = cols[COL_END] >= 0 && !is_missing(row[COL_END]);
            const bool interval_given = cols[COL_INTERVAL] >= 0 && !is_missing(row[COL_INTERVAL]);
            if (!end_given && interval_given) {
                row[COL_END] = start + read_row_real(row[COL_INTERVAL]).value_or(0.0);
            } else if (!interval_given && end_given) {
                const double end = read_row_real(row[COL_END]).value_or(start);
                row[COL_INTERVAL] = std::max(0.0, end - start);
            }
            out.push_back(normalize_unit_row(row));
        }
    } else {
        const int take = std::min(row_field_count, t.width());
        for (size_t r = 0; r < t.rows(); ++r) {
            if (row_is_empty(r, t.width())) continue;
            QVariantList row;
            row.reserve(take);
            for (int c = 0; c < take; ++c) row.append(t.cell(r, c));
            out.push_back(normalize_unit_row(row));
        }
    }
    return out;
}

// ---- AI sheets -------------------------------------------------------------------

ProjectState ExcelService::_read_ai_analysis_data_from_sheets(const std::vector<XlsxSheet> &sheets,
                                                              const TargetTypeNormalizer &normalize_ai_target_type) {
    ProjectState s;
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
        if (source.isEmpty()) source = AI_ANALYSIS_SESSION_KEY;
        const int n = t.width();
        QString type = QStringLiteral("worker"), video, description, image;
        long long position = 0;
        int rect_at = 0;
        if (n >= 11) {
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
        OrderedMap<QString, std::vector<std::pair<long long, QString>>> chunks;
        each_row(AI_REPORT_SHEET_NAME, 3, [&](const Table &t, size_t r) {
            const QString unit = stripped_text(t.cell(r, 0));
            if (unit.isEmpty()) return;
            chunks[unit].emplace_back(truncated(t.cell(r, 1)).value_or(0), cell_text(t.cell(r, 2)));
        });
        for (auto &[unit, parts] : chunks) {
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
    QSet<int> candidates;
    bool videopath_like = false;
    for (int i = 0; i < static_cast<int>(sheets.size()); ++i) {
        const QString n = py::lower(py::strip(sheets[static_cast<size_t>(i)].name));
        if (!reserved.contains(n)) candidates.insert(i);
        if (n.contains(QLatin1String("videopath"))) videopath_like = true;
    }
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
    s = ExcelService::_read_ai_analysis_data_from_sheets(sheets, normalize_ai_target_type);
    for (int i = 0; i < static_cast<int>(sheets.size()); ++i) {
        const XlsxSheet &sheet = sheets[static_cast<size_t>(i)];
        const QString kind = sheet_kind_key(sheet.name);
        if (kind == QLatin1String("videopath")) {
            read_video_path_sheet(sheet, s);
        } else if (kind == QLatin1String("loblayout")) {
            data.lob_layout_rows = read_lob_layout_sheet(sheet);
        } else if (kind == QLatin1String("linesettings")) {
            read_line_settings_sheet(sheet, s);
        } else if (kind == QLatin1String("processmetadata") || kind == QLatin1String("unitworkareas")) {
            read_process_metadata_sheet(sheet, s);
        } else {
            if (reserved.contains(py::lower(py::strip(sheet.name))) && !candidates.contains(i)) continue;
            const XlsxSheet table = with_work_table_header(sheet);
            // Notes, chart data and the like are not processes.
            if (!is_work_table(table)) {
                data.read_notes.push_back({WorkbookReadNote::Kind::SheetSkipped, sheet.name, {}, {}});
                continue;
            }
            s.units.insert(sheet.name, ExcelService::_parse_dataframe_to_unit_rows(table, sheet.name, normalize_unit_row,
                                                                                   row_field_count));
            s.unit_order.append(sheet.name);
            note_uncached_formulas(table, data.read_notes);
        }
    }
    // Nothing of a project in it: not a workbook of ours.
    if (s.units.empty() && !videopath_like && !data.read_notes.empty()) throw WorkbookFormatError();
    QStringList names;
    for (const auto &kv : s.units) names.append(kv.first);
    for (const QString &unit : sorted_code_point(names)) {
        if (!s.video_paths.contains(unit)) s.video_paths.insert(unit, QString());
        if (!s.video_rotations.contains(unit)) s.video_rotations.insert(unit, 0);
    }
    return data;
}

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
    if (note.kind == WorkbookReadNote::Kind::SheetSkipped)
        return tr_ui(QStringLiteral("msg_sheet_skipped_no_header"),
                     QStringLiteral("Sheet \"{sheet}\" was skipped: it has no work-table header (such as Start, End, Type)."),
                     {{QStringLiteral("sheet"), note.sheet}});
    return tr_ui(QStringLiteral("msg_sheet_uncached_formulas"),
                 QStringLiteral("Sheet \"{sheet}\", column \"{column}\", rows {rows}: formulas without a calculated "
                                "value were read as empty. Open the file in Excel and save it there to calculate them."),
                 {{QStringLiteral("sheet"), note.sheet},
                  {QStringLiteral("column"), note.column},
                  {QStringLiteral("rows"), format_sheet_rows(note.rows)}});
}

ExcelWorkbookData ExcelService::read_workbook(const QString &path, int row_field_count,
                                              const UnitCellRowNormalizer &normalize_unit_row,
                                              const TargetTypeNormalizer &normalize_ai_target_type) {
    // One reader serves every try: it always sets the first column apart.
    return read_workbook_sheets(read_xlsx_sheets(path), row_field_count, normalize_unit_row, normalize_ai_target_type);
}

} // namespace qor
