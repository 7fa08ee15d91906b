// The autosave of a big project: 200 units of 500 work rows. Each iteration
// makes two changes and lets the window's own autosave timer write each (a
// project-wide change, written in full, then a unit edit, written for that
// unit), while a 5 ms timer of the window measures how long the event loop
// goes without turning, from the change to the end of its write: the
// debounce, the snapshot and whatever the window does ahead of it included.
// The first change is the first after the project was filled. The counters
// give the longest stall and the time from change to written copy; the goal
// is no stall over 50 ms, printed at the end with "met" or "NOT met".
#include "app/controllers/background_job.h"
#include "app/paths.h"
#include "app/ui/prompter.h"
#include "main/cwidget.h"

#include "bench_support.h"
#include "bench_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

constexpr int kUnits = 200;
constexpr int kRowsPerUnit = 500;
constexpr double kGoalMs = 50.0;
double g_longest_stall_ms = 0.0;

void fill_units(CWidget &w) {
    for (int u = 0; u < kUnits; ++u) {
        const QString name = QStringLiteral("Unit %1").arg(u);
        w.units.insert(name, qorbench::synthetic_rows(name, u, kRowsPerUnit, 10, QStringLiteral("Assembly step element"),
                                                      QStringLiteral("Reach and grasp")));
        w.unit_order.push_back(name);
        w.Video_paths.insert(name, QStringLiteral("/videos/%1.mp4").arg(name));
        w.Video_rotations.insert(name, 0);
    }
    w.current_unit = w.unit_order.front();
}

// Makes one change, runs the event loop until its autosave has been
// written, and returns the longest gap between two turns of the loop
// meanwhile, in milliseconds.
double autosave_stall_ms(CWidget &w, const QString &scope) {
    QElapsedTimer since_tick;
    double longest = 0.0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, static_cast<double>(since_tick.nsecsElapsed()) * 1e-6 - 5.0);
        since_tick.start();
    });
    QEventLoop loop;
    bool started = false;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!started) {
            started = true;
            w.units[w.current_unit][0].work_element = QStringLiteral("edited %1").arg(since_tick.nsecsElapsed());
            if (scope == QLatin1String("unit"))
                w.mark_project_dirty(scope, QStringList{w.current_unit});
            else
                w.mark_project_dirty(scope);
            return;
        }
        if (!w.project_autosave_timer->isActive() && w.project_autosave_job.isNull() && !w.project_dirty)
            loop.quit();
    });
    since_tick.start();
    tick.start();
    poll.start();
    loop.exec();
    return std::max(longest, 0.0);
}

void BM_AutosaveLongestStall(benchmark::State &state) {
    QTemporaryDir dir;
    qor::paths::setTestOverrides(dir.path(), dir.path());
    {
        CWidget w;
        w.setPrompter(std::make_unique<ScriptedPrompter>());
        fill_units(w);
        w.refresh_unit_list(w.current_unit);
        QCoreApplication::processEvents();
        double full_stall = 0.0, unit_stall = 0.0, write_ms = 0.0;
        QElapsedTimer clock;
        for (auto _ : state) {
            clock.start();
            full_stall = std::max(full_stall, autosave_stall_ms(w, QStringLiteral("project")));
            unit_stall = std::max(unit_stall, autosave_stall_ms(w, QStringLiteral("unit")));
            write_ms += static_cast<double>(clock.nsecsElapsed()) * 1e-6;
        }
        state.counters["longest_stall_full_ms"] = full_stall;
        state.counters["longest_stall_unit_ms"] = unit_stall;
        state.counters["full_and_unit_change_to_copy_ms"] = write_ms / static_cast<double>(state.iterations());
        g_longest_stall_ms = std::max({g_longest_stall_ms, full_stall, unit_stall});
        w.project_autosave_timer->stop();
    }
    qor::paths::clearTestOverrides();
}
BENCHMARK(BM_AutosaveLongestStall)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv) {
    return qorbench::run_window_benchmarks(argc, argv, [] {
        std::printf("longest event-loop stall during autosaves: %.1f ms (goal: under %.0f ms): %s\n", g_longest_stall_ms,
                    kGoalMs, qorbench::verdict(g_longest_stall_ms < kGoalMs));
    });
}
