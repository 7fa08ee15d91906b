// The written dashboard opened by a real browser without network access:
// headless Chromium loads the page from a local web server (the browser checks
// the chart library's integrity hash) or straight from disk, and the DOM after
// the page's script ran shows every card, chart and table without script
// errors; without the chart library the page says so in the export's language.
#include "app/i18n.h"
#include "app/services/dashboard_page.h"
#include "app/services/lob_service.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QFileInfo>
#include "test_support.h"

using namespace qor;

namespace {

// Put before every other script of the page: records script errors and
// failed loads (the capture phase sees resource errors too) and any message
// a framed document posts.
const char *kProbe =
    "<script>addEventListener('error',function(e){var d=document.documentElement;"
    "d.setAttribute('data-errors',(d.getAttribute('data-errors')||'')+(e.message||('load failed: '+(e.target&&e.target.src)))+'|')},true);"
    "addEventListener('message',function(e){document.documentElement.setAttribute('data-message',String(e.data))});</script>";

WorkRow row(int cycle, double start, double interval, const char *type) {
    WorkRow r;
    r.valid = true;
    r.unit = QStringLiteral("u");
    r.cycle = cycle;
    r.start = start;
    r.interval = interval;
    r.end = start + interval;
    r.type = QString::fromLatin1(type);
    return r;
}

// A local web server over `folder`; its request log is on stderr.
class WebServer {
public:
    explicit WebServer(const QString &folder) {
        p_.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("--bind"),
                  QStringLiteral("127.0.0.1"), QStringLiteral("-d"), folder, QStringLiteral("0")});
        static const QRegularExpression port_re(QStringLiteral("port (\\d+)"));
        QDeadlineTimer limit(30000);
        while (!limit.hasExpired() && p_.state() != QProcess::NotRunning) {
            p_.waitForReadyRead(500);
            out_ += QString::fromUtf8(p_.readAllStandardOutput());
            const auto m = port_re.match(out_);
            if (m.hasMatch()) {
                port = m.captured(1).toInt();
                break;
            }
        }
    }
    // Stops the server and returns its request log.
    QString stop() {
        p_.terminate();
        p_.waitForFinished(30000);
        return QString::fromUtf8(p_.readAllStandardError());
    }
    ~WebServer() {
        if (p_.state() != QProcess::NotRunning) stop();
    }
    int port = 0;

private:
    QProcess p_;
    QString out_;
};

QString chromium_program() {
    for (const char *name : {"chromium", "chromium-browser"}) {
        const QString p = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!p.isEmpty()) return p;
    }
    return QString();
}

// The DOM after the page's scripts ran. No host name resolves, so nothing
// comes from the internet.
QString render(const QString &program, const QTemporaryDir &dir, const QString &url) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    p.setProcessEnvironment(env);
    // A tall window puts the lazily loaded report frame in view.
    p.start(program, {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                      QStringLiteral("--no-first-run"), QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"),
                      QStringLiteral("--user-data-dir=") + dir.filePath(QStringLiteral("chromium-profile")),
                      QStringLiteral("--window-size=1600,9000"), QStringLiteral("--virtual-time-budget=15000"),
                      QStringLiteral("--dump-dom"), url});
    EXPECT_TRUE(p.waitForFinished(180000)) << "Chromium did not finish";
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().right(2000).toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The page's sections in document order, by id.
const char *const kSections[] = {"kpis",     "chartBreakdown", "chartDonut", "chartCt",      "chartUph",
                                 "chartMap", "lobCards",       "lobTable",   "chartLob",     "lobUnitCards",
                                 "unitTable", "aiUnit"};

// The markup from the opening tag of the section `id` to the next section.
QString section(const QString &dom, const char *id) {
    const qsizetype at = dom.indexOf(QStringLiteral("id=\"%1\"").arg(QLatin1String(id)));
    if (at < 0) return QString();
    const qsizetype open = dom.lastIndexOf(QLatin1Char('<'), at);
    qsizetype end = dom.size();
    for (size_t i = 0; i + 1 < std::size(kSections); ++i)
        if (qstrcmp(kSections[i], id) == 0) {
            const qsizetype next = dom.indexOf(QStringLiteral("id=\"%1\"").arg(QLatin1String(kSections[i + 1])), at);
            if (next > at) end = dom.lastIndexOf(QLatin1Char('<'), next);
        }
    return dom.mid(open, end - open);
}

