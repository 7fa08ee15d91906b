// The xlsx table reader against files written by other programs (openpyxl,
// and a package assembled by hand), and the project workbook reader on top:
// round trips through our writer in the three header languages, hand-made and
// older layouts, and the error rules.
#include "test_support.h"
#include "app/i18n.h"
#include "app/pyvalues.h"
#include "app/services/excel_service.h"
#include "app/services/workbook_reader.h"
#include "app/services/xlsx_reader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

using namespace qor;

namespace {

// Runs a Python snippet with the distribution's interpreter (where openpyxl
// lives) and the output folder as its argument.
void run_python(const char *script, const QString &dir) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), dir});
    // The ASSERT macros leave just this function, not its caller, so a fixture should do nothing
    // after the call that relies on the files. The limit is 120,000 ms, two minutes, and a script
    // that fails shows its error output in the test message.
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// openpyxl writes absolute relationship targets, inline strings and formulas
// without cached values; the post-pass adds what it cannot write: shared
// strings with rich-text and phonetic runs, and one cached formula result.
const char *kCellsScript = R"PY(
import sys, os, re, zipfile, openpyxl
from openpyxl.chart import BarChart, Reference
out = sys.argv[1]
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Cells"
for c, v in enumerate(["No", None, "dup", "dup", "dup.1", "val"], 1):
    ws.cell(row=1, column=c, value=v)
for c, v in enumerate([0, "007", 1, 2.5, True, "NA"], 1):
    ws.cell(row=2, column=c, value=v)
for c, v in enumerate([2, "=1+1", "=2+3", "#N/A", "", "null"], 1):
    ws.cell(row=4, column=c, value=v)
ws.cell(row=5, column=1, value=3)
ws.cell(row=6, column=2, value="line1_x000D_\nline2")
ws.cell(row=6, column=3, value="RICHMARK")
ws.cell(row=6, column=4, value="PHONMARK")
ws.cell(row=6, column=5, value="None")
# Styled cells without a value neither widen the table nor add rows.
ws.cell(row=2, column=10).font = openpyxl.styles.Font(bold=True)
ws.cell(row=9, column=1).font = openpyxl.styles.Font(bold=True)
cs = wb.create_chartsheet("Chart")
chart = BarChart()
chart.add_data(Reference(ws, min_col=1, min_row=1, max_row=5))
cs.add_chart(chart)
wb.create_sheet("Empty")
b = wb.create_sheet("BlankHeader")
b.cell(row=2, column=1, value=1)
b.cell(row=2, column=2, value="a")
path = os.path.join(out, "cells.xlsx")
wb.save(path)

zin = zipfile.ZipFile(path)
parts = {n: zin.read(n) for n in zin.namelist()}
zin.close()
s1 = parts["xl/worksheets/sheet1.xml"].decode()
s1 = s1.replace("<f>2+3</f><v></v>", "<f>2+3</f><v>5</v>")
# Two cells move to a shared-string part (found through an absolute target).
s1 = re.sub(r'<c r="C6"([^>]*) t="inlineStr"><is><t>RICHMARK</t></is></c>', r'<c r="C6"\1 t="s"><v>0</v></c>', s1)
s1 = re.sub(r'<c r="D6"([^>]*) t="inlineStr"><is><t>PHONMARK</t></is></c>', r'<c r="D6"\1 t="s"><v>1</v></c>', s1)
assert "MARK" not in s1
parts["xl/worksheets/sheet1.xml"] = s1.encode()
parts["xl/sharedStrings.xml"] = ('<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="2" uniqueCount="2">'
    '<si><r><rPr><b/></rPr><t>Rich</t></r><r><t xml:space="preserve">Text</t></r></si>'
    '<si><t>Base</t><rPh sb="0" eb="4"><t>BASE-KANA</t></rPh><phoneticPr fontId="1"/></si></sst>').encode()
rels = parts["xl/_rels/workbook.xml.rels"].decode()
rels = rels.replace("</Relationships>", '<Relationship Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="/xl/sharedStrings.xml" Id="rIdS"/></Relationships>')
parts["xl/_rels/workbook.xml.rels"] = rels.encode()
zout = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)
for n, d in parts.items():
    zout.writestr(n, d)
zout.close()

# A package assembled by hand: relative targets, rows and cells without
# references, inline strings, a cached text formula, booleans.
def w(z, n, s): z.writestr(n, s)
z = zipfile.ZipFile(os.path.join(out, "hand.xlsx"), "w", zipfile.ZIP_DEFLATED)
w(z, "[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
w(z, "_rels/.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
  '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="book/main.xml"/></Relationships>')
w(z, "book/main.xml", '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
  'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>'
  '<sheet name="Second" sheetId="2" r:id="rB"/><sheet name="First" sheetId="1" r:id="rA"/></sheets></workbook>')
w(z, "book/_rels/main.xml.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
  '<Relationship Id="rA" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="./sheets/../sheets/a.xml"/>'
  '<Relationship Id="rB" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="sheets/b.xml"/>'
  '<Relationship Id="rS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="strings.xml"/></Relationships>')
w(z, "book/strings.xml", '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>head_x005F_x0041_</t></si></sst>')
w(z, "book/sheets/a.xml", '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
  '<row><c t="s"><v>0</v></c><c t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r></is></c></row>'
  '<row><c t="b"><v>0</v></c><c t="str"><f>A1</f><v>text result</v></c><c><v>1E3</v></c></row>'
  '</sheetData></worksheet>')
w(z, "book/sheets/b.xml", '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
  '<row r="1"><c r="B1" t="inlineStr"><is><t>x</t></is></c></row><row r="3"><c r="C3"><v>-0.5</v></c></row>'
  '</sheetData></worksheet>')
z.close()
)PY";

// Makes cells.xlsx and hand.xlsx once for the whole suite, because starting the interpreter for
// each test would be slow. The tests share the folder: they must leave those two books unchanged
// and may add files under other names.
class XlsxReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        run_python(kCellsScript, dir_->path());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static QString file(const char *name) { return dir_->filePath(QString::fromLatin1(name)); }
    static QTemporaryDir *dir_;
};
QTemporaryDir *XlsxReaderTest::dir_ = nullptr;

const XlsxSheet &sheet_named(const std::vector<XlsxSheet> &sheets, const char *name) {
    for (const XlsxSheet &s : sheets)
        if (s.name == QString::fromUtf8(name)) return s;
    static XlsxSheet none;
    ADD_FAILURE() << "no sheet " << name;
    return none;
}

// A compact description of a value with its type: i:3 d:2.5 s:007 b:1 -.
std::string show(const QVariant &v) {
    // The letter comes from the stored type, so the integer 1, the double 1.0 and the text "1"
    // print differently and a comparison of rows also compares types. Integers are expected as
    // long long; an int variant would print "?" and fail the comparison.
    switch (v.typeId()) {
    case QMetaType::UnknownType: return "-";
    case QMetaType::Bool: return v.toBool() ? "b:1" : "b:0";
    case QMetaType::LongLong: return "i:" + std::to_string(v.toLongLong());
    case QMetaType::Double: return "d:" + py::float_repr(v.toDouble()).toStdString();
    case QMetaType::QString: return "s:" + v.toString().toStdString();
    default: return "?";
    }
}
// A data row of a sheet across its width.
std::string show(const XlsxSheet &s, size_t row) {
    // Walks the sheet's full width and not just the cells the row holds, so cells missing from a
    // short row print as "-". A row with the single value 3 in a sheet six columns wide gives "i:3
    // - - - - -".
    std::string out;
    for (int c = 0; c < s.width(); ++c) {
        if (c > 0) out.append(1, ' ');
        out.append(show(s.cell(row, c)));
    }
    return out;
}
// Collects the unique column names, in which blanks are replaced and duplicates numbered.
// headers_of gives the texts as the sheet has them.
QStringList columns_of(const XlsxSheet &s) {
    QStringList out;
    for (int c = 0; c < s.width(); ++c) out.append(s.column(c));
    return out;
}
// Collects the header texts as written: a blank header stays empty and duplicates stay equal, so
// comparing this with columns_of shows what the naming step changed.
QStringList headers_of(const XlsxSheet &s) {
    QStringList out;
    for (int c = 0; c < s.width(); ++c) out.append(s.header(c));
    return out;
}

} // namespace

TEST_F(XlsxReaderTest, CellsTypesPaddingAndBlankRows) {
    const auto sheets = read_xlsx_sheets(file("cells.xlsx"));
    // The chart sheet is skipped; the rest keep workbook order.
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0].name, "Cells");
    EXPECT_EQ(sheets[1].name, "Empty");
    EXPECT_EQ(sheets[2].name, "BlankHeader");

    const XlsxSheet &s = sheets[0];
    // Names are settled from left to right. The second "dup" takes "dup.1", so the header that
    // really reads "dup.1" has to move on to "dup.1.1". The blank header at index 1 is named after
    // its zero-based position.
    EXPECT_EQ(columns_of(s), QStringList({"No", "Unnamed: 1", "dup", "dup.1", "dup.1.1", "val"}));
    EXPECT_EQ(headers_of(s), QStringList({"No", "", "dup", "dup", "dup.1", "val"}));
    // Entry i stands for sheet row i + 2, because row 1 is the header. Words such as "NA", "null"
    // and "None" stay texts and "007" keeps its zeros, while an error cell and an empty text both
    // read as no value.
    const std::vector<std::string> expected = {
        "i:0 s:007 i:1 d:2.5 b:1 s:NA",
        "- - - - - -",  // a blank row between values stays
        "i:2 - i:5 - - s:null",  // no cached value, cached 5, error cell, empty text
        "i:3 - - - - -",  // a short row is padded
        "- s:line1\r\nline2 s:RichText s:Base s:None -",  // escapes, runs joined, phonetic left out
    };
    ASSERT_EQ(s.rows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(show(s, i), expected[i]) << "row " << i;

    // A worksheet without cells stays in the list with width 0, unlike the chart sheet, so callers
    // have to cope with a sheet that has neither header nor rows.
    EXPECT_EQ(sheets[1].width(), 0);
    EXPECT_TRUE(sheets[1].rows.empty());
    // A blank first row is still the header.
    EXPECT_EQ(columns_of(sheets[2]), QStringList({"Unnamed: 0", "Unnamed: 1"}));
    ASSERT_EQ(sheets[2].rows.size(), 1u);
    EXPECT_EQ(show(sheets[2], 0), "i:1 s:a");
}

