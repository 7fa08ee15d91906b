// Project file speed: the service's full write, full read, whole load (the
// Load button of the shown window, up to the project shown) and per-unit
// update of a synthetic project of 200 units x 500 rows, each next to plain
// SQLite code that inserts or reads the same rows with prepared statements in
// one transaction under the same pragmas. Before the timings, the resident memory that a loaded project
// adds to the process is printed (goal: at most 40 MiB). Each benchmark runs the program's side and its baseline in
// alternate turns, swapping which goes first, so that a change of machine
// load hits both; the ratio is the median of the per-turn ratios. The ratios
// are printed with their baselines at the end. Each side of a read starts
// from a trimmed heap (see trim_heap).
//
// QOR_BENCH_DIR names the folder for the files (default: a temporary folder).
// A disk's sync can hide the program's own cost, so scripts/bench.sh runs
// this a second time on a memory-backed folder; the folder's kind is printed.
#include "app/application.h"
#include "app/ui/ui_scale.h"
#include "app/media_player.h"
#include "app/models/project_state.h"
#include "app/paths.h"
#include "app/services/project_db_service.h"
#include "app/services/undo_snapshot_writer.h"
#include "app/services/work_row_codec.h"
#include "app/ui/prompter.h"
#include "app/ui/work_table_view.h"
#include "main/cwidget.h"

#include "bench_stall_meter.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <linux/magic.h>
#include <malloc.h>
#include <sys/vfs.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using qor::ProjectDatabaseService;
using qor::ProjectState;
using qor::WorkRow;
using qor::WorkRows;

namespace {

using qorbench::median;
using qorbench::seconds_of;

constexpr int kUnits = 200;
constexpr int kRows = 500;

struct Fixture {
    qorbench::BenchDir folder;
    const QString dir = folder.path;
    ProjectState state;
    // What the plain code inserts: the very texts the service writes.
    struct PlainUnit {
        std::string name;
        long long order_index;
        std::string video_path;
        std::vector<std::string> row_json;
        std::vector<double> start;
    };
    std::vector<PlainUnit> plain_units;
    std::vector<std::pair<std::string, std::string>> plain_meta;

    Fixture() {
        static const char *elements[] = {"부품 집기", "Pick part", "Place on jig", "볼트 체결", "Inspect", "Walk"};
        static const char *types[] = {"VA", "BVA", "NVA"};
        for (int u = 0; u < kUnits; ++u) {
            char name[32];
            std::snprintf(name, sizeof name, "Process_%03d", u);
            const QString unit = QString::fromLatin1(name);
            WorkRows rows;
            rows.reserve(kRows);
            // Times on the millisecond grid the player reports; intervals are
            // the differences, with their binary noise (1.0849999999999795).
            long long ms = 0;
            for (int i = 0; i < kRows; ++i) {
                WorkRow r;
                r.valid = i % 7 != 0;
                r.unit = unit;
                r.cycle = 1 + i / 10;
                r.work_element = QString::fromUtf8(elements[i % 6]);
                r.unit_motion = QStringLiteral("Movement");
                r.start = static_cast<double>(ms) / 1000.0;
                ms += 400 + (i % 13) * 137 + u;
                r.end = static_cast<double>(ms) / 1000.0;
                r.interval = r.end - r.start;
                r.type = QString::fromLatin1(types[i % 3]);
                rows.push_back(r);
            }
            state.unit_order.append(unit);
            state.units.insert(unit, rows);
            state.video_paths.insert(unit, QStringLiteral("/data/videos/") + unit + QStringLiteral(".mp4"));
            state.video_rotations.insert(unit, 0);

            PlainUnit pu;
            pu.name = unit.toStdString();
            pu.order_index = u;
            pu.video_path = state.video_paths.at(unit).toStdString();
            for (const WorkRow &r : rows) {
                pu.row_json.push_back(qor::work_row_json(r));
                pu.start.push_back(r.start);
            }
            plain_units.push_back(std::move(pu));
        }
        state.lob_settings = qor::lob_settings_when_missing();
        // The metadata rows as the service writes them (read back from a file).
        const QString probe = path("probe.qor");
        ProjectDatabaseService::write_project(probe, state);
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(probe).constData(), &db);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "SELECT key, value_json FROM project_metadata", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            plain_meta.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)),
                                    reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
        sqlite3_finalize(st);
        sqlite3_close(db);
        QFile::remove(probe);
    }
    QString path(const char *name) const { return QDir(dir).filePath(QString::fromLatin1(name)); }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void check(sqlite3 *db, int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

void exec(sqlite3 *db, const char *sql) { check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr)); }

