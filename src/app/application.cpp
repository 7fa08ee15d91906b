#include "app/application.h"

#include "app/crash_log.h"
#include "app/i18n.h"
#include "app/locale_guard.h"
#include "app/media_player.h"
#include "app/paths.h"
#include "app/services/scratch_files.h"
#include "app/pyvalues.h"
#include "app/services/error_reporter.h"
#include "app/ui/app_settings_io.h"
#include "app/ui/app_style.h"
#include "app/ui/prompter.h"
#include "app/ui/startup_splash.h"
#include "app/ui/ui_scale.h"

#include <QDeadlineTimer>
#include <QIcon>
#include <QMetaMethod>
#include <QPointer>
#include <QSplashScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qor {
namespace {

Prompter *g_test_prompter = nullptr;

Prompter &unexpected_error_prompter() {
    if (g_test_prompter) return *g_test_prompter;
    static QtPrompter qt_prompter;
    return qt_prompter;
}

bool has_method(const QObject *object, const char *name) {
    if (!object) return false;
    const QMetaObject *meta = object->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i)
        if (meta->method(i).name() == name) return true;
    return false;
}

// The main window is the one that looks its texts up in the translation table.
bool offers_text_lookup(const QWidget *window) {
    return window && (window->inherits("CWidget") || has_method(window, "tr_ui"));
}

// Closes the splash if start-up fails before its timer runs, so that the
// error box is not hidden behind a stay-on-top picture.
void close_splash_now(QPointer<QSplashScreen> &splash) {
    if (!splash) return;
    splash->hide();
    splash->close();
    delete splash.data();
}

} // namespace

QorApplication::QorApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool QorApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Events of a worker thread's own loop pass here too.
        if (QThread::currentThread() == thread())
            handle_unhandled_exception(std::current_exception());
        else
            report_thread_exception(std::current_exception());
    }
    return false;
}

void show_unexpected_error(const QString &log_path) {
    QWidget *parent = QApplication::activeWindow();
    const QString title_en = QStringLiteral("Unexpected Error");
    const QString text_en = QStringLiteral("An unexpected error occurred. Details were saved here:\n{path}");
    const py::NamedValues values{{QStringLiteral("path"), log_path}};
    QString title;
    QString text;
    if (offers_text_lookup(parent)) {
        title = i18n::tr_ui(QStringLiteral("title_unexpected_error"), title_en);
        text = i18n::tr_ui(QStringLiteral("msg_unexpected_error_log"), text_en, values);
    } else {
        title = title_en;
        text = py::format(text_en, values);
    }
    unexpected_error_prompter().message(parent, Prompter::Icon::Critical, title, text, QMessageBox::Ok,
                                        QMessageBox::NoButton);
}

void set_unexpected_error_prompter(Prompter *prompter) { g_test_prompter = prompter; }

void set_app_user_model_id(const QString &) {
    // Only Windows groups taskbar buttons by an explicit id.
}

void finish_startup_splash(QSplashScreen *splash, QWidget *window) {
    if (splash) {
        if (window) splash->finish(window);
        splash->hide();
        splash->close();
        splash->deleteLater();
    }
    if (window && has_method(window, "offer_project_recovery")) {
        QPointer<QWidget> guard(window);
        // After the splash has gone: the offer is a modal box over the window.
        QTimer::singleShot(0, window, [guard] {
            if (guard) QMetaObject::invokeMethod(guard.data(), "offer_project_recovery", Qt::DirectConnection);
        });
    }
}

void force_raster_widgets() { QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets); }

void set_program_look(QApplication &app, const DpiFontFunction &apply_font) {
    install_app_style();
    if (apply_font) apply_font(app);
}

int run_desktop_app(const WindowFactory &make_window, const DpiFontFunction &apply_font, int &argc, char **argv) {
    // Crash log beside the executable; native crash traces go there.
    crashlog::start_crash_log(paths::app_data_path(QStringLiteral("crash_log.txt")));
    set_app_user_model_id(QStringLiteral("Corvelle.AI_QOR"));
    // Qt picks its media backend when the first video surface is made.
    pin_media_backend();
    force_raster_widgets();
    QorApplication app(argc, argv);
    use_c_numeric_locale();
    QCoreApplication::setApplicationName(QStringLiteral("AI_QOR"));
    QGuiApplication::setApplicationDisplayName(QString());
    QCoreApplication::setOrganizationName(QStringLiteral("Corvelle"));
    // From here on every unhandled error is logged and announced.
    install_exception_reporter(paths::recovery_data_path(QStringLiteral("error_log.txt")), &show_unexpected_error);
    // Half-written files of an earlier run that was killed during a save go
    // now; those of a copy of the program still running stay.
    set_scratch_register(paths::recovery_data_path(QStringLiteral("scratch_files.txt")));
    sweep_listed_scratch();

    std::unique_ptr<QWidget> window;
    QPointer<QSplashScreen> splash;
    try {
        set_program_look(app, apply_font);
        const QString icon_path = paths::resource_path({QStringLiteral("resources"), QStringLiteral("icons"),
                                                        QStringLiteral("qor-app-icon.ico")});
        QIcon icon(icon_path);
        if (icon.isNull() || icon.availableSizes().isEmpty()) {
            const QByteArray msg = "Warning: failed to load app icon from " + icon_path.toUtf8() + "\n";
            std::fputs(msg.constData(), stdout);
            std::fflush(stdout);
            icon = QIcon();
        }
        QApplication::setWindowIcon(icon);
        // A missing or malformed settings file gives an English start.
        const QString language = resolve_startup_language(
            load_app_settings_file(paths::app_data_read_path(paths::app_data_path(QStringLiteral("app_settings.json")))));
        splash = create_startup_splash(paths::resource_path({QStringLiteral("resources"), QStringLiteral("icons"),
                                                             QStringLiteral("qor-app-icon.png")}),
                                       language);
        splash->show();
        update_startup_status(splash, startup_text(language, QStringLiteral("startup_loading_ui"),
                                                   QStringLiteral("Loading the interface and settings...")));
        load_media_backend();
        window.reset(make_window());
        if (!window) throw std::runtime_error("the main window could not be built");
        update_startup_status(splash, startup_text(language, QStringLiteral("startup_finishing"),
                                                   QStringLiteral("Finishing startup...")));
        window->setWindowIcon(icon);
        window->show();
        // Waits for the event loop to start, after the zero-delay timers the
        // window's construction started: the splash closes on the shown window.
        QPointer<QWidget> shown(window.get());
        QTimer::singleShot(0, &app, [splash, shown]() mutable { finish_startup_splash(splash.data(), shown.data()); });
        if (QWindow *handle = window->windowHandle()) handle->setIcon(icon);
    } catch (...) {
        close_splash_now(splash);
        window.reset();
        handle_unhandled_exception(std::current_exception());
        return 1;
    }
    const int code = app.exec();
    window.reset();
    return end_stream_reads_before_exit(code, 3000);
}

int end_stream_reads_before_exit(int code, int limit_ms) {
    if (finish_stream_reads(QDeadlineTimer(limit_ms))) return code;
    std::fputs("A video read did not end; leaving without cleaning up.\n", stderr);
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace qor
