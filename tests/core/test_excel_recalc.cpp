// The LOB Analysis sheet computed by a spreadsheet program that is not ours:
// LibreOffice opens the written workbooks with recalculation forced, and the
// figures its formulas give must be the ones the program's own LOB code
// computes from the same lanes. Readers that do not recalculate (openpyxl's
// cached values, LibreOffice with its default settings) must show the same
// figures, in the cells and in the chart.
#include "app/services/excel_service.h"
#include "app/services/lob_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <cstdlib>

using namespace qor;

namespace {

// A fresh profile whose only setting is "recalculate OOXML files on load:
// always"; without it LibreOffice would show the zeros the library stores as
// cached formula results.
const char *kRecalcAlways = R"XCU(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
)XCU";

using Grid = std::vector<std::vector<QString>>;

// RFC 4180 text as LibreOffice writes it: quoted fields may hold commas,
// doubled quotes and line breaks.
Grid parse_csv(const QString &text) {
    Grid rows(1);
    QString field;
    bool quoted = false, was_quoted = false;
    auto end_field = [&] {
        rows.back().push_back(field);
        field.clear();
        was_quoted = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (quoted) {
            if (ch == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) field += ch, ++i;
                else quoted = false;
            } else field += ch;
        } else if (ch == QLatin1Char('"') && field.isEmpty() && !was_quoted) quoted = was_quoted = true;
        else if (ch == QLatin1Char(',')) end_field();
        else if (ch == QLatin1Char('\n')) {
            end_field();
            rows.emplace_back();
        } else if (ch != QLatin1Char('\r')) field += ch;
    }
    if (!field.isEmpty() || !rows.back().empty()) end_field();
    else rows.pop_back();
    return rows;
}

// The value of a cell ("B31") of the first sheet; empty outside the grid.
QString at(const Grid &g, const char *ref) {
    int c = 0;
    const char *p = ref;
    while (*p >= 'A' && *p <= 'Z') c = c * 26 + (*p++ - 'A' + 1);
    const int r = std::atoi(p);
    if (r < 1 || r > static_cast<int>(g.size())) return QString();
    const auto &row = g[static_cast<size_t>(r - 1)];
    return c - 1 < static_cast<int>(row.size()) ? row[static_cast<size_t>(c - 1)] : QString();
}

QString ref(int col0, int row) {
    QString s;
    for (int n = col0 + 1; n > 0; n = (n - 1) / 26) s.prepend(QChar('A' + (n - 1) % 26));
    return s + QString::number(row);
}

void expect_number(const Grid &g, const QString &cell, double want) {
    const QString got = at(g, cell.toLatin1().constData());
    // Percent formats keep their sign even in the unformatted export.
    const bool percent = got.endsWith(QLatin1Char('%'));
    bool ok = false;
    const double v = (percent ? got.chopped(1) : got).toDouble(&ok) / (percent ? 100.0 : 1.0);
    ASSERT_TRUE(ok) << cell.toStdString() << " holds '" << got.toStdString() << "', expected " << want;
    EXPECT_NEAR(v, want, 1e-9 * std::max(1.0, std::fabs(want))) << cell.toStdString();
}

// One project: its units, placements, filter, settings and the lanes of its
// LOB model (the holding lane included).
struct Project {
    const char *name;
    ProjectState state;
    LobSegments segments;  // assigned_unit = the lane the segment sits in
    LobLayoutRows layout;
};

LobSegment segment(const QString &source, const QString &lane, int step, double interval, const char *type) {
    LobSegment s;
    s.key = QStringLiteral("%1|%2").arg(source).arg(step);
    s.source_unit = source;
    s.assigned_unit = lane;
    s.work_element = QStringLiteral("Work %1").arg(step);
    s.unit_motion = QStringLiteral("Movement");
    s.interval = interval;
    s.end = interval;
    s.type = QString::fromLatin1(type);
    s.step_index = step;
    return s;
}

// The layout rows the window would hand the writer: the lanes in display
// order, as the LOB model exports them.
void finish(Project &p) {
    const QStringList lanes = LobModel::get_lob_display_lanes(p.state.unit_order);
    LobLaneMap map;
    for (const QString &lane : lanes) map.insert(lane, {});
    for (const LobSegment &s : p.segments) map[s.assigned_unit].append(s.key);
    p.layout = LobStateService::export_layout_rows(lanes, map, p.segments);
}

Project no_units() {
    Project p{"none", {}, {}, {}};
    finish(p);
    return p;
}

