// The work table's clipboard on one unit of 20,000 rows: select all and copy,
// and paste a copied block of 20,000 rows back onto the table.
#include "app/controllers/analysis_controller.h"
#include "app/paths.h"
#include "app/ui/prompter.h"
#include "main/cwidget.h"

#include <QApplication>
#include <QClipboard>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <clocale>

namespace {

constexpr int kRows = 20000;
CWidget *g_window = nullptr;

void fill_unit() {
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
    g_window->units[QStringLiteral("big")] = std::move(rows);
    if (!g_window->unit_order.contains(QStringLiteral("big"))) g_window->unit_order.append(QStringLiteral("big"));
    g_window->current_unit = QStringLiteral("big");
    g_window->td = kRows * 1.5;
    g_window->dataupdate();
}

void BM_SelectAllAndCopy20000Rows(benchmark::State &state) {
    fill_unit();
    for (auto _ : state) {
        g_window->TableWidget_QOR->selectAll();
        benchmark::DoNotOptimize(g_window->analysis_controller->copy_selection_to_clipboard());
    }
}

void BM_Paste20000Rows(benchmark::State &state) {
    fill_unit();
    WorkTableView *view = g_window->TableWidget_QOR;
    view->selectAll();
    g_window->analysis_controller->copy_selection_to_clipboard();
    for (auto _ : state) {
        view->clearSelection();
        view->selectionModel()->select(view->model()->index(0, qor::COL_VALID), QItemSelectionModel::Select);
        benchmark::DoNotOptimize(g_window->analysis_controller->paste_from_clipboard());
    }
}

BENCHMARK(BM_SelectAllAndCopy20000Rows)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Paste20000Rows)->Unit(benchmark::kMillisecond)->Iterations(3);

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