TEST_F(XlsxReaderTest, HandMadePackageWithRelativeTargetsAndInlineStrings) {
    const auto sheets = read_xlsx_sheets(file("hand.xlsx"));
    ASSERT_EQ(sheets.size(), 2u);
    // The order is that of the sheet elements in the workbook part. "Second" has sheetId 2 and its
    // relationship is listed after the other one, yet it comes first because its element does.
    EXPECT_EQ(sheets[0].name, "Second");
    // The part holds just B1 and C3. C3 sets the width to three, so columns 0 and 2 get made-up
    // names around "x". The absent row 2 is kept as a blank row, which puts the value of C3 at
    // data row 1.
    EXPECT_EQ(columns_of(sheets[0]), QStringList({"Unnamed: 0", "x", "Unnamed: 2"}));
    ASSERT_EQ(sheets[0].rows.size(), 2u);
    EXPECT_EQ(show(sheets[0], 0), "- - -");
    EXPECT_EQ(show(sheets[0], 1), "- - d:-0.5");

    // Rows and cells of this part carry no references, so they are placed one after another from
    // A1. Its first cell points into a shared-string part with a relative target, and the target
    // of the sheet itself contains "./" and "../" steps that must be resolved first.
    const XlsxSheet &a = sheets[1];
    // "_x005F_" is an escaped underscore: the rest is not decoded again.
    EXPECT_EQ(columns_of(a), QStringList({"head_x0041_", "inline", "Unnamed: 2"}));
    ASSERT_EQ(a.rows.size(), 1u);
    // The third column has no header cell, but its value still counts towards the width. "1E3" is
    // a whole number and reads as the integer 1000 despite its notation, and the formula cell
    // gives its cached text.
    EXPECT_EQ(show(a, 0), "b:0 s:text result i:1000");
}

