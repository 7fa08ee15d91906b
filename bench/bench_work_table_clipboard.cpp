// The work table's clipboard on one unit of 20,000 rows: select all and copy,
// and paste a copied block of 20,000 rows back onto the table. The paste is
// measured against a plain baseline that parses the same text into the same
// rows and chains them, the two taking turns within each repetition; the
// "ratio" counter is paste time over baseline time.
#include "app/controllers/analysis_controller.h"
#include "app/models/row_chain.h"
#include "app/models/work_row.h"
#include "app/paths.h"
#include "app/pyvalues.h"
#include "app/ui/prompter.h"
#include "app/vidwork/schema.h"
#include "main/cwidget.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <climits>
#include <clocale>

namespace {

constexpr int kRows = 20000;
CWidget *g_window = nullptr;

std::vector<qor::WorkRow> make_rows() {
    std::vector<qor::WorkRow> rows(kRows);
    for (int i = 0; i < kRows; ++i) {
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

void fill_unit() {
    g_window->units[QStringLiteral("big")] = make_rows();
    if (!g_window->unit_order.contains(QStringLiteral("big"))) g_window->unit_order.append(QStringLiteral("big"));
    g_window->current_unit = QStringLiteral("big");
    g_window->td = kRows * 1.5;
    g_window->dataupdate();
}

// What any paste has to do at least: read the text cell by cell into the
// rows by the column rules, then put the rows in order and chain them.
void parse_and_chain(std::vector<qor::WorkRow> &rows, const QString &clipboard, double td) {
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

void BM_SelectAllAndCopy20000Rows(benchmark::State &state) {
    fill_unit();
    for (auto _ : state) {
        g_window->TableWidget_QOR->selectAll();
        benchmark::DoNotOptimize(g_window->analysis_controller->copy_selection_to_clipboard());
    }
}

// Each repetition restores the unit, pastes the block at the first Valid
// cell, then runs the baseline on a fresh copy of the same rows with the same
// text; only the paste and the baseline themselves are timed.
void BM_Paste20000RowsAgainstParseAndChain(benchmark::State &state) {
    fill_unit();
    WorkTableView *view = g_window->TableWidget_QOR;
    view->selectAll();
    g_window->analysis_controller->copy_selection_to_clipboard();
    const QString clipboard = QApplication::clipboard()->text();
    double paste_ns = 0, baseline_ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fill_unit();
        view->clearSelection();
        view->selectionModel()->select(view->model()->index(0, qor::COL_VALID), QItemSelectionModel::Select);
        std::vector<qor::WorkRow> plain = make_rows();
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(g_window->analysis_controller->paste_from_clipboard());
        paste_ns += static_cast<double>(t.nsecsElapsed());
        t.restart();
        parse_and_chain(plain, clipboard, kRows * 1.5);
        benchmark::DoNotOptimize(plain.data());
        baseline_ns += static_cast<double>(t.nsecsElapsed());
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["paste_ms"] = paste_ns / n / 1e6;
    state.counters["baseline_ms"] = baseline_ns / n / 1e6;
    state.counters["ratio"] = baseline_ns > 0 ? paste_ns / baseline_ns : 0.0;
}

BENCHMARK(BM_SelectAllAndCopy20000Rows)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Paste20000RowsAgainstParseAndChain)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    // The window writes its settings and undo snapshots: keep them in a temporary folder.
    QTemporaryDir dir;
    qor::paths::setTestOverrides(dir.filePath(QStringLiteral("app")), dir.filePath(QStringLiteral("user")));
    g_window = new CWidget;
    g_window->setPrompter(std::make_unique<ScriptedPrompter>());
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    delete g_window;
    qor::paths::clearTestOverrides();
    return 0;
}
