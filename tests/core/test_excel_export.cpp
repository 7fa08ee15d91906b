// The project workbook read back by a reader that is not ours (openpyxl),
// plus the raw XML parts the library cannot write itself.
#include "app/i18n.h"
#include "app/services/dashboard_page.h"
#include "app/services/excel_service.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <dlfcn.h>
#include <iostream>
#include <thread>
#include <sys/stat.h>
#include "test_support.h"

using namespace qor;
using Json = nlohmann::json;

namespace {

// Dumps what the tests check as JSON: per sheet the cells (value, fill,
// borders, alignment, font, number format), merges, widths, heights, sheet
// settings, conditional rules, the chart anchors; and the raw chart and
// workbook XML.
const char *kDumpScript = R"PY(
import sys, json, zipfile, openpyxl
path = sys.argv[1]
wb = openpyxl.load_workbook(path)
def rgb(c):
    return None if c is None or c.rgb is None or not isinstance(c.rgb, str) else c.rgb[-6:]
out = {"sheets": wb.sheetnames, "ws": {}}
for ws in wb.worksheets:
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            e = {}
            if c.value is not None: e["v"] = c.value
            if c.fill is not None and c.fill.fill_type == "solid": e["fill"] = rgb(c.fill.fgColor)
            b = c.border
            sides = [b.left.style, b.right.style, b.top.style, b.bottom.style]
            if any(sides): e["b"] = sides; e["bc"] = rgb(b.bottom.color)
            if c.alignment.horizontal: e["h"] = c.alignment.horizontal
            if c.alignment.vertical: e["vert"] = c.alignment.vertical
            if c.font.b: e["bold"] = True
            if c.font.i: e["italic"] = True
            if c.font.color is not None and rgb(c.font.color): e["fc"] = rgb(c.font.color)
            if c.number_format != "General": e["nf"] = c.number_format
            if e: cells[c.coordinate] = e
    cf = []
    for rng in ws.conditional_formatting:
        for r in rng.rules:
            item = {"range": str(rng.sqref), "type": r.type, "formula": list(r.formula or [])}
            if r.dxf is not None and r.dxf.fill is not None: item["fill"] = rgb(r.dxf.fill.bgColor) or rgb(r.dxf.fill.fgColor)
            if r.dxf is not None and r.dxf.font is not None: item["font"] = rgb(r.dxf.font.color)
            if r.dataBar is not None: item["bar"] = rgb(r.dataBar.color); item["cfvo"] = [v.type for v in r.dataBar.cfvo]
            cf.append(item)
    ps = ws.sheet_properties.pageSetUpPr
    charts = []
    for ch in ws._charts:
        a = ch.anchor
        charts.append({"from": [a._from.col, a._from.row, a._from.colOff, a._from.rowOff],
                       "to": [a.to.col, a.to.row, a.to.colOff, a.to.rowOff]})
    out["ws"][ws.title] = {
        "cells": cells,
        "max_row": ws.max_row, "max_col": ws.max_column,
        "merges": sorted(str(r) for r in ws.merged_cells.ranges),
        "freeze": ws.freeze_panes,
        "print_titles": ws.print_title_rows,
        "orientation": ws.page_setup.orientation,
        "fit": bool(ps.fitToPage) if ps is not None else False,
        "fitW": ws.page_setup.fitToWidth, "fitH": ws.page_setup.fitToHeight,
        "tab": rgb(ws.sheet_properties.tabColor),
        "zoom": ws.sheet_view.zoomScale,
        "grid": ws.sheet_view.showGridLines,
        # The library stores the width with the cell padding that Excel shows
        # as the nominal width (24 is stored as 24.7109375).
        "widths": {k: [d.min, d.max, round(d.width - 0.7109375, 4)] for k, d in ws.column_dimensions.items() if d.customWidth},
        "heights": {str(k): d.height for k, d in ws.row_dimensions.items() if d.height},
        "cf": cf, "autofilter": ws.auto_filter.ref, "charts": charts,
    }
z = zipfile.ZipFile(path)
names = z.namelist()
out["chart_xml"] = z.read("xl/charts/chart1.xml").decode() if "xl/charts/chart1.xml" in names else None
out["workbook_xml"] = z.read("xl/workbook.xml").decode()
out["sheet1_xml"] = z.read("xl/worksheets/sheet2.xml").decode() if "xl/worksheets/sheet2.xml" in names else ""
print(json.dumps(out))
)PY";

// Runs the script with the workbook path as its argument and parses what it prints. The
// expectations here do not stop the function, so after a failed run the parser meets empty or
// broken output and throws, which fails the test as well. json.dumps escapes non-ASCII characters,
// so Korean text arrives intact whatever encoding the interpreter prints in.
Json dump_workbook(const QString &path) {
    QProcess p;
    // The distribution's interpreter, where its openpyxl package lives.
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kDumpScript), path});
    EXPECT_TRUE(p.waitForFinished(120000));
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    return Json::parse(p.readAllStandardOutput().toStdString());
}

// The script leaves out cells with nothing to report, so a missing reference yields a shared empty
// object and a test can ask it contains("v"). The lookup is needed because operator[] on a const
// Json must not be given an absent key. The result may point into d, so d has to outlive it.
const Json &cell(const Json &d, const char *sheet, const char *ref) {
    static const Json empty = Json::object();
    const Json &cells = d["ws"][sheet]["cells"];
    return cells.contains(ref) ? cells[ref] : empty;
}

// The end is derived from start and interval, so a negative interval gives a row that ends before
// it starts. The unit field is "Press" whichever unit the row is later stored under.
WorkRow row(bool valid, int cycle, double start, double interval, const QString &type,
            const QString &element = QStringLiteral("Pick")) {
    WorkRow r;
    r.valid = valid;
    r.unit = QStringLiteral("Press");
    r.cycle = cycle;
    r.work_element = element;
    r.start = start;
    r.end = start + interval;
    r.interval = interval;
    r.type = type;
    return r;
}

// The source unit and the assigned unit differ when a step has been moved to another process. The
// workbook formulas sum by the assigned one, in column C of LOBLayout.
ojson layout_row(const QString &unit, const QString &assigned, int order, double interval, const QString &type) {
    ojson r = ojson::object();
    r["key"] = (unit + "|" + QString::number(order)).toStdString();
    r["source_unit"] = unit.toStdString();
    r["assigned_unit"] = assigned.toStdString();
    r["order_index"] = order;
    r["work_element"] = "Pick";
    r["unit_motion"] = "Movement";
    r["start"] = 0.0;
    r["interval"] = interval;
    r["type"] = type.toStdString();
    return r;
}