TEST_F(XlsxReaderTest, UnreadableFilesSayWhy) {
    struct Case {
        const char *name;
        QByteArray bytes;
        XlsxReadError::Kind kind;
    };
    QByteArray ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    ole.append(QByteArray(512, '\0'));
    QFile cells(file("cells.xlsx"));
    ASSERT_TRUE(cells.open(QIODevice::ReadOnly));
    const QByteArray whole = cells.readAll();
    // The kinds separate two causes. Bytes that are no zip package are a Format error whatever the
    // file extension says. A package cut in half is an Io error: it begins like a good one, but a
    // zip keeps its directory at the end, and that half is gone.
    const std::vector<Case> cases = {
        {"old.xls", ole, XlsxReadError::Kind::Format},
        {"text.xlsx", "No,Unit\n1,P1\n", XlsxReadError::Kind::Format},
        {"cut.xlsx", whole.left(whole.size() / 2), XlsxReadError::Kind::Io},
    };
    for (const Case &c : cases) {
        const QString path = file(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        // Closing flushes the buffered bytes to disk; without it the reader could find a shorter
        // file than the case describes.
        f.close();
        // Caught by hand because the kind has to be compared too, which EXPECT_THROW alone cannot
        // do. An exception of another type is not caught here and fails the test by itself.
        try {
            read_xlsx_sheets(path);
            ADD_FAILURE() << c.name << " was read";
        } catch (const XlsxReadError &e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
        }
    }
    try {
        // Kept out of the table because its loop writes a file for each case, and here there must
        // be none.
        read_xlsx_sheets(file("missing.xlsx"));
        ADD_FAILURE() << "a missing file was read";
    } catch (const XlsxReadError &e) {
        EXPECT_EQ(e.kind(), XlsxReadError::Kind::Io);
    }
}

TEST(XlsxEscapes, DecodedOncePerEscape) {
    // Decoding is a single pass from left to right. "_x005F_" yields an underscore, and that
    // underscore is not joined with the following "x000D_" to form a new escape. Exactly four hex
    // digits are needed, so "_x00G1_" and "_x12_" stay as they are. Two escapes that hold a
    // surrogate pair, D83D and DE00, combine into one character.
    EXPECT_EQ(decode_xlsx_escapes("a_x000D_b"), "a\rb");
    EXPECT_EQ(decode_xlsx_escapes("_x005F_x000D_"), "_x000D_");
    EXPECT_EQ(decode_xlsx_escapes("_x00G1_ _x12_"), "_x00G1_ _x12_");
    EXPECT_EQ(decode_xlsx_escapes("_xD83D__xDE00_"), QString::fromUtf8("\xF0\x9F\x98\x80"));
}

// ---- the project workbook reader ----------------------------------------------

namespace {

// Trims and lowers the value, keeps "equipment" and "range", and turns everything else into
// "worker", a null value included. That is why a range from a sheet without a type column is
// expected as "worker" below. The two comparisons bind tighter than the conditional, so either
// match returns t.
QString target_type(const QVariant &v) {
    const QString t = v.toString().trimmed().toLower();
    return t == QLatin1String("equipment") || t == QLatin1String("range") ? t : QStringLiteral("worker");
}

// Reads a book with the same row and type rules that the round trip hands to the writer. The
// lambda picks the list overload of normalize_unit_row, since the bare name of an overloaded
// function would not say which one is meant.
ExcelWorkbookData read_book(const QString &path) {
    return ExcelService::read_workbook(path, ROW_FIELD_COUNT,
                                       [](const QVariantList &r) { return normalize_unit_row(r); }, target_type);
}

// The end is computed here as start + interval in doubles, so a row is consistent by construction,
// and rounding in the sum is part of the expected value. The text fields not passed in are the
// same for each row.
WorkRow work_row(const QString &unit, int cycle, double start, double interval, const QString &type, bool valid = true) {
    WorkRow r;
    r.valid = valid;
    r.unit = unit;
    r.process = QStringLiteral("Line A");
    r.cycle = cycle;
    r.work_element = QStringLiteral("Pick");
    r.unit_motion = QStringLiteral("Reach");
    r.start = start;
    r.end = start + interval;
    r.interval = interval;
    r.type = type;
    return r;
}

// The keys must be added in this order. Entries are later compared through dump(), which writes
// them in insertion order, so a different order would fail even with equal values. The rect values
// are exact binary fractions and therefore print the same after the trip.
ojson range_entry(const char *name, const char *type, long long position) {
    ojson e = ojson::object();
    e["name"] = name;
    e["target_type"] = type;
    e["video_path"] = "/v/press.mp4";
    e["description"] = "left hand";
    e["position_ms"] = position;
    e["rect"] = ojson::array({0.25, 0.5, 1.0, 0.125});
    e["image_png_b64"] = "iVBORw0KGgo=";
    return e;
}

// A document holding everything the workbook carries, in the form the
// reader gives it back (every unit with a classified flag, reports in their
// listed order, AI entries with exactly their written fields).
ProjectState workbook_document() {
    ProjectState s;
    const QString press = QStringLiteral("Press"), weld = QString::fromUtf8("용접 2"), empty = QStringLiteral("Idle");
    // The third unit has no rows at all, so the round trip also shows that an empty process keeps
    // its sheet and its place in the order.
    s.unit_order = {press, weld, empty};
    // Times that the writer's 16 significant digits cannot carry exactly.
    s.units.insert(press, {work_row(press, 1, 0.0, 0.1 + 0.2, "VA"), work_row(press, 1, 0.1 + 0.2, 1.0 / 3.0, "BVA"),
                           work_row(press, 2, 2.0 / 3.0, 4.25, "NVA", false)});
    s.units.insert(weld, {work_row(weld, 0, 0.0, 7.0, "VA")});
    s.units.insert(empty, {});
    s.video_paths.insert(press, QStringLiteral("/v/press.mp4"));
    s.video_paths.insert(weld, QString::fromUtf8("/v/용접.mp4"));
    // An empty path is entered explicitly, because the reader stores "" for a unit without a
    // video. Leaving the entry out would make the two maps differ in size.
    s.video_paths.insert(empty, QString());
    s.video_rotations.insert(press, 90);
    s.video_rotations.insert(weld, 0);
    s.video_rotations.insert(empty, 270);
    s.unit_work_areas.insert(press, {0.125, 0.25, 0.5, 0.333333});
    s.ai_cycle_classified.insert(press, true);
    s.ai_cycle_classified.insert(weld, false);
    s.ai_cycle_classified.insert(empty, false);
    s.ai_representative_cycles.insert(press, 2);
    s.process_descriptions.insert(weld, QStringLiteral("spot weld"));
    s.line_settings_catalog[QStringLiteral("L1")][QStringLiteral("M1")] = {QStringLiteral("S1"), QStringLiteral("S2")};
    // A model without sections and, on the next line, a line without models must both survive the
    // trip. The bare subscript there is enough, as it inserts an empty entry for L2.
    s.line_settings_catalog[QStringLiteral("L1")][QStringLiteral("M2")] = {};
    s.line_settings_catalog[QStringLiteral("L2")];
    s.unit_line_assignments.insert(press, {"L1", "M1", "S2"});
    // The section is empty because model M2 has none, so a partly filled assignment is covered
    // too.
    s.unit_line_assignments.insert(weld, {"L1", "M2", ""});
    s.lob_filter_states.insert(QStringLiteral("line"), {QStringLiteral("L1")});
    // The sections are listed out of alphabetical order on purpose of the comparison: it is exact,
    // so a reader that sorted them would fail.
    s.lob_filter_states.insert(QStringLiteral("section"), {QStringLiteral("S2"), QStringLiteral("S1")});
    // Settings are texts, and the trailing zero is what shows it: a cell stored as a number would
    // come back as "42.5".
    s.lob_settings.insert(QStringLiteral("tt_current"), QStringLiteral("42.50"));
    s.lob_settings.insert(QStringLiteral("headcount"), QStringLiteral("3"));
    s.ai_video_paths = {QStringLiteral("/v/press.mp4"), QStringLiteral("/v/extra.mp4")};
    // Ranges are entered under the session key and under a unit's name. The round trip compares
    // the session's list separately, as text.
    s.ai_unit_ranges[ExcelService::AI_ANALYSIS_SESSION_KEY].push_back(range_entry("Worker 1", "worker", 1500));
    s.ai_unit_ranges[press].push_back(range_entry("Robot", "equipment", 0));
    ojson label = ojson::object();
    label["video_path"] = "/v/press.mp4";
    label["part_name"] = "Bolt";
    label["position_ms"] = 250;
    label["rect"] = ojson::array({0.0, 0.5, 0.25, 0.75});
    label["image_png_b64"] = "";
    s.ai_part_labels.push_back(label);
    // The workbook keeps reports as numbered chunks. This one is 30,001 + 12 characters long and
    // has blanks near its end, so a chunk that is lost, misplaced or trimmed would change the
    // result.
    s.ai_reports.insert(weld, QString(30001, QLatin1Char('x')) + QStringLiteral("<b> end </b>"));
    s.ai_reports.insert(press, QStringLiteral("<p>short</p>"));
    // Runs against unit_order, where the press comes first, so the order of the reports cannot be
    // rebuilt from the order of the units.
    s.ai_report_order = {weld, press};
    s.ai_analysis_timestamps.insert(press, QStringLiteral("2026-01-02T03:04:05+00:00"));
    s.ai_unchecked_units = {weld};
    s.ai_unchecked_ranges = {QStringLiteral("Worker 1")};
    return s;
}

// Builds two rows that differ in key, assigned unit, order and start. The times inside the key are
// fixed text and do not match the start and interval fields, so the key has to be carried through
// as it is and not rebuilt. 0.5 * i keeps the start a real number even for the first row, where it
// is 0.0.
LobLayoutRows workbook_layout() {
    LobLayoutRows rows;
    for (int i = 0; i < 2; ++i) {
        ojson r = ojson::object();
        r["key"] = "Press|" + std::to_string(i) + "|1|0.00|0.30|Pick|Reach|VA";
        r["source_unit"] = "Press";
        r["assigned_unit"] = i == 0 ? "Press" : "용접 2";
        r["order_index"] = i;
        r["work_element"] = "Pick";
        r["unit_motion"] = "Reach";
        r["start"] = 0.5 * i;
        r["interval"] = 2.25;
        r["type"] = "VA";
        rows.push_back(r);
    }
    return rows;
}

// Compares rows in two steps: the three times within 1e-12, then everything else exactly. The
// tolerance is needed because 0.1 + 0.2 is 0.30000000000000004, which takes 17 significant digits,
// and with 16 it returns as 0.3. A difference in row count leaves this helper before the loop can
// index past the shorter list, but the calling test continues.
void expect_rows_near(const WorkRows &got, const WorkRows &want, const QString &unit) {
    ASSERT_EQ(got.size(), want.size()) << unit.toStdString();
    for (size_t i = 0; i < got.size(); ++i) {
        WorkRow a = got[i], b = want[i];
        EXPECT_NEAR(a.start, b.start, 1e-12);
        EXPECT_NEAR(a.end, b.end, 1e-12);
        EXPECT_NEAR(a.interval, b.interval, 1e-12);
        // Puts the wanted times into the local copy once they have passed the tolerance check, so
        // that the exact comparison below is decided by the other fields.
        a.start = b.start, a.end = b.end, a.interval = b.interval;
        EXPECT_EQ(a, b) << unit.toStdString() << " row " << i;
    }
}

} // namespace

TEST(WorkbookReader, RoundTripInEveryHeaderLanguage) {
    const ProjectState doc = workbook_document();
    const LobLayoutRows layout = workbook_layout();
    for (const QString &lang : {i18n::kEnglish, i18n::kKorean, i18n::kChinese}) {
        SCOPED_TRACE(lang.toStdString());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("book.xlsx"));
        // The labels become the header row, and the reader later has to recognise them without
        // being told the language. There must be one for each row field, which the next check
        // makes sure of before the writer uses them.
        const QStringList labels = i18n::tr_list_in(lang, QStringLiteral("header"));
        ASSERT_EQ(labels.size(), ROW_FIELD_COUNT);
        ExcelService::write_project_workbook(
            path, doc, labels, [](const WorkRow &r) { return normalize_unit_row(r); }, target_type, COL_VALID,
            COL_CYCLE, COL_INTERVAL, COL_TYPE, layout);
        // No language or label is passed in here, so the columns have to be found from the header
        // texts in the book.
        ExcelWorkbookData back = read_book(path);
        ProjectState &got = back.project_state;
        EXPECT_EQ(got.unit_order, doc.unit_order);
        for (const QString &unit : doc.unit_order) expect_rows_near(got.units.value(unit), doc.units.value(unit), unit);
        // The rows were compared with a tolerance above. Replacing them with the originals keeps
        // the last-digit differences out of the exact comparison of the whole state that follows.
        got.units = doc.units;
        EXPECT_TRUE(got == doc);
        // These maps are also compared one at a time, so a failure shows which of them differs;
        // the check of the whole state gives a plain true or false.
        EXPECT_EQ(got.video_paths, doc.video_paths);
        EXPECT_EQ(got.video_rotations, doc.video_rotations);
        EXPECT_EQ(got.unit_work_areas, doc.unit_work_areas);
        EXPECT_EQ(got.ai_cycle_classified, doc.ai_cycle_classified);
        EXPECT_EQ(got.line_settings_catalog, doc.line_settings_catalog);
        EXPECT_EQ(got.lob_filter_states, doc.lob_filter_states);
        EXPECT_EQ(got.lob_settings, doc.lob_settings);
        // Comparing dumps also pins the order of the keys. The subscript on got may insert an
        // empty entry for a missing key, so it has to come after the comparison of the whole
        // state; doc is const and is read with value() instead.
        EXPECT_EQ(ojson(got.ai_unit_ranges[ExcelService::AI_ANALYSIS_SESSION_KEY]).dump(),
                  ojson(doc.ai_unit_ranges.value(ExcelService::AI_ANALYSIS_SESSION_KEY)).dump());
        EXPECT_EQ(ojson(got.ai_part_labels).dump(), ojson(doc.ai_part_labels).dump());
        EXPECT_EQ(got.ai_reports, doc.ai_reports);
        EXPECT_EQ(got.ai_report_order, doc.ai_report_order);
        EXPECT_EQ(back.lob_layout_rows, layout);
    }
}

namespace {

// Workbooks as users and older versions made them.
const char *kHandMadeScript = R"PY(
import sys, os, openpyxl
out = sys.argv[1]
def book(name, sheets):
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for title, rows in sheets:
        ws = wb.create_sheet(title)
        for r, row in enumerate(rows, 1):
            for c, v in enumerate(row, 1):
                if v is not None:
                    ws.cell(row=r, column=c, value=v)
    wb.save(os.path.join(out, name))

book("ko_hand.xlsx", [("수동", [
    ["공정", "사이클", "작업내용", "동작", "시작", "종료", "유형"],
    ["P", 1, "집기", "이동", 0, 1.5, "VA"],
    [None] * 7,
    ["P", 1, "놓기", "이동", 1.5, 4, "NVA"]])])
book("start_interval.xlsx", [("S", [
    ["Start (s)", "Interval", "Type"],
    [0, 2, "VA"],
    ["  ", None, " "],
    [2, 1.5, "BVA"]])])
book("positional.xlsx", [("Old", [
    ["a", "b", "c", "d", "e", "f", "g"],
    ["Line1", 1, "Pick", "Move", 0.5, 2.0, "NVA"],
    ["Line1", 2, "NA", "Move", 2.5, 1.0, "VA"]])])
book("summary_only.xlsx", [("Summary", []), ("Summary2", [["No", "x"], [1, "y"]])])
book("summary1_empty.xlsx", [("Summary1", [])])
book("other_empty.xlsx", [("Foo", [])])
book("meta.xlsx", [
    ("P1", [
        [None, "Valid", "Unit", "Process", "Cycle", "Work Element", "Unit Motion", "Start", "End", "Interval", "Type"],
        [0, True, "P1", "Proc", 1, "NA", "Move", 0, 1, 1, "VA"],
        [1, "False", "P1", "Proc", 1, "null", "Move", 1, 3, 2, "nva"]]),
    ("Summary", [["Metric", "P1"], ["Total", 3]]),
    ("VideoPath", [
        ["Unit", "VideoPath", "Rotation", "CycleClassified", "RepresentativeCycle"],
        ["P1", "/v/a.mp4", 450, True, "2.9"],
        ["P2", " /v/b.mp4 ", -90, "0", "x"],
        ["P3", None, "abc", None, None],
        [None, "/v/none.mp4", 0, "1", 1]]),
    ("ProcessMetadata", [
        ["Unit", "WorkArea", "Description"],
        ["P2", "0.1, 0.2,0.3,0.4", " desc "],
        ["P1", "1,2,3", "x"]]),
    ("AIReports", [["No", "UnitName", "ChunkIndex", "HtmlChunk"],
                   [1, "P1", 2, " b"], [2, "P1", 1, "a"], [3, "P1", 3, "c "], [4, "P2", "?", "z"]]),
    ("AIChecked", [["No", "UncheckedUnit"], [1, "P1"], [2, " P1 "], [3, None]]),
    ("AIUnitRanges", [["No", "SourceUnit", "UnitName", "VideoPath", "Description", "X", "Y", "W", "H"],
                      [1, None, "Old range", "/v/a.mp4", "d", 0.1, "bad", 0.3, 0.4]]),
    ("LineSettings", [["record_type", "line_name", "model_name", "section_name", "unit_name", "filter_key", "filter_value"],
                      ["Catalog ", "L1", "M1", "S1"],
                      ["catalog", "L1", "M1", "S1"],
                      ["unit", "L1", "M1", "S1", "P1"],
                      ["LOB_FILTER", None, None, None, None, "line", "L1"],
                      ["lob_filter", None, None, None, None, "line", "L1"],
                      ["lob_setting", None, None, None, None, "headcount", 4],
                      ["other", "L9"]]),
    ("LOBLayout", [["key", "source_unit", "order_index", "start"], ["P1|0", "P1", 0, None]]),
])
)PY";

