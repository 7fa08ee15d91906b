#include "app/services/xlsx_reader.h"

#include "app/pyvalues.h"
#include "app/services/zip_archive.h"

#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>


#include <cmath>
#include <memory>

namespace qor {

namespace {

constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;
// Padding rows to the widest one must stay within reason even for a file
// that places a single value in the last cell of the grid.
constexpr qint64 kMaxPaddedCells = 50'000'000;

[[noreturn]] void fail_io(const std::string &what) { throw XlsxReadError(XlsxReadError::Kind::Io, what); }
[[noreturn]] void fail_format(const std::string &what) { throw XlsxReadError(XlsxReadError::Kind::Format, what); }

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

QStringList read_shared_strings(Package &pkg, const QString &part) {
    QStringList out;
    const QByteArray data = pkg.read(part);
    QXmlStreamReader x(data);
    while (!x.atEnd()) {
        if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("si"))
            out.append(read_string_item(x));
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

// True for a number format that shows a time or a duration and no date:
// hours or seconds outside quoted text, escapes and colour or condition
// brackets ([h], [mm] and [ss] count), and neither years nor days.
bool is_time_format(const QString &code) {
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
        if (ch == QLatin1Char(';')) break;  // the first section decides
        const QChar c = ch.toLower();
        if (c == QLatin1Char('h') || c == QLatin1Char('s')) time = true;
        else if (c == QLatin1Char('y') || c == QLatin1Char('d')) date = true;
    }
    return time && !date;
}

// For each cell format (the cell's "s" index), whether it shows a time.
std::vector<bool> read_time_styles(Package &pkg, const QString &part) {
    std::vector<bool> out;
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
            // The built-in time formats: h:mm AM/PM, h:mm:ss AM/PM, h:mm,
            // h:mm:ss, mm:ss, [h]:mm:ss, mm:ss.0.
            const bool builtin_time = (id >= 18 && id <= 21) || (id >= 45 && id <= 47);
            const auto it = custom.constFind(id);
            out.push_back(it != custom.constEnd() ? is_time_format(*it) : builtin_time);
        }
    }
    if (x.hasError()) xml_failed(x, part);
    return out;
}

struct Grid {
    std::vector<QVariantList> rows;  // index 0 is sheet row 1
    std::vector<std::pair<int, int>> uncached_formulas;  // sheet row, column
    void put(int row1, int col, QVariant v) {
        if (v.isNull()) return;
        const size_t r = static_cast<size_t>(row1 - 1);
        if (rows.size() <= r) rows.resize(r + 1);
        QVariantList &line = rows[r];
        if (line.size() <= col) line.resize(col + 1);
        line[col] = std::move(v);
    }
};

Grid read_sheet_grid(Package &pkg, const QString &part, const QStringList &shared, const std::vector<bool> &time_styles) {
    const QByteArray data = pkg.read(part);
    QXmlStreamReader x(data);
    Grid grid;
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
        if (n != QLatin1String("c")) continue;
        const QXmlStreamAttributes attrs = x.attributes();
        int col = -1, ref_row = -1;
        const QStringView ref = attrs.value(QLatin1String("r"));
        if (!ref.isEmpty()) parse_cell_ref(ref, col, ref_row);
        if (col < 0) col = next_col;
        if (row <= 0) row = ref_row > 0 ? ref_row : 1;
        next_col = col + 1;
        const QString type = attrs.value(QLatin1String("t")).toString();
        bool style_ok = false;
        const int style = attrs.value(QLatin1String("s")).toInt(&style_ok);
        const bool time_style = style_ok && style >= 0 && static_cast<size_t>(style) < time_styles.size() &&
                                time_styles[static_cast<size_t>(style)];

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
        } else if (type == QLatin1String("str") || type == QLatin1String("d")) {
            value = text_value(v);
        } else {
            value = number_value(v);
            // A time cell holds a fraction of a day; its seconds are meant.
            if (time_style && !value.isNull()) value = py::round_n(value.toDouble() * 86400.0, 6);
        }
        grid.put(row, col, std::move(value));
    }
    if (x.hasError()) xml_failed(x, part);
    return grid;
}

bool row_has_value(const QVariantList &row) {
    for (const QVariant &v : row)
        if (!v.isNull()) return true;
    return false;
}

// Column names as the data-frame readers make them: "Unnamed: k" for a blank
// header, "name.1", "name.2", ... for repeats (also when "name.1" itself
// appears later).
QStringList column_names(const QVariantList &header_cells, int width) {
    QStringList names;
    names.reserve(width);
    for (int c = 0; c < width; ++c) {
        const QVariant v = c < header_cells.size() ? header_cells[c] : QVariant();
        names.append(v.isNull() ? QStringLiteral("Unnamed: %1").arg(c) : xlsx_cell_text(v));
    }
    QHash<QString, int> counts;
    for (QString &name : names) {
        int cur = counts.value(name, 0);
        while (cur > 0) {
            counts[name] = cur + 1;
            name = name + QLatin1Char('.') + QString::number(cur);
            cur = counts.value(name, 0);
        }
        counts[name] = cur + 1;
    }
    return names;
}

