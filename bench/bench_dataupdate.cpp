// Full refresh of the work table's rows (normalise, stable sort, chain,
// last-row rule): one large unit at several sizes, to read the growth, and a
// project of many mid-sized units.
#include "app/models/row_chain.h"
#include "app/pyvalues.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace qor;

namespace {

// The seed makes the random start times repeat from run to run. Starts are drawn from 0 up to n,
// so the rows arrive out of time order and the stable sort has real work; cycles change every ten
// rows (rows 0 to 9 are cycle 0).
WorkRows shuffled_rows(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(0.0, static_cast<double>(n));
    WorkRows rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        WorkRow &r = rows[i];
        r.unit = QStringLiteral(" unit ");
        r.cycle = static_cast<int>(i / 10);
        r.work_element = QStringLiteral("Pick part");
        r.unit_motion = QStringLiteral("Reach");
        r.start = dist(gen);
        r.type = (i % 3 == 0) ? QStringLiteral("NVA") : QStringLiteral("VA");
    }
    return rows;
}

void BM_DataupdateOneUnit(benchmark::State &state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    UnitStore store;
    store.current_unit = QStringLiteral("u");
    const WorkRows source = shuffled_rows(n, 42);
    for (auto _ : state) {
        // The refresh works on the store's own rows, so each iteration puts the unsorted source
        // back first. Without this, later iterations would measure rows that are already in order.
        // The copy is part of the measured time.
        store.units[store.current_unit] = source;
        // The second argument lies above every start that can be drawn: for n = 1250 it is 1260.
        dataupdate_rows(store, static_cast<double>(n) + 10.0);
        benchmark::DoNotOptimize(store.units.find(store.current_unit)->back().end);
    }
    state.SetComplexityN(static_cast<int64_t>(n));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
// The sizes run 1250, 2048, 4096, 8192, 16384, 20000: both ends plus the powers of two between
// them.
BENCHMARK(BM_DataupdateOneUnit)->RangeMultiplier(2)->Range(1250, 20000)->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMillisecond);

void BM_DataupdateManyUnits(benchmark::State &state) {
    const int units = 200;
    const std::size_t rows_per_unit = 500;
    std::vector<WorkRows> sources;
    UnitStore store;
    for (int u = 0; u < units; ++u) {
        sources.push_back(shuffled_rows(rows_per_unit, static_cast<unsigned>(u)));
        store.unit_order.append(QStringLiteral("unit") + py::str(QVariant(u)));
    }
    for (auto _ : state) {
        for (int u = 0; u < units; ++u) {
            // dataupdate_rows works on the current unit, so it has to be switched before each
            // call.
            store.current_unit = store.unit_order[u];
            store.units[store.current_unit] = sources[static_cast<std::size_t>(u)];
            dataupdate_rows(store, 600.0);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * units * static_cast<int64_t>(rows_per_unit));
}
BENCHMARK(BM_DataupdateManyUnits)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
