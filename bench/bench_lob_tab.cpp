// The LOB tab at line size: 200 units of 40 work rows each (4 cycles of 10
// rows, 2,000 segments), all lanes on screen (visible count AUTO). Each
// iteration runs, one after the other, a move of one segment shown by a full
// refresh of the tab from a dropped segment cache, the drag-move of the same
// segment back with the narrower refresh it ends with, and, as the baseline, the model rebuild alone that the full refresh
// starts with; each with the events (painting included) it leaves behind.
// The counters give each side's mean wall time; at the end the move is
// printed against its two goals: at most half a full refresh of the same run,
// and at most 50 ms (on an idle machine). The resident memory (VmRSS) and its
// anonymous part are printed after each step of the set-up: the window, the
// units, and the tab shown and refreshed. Two more benchmarks, for profiles:
// the move alone, back and forth, and the chart painted whole, as a move
// that changes the largest value repaints it. Last, the first press on a
// segment box of a tab whose units have videos, timed as the window answers it,
// and the idle turns before it in which the tab makes the preview ahead.
#include "app/application.h"
#include "app/ui/ui_scale.h"
#include "app/media_player.h"
#include "app/paths.h"
#include "app/controllers/video_service.h"
#include "app/ui/lob_views.h"
#include "app/ui/prompter.h"
#include "main/cwidget.h"
#include "bench_stall_meter.h"
#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QThread>

#include <cstdio>
#include <malloc.h>

