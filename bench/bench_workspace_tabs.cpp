// Everyday actions of the shown window on a big project (200 units of 500
// work rows, one of them in the work table): the first AI Analysis tab, the
// switches back and forth between Analysis and AI Analysis, a language
// switch and the first Line Settings tab. Each action is started from the
// event loop while a 5 ms timer of the window measures how long the loop goes
// without turning, until the action and whatever it posted has run (the loop
// turns freely again for a while). The baseline, interleaved with the
// actions, is the same wait with no action: what the meter reads on this
// machine when nothing is asked of the window. The goal is no gap over
// 100 ms, printed at the end per action with "met" or "NOT met".
#include "app/paths.h"
#include "app/ui/analysis_tabs.h"
#include "app/ui/prompter.h"
#include "main/cwidget.h"

#include "bench_stall_meter.h"
#include "bench_support.h"
#include "bench_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <clocale>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

constexpr int kUnits = 200;
constexpr int kRowsPerUnit = 500;
constexpr double kGoalMs = 100.0;

struct Figure {
    double longest_gap_ms = 0.0;
    double total_ms = 0.0;
    int runs = 0;
};
std::map<std::string, Figure> g_figures;
std::vector<std::string> g_order;

void fill_units(CWidget &w) {
    for (int u = 0; u < kUnits; ++u) {
        const QString name = QStringLiteral("Unit %1").arg(u);
        w.units.insert(name, qorbench::synthetic_rows(name, u, kRowsPerUnit, 10, QStringLiteral("Assembly step element"),
                                                      QStringLiteral("Reach and grasp")));
        w.unit_order.push_back(name);
        w.Video_paths.insert(name, QString());
        w.Video_rotations.insert(name, 0);
    }
    w.current_unit = w.unit_order.front();
}

void record(const std::string &what, double gap, double total) {
    if (!g_figures.count(what)) g_order.push_back(what);
    Figure &f = g_figures[what];
    f.longest_gap_ms = std::max(f.longest_gap_ms, gap);
    f.total_ms += total;
    ++f.runs;
}

void measure(const std::string &what, const std::function<void()> &action) {
    const qorbench::Stall s = qorbench::measure_stall(action);
    record(what, s.longest_gap_ms, s.settled_ms);
    // The baseline: the same wait with nothing asked.
    const qorbench::Stall idle = qorbench::measure_stall({});
    record("(idle baseline)", idle.longest_gap_ms, idle.settled_ms);
}

struct Window {
    QTemporaryDir dir;
    std::unique_ptr<CWidget> w;
    Window() {
        qor::paths::setTestOverrides(dir.filePath(QStringLiteral("app")), dir.filePath(QStringLiteral("user")));
        w = std::make_unique<CWidget>();
        w->setPrompter(std::make_unique<ScriptedPrompter>());
        w->resize(1600, 1000);
        w->show();
        QCoreApplication::processEvents();
        fill_units(*w);
        w->refresh_unit_list(w->current_unit);
        w->dataupdate();
        // Half a second with the window shown, as before anyone reaches for
        // a tab: the start-up's work after the first picture is done.
        QElapsedTimer shown;
        shown.start();
        while (shown.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ~Window() {
        w.reset();
        qor::paths::clearTestOverrides();
    }
};

void BM_WorkspaceTabs(benchmark::State &state) {
    for (auto _ : state) {
        Window win;
        CWidget &w = *win.w;
        measure("first AI Analysis tab", [&] { w.tabs->setCurrentWidget(w.ai_analysis_tab); });
        measure("back to Analysis", [&] { w.tabs->setCurrentWidget(w.analysis_tab); });
        for (int k = 0; k < 3; ++k) {
            measure("to AI Analysis again", [&] { w.tabs->setCurrentWidget(w.ai_analysis_tab); });
            measure("back to Analysis", [&] { w.tabs->setCurrentWidget(w.analysis_tab); });
        }
        measure("first Line Settings tab", [&] { w.tabs->setCurrentWidget(w.line_settings_tab); });
        measure("back to Analysis", [&] { w.tabs->setCurrentWidget(w.analysis_tab); });
        for (const char *lang : {"ko", "zh", "en"})
            measure("language switch", [&] { w.change_language(QString::fromLatin1(lang)); });
    }
}
BENCHMARK(BM_WorkspaceTabs)->Unit(benchmark::kMillisecond)->Iterations(2);

void print_summary() {
    std::printf("\nlongest event-loop gap per action (goal: no gap over %.0f ms):\n", kGoalMs);
    for (const std::string &what : g_order) {
        const Figure &f = g_figures[what];
        std::printf("  %-26s gap %7.1f ms  settled after %7.1f ms (mean of %d)  %s\n", what.c_str(), f.longest_gap_ms,
                    f.total_ms / f.runs, f.runs,
                    what[0] == '(' ? "" : qorbench::verdict(f.longest_gap_ms <= kGoalMs));
    }
}

} // namespace

int main(int argc, char **argv) {
    return qorbench::run_window_benchmarks(argc, argv, [] { print_summary(); });
}