// Writes the hand-made books once for the suite. read() goes through the project reader with the
// shared rules, while path() gives the bare location for a test that adds a file of its own.
class HandMadeWorkbooks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        run_python(kHandMadeScript, dir_->path());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static ExcelWorkbookData read(const char *name) { return read_book(dir_->filePath(QString::fromLatin1(name))); }
    static QString path(const char *name) { return dir_->filePath(QString::fromLatin1(name)); }
    static QTemporaryDir *dir_;
};
QTemporaryDir *HandMadeWorkbooks::dir_ = nullptr;

} // namespace

TEST_F(HandMadeWorkbooks, UnitSheetsInHeaderAndPositionMode) {
    {
        // The sheet title becomes the unit, since this book has no unit column. Its Korean headers
        // lack a valid flag and an interval too, so the flag takes its default and the interval is
        // end - start, which is 4 - 1.5 = 2.5 for the second row.
        const ProjectState s = read("ko_hand.xlsx").project_state;
        const QString unit = QString::fromUtf8("수동");
        ASSERT_EQ(s.unit_order, QStringList({unit}));
        const auto rows = s.units.value(unit);
        ASSERT_EQ(rows.size(), 2u);  // the blank row is skipped
        EXPECT_TRUE(rows[0].valid);
        EXPECT_EQ(rows[0].unit, unit);
        EXPECT_EQ(rows[0].process, "P");
        EXPECT_EQ(rows[0].work_element, QString::fromUtf8("집기"));
        EXPECT_DOUBLE_EQ(rows[0].interval, 1.5);
        EXPECT_DOUBLE_EQ(rows[1].start, 1.5);
        EXPECT_DOUBLE_EQ(rows[1].end, 4.0);
        EXPECT_DOUBLE_EQ(rows[1].interval, 2.5);
        EXPECT_EQ(rows[1].type, "NVA");
        // The fallback values "?" and -1 differ from what is expected, so these lines prove that
        // the reader stored an empty path and a rotation of 0, and not merely that the keys are
        // absent.
        EXPECT_EQ(s.video_paths.value(unit, QStringLiteral("?")), "");
        EXPECT_EQ(s.video_rotations.value(unit, -1), 0);
    }
    {
        // Here the end is the missing column and is worked out as 2 + 1.5 = 3.5. Process takes its
        // default, and the unit again comes from the sheet title.
        const auto rows = read("start_interval.xlsx").project_state.units.value("S");
        ASSERT_EQ(rows.size(), 2u);  // a row of blank texts is skipped
        EXPECT_DOUBLE_EQ(rows[1].start, 2.0);
        EXPECT_DOUBLE_EQ(rows[1].end, 3.5);
        EXPECT_EQ(rows[1].type, "BVA");
        EXPECT_EQ(rows[1].process, "Process");
        EXPECT_EQ(rows[1].unit, "S");
    }
    {
        // None of the headers a to g names a field, so the cells are taken by position in the old
        // 7-field order: process, cycle, work element, motion, start, interval, type. The sixth
        // value, 2.0, is therefore an interval and not an end.
        const auto rows = read("positional.xlsx").project_state.units.value("Old");
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].process, "Line1");
        EXPECT_EQ(rows[0].cycle, 1);
        EXPECT_EQ(rows[0].work_element, "Pick");
        EXPECT_DOUBLE_EQ(rows[0].start, 0.5);
        EXPECT_DOUBLE_EQ(rows[0].interval, 2.0);
        EXPECT_EQ(rows[0].type, "NVA");
        // Text that looks like a missing-value word is text.
        EXPECT_EQ(rows[1].work_element, "NA");
    }
}

TEST_F(HandMadeWorkbooks, CandidateSheetsAndTheFormatError) {
    // No unit sheet and no VideoPath: the first sheet with rows would be
    // the unit, but a sheet without the work-table header is no process, and
    // a workbook with nothing else is not one of ours.
    EXPECT_THROW(read("summary_only.xlsx"), WorkbookFormatError);
    // A book whose only sheet has no cells yields no unit either, whatever the title of the sheet.
    EXPECT_THROW(read("summary1_empty.xlsx"), WorkbookFormatError);
    EXPECT_THROW(read("other_empty.xlsx"), WorkbookFormatError);
    QByteArray ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    ole.append(QByteArray(512, '\0'));
    QFile f(path("old.xls"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ole);
    f.close();
    // The error of the xlsx layer comes out of the project reader, so a caller that opens a user's
    // file has to handle it as well as WorkbookFormatError.
    EXPECT_THROW(read("old.xls"), XlsxReadError);
}

TEST_F(HandMadeWorkbooks, MetadataLineSettingsAndAiSheets) {
    const ExcelWorkbookData data = read("meta.xlsx");
    const ProjectState &s = data.project_state;
    // The summary sheet is not a unit when a unit sheet exists.
    EXPECT_EQ(s.unit_order, QStringList({"P1"}));
    // The sheet's first column has a blank header and holds running numbers; it matches no field
    // and must not shift the others. "NA" and "null" are kept as texts, and the text "False"
    // clears the flag just as a boolean cell would.
    const auto rows = s.units.value("P1");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].work_element, "NA");
    EXPECT_EQ(rows[1].work_element, "null");
    EXPECT_FALSE(rows[1].valid);

    // Paths are trimmed. P2 and P3 have entries here although neither has a sheet, so these maps
    // can hold names that unit_order does not. A row without a unit name is dropped, hence no
    // entry under the empty key.
    EXPECT_EQ(s.video_paths.value("P2"), "/v/b.mp4");
    EXPECT_EQ(s.video_paths.value("P3", "?"), "");
    EXPECT_FALSE(s.video_paths.contains(""));
    // Rotations are brought into the range of one full turn: 450 becomes 90 and -90 becomes 270.
    // An unreadable value is stored as 0 and not left out, which the fallback of -1 shows.
    EXPECT_EQ(s.video_rotations.value("P1"), 90);
    EXPECT_EQ(s.video_rotations.value("P2"), 270);
    EXPECT_EQ(s.video_rotations.value("P3", -1), 0);
    EXPECT_EQ(s.ai_cycle_classified.value("P1"), true);  // a boolean TRUE cell
    // The text "0" is stored as false, with a fallback of true to prove it, while the blank cell
    // of P3 leaves no entry. Callers can thus tell "not classified" from "not stated".
    EXPECT_EQ(s.ai_cycle_classified.value("P2", true), false);
    EXPECT_FALSE(s.ai_cycle_classified.contains("P3"));
    // "2.9" is cut to 2 like a row's cycle. Unlike a row's cycle, an unreadable value gives no
    // entry instead of 0.
    EXPECT_EQ(s.ai_representative_cycles.value("P1"), 2);
    EXPECT_FALSE(s.ai_representative_cycles.contains("P2"));
    // An area needs four numbers, and blanks around them are accepted. The three numbers given for
    // P1 make no area, yet this does not stop the rest of the sheet. The extra parentheses keep
    // the commas in the type and its values from splitting the macro's argument.
    EXPECT_TRUE((s.unit_work_areas.value("P2") == std::array<double, 4>{0.1, 0.2, 0.3, 0.4}));
    EXPECT_FALSE(s.unit_work_areas.contains("P1"));
    EXPECT_EQ(s.process_descriptions.value("P2"), "desc");

    // Chunks are joined by their index and not by sheet order: the rows come as 2, 1, 3 and give
    // "a" + " b" + "c ". Their blanks belong to the report and are not trimmed.
    EXPECT_EQ(s.ai_reports.value("P1"), "a bc ");
    // A chunk whose index is not a number is still kept, so a damaged index does not lose the
    // text.
    EXPECT_EQ(s.ai_reports.value("P2"), "z");
    EXPECT_EQ(s.ai_report_order, QStringList({"P1", "P2"}));
    // The sheet lists "P1", " P1 " and an empty cell. Trimming makes the first two equal, so one
    // stays, and the empty one is dropped.
    EXPECT_EQ(s.ai_unchecked_units, QStringList({"P1"}));
    const auto ranges = s.ai_unit_ranges.value(ExcelService::AI_ANALYSIS_SESSION_KEY);
    ASSERT_EQ(ranges.size(), 1u);
    // An older sheet has fewer columns, and each missing field gets a default: the type is
    // "worker", the position 0 and the image empty. The unreadable Y becomes 0.0 while the other
    // three numbers stay. The comparison by text also fixes the order of the keys.
    EXPECT_EQ(ranges[0].dump(),
              R"({"name":"Old range","target_type":"worker","video_path":"/v/a.mp4","description":"d",)"
              R"("position_ms":0,"rect":[0.1,0.0,0.3,0.4],"image_png_b64":""})");

    // The record type is matched after trimming and without regard to case, so "Catalog " and
    // "catalog" name the same section, which is stored once. The record with the unknown type
    // "other" adds nothing, so there is no L9.
    LineSettingsCatalog catalog;
    catalog[QStringLiteral("L1")][QStringLiteral("M1")] = {QStringLiteral("S1")};
    EXPECT_EQ(s.line_settings_catalog, catalog);
    EXPECT_TRUE((s.unit_line_assignments.value("P1") == LineAssignment{"L1", "M1", "S1"}));
    // Two equal filter records give one entry, with the record type again accepted in either case.
    // The numeric cell 4 is turned into text, since settings are held as texts.
    EXPECT_EQ(s.lob_filter_states.value("line"), QStringList({"L1"}));
    EXPECT_EQ(s.lob_settings.value("headcount"), "4");

    ASSERT_EQ(data.lob_layout_rows.size(), 1u);
    // A layout row has just the columns that its sheet has, and a blank cell becomes null instead
    // of being left out. Code that uses these rows cannot count on each key being there or holding
    // a number.
    EXPECT_EQ(data.lob_layout_rows[0].dump(), R"({"key":"P1|0","source_unit":"P1","order_index":0,"start":null})");
}

