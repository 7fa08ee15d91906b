// GoogleTest entry for tests that need a QApplication (offscreen by default).
#include "app/application.h"
#include "test_support.h"

#include <QApplication>
#include <clocale>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qor::force_raster_widgets();  // as the program starts
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleTest(&argc, argv);
    // A read the tests left (a held one, released as its test ends) ends
    // before the application object goes.
    return qor::end_stream_reads_before_exit(qortest::runAllTests(), 60000);
}
