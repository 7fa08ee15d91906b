// The work table's clipboard on one unit of many rows, in the shown window:
// select all and copy, and paste a copied block of all rows back onto the
// table. Each side is measured against a plain baseline doing the least the
// operation has to do, the two taking turns within each repetition; the
// "ratio" counter is the operation's time over the baseline's. The paste is
// timed as the user waits for it: to the end of the repaint and the work it
// leaves behind, with the longest time the window did not answer. A summary
// at the end prints each ratio and gap with its goal and whether it is met.
#include "app/application.h"
#include "app/ui/ui_scale.h"
#include "app/media_player.h"
#include "app/controllers/analysis_controller.h"
#include "app/models/row_chain.h"
#include "app/models/work_row.h"
#include "app/paths.h"
#include "app/pyvalues.h"
#include "app/ui/prompter.h"
#include "app/vidwork/schema.h"
#include "main/cwidget.h"

#include "bench_stall_meter.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QSet>
#include <QTimer>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <climits>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

namespace {

CWidget *g_window = nullptr;

// Both clipboard operations aim at most at this many times their baseline.
constexpr double kGoalRatio = 2.0;

struct RatioLine {
    std::string what;
    double side_ms = 0;
    double baseline_ms = 0;
};
std::vector<RatioLine> g_ratios;
// The longest time the window did not answer, per side.
constexpr double kGoalGapMs = 100.0;
std::vector<std::pair<std::string, double>> g_gaps;

void record_ratio(benchmark::State &state, const std::string &what, double side_ns, double baseline_ns) {
    const double n = static_cast<double>(state.iterations());
    const double side_ms = side_ns / n / 1e6, baseline_ms = baseline_ns / n / 1e6;
    state.counters["ms"] = side_ms;
    state.counters["baseline_ms"] = baseline_ms;
    state.counters["ratio"] = baseline_ns > 0 ? side_ns / baseline_ns : 0.0;
    state.counters["goal"] = kGoalRatio;
    g_ratios.push_back({what, side_ms, baseline_ms});
}

qor::WorkRows make_rows(int count) {
    qor::WorkRows rows(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        qor::WorkRow &r = rows[static_cast<size_t>(i)];
        r.unit = QStringLiteral("big");
        r.cycle = i / 10 + 1;
        r.work_element = QStringLiteral("Pick part ") + QString::fromStdString(std::to_string(i % 7));
        r.unit_motion = QStringLiteral("Reach");
        r.start = i * 1.5;
        r.end = (i + 1) * 1.5;
        r.interval = 1.5;
        r.type = i % 3 == 0 ? QStringLiteral("NVA") : QStringLiteral("VA");
    }
    return rows;
}

void fill_unit(int count) {
    g_window->units[QStringLiteral("big")] = make_rows(count);
    g_window->Video_paths[QStringLiteral("big")] = QString();
    if (!g_window->unit_order.contains(QStringLiteral("big"))) g_window->unit_order.append(QStringLiteral("big"));
    g_window->current_unit = QStringLiteral("big");
    g_window->td = count * 1.5;
    g_window->dataupdate();
}

// Before each paste: the unit's rows as they were, the window settled, the
// first Valid cell the one selected.
void refill_for_paste(int count) {
    fill_unit(count);
    qorbench::measure_stall({});
    WorkTableView *view = g_window->TableWidget_QOR;
    view->clearSelection();
    view->selectionModel()->select(view->model()->index(0, qor::COL_VALID), QItemSelectionModel::Select);
}

// What any copy of all rows has to do at least: write every shown field of
// every row as text, tab between cells, line feed between rows. The hidden
// Unit and Process columns are never selected and give empty cells.
QString plain_copy_text(const qor::WorkRows &rows) {
    QString text;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) text += QLatin1Char('\n');
        for (int c = 0; c < qor::ROW_FIELD_COUNT; ++c) {
            if (c > 0) text += QLatin1Char('\t');
            const qor::WorkRow &r = rows[i];
            switch (c) {
            case qor::COL_VALID: text += r.valid ? QLatin1String("True") : QLatin1String("False"); break;
            case qor::COL_CYCLE: text += QString::fromStdString(std::to_string(r.cycle)); break;
            case qor::COL_WORK_ELEMENT: text += r.work_element; break;
            case qor::COL_UNIT_MOTION: text += r.unit_motion; break;
            case qor::COL_START: text += py::float_repr(r.start); break;
            case qor::COL_END: text += py::float_repr(r.end); break;
            case qor::COL_INTERVAL: text += py::float_repr(r.interval); break;
            case qor::COL_TYPE: text += r.type; break;
            default: break;  // Unit, Process
            }
        }
    }
    return text;
}