namespace {

constexpr int kUnits = 200;
constexpr int kRowsPerUnit = 40;
constexpr int kRowsPerCycle = 10;
constexpr double kGoalRatio = 0.5;
constexpr double kGoalMoveMs = 50.0;

// The means of the last run, for the verdict after the benchmarks.
struct Figures {
    bool measured = false;
    double full_ms = 0.0;
    double move_ms = 0.0;
};
Figures &last_figures() {
    static Figures f;
    return f;
}

// VmRSS and RssAnon of this process in KiB, 0 when unreadable.
std::pair<long, long> resident_kib() {
    return {static_cast<long>(qortest::statusKib("VmRSS")), static_cast<long>(qortest::statusKib("RssAnon"))};
}

// Prints the resident memory after a set-up step, from a trimmed heap, and
// what the step added.
void print_resident(const char *step, std::pair<long, long> &last) {
    malloc_trim(0);
    const auto now = resident_kib();
    std::printf("resident after %-36s %7.1f MiB (anonymous %7.1f MiB), step adds %6.1f MiB\n", step,
                static_cast<double>(now.first) / 1024.0, static_cast<double>(now.second) / 1024.0,
                static_cast<double>(now.first - last.first) / 1024.0);
    std::fflush(stdout);
    last = now;
}

void fill_units(CWidget &w) {
    const QString types[3] = {QStringLiteral("VA"), QStringLiteral("BVA"), QStringLiteral("NVA")};
    for (int u = 0; u < kUnits; ++u) {
        const QString name = QStringLiteral("Unit %1").arg(u);
        qor::WorkRows rows;
        double t = 0.0;
        for (int i = 0; i < kRowsPerUnit; ++i) {
            qor::WorkRow r;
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
        w.units.insert(name, std::move(rows));
        w.unit_order.push_back(name);
    }
    w.current_unit = w.unit_order.front();
}

void BM_LobTabRefreshVersusMove(benchmark::State &state) {
    QTemporaryDir dir;
    qor::paths::setTestOverrides(dir.path(), dir.path());
    {
        static bool printed = false;
        auto last = resident_kib();
        CWidget w;
        w.setPrompter(std::make_unique<ScriptedPrompter>());
        w.resize(1600, 1000);
        w.show();
        QCoreApplication::processEvents();
        if (!printed) print_resident("the window shown", last);
        fill_units(w);
        if (!printed) print_resident("200 units of 40 rows", last);
        w.tabs->setCurrentWidget(w.lob_tab);
        QCoreApplication::processEvents();
        w.refresh_lob_tab(false);
        QCoreApplication::processEvents();
        if (!printed) print_resident("the LOB tab shown and refreshed", last);
        printed = true;
        const QString moving = w.lob_model.lob_lane_segments.value(w.unit_order.front()).front();
        const QString lanes[2] = {w.unit_order.at(1), w.unit_order.front()};

        double full = 0.0, move = 0.0, move_handler = 0.0, base = 0.0;
        int move_refreshes = 0;
        QElapsedTimer clock;
        // Each side pays for the layout pass it schedules: left pending, the
        // full refresh's pass would run inside the move's measure.
        const auto settle = [&w] {
            QCoreApplication::processEvents();
            for (int turns = 0; w._lob_layout_refresh_pending && turns < 100; ++turns)
                QCoreApplication::processEvents();
        };
        for (auto _ : state) {
            // The full path of the same change: the segment moves in the
            // model and the whole tab is rebuilt and painted to show it.
            clock.start();
            w.lob_model.move_segment(moving, lanes[0], 0);
            w.invalidate_lob_cache();
            w.refresh_lob_tab(true);
            settle();
            full += static_cast<double>(clock.nsecsElapsed());

            // The drag moves it back, updating only what it changed.
            const int refreshes_before = w.lob_full_refresh_count;
            clock.start();
            emit w.lob_timeline->segmentMoved(moving, lanes[1], 0);
            const double handled = static_cast<double>(clock.nsecsElapsed());
            settle();
            move += static_cast<double>(clock.nsecsElapsed());
            move_handler += handled;
            move_refreshes += w.lob_full_refresh_count - refreshes_before;

            clock.start();
            w.invalidate_lob_cache();
            w.lob_model.rebuild_lob_model(w, true);
            benchmark::DoNotOptimize(w.lob_model.lob_segments.size());
            base += static_cast<double>(clock.nsecsElapsed());
        }
        const double n = static_cast<double>(state.iterations());
        state.counters["segments"] = static_cast<double>(w.lob_model.lob_segments.size());
        state.counters["full_refresh_ms"] = full / n * 1e-6;
        state.counters["move_ms"] = move / n * 1e-6;
        // The move's own handler; the rest is the events it leaves (painting).
        state.counters["move_handler_ms"] = move_handler / n * 1e-6;
        // Full refreshes run by a move: none, it updates what it changed.
        state.counters["refreshes_per_move"] = move_refreshes / n;
        state.counters["model_rebuild_ms"] = base / n * 1e-6;
        state.counters["move_over_full_refresh"] = move / full;
        state.counters["full_refresh_over_model_rebuild"] = full / base;
        last_figures() = {true, full / n * 1e-6, move / n * 1e-6};
    }
    qor::paths::clearTestOverrides();
}
BENCHMARK(BM_LobTabRefreshVersusMove)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The move alone, back and forth between two lanes, with the events it
// leaves: for a profile of the move without the refreshes around it.
void BM_LobTabMoveAlone(benchmark::State &state) {
    QTemporaryDir dir;
    qor::paths::setTestOverrides(dir.path(), dir.path());
    {
        CWidget w;
        w.setPrompter(std::make_unique<ScriptedPrompter>());
        w.resize(1600, 1000);
        w.show();
        QCoreApplication::processEvents();
        fill_units(w);
        w.tabs->setCurrentWidget(w.lob_tab);
        QCoreApplication::processEvents();
        w.refresh_lob_tab(false);
        QCoreApplication::processEvents();
        const QString moving = w.lob_model.lob_lane_segments.value(w.unit_order.front()).front();
        const QString lanes[2] = {w.unit_order.at(1), w.unit_order.front()};
        int turn = 0;
        for (auto _ : state) {
            emit w.lob_timeline->segmentMoved(moving, lanes[turn++ % 2], 0);
            QCoreApplication::processEvents();
        }
    }
    qor::paths::clearTestOverrides();
}
BENCHMARK(BM_LobTabMoveAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The chart painted whole at line size, as after a move that changes its
// scale: 200 lanes with their stacked bars and three Worst badges.
void BM_LobChartWholeRepaint(benchmark::State &state) {
    LobBarChartWidget chart;
    qor::LobSummaryRows rows;
    for (int u = 0; u < kUnits; ++u)
        rows.push_back({QStringLiteral("Unit %1").arg(u), 0.0, 6.0 + 0.01 * (u % 37), 7.0 + 0.02 * (u % 11), 5.0 + 0.03 * (u % 7)});
    for (auto &r : rows) r.total = r.VA + r.BVA + r.NVA;
    chart.lane_width = 7;
    chart.resize(chart.left_margin + kUnits * chart.lane_width + chart.right_margin, 234);
    chart.set_rows(rows);
    std::vector<qor::LobWorstSpec> specs;
    for (int i = 0; i < 3; ++i) {
        qor::LobWorstSpec s;
        s.label = rows[static_cast<size_t>(36 - i)].label;
        s.value = rows[static_cast<size_t>(36 - i)].total;
        s.rank_name = QStringLiteral("Worst%1").arg(i + 1);
        s.text_color = QStringLiteral("#b91c1c");
        s.line_color = QStringLiteral("#dc2626");
        specs.push_back(s);
    }
    chart.set_highlights(specs, {});
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        chart.render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_LobChartWholeRepaint)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The resident memory with three short units that have videos: after the
// window, after each unit opened (its video in the player), and after the
// LOB tab shown with a segment's preview loaded. Run once; the figures are
// printed, the time is not a measure.
void BM_LobThreeShortUnitsResident(benchmark::State &state) {
    qorbench::BenchDir dir;
    qor::paths::setTestOverrides(dir.path, dir.path);
    QStringList videos;
    for (int i = 0; i < 3; ++i) {
        const QString path = QDir(dir.path).filePath(QStringLiteral("unit%1.mp4").arg(i));
        if (!qorbench::make_burst_video(path, 10)) {
            state.SkipWithError("ffmpeg could not write the videos");
            return;
        }
        videos << path;
    }
    // Lets the players open and show what they were given.
    const auto settle = [] {
        for (int i = 0; i < 40; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(25);
        }
    };
    for (auto _ : state) {
        auto last = resident_kib();
        CWidget w;
        w.setPrompter(std::make_unique<ScriptedPrompter>());
        w.resize(1600, 1000);
        w.show();
        settle();
        print_resident("the window shown", last);
        for (int u = 0; u < 3; ++u) {
            const QString name = QStringLiteral("Short %1").arg(u);
            w.units.insert(name, qorbench::synthetic_rows(name, u, 12, 4, QStringLiteral("Element"), QStringLiteral("Reach")));
            w.unit_order.push_back(name);
            w.Video_paths.insert(name, videos[u]);
            w.refresh_unit_list(name);
            w.select_unit(name);
            w.current_unit = name;
            if (w.video_service) w.video_service->load_video(videos[u], false);
            settle();
            print_resident(qPrintable(QStringLiteral("unit %1 opened with its video").arg(u + 1)), last);
        }
        w.tabs->setCurrentWidget(w.lob_tab);
        QCoreApplication::processEvents();
        w.refresh_lob_tab(false);
        settle();
        print_resident("the LOB tab shown", last);
        const QString key = w.lob_model.lob_lane_segments.value(w.unit_order.front()).value(0);
        w.on_lob_segment_selected(QVariantMap{{QStringLiteral("key"), key}});
        settle();
        print_resident("a segment's preview loaded", last);
        std::printf("  main player: %s, preview player: %s\n",
                    w.mp && w.mp->player ? qPrintable(w.mp->player->source().fileName()) : "-",
                    w.lob_mp && w.lob_mp->player ? qPrintable(w.lob_mp->player->source().fileName()) : "-");
    }
    qor::paths::clearTestOverrides();
}
BENCHMARK(BM_LobThreeShortUnitsResident)->Unit(benchmark::kMillisecond)->Iterations(1);

// The first press on a segment box of a line-size LOB tab whose units have a
// video, in a new window each time: a real left press and release on the
// box through the timeline's viewport, measured by the stall meter to the end
// of what it leaves behind (the selection drawn, the preview opened and its
// first frame shown). Interleaved with it, the baseline is the same wait
// with nothing asked. The goal is no gap over 100 ms.
constexpr double kGoalPressGapMs = 100.0;
struct PressFigures {
    double press_gap_ms = -1.0;
    double idle_gap_ms = 0.0;
    double settled_ms = 0.0;
    // The turns after the tab's first show in which the preview's player
    // and video surface are made ahead: the work the press no longer does.
    double ahead_gap_ms = 0.0;
};
PressFigures &press_figures() {
    static PressFigures f;
    return f;
}

void BM_LobFirstPressOnABox(benchmark::State &state) {
    qorbench::BenchDir dir;
    qor::paths::setTestOverrides(dir.path, dir.path);
    const QString video = QDir(dir.path).filePath(QStringLiteral("line.mp4"));
    if (!qorbench::make_burst_video(video, 10)) {
        state.SkipWithError("ffmpeg could not write the video");
        return;
    }
    PressFigures &f = press_figures();
    f.press_gap_ms = 0.0;
    double settled = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        CWidget w;
        w.setPrompter(std::make_unique<ScriptedPrompter>());
        w.resize(1600, 1000);
        w.show();
        QCoreApplication::processEvents();
        fill_units(w);
        for (const QString &u : w.unit_order) w.Video_paths.insert(u, video);
        w.tabs->setCurrentWidget(w.lob_tab);
        QCoreApplication::processEvents();
        w.refresh_lob_tab(false);
        const qorbench::Stall ahead = qorbench::measure_stall({}, 400);
        if (!w.lob_video_item) {
            state.SkipWithError("the preview was not made after the tab was shown");
            break;
        }
        f.ahead_gap_ms = std::max(f.ahead_gap_ms, ahead.longest_gap_ms);
        const QString key = w.lob_model.lob_lane_segments.value(w.unit_order.front()).value(0);
        LobSegmentItem *box = w.lob_timeline->items.value(key);
        if (!box) {
            state.SkipWithError("no box for the first segment");
            break;
        }
        QWidget *viewport = w.lob_timeline->viewport();
        const QPoint at = w.lob_timeline->mapFromScene(box->mapToScene(box->rect().center()));
        const auto press = [&] {
            QMouseEvent down(QEvent::MouseButtonPress, QPointF(at), QPointF(viewport->mapToGlobal(at)), Qt::LeftButton,
                             Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &down);
            QMouseEvent up(QEvent::MouseButtonRelease, QPointF(at), QPointF(viewport->mapToGlobal(at)), Qt::LeftButton,
                           Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &up);
        };
        state.ResumeTiming();
        const qorbench::Stall s = qorbench::measure_stall(press, 200);
        const qorbench::Stall idle = qorbench::measure_stall({}, 200);
        state.PauseTiming();
        if (w.lob_model.lob_selected_key.value_or(QString()) != key) state.SkipWithError("the press selected nothing");
        f.press_gap_ms = std::max(f.press_gap_ms, s.longest_gap_ms);
        f.idle_gap_ms = std::max(f.idle_gap_ms, idle.longest_gap_ms);
        settled += s.settled_ms;
        state.ResumeTiming();
    }
    f.settled_ms = settled / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["press_longest_gap_ms"] = f.press_gap_ms;
    state.counters["idle_longest_gap_ms"] = f.idle_gap_ms;
    state.counters["press_settled_ms"] = f.settled_ms;
    state.counters["made_ahead_longest_gap_ms"] = f.ahead_gap_ms;
    qor::paths::clearTestOverrides();
}
BENCHMARK(BM_LobFirstPressOnABox)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    qor::force_raster_widgets();  // as the program starts
    QApplication app(argc, argv);
    qor::set_program_look(app, &qor::apply_dpi_scaled_font);  // as the program starts
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Figures f = last_figures();
    if (f.measured) {
        const double ratio = f.full_ms > 0 ? f.move_ms / f.full_ms : 0.0;
        std::printf("LOB move with its refresh: %.2f ms, full refresh: %.2f ms (same run, interleaved)\n", f.move_ms,
                    f.full_ms);
        std::printf("  move / full refresh = %.3f (goal <= %.1f): %s\n", ratio, kGoalRatio,
                    ratio <= kGoalRatio ? "met" : "NOT met");
        std::printf("  move = %.2f ms (goal <= %.0f ms on an idle machine): %s\n", f.move_ms, kGoalMoveMs,
                    f.move_ms <= kGoalMoveMs ? "met" : "NOT met");
    }
    const PressFigures &p = press_figures();
    if (p.press_gap_ms >= 0.0)
        std::printf("first press on a LOB box: longest gap %.1f ms (idle baseline %.1f ms), settled after %.1f ms "
                    "(goal: no gap over %.0f ms): %s\n",
                    p.press_gap_ms, p.idle_gap_ms, p.settled_ms, kGoalPressGapMs,
                    p.press_gap_ms <= kGoalPressGapMs ? "met" : "NOT met");
    if (p.press_gap_ms >= 0.0)
        std::printf("  the preview made ahead, idle after the tab's first show: longest gap %.1f ms (goal: no gap "
                    "over %.0f ms): %s\n",
                    p.ahead_gap_ms, kGoalPressGapMs, p.ahead_gap_ms <= kGoalPressGapMs ? "met" : "NOT met");
    return qor::end_stream_reads_before_exit(0, 60000);
}
