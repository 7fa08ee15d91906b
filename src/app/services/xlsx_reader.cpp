#include "app/services/xlsx_reader.h"

#include "app/i18n.h"
#include "app/pyvalues.h"
#include "app/services/zip_archive.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <memory>

namespace qor {

namespace {

constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;

[[noreturn]] void fail_io(const std::string &what) { throw XlsxReadError(XlsxReadError::Kind::Io, what); }
[[noreturn]] void fail_format(const std::string &what) { throw XlsxReadError(XlsxReadError::Kind::Format, what); }

[[noreturn]] void refuse(const XlsxRefusal &r, const std::string &what) { throw XlsxReadError(r, what); }

// What one read may still take: rows and cells are charged before they are
// stored, so that no file can make the reader hold more than the limits.
class ReadBudget {
public:
    void take_cells(qint64 n) {
        charge(cells_, n, kXlsxMaxCells, XlsxRefusal::Reason::TooManyCells, "The workbook holds too many filled cells");
    }
    // Throws when n more cells would pass the limit; takes nothing.
    void ensure_cells(qint64 n) {
        take_cells(n);
        cells_ -= n;
    }
    void take_rows(qint64 n) {
        charge(rows_, n, kXlsxMaxRows, XlsxRefusal::Reason::TooManyRows, "The workbook holds too many rows");
    }

private:
    static void charge(qint64 &taken, qint64 n, qint64 limit, XlsxRefusal::Reason reason, const char *what) {
        taken += n;
        if (taken <= limit) return;
        XlsxRefusal r;
        r.reason = reason;
        r.limit = limit;
        refuse(r, what);
    }
    qint64 cells_ = 0;
    qint64 rows_ = 0;
};

[[noreturn]] void refuse_part(const QString &part, qint64 limit) {
    ArchiveRefusal r;
    r.member = part;
    r.limit_bytes = limit;
    throw XlsxReadError(r, "A workbook part is too large: " + part.toStdString());
}

int hex_value(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// The archive with its member names looked up without regard to case, as
// part names of the package format are.
class Package {
public:
    explicit Package(const QString &path) : zip_(path) {
        const QFileInfo info(path);
        if (!info.exists()) fail_io("The workbook file does not exist: " + path.toStdString());
        if (!info.isFile()) fail_io("The workbook path is not a file: " + path.toStdString());
        {
            QFile probe(path);
            if (!probe.open(QIODevice::ReadOnly)) fail_io("The workbook file cannot be opened: " + path.toStdString());
            const QByteArray magic = probe.read(4);
            // A zip starts with a local header (or, when empty, the end record).
            if (magic != QByteArray("PK\x03\x04", 4) && magic != QByteArray("PK\x05\x06", 4))
                fail_format("The file is not an xlsx workbook: " + path.toStdString());
        }
        std::vector<ZipEntry> entries;
        if (!zip_.is_open() || !zip_.list(entries))
            fail_io("The workbook archive is damaged: " + path.toStdString());
        // Part names are ASCII by the package format; a stray non-ASCII name
        // is taken as UTF-8.
        for (ZipEntry &e : entries) {
            const QString name = QString::fromUtf8(e.raw_name);
            names_.insert(name.toLower(), Part{name, std::move(e)});
        }
    }

    bool has(const QString &part) const { return names_.contains(part.toLower()); }

    QByteArray read(const QString &part) {
        const auto found = names_.constFind(part.toLower());
        if (found == names_.cend()) fail_format("The workbook part is missing: " + part.toStdString());
        const QString &actual = found->name;
        // Parts are read whole: what the archive states, and then what
        // actually comes, must stay within a document part's limit.
        const qint64 limit = archive_member_limit(ArchiveMemberKind::Document);
        if (found->entry.uncompressed_size > limit) refuse_part(actual, limit);
        const std::unique_ptr<QIODevice> f = zip_.open(found->entry);
        if (!f) fail_io("A workbook part cannot be read: " + part.toStdString());
        bool too_large = false;
        std::optional<QByteArray> data = read_bounded(*f, limit, too_large);
        if (too_large) refuse_part(actual, limit);
        if (!data) fail_io("A workbook part is damaged: " + part.toStdString());
        return *std::move(data);
    }

private:
    struct Part {
        QString name;
        ZipEntry entry;
    };
    ZipReader zip_;
    QHash<QString, Part> names_;
};

[[noreturn]] void xml_failed(const QXmlStreamReader &x, const QString &part) {
    fail_io("A workbook part is not well-formed XML (" + part.toStdString() + "): " + x.errorString().toStdString());
}

// The folder part of a part name ("xl/workbook.xml" -> "xl/").
QString part_folder(const QString &part) {
    const qsizetype slash = part.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : part.left(slash + 1);
}

// A relationship target resolved against the folder of its source part; a
// target starting with "/" is relative to the package root.
QString resolve_target(const QString &source_folder, QString target) {
    target.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString joined = target.startsWith(QLatin1Char('/')) ? target.mid(1) : source_folder + target;
    QStringList out;
    for (const QString &seg : joined.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (seg == QLatin1String(".")) continue;
        if (seg == QLatin1String("..")) {
            if (!out.isEmpty()) out.removeLast();
            continue;
        }
        out.append(seg);
    }
    return out.join(QLatin1Char('/'));
}

// The rels part of a part: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
QString rels_part_of(const QString &part) {
    const QString folder = part_folder(part);
    return folder + QStringLiteral("_rels/") + part.mid(folder.size()) + QStringLiteral(".rels");
}

struct Relationship {
    QString type;  // the last segment of the type URI ("worksheet", "chartsheet", ...)
    QString target;  // resolved part name
};

QHash<QString, Relationship> read_relationships(Package &pkg, const QString &source_part) {
    QHash<QString, Relationship> out;
    const QString rels = rels_part_of(source_part);
    if (!pkg.has(rels)) return out;
    const QByteArray data = pkg.read(rels);
    QXmlStreamReader x(data);
    const QString folder = part_folder(source_part);
    while (!x.atEnd()) {
        if (x.readNext() != QXmlStreamReader::StartElement || x.name() != QLatin1String("Relationship")) continue;
        const QXmlStreamAttributes a = x.attributes();
        if (a.value(QLatin1String("TargetMode")).compare(QLatin1String("External"), Qt::CaseInsensitive) == 0) continue;
        const QString type = a.value(QLatin1String("Type")).toString();
        Relationship r;
        r.type = type.mid(type.lastIndexOf(QLatin1Char('/')) + 1);
        r.target = resolve_target(folder, a.value(QLatin1String("Target")).toString());
        out.insert(a.value(QLatin1String("Id")).toString(), r);
    }
    if (x.hasError()) xml_failed(x, rels);
    return out;
}

// The text of a string item (<si> or <is>): its own <t> and the <t> of its
// rich-text runs joined; phonetic runs (<rPh>) left out. The reader stands on
// the item's start element and ends on its end element.
QString read_string_item(QXmlStreamReader &x) {
    QString text;
    int phonetic_depth = 0;
    int depth = 1;
    while (depth > 0 && !x.atEnd()) {
        const auto tok = x.readNext();
        if (tok == QXmlStreamReader::StartElement) {
            const QStringView n = x.name();
            if (n == QLatin1String("rPh")) {
                ++phonetic_depth;
                ++depth;
            } else if (n == QLatin1String("t")) {
                const QString t = x.readElementText(QXmlStreamReader::IncludeChildElements);
                if (phonetic_depth == 0) text += t;
            } else {
                ++depth;
            }
        } else if (tok == QXmlStreamReader::EndElement) {
            --depth;
            if (x.name() == QLatin1String("rPh")) --phonetic_depth;
        }
    }
    return decode_xlsx_escapes(text);
}

// Each string costs what a cell does.
QStringList read_shared_strings(Package &pkg, const QString &part, ReadBudget &budget) {
    QStringList out;
    const QByteArray data = pkg.read(part);
    QXmlStreamReader x(data);
    while (!x.atEnd()) {
        if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("si")) {
            budget.take_cells(1);
            out.append(read_string_item(x));
        }
    }
    if (x.hasError()) xml_failed(x, part);
    return out;
}

// "AB12" -> column 27 (0-based) and row 12; either may be absent.
void parse_cell_ref(QStringView ref, int &col, int &row) {
    col = -1;
    row = -1;
    qsizetype i = 0;
    long c = 0;
    bool letters = false;
    for (; i < ref.size(); ++i) {
        const ushort u = ref[i].unicode();
        const ushort up = (u >= 'a' && u <= 'z') ? ushort(u - 32) : u;
        if (up < 'A' || up > 'Z') break;
        letters = true;
        c = c * 26 + (up - 'A' + 1);
        if (c > kMaxColumns) fail_format("A cell reference is outside the sheet grid");
    }
    if (letters) col = static_cast<int>(c - 1);
    long r = 0;
    bool digits = false;
    for (; i < ref.size(); ++i) {
        const ushort u = ref[i].unicode();
        if (u < '0' || u > '9') break;
        digits = true;
        r = r * 10 + (u - '0');
        if (r > kMaxRows) fail_format("A cell reference is outside the sheet grid");
    }
    if (digits) row = static_cast<int>(r);
}

QVariant number_value(QStringView text) {
    bool ok = false;
    const double d = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d)) return {};
    // Integral numbers read as integers, as the common data-frame readers do.
    if (std::floor(d) == d && std::fabs(d) < 9.2e18) return QVariant::fromValue<qlonglong>(static_cast<qlonglong>(d));
    return d;
}