TEST(WorkbookReader, CanonicalHeaders) {
    // A null field means that the header must not be recognised. Case, outer blanks, underscores,
    // hyphens and a unit in parentheses make no difference. A bare "time" is refused, because it
    // could be a start, an end or a duration.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"Start (s)", "start"}, {" END_TIME ", "end"},     {"work-element", "work_element"}, {"Line", "process"},
        {"라인", "process"},    {"소요 시간", "interval"}, {"VA/BVA/NVA", "type"},          {"有效", "valid"},
        {"Unnamed: 3", nullptr}, {"No", nullptr},          {"time", nullptr},
    };
    for (const auto &[header, field] : cases) {
        // The result is optional. Comparing through value_or("-") reports an unrecognised header
        // as an ordinary mismatch, with the header in the message.
        const auto got = ExcelService::_canonical_header_name(QString::fromUtf8(header));
        if (field) EXPECT_EQ(got.value_or("-"), field) << header;
        else EXPECT_FALSE(got.has_value()) << header;
    }
}

namespace {

// Workbooks as other programs write them: formulas without calculated values
// (openpyxl and pandas never calculate), time cells, a title row above the
// header, and sheets that are not work tables.
const char *kForeignScript = R"PY(
import sys, os, datetime, openpyxl
out = sys.argv[1]
head = ["Process", "Cycle", "Work Element", "Start", "End", "Interval", "Type"]

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Formulas"
ws.append(head)
for r in range(2, 10):
    start = 0 if r == 2 else "=E%d" % (r - 1)
    element = "step %d" % r if r < 5 else '="step "&ROW()'
    ws.append(["P", 1, element, start, "=D%d+F%d" % (r, r), 1.5, "VA"])
wb.save(os.path.join(out, "formulas.xlsx"))

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Times"
ws.append(["Process", "Cycle", "Work Element", "Start", "End", "Type"])
for i, (a, b) in enumerate([((0, 1, 500000), (0, 3, 250000)), ((0, 3, 250000), (1, 5, 0))]):
    ws.append(["P", 1, "t%d" % i, datetime.time(0, *a), datetime.time(0, *b), "VA"])
    for col in (4, 5):
        ws.cell(row=i + 2, column=col).number_format = "mm:ss.0"
ws.cell(row=4, column=4, value=datetime.timedelta(hours=1, seconds=2)).number_format = "[h]:mm:ss"
ws.cell(row=4, column=5, value=0.25).number_format = "0.00"
ws.cell(row=4, column=1, value="P")
wb.save(os.path.join(out, "times.xlsx"))

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Titled"
ws["A1"] = "Line 3 time study"
ws.merge_cells("A1:G1")
ws.append(head)
ws.append(["Proc", 1, "Pick", 0, 1.2, 1.2, "VA"])
ws.append(["Proc", 1, "Place", 1.2, 2.0, 0.8, "NVA"])
wb.save(os.path.join(out, "titled.xlsx"))

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "P1"
ws.append(head)
ws.append(["P", 1, "a", 0, 1, 1, "VA"])
wb.create_sheet("Notes")
cd = wb.create_sheet("Chart data")
cd.append(["Label", "Value"])
cd.append(["a", 1])
wb.save(os.path.join(out, "extra_sheets.xlsx"))
)PY";

// Writes the books of this group once for the suite and reads each one through the project reader.
// It has no path helper, as no test here adds files.
class ForeignWorkbooks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        run_python(kForeignScript, dir_->path());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static ExcelWorkbookData read(const char *name) { return read_book(dir_->filePath(QString::fromLatin1(name))); }
    static QTemporaryDir *dir_;
};
QTemporaryDir *ForeignWorkbooks::dir_ = nullptr;

// Turns the notes into the sentences a user would see, in the order the reader recorded them. The
// wording depends on the current language, so a test that compares it has to choose the language
// first.
QStringList note_texts(const ExcelWorkbookData &data) {
    QStringList out;
    for (const WorkbookReadNote &n : data.read_notes) out.append(workbook_read_note_text(n));
    return out;
}

} // namespace

TEST_F(ForeignWorkbooks, FormulasWithoutValuesAreNamedBySheetColumnAndRows) {
    i18n::set_language(QStringLiteral("English"));
    const ExcelWorkbookData data = read("formulas.xlsx");
    const WorkRows rows = data.project_state.units.value("Formulas");
    // The script fills sheet rows 2 to 9, so row i of the result is sheet row i + 2, and the notes
    // below count in sheet rows.
    ASSERT_EQ(rows.size(), 8u);
    // Start and End follow from the first start and the intervals; the work
    // elements have nothing to follow from and take their default.
    for (size_t i = 0; i < rows.size(); ++i) {
        // With a first start of 0 and intervals of 1.5, each start is the end of the row above: 0,
        // 1.5, 3.0 and so on. Just the first start and the intervals are real values in the file.
        EXPECT_DOUBLE_EQ(rows[i].start, 1.5 * static_cast<double>(i)) << i;
        EXPECT_DOUBLE_EQ(rows[i].end, 1.5 * static_cast<double>(i + 1)) << i;
        // Sheet rows 2 to 4 hold plain texts, "step 2" to "step 4", and the later ones hold
        // formulas without a result, hence the change at index 3.
        EXPECT_EQ(rows[i].work_element, i < 3 ? QStringLiteral("step %1").arg(i + 2) : QStringLiteral("Work")) << i;
    }
    // There is one note for each column, in column order. Start begins at row 3 because D2 is a
    // plain 0, while End begins at row 2, as that column is formulas from the first data row on.
    // Times that could be rebuilt get a different sentence from texts that were lost.
    EXPECT_EQ(note_texts(data),
              QStringList({"Sheet \"Formulas\", column \"Work Element\", rows 5-9: formulas without a calculated "
                           "value were read as empty. Open the file in Excel and save it there to calculate them.",
                           "Sheet \"Formulas\", column \"Start\", rows 3-9: formulas without a calculated value; "
                           "the times were worked out from the row above and the intervals. Open the file in Excel "
                           "and save it there to read its own figures.",
                           "Sheet \"Formulas\", column \"End\", rows 2-9: formulas without a calculated value; the "
                           "times were worked out from the row above and the intervals. Open the file in Excel and "
                           "save it there to read its own figures."}));
    // Consecutive numbers collapse into a range and a single one stays alone: 2, 3, 4 become
    // "2-4", then 7, then 9 and 10.
    EXPECT_EQ(format_sheet_rows({2, 3, 4, 7, 9, 10}), "2-4, 7, 9-10");
}

TEST_F(ForeignWorkbooks, TimeCellsReadAsSeconds) {
    const ExcelWorkbookData data = read("times.xlsx");
    // A plain time of day or a duration converts to seconds without any guess, so there is no
    // note, unlike the date-times further below, whose dates are left out.
    EXPECT_TRUE(data.read_notes.empty());
    const auto rows = data.project_state.units.value("Times");
    ASSERT_EQ(rows.size(), 3u);
    // A time cell stores a fraction of a day, which its number format marks as a time. 0:00:01.5
    // gives 1.5 seconds, and the interval, which has no column here, is 3.25 - 1.5 = 1.75. The
    // next row ends at 1:05, which is 65 seconds.
    EXPECT_DOUBLE_EQ(rows[0].start, 1.5);
    EXPECT_DOUBLE_EQ(rows[0].end, 3.25);
    EXPECT_DOUBLE_EQ(rows[0].interval, 1.75);
    EXPECT_DOUBLE_EQ(rows[1].end, 65.0);
    // A duration past an hour, and a plain number beside it stays a number.
    EXPECT_DOUBLE_EQ(rows[2].start, 3602.0);
    // Without a time format the stored number is taken as seconds. Read as a fraction of a day,
    // 0.25 would have become 21,600.
    EXPECT_DOUBLE_EQ(rows[2].end, 0.25);
}