// The DOM without the page's own script, whose text holds markup pieces.
QString without_page_script(QString dom) {
    const qsizetype data = dom.indexOf(QStringLiteral("const DATA = "));
    if (data < 0) return dom;
    const qsizetype open = dom.lastIndexOf(QStringLiteral("<script>"), data);
    const qsizetype close = dom.indexOf(QStringLiteral("</script>"), data);
    if (open < 0 || close < 0) return dom;
    return dom.remove(open, close + 9 - open);
}

// Puts the error probe before every other script of the written page.
void add_probe(const QString &page_path) {
    QFile page_file(page_path);
    ASSERT_TRUE(page_file.open(QIODevice::ReadOnly));
    QString page = QString::fromUtf8(page_file.readAll());
    page_file.close();
    page.replace(QStringLiteral("<meta charset=\"utf-8\">"),
                 QStringLiteral("<meta charset=\"utf-8\">") + QString::fromLatin1(kProbe));
    ASSERT_TRUE(page.contains(QString::fromLatin1(kProbe)));
    ASSERT_TRUE(page_file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    page_file.write(page.toUtf8());
}

const char *const kCharts[] = {"chartBreakdown", "chartDonut", "chartCt", "chartUph", "chartMap", "chartLob"};

bool drawn_by_plotly(const QString &dom, const char *id) {
    const QString chart = section(dom, id);
    const qsizetype open_end = chart.indexOf(QLatin1Char('>'));
    return chart.left(open_end).contains(QStringLiteral("js-plotly-plot")) &&
           chart.contains(QStringLiteral("class=\"main-svg\""));
}

struct LanguageGuard {
    explicit LanguageGuard(const QString &word) : before(i18n::current_language()) { i18n::set_language(word); }
    ~LanguageGuard() { i18n::set_language(before); }
    QString before;
};

} // namespace