QVariant text_value(QString text) {
    if (text.isEmpty()) return {};
    return text;
}

// What a number format shows: a plain number, a time of day or a duration
// (hours or seconds and no date part), or a date (years or days, with or
// without a time). Quoted text, escapes and colour or condition brackets do
// not count; [h], [mm] and [ss] are durations; the first section decides.
enum class NumberShown { Number, Time, Date };

NumberShown number_shown(const QString &code) {
    bool time = false, date = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar ch = code[i];
        if (ch == QLatin1Char('"')) {
            const qsizetype close = code.indexOf(QLatin1Char('"'), i + 1);
            if (close < 0) break;
            i = close;
            continue;
        }
        if (ch == QLatin1Char('\\') || ch == QLatin1Char('_') || ch == QLatin1Char('*')) {
            ++i;
            continue;
        }
        if (ch == QLatin1Char('[')) {
            const qsizetype close = code.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0) break;
            const QString inner = code.mid(i + 1, close - i - 1).toLower();
            if (!inner.isEmpty() && (inner[0] == QLatin1Char('h') || inner[0] == QLatin1Char('m') || inner[0] == QLatin1Char('s')))
                time = true;
            i = close;
            continue;
        }
        if (ch == QLatin1Char(';')) break;
        const QChar c = ch.toLower();
        if (c == QLatin1Char('h') || c == QLatin1Char('s')) time = true;
        else if (c == QLatin1Char('y') || c == QLatin1Char('d')) date = true;
    }
    if (date) return NumberShown::Date;
    return time ? NumberShown::Time : NumberShown::Number;
}