const char *const kSchema =
    "CREATE TABLE IF NOT EXISTS project_metadata (key TEXT PRIMARY KEY, value_json TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS units (name TEXT PRIMARY KEY, order_index INTEGER NOT NULL, "
    "video_path TEXT NOT NULL, video_rotation INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS work_rows (unit_name TEXT NOT NULL, row_index INTEGER NOT NULL, "
    "start_value REAL, row_json TEXT NOT NULL, PRIMARY KEY (unit_name, row_index));"
    "CREATE INDEX IF NOT EXISTS idx_work_rows_unit_start ON work_rows (unit_name, start_value, row_index);"
    "CREATE TABLE IF NOT EXISTS ai_video_paths (order_index INTEGER PRIMARY KEY, video_path TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS ai_unit_ranges (source_unit TEXT NOT NULL, order_index INTEGER NOT NULL, "
    "entry_json TEXT NOT NULL, PRIMARY KEY (source_unit, order_index));"
    "CREATE TABLE IF NOT EXISTS ai_part_labels (order_index INTEGER PRIMARY KEY, entry_json TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS ai_reports (unit_name TEXT PRIMARY KEY, report_html TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS lob_layout_rows (order_index INTEGER PRIMARY KEY, row_json TEXT NOT NULL);";

// The same rows written with nothing but prepared statements.
void plain_write(const QString &path) {
    const Fixture &f = fixture();
    sqlite3 *db = nullptr;
    check(db, sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr));
    sqlite3_busy_timeout(db, 5000);
    exec(db, "PRAGMA journal_mode=DELETE");
    exec(db, "PRAGMA synchronous=FULL");
    exec(db, kSchema);
    exec(db, "BEGIN IMMEDIATE");
    exec(db, "DELETE FROM project_metadata; DELETE FROM units; DELETE FROM work_rows; DELETE FROM ai_video_paths;"
             "DELETE FROM ai_unit_ranges; DELETE FROM ai_part_labels; DELETE FROM ai_reports; DELETE FROM lob_layout_rows");
    sqlite3_stmt *sm = nullptr, *su = nullptr, *sr = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO project_metadata (key, value_json) VALUES (?, ?)", -1, &sm, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO units (name, order_index, video_path, video_rotation) VALUES (?, ?, ?, ?)", -1,
                       &su, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO work_rows (unit_name, row_index, start_value, row_json) VALUES (?, ?, ?, ?)",
                       -1, &sr, nullptr);
    for (const auto &[k, v] : f.plain_meta) {
        sqlite3_bind_text(sm, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
        sqlite3_bind_text(sm, 2, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        check(db, sqlite3_step(sm));
        sqlite3_reset(sm);
    }
    for (const auto &u : f.plain_units) {
        sqlite3_bind_text(su, 1, u.name.data(), static_cast<int>(u.name.size()), SQLITE_STATIC);
        sqlite3_bind_int64(su, 2, u.order_index);
        sqlite3_bind_text(su, 3, u.video_path.data(), static_cast<int>(u.video_path.size()), SQLITE_STATIC);
        sqlite3_bind_int64(su, 4, 0);
        check(db, sqlite3_step(su));
        sqlite3_reset(su);
        sqlite3_bind_text(sr, 1, u.name.data(), static_cast<int>(u.name.size()), SQLITE_STATIC);
        for (size_t i = 0; i < u.row_json.size(); ++i) {
            sqlite3_bind_int64(sr, 2, static_cast<long long>(i));
            sqlite3_bind_double(sr, 3, u.start[i]);
            sqlite3_bind_text(sr, 4, u.row_json[i].data(), static_cast<int>(u.row_json[i].size()), SQLITE_STATIC);
            check(db, sqlite3_step(sr));
            sqlite3_reset(sr);
        }
    }
    sqlite3_finalize(sm);
    sqlite3_finalize(su);
    sqlite3_finalize(sr);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// The same rows read back with the same orders, kept as plain strings.
size_t plain_read(const QString &path) {
    sqlite3 *db = nullptr;
    check(db, sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_busy_timeout(db, 5000);
    size_t n = 0;
    auto run = [&](const char *sql, int cols, auto &&sink) {
        sqlite3_stmt *st = nullptr;
        check(db, sqlite3_prepare_v2(db, sql, -1, &st, nullptr));
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < cols; ++c) {
                const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
                sink(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, c))));
            }
            ++n;
        }
        sqlite3_finalize(st);
    };
    std::vector<std::string> meta, units, rows;
    rows.reserve(kUnits * kRows * 2);
    run("SELECT key, value_json FROM project_metadata", 2, [&](std::string s) { meta.push_back(std::move(s)); });
    run("SELECT name, video_path, video_rotation FROM units ORDER BY order_index, name", 3,
        [&](std::string s) { units.push_back(std::move(s)); });
    run("SELECT unit_name, row_json FROM work_rows ORDER BY unit_name, row_index", 2,
        [&](std::string s) { rows.push_back(std::move(s)); });
    for (const char *sql : {"SELECT video_path FROM ai_video_paths ORDER BY order_index",
                            "SELECT source_unit, entry_json FROM ai_unit_ranges ORDER BY source_unit, order_index",
                            "SELECT entry_json FROM ai_part_labels ORDER BY order_index",
                            "SELECT unit_name, report_html FROM ai_reports",
                            "SELECT row_json FROM lob_layout_rows ORDER BY order_index"})
        run(sql, 1, [&](std::string s) { meta.push_back(std::move(s)); });
    sqlite3_close(db);
    benchmark::DoNotOptimize(rows.data());
    return n;
}