// One process passes the line filter; a second unit's lane and the holding
// lane still extend the formula ranges.
Project one_unit() {
    Project p{"one", {}, {}, {}};
    ProjectState &s = p.state;
    s.unit_order = {QStringLiteral("Press"), QStringLiteral("Weld")};
    s.unit_line_assignments.insert(QStringLiteral("Press"), {"L1", "M1", "S1"});
    s.unit_line_assignments.insert(QStringLiteral("Weld"), {"L2", "M1", "S1"});
    s.lob_filter_states.insert(QStringLiteral("line"), {QStringLiteral("L1")});
    s.lob_settings.insert(QStringLiteral("recovery_rate"), QStringLiteral("100"));
    s.lob_settings.insert(QStringLiteral("tt_current"), QStringLiteral("0"));
    s.lob_settings.insert(QStringLiteral("tt_target"), QStringLiteral("30"));
    p.segments = {segment("Press", "Press", 0, 2.5, "VA"), segment("Press", "Press", 1, 1.25, "BVA"),
                  segment("Press", "Press", 2, 0.75, "NVA"), segment("Press", "Press", 3, 0.5, "VA"),
                  segment("Weld", "Weld", 0, 4.0, "VA"), segment("Weld", kLobTempLane, 1, 9.0, "NVA")};
    finish(p);
    return p;
}

// Fifteen processes: moved segments, a lane without segments, two lanes
// sharing the largest total, sums that are not exact in binary, and names a
// spreadsheet criterion would read as a comparison or an escape.
QString fifteen_name(int i) {
    switch (i) {
    case 1: return QStringLiteral("<>U2");
    case 5: return QStringLiteral("U~6");
    case 11: return QStringLiteral("=U8");
    default: return QStringLiteral("U%1").arg(i);
    }
}

Project fifteen_units() {
    Project p{"fifteen", {}, {}, {}};
    ProjectState &s = p.state;
    for (int i = 1; i <= 15; ++i) s.unit_order.append(fifteen_name(i));
    s.lob_settings.insert(QStringLiteral("recovery_rate"), QStringLiteral("92.5"));
    s.lob_settings.insert(QStringLiteral("tt_current"), QStringLiteral("10.5"));
    const char *types[] = {"VA", "BVA", "NVA"};
    for (int i = 1; i <= 15; ++i) {
        const QString u = fifteen_name(i);
        if (i == 7) continue;  // U7's lane stays empty
        if (i == 3 || i == 9) {
            // U3 and U9 end equal and largest.
            p.segments.push_back(segment(u, u, 0, 12.0, "VA"));
            p.segments.push_back(segment(u, u, 1, 0.1 + 0.2, "NVA"));
            continue;
        }
        for (int k = 0; k < 1 + i % 3; ++k)
            p.segments.push_back(segment(u, u, k, 0.1 * (i + k) + 0.2, types[(i + k) % 3]));
    }
    // Segments moved to other lanes, and one parked.
    p.segments.push_back(segment("U2", "U~6", 7, 1.5, "BVA"));
    p.segments.push_back(segment("U4", kLobTempLane, 8, 20.0, "VA"));
    finish(p);
    return p;
}

bool soffice_available() { return !QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty(); }

enum class Recalc { Always, Default };

// Converts every workbook's first sheet to CSV in one LibreOffice run with a
// fresh profile (recalculating on load, or with every setting at its
// default); returns the CSV texts by file stem.
std::map<QString, QString> convert_to_csv(const QTemporaryDir &dir, const QStringList &xlsx_paths, Recalc mode) {
    const QString tag = mode == Recalc::Always ? QStringLiteral("always") : QStringLiteral("default");
    const QString profile = dir.filePath(QStringLiteral("profile-") + tag);
    QDir().mkpath(profile + QStringLiteral("/user"));
    if (mode == Recalc::Always) {
        QFile xcu(profile + QStringLiteral("/user/registrymodifications.xcu"));
        EXPECT_TRUE(xcu.open(QIODevice::WriteOnly));
        xcu.write(kRecalcAlways);
        xcu.close();
    }
    const QString out = dir.filePath(QStringLiteral("csv-") + tag);
    // Field separator, text delimiter, UTF-8, from line 1, and the cells'
    // values rather than their formatted texts.
    QStringList args = {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(),
                        QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                        QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false"),
                        QStringLiteral("--outdir"), out};
    args += xlsx_paths;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());  // nothing of it goes to the real home folder
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("soffice"), args);
    EXPECT_TRUE(p.waitForFinished(240000)) << "LibreOffice did not finish";
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::map<QString, QString> csv;
    for (const QString &x : xlsx_paths) {
        const QString stem = QFileInfo(x).completeBaseName();
        QFile f(out + QLatin1Char('/') + stem + QStringLiteral(".csv"));
        if (f.open(QIODevice::ReadOnly)) csv[stem] = QString::fromUtf8(f.readAll());
    }
    return csv;
}