// The built-in number formats by id: 14-17 and 22 are dates (22 with a
// time), 27-36 and 50-58 the dates of the East Asian versions, 18-21 and
// 45-47 times and durations.
NumberShown builtin_number_shown(int id) {
    if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return NumberShown::Date;
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47)) return NumberShown::Time;
    return NumberShown::Number;
}

// For each cell format (the cell's "s" index), what its number format shows.
std::vector<NumberShown> read_cell_styles(Package &pkg, const QString &part) {
    std::vector<NumberShown> out;
    if (part.isEmpty() || !pkg.has(part)) return out;
    const QByteArray data = pkg.read(part);
    QXmlStreamReader x(data);
    QHash<int, QString> custom;
    bool in_cell_xfs = false;
    while (!x.atEnd()) {
        const auto tok = x.readNext();
        if (tok == QXmlStreamReader::EndElement && x.name() == QLatin1String("cellXfs")) in_cell_xfs = false;
        if (tok != QXmlStreamReader::StartElement) continue;
        const QStringView n = x.name();
        if (n == QLatin1String("numFmt")) {
            const QXmlStreamAttributes a = x.attributes();
            custom.insert(a.value(QLatin1String("numFmtId")).toInt(), a.value(QLatin1String("formatCode")).toString());
        } else if (n == QLatin1String("cellXfs")) {
            in_cell_xfs = true;
        } else if (n == QLatin1String("xf") && in_cell_xfs) {
            const int id = x.attributes().value(QLatin1String("numFmtId")).toInt();
            const auto it = custom.constFind(id);
            out.push_back(it != custom.constEnd() ? number_shown(*it) : builtin_number_shown(id));
        }
    }
    if (x.hasError()) xml_failed(x, part);
    return out;
}