// What any paste has to do at least: read the text cell by cell into the
// rows by the column rules, then put the rows in order and chain them.
void parse_and_chain(qor::WorkRows &rows, const QString &clipboard, double td) {
    QString text = clipboard;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    while (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    const QStringList lines = text.split(QLatin1Char('\n'));
    static const QStringList yes = {"1", "o", "v", "y", "on", "yes", "true", "checked"};
    for (int k = 0; k < lines.size() && k < static_cast<int>(rows.size()); ++k) {
        qor::WorkRow &r = rows[static_cast<size_t>(k)];
        const QStringList values = lines[k].split(QLatin1Char('\t'));
        for (int c = 0; c < values.size() && c < qor::ROW_FIELD_COUNT; ++c) {
            const QString &v = values[c];
            switch (c) {
            case qor::COL_VALID: r.valid = yes.contains(py::lower(py::strip(v))); break;
            case qor::COL_UNIT:
            case qor::COL_PROCESS: break;  // hidden columns are not written
            case qor::COL_CYCLE:
                if (const auto n = py::parse_float(v)) {
                    if (const auto whole = py::trunc_int(*n); whole && *whole <= INT_MAX && *whole >= INT_MIN)
                        r.cycle = static_cast<int>(*whole);
                }
                break;
            case qor::COL_WORK_ELEMENT: r.work_element = v; break;
            case qor::COL_UNIT_MOTION: r.unit_motion = v; break;
            case qor::COL_START:
            case qor::COL_END:
            case qor::COL_INTERVAL:
                if (const auto n = py::parse_float(v))
                    (c == qor::COL_START ? r.start : c == qor::COL_END ? r.end : r.interval) = *n;
                break;
            case qor::COL_TYPE: r.type = v; break;
            }
        }
    }
    qor::normalize_sort_and_chain(rows, td);
}

// Each repetition selects all cells and copies them, then builds the same
// text plainly from the same rows; only the two themselves are timed.
void BM_CopyAllRowsAgainstPlainText(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    fill_unit(count);
    const qor::WorkRows &rows = *g_window->units.find(QStringLiteral("big"));
    double copy_ns = 0, baseline_ns = 0;
    bool same = true;
    for (auto _ : state) {
        state.PauseTiming();
        g_window->TableWidget_QOR->clearSelection();
        QElapsedTimer t;
        t.start();
        g_window->TableWidget_QOR->selectAll();
        benchmark::DoNotOptimize(g_window->analysis_controller->copy_selection_to_clipboard());
        copy_ns += static_cast<double>(t.nsecsElapsed());
        t.restart();
        const QString plain = plain_copy_text(rows);
        benchmark::DoNotOptimize(plain.constData());
        baseline_ns += static_cast<double>(t.nsecsElapsed());
        same = same && plain == QApplication::clipboard()->text();
        state.ResumeTiming();
    }
    if (!same) state.SkipWithError("the copy and the baseline gave different texts");
    record_ratio(state, "copy " + std::to_string(count) + " rows", copy_ns, baseline_ns);
}

// Each repetition restores the unit, then pastes the block at the first
// Valid cell as the shown window does, and, in turns before or after it, runs
// the baseline on a fresh copy of the same rows with the same text. The paste
// is timed from the call to the end of what it leaves behind (the repaint,
// the posted refreshes and timers) by the stall meter, which also gives the
// longest time the window did not answer; the baseline is timed alone.
void BM_PasteAllRowsAgainstParseAndChain(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    fill_unit(count);
    // Picking a unit shows its cycles in the assistant. The first paste then
    // moves the representative pick there, as a user's first paste would:
    // no untimed paste runs first, so that cost is in the timing.
    g_window->analysis_controller->sync_unit_cycle_state(QStringLiteral("big"), std::nullopt, true);
    WorkTableView *view = g_window->TableWidget_QOR;
    view->selectAll();
    g_window->analysis_controller->copy_selection_to_clipboard();
    const QString clipboard = QApplication::clipboard()->text();
    double paste_ms = 0, baseline_ns = 0, call_ms = 0, gap_ms = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        refill_for_paste(count);
        qor::WorkRows plain = make_rows(count);
        const auto baseline = [&] {
            QElapsedTimer t;
            t.start();
            parse_and_chain(plain, clipboard, count * 1.5);
            benchmark::DoNotOptimize(plain.data());
            baseline_ns += static_cast<double>(t.nsecsElapsed());
        };
        if (round % 2 == 1) baseline();
        const qorbench::Stall s =
            qorbench::measure_stall([] { benchmark::DoNotOptimize(g_window->analysis_controller->paste_from_clipboard()); },
                                    60, [] { return !g_window->analysis_controller->paste_pending(); });
        if (round++ % 2 == 0) baseline();
        paste_ms += s.settled_ms;
        call_ms += s.call_ms;
        gap_ms = std::max(gap_ms, s.longest_gap_ms);
        state.ResumeTiming();
    }
    state.counters["call_ms"] = call_ms / static_cast<double>(state.iterations());
    state.counters["longest_gap_ms"] = gap_ms;
    record_ratio(state, "paste " + std::to_string(count) + " rows", paste_ms * 1e6, baseline_ns);
    g_gaps.push_back({"paste " + std::to_string(count) + " rows", gap_ms});
}