// Trims and lowers the text, and turns whatever is not "equipment" or "range" into "worker". The
// fixture's "Equipment" therefore reaches the sheet as "equipment".
QString target_type(const QVariant &v) {
    const QString t = v.toString().trimmed().toLower();
    return t == QLatin1String("equipment") || t == QLatin1String("range") ? t : QStringLiteral("worker");
}

// Funnels the tests through one export call. The default labels are pinned to English, so header
// checks do not depend on the interface language in force.
void write(const QString &path, const ProjectState &s, const LobLayoutRows &layout,
           const QStringList &labels = i18n::tr_list_in(i18n::kEnglish, QStringLiteral("header"))) {
    ExcelService::write_project_workbook(
        path, s, labels, [](const WorkRow &r) { return normalize_unit_row(r); }, target_type, COL_VALID, COL_CYCLE,
        COL_INTERVAL, COL_TYPE, layout);
}

// Builds a project whose entries each aim at a branch of the export: Press carries ordinary and
// odd rows, while Weld has no rows, no rotation, no work area and no representative cycle, to show
// what absent values look like.
ProjectState full_project() {
    ProjectState s;
    s.unit_order = {QStringLiteral("Press"), QStringLiteral("Weld")};
    // Four of the six rows count in Summary1: the third has cycle 0 and the fourth is invalid. The
    // fifth spells its type in lower case, so it gets no fill and joins the total without joining
    // VA.
    s.units.insert(QStringLiteral("Press"), {row(true, 1, 0, 2.5, "VA"), row(true, 1, 2.5, 1.25, "BVA"),
                                             row(true, 0, 3.75, 3, "VA"), row(false, 2, 6.75, 4, "NVA"),
                                             row(true, 2, 10.75, 0.5, "va"), row(true, 2, 11.25, 2.125, "NVA")});
    s.units.insert(QStringLiteral("Weld"), {});
    s.video_paths.insert(QStringLiteral("Press"), QStringLiteral("/v/press.mp4"));
    s.video_rotations.insert(QStringLiteral("Press"), 270);
    s.unit_work_areas.insert(QStringLiteral("Press"), {0.1, 0.2, 0.3, 0.4});
    s.ai_cycle_classified.insert(QStringLiteral("Press"), true);
    s.ai_representative_cycles.insert(QStringLiteral("Press"), 2);
    s.process_descriptions.insert(QStringLiteral("Weld"), QStringLiteral("spot weld"));
    // The catalog is filled to three depths: M1 with two entries, M2 with none, and L2 without a
    // second level. Each depth must still give a LineSettings row.
    s.line_settings_catalog[QStringLiteral("L1")][QStringLiteral("M1")] = {QStringLiteral("S1"), QStringLiteral("S2")};
    s.line_settings_catalog[QStringLiteral("L1")][QStringLiteral("M2")] = {};
    // The bare subscript is enough to insert L2 with an empty map.
    s.line_settings_catalog[QStringLiteral("L2")];
    s.unit_line_assignments.insert(QStringLiteral("Press"), {"L1", "M1", "S2"});
    s.unit_line_assignments.insert(QStringLiteral("Weld"), {"L1", "M2", ""});
    s.lob_filter_states.insert(QStringLiteral("line"), {QStringLiteral("L1")});
    // Settings are stored as text. LineSettings must repeat "42.50" unchanged, while the analysis
    // sheet turns it into the number 42.5 and the rate "100.00" into the fraction 1.0.
    s.lob_settings.insert(QStringLiteral("tt_current"), QStringLiteral("42.50"));
    s.lob_settings.insert(QStringLiteral("recovery_rate"), QStringLiteral("100.00"));
    s.lob_settings.insert(QStringLiteral("headcount"), QStringLiteral("3"));
    s.ai_video_paths = {QStringLiteral("/v/press.mp4")};
    ojson range = ojson::object();
    range["name"] = "Press";
    range["target_type"] = "Equipment";
    range["video_path"] = "/v/press.mp4";
    range["position_ms"] = 1500;
    // Two of the four rectangle values are given; the third column is expected to read 0.0.
    range["rect"] = {0.25, 0.5};
    // Longer than the 32767 characters Excel allows in a cell, and ending in characters that XML
    // must escape.
    range["image_png_b64"] = std::string(40001, 'A') + "<&>";
    s.ai_unit_ranges[ExcelService::AI_ANALYSIS_SESSION_KEY].push_back(range);
    // One character more than a piece holds: rows 3 and 4 of AIReports carry 30000 and 1
    // characters.
    s.ai_reports.insert(QStringLiteral("Weld"), QString(30001, QLatin1Char('x')));
    s.ai_reports.insert(QStringLiteral("Press"), QString());
    // Weld is left out of the order list on purpose, so its report has to be picked up after the
    // listed ones.
    s.ai_report_order = {QStringLiteral("Press")};
    s.ai_unchecked_units = {QStringLiteral("Weld")};
    return s;
}

// Three rows fill LOBLayout rows 2 to 4, the range the formulas quote. Summed by assigned unit
// they give Press 2.5 and Weld 1.25; the 3.0 of Temp belongs to no project unit and so reaches no
// process column.
LobLayoutRows full_layout() {
    return {layout_row("Press", "Press", 0, 2.5, "VA"), layout_row("Press", "Weld", 1, 1.25, "BVA"),
            layout_row("Press", "Temp", 2, 3.0, "NVA")};
}

} // namespace