TEST(DashboardRender, ChromiumDrawsEveryPartWithoutScriptErrors) {
    const QString chromium = chromium_program();
    if (chromium.isEmpty()) GTEST_SKIP() << "Chromium is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    const QString hostile = QStringLiteral("</script><b>&");
    UnitStore store;
    store.unit_order = {hostile, QStringLiteral("Weld")};
    store.units.insert(hostile, {row(1, 0, 3, "VA"), row(1, 3, 1.5, "BVA"), row(2, 4.5, 2, "NVA"), row(2, 6.5, 2.5, "VA")});
    store.units.insert(QStringLiteral("Weld"), {row(1, 0, 6, "VA")});
    store.Video_paths.insert(QStringLiteral("Weld"), QStringLiteral("/videos/weld.mp4"));
    // Model output: a picture (loads inside the sandbox) and a script (must not run).
    store.ai_reports.insert(hostile, QStringLiteral("<h1>Report</h1><img src=\"/report-picture.png\">"
                                                    "<script>parent.postMessage('report script ran','*');"
                                                    "fetch('/report-script-ran')</script>"));
    store.ai_report_order = {hostile};
    LobSummaryRows lob_rows = {{hostile, 9.0, 5.5, 1.5, 2.0}, {QStringLiteral("Weld"), 6.0, 6.0, 0.0, 0.0}};
    const ojson lob = LobStateService::build_dashboard_overall(store.unit_order, lob_rows, QVariant(90.0));
    const ojson data = dashboard_dataset(store, lob, QStringLiteral("2026-01-02 03:04:05"));

    const QString excel = dir.filePath(QStringLiteral("line.xlsx"));
    const QString page_path = write_dashboard_page(excel, data);
    add_probe(page_path);

    WebServer server(dir.path());
    ASSERT_GT(server.port, 0) << "the local web server did not start";
    const QString rendered =
        render(chromium, dir, QStringLiteral("http://127.0.0.1:%1/line_dashboard.html").arg(server.port));
    const QString log = server.stop();
    ASSERT_TRUE(rendered.contains(QStringLiteral("</html>"))) << rendered.left(500).toStdString();
    const QString dom = without_page_script(rendered);
    ASSERT_LT(dom.size(), rendered.size());

    // No script error and no failed load (the integrity check included).
    static const QRegularExpression errors(QStringLiteral("data-errors=\"([^\"]*)\""));
    const auto err = errors.match(dom);
    EXPECT_FALSE(err.hasMatch()) << err.captured(1).toStdString();
    // The library came from the page's folder, checked against its hash.
    EXPECT_TRUE(log.contains(QStringLiteral("\"GET /%1 HTTP/1.1\" 200").arg(QLatin1String(kPlotlyFileName))))
        << log.toStdString();
    EXPECT_FALSE(dom.contains(QStringLiteral("chart-missing\""))) << "a chart area says the library is missing";

    // Header and KPI cards.
    EXPECT_TRUE(dom.contains(QStringLiteral("<b id=\"generatedAt\">2026-01-02 03:04:05</b>")));
    EXPECT_TRUE(dom.contains(QStringLiteral("<b>line.xlsx</b>")));
    EXPECT_EQ(section(dom, "kpis").count(QStringLiteral("<div class=\"kpi\"")), 5);
    EXPECT_TRUE(dom.contains(QStringLiteral("<div class=\"label\">총 분석 시간</div><div class=\"value\">15.00s</div>")));

    // Every chart drawn by Plotly, with its bars or markers.
    for (const char *id : kCharts) EXPECT_TRUE(drawn_by_plotly(dom, id)) << id;
    EXPECT_TRUE(section(dom, "chartBreakdown").contains(QStringLiteral("class=\"point\"")));
    // Chart texts show the name as typed: Plotly's markup subset does not
    // turn its "<b>" into bold text.
    for (const char *id : {"chartBreakdown", "chartCt", "chartUph", "chartMap", "chartLob"}) {
        SCOPED_TRACE(id);
        const QString chart = section(dom, id);
        EXPECT_TRUE(chart.contains(QStringLiteral(">&lt;/script&gt;&lt;b&gt;&amp;</text>")));
        EXPECT_FALSE(chart.contains(QStringLiteral("font-weight:bold")));
    }
    EXPECT_TRUE(section(dom, "chartDonut").contains(QStringLiteral("class=\"slice\"")));
    // The LOB chart's bar totals and its dashed largest-total line label.
    const QString lob_chart = section(dom, "chartLob");
    EXPECT_TRUE(lob_chart.contains(QStringLiteral(">9.0s<")));
    EXPECT_TRUE(lob_chart.contains(QStringLiteral(">6.0s<")));

    // LOB cards, table and unit cards.
    EXPECT_TRUE(dom.contains(QStringLiteral("<div class=\"value\">2개</div>")));
    EXPECT_TRUE(dom.contains(QStringLiteral("(효율 90% 기준)")));
    const QString lob_table = section(dom, "lobTable");
    EXPECT_TRUE(lob_table.contains(QStringLiteral("<td class=\"lbl\">합계</td>")));
    EXPECT_EQ(section(dom, "lobUnitCards").count(QStringLiteral("<div class=\"unit-card\">")), 2);
    EXPECT_TRUE(dom.contains(QStringLiteral("병목 여부 YES")));

    // Unit table: the hostile name only as text.
    EXPECT_EQ(section(dom, "unitTable").count(QStringLiteral("<tr><td><b>")), 2);
    EXPECT_TRUE(dom.contains(QStringLiteral("<td><b>&lt;/script&gt;&lt;b&gt;&amp;</b></td>")));
    EXPECT_FALSE(dom.contains(hostile));
    EXPECT_TRUE(dom.contains(QStringLiteral("<span class=\"yes\">YES</span>")));
    EXPECT_TRUE(dom.contains(QStringLiteral("title=\"/videos/weld.mp4\">weld.mp4</td>")));

    // The report: listed, shown in the frame (its picture was fetched), its
    // script kept from running by the sandbox.
    EXPECT_TRUE(dom.contains(QStringLiteral("<option value=\"&lt;/script&gt;&lt;b&gt;&amp;\">")));
    EXPECT_TRUE(dom.contains(QStringLiteral("<iframe id=\"aiFrame\" sandbox=\"\"")));
    EXPECT_TRUE(log.contains(QStringLiteral("GET /report-picture.png"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("/report-script-ran")));
    EXPECT_FALSE(dom.contains(QStringLiteral("data-message=")));
}

// Opened from disk with no network: the charts come from the library file
// the export put beside the page. Without that file (and without the
// internet) the page says, in its own language (Korean, whatever the
// program's), that its charts could not be loaded, and shows everything else.
TEST(DashboardRender, OfflineFromDiskChartsComeFromTheFileBesideThePage) {
    const QString chromium = chromium_program();
    if (chromium.isEmpty()) GTEST_SKIP() << "Chromium is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    UnitStore store;
    store.unit_order = {QStringLiteral("Press")};
    store.units.insert(QStringLiteral("Press"), {row(1, 0, 3, "VA"), row(1, 3, 1, "NVA")});
    const ojson lob = LobStateService::build_dashboard_overall(store.unit_order, {{QStringLiteral("Press"), 4.0, 3.0, 0.0, 1.0}});
    const ojson data = dashboard_dataset(store, lob, QStringLiteral("2026-01-02 03:04:05"));

    QString page_path;
    {
        LanguageGuard english(i18n::kEnglish);
        page_path = write_dashboard_page(dir.filePath(QStringLiteral("line.xlsx")), data);
    }
    add_probe(page_path);
    const QString library = dir.filePath(QString::fromLatin1(kPlotlyFileName));
    ASSERT_TRUE(QFileInfo(library).isFile());
    const QString url = QUrl::fromLocalFile(page_path).toString();
    {
        const QString dom = without_page_script(render(chromium, dir, url));
        ASSERT_TRUE(dom.contains(QStringLiteral("</html>")));
        static const QRegularExpression errors(QStringLiteral("data-errors=\"([^\"]*)\""));
        const auto err = errors.match(dom);
        EXPECT_FALSE(err.hasMatch()) << err.captured(1).toStdString();
        for (const char *id : kCharts) EXPECT_TRUE(drawn_by_plotly(dom, id)) << id;
        EXPECT_TRUE(dom.contains(QStringLiteral("id=\"chartsUnavailable\" role=\"alert\" hidden")));
    }

    // Neither the file nor the address: the note, in the page's Korean although
    // the export ran in English, and the rest.
    ASSERT_TRUE(QFile::remove(library));
    const QString dom = without_page_script(render(chromium, dir, url));
    ASSERT_TRUE(dom.contains(QStringLiteral("</html>")));
    const QString note = i18n::tr_ui_in(i18n::kKorean, QStringLiteral("dashboard_charts_unavailable"), std::nullopt,
                                        {{QStringLiteral("name"), QString::fromLatin1(kPlotlyFileName)}});
    ASSERT_TRUE(note.startsWith(QStringLiteral("차트를 불러오지 못했습니다"))) << note.toStdString();
    EXPECT_TRUE(dom.contains(QStringLiteral("role=\"alert\">%1</p>").arg(note))) << section(dom, "kpis").toStdString();
    for (const char *id : kCharts) {
        SCOPED_TRACE(id);
        const QString chart = section(dom, id);
        EXPECT_FALSE(drawn_by_plotly(dom, id));
        EXPECT_TRUE(chart.left(chart.indexOf(QLatin1Char('>'))).contains(QStringLiteral("chart-missing")));
        EXPECT_TRUE(chart.contains(QStringLiteral(">%1</div>").arg(note))) << chart.toStdString();
    }
    EXPECT_EQ(section(dom, "kpis").count(QStringLiteral("<div class=\"kpi\"")), 5);
    EXPECT_TRUE(section(dom, "lobTable").contains(QStringLiteral("<td class=\"lbl\">합계</td>")));
    EXPECT_TRUE(dom.contains(QStringLiteral("<td><b>Press</b></td>")));
}

// The page is written in Korean; its notice for charts that cannot be loaded
// is too, whatever language the program runs in.
TEST(DashboardPage, ChartsNoticeIsInThePagesLanguage) {
    const QString korean = serialize_dashboard_dataset(ojson(
        i18n::tr_ui_in(i18n::kKorean, QStringLiteral("dashboard_charts_unavailable"), std::nullopt,
                       {{QStringLiteral("name"), QString::fromLatin1(kPlotlyFileName)}})
            .toStdString()));
    for (const QString &language : i18n::languages()) {
        LanguageGuard guard(language);
        const QString page = build_dashboard_html(ojson::object(), QStringLiteral("line.xlsx"));
        EXPECT_TRUE(page.contains(QStringLiteral("<html lang=\"ko\">")));
        EXPECT_TRUE(page.contains(QStringLiteral("const CHARTS_UNAVAILABLE = ") + korean + QLatin1Char(';')))
            << language.toStdString();
    }
}