XlsxSheet make_sheet(const QString &name, Grid grid) {
    XlsxSheet sheet;
    sheet.name = name;
    std::vector<QVariantList> &rows = grid.rows;
    while (!rows.empty() && !row_has_value(rows.back())) rows.pop_back();
    qsizetype width = 0;
    for (const QVariantList &row : rows) {
        qsizetype last = row.size();
        while (last > 0 && row[last - 1].isNull()) --last;
        width = std::max(width, last);
    }
    if (static_cast<qint64>(width) * static_cast<qint64>(std::max<size_t>(rows.size(), 1)) > kMaxPaddedCells)
        fail_format("A sheet is too large to read: " + name.toStdString());
    const QVariantList header_cells = rows.empty() ? QVariantList() : rows.front();
    sheet.columns = column_names(header_cells, static_cast<int>(width));
    for (int c = 0; c < width; ++c)
        sheet.header.append(c < header_cells.size() ? xlsx_cell_text(header_cells[c]) : QString());
    for (const auto &cell : grid.uncached_formulas)
        if (cell.first > 1 && cell.first <= static_cast<int>(rows.size()) && cell.second < width)
            sheet.uncached_formulas.push_back(cell);
    if (rows.size() > 1) {
        sheet.rows.reserve(rows.size() - 1);
        for (size_t r = 1; r < rows.size(); ++r) {
            QVariantList &row = rows[r];
            row.resize(width);
            sheet.rows.push_back(std::move(row));
        }
    }
    return sheet;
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
    default: return value.isNull() ? QString() : value.toString();
    }
}

XlsxSheet rebase_xlsx_sheet(const XlsxSheet &sheet, size_t index) {
    if (index >= sheet.rows.size()) return sheet;
    Grid grid;
    grid.rows.reserve(sheet.rows.size() - index);
    for (size_t r = index; r < sheet.rows.size(); ++r) grid.rows.push_back(sheet.rows[r]);
    const int new_header_row = sheet.header_row + 1 + static_cast<int>(index);
    for (const auto &cell : sheet.uncached_formulas)
        grid.uncached_formulas.emplace_back(cell.first - new_header_row + 1, cell.second);
    XlsxSheet out = make_sheet(sheet.name, std::move(grid));
    out.header_row = new_header_row;
    for (auto &cell : out.uncached_formulas) cell.first += new_header_row - 1;
    return out;
}

std::vector<XlsxSheet> read_xlsx_sheets(const QString &path) {
    Package pkg(path);

    // The workbook part named by the package relationships, else the usual place.
    QString workbook_part;
    for (const Relationship &r : read_relationships(pkg, QString()))
        if (r.type == QLatin1String("officeDocument")) workbook_part = r.target;
    if (workbook_part.isEmpty() || !pkg.has(workbook_part)) workbook_part = QStringLiteral("xl/workbook.xml");
    if (!pkg.has(workbook_part)) fail_format("The file is not an xlsx workbook: " + path.toStdString());

    const QHash<QString, Relationship> rels = read_relationships(pkg, workbook_part);
    QStringList shared;
    std::vector<bool> time_styles;
    for (const Relationship &r : rels) {
        if (r.type == QLatin1String("sharedStrings") && pkg.has(r.target)) shared = read_shared_strings(pkg, r.target);
        if (r.type == QLatin1String("styles")) time_styles = read_time_styles(pkg, r.target);
    }

    struct SheetRef {
        QString name;
        QString rid;
    };
    std::vector<SheetRef> refs;
    {
        const QByteArray data = pkg.read(workbook_part);
        QXmlStreamReader x(data);
        while (!x.atEnd()) {
            if (x.readNext() != QXmlStreamReader::StartElement || x.name() != QLatin1String("sheet")) continue;
            SheetRef ref;
            for (const QXmlStreamAttribute &a : x.attributes()) {
                if (a.name() == QLatin1String("name") && a.namespaceUri().isEmpty()) ref.name = a.value().toString();
                else if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty()) ref.rid = a.value().toString();
            }
            refs.push_back(ref);
        }
        if (x.hasError()) xml_failed(x, workbook_part);
    }

    std::vector<XlsxSheet> out;
    for (const SheetRef &ref : refs) {
        const auto it = rels.constFind(ref.rid);
        // Chart sheets, dialog and macro sheets hold no table.
        if (it == rels.constEnd() || it->type != QLatin1String("worksheet")) continue;
        if (!pkg.has(it->target)) fail_io("A worksheet part is missing: " + it->target.toStdString());
        out.push_back(make_sheet(ref.name, read_sheet_grid(pkg, it->target, shared, time_styles)));
    }
    return out;
}

} // namespace qor