TEST(ExcelWorkbook, EverySheetReadBackByOpenpyxl) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.xlsx"));
    write(path, full_project(), full_layout());
    const Json d = dump_workbook(path);

    // Compared as an ordered list, so a moved sheet fails as surely as a missing one. The unit
    // sheets follow the analysis sheet in unit order, which makes Press the second sheet of the
    // file.
    EXPECT_EQ(d["sheets"], Json({"LOB Analysis", "Press", "Weld", "VideoPath", "Summary1", "Summary2", "AIVideoList",
                                 "AIUnitRanges", "AIPartLabels", "AIReports", "AITimestamps", "AIChecked",
                                 "AIRangeChecked", "LineSettings", "LOBLayout"}));
    // Unit sheet: headers, typed values, fills by exact type, borders, widths.
    EXPECT_FALSE(cell(d, "Press", "A1").contains("v"));
    EXPECT_EQ(cell(d, "Press", "A1")["b"], Json({"thin", "thin", "thin", "thin"}));
    EXPECT_EQ(cell(d, "Press", "B1")["v"], "Valid");
    EXPECT_EQ(cell(d, "Press", "K1")["v"], "Type");
    EXPECT_FALSE(cell(d, "Press", "K1").contains("fill"));
    // The index column starts at 0 on sheet row 2, so the row at index i is on sheet row i + 2: B5
    // below is the invalid fourth row.
    EXPECT_EQ(cell(d, "Press", "A2")["v"], 0);
    EXPECT_EQ(cell(d, "Press", "B5")["v"], false);
    EXPECT_EQ(cell(d, "Press", "J3")["v"], 1.25);
    EXPECT_EQ(cell(d, "Press", "K2")["fill"], "00FF00");
    EXPECT_EQ(cell(d, "Press", "K3")["fill"], "FFFF00");
    // The invalid row is still coloured; only the type text decides the fill.
    EXPECT_EQ(cell(d, "Press", "K5")["fill"], "FF0000");
    EXPECT_FALSE(cell(d, "Press", "K6").contains("fill"));  // "va" is not "VA"
    EXPECT_EQ(cell(d, "Press", "D4")["h"], "center");
    EXPECT_EQ(cell(d, "Press", "K7")["b"], Json({"thin", "thin", "thin", "thin"}));
    // Each width entry is first column, last column and nominal width, so [2] is the width.
    EXPECT_EQ(d["ws"]["Press"]["widths"]["F"][2], 24.0);
    EXPECT_EQ(d["ws"]["Weld"]["max_row"], 1);
    EXPECT_EQ(cell(d, "Weld", "K1")["b"], Json({"thin", "thin", "thin", "thin"}));

    // VideoPath.
    EXPECT_EQ(cell(d, "VideoPath", "D2")["v"], 270);
    // The four fractions are joined into one text cell with six decimals each.
    EXPECT_EQ(cell(d, "VideoPath", "E2")["v"], "0.100000,0.200000,0.300000,0.400000");
    EXPECT_EQ(cell(d, "VideoPath", "F2")["v"], "1");
    // Weld was never classified: the flag is an explicit "0", whereas its missing representative
    // cycle leaves G3 blank.
    EXPECT_EQ(cell(d, "VideoPath", "F3")["v"], "0");
    EXPECT_EQ(cell(d, "VideoPath", "G2")["v"], 2);
    EXPECT_FALSE(cell(d, "VideoPath", "G3").contains("v"));
    EXPECT_EQ(cell(d, "VideoPath", "G3")["b"], Json({"thin", "thin", "thin", "thin"}));  // blank in range, styled
    EXPECT_EQ(cell(d, "VideoPath", "H3")["v"], "spot weld");
    EXPECT_EQ(cell(d, "VideoPath", "H3")["vert"], "center");

    // Summary1: valid rows of cycle >= 1; other types count in Total only.
    EXPECT_EQ(cell(d, "Summary1", "B2")["v"], 6.38);  // 2.5 + 1.25 + 0.5 + 2.125 = 6.375 -> half to even
    // Only the 2.5 is counted; the 0.5 typed "va" is in the total alone. That is why the three
    // parts add up to less than B2.
    EXPECT_EQ(cell(d, "Summary1", "B3")["v"], 2.5);
    EXPECT_EQ(cell(d, "Summary1", "B4")["v"], 1.25);
    // 2.125 is exact in binary and lies halfway, so it goes to the even digit, 2.12. The total's
    // 6.375 goes up to 6.38 by the same rule; rounding halves upward would give 2.13 here.
    EXPECT_EQ(cell(d, "Summary1", "B5")["v"], 2.12);
    EXPECT_EQ(cell(d, "Summary1", "C2")["v"], 0.0);
    // A header and the six Press rows, invalid and cycle 0 ones included. A7 holds 6 for the sixth
    // row, while the index on the unit sheet starts at 0.
    EXPECT_EQ(d["ws"]["Summary2"]["max_row"], 7);
    EXPECT_EQ(cell(d, "Summary2", "A7")["v"], 6);

    // AI sheets: a session range has no source unit; long snapshot whole.
    EXPECT_FALSE(cell(d, "AIUnitRanges", "B2").contains("v"));
    EXPECT_EQ(cell(d, "AIUnitRanges", "D2")["v"], "equipment");
    EXPECT_EQ(cell(d, "AIUnitRanges", "G2")["v"], 1500);
    EXPECT_EQ(cell(d, "AIUnitRanges", "I2")["v"], 0.5);
    EXPECT_EQ(cell(d, "AIUnitRanges", "J2")["v"], 0.0);
    EXPECT_EQ(cell(d, "AIUnitRanges", "L2")["v"], std::string(40001, 'A') + "<&>");
    // Reports: the order list first (an empty report is one blank piece),
    // then the rest; 30001 characters are two pieces.
    EXPECT_EQ(cell(d, "AIReports", "B2")["v"], "Press");
    EXPECT_EQ(cell(d, "AIReports", "C2")["v"], 1);
    EXPECT_FALSE(cell(d, "AIReports", "D2").contains("v"));
    EXPECT_EQ(cell(d, "AIReports", "C4")["v"], 2);
    // The one character left over after the first 30000.
    EXPECT_EQ(cell(d, "AIReports", "D4")["v"], "x");
    EXPECT_EQ(cell(d, "AIChecked", "B2")["v"], "Weld");

    // LineSettings: catalog rows, placements, filters, settings.
    const std::vector<std::vector<Json>> expected = {
        {"catalog", "L1", "M1", "S1"}, {"catalog", "L1", "M1", "S2"}, {"catalog", "L1", "M2"},
        {"catalog", "L2"},             {"unit", "L1", "M1", "S2", "Press"}, {"unit", "L1", "M2", nullptr, "Weld"},
        {"lob_filter", nullptr, nullptr, nullptr, nullptr, "line", "L1"},
        {"lob_setting", nullptr, nullptr, nullptr, nullptr, "tt_current", "42.50"}};
    // Walks seven columns of each expected row, starting at sheet row 2 under the header. Rows
    // given with fewer values are padded with null, so {"catalog", "L2"} also requires C to G to
    // be blank.
    const char cols[] = "ABCDEFG";
    for (size_t r = 0; r < expected.size(); ++r)
        for (size_t c = 0; c < 7; ++c) {
            const std::string ref = std::string(1, cols[c]) + std::to_string(r + 2);
            const Json &got = cell(d, "LineSettings", ref.c_str());
            const Json want = c < expected[r].size() ? expected[r][c] : Json(nullptr);
            // A blank cell has no "v" key, so value() supplies null instead of indexing a key that
            // is not there.
            EXPECT_EQ(got.value("v", Json(nullptr)), want) << ref;
            // Blank cells are still present in the dump because their border is written; an
            // unwritten cell would have no "b".
            EXPECT_EQ(got["b"], Json({"thin", "thin", "thin", "thin"})) << ref;
        }

    EXPECT_EQ(cell(d, "LOBLayout", "C3")["v"], "Weld");
    EXPECT_EQ(cell(d, "LOBLayout", "D3")["v"], 1);
    EXPECT_EQ(cell(d, "LOBLayout", "H4")["v"], 3.0);

    // LOB Analysis: cards, formulas as text, styles, sheet settings.
    const Json &lob = d["ws"]["LOB Analysis"];
    EXPECT_EQ(cell(d, "LOB Analysis", "A1")["v"], "LOB Analysis Report / LOB 분석 보고서");
    EXPECT_EQ(cell(d, "LOB Analysis", "A1")["fill"], "A50034");
    EXPECT_EQ(cell(d, "LOB Analysis", "A3")["v"], "L1");
    EXPECT_EQ(cell(d, "LOB Analysis", "C3")["v"], "All / 전체");
    // The recovery rate "100.00" is stored as a fraction and shown as a percentage by the number
    // format.
    EXPECT_EQ(cell(d, "LOB Analysis", "G3")["v"], 1.0);
    EXPECT_EQ(cell(d, "LOB Analysis", "G3")["nf"], "0.0%");
    EXPECT_EQ(cell(d, "LOB Analysis", "I3")["v"], 3);
    EXPECT_EQ(cell(d, "LOB Analysis", "K3")["v"], 2);  // Press and Weld rows; Temp is no process
    // openpyxl returns the formula text, not a result. Row 30 holds the process names and row 31
    // their totals, in one column per process from B on: with two processes the range is B to C.
    EXPECT_EQ(cell(d, "LOB Analysis", "A7")["v"], "=COUNTIF($B$31:$C$31,\">0\")");
    EXPECT_EQ(cell(d, "LOB Analysis", "C7")["v"], "=MAX($B$31:$C$31)");
    EXPECT_EQ(cell(d, "LOB Analysis", "G7")["v"], 42.5);
    EXPECT_EQ(cell(d, "LOB Analysis", "G7")["nf"], "0.00\" s\"");
    // The test for G7=0 keeps a missing takt value from giving a division error. With totals of
    // 2.5 and 1.25 the average is 1.875, and over 42.5 that is about 0.044.
    EXPECT_EQ(cell(d, "LOB Analysis", "F7")["v"], "=IF(G7=0,0,AVERAGEIF($B$31:$C$31,\">0\")/G7)");
    // The recovery rate is written into the formula as a literal, here 1.0: 3600 / 42.5 gives
    // about 84.7.
    EXPECT_EQ(cell(d, "LOB Analysis", "H7")["v"], "=IF(G7=0,0,(3600/G7)*1.0)");
    EXPECT_EQ(cell(d, "LOB Analysis", "K7")["v"], "=MAX($B$31:$C$31)");
    EXPECT_EQ(cell(d, "LOB Analysis", "B30")["v"], "Press");
    // The column of C$30 is relative and the row fixed, so each process column matches its own
    // name. For Weld this picks up the 1.25 moved there from Press.
    EXPECT_EQ(cell(d, "LOB Analysis", "C31")["v"],
              "=SUMIF('LOBLayout'!$C$2:$C$4,C$30,'LOBLayout'!$H$2:$H$4)");
    // Adds the type as a second condition. It comes to 0 for Press, since the only NVA layout row
    // is assigned to Temp.
    EXPECT_EQ(cell(d, "LOB Analysis", "B34")["v"],
              "=SUMIFS('LOBLayout'!$H$2:$H$4,'LOBLayout'!$C$2:$C$4,B$30,'LOBLayout'!$I$2:$I$4,\"NVA\")");
    EXPECT_EQ(cell(d, "LOB Analysis", "A33")["fill"], "F59E0B");
    EXPECT_EQ(cell(d, "LOB Analysis", "E39")["v"], "Weld");
    // The detail table has its header on row 37 and one row per process from 38; Weld is the
    // second, with the placement taken from its unit assignment.
    EXPECT_EQ(cell(d, "LOB Analysis", "C39")["v"], "M2");
    EXPECT_EQ(cell(d, "LOB Analysis", "E39")["fill"], "F5F7FA");
    // Share of the longest time in the table, with a guard for the case where no process has any.
    EXPECT_EQ(cell(d, "LOB Analysis", "J38")["v"], "=IF(MAX($F$38:$F$39)=0,0,F38/MAX($F$38:$F$39))");
    // An order argument of 0 ranks downward, so 1 is the longest time. A process with no time gets
    // an empty text rather than a rank.
    EXPECT_EQ(cell(d, "LOB Analysis", "K39")["v"], "=IF(F39=0,\"\",RANK(F39,$F$38:$F$39,0))");
    EXPECT_EQ(cell(d, "LOB Analysis", "A9")["bc"], "A50034");
    // Looks for these merges among the others, so further merged ranges do not fail the test.
    for (const char *m : {"A1:L1", "A2:B2", "K3:L3", "E5:H5", "A9:L9", "A29:L29", "A36:K36"})
        EXPECT_NE(std::find(lob["merges"].begin(), lob["merges"].end(), m), lob["merges"].end()) << m;
    // Freezing at B10 keeps rows 1 to 9 and column A in view while scrolling.
    EXPECT_EQ(lob["freeze"], "B10");
    EXPECT_EQ(lob["print_titles"], "$1:$7");
    EXPECT_EQ(lob["orientation"], "landscape");
    EXPECT_TRUE(lob["fit"]);
    EXPECT_TRUE(lob["fitW"].is_null() || lob["fitW"] == 1);  // 1 is the default and may be left out
    // A height of 0 leaves the number of pages open, so the sheet is fitted to one page in width
    // only.
    EXPECT_EQ(lob["fitH"], 0);
    EXPECT_EQ(lob["tab"], "A50034");
    EXPECT_EQ(lob["zoom"], 90);
    EXPECT_EQ(lob["grid"], false);
    EXPECT_EQ(lob["widths"]["B"][2], 16.0);
    EXPECT_EQ(lob["widths"]["C"][2], 16.0);
    EXPECT_EQ(lob["widths"]["E"][2], 30.0);
    // Starts at the header row 37 and ends at the last process row, so it grows with the number of
    // processes.
    EXPECT_EQ(lob["autofilter"], "A37:K39");
    // Stops the test on a wrong count, because the checks below index the rules directly. The
    // first two mark the longest and second longest process; the third is a data bar.
    ASSERT_EQ(lob["cf"].size(), 3u);
    EXPECT_EQ(lob["cf"][0]["formula"], Json({"B$31=LARGE($B$31:$C$31,1)"}));
    EXPECT_EQ(lob["cf"][1]["formula"], Json({"B$31=LARGE($B$31:$C$31,2)"}));
    EXPECT_EQ(lob["cf"][2]["bar"], "A50034");
    // Chart: from B10 to the corner of D29, manual inner layout, three series.
    ASSERT_EQ(lob["charts"].size(), 1u);
    // Anchors are zero-based column, row and offsets: {1, 9} is B10 and {3, 28} the top left
    // corner of D29. The chart therefore covers exactly columns B and C, the two processes.
    EXPECT_EQ(lob["charts"][0]["from"], Json({1, 9, 0, 0}));
    EXPECT_EQ(lob["charts"][0]["to"], Json({3, 28, 0, 0}));
    const std::string chart = d["chart_xml"];
    EXPECT_NE(chart.find("<c:plotArea><c:layout><c:manualLayout><c:layoutTarget val=\"inner\"/>"), std::string::npos);
    // The plot area fills the whole chart. As the chart spans just the process columns, which are
    // equally wide, each bar stands above its own column of the table.
    EXPECT_NE(chart.find("<c:w val=\"1\"/><c:h val=\"1\"/>"), std::string::npos);
    // Full overlap puts the series of a stacked chart on one bar instead of side by side.
    EXPECT_NE(chart.find("<c:overlap val=\"100\"/>"), std::string::npos);
    EXPECT_NE(chart.find("<c:gapWidth val=\"55\"/>"), std::string::npos);
    size_t series = 0;
    // Counts the opening tags by searching again from one past the last hit; one series per type
    // is expected.
    for (size_t at = chart.find("<c:ser>"); at != std::string::npos; at = chart.find("<c:ser>", at + 1)) ++series;
    EXPECT_EQ(series, 3u);
    // A series takes its name from the label cell in row 32 instead of a copied text.
    EXPECT_NE(chart.find("'LOB Analysis'!$A$32"), std::string::npos);
    const std::string wbxml = d["workbook_xml"];
    // These two attributes make the spreadsheet program calculate the formulas on opening instead
    // of relying on stored results.
    EXPECT_NE(wbxml.find("forceFullCalc=\"1\""), std::string::npos);
    EXPECT_NE(wbxml.find("fullCalcOnLoad=\"1\""), std::string::npos);
}

