// Runs the real start-up in a child process so that tests can watch what a
// failing window, a thrown exception or a native crash leaves behind.
// Usage: helper_startup_probe <mode> <application folder> <per-user folder> [video]
#include "app/application.h"
#include "app/paths.h"
#include "app/ui/prompter.h"
#include "app/ui/ui_scale.h"
#include "app/vidwork/stream_info.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStringList>
#include <QMainWindow>
#include <QSplashScreen>
#include <QThread>
#include <QTimer>

#include <link.h>
#include <pthread.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// The flush after each line gets it to the parent at once. A run that ends in a signal or in
// std::terminate never flushes stdio, so buffered lines would be lost.
void say(const QString &line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Whether OpenCV's video module is mapped into the process.
int video_module_mapped() {
    int found = 0;
    // The walk visits each loaded object and stops at the first nonzero return, so the callback
    // returns 0 even after a match and passes its result out through the data pointer.
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "libopencv_videoio")) *static_cast<int *>(data) = 1;
            return 0;
        },
        &found);
    return found;
}

// The image format plugins mapped into the process, by file name, sorted.
QString image_plugins_mapped() {
    QStringList names;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            const char *name = info->dlpi_name;
            // The match guarantees a slash in the name, so strrchr cannot return null here. A path
            // ending in "/imageformats/libqjpeg.so" is listed as "libqjpeg.so".
            if (name && std::strstr(name, "/imageformats/"))
                static_cast<QStringList *>(data)->append(QString::fromLocal8Bit(std::strrchr(name, '/') + 1));
            return 0;
        },
        &names);
    names.sort();
    return names.join(QLatin1Char(','));
}

// Throws from inside event delivery, so sendEvent to it raises the error on the caller's own
// stack.
class Thrower : public QObject {
public:
    bool event(QEvent *e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("raised while the box is open");
        return QObject::event(e);
    }
};

// Lives on a worker thread: the first event raises an error there, the
// second hands the end of the run back to the GUI thread.
class WorkerThrower : public QObject {
public:
    std::function<void()> done;
    bool event(QEvent *e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("raised in a worker's event");
        if (e->type() == QEvent::Type(QEvent::User + 1)) {
            // Queued to qApp so that done runs on the GUI thread: it waits for the worker to
            // finish, which the worker could not do for itself. The queued call holds its own copy
            // of done, so done may delete this object.
            QMetaObject::invokeMethod(qApp, done, Qt::QueuedConnection);
            return true;
        }
        return QObject::event(e);
    }
};