// A day serial as a date-time, as the common readers take it: whole days
// from the workbook's epoch plus the fraction as the time, to the
// millisecond. The 1900 system counts the 29 February 1900 that never was,
// so serials before it start a day later.
QVariant date_value(double serial, bool date1904) {
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466.0) return serial;
    const long long ms = std::llround(serial * 86400000.0);
    long long days = ms / 86400000;
    const int time_ms = static_cast<int>(ms % 86400000);
    if (!date1904 && serial > 0 && serial < 60) days += 1;
    const QDate base = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    return QDateTime(base.addDays(days), QTime::fromMSecsSinceStartOfDay(time_ms), Qt::UTC);
}

// An ISO 8601 date cell (t="d"): a date, a date-time or a time of day;
// anything else stays text.
QVariant iso_date_value(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return {};
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (dt.isValid()) return QDateTime(dt.date(), dt.time(), Qt::UTC);
    const QDate d = QDate::fromString(t, Qt::ISODate);
    if (d.isValid()) return QDateTime(d, QTime(0, 0), Qt::UTC);
    const QTime tm = QTime::fromString(t, Qt::ISODateWithMs);
    if (tm.isValid()) return QDateTime(QDate(1899, 12, 30), tm, Qt::UTC);
    return t;
}

struct Merge {
    int row1, col1, row2, col2;  // sheet rows (1-based), columns (0-based), inclusive
};

struct Grid {
    explicit Grid(ReadBudget &b) : budget(b) {}
    ReadBudget &budget;
    std::vector<XlsxRow> rows;  // index 0 is sheet row 1
    std::vector<std::pair<int, int>> uncached_formulas;  // sheet row, column
    std::vector<Merge> merges;
    int last_row_ = -1;  // index of the row that took the last value

    // Stores a value; a cell written twice keeps the later value.
    void put(int row1, int col, QVariant v) {
        if (v.isNull()) return;
        const size_t r = static_cast<size_t>(row1 - 1);
        if (rows.size() <= r) {
            budget.take_rows(static_cast<qint64>(r + 1 - rows.size()));
            rows.resize(r + 1);
        }
        XlsxRow &line = rows[r];
        if (static_cast<int>(r) != last_row_) {
            // Rows of a table are alike: room for as many cells as the row
            // before held (no more, so one wide row costs only itself).
            if (last_row_ >= 0 && static_cast<size_t>(last_row_) < rows.size() && line.empty())
                line.reserve(rows[static_cast<size_t>(last_row_)].size());
            last_row_ = static_cast<int>(r);
        }
        if (line.empty() || line.back().col < col) {
            budget.take_cells(1);
            line.push_back({col, std::move(v)});
            return;
        }
        const auto at = std::lower_bound(line.begin(), line.end(), col,
                                         [](const XlsxCell &c, int k) { return c.col < k; });
        if (at != line.end() && at->col == col) {
            at->value = std::move(v);
            return;
        }
        budget.take_cells(1);
        line.insert(at, {col, std::move(v)});
    }

    const QVariant *find(int row1, int col) const {
        const size_t r = static_cast<size_t>(row1 - 1);
        if (row1 < 1 || r >= rows.size()) return nullptr;
        const XlsxRow &line = rows[r];
        const auto at = std::lower_bound(line.begin(), line.end(), col,
                                         [](const XlsxCell &c, int k) { return c.col < k; });
        return at != line.end() && at->col == col ? &at->value : nullptr;
    }

    // Every merged range gives its first cell's value to the cells it covers,
    // as far as the rows and columns that hold values reach.
    void fill_merges() {
        int width = 0;
        for (const XlsxRow &line : rows)
            if (!line.empty()) width = std::max(width, line.back().col + 1);
        const int height = static_cast<int>(rows.size());
        for (const Merge &m : merges) {
            const QVariant *first = find(m.row1, m.col1);
            if (!first) continue;
            const QVariant value = *first;
            const int row2 = std::min(m.row2, height), col2 = std::min(m.col2, width - 1);
            if (row2 < m.row1 || col2 < m.col1) continue;
            // The whole range is checked against the limit before any of it is stored.
            budget.ensure_cells(static_cast<qint64>(row2 - m.row1 + 1) * (col2 - m.col1 + 1) - 1);
            for (int r = m.row1; r <= row2; ++r) fill_row(rows[static_cast<size_t>(r - 1)], m.col1, col2, value);
        }
    }