TEST(ExcelWorkbook, HeadersFollowTheInterfaceLanguage) {
    QTemporaryDir dir;
    ProjectState s;
    s.unit_order = {QStringLiteral("Press")};
    s.units.insert(QStringLiteral("Press"), {row(true, 1, 0, 1, "VA")});
    for (const QString &lang : {i18n::kKorean, i18n::kChinese}) {
        const QString path = dir.filePath(lang + ".xlsx");
        const QStringList labels = i18n::tr_list_in(lang, QStringLiteral("header"));
        write(path, s, {}, labels);
        const Json d = dump_workbook(path);
        // Column A is the unlabelled index, so label i is in the column after it: labels[0] in B
        // and labels[9] in K.
        EXPECT_EQ(cell(d, "Press", "B1")["v"], labels[0].toStdString());
        EXPECT_EQ(cell(d, "Summary2", "K1")["v"], labels[9].toStdString());
    }
}

// Without a visible process: the note, no chart, no rules, ranges over B only.
TEST(ExcelWorkbook, NoProcessGivesTheNoDataNote) {
    // Two ways to end up without a process: a project with no units, and a full one whose filter
    // hides them. Both receive the same layout rows, so those alone must not bring a process into
    // view.
    QTemporaryDir dir;
    struct Case {
        const char *name;
        ProjectState state;
    };
    ProjectState filtered = full_project();
    // No unit is assigned to S9, so this second filter removes the two units that the line filter
    // lets through.
    filtered.lob_filter_states.insert(QStringLiteral("section"), {QStringLiteral("S9")});
    for (const Case &c : {Case{"empty", ProjectState{}}, Case{"filtered", filtered}}) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + ".xlsx");
        write(path, c.state, full_layout());
        const Json d = dump_workbook(path);
        const Json &lob = d["ws"]["LOB Analysis"];
        EXPECT_EQ(cell(d, "LOB Analysis", "B31")["v"], "LOB analysis data is not available. / LOB 분석 데이터가 없습니다.");
        EXPECT_TRUE(cell(d, "LOB Analysis", "B31")["italic"]);
        EXPECT_NE(std::find(lob["merges"].begin(), lob["merges"].end(), "B31:L34"), lob["merges"].end());
        // With no process column the range shrinks to B alone rather than turning backwards into B
        // to A.
        EXPECT_EQ(cell(d, "LOB Analysis", "A7")["v"], "=COUNTIF($B$31:$B$31,\">0\")");
        EXPECT_EQ(cell(d, "LOB Analysis", "K3")["v"], 0);
        // The row labels and the table header stay in place, although there is no data beside
        // them.
        EXPECT_EQ(cell(d, "LOB Analysis", "A34")["v"], "NVA");
        EXPECT_EQ(cell(d, "LOB Analysis", "K37")["v"], "T/Time Rank / 시간순위 (1=최장)");
        EXPECT_TRUE(lob["charts"].empty());
        EXPECT_TRUE(lob["cf"].empty());
        EXPECT_TRUE(lob["autofilter"].is_null());
        EXPECT_TRUE(d["chart_xml"].is_null());
    }
    // Reads again the file the loop wrote for the empty project, to check the sheets outside the
    // analysis: headers and labels without data.
    const Json d = dump_workbook(dir.filePath("empty.xlsx"));
    EXPECT_EQ(d["ws"]["VideoPath"]["max_row"], 1);
    EXPECT_EQ(d["ws"]["Summary2"]["max_row"], 1);
    EXPECT_EQ(cell(d, "Summary1", "A5")["v"], "NVA");
    EXPECT_EQ(d["ws"]["Summary1"]["max_col"], 1);
    EXPECT_EQ(cell(d, "LOB Analysis", "A3")["v"], "All / 전체");
    // With no settings stored the headcount reads "AUTO" and the recovery rate falls back to 0.85,
    // which also shows up as the literal in the D7 formula.
    EXPECT_EQ(cell(d, "LOB Analysis", "I3")["v"], "AUTO");
    EXPECT_EQ(cell(d, "LOB Analysis", "G3")["v"], 0.85);
    EXPECT_EQ(cell(d, "LOB Analysis", "D7")["v"], "=IF(C7=0,0,(3600/C7)*0.85)");
}