// Times of the two sides of one benchmark, one entry per turn.
struct PairTimes {
    std::vector<double> service;
    std::vector<double> baseline;
};

std::map<std::string, PairTimes> &pair_times() {
    static std::map<std::string, PairTimes> times;
    return times;
}

// One turn per iteration: the service and the baseline one after the other,
// the order swapped every turn. `service` returns the seconds it took (it may
// time more than its own call); the reported iteration time is the service's.
// `settle`, untimed, runs before each side.
template <class S, class B>
void run_timed_pair(benchmark::State &st, const char *key, S &&service, B &&baseline,
                    const std::function<void()> &settle = {}) {
    PairTimes &times = pair_times()[key];
    bool service_first = true;
    const auto timed_service = [&] {
        if (settle) settle();
        return service();
    };
    const auto timed_baseline = [&] {
        if (settle) settle();
        return seconds_of(baseline);
    };
    for (auto _ : st) {
        double ts = 0.0, tb = 0.0;
        if (service_first) {
            ts = timed_service();
            tb = timed_baseline();
        } else {
            tb = timed_baseline();
            ts = timed_service();
        }
        service_first = !service_first;
        times.service.push_back(ts);
        times.baseline.push_back(tb);
        st.SetIterationTime(ts);
    }
    st.counters["baseline_ms"] = median(times.baseline) * 1e3;
}

template <class S, class B>
void run_pair(benchmark::State &st, const char *key, S &&service, B &&baseline,
              const std::function<void()> &settle = {}) {
    run_timed_pair(st, key, [&] { return seconds_of(service); }, baseline, settle);
}

// The rows a read makes need fresh pages in the program: the load reads on a
// worker of its own while the window still holds the document it replaces.
// Each side of a read starts from a trimmed heap, so that neither reads into
// pages the other (or the window) freed just before. Left to chance, the
// plain read beside the window's load found its own last turn's pages mapped
// and took half the time of the same read in the full-read benchmark.
void trim_heap() { malloc_trim(0); }