// openpyxl with data_only=True: the first sheet's cached values as CSV, and
// the cached values of the chart's series, one line per series.
const char *kCachedScript = R"PY(
import sys, csv, io, zipfile, openpyxl
import xml.etree.ElementTree as ET
path = sys.argv[1]
ws = openpyxl.load_workbook(path, data_only=True).worksheets[0]
buf = io.StringIO()
w = csv.writer(buf, lineterminator="\n")
for row in ws.iter_rows():
    w.writerow(["" if c.value is None else repr(c.value) if isinstance(c.value, float) else str(c.value) for c in row])
sys.stdout.write(buf.getvalue())
sys.stdout.write("\f")
ns = {"c": "http://schemas.openxmlformats.org/drawingml/2006/chart"}
with zipfile.ZipFile(path) as z:
    if "xl/charts/chart1.xml" in z.namelist():
        root = ET.fromstring(z.read("xl/charts/chart1.xml"))
        for val in root.iter("{%s}val" % ns["c"]):
            pts = val.findall(".//c:numCache/c:pt", ns)
            print(",".join(p.find("c:v", ns).text for p in sorted(pts, key=lambda p: int(p.get("idx")))))
)PY";

struct Cached {
    Grid sheet;
    std::vector<std::vector<double>> chart;  // per series, in order
};

Cached read_cached(const QString &path) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kCachedScript), path});
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const qsizetype split = out.indexOf(QLatin1Char('\f'));
    Cached c;
    c.sheet = parse_csv(out.left(split));
    for (const QString &line : out.mid(split + 1).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        std::vector<double> values;
        for (const QString &v : line.split(QLatin1Char(','))) values.push_back(v.toDouble());
        c.chart.push_back(values);
    }
    return c;
}

double setting(const ProjectState &s, const char *key, double fallback) {
    const QString v = s.lob_settings.value(QString::fromLatin1(key));
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : fallback;
}

QStringList visible_processes(const ProjectState &s) {
    return get_filtered_lob_unit_order(s.unit_order, s.unit_line_assignments, [&] {
        OrderedMap<QString, QSet<QString>> f;
        for (const auto &[level, values] : s.lob_filter_states) f.insert(level, QSet<QString>(values.begin(), values.end()));
        return f;
    }());
}

// The LOB tab's lane sums of the processes the sheet shows.
LobSummaryRows program_rows(const Project &p) {
    return LobStateService::get_summary_rows(visible_processes(p.state), p.segments);
}

void check_sheet(const Project &p, const Grid &g) {
    const ProjectState &s = p.state;
    const QStringList visible = visible_processes(s);
    const LobSummaryRows rows = program_rows(p);
    const double recovery = setting(s, "recovery_rate", 85.0);
    const int n = static_cast<int>(rows.size());

    int segments = 0;
    for (const LobSegment &seg : p.segments) segments += visible.contains(seg.assigned_unit) ? 1 : 0;
    expect_number(g, QStringLiteral("K3"), segments);
    expect_number(g, QStringLiteral("G3"), recovery / 100.0);

    // Breakdown and detail tables: the program's lane sums.
    double largest = 0.0;
    for (int i = 0; i < n; ++i) {
        const LobSummaryRow &r = rows[static_cast<size_t>(i)];
        SCOPED_TRACE(r.label.toStdString());
        largest = std::max(largest, r.total);
        EXPECT_EQ(at(g, ref(i + 1, 30).toLatin1().constData()), r.label);
        const double parts[] = {r.total, r.VA, r.BVA, r.NVA};
        for (int k = 0; k < 4; ++k) {
            expect_number(g, ref(i + 1, 31 + k), parts[k]);
            expect_number(g, ref(5 + k, 38 + i), parts[k]);
        }
    }
    for (int i = 0; i < n; ++i) {
        const double total = rows[static_cast<size_t>(i)].total;
        expect_number(g, ref(9, 38 + i), largest == 0.0 ? 0.0 : total / largest);
        const QString rank = at(g, ref(10, 38 + i).toLatin1().constData());
        if (total == 0.0) {
            EXPECT_EQ(rank, QString()) << "rank of a process without time";
            continue;
        }
        int higher = 0;
        for (const LobSummaryRow &o : rows) higher += o.total > total ? 1 : 0;
        expect_number(g, ref(10, 38 + i), higher + 1);
    }

    // The three blocks against the LOB tab's line-balance figures.
    struct Block {
        int col;
        double setting;
    };
    const Block blocks[] = {{0, 0.0}, {4, setting(s, "tt_current", 0.0)}, {8, setting(s, "tt_target", 0.0)}};
    for (const Block &b : blocks) {
        SCOPED_TRACE(b.col);
        const std::optional<double> pace = b.setting > 0 ? std::optional<double>(b.setting) : std::nullopt;
        const LobBalanceMetrics m = LobStateService::get_line_balance_metrics(rows, recovery, pace);
        const bool any = std::any_of(rows.begin(), rows.end(), [](const LobSummaryRow &r) { return r.total > 0; });
        expect_number(g, ref(b.col, 7), any ? m.unit_count : 0);
        expect_number(g, ref(b.col + 1, 7), m.lb_percent.value_or(0.0) / 100.0);
        expect_number(g, ref(b.col + 2, 7), pace.value_or(m.worst_t_time));
        expect_number(g, ref(b.col + 3, 7), m.uph.value_or(0.0));
    }
}