// Fifteen processes take columns B to P, beyond column L where the title and section bars
// otherwise end. The bars, widths, chart and formula ranges have to follow.
TEST(ExcelWorkbook, FifteenProcessesWidenTheSheet) {
    QTemporaryDir dir;
    ProjectState s;
    LobLayoutRows layout;
    for (int i = 1; i <= 15; ++i) {
        const QString name = QStringLiteral("P%1").arg(i);
        s.unit_order.append(name);
        // Each process gets a different time, from 1 to 15.
        s.units.insert(name, {row(true, 1, 0, i, "VA")});
        layout.push_back(layout_row(name, name, 0, i, "VA"));
    }
    const QString path = dir.filePath(QStringLiteral("wide.xlsx"));
    write(path, s, layout);
    const Json d = dump_workbook(path);
    const Json &lob = d["ws"]["LOB Analysis"];
    // The section bars now reach P, while the detail table keeps its eleven columns and so its
    // merge up to K.
    for (const char *m : {"A9:P9", "A29:P29", "A36:K36"})
        EXPECT_NE(std::find(lob["merges"].begin(), lob["merges"].end(), m), lob["merges"].end()) << m;
    // Column E is 30 wide with two processes, but here it holds a process and takes the common 16.
    for (const char *c : {"B", "E", "K"}) EXPECT_EQ(lob["widths"][c][2], 16.0) << c;
    // Neighbouring columns of equal width come back as one entry under the first letter: columns
    // 12 to 16, L to P.
    EXPECT_EQ(lob["widths"]["L"], Json({12, 16, 16.0}));
    EXPECT_EQ(lob["widths"]["A"][2], 10.0);
    // Column 16 counted from zero is Q, so the chart ends at the right edge of P.
    EXPECT_EQ(lob["charts"][0]["to"], Json({16, 28, 0, 0}));
    EXPECT_EQ(cell(d, "LOB Analysis", "P30")["v"], "P15");
    // Fifteen layout rows occupy sheet rows 2 to 16.
    EXPECT_EQ(cell(d, "LOB Analysis", "P31")["v"],
              "=SUMIF('LOBLayout'!$C$2:$C$16,P$30,'LOBLayout'!$H$2:$H$16)");
    EXPECT_EQ(cell(d, "LOB Analysis", "A7")["v"], "=COUNTIF($B$31:$P$31,\">0\")");
}