// The text the other program holds: the unit's rows with other elements, so
// that the moment the paste has landed shows on the rows.
QString foreign_text(int count) {
    qor::WorkRows rows = make_rows(count);
    for (int i = 0; i < count; ++i)
        rows[static_cast<size_t>(i)].work_element = QStringLiteral("Pasted ") + QString::number(i);
    return plain_copy_text(rows);
}

// When a progress dialog is on screen: from its first paint after it was
// shown to its hide. Each change is kept with its time on `clock`.
class ProgressOnScreen : public QObject {
public:
    explicit ProgressOnScreen(const QElapsedTimer &clock) : clock_(clock) { qApp->installEventFilter(this); }
    ~ProgressOnScreen() override { qApp->removeEventFilter(this); }
    bool shown() const {
        for (const QPointer<QWidget> &d : painted_)
            if (d && d->isVisible()) return true;
        return false;
    }
    // The changes since the last call, as (ms, on screen after it).
    std::vector<std::pair<double, bool>> take_changes() { return std::exchange(changes_, {}); }
    bool ever_shown = false;

private:
    bool eventFilter(QObject *o, QEvent *e) override {
        if ((e->type() == QEvent::Paint || e->type() == QEvent::Hide) && o->isWidgetType()) {
            if (auto *d = qobject_cast<QProgressDialog *>(o)) {
                const bool before = shown();
                if (e->type() == QEvent::Paint) {
                    if (!painted_.contains(d)) painted_.append(d);
                } else {
                    painted_.removeAll(d);
                }
                // A hide is sent before the widget counts as hidden.
                const bool after = e->type() == QEvent::Paint ? shown() : [&] {
                    for (const QPointer<QWidget> &p : painted_)
                        if (p && p != d && p->isVisible()) return true;
                    return false;
                }();
                if (after != before) changes_.push_back({static_cast<double>(clock_.nsecsElapsed()) * 1e-6, after});
                ever_shown = ever_shown || after;
            }
        }
        return false;
    }
    const QElapsedTimer &clock_;
    QList<QPointer<QWidget>> painted_;
    std::vector<std::pair<double, bool>> changes_;
};

