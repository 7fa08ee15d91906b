// The program's own start-up, ended as soon as the main window has painted
// once: bench_startup times whole runs of it. On the way out it prints the
// shared objects it had loaded and its resident memory at that moment.
//   probe_startup_window <application folder> <per-user folder>
#include "app/application.h"
#include "app/paths.h"
#include "app/ui/ui_scale.h"
#include "main/cwidget.h"
#include "startup_report.h"

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    qor::paths::setTestOverrides(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    return qor::run_desktop_app([] { return qor_bench::quit_on_first_paint(new CWidget); },
                                &qor::apply_dpi_scaled_font, argc, argv);
}