// Names a sheet cannot take, or that the reader would mistake for its own
// sheets, stop the export before any file exists.
TEST(ExcelWorkbook, InvalidUnitNamesAreRefusedBeforeWriting) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.xlsx"));
    // Pairs the unit names with those the error must list, in order and with their spelling
    // unchanged.
    struct Case {
        QStringList names;
        QStringList bad;
    };
    // Sheet names are compared without case, so of "Press" and "press" only the second is refused.
    // Others clash with the workbook's own sheets, even through case, a trailing blank or an
    // underscore. The rest break Excel's rules: a leading apostrophe, a slash, an empty name, and
    // 32 characters where 31 are allowed.
    const Case cases[] = {
        {{"Press", "press"}, {"press"}},
        {{"summary1"}, {"summary1"}},
        {{"LOB analysis "}, {"LOB analysis "}},
        {{"VideoPath"}, {"VideoPath"}},
        {{"video_path"}, {"video_path"}},
        {{"'quoted"}, {"'quoted"}},
        {{"a/b", ""}, {"a/b", ""}},
        {{QString(32, QLatin1Char('n'))}, {QString(32, QLatin1Char('n'))}},
    };
    for (const Case &c : cases) {
        ProjectState s;
        s.unit_order = c.names;
        try {
            write(path, s, {});
            // Reached only if no exception was thrown; without it an accepted bad name would pass
            // the catch block by unnoticed.
            ADD_FAILURE() << c.names.join(",").toStdString();
        } catch (const InvalidUnitSheetNamesError &e) {
            EXPECT_EQ(e.names, c.bad);
            EXPECT_EQ(std::string(e.what()), ("Invalid Excel unit sheet name(s): " + c.bad.join(", ")).toStdString());
        }
        EXPECT_FALSE(QFile::exists(path));
        // Hidden files are counted too, so a temporary file left beside the target would fail the
        // test.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }
}

