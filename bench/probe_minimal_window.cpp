// The smallest Qt Widgets window, ended as soon as it has painted once: the
// yardstick bench_startup holds the program's start-up against.
#include "startup_report.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    auto *window = new QLabel(QStringLiteral("QOR"));
    window->resize(640, 480);
    qor_bench::quit_on_first_paint(window)->show();
    const int code = app.exec();
    delete window;
    return code;
}