    // Gives the empty cells of columns col1..col2 of a row the value, in one
    // pass over the row.
    void fill_row(XlsxRow &line, int col1, int col2, const QVariant &value) {
        XlsxRow out;
        out.reserve(line.size() + static_cast<size_t>(col2 - col1 + 1));
        auto it = line.begin();
        while (it != line.end() && it->col < col1) out.push_back(std::move(*it++));
        for (int c = col1; c <= col2; ++c) {
            if (it != line.end() && it->col == c) {
                out.push_back(std::move(*it++));
                continue;
            }
            budget.take_cells(1);
            out.push_back({c, value});
        }
        while (it != line.end()) out.push_back(std::move(*it++));
        line = std::move(out);
    }
};

// "A1:C4" as a merge; false for anything else.
bool parse_range(QStringView ref, Merge &m) {
    const qsizetype colon = ref.indexOf(QLatin1Char(':'));
    if (colon <= 0) return false;
    int c1 = -1, r1 = -1, c2 = -1, r2 = -1;
    parse_cell_ref(ref.left(colon), c1, r1);
    parse_cell_ref(ref.mid(colon + 1), c2, r2);
    if (c1 < 0 || r1 < 1 || c2 < 0 || r2 < 1) return false;
    m = {std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)};
    return true;
}

Grid read_sheet_grid(Package &pkg, const QString &part, const QStringList &shared,
                     const std::vector<NumberShown> &styles, bool date1904, ReadBudget &budget) {
    const QByteArray data = pkg.read(part);
    QXmlStreamReader x(data);
    Grid grid(budget);
    int row = 0;
    int next_col = 0;
    while (!x.atEnd()) {
        if (x.readNext() != QXmlStreamReader::StartElement) continue;
        const QStringView n = x.name();
        if (n == QLatin1String("row")) {
            const QStringView r = x.attributes().value(QLatin1String("r"));
            int col = -1, parsed = -1;
            if (!r.isEmpty()) parse_cell_ref(r, col, parsed);
            row = parsed > 0 ? parsed : row + 1;
            if (row > kMaxRows) fail_format("A row is outside the sheet grid");
            next_col = 0;
            continue;
        }
        if (n == QLatin1String("mergeCell")) {
            Merge m{};
            if (parse_range(x.attributes().value(QLatin1String("ref")), m)) {
                budget.take_cells(1);  // a range kept for later costs what a cell does
                grid.merges.push_back(m);
            }
            continue;
        }
        if (n != QLatin1String("c")) continue;
        const QXmlStreamAttributes attrs = x.attributes();
        int col = -1, ref_row = -1;
        const QStringView ref = attrs.value(QLatin1String("r"));
        if (!ref.isEmpty()) parse_cell_ref(ref, col, ref_row);
        if (col < 0) col = next_col;
        if (col >= kMaxColumns) fail_format("A cell is outside the sheet grid");
        if (row <= 0) row = ref_row > 0 ? ref_row : 1;
        next_col = col + 1;
        const QString type = attrs.value(QLatin1String("t")).toString();
        bool style_ok = false;
        const int style = attrs.value(QLatin1String("s")).toInt(&style_ok);
        const NumberShown shown = style_ok && style >= 0 && static_cast<size_t>(style) < styles.size()
                                      ? styles[static_cast<size_t>(style)]
                                      : NumberShown::Number;

        QString v;
        bool has_v = false, has_f = false, has_inline = false;
        QString inline_text;
        int depth = 1;
        while (depth > 0 && !x.atEnd()) {
            const auto tok = x.readNext();
            if (tok == QXmlStreamReader::StartElement) {
                const QStringView cn = x.name();
                if (cn == QLatin1String("v")) {
                    v = x.readElementText();
                    has_v = true;
                } else if (cn == QLatin1String("f")) {
                    has_f = true;
                    x.skipCurrentElement();
                } else if (cn == QLatin1String("is")) {
                    inline_text = read_string_item(x);
                    has_inline = true;
                } else {
                    x.skipCurrentElement();
                }
            } else if (tok == QXmlStreamReader::EndElement) {
                --depth;
            }
        }

        // A formula whose value was never calculated: no value, or an empty
        // one where a number would stand (as openpyxl writes it).
        if (has_f && (!has_v || (v.trimmed().isEmpty() && type != QLatin1String("str")))) {
            budget.take_cells(1);
            grid.uncached_formulas.emplace_back(row, col);
            continue;
        }
        QVariant value;
        if (type == QLatin1String("inlineStr")) {
            if (has_inline) value = text_value(inline_text);
            else if (has_v) value = text_value(v);
        } else if (!has_v) {
            // Nothing stored: an empty cell.
        } else if (type == QLatin1String("s")) {
            bool ok = false;
            const int idx = QStringView(v).trimmed().toInt(&ok);
            if (ok && idx >= 0 && idx < shared.size()) value = text_value(shared[idx]);
        } else if (type == QLatin1String("b")) {
            const QString b = v.trimmed();
            if (b == QLatin1String("1") || b.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) value = true;
            else if (b == QLatin1String("0") || b.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) value = false;
        } else if (type == QLatin1String("e")) {
            // Error cells (#DIV/0!, #N/A, ...) read as missing.
        } else if (type == QLatin1String("d")) {
            value = iso_date_value(v);
        } else if (type == QLatin1String("str")) {
            value = text_value(v);
        } else {
            value = number_value(v);
            if (!value.isNull()) {
                // A time cell holds a fraction of a day; its seconds are meant.
                if (shown == NumberShown::Time) value = py::round_n(value.toDouble() * 86400.0, 6);
                else if (shown == NumberShown::Date) value = date_value(value.toDouble(), date1904);
            }
        }
        grid.put(row, col, std::move(value));
    }
    if (x.hasError()) xml_failed(x, part);
    grid.fill_merges();
    return grid;
}