TEST_F(ForeignWorkbooks, HeaderFoundBelowATitleRow) {
    const ExcelWorkbookData data = read("titled.xlsx");
    const auto rows = data.project_state.units.value("Titled");
    // The title takes sheet row 1 and the header row 2, so just rows 3 and 4 are data. Had row 1
    // been taken as the header, the real header would have become a data row.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].process, "Proc");
    EXPECT_EQ(rows[0].work_element, "Pick");
    EXPECT_EQ(rows[0].type, "VA");
    EXPECT_DOUBLE_EQ(rows[1].start, 1.2);
    EXPECT_DOUBLE_EQ(rows[1].interval, 0.8);
    EXPECT_EQ(rows[1].type, "NVA");
    // Passing over a title row changes no value, so it is not reported.
    EXPECT_TRUE(data.read_notes.empty());
}

TEST_F(ForeignWorkbooks, SheetsWithoutTheWorkTableHeaderAreSkippedAndListed) {
    i18n::set_language(QStringLiteral("English"));
    const ExcelWorkbookData data = read("extra_sheets.xlsx");
    // Sheets that are not work tables lead to notes and not to an error as long as one sheet is a
    // process. They appear in workbook order, and an empty sheet is treated like one with foreign
    // headers.
    EXPECT_EQ(data.project_state.unit_order, QStringList({"P1"}));
    EXPECT_EQ(note_texts(data),
              QStringList({"Sheet \"Notes\" was skipped: it has no work-table header (such as Start, End, Type).",
                           "Sheet \"Chart data\" was skipped: it has no work-table header (such as Start, End, Type)."}));
}

namespace {

// Work tables as users bring them from other programs: date-time cells,
// numbers as text with decimal commas, lower-case types, a cycle merged down
// its rows, formulas without values beside constant intervals, and a hidden
// sheet. openpyxl and pandas write them; LibreOffice then saves the same
// books in its own way (its number formats, its merged and hidden sheets).
const char *kUserBooksScript = R"PY(
import sys, os, datetime, shutil, subprocess, openpyxl
out = sys.argv[1]
head = ["Process", "Cycle", "Work Element", "Start", "End", "Interval", "Type"]

def save(wb, name):
    wb.save(os.path.join(out, name))

wb = openpyxl.Workbook(); ws = wb.active; ws.title = "Dates"
ws.append(["Process", "Cycle", "Work Element", "Start", "End", "Type"])
day = datetime.datetime(2026, 12, 1, 8, 0, 0)
for i in range(3):
    ws.append(["P", 1, "e%d" % i, day + datetime.timedelta(seconds=2 + 2 * i),
               day + datetime.timedelta(seconds=4 + 2 * i, milliseconds=500 if i == 2 else 0), "VA"])
save(wb, "dates.xlsx")

wb = openpyxl.Workbook(); ws = wb.active; ws.title = "Commas"
ws.append(head)
ws.append(["P", 1, "a", "0,00", "2,00", "2,00", "VA"])
ws.append(["P", 1, "b", "2,00", "3,50", "1,50", "VA"])
ws.append(["P", "x", "c", "3,50", "abc", "1.234,5", "VA"])
save(wb, "commas.xlsx")

wb = openpyxl.Workbook(); ws = wb.active; ws.title = "Lower"
ws.append(head)
for i, t in enumerate(["va", " bva ", "Nva", "Other"]):
    ws.append(["P", 1, "s%d" % i, i, i + 1, 1, t])
save(wb, "lower.xlsx")

wb = openpyxl.Workbook(); ws = wb.active; ws.title = "Merged"
ws.append(head)
for c in (1, 2):
    for k in range(4):
        t = (c - 1) * 4 + k
        ws.append(["P", c if k == 0 else None, "s%d" % k, t, t + 1, 1, "VA"])
ws.merge_cells("B2:B5"); ws.merge_cells("B6:B9")
save(wb, "merged.xlsx")

wb = openpyxl.Workbook(); ws = wb.active; ws.title = "Uncached"
ws.append(head)
ws.append(["P", 1, "a", 5.0, "=D2+F2", 1.2, "VA"])
for r, interval in zip(range(3, 6), [2.0, 0.8, 1.0]):
    ws.append(["P", 1, "x%d" % r, "=E%d" % (r - 1), "=D%d+F%d" % (r, r), interval, "VA"])
save(wb, "uncached.xlsx")

wb = openpyxl.Workbook(); ws = wb.active; ws.title = "P1"
ws.append(head); ws.append(["P", 1, "a", 0, 1, 1, "VA"])
hidden = wb.create_sheet("Hidden P")
hidden.append(head); hidden.append(["P", 1, "b", 0, 2, 2, "NVA"])
hidden.sheet_state = "hidden"
save(wb, "hidden.xlsx")

try:
    import pandas as pd
except ImportError:
    pd = None
    print("pandas: python3-pandas is not installed")
if pd is not None:
  frame = pd.DataFrame({"Process": ["P"] * 3, "Cycle": [1, 1, 1], "Work Element": ["e0", "e1", "e2"],
                        "Start": pd.to_datetime(["2026-12-01 08:00:02", "2026-12-01 08:00:04", "2026-12-01 08:00:06"]),
                        "End": pd.to_datetime(["2026-12-01 08:00:04", "2026-12-01 08:00:06", "2026-12-01 08:00:08.5"]),
                        "Type": ["VA", "VA", "VA"]})
  frame.to_excel(os.path.join(out, "pandas_dates.xlsx"), sheet_name="Dates")
  pd.DataFrame({"Process": ["P"] * 4, "Cycle": [1] * 4, "Work Element": ["s0", "s1", "s2", "s3"],
                "Start": [0, 1, 2, 3], "End": [1, 2, 3, 4], "Interval": [1, 1, 1, 1],
                "Type": ["va", " bva ", "Nva", "Other"]}).to_excel(os.path.join(out, "pandas_lower.xlsx"),
                                                                     sheet_name="Lower", index=False)

# The same books as LibreOffice saves them.
lo = os.path.join(out, "lo")
os.makedirs(lo)
env = dict(os.environ, HOME=out)
if shutil.which("soffice") is None:
    print("LibreOffice: soffice is not installed")
else:
  subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(out, "profile"), "--headless",
                "--norestore", "--convert-to", "xlsx", "--outdir", lo] +
                 [os.path.join(out, n) for n in ("dates.xlsx", "commas.xlsx", "lower.xlsx", "merged.xlsx", "hidden.xlsx")],
                 check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
)PY";

// Makes the books of up to three writers in one run of a script and keeps the reason for each
// writer that was not installed. A missing program is therefore no failure of the set-up, and the
// tests decide what to skip.
class UserWorkbooks : public ::testing::Test {
protected:
    // The script says on its output which writers it could not run, one
    // "writer: reason" a line; those writers' cases are skipped, visibly.
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        missing_ = new QHash<QString, QString>;
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kUserBooksScript), dir_->path()});
        // Ten minutes, as the conversion with LibreOffice can be slow. The script allows that step
        // 600 seconds as well, so a conversion that hangs runs into one of the two limits.
        ASSERT_TRUE(p.waitForFinished(600000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        // Each line is split at the first ": ". "pandas: python3-pandas is not installed" gives
        // the key "pandas" and the rest as the reason. The key must be spelled like the test
        // parameter, or a missing writer would look like a failing one.
        for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            missing_->insert(line.section(QStringLiteral(": "), 0, 0), line.section(QStringLiteral(": "), 1));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        delete missing_;
        missing_ = nullptr;
    }
    static QString path(const QString &name) { return dir_->filePath(name); }
    // Why the books of `writer` could not be made; empty when they were.
    static QString missing(const QString &writer) { return missing_ ? missing_->value(writer) : QString(); }
    static QTemporaryDir *dir_;
    static QHash<QString, QString> *missing_;
};
QTemporaryDir *UserWorkbooks::dir_ = nullptr;
QHash<QString, QString> *UserWorkbooks::missing_ = nullptr;

// A row as "cycle start end interval type".
std::string brief(const WorkRow &r) {
    // Times are rounded to six decimals before they become text. Ends worked out by repeated
    // addition, such as 5.0 + 1.2 + 2.0, can be off in the last digit, and a comparison of texts
    // has no tolerance.
    return std::to_string(r.cycle) + " " + py::float_repr(py::round_n(r.start, 6)).toStdString() + " " +
           py::float_repr(py::round_n(r.end, 6)).toStdString() + " " +
           py::float_repr(py::round_n(r.interval, 6)).toStdString() + " " + r.type.toStdString();
}

} // namespace