std::vector<Project> all_projects() { return {no_units(), one_unit(), fifteen_units()}; }

QStringList write_workbooks(const QTemporaryDir &dir, const std::vector<Project> &projects) {
    QStringList paths;
    for (const Project &p : projects) {
        const QString path = dir.filePath(QString::fromLatin1(p.name) + QStringLiteral(".xlsx"));
        ExcelService::write_project_workbook(
            path, p.state, QStringList(10, QStringLiteral("h")), [](const WorkRow &r) { return normalize_unit_row(r); },
            [](const QVariant &) { return QStringLiteral("worker"); }, COL_VALID, COL_CYCLE, COL_INTERVAL, COL_TYPE,
            p.layout);
        paths.append(path);
    }
    return paths;
}

} // namespace

TEST(ExcelRecalc, LibreOfficeComputesTheProgramsLobFigures) {
    if (!soffice_available()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<Project> projects = all_projects();
    const QStringList paths = write_workbooks(dir, projects);
    const auto csv = convert_to_csv(dir, paths, Recalc::Always);
    for (const Project &p : projects) {
        SCOPED_TRACE(p.name);
        const auto it = csv.find(QString::fromLatin1(p.name));
        ASSERT_NE(it, csv.end()) << "no CSV was written";
        const Grid g = parse_csv(it->second);
        ASSERT_EQ(at(g, "A1"), QStringLiteral("LOB Analysis Report / LOB 분석 보고서"));
        check_sheet(p, g);
    }
    // Without a process the note stands where the totals would be.
    const Grid none = parse_csv(csv.at(QStringLiteral("none")));
    EXPECT_EQ(at(none, "B31"), QStringLiteral("LOB analysis data is not available. / LOB 분석 데이터가 없습니다."));
    EXPECT_EQ(at(none, "A38"), QString());
}

// Readers that take the stored results: the same figures as the program's,
// in the cells and in the chart's cached series.
TEST(ExcelRecalc, StoredResultsAreTheProgramsLobFiguresWithoutRecalculation) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<Project> projects = all_projects();
    const QStringList paths = write_workbooks(dir, projects);
    for (size_t i = 0; i < projects.size(); ++i) {
        const Project &p = projects[i];
        SCOPED_TRACE(p.name);
        const Cached cached = read_cached(paths[static_cast<int>(i)]);
        ASSERT_EQ(at(cached.sheet, "A1"), QStringLiteral("LOB Analysis Report / LOB 분석 보고서"));
        check_sheet(p, cached.sheet);
        const LobSummaryRows rows = program_rows(p);
        if (rows.empty()) {
            EXPECT_TRUE(cached.chart.empty());
            continue;
        }
        ASSERT_EQ(cached.chart.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            ASSERT_EQ(cached.chart[k].size(), rows.size()) << "series " << k;
            for (size_t j = 0; j < rows.size(); ++j) {
                const double want = k == 0 ? rows[j].VA : k == 1 ? rows[j].BVA : rows[j].NVA;
                EXPECT_NEAR(cached.chart[k][j], want, 1e-9) << "series " << k << ", " << rows[j].label.toStdString();
            }
        }
    }
    if (!soffice_available()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    const auto csv = convert_to_csv(dir, paths, Recalc::Default);
    for (const Project &p : projects) {
        SCOPED_TRACE(p.name);
        const auto it = csv.find(QString::fromLatin1(p.name));
        ASSERT_NE(it, csv.end()) << "no CSV was written";
        check_sheet(p, parse_csv(it->second));
    }
}
