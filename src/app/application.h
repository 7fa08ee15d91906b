#pragma once
// Program start-up: crash log, application object, error reporter, font
// scale, splash, main window and the event loop.
#include <QApplication>
#include <QString>

#include <functional>

class Prompter;
class QSplashScreen;
class QWidget;

namespace qor {

// Builds the main window; may throw when the window cannot be constructed.
using WindowFactory = std::function<QWidget *()>;
// Scales the interface to the screen (apply_dpi_scaled_font); returns the scale.
using DpiFontFunction = std::function<double(QApplication &)>;

// The application object: an error that escapes an event handler or slot is
// logged and the event loop goes on; only an error of the GUI thread is also
// announced (a box must never be opened from another thread).
class QorApplication : public QApplication {
    Q_OBJECT
public:
    QorApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Widgets are painted in raster only, which also makes Qt convert video
// pictures to images on the CPU. Left to itself, Qt's frame converter makes
// an OpenGL context of its own on the GUI thread when the first picture of
// the session arrives (a software one under a plain X server: one freeze of
// 150-270 ms) and reads every picture back from it. The window uses no
// OpenGL widget. Call it before the application object is made.
void force_raster_widgets();

// The program's look on the application object: its style and palette, and
// the font scaled to the screen by apply_font (none: Qt's font). The window
// benchmarks call it too, so that they style and lay out what users see.
void set_program_look(QApplication &app, const DpiFontFunction &apply_font);

// Ends the video reads still running before the application object goes and
// returns code. A read stuck in a file that never answers cannot be
// stopped: after the limit the process leaves at once with code, without
// the static destructors that read would run into.
int end_stream_reads_before_exit(int code, int limit_ms);

// Runs start-up and the event loop; returns the loop's exit code, or a
// failure status (1) when start-up itself fails, without entering the loop.
int run_desktop_app(const WindowFactory &make_window, const DpiFontFunction &apply_font, int &argc, char **argv);

// The notification of the error reporter: a critical "Unexpected Error" box
// naming the log file, over the active window, translated when the active
// window is the main window.
void show_unexpected_error(const QString &log_path);
// Tests: the prompter show_unexpected_error asks (none: the real dialogs).
void set_unexpected_error_prompter(Prompter *prompter);

// Sets the process's application user-model id where the platform has one;
// does nothing on Linux.
void set_app_user_model_id(const QString &id);

// Lets the splash finish on the shown window, closes it, then offers the
// recovery of earlier work (when the window has offer_project_recovery) on
// the next turn of the event loop.
void finish_startup_splash(QSplashScreen *splash, QWidget *window);

} // namespace qor