// The shown window the whole load goes through, with its scripted prompter.
CWidget *g_window = nullptr;
ScriptedPrompter *g_prompter = nullptr;
// The longest time the window did not answer during any timed load.
double g_load_gap_ms = 0.0;
constexpr double kGoalGapMs = 100.0;

void BM_FullWrite(benchmark::State &st) {
    Fixture &f = fixture();
    const QString service_path = f.path("service.qor");
    const QString plain_path = f.path("plain.qor");
    run_pair(
        st, "write", [&] { ProjectDatabaseService::write_project(service_path, f.state); },
        [&] { plain_write(plain_path); });
    st.SetItemsProcessed(st.iterations() * kUnits * kRows);
}

void BM_FullRead(benchmark::State &st) {
    Fixture &f = fixture();
    const QString path = f.path("read.qor");
    ProjectDatabaseService::write_project(path, f.state);
    run_pair(
        st, "read",
        [&] {
            auto d = ProjectDatabaseService::read_project(path);
            benchmark::DoNotOptimize(d);
            if (d.project_state.units.size() != kUnits) st.SkipWithError("wrong unit count");
        },
        [&] { benchmark::DoNotOptimize(plain_read(path)); }, trim_heap);
    st.SetItemsProcessed(st.iterations() * kUnits * kRows);
}

// The load as the user waits for it: the Load button of the shown window,
// its file dialog and question answered by the scripted prompter, timed from
// the click until the project is shown and the work the load leaves to later
// turns of the event loop (refreshes, painting) has run, as the stall meter
// sees it. The window holds a project of the same size from the turn before,
// as when a user loads over open work: one open a while, whose undo point
// files have been written, so neither side shares the machine with the
// writes the last load left to the background.
void BM_WholeLoad(benchmark::State &st) {
    Fixture &f = fixture();
    const QString path = f.path("load.qor");
    ProjectDatabaseService::write_project(path, f.state);
    const auto load = [&] {
        g_prompter->files.push_back({path});
        g_prompter->buttons.push_back(QMessageBox::Yes);
        // The load ends once its read has been applied: the file dialog, the
        // question and the result box asked, and no file job left.
        const size_t asked_before = g_prompter->asked.size();
        const auto ended = [asked_before] {
            return g_prompter->asked.size() >= asked_before + 3 && qor::BackgroundJob::running_blocking_close() == 0;
        };
        const qorbench::Stall s = qorbench::measure_stall([] { g_window->click_excel_load(); }, 60, ended);
        const bool shown = g_window->units.size() == kUnits && g_window->current_project_path == path &&
                           !g_window->current_unit.isEmpty() && g_window->TableWidget_QOR->rowCount() == kRows;
        if (!shown) st.SkipWithError("the window does not show the loaded project");
        g_prompter->files.clear();
        g_prompter->buttons.clear();
        return s;
    };
    load();
    run_timed_pair(
        st, "load",
        [&] {
            const qorbench::Stall s = load();
            g_load_gap_ms = std::max(g_load_gap_ms, s.longest_gap_ms);
            return s.settled_ms / 1e3;
        },
        [&] { benchmark::DoNotOptimize(plain_read(path)); },
        [] {
            qor::wait_for_snapshot_writes();
            trim_heap();
        });
    st.counters["longest_gap_ms"] = g_load_gap_ms;
    st.SetItemsProcessed(st.iterations() * kUnits * kRows);
}

void BM_UpdateOneUnit(benchmark::State &st) {
    Fixture &f = fixture();
    const QString path = f.path("update.qor");
    const QString full_path = f.path("update_full.qor");
    ProjectDatabaseService::write_project(path, f.state);
    qor::OrderedMap<QString, WorkRows> one;
    const QString name = f.state.unit_order[kUnits / 2];
    one.insert(name, f.state.units.at(name));
    run_pair(
        st, "update",
        [&] {
            ProjectDatabaseService::update_units(path, f.state.unit_order, one, f.state.video_paths,
                                                 f.state.video_rotations);
        },
        [&] { ProjectDatabaseService::write_project(full_path, f.state); });
    st.SetItemsProcessed(st.iterations() * kRows);
}

} // namespace

