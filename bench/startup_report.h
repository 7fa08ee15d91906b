#pragma once
// Shared by the two start-up probes: quit once the window has painted, and
// report what the process had loaded and how much memory it held then.
#include "../tests/support/proc_status.h"
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <link.h>

#include <cstdio>

namespace qor_bench {

inline int loaded_object_count() {
    int n = 0;
    dl_iterate_phdr([](dl_phdr_info *, size_t, void *data) { return ++*static_cast<int *>(data), 0; }, &n);
    return n;
}

inline long resident_kib() { return static_cast<long>(qortest::statusKib("VmRSS")); }

// Watches every widget: the window's first paint may fall on any of its children.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget *window) : QObject(window), window_(window) {}
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && !seen_ && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == window_) {
            seen_ = true;
            QTimer::singleShot(0, qApp, [] {
                std::printf("LOADED %d\nRSS_KIB %ld\n", loaded_object_count(), resident_kib());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *window_;
    bool seen_ = false;
};

inline QWidget *quit_on_first_paint(QWidget *window) {
    qApp->installEventFilter(new FirstPaint(window));
    // A window that never paints ends the run all the same.
    QTimer::singleShot(60000, qApp, [] { QCoreApplication::exit(3); });
    return window;
}

} // namespace qor_bench
