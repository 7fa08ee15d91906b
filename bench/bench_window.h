#pragma once
// The main() of a benchmark that builds windows.
#include "app/application.h"
#include "app/ui/ui_scale.h"
#include <QApplication>
#include <benchmark/benchmark.h>

#include <functional>

namespace qorbench {

// The main() of a benchmark that builds windows: offscreen unless
// QT_QPA_PLATFORM says otherwise; `summary` prints the verdicts at the end.
inline int run_window_benchmarks(int argc, char **argv, const std::function<void()> &summary = {}) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qor::force_raster_widgets();  // as the program starts
    QApplication app(argc, argv);
    qor::set_program_look(app, &qor::apply_dpi_scaled_font);  // as the program starts
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (summary) summary();
    return qor::end_stream_reads_before_exit(0, 60000);
}

} // namespace qorbench
