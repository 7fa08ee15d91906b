// Builds the main window and saves a picture of it, or runs the real start-up
// with a given form and style sheet (for the start-up failure tests).
//
//   helper_window_shot shot <out.png> [tab index] [width] [height]
//   helper_window_shot start
//
// Environment: QOR_TEST_APP_DIR and QOR_TEST_USER_DIR point the program's
// folders at temporary ones; QOR_TEST_FORM_PATH and QOR_TEST_STYLE_PATH
// replace the workspace form and the style sheet.
#include "app/application.h"
#include "app/paths.h"
#include "app/ui/prompter.h"
#include "app/ui/ui_scale.h"
#include "main/cwidget.h"

#include <QApplication>
#include <QPushButton>
#include <QDir>
#include <QElapsedTimer>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstring>

namespace {
void apply_env_overrides(QTemporaryDir &fallback) {
    QString app = qEnvironmentVariable("QOR_TEST_APP_DIR");
    QString user = qEnvironmentVariable("QOR_TEST_USER_DIR");
    if (app.isEmpty()) app = fallback.path() + QStringLiteral("/app");
    if (user.isEmpty()) user = fallback.path() + QStringLiteral("/user");
    QDir().mkpath(app);
    qor::paths::setTestOverrides(app, user);
    CWidget::resource_overrides().form_path = qEnvironmentVariable("QOR_TEST_FORM_PATH");
    CWidget::resource_overrides().style_path = qEnvironmentVariable("QOR_TEST_STYLE_PATH");
}

void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}
} // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "start") == 0) {
        QTemporaryDir tmp;
        apply_env_overrides(tmp);
        static ScriptedPrompter quiet;
        qor::set_unexpected_error_prompter(&quiet);
        return qor::run_desktop_app([] { return new CWidget; }, &qor::apply_dpi_scaled_font, argc, argv);
    }
    if (argc < 3 || std::strcmp(argv[1], "shot") != 0) {
        std::fprintf(stderr, "usage: %s shot <out.png> [tab] [width] [height] | start\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QTemporaryDir tmp;
    apply_env_overrides(tmp);
    auto *w = new CWidget;
    w->setPrompter(std::make_unique<ScriptedPrompter>());
    const int tab = argc > 3 ? std::atoi(argv[3]) : 0;
    const int width = argc > 4 ? std::atoi(argv[4]) : 1600;
    const int height = argc > 5 ? std::atoi(argv[5]) : 1000;
    w->show();
    pump(300);
    w->resize(width, height);
    pump(300);
    if (tab > 0) w->tabs->setCurrentIndex(tab);
    pump(700);
    if (qEnvironmentVariableIsSet("QOR_SHOT_DEBUG"))
        for (QPushButton *b : {w->btn_unit_select_all, w->btn_unit_sort, w->btn_toggle_area_display, w->btn_auto_classify,
                               w->btn_unit_add, w->btn_open, w->btn_unit_rename})
            std::fprintf(stderr, "%s hint=%d min=%d width=%d\n", qPrintable(b->objectName()), b->sizeHint().width(),
                         b->minimumSizeHint().width(), b->width());
    const bool ok = w->grab().save(QString::fromLocal8Bit(argv[2]));
    delete w;
    return ok ? 0 : 1;
}