namespace {

// One sheet of one book with what must come out of it: rows in the form that brief() writes and
// notes as full English sentences. The file is relative to the output folder, so the books saved
// again by LibreOffice start with "lo/".
struct UserBookCase {
    QString writer;  // openpyxl, pandas or LibreOffice
    QString file;
    QString sheet;
    QStringList rows;
    QStringList notes;
};

// Lists the cases of all writers in one table. Books that exist from several writers share the
// same expected rows and notes, so a difference between writers shows up as a failure and cannot
// be hidden in a separate expectation.
std::vector<UserBookCase> user_book_cases() {
    const QString dates_note = "Sheet \"Dates\", column \"%1\", rows %2: date-times were read as their time of day in "
                               "seconds; the dates were left out.";
    // Types are kept as written, trimmed; their class is read from them.
    const QStringList lower_rows = {"1 0.0 1.0 1.0 va", "1 1.0 2.0 1.0 bva", "1 2.0 3.0 1.0 Nva",
                                    "1 3.0 4.0 1.0 Other"};
    // Seconds since midnight: 08:00:02 is 8 * 3600 + 2 = 28802. The last end carries half a
    // second, which must not be lost in the conversion from a day fraction.
    const QStringList dates_rows = {"1 28802.0 28804.0 2.0 VA", "1 28804.0 28806.0 2.0 VA",
                                    "1 28806.0 28808.5 2.5 VA"};
    const QStringList dates_notes = {dates_note.arg("Start", "2-4"), dates_note.arg("End", "2-4")};
    // The third row shows that fields fail one by one: the cycle "x" becomes 0 and the end "abc"
    // becomes 0.0, while the start and the interval "1.234,5" are still read. The unreadable end
    // is not replaced by start + interval. One column can thus have two notes, as End does, each
    // with its own rows.
    const QStringList commas_rows = {"1 0.0 2.0 2.0 VA", "1 2.0 3.5 1.5 VA", "0 3.5 0.0 1234.5 VA"};
    const QStringList commas_notes = {
        "Sheet \"Commas\", column \"Cycle\", rows 4: texts that are not numbers were read as 0.",
        "Sheet \"Commas\", column \"Start\", rows 2-4: numbers written as text with a decimal comma (such as 2,5) "
        "were read as numbers.",
        "Sheet \"Commas\", column \"End\", rows 2-3: numbers written as text with a decimal comma (such as 2,5) were "
        "read as numbers.",
        "Sheet \"Commas\", column \"End\", rows 4: texts that are not numbers were read as 0.",
        "Sheet \"Commas\", column \"Interval\", rows 2-4: numbers written as text with a decimal comma (such as 2,5) "
        "were read as numbers."};
    // A merged range stores its value in the first cell only. The cycle has to be spread over rows
    // 2 to 5 and 6 to 9, or the remaining rows of each block would read as cycle 0.
    const QStringList merged_rows = {"1 0.0 1.0 1.0 VA", "1 1.0 2.0 1.0 VA", "1 2.0 3.0 1.0 VA", "1 3.0 4.0 1.0 VA",
                                     "2 4.0 5.0 1.0 VA", "2 5.0 6.0 1.0 VA", "2 6.0 7.0 1.0 VA", "2 7.0 8.0 1.0 VA"};
    const QString hidden_note = "Sheet \"Hidden P\" is hidden in the workbook; it was loaded as a process.";
    // The dates book from pandas has an additional index column with a blank header, which must
    // not disturb the result. The uncached book has just an openpyxl case, because the script does
    // not pass it on to LibreOffice.
    return {
        {"openpyxl", "dates.xlsx", "Dates", dates_rows, dates_notes},
        {"LibreOffice", "lo/dates.xlsx", "Dates", dates_rows, dates_notes},
        {"pandas", "pandas_dates.xlsx", "Dates", dates_rows, dates_notes},
        {"openpyxl", "commas.xlsx", "Commas", commas_rows, commas_notes},
        {"LibreOffice", "lo/commas.xlsx", "Commas", commas_rows, commas_notes},
        {"openpyxl", "lower.xlsx", "Lower", lower_rows, {}},
        {"LibreOffice", "lo/lower.xlsx", "Lower", lower_rows, {}},
        {"pandas", "pandas_lower.xlsx", "Lower", lower_rows, {}},
        {"openpyxl", "merged.xlsx", "Merged", merged_rows, {}},
        {"LibreOffice", "lo/merged.xlsx", "Merged", merged_rows, {}},
        // The constant intervals stand, and the starts follow from them.
        {"openpyxl", "uncached.xlsx", "Uncached",
         {"1 5.0 6.2 1.2 VA", "1 6.2 8.2 2.0 VA", "1 8.2 9.0 0.8 VA", "1 9.0 10.0 1.0 VA"},
         {"Sheet \"Uncached\", column \"Start\", rows 3-5: formulas without a calculated value; the times were worked "
          "out from the row above and the intervals. Open the file in Excel and save it there to read its own figures.",
          "Sheet \"Uncached\", column \"End\", rows 2-5: formulas without a calculated value; the times were worked "
          "out from the row above and the intervals. Open the file in Excel and save it there to read its own "
          "figures."}},
        {"openpyxl", "hidden.xlsx", "Hidden P", {"1 0.0 2.0 2.0 NVA"}, {hidden_note}},
        {"LibreOffice", "lo/hidden.xlsx", "Hidden P", {"1 0.0 2.0 2.0 NVA"}, {hidden_note}},
    };
}

} // namespace

// Each book reads with the values its user sees, and whatever the reading had
// to change, guess or leave out is named by sheet, column and rows; written
// by openpyxl, pandas and LibreOffice alike.
class UserWorkbooksByWriter : public UserWorkbooks, public ::testing::WithParamInterface<const char *> {};

TEST_P(UserWorkbooksByWriter, ValuesAreReadAsShownAndEveryGuessIsNamed) {
    const QString writer = QString::fromUtf8(GetParam());
    // GTEST_SKIP returns from the test at this point, so none of the missing books is opened, and
    // the reason appears in the test output.
    if (!missing(writer).isEmpty()) GTEST_SKIP() << missing(writer).toStdString();
    i18n::set_language(QStringLiteral("English"));
    for (const UserBookCase &c : user_book_cases()) {
        if (c.writer != writer) continue;
        SCOPED_TRACE(c.file.toStdString());
        const ExcelWorkbookData data = read_book(path(c.file));
        // value() on a missing sheet would give an empty list and a confusing difference in rows,
        // so the test stops here and prints the units that were found.
        ASSERT_TRUE(data.project_state.units.contains(c.sheet)) << data.project_state.unit_order.join(",").toStdString();
        QStringList got;
        for (const WorkRow &r : data.project_state.units.value(c.sheet)) got.append(QString::fromStdString(brief(r)));
        EXPECT_EQ(got, c.rows);
        // The whole list is compared, so an unexpected additional note fails as well; for the
        // books with an empty list it proves that nothing was reported.
        EXPECT_EQ(note_texts(data), c.notes);
    }
    // The hidden sheet is loaded beside the shown one, in workbook order.
    const QString hidden = writer == QLatin1String("LibreOffice") ? QStringLiteral("lo/hidden.xlsx")
                                                                  : QStringLiteral("hidden.xlsx");
    // The script makes no hidden-sheet book with pandas. The cases above look at one sheet by
    // name, so the order and number of units is checked separately here.
    if (writer != QLatin1String("pandas"))
        EXPECT_EQ(read_book(path(hidden)).project_state.unit_order, QStringList({"P1", "Hidden P"}));
}

// The strings do three jobs and must stay in step: they select the rows of the case table, they
// look up the reason in missing(), and they end up in the test names, where GoogleTest accepts
// just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Writers, UserWorkbooksByWriter, ::testing::Values("openpyxl", "pandas", "LibreOffice"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

TEST(WorkbookReader, NumbersWithADecimalCommaAndTheirLimits) {
    // Only a comma between digits (dots between thousands before it) is a
    // decimal comma; "1,234.5" and words stay unreadable.
    const std::vector<std::pair<const char *, std::optional<double>>> cases = {
        {"2,5", 2.5}, {" -0,75 ", -0.75}, {"1.234,5", 1234.5}, {"+3,0", 3.0},
        {"1,234.5", std::nullopt}, {"1.23,4", std::nullopt}, {",5", std::nullopt}, {"5,", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto &[text, number] : cases) {
        // Builds a sheet in memory from (column, value) pairs, a header and one data row, so the
        // number rule is tested without a file. There is no End column, which keeps the start the
        // single value that can cause a note.
        XlsxSheet sheet = XlsxSheet::from_rows(
            QStringLiteral("S"),
            {{{0, QStringLiteral("Start")}, {1, QStringLiteral("Interval")}, {2, QStringLiteral("Type")}},
             {{0, QString::fromUtf8(text)}, {1, 1}, {2, QStringLiteral("VA")}}},
            1);
        std::vector<WorkbookReadNote> notes;
        const WorkRows rows = ExcelService::_parse_dataframe_to_unit_rows(
            sheet, QStringLiteral("S"), [](const QVariantList &r) { return normalize_unit_row(r); }, ROW_FIELD_COUNT,
            &notes);
        ASSERT_EQ(rows.size(), 1u) << text;
        EXPECT_DOUBLE_EQ(rows[0].start, number.value_or(0.0)) << text;
        // Both outcomes leave exactly one note. A decimal comma that was understood is still
        // reported, because the reading rests on a guess, and a text that was not understood is
        // reported with its value taken as 0.
        ASSERT_EQ(notes.size(), 1u) << text;
        EXPECT_EQ(notes[0].kind, number ? WorkbookReadNote::Kind::DecimalCommas : WorkbookReadNote::Kind::UnreadableNumbers)
            << text;
        // The data row counts as sheet row 2, after the header, in the same numbering that the
        // note sentences use.
        EXPECT_EQ(notes[0].rows, QList<int>({2}));
    }
}

namespace {

// Packages assembled by hand to stress the reader: 3,000 rows that each hold
// one number in the last column of the grid (20 KB), the same with one merged
// range over all of it, one worksheet part that the workbook names a
// thousand times (by one relationship, and by a thousand relationships), and
// a header that writes "Unnamed: 1" itself.
const char *kStressScript = R"PY(
import sys, os, zipfile
out = sys.argv[1]
NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
WS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"

def book(name, sheets, rels, parts):
    z = zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED)
    z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
    z.writestr("_rels/.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr("xl/workbook.xml", '<workbook %s><sheets>%s</sheets></workbook>' % (NS, "".join(
        '<sheet name="%s" sheetId="%d" r:id="%s"/>' % (n, i + 1, rid) for i, (n, rid) in enumerate(sheets))))
    z.writestr("xl/_rels/workbook.xml.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s</Relationships>' % "".join(
        '<Relationship Id="%s" Type="%s" Target="%s"/>' % (rid, WS, target) for rid, target in rels))
    for n, d in parts.items():
        z.writestr(n, d)
    z.close()

