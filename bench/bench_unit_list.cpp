// A full refresh of the unit list (model reset and every row's cell widgets)
// for projects of 50 and 500 units, each with a few cycles: the call alone,
// and the call with the turns of the event loop it leaves work to, until the
// first row's cells are there and the loop has nothing more to do. Then a
// scroll of 500 units by 1, 3 and 7 rows (down and back up), painted: the
// cells of the rows that come into view and the paint they cause.
#include "app/controllers/analysis_controller.h"
#include "app/paths.h"
#include "app/ui/prompter.h"
#include "main/cwidget.h"

#include "bench_support.h"
#include "bench_window.h"

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

void fill_units(CWidget &w, int n) {
    w.units.clear();
    w.unit_order.clear();
    for (int i = 0; i < n; ++i) {
        const QString name = QStringLiteral("unit_%1").arg(i);
        qor::WorkRows rows;
        for (int c = 1; c <= 4; ++c) {
            qor::WorkRow r;
            r.unit = name;
            r.cycle = c;
            r.start = (c - 1) * 5.0;
            r.interval = 5.0;
            r.end = r.start + 5.0;
            rows.push_back(r);
        }
        w.units[name] = rows;
        w.Video_paths[name] = QString();
        w.Video_rotations[name] = 0;
        w.unit_order.append(name);
    }
    w.current_unit = w.unit_order.value(0);
}

// A shown window over a folder of its own, with n units in its list.
struct ListWindow {
    QTemporaryDir dir;
    std::unique_ptr<CWidget> window;
    explicit ListWindow(int n) {
        qor::paths::setTestOverrides(dir.path(), dir.path());
        window = std::make_unique<CWidget>();
        window->setPrompter(std::make_unique<ScriptedPrompter>());
        window->resize(1400, 900);
        window->show();
        QCoreApplication::processEvents();
        fill_units(*window, n);
    }
    ~ListWindow() {
        QCoreApplication::processEvents();
        window.reset();
        qor::paths::clearTestOverrides();
    }
};

void BM_RefreshUnitList(benchmark::State &state) {
    ListWindow list(static_cast<int>(state.range(0)));
    CWidget &w = *list.window;
    for (auto _ : state) {
        w.analysis_controller->refresh_unit_list(w.current_unit);
        benchmark::DoNotOptimize(w.unit_list_widget->rowCount());
        // Outside the timing, as the event loop would: the replaced
        // cells go, or they pile up in the viewport over the iterations.
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RefreshUnitList)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_RefreshUnitListShown(benchmark::State &state) {
    ListWindow list(static_cast<int>(state.range(0)));
    CWidget &w = *list.window;
    for (auto _ : state) {
        w.analysis_controller->refresh_unit_list(w.current_unit);
        for (int turn = 0; turn < 100 && !w.unit_list_widget->row_widgets_built(0); ++turn)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // The loop deletes the replaced cells on its turn; processEvents
        // outside a running loop never does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        benchmark::DoNotOptimize(w.unit_list_widget->rowCount());
    }
}
BENCHMARK(BM_RefreshUnitListShown)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_ScrollUnitList(benchmark::State &state) {
    ListWindow list(500);
    CWidget &w = *list.window;
    w.analysis_controller->refresh_unit_list(w.current_unit);
    QCoreApplication::processEvents();
    QScrollBar *bar = w.unit_list_widget->verticalScrollBar();
    const int step = static_cast<int>(state.range(0)) * w.unit_list_widget->rowHeight(0);
    bar->setValue(bar->maximum() / 2);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        for (int sign : {1, -1}) {
            bar->setValue(bar->value() + sign * step);
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}
BENCHMARK(BM_ScrollUnitList)->Arg(1)->Arg(3)->Arg(7)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) { return qorbench::run_window_benchmarks(argc, argv); }
