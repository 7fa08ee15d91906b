/*
 * Turns a project's work rows, LOB result and AI reports into one HTML dashboard and writes it
 * next to the Excel workbook. Data flows one way: dashboard_dataset builds a record per unit,
 * derives the totals from those records and adds the reports; write_dashboard_page then has
 * build_dashboard_html put the serialized dataset into the template and saves the result. The
 * cards, tables and charts are drawn by the page's own script, which reads the dataset by key
 * name, so a key renamed here must be renamed in the template too. The chart library is read from
 * the resources once, kept for the life of the process and copied beside the page.
 */
#include "app/services/dashboard_page.h"

#include "app/i18n.h"
#include "app/models/work_row.h"
#include "app/pyvalues.h"
#include "app/services/atomic_file_service.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <map>
#include <mutex>

// Resources of a static library are only linked in when something refers to
// their initialiser, and Q_INIT_RESOURCE must be used outside any namespace.
static void qor_init_dashboard_resources() { Q_INIT_RESOURCE(qor_core); }

namespace qor {

// The file of the npm package plotly.js-dist-min 2.35.2 (plotly.min.js),
// shipped in the resources with its licence. jsDelivr serves that package's
// files byte for byte, so one hash fits both sources.
const char *const kPlotlyFileName = "plotly-2.35.2.min.js";
// The page's second source, tried when the copy beside it does not load. The version appears here
// and in kPlotlyFileName, and the hash below fits just that one file, so the three have to change
// together with the bundled resource.
const char *const kPlotlyScriptUrl = "https://cdn.jsdelivr.net/npm/plotly.js-dist-min@2.35.2/plotly.min.js";
// A browser refuses a checked script whose SHA-384 differs from this value. A page served over
// http(s) checks the local copy against it as well, so a bundled file that no longer matches would
// be rejected there.
const char *const kPlotlyIntegrity = "sha384-cCVCZkAjYNxaYKbM8lsArLznDF/SvMFr1jcZrvOpSTCa0W40ZAdLzHCEulnUa5i7";

namespace {
// Stands unquoted in the page's script and is replaced by a whole JSON value, which JavaScript
// reads as an object literal.
const QString kDatasetPlaceholder = QStringLiteral("__QOR_DASHBOARD_DATA__");
// Stands in the HTML body, not in the script, so its replacement is HTML-escaped instead of
// serialized as JSON.
const QString kSourcePlaceholder = QStringLiteral("__QOR_SOURCE_EXCEL__");
// Also unquoted in the script: the replacement has to bring its own quotes, which is why the
// notice is serialized as a JSON string.
const QString kChartsUnavailablePlaceholder = QStringLiteral("__QOR_CHARTS_UNAVAILABLE__");

// toStdString() encodes as UTF-8, so Korean unit names and paths reach the JSON values intact.
std::string u8(const QString &s) { return s.toStdString(); }

// Forces a work type into one of three classes. A type that is neither BVA nor NVA, including an
// empty or unknown one, counts as VA, so no valid row drops out of the sums and the three counts
// add up to segment_count.
QString row_class(const QString &type) {
    const QString t = qor::work_type_class(type);
    return (t == QLatin1String("BVA") || t == QLatin1String("NVA")) ? t : QStringLiteral("VA");
}
} // namespace

// Only the last extension is dropped: "C:/a/line.v2.xlsx" has its last dot at index 7 of the name,
// which leaves "line.v2" and gives "C:/a/line.v2_dashboard.html". A name without a dot is kept
// whole.
QString dashboard_output_path(const QString &excel_path) {
    const QFileInfo info(excel_path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot names a hidden file, not an extension.
    const QString stem = dot > 0 ? name.left(dot) : name;
    // Cutting the name off by length keeps the folder exactly as the caller wrote it, with its
    // trailing separator. A bare file name leaves an empty folder, and the result is then a
    // relative path too.
    const QString folder = excel_path.left(excel_path.size() - name.size());
    return folder + stem + QStringLiteral("_dashboard.html");
}

// Computes one unit's figures from its valid rows. A unit that has no rows in the store still gets
// a full record, with zero times and counts, because dashboard_totals and the page read these keys
// without testing that they exist.
ojson dashboard_unit_record(const UnitStore &store, const QString &unit) {
    WorkRows valid;
    if (const auto *rows = store.units.find(unit))
        for (const WorkRow &r : *rows) {
            // The row is normalized into a copy, and that copy is what gets summed below; the
            // store itself stays unchanged. Rows that normalization marks as not valid count
            // nowhere, not even in segment_count.
            WorkRow n = normalize_unit_row(r);
            if (n.valid) valid.push_back(n);
        }
    double total = 0.0, va = 0.0, bva = 0.0, nva = 0.0;
    int va_n = 0, bva_n = 0, nva_n = 0;
    std::vector<int> cycle_order;
    std::map<int, double> per_cycle;
    for (const WorkRow &r : valid) {
        // A negative interval adds no time, though its row still counts as a segment. The argument
        // order matters: std::max returns its first argument when the comparison is false, so a
        // NaN interval also becomes 0 here, while the swapped order would let NaN spread through
        // the sums.
        const double t = std::max(0.0, r.interval);
        total += t;
        const QString c = row_class(r.type);
        // The comma operator joins both updates into one statement, so time and count change
        // together without braces.
        if (c == QLatin1String("VA")) va += t, ++va_n;
        else if (c == QLatin1String("BVA")) bva += t, ++bva_n;
        else nva += t, ++nva_n;
        // Rows without a positive cycle number add to the total and the class sums, but not to the
        // average per cycle.
        if (r.cycle > 0) {
            // The test has to come before the next line, because per_cycle[...] inserts a missing
            // key and the cycle would then never be recorded as new.
            if (!per_cycle.count(r.cycle)) cycle_order.push_back(r.cycle);
            per_cycle[r.cycle] += t;
        }
    }
    // Starting value for a unit without numbered cycles: the whole unit counts as one cycle.
    // Intervals 10, 12 and 8 without cycle numbers give 30.0.
    double avg = py::round_n(total, 2);
    if (!per_cycle.empty()) {
        double sum = 0.0;
        // Adds the cycles in the order in which they first appeared, not by number. The order of
        // floating-point additions can change the last digits of a sum.
        for (int c : cycle_order) sum += per_cycle[c];
        // Divides by the number of distinct cycles found, not by the highest cycle number. With 10
        // and 12 in cycle 1 and 8 in cycle 5, the cycle sums are 22 and 8 and the average is 30 /
        // 2 = 15.0.
        avg = py::round_n(sum / static_cast<double>(per_cycle.size()), 2);
    }
    const double cls = va + bva + nva;
    // Percentages to one decimal, with 0 for a unit without time instead of a division by zero.
    // Each share is rounded by itself, so the three need not add up to 100: equal thirds give 33.3
    // each, together 99.9.
    auto ratio = [&](double x) { return cls == 0.0 ? 0.0 : py::round_n(x / cls * 100.0, 1); };
    const QString path = store.Video_paths.value(unit);
    const QString report = store.ai_reports.value(unit);
    ojson u = ojson::object();
    u["unit"] = u8(unit);
    // A unit without a video keeps an empty name, which the page's table shows as "-".
    u["video_name"] = path.isEmpty() ? std::string() : u8(QFileInfo(path).fileName());
    u["video_path"] = u8(path);
    u["segment_count"] = static_cast<int>(valid.size());
    u["cycle_count"] = static_cast<int>(per_cycle.size());
    u["total_time"] = py::round_n(total, 2);
    u["avg_cycle_time"] = avg;
    // The target is 75 percent of the average after rounding, so 15.0 gives 11.25. It is
    // calculated from this unit's own average and not read from the project.
    u["target_cycle_time"] = avg == 0.0 ? 0.0 : py::round_n(avg * 0.75, 2);
    // Units per hour from the rounded average: 3600 / 15.0 = 240.0. An average that rounds to 0.00
    // is caught by the test and gives 0. The recovery rate is not applied here, as the page's text
    // tells the reader.
    u["uph"] = avg == 0.0 ? 0.0 : py::round_n(3600.0 / avg, 1);
    u["va_time"] = py::round_n(va, 2);
    u["bva_time"] = py::round_n(bva, 2);
    u["nva_time"] = py::round_n(nva, 2);
    // The ratios use the unrounded sums, not the rounded times stored just above, so recomputing
    // them from the stored times can differ in the last digit.
    u["va_ratio"] = ratio(va);
    u["bva_ratio"] = ratio(bva);
    u["nva_ratio"] = ratio(nva);
    u["va_count"] = va_n;
    u["bva_count"] = bva_n;
    u["nva_count"] = nva_n;
    // A report of blanks only counts as none. dashboard_ai_reports applies the same test, so the
    // YES/NO column and the report list agree for a unit.
    u["has_ai_report"] = !py::strip(report).isEmpty();
    return u;
}

// Works on the finished unit records instead of the store, so the totals are sums of the rounded
// values shown in the page's table. Expects records made by dashboard_unit_record: the keys are
// read by name and with a fixed type.
ojson dashboard_totals(const ojson &units) {
    double va = 0.0, bva = 0.0, nva = 0.0, best_uph = 0.0, ct_sum = 0.0;
    int segments = 0, ct_n = 0;
    QSet<QString> videos;
    // Points into the units array, which is not changed while the pointer is in use. The record is
    // copied into the result at the end, so the result does not depend on the array afterwards.
    const ojson *bottleneck = nullptr;
    for (const ojson &u : units) {
        segments += u["segment_count"].get<int>();
        const QString path = QString::fromStdString(u["video_path"].get<std::string>());
        // Several units may share one video; the set counts each path once. Paths are compared as
        // plain text, so two spellings of the same file count as two videos.
        if (!path.isEmpty()) videos.insert(path);
        va += u["va_time"].get<double>();
        bva += u["bva_time"].get<double>();
        nva += u["nva_time"].get<double>();
        best_uph = std::max(best_uph, u["uph"].get<double>());
        const double avg = u["avg_cycle_time"].get<double>();
        // Units with an average of 0 are left out of the project average. Averages of 10, 0 and 20
        // give 30 / 2 = 15.0, not 10.0.
        if (avg > 0) ct_sum += avg, ++ct_n;
        // The unit with the longest average cycle. The strict comparison keeps the earlier unit on
        // a tie, and the first unit is taken whatever its average, so the result is null only when
        // there are no units.
        if (!bottleneck || avg > (*bottleneck)["avg_cycle_time"].get<double>()) bottleneck = &u;
    }
    const double sum = va + bva + nva;
    auto ratio = [&](double x) { return sum == 0.0 ? 0.0 : py::round_n(x / sum * 100.0, 1); };
    ojson t = ojson::object();
    t["units"] = static_cast<int>(units.size());
    t["segments"] = segments;
    t["videos"] = static_cast<int>(videos.size());
    // The three sums are stored without another rounding and may carry small binary tails; the
    // page's number cards format them for display.
    t["va"] = va;
    t["bva"] = bva;
    t["nva"] = nva;
    t["va_ratio"] = ratio(va);
    t["bva_ratio"] = ratio(bva);
    t["nva_ratio"] = ratio(nva);
    t["best_uph"] = best_uph;
    t["avg_ct"] = ct_n == 0 ? 0.0 : py::round_n(ct_sum / ct_n, 2);
    // Holds the complete record of the slowest unit, not just its name.
    t["bottleneck_unit"] = bottleneck ? *bottleneck : ojson(nullptr);
    return t;
}

// Lists the reports in their stored order first, then the ones that order does not mention, so a
// report missing from the order list is still shown. A report is also kept when its unit is not in
// unit_order.
ojson dashboard_ai_reports(const UnitStore &store) {
    ojson out = ojson::array();
    QSet<QString> done;
    auto add = [&](const QString &unit) {
        const QString *html = store.ai_reports.find(unit);
        // Skips a name in the order list that has no report, a unit already listed and a blank
        // report. The second loop below goes over all reports again and depends on the check for
        // listed units to avoid duplicates.
        if (!html || done.contains(unit) || py::strip(*html).isEmpty()) return;
        done.insert(unit);
        // The report stays HTML here. The page hands it to an iframe through srcdoc, and the
        // iframe's empty sandbox attribute keeps scripts inside the report from running.
        out.push_back({{"unit", u8(unit)}, {"html", u8(py::strip(*html))}});
    };
    for (const QString &unit : store.ai_report_order) add(unit);
    for (const auto &kv : store.ai_reports) add(kv.first);
    return out;
}

// Puts together the object that the page's script reads as DATA. The LOB result is passed through
// unchanged; the page looks for "overall" and "filters" in it and falls back to empty objects when
// they are absent.
ojson dashboard_dataset(const UnitStore &store, const ojson &lob, const QString &generated_at) {
    ojson units = ojson::array();
    // The order of the units here is the order of the bars in the unit charts and of the rows in
    // the summary table.
    for (const QString &unit : store.unit_order) units.push_back(dashboard_unit_record(store, unit));
    ojson d = ojson::object();
    d["generated_at"] = u8(generated_at);
    d["units"] = units;
    // Has to follow the loop above, since the totals are taken from the finished records.
    d["totals"] = dashboard_totals(units);
    d["lob"] = lob;
    d["ai_reports"] = dashboard_ai_reports(store);
    return d;
}

QString serialize_dashboard_dataset(const ojson &dataset) {
    QString text = QString::fromStdString(json::dumps(dataset));
    text.replace(QLatin1Char('&'), QStringLiteral("\\u0026"));
    text.replace(QLatin1Char('<'), QStringLiteral("\\u003c"));
    text.replace(QLatin1Char('>'), QStringLiteral("\\u003e"));
    // The line and paragraph separators are legal in JSON strings, but JavaScript engines older
    // than ES2019 treat them as line ends and reject the literal.
    text.replace(QChar(0x2028), QStringLiteral("\\u2028"));
    text.replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return text;
}

// Reads the library on the first call and returns a reference to the same bytes afterwards;
// call_once makes simultaneous first calls from several threads wait for one read. If the resource
// cannot be opened, the array stays empty for the rest of the run, because the read is not tried
// again. Callers have to test for empty.
const QByteArray &dashboard_chart_library() {
    static std::once_flag once;
    static QByteArray bytes;
    std::call_once(once, [] {
        // Must come before the file is opened: until the resource is registered, the ":/" path
        // does not exist.
        qor_init_dashboard_resources();
        QFile f(QStringLiteral(":/qor/dashboard/") + QString::fromLatin1(kPlotlyFileName));
        if (f.open(QIODevice::ReadOnly)) bytes = f.readAll();
    });
    return bytes;
}

// Returns true when the file was written and false when an equal one was already there. Throws
// when the resource is missing, so an empty library file is never written.
bool write_dashboard_chart_library(const QString &folder) {
    const QByteArray &bytes = dashboard_chart_library();
    if (bytes.isEmpty()) throw AtomicWriteError("The chart library is missing from the program's resources");
    const QString path = QDir(folder).filePath(QString::fromLatin1(kPlotlyFileName));
    {
        // One copy serves every dashboard of the folder: an equal file stays
        // as it is, so exporting again does not touch it.
        QFile existing(path);
        // Comparing sizes first avoids reading a file that cannot be equal. A missing file has
        // size 0 and fails that test, since the library is not empty at this point. The
        // surrounding block closes the file before the write below, as Windows normally does not
        // let an open file be replaced.
        if (existing.size() == bytes.size() && existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
            return false;
    }
    // The callback reports failure for a short write as well as for an error, where write()
    // returns -1.
    atomic_write_device(path, [&bytes](QIODevice &f) { return f.write(bytes) == bytes.size(); });
    return true;
}

// Fills the three placeholders the template leaves open. Each replacement is encoded for the place
// where it lands: JSON for the two in the script, HTML escaping for the one in the body.
QString build_dashboard_html(const ojson &dataset, const QString &source_excel_name) {
    QString page = dashboard_html_template();
    // Before the dataset goes in, so that no text of the project is replaced.
    // The page is Korean whatever the program's language, and so is its notice.
    const QString unavailable =
        i18n::tr_ui_in(i18n::kKorean, QStringLiteral("dashboard_charts_unavailable"),
                    QStringLiteral("The charts could not be loaded. Keep the file {name} beside this page, or open "
                                   "the page with an internet connection."),
                    {{QStringLiteral("name"), QString::fromLatin1(kPlotlyFileName)}});
    // Serializing a single string gives a quoted and escaped JavaScript literal, so quotes or line
    // breaks in a translation cannot break the script.
    page.replace(kChartsUnavailablePlaceholder, serialize_dashboard_dataset(ojson(unavailable.toStdString())));
    page.replace(kDatasetPlaceholder, serialize_dashboard_dataset(dataset));
    // A workbook name may contain "&", which would be read as the start of an entity in the page
    // body.
    QString label = py::html_escape(source_excel_name);
    page.replace(kSourcePlaceholder, label);
    return page;
}

// Writes the page first and the library second. An exception from the page write reaches the
// caller, and no library is copied then; a failure of the library is only logged and the path is
// still returned.
QString write_dashboard_page(const QString &excel_path, const ojson &dataset) {
    const QString out = dashboard_output_path(excel_path);
    atomic_write_text(out, build_dashboard_html(dataset, QFileInfo(excel_path).fileName()));
    try {
        // The page refers to the library by its bare file name, so the copy must be in the page's
        // own folder. absolutePath() also gives a usable folder when the workbook path was
        // relative.
        write_dashboard_chart_library(QFileInfo(out).absolutePath());
    } catch (const std::exception &e) {
        // The page still draws its charts when the address can be reached.
        qWarning().noquote() << "The chart library could not be written beside the dashboard:" << e.what();
    }
    return out;
}

// Returns a fresh copy of the page with the library's name, address and hash filled in, while the
// dataset, notice and workbook placeholders are left for build_dashboard_html. The page's script
// draws inside the callback of loadPlotly, which is called with false when neither source loads,
// so the cards and tables appear even without charts.
QString dashboard_html_template() {
    // A raw string: quotes and backslashes of the page are taken as they stand. The text ends at
    // the first closing parenthesis followed by HTML and a quote, so the page must not contain
    // that sequence.
    static const char *const page = R"HTML(<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>QOR Process Dashboard</title>
<style>
:root{--text:#1f2430;--sub:#6b7280;--accent:#a50034;--soft:#fbeaf0;--line:#e3e5ea;--va:#22c55e;--bva:#f59e0b;--nva:#ef4444;--ai:#7c3aed}
*{box-sizing:border-box}
body{margin:0;background:linear-gradient(180deg,#fafbfc,#f4f5f7);color:var(--text);font-family:"Segoe UI","Malgun Gothic","Noto Sans KR",sans-serif}
.wrap{max-width:1680px;margin:0 auto;padding:24px}
.card{background:#fff;border:1px solid var(--line);border-radius:16px;box-shadow:0 4px 16px rgba(31,36,48,.06);padding:20px;margin-bottom:18px}
h1{margin:0 0 10px;font-size:30px;font-weight:900;color:var(--accent)}
.meta{display:flex;flex-wrap:wrap;gap:14px;align-items:center;color:var(--sub)}
.pill{display:inline-block;background:var(--soft);color:var(--accent);border-radius:999px;padding:4px 12px;font-weight:700}
.notice{margin:12px 0 0;padding:10px 14px;border-radius:10px;background:#fef2f2;color:#b91c1c;font-weight:700}
.chart-missing{display:flex;align-items:center;justify-content:center;text-align:center;color:var(--sub);padding:20px}
.kpis{display:grid;grid-template-columns:repeat(5,1fr);gap:14px;margin-bottom:18px}
.kpi{background:#fff;border:1px solid var(--line);border-radius:16px;box-shadow:0 4px 16px rgba(31,36,48,.06);padding:16px;min-height:118px;border-top:4px solid var(--accent)}
.kpi .label{color:var(--sub);font-weight:700}
.kpi .value{font-size:30px;font-weight:900;color:var(--accent);margin-top:6px}
.kpi .sub{color:var(--sub);margin-top:4px}
.row{display:grid;grid-template-columns:1.25fr 1fr;gap:18px}
.row.single{grid-template-columns:1fr}
.panel h2{margin:0;font-size:18px;color:var(--accent)}
.panel p.desc{margin:4px 0 12px;color:var(--sub)}
.chart{min-height:340px}
.chart.donut{min-height:300px}
.lob-cards{display:grid;grid-template-columns:repeat(4,1fr);gap:12px;margin-bottom:14px}
.lob-card{border:1px solid var(--line);border-radius:12px;padding:12px}
.lob-card .value{font-size:24px;font-weight:900;color:var(--accent)}
.lob-card .sub{color:var(--sub)}
table{border-collapse:collapse;width:100%}
th,td{border:1px solid var(--line);padding:6px 8px;text-align:center}
th{background:var(--soft);color:var(--accent)}
.lob-table th.lbl,.lob-table td.lbl{width:58px}
.lob-table.dense th{font-size:10px}
.lob-table.dense td{font-size:11px}
.lob-table.dense th.lbl,.lob-table.dense td.lbl{width:48px}
.lob-table.dense th.rot div{transform:rotate(-90deg);white-space:nowrap;overflow:hidden;text-overflow:ellipsis;width:108px;height:108px;line-height:108px}
td.marked{background:#f4f5f7}
.unit-cards{display:grid;grid-template-columns:repeat(2,1fr);gap:14px}
.unit-card{border:1px solid var(--line);border-radius:12px;padding:14px}
.unit-card .lines{text-align:right;color:var(--sub)}
.bar{display:flex;height:14px;border-radius:7px;overflow:hidden;background:var(--line);margin:8px 0}
.boxes{display:grid;grid-template-columns:repeat(4,1fr);gap:8px}
.boxes div{border:1px solid var(--line);border-radius:8px;padding:6px;text-align:center}
.scroll{overflow:auto;max-height:640px}
.scroll table{min-width:980px}
.scroll thead th{position:sticky;top:0}
.yes{background:#7c3aed;color:#fff;border-radius:999px;padding:2px 10px}
.no{background:#94a3b8;color:#fff;border-radius:999px;padding:2px 10px}
#aiUnit{min-width:240px}
#aiFrame{width:100%;min-height:920px;border:1px solid var(--line);border-radius:12px}
@media (max-width:1280px){.kpis{grid-template-columns:repeat(3,1fr)}.row{grid-template-columns:1fr}.unit-cards{grid-template-columns:1fr}}
@media (max-width:760px){.kpis{grid-template-columns:repeat(2,1fr)}.lob-cards{grid-template-columns:repeat(2,1fr)}.boxes{grid-template-columns:repeat(2,1fr)}}
</style>
</head>
<body>
<div class="wrap">
<div class="card">
<h1>QOR Process Dashboard</h1>
<div class="meta"><span class="pill">프로젝트 전체 요약</span><span>생성 시각: <b id="generatedAt">-</b></span><span>원본 Excel: <b>__QOR_SOURCE_EXCEL__</b></span></div>
<p class="notice" id="chartsUnavailable" role="alert" hidden></p>
</div>
<div class="kpis" id="kpis"></div>
<div class="row">
<div class="card panel"><h2>유닛별 시간 분해</h2><p class="desc">프로젝트 전체 유닛의 VA, BVA, NVA 시간을 비교합니다.</p><div class="chart" id="chartBreakdown"></div></div>
<div class="card panel"><h2>시간 구성 비율</h2><p class="desc">프로젝트 전체 기준 VA, BVA, NVA 구성 비율입니다.</p><div class="chart donut" id="chartDonut"></div></div>
</div>
<div class="row">
<div class="card panel"><h2>평균 CT vs 목표 CT</h2><p class="desc">각 유닛의 평균 Cycle Time과 목표 Cycle Time을 비교합니다.</p><div class="chart" id="chartCt"></div></div>
<div class="card panel"><h2>유닛별 UPH 비교</h2><p class="desc">유닛별 생산성을 UPH 기준으로 비교합니다. 이 UPH는 3600 / 평균 CT이며 회수율을 적용하지 않습니다(LOB 분석결과의 UPH는 회수율 적용).</p><div class="chart" id="chartUph"></div></div>
</div>
<div class="row single">
<div class="card panel"><h2>개선 우선순위 맵</h2><p class="desc">평균 CT와 NVA 비율이 동시에 높은 유닛을 확인합니다.</p><div class="chart" id="chartMap"></div></div>
</div>
<div class="card panel"><h2>LOB 분석결과</h2><p class="desc">프로젝트 전체 유닛 기준 LOB 지표, 공정별 표, LOB Time 그래프입니다.</p>
<p class="desc" id="lobFilterNote" hidden></p>
<div class="lob-cards" id="lobCards"></div>
<div style="overflow:auto"><table class="lob-table" id="lobTable"></table></div>
<div id="chartLob" style="min-height:500px"></div>
</div>
<div class="card panel"><h2>Unit별 LOB 상세</h2><p class="desc">각 유닛의 VA, BVA, NVA, Total 시간을 카드로 정리합니다.</p><div class="unit-cards" id="lobUnitCards"></div></div>
<div class="card panel"><h2>유닛별 공정 요약 표</h2><p class="desc">프로젝트 전체 유닛의 핵심 지표를 한 표에서 확인합니다.</p>
<div class="scroll"><table id="unitTable"><thead><tr><th>유닛</th><th>동영상</th><th>세그먼트 수</th><th>사이클 수</th><th>총 시간(s)</th><th>평균 CT(s)</th><th>UPH</th><th>VA%</th><th>BVA%</th><th>NVA%</th><th>AI 리포트</th></tr></thead><tbody></tbody></table></div>
</div>
<div class="card panel"><h2>Unit별 AI 리포트</h2><p class="desc">저장된 유닛별 AI 리포트를 바로 확인할 수 있습니다.</p>
<label for="aiUnit">분석 유닛</label> <select id="aiUnit"></select>
<p id="aiEmpty" class="desc"></p>
<iframe id="aiFrame" sandbox loading="lazy" title="AI report"></iframe>
</div>
</div>
<script>
// The chart library: the copy written beside this page, else the same file
// from the address. Browsers check an integrity value only for pages served
// over http(s) (a page opened from disk could never load a checked file), so
// the local copy is checked there and loaded as it is from disk.
function loadPlotly(done) {
  if (window.Plotly) { done(true); return; }
  const web = location.protocol === "http:" || location.protocol === "https:";
  const sources = [{src: "__PLOTLY_FILE__", checked: web}, {src: "__PLOTLY_URL__", checked: true}];
  (function next(i) {
    if (i >= sources.length) { done(false); return; }
    const s = document.createElement("script");
    s.src = sources[i].src;
    if (sources[i].checked) { s.integrity = "__PLOTLY_INTEGRITY__"; s.crossOrigin = "anonymous"; }
    s.onload = () => { if (window.Plotly) done(true); else next(i + 1); };
    s.onerror = () => { s.remove(); next(i + 1); };
    document.head.appendChild(s);
  })(0);
}
loadPlotly(function (chartsLoaded) {
const CHARTS_UNAVAILABLE = __QOR_CHARTS_UNAVAILABLE__;
if (!chartsLoaded) {
  const note = document.getElementById("chartsUnavailable");
  note.textContent = CHARTS_UNAVAILABLE;
  note.hidden = false;
}
// Without the library every chart area says why it stays empty.
function plot(id, traces, chartLayout, config) {
  if (chartsLoaded) { Plotly.newPlot(id, traces, chartLayout, config); return; }
  const box = document.getElementById(id);
  box.classList.add("chart-missing");
  box.textContent = CHARTS_UNAVAILABLE;
}
const DATA = __QOR_DASHBOARD_DATA__;
const units = Array.isArray(DATA.units) ? DATA.units : [];
const totals = DATA.totals || {};
const overall = (DATA.lob && DATA.lob.overall) || {};
const reports = Array.isArray(DATA.ai_reports) ? DATA.ai_reports : [];
const C = {va: "#22c55e", bva: "#f59e0b", nva: "#ef4444"};
function esc(s) { return String(s == null ? "" : s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;"); }
// Plotly reads its texts as a small HTML subset (<b>, <br>, <a>): names go in
// escaped so that a chart shows them as typed.
function plotText(s) { return String(s == null ? "" : s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;"); }
function num(v, d) { return Number(v || 0).toLocaleString("ko-KR", {minimumFractionDigits: d, maximumFractionDigits: d}); }
function int(v) { return Number(v || 0).toLocaleString("ko-KR"); }
function layout(extra) {
  return Object.assign({paper_bgcolor: "#fff", plot_bgcolor: "#fff",
    font: {family: "Segoe UI, Malgun Gothic, Noto Sans KR, sans-serif", color: "#1f2430"},
    margin: {l: 56, r: 20, t: 24, b: 52}, legend: {orientation: "h", y: -0.18}}, extra || {});
}
const CFG = {displayModeBar: false, responsive: true};
document.getElementById("generatedAt").textContent = DATA.generated_at || "-";
(function kpis() {
  const sum = (totals.va || 0) + (totals.bva || 0) + (totals.nva || 0);
  const cards = [
    ["전체 유닛 수", int(totals.units), int(totals.videos) + "개 동영상", "#a50034"],
    ["평균 Cycle Time", num(totals.avg_ct, 2) + "s", "프로젝트 평균", "#0ea5a4"],
    ["최고 UPH", num(totals.best_uph, 1), "가장 빠른 유닛 기준 · 회수율 미적용", "#2563eb"],
    ["VA 비율", num(totals.va_ratio, 1) + "%", "BVA " + num(totals.bva_ratio, 1) + "% / NVA " + num(totals.nva_ratio, 1) + "%", "#16a34a"],
    ["총 분석 시간", num(sum, 2) + "s", "VA + BVA + NVA 합계", "#f59e0b"]];
  document.getElementById("kpis").innerHTML = cards.map(c => '<div class="kpi" style="border-top-color:' + c[3] + '"><div class="label">' + c[0] +
    '</div><div class="value">' + c[1] + '</div>' + (c[2] ? '<div class="sub">' + c[2] + '</div>' : '') + '</div>').join("");
})();
const names = units.map(u => plotText(u.unit));
plot("chartBreakdown", [
  {type: "bar", name: "VA", x: names, y: units.map(u => u.va_time), marker: {color: C.va}},
  {type: "bar", name: "BVA", x: names, y: units.map(u => u.bva_time), marker: {color: C.bva}},
  {type: "bar", name: "NVA", x: names, y: units.map(u => u.nva_time), marker: {color: C.nva}}],
  layout({barmode: "stack", yaxis: {title: "Time (s)", gridcolor: "#e3e5ea"}, xaxis: {tickangle: -20}}), CFG);
plot("chartDonut", [{type: "pie", hole: 0.58, sort: false, labels: ["VA", "BVA", "NVA"],
  values: [totals.va || 0, totals.bva || 0, totals.nva || 0], textinfo: "label+percent",
  marker: {colors: [C.va, C.bva, C.nva]}}], layout({showlegend: true, margin: {l: 20, r: 20, t: 10, b: 10}}), CFG);
plot("chartCt", [
  {type: "bar", name: "평균 CT", x: names, y: units.map(u => u.avg_cycle_time), marker: {color: "#a50034"}},
  {type: "bar", name: "목표 CT", x: names, y: units.map(u => u.target_cycle_time), marker: {color: "#f59e0b"}}],
  layout({barmode: "group", yaxis: {title: "Seconds", gridcolor: "#e3e5ea"}, xaxis: {tickangle: -20}}), CFG);
plot("chartUph", [{type: "bar", orientation: "h", y: names, x: units.map(u => u.uph), marker: {color: "#c2185b"},
  text: units.map(u => num(u.uph, 1) + " UPH"), textposition: "outside", cliponaxis: false}],
  layout({xaxis: {title: "UPH", gridcolor: "#e3e5ea"}, margin: {l: 90, r: 40, t: 20, b: 40}}), CFG);
plot("chartMap", [{type: "scatter", mode: "markers+text", x: units.map(u => u.avg_cycle_time), y: units.map(u => u.nva_ratio),
  text: names, textposition: "top center", customdata: units.map(u => [u.uph, u.segment_count]),
  marker: {size: units.map(u => Math.min(38, Math.max(14, 2 * (u.segment_count || 0)))), color: "#a50034", opacity: 0.82, line: {color: "#fff", width: 1.5}},
  hovertemplate: "<b>%{text}</b><br>Avg CT: %{x:.2f}s<br>NVA: %{y:.1f}%<br>UPH: %{customdata[0]:.1f}<br>Segments: %{customdata[1]}<extra></extra>"}],
  layout({xaxis: {title: "Average Cycle Time (s)", gridcolor: "#e3e5ea"}, yaxis: {title: "NVA Ratio (%)", gridcolor: "#e3e5ea"}}), CFG);
const rows = Array.isArray(overall.rows) ? overall.rows : [];
const maxTotal = rows.reduce((m, r) => Math.max(m, Number(r.total || 0)), 0);
(function lobCards() {
  const count = overall.unit_count ? overall.unit_count : rows.length;
  const rate = Number(overall.recovery_rate || 0);
  const rateText = Number.isInteger(rate) ? String(rate) : rate.toFixed(1);
  const cards = [["공정", int(count) + "개", ""], ["LB", num(overall.lob_percent, 1) + "%", ""],
    ["T/Time", num(overall.t_time, 1) + "초", ""], ["UPH", num(overall.uph, 0) + "대", "(효율 " + rateText + "% 기준)"]];
  // The LOB tab's filter is not applied here (all units count), while the
  // workbook's LOB sheet shows only the units it selects: say which.
  const filters = (DATA.lob && DATA.lob.filters) || {};
  const levels = [["line", "라인"], ["model", "모델"], ["section", "구간"]];
  if (levels.some(l => Array.isArray(filters[l[0]]) && filters[l[0]].length)) {
    const note = document.getElementById("lobFilterNote");
    note.textContent = "LOB 탭의 필터(" + levels.map(l => l[1] + ": " +
      (Array.isArray(filters[l[0]]) && filters[l[0]].length ? filters[l[0]].join(", ") : "전체")).join(" · ") +
      ")는 여기에 적용되지 않았습니다. Excel의 LOB Analysis 시트는 이 필터가 고른 공정만 보여 줍니다.";
    note.hidden = false;
  }
  document.getElementById("lobCards").innerHTML = cards.map(c => '<div class="lob-card"><div class="label">' + c[0] + '</div><div class="value">' + c[1] + '</div>' +
    (c[2] ? '<div class="sub">' + c[2] + '</div>' : '') + '</div>').join("");
})();
(function lobTable() {
  const table = document.getElementById("lobTable");
  const dense = rows.length > 24;
  if (dense) table.classList.add("dense");
  let marked = rows.findIndex(r => overall.bottleneck_unit && r.label === overall.bottleneck_unit);
  if (marked < 0 && rows.length) marked = rows.reduce((best, r, i) => Number(r.total || 0) < Number(rows[best].total || 0) ? i : best, 0);
  let html = '<tr><th class="lbl">구분</th>' + rows.map(r => '<th class="' + (dense ? "rot" : "") + '" title="' + esc(r.label) + '"><div>' + (r.label ? esc(r.label) : "-") + '</div></th>').join("") + '</tr>';
  [["합계", "total"], ["VA", "VA"], ["BVA", "BVA"], ["NVA", "NVA"]].forEach(b => {
    html += '<tr><td class="lbl">' + b[0] + '</td>' + rows.map((r, i) => '<td' + (i === marked ? ' class="marked"' : '') + '>' + num(r[b[1]], 1) + '</td>').join("") + '</tr>';
  });
  table.innerHTML = html;
})();
(function lobChart() {
  const top = maxTotal > 0 ? maxTotal * 1.12 : 1;
  const x = rows.map((r, i) => i);
  const shapes = [], annotations = rows.map((r, i) => ({x: i, y: Math.min(top, Number(r.total || 0) + Math.max(0.3, 0.06 * maxTotal)), text: num(r.total, 1) + "s",
    showarrow: false, font: {size: 13, color: "#1f2a44"}}));
  if (maxTotal > 0) {
    shapes.push({type: "line", xref: "paper", x0: 0, x1: 1, y0: maxTotal, y1: maxTotal, line: {color: "#ef4444", width: 2, dash: "dash"}});
    annotations.push({xref: "paper", x: 0, xanchor: "left", y: maxTotal, yanchor: "bottom", text: num(maxTotal, 1), showarrow: false, font: {color: "#ef4444", size: 13}});
  }
  plot("chartLob", [
    {type: "bar", name: "VA", x: x, y: rows.map(r => r.VA), marker: {color: C.va}},
    {type: "bar", name: "BVA", x: x, y: rows.map(r => r.BVA), marker: {color: C.bva}},
    {type: "bar", name: "NVA", x: x, y: rows.map(r => r.NVA), marker: {color: C.nva}}],
    layout({barmode: "stack", bargap: 0.28, margin: {l: 60, r: 24, t: 46, b: 94}, shapes: shapes, annotations: annotations,
      xaxis: {tickmode: "array", tickvals: x, ticktext: rows.map(r => plotText(r.label)), tickangle: -35, tickfont: {size: 11}, automargin: true, showline: true, linecolor: "#111827", linewidth: 2},
      yaxis: {title: "LOB Time (s)", range: [0, top], gridcolor: "#e3e5ea"}}), CFG);
})();
(function lobUnitCards() {
  const box = document.getElementById("lobUnitCards");
  if (!rows.length) { box.innerHTML = '<div class="unit-card"><b>LOB 데이터 없음</b><p class="desc">프로젝트에서 불러온 LOB 데이터가 없습니다.</p></div>'; return; }
  box.innerHTML = rows.map(r => {
    const total = Number(r.total || 0), base = total === 0 ? 1 : total;
    const share = v => (Number(v || 0) / base * 100).toFixed(1);
    return '<div class="unit-card"><b>' + (r.label ? esc(r.label) : "-") + '</b><div class="lines"><div>Total ' + num(total, 1) + 's</div><div>밸런스 ' +
      num(maxTotal > 0 ? total / maxTotal * 100 : 0, 1) + '%</div><div>병목 여부 ' + (r.label === overall.bottleneck_unit ? "YES" : "NO") + '</div></div>' +
      '<div class="bar"><div style="width:' + share(r.VA) + '%;background:' + C.va + '"></div><div style="width:' + share(r.BVA) + '%;background:' + C.bva +
      '"></div><div style="width:' + share(r.NVA) + '%;background:' + C.nva + '"></div></div><div class="boxes"><div>VA<br>' + num(r.VA, 1) + 's</div><div>BVA<br>' +
      num(r.BVA, 1) + 's</div><div>NVA<br>' + num(r.NVA, 1) + 's</div><div>Total<br>' + num(total, 1) + 's</div></div></div>';
  }).join("");
})();
(function aiReports() {
  const select = document.getElementById("aiUnit"), frame = document.getElementById("aiFrame"), note = document.getElementById("aiEmpty");
  function show() {
    const entry = reports.find(r => r.unit === select.value);
    if (!entry || !entry.html) { frame.style.display = "none"; note.textContent = "선택한 유닛의 AI 리포트가 없습니다."; return; }
    note.textContent = ""; frame.style.display = ""; frame.srcdoc = entry.html;
  }
  if (!reports.length) { frame.style.display = "none"; note.textContent = "AI 리포트가 없습니다."; return; }
  select.innerHTML = reports.map(r => '<option value="' + esc(r.unit) + '">' + esc(r.unit) + '</option>').join("");
  select.selectedIndex = 0;
  select.addEventListener("change", show);
  show();
})();
document.querySelector("#unitTable tbody").innerHTML = units.map(u => '<tr><td><b>' + esc(u.unit) + '</b></td><td title="' + esc(u.video_path) + '">' +
  (u.video_name ? esc(u.video_name) : "-") + '</td><td>' + int(u.segment_count) + '</td><td>' + int(u.cycle_count) + '</td><td>' + num(u.total_time, 2) +
  '</td><td>' + num(u.avg_cycle_time, 2) + '</td><td>' + num(u.uph, 1) + '</td><td>' + num(u.va_ratio, 1) + '%</td><td>' + num(u.bva_ratio, 1) +
  '%</td><td>' + num(u.nva_ratio, 1) + '%</td><td>' + (u.has_ai_report ? '<span class="yes">YES</span>' : '<span class="no">NO</span>') + '</td></tr>').join("");
});
</script>
</body>
</html>
)HTML";
    // The literal's bytes are read as UTF-8, so the Korean text comes out right only if the
    // compiler stores narrow strings in that encoding.
    QString t = QString::fromUtf8(page);
    // These three values go unescaped between double quotes in the script, so the constants must
    // not contain quotes or backslashes.
    t.replace(QStringLiteral("__PLOTLY_FILE__"), QString::fromLatin1(kPlotlyFileName));
    t.replace(QStringLiteral("__PLOTLY_URL__"), QString::fromLatin1(kPlotlyScriptUrl));
    t.replace(QStringLiteral("__PLOTLY_INTEGRITY__"), QString::fromLatin1(kPlotlyIntegrity));
    return t;
}

} // namespace qor