def sheet(rows, extra=""):
    return '<worksheet %s><sheetData>%s</sheetData>%s</worksheet>' % (NS, "".join(rows), extra)

wide = [('<row r="%d"><c r="XFD%d"><v>%d</v></c></row>' % (r, r, r)) for r in range(1, 3001)]
book("wide.xlsx", [("Wide", "rId1")], [("rId1", "worksheets/sheet1.xml")], {"xl/worksheets/sheet1.xml": sheet(wide)})
book("wide_merged.xlsx", [("Wide", "rId1")], [("rId1", "worksheets/sheet1.xml")],
     {"xl/worksheets/sheet1.xml": sheet(['<row r="1"><c r="A1"><v>7</v></c></row>'] + wide[1:],
                                         '<mergeCells count="1"><mergeCell ref="A1:XFD3000"/></mergeCells>')})

table = ['<row r="1"><c r="A1" t="inlineStr"><is><t>Start</t></is></c><c r="B1" t="inlineStr"><is><t>End</t></is></c>'
         '<c r="C1" t="inlineStr"><is><t>Type</t></is></c></row>']
table += ['<row r="%d"><c r="A%d"><v>%d</v></c><c r="B%d"><v>%d</v></c><c r="C%d" t="inlineStr"><is><t>VA</t></is></c></row>'
          % (r, r, r, r, r + 1, r) for r in range(2, 501)]
part = {"xl/worksheets/sheet1.xml": sheet(table)}
book("repeated.xlsx", [("P%d" % i, "rId1") for i in range(1000)], [("rId1", "worksheets/sheet1.xml")], part)
book("repeated_ids.xlsx", [("P%d" % i, "rId%d" % i) for i in range(1000)],
     [("rId%d" % i, "/xl/worksheets/sheet1.xml" if i % 2 else "worksheets/sheet1.xml") for i in range(1000)], part)

collide = ['<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c><c r="D1" t="inlineStr"><is><t>Unnamed: 1</t></is></c></row>',
           '<row r="2"><c r="XFD2"><v>1</v></c></row>']
book("collide.xlsx", [("C", "rId1")], [("rId1", "worksheets/sheet1.xml")], {"xl/worksheets/sheet1.xml": sheet(collide)})
)PY";

// This process's peak resident memory in KiB, restarted from the current
// size first when `restart` (the kernel's clear_refs reset).
long peak_kib(bool restart = false) {
    if (restart) qortest::resetPeakResidentSize();
    // VmHWM is the kernel's high-water mark for resident memory, so it also catches memory that
    // was taken and given back during a read. A missing or zero value gives -1, which a test can
    // check before it trusts the difference.
    const long long kib = qortest::statusKib("VmHWM");
    return kib > 0 ? static_cast<long>(kib) : -1;
}

// Writes the small packages with large claims once for the suite. The tests measure the memory of
// the whole process, so a read that runs beside them would distort the figures.
class StressWorkbooks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        run_python(kStressScript, dir_->path());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static QString path(const char *name) { return dir_->filePath(QString::fromLatin1(name)); }
    static QTemporaryDir *dir_;
};
QTemporaryDir *StressWorkbooks::dir_ = nullptr;

// 64 MiB, the most that a read may add to the peak. Padding 2,999 rows to 16,384 columns would
// make about 49 million cells, which at just 8 bytes each is already some 375 MiB, so a padded
// grid cannot pass unnoticed.
constexpr long kCeilingKib = 64 * 1024;

} // namespace

// A row costs what it holds: one number in the grid's last column is one
// cell, not a row padded out to 16,384 of them. Such rows hold nothing of a
// work table, and the workbook is no project.
TEST_F(StressWorkbooks, SparseRowsCostWhatTheyHold) {
    // Restarts the mark and takes it as the base. Without the restart, a higher peak from an
    // earlier test would hide whatever this read adds.
    const long before = peak_kib(true);
    ASSERT_GT(before, 0);
    const auto sheets = read_xlsx_sheets(path("wide.xlsx"));
    EXPECT_LT(peak_kib() - before, kCeilingKib);
    ASSERT_EQ(sheets.size(), 1u);
    const XlsxSheet &s = sheets[0];
    // XFD is column 16,384, so the last index is 16,383. The first of the 3,000 rows is the
    // header, which leaves 2,999 data rows, the first of them holding 2. Cells that the file does
    // not have read as null, and the numeric header 1 becomes the name "1".
    EXPECT_EQ(s.width(), 16384);
    ASSERT_EQ(s.rows.size(), 2999u);
    EXPECT_EQ(s.cell(0, 16383), QVariant::fromValue<qlonglong>(2));
    EXPECT_TRUE(s.cell(0, 0).isNull());
    EXPECT_EQ(s.column(16383), "1");
    EXPECT_EQ(s.column(5), "Unnamed: 5");

    // The sheets of the first read are still held, so a new base is needed for the growth of the
    // second read to be measured alone.
    const long again = peak_kib(true);
    EXPECT_THROW(read_book(path("wide.xlsx")), WorkbookFormatError);
    EXPECT_LT(peak_kib() - again, kCeilingKib);
}

// The limits are checked before the memory is taken: a merged range over
// the whole of that grid is refused, not filled in.
TEST_F(StressWorkbooks, MergedRangesPastTheCellLimitAreRefused) {
    const long before = peak_kib(true);
    try {
        read_xlsx_sheets(path("wide_merged.xlsx"));
        ADD_FAILURE() << "the merged grid was read";
    } catch (const XlsxReadError &e) {
        // The kind is asserted first, and then that refusal details exist, because the lines below
        // dereference them.
        ASSERT_EQ(e.kind(), XlsxReadError::Kind::Refused) << e.what();
        ASSERT_TRUE(e.workbook_refusal());
        // The range A1:XFD3000 covers 16,384 * 3,000 = 49,152,000 cells, far above the limit of
        // 4,000,000, although the file itself stores one number per row.
        EXPECT_EQ(e.workbook_refusal()->reason, XlsxRefusal::Reason::TooManyCells);
        i18n::set_language(QStringLiteral("English"));
        EXPECT_EQ(xlsx_refusal_text(*e.workbook_refusal()),
                  "The workbook was not read: it holds more than 4,000,000 filled cells.");
    }
    // Measured after the refusal, this shows that the limit was applied before the range was
    // filled in and not once the cells already existed.
    EXPECT_LT(peak_kib() - before, kCeilingKib);
}

// Each part is read once; a workbook that names one part for many sheets is
// refused before any of them is read, and the refusal says which part.
TEST_F(StressWorkbooks, APartNamedTwiceIsRefusedAndNamed) {
    i18n::set_language(QStringLiteral("English"));
    // In the first book a thousand sheets share one relationship. In the second each has its own,
    // with absolute and relative targets taking turns, so the repeat can be found only by
    // comparing the resolved part names and not the ids or the target texts.
    for (const char *name : {"repeated.xlsx", "repeated_ids.xlsx"}) {
        SCOPED_TRACE(name);
        const long before = peak_kib(true);
        try {
            read_book(path(name));
            ADD_FAILURE() << "read";
        } catch (const XlsxReadError &e) {
            ASSERT_EQ(e.kind(), XlsxReadError::Kind::Refused) << e.what();
            const XlsxRefusal &r = *e.workbook_refusal();
            EXPECT_EQ(r.reason, XlsxRefusal::Reason::PartNamedTwice);
            EXPECT_EQ(r.part, "xl/worksheets/sheet1.xml");
            // The refusal lists all the sheets that name the part, not just the first pair. Of the
            // sentence, the tests pin the beginning and the end, so the wording between them is
            // left open.
            EXPECT_EQ(r.sheets.size(), 1000);
            EXPECT_TRUE(xlsx_refusal_text(r).startsWith("The workbook was not read: its sheets \"P0\", \"P1\", "));
            EXPECT_TRUE(xlsx_refusal_text(r).endsWith(
                "\"P999\" all name the same part \"xl/worksheets/sheet1.xml\". A workbook names each sheet part once."));
        }
        EXPECT_LT(peak_kib() - before, kCeilingKib);
    }
}

// Column names as the data-frame readers make them, also where a header
// writes the name a blank column gets.
TEST_F(StressWorkbooks, BlankColumnsAndAWrittenUnnamedHeader) {
    const auto sheets = read_xlsx_sheets(path("collide.xlsx"));
    ASSERT_EQ(sheets.size(), 1u);
    const XlsxSheet &s = sheets[0];
    EXPECT_EQ(s.column(0), "a");
    // The blank second column claims "Unnamed: 1" first. The fourth column, whose header really
    // says so, then gets the suffix ".1" like any other duplicate, while header() still returns
    // the text from the sheet.
    EXPECT_EQ(s.column(1), "Unnamed: 1");
    EXPECT_EQ(s.column(2), "Unnamed: 2");
    EXPECT_EQ(s.column(3), "Unnamed: 1.1");
    EXPECT_EQ(s.header(3), "Unnamed: 1");
    // A single value in XFD2 stretches the table to the full grid, and names are available even
    // for columns that hold nothing in the header row.
    EXPECT_EQ(s.column(16383), "Unnamed: 16383");
}
