// The LOB model at line size: 200 units of 500 work rows (10 cycles of 50
// rows). Each iteration runs, one after the other, a full rebuild from the
// rows with its metrics, one lane move with its metrics, and the refresh a
// move is followed by on the LOB tab (a rebuild from the segment cache keeping
// the layout, with its metrics). The counters give each side's mean time and
// the move's cost as a share of a full rebuild. Times are the thread's CPU
// time, so that other work on a loaded machine does not enter the ratio.
#include "app/services/lob_service.h"

#include <benchmark/benchmark.h>

#include <ctime>

using namespace qor;

namespace {

constexpr int kUnits = 200;
constexpr int kRowsPerUnit = 500;
constexpr int kRowsPerCycle = 50;

UnitStore line_store() {
    UnitStore store;
    const QString types[3] = {QStringLiteral("VA"), QStringLiteral("BVA"), QStringLiteral("NVA")};
    for (int u = 0; u < kUnits; ++u) {
        const QString name = QStringLiteral("Unit %1").arg(u);
        WorkRows rows;
        rows.reserve(kRowsPerUnit);
        double t = 0.0;
        for (int i = 0; i < kRowsPerUnit; ++i) {
            WorkRow r;
            r.unit = name;
            r.cycle = i / kRowsPerCycle + 1;
            r.work_element = QStringLiteral("Element %1").arg(i % kRowsPerCycle);
            r.unit_motion = QStringLiteral("Reach");
            r.interval = 0.5 + 0.01 * ((i * 7 + u) % 37);
            r.start = t;
            r.end = t + r.interval;
            r.type = types[i % 3];
            t = r.end;
            rows.push_back(r);
        }
        store.units.insert(name, std::move(rows));
        store.unit_order.push_back(name);
        store.Video_paths.insert(name, QStringLiteral("/videos/%1.mp4").arg(u));
    }
    return store;
}

double metrics(const LobModel &model, const QStringList &units) {
    const LobSummaryRows rows = model.get_lob_summary_rows(units);
    const LobWorstResult worst = LobStateService::get_worst_highlight_specs(rows, {true, true, true});
    const LobBalanceMetrics bal = LobStateService::get_line_balance_metrics(rows, 85.0);
    return bal.uph.value_or(0.0) + static_cast<double>(worst.specs.size());
}

double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_LobRebuildVersusMove(benchmark::State &state) {
    const UnitStore store = line_store();
    LobModel model;
    model.rebuild_lob_model(store);
    const QString moving = model.lob_lane_segments.at(store.unit_order.front()).front();
    const QString lanes[2] = {store.unit_order.at(1), kLobTempLane};

    double full = 0.0, move = 0.0, refresh = 0.0;
    int turn = 0;
    for (auto _ : state) {
        double t0 = cpu_now();
        model.invalidate_lob_cache();
        model.rebuild_lob_model(store);
        benchmark::DoNotOptimize(metrics(model, store.unit_order));
        full += cpu_now() - t0;

        t0 = cpu_now();
        model.move_segment(moving, lanes[turn++ % 2], 0);
        benchmark::DoNotOptimize(metrics(model, store.unit_order));
        move += cpu_now() - t0;

        t0 = cpu_now();
        model.rebuild_lob_model(store);
        benchmark::DoNotOptimize(metrics(model, store.unit_order));
        refresh += cpu_now() - t0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["segments"] = static_cast<double>(model.lob_segments.size());
    state.counters["full_rebuild_ms"] = full / n * 1e3;
    state.counters["move_ms"] = move / n * 1e3;
    state.counters["cached_refresh_ms"] = refresh / n * 1e3;
    state.counters["move_over_full"] = move / full;
    state.counters["cached_refresh_over_full"] = refresh / full;
}
BENCHMARK(BM_LobRebuildVersusMove)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