// The library prints numbers with printf: a decimal-comma locale must not
// leak into the file.
TEST(ExcelWorkbook, NumbersKeepTheDecimalPointUnderAGermanLocale) {
    // setlocale changes the whole process and returns null when the locale is not installed; the
    // test is then skipped, as it could prove nothing.
    const char *de = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!de) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 2.5);
    EXPECT_STREQ(buf, "2,5");  // the locale really is in force
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("de.xlsx"));
    ProjectState s = full_project();
    write(path, s, full_layout());
    // Put back before the checks, so that the tests that follow run under the C locale again.
    std::setlocale(LC_ALL, "C");
    const Json d = dump_workbook(path);
    EXPECT_EQ(cell(d, "Press", "J3")["v"], 1.25);
    EXPECT_EQ(cell(d, "Summary1", "B2")["v"], 6.38);
    EXPECT_EQ(cell(d, "LOB Analysis", "G7")["v"], 42.5);
    EXPECT_EQ(cell(d, "LOBLayout", "H3")["v"], 1.25);
    // Despite its key this is the XML of the second sheet, Press, because the analysis sheet comes
    // first. The raw text shows the decimal point itself, without a reader in between.
    const std::string sheet = d["sheet1_xml"];
    EXPECT_NE(sheet.find("<v>1.25</v>"), std::string::npos);
}

// The workbook library and the program's own archives share one zip library,
// the system minizip: every zip function of the process comes from it. The
// workbook is written on this thread and then on a thread of its own, as the
// export does, under a decimal-comma locale where there is one, and a reader
// that is not ours opens it.
TEST(ExcelWorkbook, WrittenOnAWorkerThroughTheSystemMinizipOpensInOpenpyxl) {
    // dlsym with RTLD_DEFAULT finds the definition that the process's normal search order reaches
    // first, and dladdr names the file it was loaded from. A second copy linked in ahead of the
    // system library would show up here by its path.
    for (const char *symbol : {"zipOpen64", "zipOpenNewFileInZip4_64", "unzOpen64"}) {
        Dl_info where{};
        void *f = dlsym(RTLD_DEFAULT, symbol);
        ASSERT_NE(f, nullptr) << symbol;
        ASSERT_NE(dladdr(f, &where), 0) << symbol;
        EXPECT_NE(std::string(where.dli_fname).find("libminizip"), std::string::npos) << symbol << ": " << where.dli_fname;
    }
    const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    QTemporaryDir dir;
    write(dir.filePath(QStringLiteral("here.xlsx")), full_project(), full_layout());
    const QString path = dir.filePath(QStringLiteral("worker.xlsx"));
    // Carries the error text out of the worker, since an exception leaving a std::thread function
    // would end the process. It is read only after join(), so it needs no lock.
    std::string failure;
    std::thread worker([&] {
        try {
            write(path, full_project(), full_layout());
        } catch (const std::exception &e) {
            failure = e.what();
        }
    });
    worker.join();
    // The locale is shared by the threads, so it may change back only once the worker has finished
    // writing.
    std::setlocale(LC_ALL, "C");
    ASSERT_EQ(failure, "");
    if (!comma) std::cout << "de_DE.UTF-8 is not installed: written under the C locale\n";
    const Json d = dump_workbook(path);
    EXPECT_EQ(cell(d, "Press", "J3")["v"], 1.25);
    EXPECT_EQ(cell(d, "LOB Analysis", "G7")["v"], 42.5);
}