// Stands in for the main window. The mode picks what offer_project_recovery does once it is
// called, and the paths that end the run themselves exit with code 7.
class ProbeWindow : public QMainWindow {
    Q_OBJECT
public:
    ProbeWindow(QString mode, QString video) : mode_(std::move(mode)), video_(std::move(video)) {
        // Fires only when events are processed, so the flag shows whether that happened between
        // construction and the recovery offer.
        QTimer::singleShot(0, this, [this] { construction_timer_ran_ = true; });
    }

public slots:
    void offer_project_recovery() {
        int visible_splashes = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QSplashScreen *>(w) && w->isVisible()) ++visible_splashes;
        say(QStringLiteral("RECOVERY splash_visible=%1 window_visible=%2 construction_timer=%3")
                .arg(visible_splashes)
                .arg(isVisible() ? 1 : 0)
                .arg(construction_timer_ran_ ? 1 : 0));
        say(QStringLiteral("IMAGE_PLUGINS ") + image_plugins_mapped());
        if (mode_ == QLatin1String("engine")) {
            // The window is up before the video engine is loaded; the first
            // question about a video loads it.
            say(QStringLiteral("ENGINE shown videoio=%1").arg(video_module_mapped()));
            // An unreadable video gives no info and is reported as fps=-1, so the probe still
            // finishes.
            const auto info = qor::vidwork::read_stream_info(video_);
            say(QStringLiteral("ENGINE fps=%1 videoio=%2").arg(info ? info->fps : -1.0).arg(video_module_mapped()));
            // Exit goes through a zero timer because QCoreApplication::exit does nothing unless an
            // event loop is already running.
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(7); });
            return;
        }
        if (mode_ == QLatin1String("slot")) {
            // No exit is queued here: in this mode the message callback in main ends the run with
            // code 0, once the error box has been asked for.
            QTimer::singleShot(0, this, &ProbeWindow::throwing_slot);
            return;
        }
        if (mode_ == QLatin1String("worker_event")) {
            auto *worker = new QThread(this);
            worker->setObjectName(QStringLiteral("probe-events"));
            // Created without a parent, since moveToThread refuses an object that has one; done
            // deletes it instead.
            auto *target = new WorkerThrower;
            target->done = [worker, target] {
                // The thread must have stopped before the target is deleted, or its loop could
                // still be delivering to it.
                worker->quit();
                worker->wait();
                delete target;
                QCoreApplication::exit(7);
            };
            target->moveToThread(worker);
            worker->start();
            // Events of equal priority arrive in posting order, so the throwing one comes first.
            // The second is reached only if the worker's loop survives the exception.
            QCoreApplication::postEvent(target, new QEvent(QEvent::User));
            QCoreApplication::postEvent(target, new QEvent(QEvent::Type(QEvent::User + 1)));
            return;
        }
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(7); });
    }
    void throwing_slot() { throw std::runtime_error("raised in a slot"); }

private:
    QString mode_;
    QString video_;
    bool construction_timer_ran_ = false;
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) return 2;
    // The crash modes must not leave core files behind.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString video = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
    qor::paths::setTestOverrides(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    ScriptedPrompter prompter;
    Thrower thrower;
    prompter.onMessage = [&](const ScriptedPrompter::Asked &a) {
        // Line breaks in the text become a literal \n, which keeps one box on one output line.
        say(QStringLiteral("BOX|") + a.title + QLatin1Char('|') + QString(a.text).replace('\n', QStringLiteral("\\n")) +
            QStringLiteral("|parent=") + (QApplication::activeWindow() ? QStringLiteral("1") : QStringLiteral("0")));
        if (mode == QLatin1String("slot")) {
            // A second error while the box is open: logged, but no second box.
            QEvent nested(QEvent::User);
            QCoreApplication::sendEvent(&thrower, &nested);
            // Reached only if sendEvent returns, so an exception that got through event delivery
            // would leave this exit unqueued.
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        }
    };
    qor::set_unexpected_error_prompter(&prompter);

    const auto factory = [mode, video]() -> QWidget * {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *splash = qobject_cast<QSplashScreen *>(w); splash && splash->isVisible())
                say(QStringLiteral("SPLASH ") + splash->message());
        if (mode == QLatin1String("fail")) {
            // Queued before the throw, so LOOP appears only if an event loop still runs after the
            // factory has failed.
            QTimer::singleShot(0, [] { say(QStringLiteral("LOOP")); });
            throw std::runtime_error("Cannot open: main_window.ui");
        }
        if (mode == QLatin1String("segv")) std::raise(SIGSEGV);
        if (mode == QLatin1String("thread_escape")) {
            std::thread worker([] {
                pthread_setname_np(pthread_self(), "probe-worker");
                // An exception leaving a std::thread function calls std::terminate, so the join
                // below does not return and no window is made.
                throw std::runtime_error("escaped a worker thread");
            });
            worker.join();
        }
        return new ProbeWindow(mode, video);
    };
    const int code = qor::run_desktop_app(factory, &qor::apply_dpi_scaled_font, argc, argv);
    // Printed only when start-up returns normally; a missing EXIT line means the process died on
    // the way.
    say(QStringLiteral("EXIT %1").arg(code));
    return code;
}

#include "startup_probe.moc"