BENCHMARK(BM_FullWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(12);
BENCHMARK(BM_FullRead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_WholeLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_UpdateOneUnit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(12);

namespace {

long resident_kib() { return static_cast<long>(qortest::statusKib("VmRSS")); }

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qor::force_raster_widgets();  // as the program starts
    QApplication app(argc, argv);
    qor::set_program_look(app, &qor::apply_dpi_scaled_font);  // as the program starts
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    fixture();
    // The window keeps its settings, undo points and recovery copy in the
    // benchmark's folder.
    qor::paths::setTestOverrides(fixture().path("app"), fixture().path("user"));
    g_window = new CWidget;
    {
        auto prompter = std::make_unique<ScriptedPrompter>();
        g_prompter = prompter.get();
        g_window->setPrompter(std::move(prompter));
    }
    g_window->resize(1600, 1000);
    g_window->show();
    QCoreApplication::processEvents();
    // The memory a loaded project holds: the file read and handed to a unit
    // store, as the window loads it, measured from a trimmed heap.
    const QString memory_path = fixture().path("memory.qor");
    ProjectDatabaseService::write_project(memory_path, fixture().state);
    malloc_trim(0);
    const long before_kib = resident_kib();
    auto loaded = std::make_unique<qor::UnitStore>();
    qor::apply_unit_store(ProjectDatabaseService::read_project(memory_path).project_state, *loaded);
    const long after_kib = resident_kib();
    const double added_mib = static_cast<double>(after_kib - before_kib) / 1024.0;
    std::printf("a loaded %d x %d project adds %.1f MiB (goal <= 40): %s; resident %.1f MiB\n", kUnits, kRows,
                added_mib, added_mib <= 40.0 ? "met" : "NOT met", static_cast<double>(after_kib) / 1024.0);
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    bool ok = true;
    auto ratio = [&](const char *label, const char *key, const char *baseline, double limit) {
        const auto it = pair_times().find(key);
        if (it == pair_times().end() || it->second.service.empty()) return;
        const PairTimes &t = it->second;
        std::vector<double> turns;
        for (size_t i = 0; i < t.service.size(); ++i)
            if (t.baseline[i] > 0) turns.push_back(t.service[i] / t.baseline[i]);
        const double r = median(turns);
        std::printf("%-34s %8.1f ms / %-30s %8.1f ms = %.3f (goal <= %.2f): %s\n", label, median(t.service) * 1e3,
                    baseline, median(t.baseline) * 1e3, r, limit, r <= limit ? "met" : "NOT met");
        ok = ok && r <= limit;
    };
    struct statfs fs {};
    const QByteArray folder = QFile::encodeName(fixture().dir);
    const bool in_memory = statfs(folder.constData(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
    std::printf("\nfiles in %s (%s)\n", folder.constData(), in_memory ? "memory-backed" : "on disk");
    std::printf("medians of %s turns, service and baseline alternating\n", "interleaved");
    ratio("full write", "write", "plain SQLite write", 1.5);
    ratio("full read", "read", "plain SQLite read", 1.5);
    ratio("whole load (window, project shown)", "load", "plain SQLite read", 2.0);
    ratio("one-unit update", "update", "service full write", 0.1);
    if (pair_times().count("load")) {
        const bool met = g_load_gap_ms <= kGoalGapMs;
        std::printf("%-34s %8.1f ms (goal <= %.0f ms): %s\n", "whole load, longest unanswered gap", g_load_gap_ms,
                    kGoalGapMs, qorbench::verdict(met));
        ok = ok && met;
    }
    benchmark::Shutdown();
    if (g_window->project_autosave_timer) g_window->project_autosave_timer->stop();
    g_window->project_dirty = false;
    delete g_window;
    qor::paths::clearTestOverrides();
    return ok ? 0 : 1;
}