const XlsxCell *find_cell(const XlsxRow &row, int col) {
    const auto at = std::lower_bound(row.begin(), row.end(), col,
                                     [](const XlsxCell &c, int k) { return c.col < k; });
    return at != row.end() && at->col == col ? &*at : nullptr;
}

QString unnamed(int col) { return QStringLiteral("Unnamed: %1").arg(col); }

// Keeps the formula cells that lie in the sheet's data rows and columns.
void keep_uncached_formulas(XlsxSheet &sheet, const std::vector<std::pair<int, int>> &cells) {
    const int last_row = sheet.header_row + static_cast<int>(sheet.rows.size());
    for (const auto &cell : cells)
        if (cell.first > sheet.header_row && cell.first <= last_row && cell.second < sheet.width())
            sheet.uncached_formulas.push_back(cell);
}

} // namespace

QString decode_xlsx_escapes(const QString &text) {
    if (!text.contains(QLatin1String("_x"))) return text;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] == QLatin1Char('_') && i + 6 < n && text[i + 1] == QLatin1Char('x') && text[i + 6] == QLatin1Char('_')) {
            int code = 0;
            bool ok = true;
            for (int k = 2; k < 6; ++k) {
                const int h = hex_value(text[i + k]);
                if (h < 0) {
                    ok = false;
                    break;
                }
                code = code * 16 + h;
            }
            if (ok) {
                out += QChar(static_cast<char16_t>(code));
                i += 6;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

QString xlsx_cell_text(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::UnknownType: return {};
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::LongLong: return QString::number(value.toLongLong());
    case QMetaType::Double: return py::float_repr(value.toDouble());
    case QMetaType::QDateTime: {
        const QDateTime t = value.toDateTime();
        QString text = t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (const int ms = t.time().msec()) text += QStringLiteral(".%1000").arg(ms, 3, 10, QLatin1Char('0'));
        return text;
    }
    default: return value.isNull() ? QString() : value.toString();
    }
}

XlsxSheet XlsxSheet::from_rows(const QString &name, std::vector<XlsxRow> rows, int first_row) {
    XlsxSheet sheet;
    sheet.name = name;
    sheet.header_row = first_row;
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    for (const XlsxRow &row : rows)
        if (!row.empty()) sheet.width_ = std::max(sheet.width_, row.back().col + 1);
    if (rows.empty()) return sheet;
    sheet.header_cells_ = std::move(rows.front());
    sheet.rows.reserve(rows.size() - 1);
    for (size_t r = 1; r < rows.size(); ++r) sheet.rows.push_back(std::move(rows[r]));

    // Column names as the data-frame readers make them: "Unnamed: k" for a
    // blank header, "name.1", "name.2", ... for repeats (also when "name.1"
    // itself appears later). Only the named columns, and blank ones whose
    // "Unnamed: k" is also written as a header, can take part in a repeat.
    QSet<QString> written;
    for (const XlsxCell &c : sheet.header_cells_) written.insert(xlsx_cell_text(c.value));
    std::vector<int> cols;
    for (const XlsxCell &c : sheet.header_cells_) cols.push_back(c.col);
    for (const QString &text : written) {
        if (!text.startsWith(QLatin1String("Unnamed: "))) continue;
        bool ok = false;
        const int k = text.mid(9).toInt(&ok);
        if (ok && k >= 0 && k < sheet.width_ && text == unnamed(k) && !find_cell(sheet.header_cells_, k))
            cols.push_back(k);
    }
    std::sort(cols.begin(), cols.end());
    QHash<QString, int> counts;
    for (const int c : cols) {
        const XlsxCell *h = find_cell(sheet.header_cells_, c);
        QString name = h ? xlsx_cell_text(h->value) : unnamed(c);
        int cur = counts.value(name, 0);
        while (cur > 0) {
            counts[name] = cur + 1;
            name = name + QLatin1Char('.') + QString::number(cur);
            cur = counts.value(name, 0);
        }
        counts[name] = cur + 1;
        if (name != unnamed(c)) sheet.names_.emplace_back(c, name);
    }
    return sheet;
}

QString XlsxSheet::header(int col) const {
    const XlsxCell *c = find_cell(header_cells_, col);
    return c ? xlsx_cell_text(c->value) : QString();
}

QString XlsxSheet::column(int col) const {
    const auto at = std::lower_bound(names_.begin(), names_.end(), col,
                                     [](const std::pair<int, QString> &n, int k) { return n.first < k; });
    return at != names_.end() && at->first == col ? at->second : unnamed(col);
}

const QVariant &XlsxSheet::cell(size_t row, int col) const {
    static const QVariant none;
    if (row >= rows.size()) return none;
    const XlsxCell *c = find_cell(rows[row], col);
    return c ? c->value : none;
}

XlsxSheet rebase_xlsx_sheet(const XlsxSheet &sheet, size_t index) {
    if (index >= sheet.rows.size()) return sheet;
    std::vector<XlsxRow> rows(sheet.rows.begin() + static_cast<std::ptrdiff_t>(index), sheet.rows.end());
    XlsxSheet out = XlsxSheet::from_rows(sheet.name, std::move(rows), sheet.header_row + 1 + static_cast<int>(index));
    out.hidden = sheet.hidden;
    keep_uncached_formulas(out, sheet.uncached_formulas);
    return out;
}

QString xlsx_refusal_text(const XlsxRefusal &refusal) {
    using i18n::tr_ui;
    switch (refusal.reason) {
    case XlsxRefusal::Reason::PartNamedTwice: {
        QStringList quoted;
        for (const QString &s : refusal.sheets) quoted.append(QLatin1Char('"') + s + QLatin1Char('"'));
        return tr_ui(QStringLiteral("msg_workbook_part_named_twice"),
                     QStringLiteral("The workbook was not read: its sheets {names} all name the same part "
                                    "\"{name}\". A workbook names each sheet part once."),
                     {{QStringLiteral("names"), quoted.join(QStringLiteral(", "))},
                      {QStringLiteral("name"), refusal.part}});
    }
    case XlsxRefusal::Reason::TooManyCells:
        return tr_ui(QStringLiteral("msg_workbook_too_many_cells"),
                     QStringLiteral("The workbook was not read: it holds more than {count} filled cells."),
                     {{QStringLiteral("count"), py::int_grouped(refusal.limit)}});
    case XlsxRefusal::Reason::TooManyRows:
        return tr_ui(QStringLiteral("msg_workbook_too_many_rows"),
                     QStringLiteral("The workbook was not read: its sheets reach past {count} rows in all."),
                     {{QStringLiteral("count"), py::int_grouped(refusal.limit)}});
    }
    return {};
}

namespace {
// Whether the workbook counts its dates from 1904 (<workbookPr date1904="1"/>).
bool is_date1904(const QXmlStreamAttributes &a) {
    const QStringView v = a.value(QLatin1String("date1904"));
    return v == QLatin1String("1") || v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}
} // namespace

std::vector<XlsxSheet> read_xlsx_sheets(const QString &path) {
    Package pkg(path);

    // The workbook part named by the package relationships, else the usual place.
    QString workbook_part;
    for (const Relationship &r : read_relationships(pkg, QString()))
        if (r.type == QLatin1String("officeDocument")) workbook_part = r.target;
    if (workbook_part.isEmpty() || !pkg.has(workbook_part)) workbook_part = QStringLiteral("xl/workbook.xml");
    if (!pkg.has(workbook_part)) fail_format("The file is not an xlsx workbook: " + path.toStdString());

    const QHash<QString, Relationship> rels = read_relationships(pkg, workbook_part);
    ReadBudget budget;
    // One string table and one style sheet, each read once however often
    // the relationships list them.
    QStringList shared;
    std::vector<NumberShown> styles;
    bool have_shared = false, have_styles = false;
    for (const Relationship &r : rels) {
        if (r.type == QLatin1String("sharedStrings") && !have_shared && pkg.has(r.target)) {
            shared = read_shared_strings(pkg, r.target, budget);
            have_shared = true;
        }
        if (r.type == QLatin1String("styles") && !have_styles) {
            styles = read_cell_styles(pkg, r.target);
            have_styles = true;
        }
    }

    struct SheetRef {
        QString name;
        QString rid;
        bool hidden = false;
    };
    std::vector<SheetRef> refs;
    bool date1904 = false;
    {
        const QByteArray data = pkg.read(workbook_part);
        QXmlStreamReader x(data);
        while (!x.atEnd()) {
            if (x.readNext() != QXmlStreamReader::StartElement) continue;
            if (x.name() == QLatin1String("workbookPr")) {
                date1904 = is_date1904(x.attributes());
                continue;
            }
            if (x.name() != QLatin1String("sheet")) continue;
            SheetRef ref;
            for (const QXmlStreamAttribute &a : x.attributes()) {
                if (a.name() == QLatin1String("name") && a.namespaceUri().isEmpty()) ref.name = a.value().toString();
                else if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty()) ref.rid = a.value().toString();
                else if (a.name() == QLatin1String("state") && a.namespaceUri().isEmpty())
                    ref.hidden = a.value() == QLatin1String("hidden") || a.value() == QLatin1String("veryHidden");
            }
            refs.push_back(ref);
        }
        if (x.hasError()) xml_failed(x, workbook_part);
    }

    // Each worksheet part is read once: a workbook that lists one part for
    // several sheets is refused before any of them is read.
    // Part names compare without regard to case, as the package does.
    QHash<QString, QStringList> sheets_of_part;
    QStringList part_order;
    for (const SheetRef &ref : refs) {
        const auto it = rels.constFind(ref.rid);
        if (it == rels.constEnd() || it->type != QLatin1String("worksheet")) continue;
        const QString key = it->target.toLower();
        if (!sheets_of_part.contains(key)) part_order.append(it->target);
        sheets_of_part[key].append(ref.name);
    }
    for (const QString &part : part_order) {
        const QStringList &names = sheets_of_part[part.toLower()];
        if (names.size() < 2) continue;
        XlsxRefusal r;
        r.reason = XlsxRefusal::Reason::PartNamedTwice;
        r.part = part;
        r.sheets = names;
        refuse(r, "A worksheet part is named by more than one sheet: " + part.toStdString());
    }

    std::vector<XlsxSheet> out;
    for (const SheetRef &ref : refs) {
        const auto it = rels.constFind(ref.rid);
        // Chart sheets, dialog and macro sheets hold no table.
        if (it == rels.constEnd() || it->type != QLatin1String("worksheet")) continue;
        if (!pkg.has(it->target)) fail_io("A worksheet part is missing: " + it->target.toStdString());
        Grid grid = read_sheet_grid(pkg, it->target, shared, styles, date1904, budget);
        XlsxSheet sheet = XlsxSheet::from_rows(ref.name, std::move(grid.rows), 1);
        sheet.hidden = ref.hidden;
        keep_uncached_formulas(sheet, grid.uncached_formulas);
        out.push_back(std::move(sheet));
    }
    return out;
}

} // namespace qor