struct ForeignPaste {
    double longest_without_progress_ms = 0;  // the longest stretch of a gap with no dialog on screen
    double longest_ms = 0;                   // all gaps
    double landed_ms = 0;                    // from the key press to the rows written
    bool landed = false;
    bool progress_seen = false;
};

// Runs the paste from the event loop while a 5 ms timer measures the gaps
// between the loop's turns, and within each the longest stretch with no
// progress dialog on screen, until the rows have landed, no dialog is left
// and the loop has turned freely for 60 ms (or a minute has gone).
ForeignPaste measure_foreign_paste(const std::function<void()> &action, const std::function<bool()> &landed) {
    QElapsedTimer clock, calm;
    clock.start();
    ProgressOnScreen progress(clock);
    ForeignPaste r;
    const auto now_ms = [&] { return static_cast<double>(clock.nsecsElapsed()) * 1e-6; };
    double last_tick_ms = now_ms(), start_ms = 0;
    bool shown_at_tick = false, started = false;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = now_ms();
        const double gap = std::max(0.0, now - last_tick_ms - 5.0);
        r.longest_ms = std::max(r.longest_ms, gap);
        // The gap's stretches between the dialog's changes; the last one
        // ends at this tick and, like the gap, does not count the timer's 5 ms.
        double from = last_tick_ms;
        bool on = shown_at_tick;
        for (const auto &[at, after] : progress.take_changes()) {
            if (!on) r.longest_without_progress_ms = std::max(r.longest_without_progress_ms, at - from);
            from = at;
            on = after;
        }
        if (!on) r.longest_without_progress_ms = std::max(r.longest_without_progress_ms, now - from - 5.0);
        shown_at_tick = on;
        last_tick_ms = now;
        if (!started) return;
        if (now - start_ms > 60000) loop.quit();
        if (!r.landed) {
            calm.start();
            if (!landed()) return;
            r.landed = true;
            r.landed_ms = now - start_ms;
        }
        if (gap > 10.0 || on) calm.start();
        if (calm.elapsed() >= 60) loop.quit();
    });
    QTimer::singleShot(0, &loop, [&] {
        // The turn that runs the action is a gap of its own: it starts now.
        last_tick_ms = start_ms = now_ms();
        progress.take_changes();
        shown_at_tick = progress.shown();
        started = true;
        calm.start();
        action();
    });
    tick.start();
    loop.exec();
    r.progress_seen = progress.ever_shown;
    return r;
}

std::vector<std::pair<std::string, ForeignPaste>> g_foreign;

// Each repetition restores the unit and pastes at the first Valid cell what
// the other program holds, with the program's own progress dialog.
void BM_PasteFromAnotherProgram(benchmark::State &state) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs QT_QPA_PLATFORM=xcb and an X display");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    QProcess owner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QOR_BENCH_CLIPBOARD_OWNER"), QString::number(count));
    owner.setProcessEnvironment(env);
    owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    owner.start(QCoreApplication::applicationFilePath(), {});
    QByteArray said;
    while (!said.contains("OWNING") && owner.waitForReadyRead(60000)) said += owner.readAllStandardOutput();
    // The window hears that it lost the clipboard from the X server.
    for (QDeadlineTimer limit(20000); QApplication::clipboard()->ownsClipboard() && !limit.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!said.contains("OWNING") || QApplication::clipboard()->ownsClipboard()) {
        owner.kill();
        owner.waitForFinished();
        state.SkipWithError("the other program did not take the clipboard");
        return;
    }
    g_window->setPrompter(std::make_unique<QtPrompter>());
    WorkTableView *view = g_window->TableWidget_QOR;
    const QString last = QStringLiteral("Pasted ") + QString::number(count - 1);
    ForeignPaste worst;
    double landed_ms = 0;
    bool all_landed = true;
    for (auto _ : state) {
        state.PauseTiming();
        refill_for_paste(count);
        const ForeignPaste p = measure_foreign_paste(
            [] { benchmark::DoNotOptimize(g_window->analysis_controller->paste_from_clipboard()); },
            [&] {
                const qor::WorkRows *rows = g_window->units.find(QStringLiteral("big"));
                return rows && !rows->empty() && rows->back().work_element == last;
            });
        all_landed = all_landed && p.landed;
        worst.progress_seen = worst.progress_seen || p.progress_seen;
        worst.longest_without_progress_ms = std::max(worst.longest_without_progress_ms, p.longest_without_progress_ms);
        worst.longest_ms = std::max(worst.longest_ms, p.longest_ms);
        landed_ms += p.landed_ms;
        state.ResumeTiming();
    }
    g_window->setPrompter(std::make_unique<ScriptedPrompter>());
    owner.kill();
    owner.waitForFinished();
    if (!all_landed) {
        state.SkipWithError("a paste did not land within a minute");
        return;
    }
    worst.landed = true;
    worst.landed_ms = landed_ms / static_cast<double>(state.iterations());
    state.counters["landed_ms"] = worst.landed_ms;
    state.counters["longest_gap_ms"] = worst.longest_ms;
    state.counters["gap_without_progress_ms"] = worst.longest_without_progress_ms;
    g_foreign.push_back({"paste " + std::to_string(count) + " rows from another program", worst});
}