// A failed write keeps the previous workbook whole.
TEST(ExcelWorkbook, FailedWriteKeepsThePreviousFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keep.xlsx"));
    write(path, full_project(), full_layout());
    // The bytes of the first export, the reference for the comparison after the failed one.
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // The row callback throws as soon as the export normalises a row, which interrupts the work
    // after it has begun. The exception must also reach the caller unchanged in type.
    EXPECT_THROW(ExcelService::write_project_workbook(
                     path, full_project(), {}, [](const WorkRow &) -> WorkRow { throw std::runtime_error("boom"); },
                     target_type, COL_VALID, COL_CYCLE, COL_INTERVAL, COL_TYPE, {}),
                 std::runtime_error);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // Only the old workbook may remain; a leftover temporary file, even a hidden one, would make
    // it two.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// An unsaved project has no path and gets no suggestion. For a chosen target, known spreadsheet
// endings are replaced and .XLSX is kept as typed. Other endings count as part of the name:
// "Report v1.2" becomes "Report v1.2.xlsx" instead of losing its ".2". A dot in a folder name
// plays no part.
TEST(ExcelExportPath, SuggestedAndTargetNames) {
    EXPECT_EQ(excel_export_suggested_path(QString()), QString());
    EXPECT_EQ(excel_export_suggested_path(QStringLiteral("/p/line.qor")), QStringLiteral("/p/line.xlsx"));
    const std::pair<const char *, const char *> cases[] = {
        {"/p/a.xls", "/p/a.xlsx"},         {"/p/a.XLSX", "/p/a.XLSX"},      {"/p/a", "/p/a.xlsx"},
        {"/p/Report v1.2", "/p/Report v1.2.xlsx"}, {"/p/a.final", "/p/a.final.xlsx"}, {"/p.d/a", "/p.d/a.xlsx"},
        {"/p/a.csv", "/p/a.xlsx"}};
    for (const auto &[in, out] : cases) EXPECT_EQ(excel_export_target_path(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// The dashboard's figures, the script-safe data literal and the page's
// external script.
TEST(Dashboard, DatasetAndPage) {
    UnitStore store;
    // A unit name that would close the script element early if it were copied into the page as it
    // stands.
    store.unit_order = {QStringLiteral("</script><b>&"), QStringLiteral("Idle")};
    // Three rows are valid, so the segment count is 3. Cycle 0 is no cycle, which leaves 2. The
    // times are 3 + 5 + 0 = 8, since the negative interval counts as 0; the average is 8 / 2 = 4,
    // the hourly figure 3600 / 4 = 900 and the VA share 3 / 8 = 37.5 percent.
    WorkRow a = row(true, 1, 0, 3, "VA");
    WorkRow b = row(true, 2, 3, 5, "bva");
    WorkRow c = row(true, 0, 8, -2, "odd");
    WorkRow d = row(false, 1, 8, 9, "NVA");
    store.units.insert(store.unit_order[0], {a, b, c, d});
    store.units.insert(QStringLiteral("Idle"), {});
    // A report of blanks alone counts as no report; the other one is trimmed at both ends but
    // keeps its inner line separator.
    store.ai_reports.insert(QStringLiteral("Idle"), QStringLiteral("   "));
    store.ai_reports.insert(store.unit_order[0], QStringLiteral("  <p>r\u2028</p> "));
    const ojson data = dashboard_dataset(store, {{"overall", ojson::object()}}, QStringLiteral("2026-01-02 03:04:05"));
    const ojson &u = data["units"][0];
    EXPECT_EQ(u["segment_count"], 3);
    EXPECT_EQ(u["cycle_count"], 2);
    EXPECT_EQ(u["total_time"], 8.0);
    EXPECT_EQ(u["avg_cycle_time"], 4.0);
    EXPECT_EQ(u["target_cycle_time"], 3.0);
    EXPECT_EQ(u["uph"], 900.0);
    // The type is matched without regard to case here, whereas the workbook's fills and sums need
    // the exact spelling.
    EXPECT_EQ(u["bva_time"], 5.0);
    EXPECT_EQ(u["va_count"], 2);  // "odd" counts as VA, its -2 as 0
    EXPECT_EQ(u["va_ratio"], 37.5);
    EXPECT_EQ(u["has_ai_report"], true);
    // A unit without rows has no average to divide by, and must give 0 instead of an infinite
    // value.
    EXPECT_EQ(data["units"][1]["uph"], 0.0);
    EXPECT_EQ(data["units"][1]["has_ai_report"], false);
    EXPECT_EQ(data["totals"]["units"], 2);
    // Averaging in the idle unit's zero would give 2.0.
    EXPECT_EQ(data["totals"]["avg_ct"], 4.0);
    ASSERT_EQ(data["ai_reports"].size(), 1u);
    EXPECT_EQ(data["ai_reports"][0]["html"], "<p>r\u2028</p>");

    const QString literal = serialize_dashboard_dataset(data);
    for (const char *raw : {"<", ">", "&", "\u2028"}) EXPECT_FALSE(literal.contains(QString::fromUtf8(raw))) << raw;
    EXPECT_TRUE(literal.contains(QStringLiteral("\\u003c/script\\u003e\\u003cb\\u003e\\u0026")));
    EXPECT_EQ(Json::parse(literal.toStdString())["units"][0]["unit"], "</script><b>&");

    const QString page = build_dashboard_html(data, QStringLiteral("a&b\".xlsx"));
    // The file name lands in markup, not in the script, so it is escaped with HTML entities
    // instead.
    EXPECT_TRUE(page.contains(QStringLiteral("<b>a&amp;b&quot;.xlsx</b>")));
    EXPECT_FALSE(page.contains(QStringLiteral("</script><b>&")));
    // A sandbox attribute without a value applies the full set of restrictions, so scripts inside
    // a report do not run; the next check makes sure no token lifts that.
    EXPECT_TRUE(page.contains(QStringLiteral("<iframe id=\"aiFrame\" sandbox loading")));
    EXPECT_FALSE(page.contains(QStringLiteral("allow-scripts")));
    // The library comes from the page's folder, else from the address; the
    // integrity value is the hash of the kept package file, which is the
    // file the program ships.
    QFile plotly((qortest::sourceRoot() + QStringLiteral("/tests/fixtures/plotly-2.35.2.min.js")));
    ASSERT_TRUE(plotly.open(QIODevice::ReadOnly));
    const QByteArray package = plotly.readAll();
    // The integrity format is the algorithm name, a dash and the Base64 digest. A browser refuses
    // a file whose hash differs, so the value has to change together with the shipped library.
    const QString hash = QStringLiteral("sha384-") +
                         QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha384).toBase64());
    EXPECT_EQ(dashboard_chart_library(), package);
    EXPECT_TRUE(page.contains(QStringLiteral("s.integrity = \"%1\"; s.crossOrigin = \"anonymous\"").arg(hash)));
    EXPECT_TRUE(page.contains(QStringLiteral("[{src: \"%1\", checked: web}, {src: \"%2\", checked: true}]")
                                  .arg(QLatin1String(kPlotlyFileName), QLatin1String(kPlotlyScriptUrl))));

    EXPECT_EQ(dashboard_output_path(QStringLiteral("/x/r.xlsx")), QStringLiteral("/x/r_dashboard.html"));
    // The dot belongs to the folder, so it must not be taken for the start of an ending.
    EXPECT_EQ(dashboard_output_path(QStringLiteral("/x.y/r")), QStringLiteral("/x.y/r_dashboard.html"));
}

// One copy of the chart library per folder, left alone while it is equal.
TEST(Dashboard, ChartLibraryBesideThePageOncePerFolder) {
    QTemporaryDir tmp;
    const ojson data = dashboard_dataset(UnitStore{}, {{"overall", ojson::object()}}, QStringLiteral("-"));
    const QString library = tmp.filePath(QString::fromLatin1(kPlotlyFileName));
    write_dashboard_page(tmp.filePath(QStringLiteral("a.xlsx")), data);
    ASSERT_EQ(qortest::readFile(library), dashboard_chart_library());
    // Remembers the inode and modification time. Replacing the file would change the first and
    // rewriting it in place the second, so together they show whether it was touched.
    struct stat first {};
    ASSERT_EQ(::stat(QFile::encodeName(library).constData(), &first), 0);

    // A second export into the folder keeps the very file.
    write_dashboard_page(tmp.filePath(QStringLiteral("b.xlsx")), data);
    // False means that nothing was written, because the copy already matches.
    EXPECT_FALSE(write_dashboard_chart_library(tmp.path()));
    struct stat again {};
    ASSERT_EQ(::stat(QFile::encodeName(library).constData(), &again), 0);
    EXPECT_EQ(again.st_ino, first.st_ino);
    EXPECT_EQ(again.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    EXPECT_EQ(QDir(tmp.path()).entryList({QStringLiteral("*.js")}, QDir::Files | QDir::Hidden).size(), 1);

    // A changed copy is put right.
    ASSERT_TRUE(qortest::writeFile(library, QByteArray("window.Plotly = {};")));
    EXPECT_TRUE(write_dashboard_chart_library(tmp.path()));
    EXPECT_EQ(qortest::readFile(library), dashboard_chart_library());

    // The page is written even where the library cannot be.
    QTemporaryDir other;
    // Puts a directory with the library's name in the way, and gives it a child so that it is not
    // empty and cannot simply be replaced by a file.
    ASSERT_TRUE(QDir().mkpath(other.filePath(QString::fromLatin1(kPlotlyFileName) + QStringLiteral("/inner"))));
    const QString page = write_dashboard_page(other.filePath(QStringLiteral("c.xlsx")), data);
    EXPECT_TRUE(QFileInfo(page).isFile());
}
