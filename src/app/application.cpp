#include "app/application.h"

#include <QApplication>
#include <QMainWindow>
#include <clocale>

namespace qor {
int run_main(int argc, char **argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QMainWindow w;
    w.show();
    return app.exec();
}
} // namespace qor