BENCHMARK(BM_CopyAllRowsAgainstPlainText)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PasteAllRowsAgainstParseAndChain)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PasteFromAnotherProgram)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void print_summary() {
    std::printf("\nratio to the baseline (goal <= %.0fx):\n", kGoalRatio);
    for (const RatioLine &r : g_ratios) {
        const double ratio = r.baseline_ms > 0 ? r.side_ms / r.baseline_ms : 0.0;
        std::printf("  %-18s %10.1f ms  baseline %8.1f ms  ratio %6.2f  goal <= %.0f: %s\n", r.what.c_str(),
                    r.side_ms, r.baseline_ms, ratio, kGoalRatio, ratio <= kGoalRatio ? "met" : "NOT met");
    }
    std::printf("longest time the window did not answer (goal <= %.0f ms):\n", kGoalGapMs);
    for (const auto &[what, gap] : g_gaps)
        std::printf("  %-18s %10.1f ms  %s\n", what.c_str(), gap, gap <= kGoalGapMs ? "met" : "NOT met");
    if (g_foreign.empty()) return;
    std::printf("longest time the window did not answer with no progress on screen (goal <= %.0f ms):\n", kGoalGapMs);
    for (const auto &[what, p] : g_foreign)
        std::printf("  %s: %.1f ms  %s  (longest gap of all %.1f ms, landed after %.1f ms, progress %s)\n",
                    what.c_str(), p.longest_without_progress_ms,
                    p.longest_without_progress_ms <= kGoalGapMs ? "met" : "NOT met", p.longest_ms, p.landed_ms,
                    p.progress_seen ? "shown" : "never on screen");
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qor::force_raster_widgets();  // as the program starts
    QApplication app(argc, argv);
    qor::set_program_look(app, &qor::apply_dpi_scaled_font);  // as the program starts
    std::setlocale(LC_NUMERIC, "C");
    // The other program of the paste from another program: holds the
    // clipboard until it is ended.
    if (const int owner_rows = qEnvironmentVariableIntValue("QOR_BENCH_CLIPBOARD_OWNER"); owner_rows > 0) {
        QApplication::clipboard()->setText(foreign_text(owner_rows));
        std::printf("OWNING\n");
        std::fflush(stdout);
        return app.exec();
    }
    // The window writes its settings and undo snapshots: keep them in a temporary folder.
    QTemporaryDir dir;
    qor::paths::setTestOverrides(dir.filePath(QStringLiteral("app")), dir.filePath(QStringLiteral("user")));
    g_window = new CWidget;
    g_window->setPrompter(std::make_unique<ScriptedPrompter>());
    // Shown, so that a paste is painted as the user sees it.
    g_window->resize(1600, 1000);
    g_window->show();
    QCoreApplication::processEvents();
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    print_summary();
    ::benchmark::Shutdown();
    delete g_window;
    qor::paths::clearTestOverrides();
    return 0;
}
