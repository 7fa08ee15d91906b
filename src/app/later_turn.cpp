#include "app/later_turn.h"

#include <QObject>
#include <QTimer>

namespace qor {

void on_later_turn(QObject *context, std::function<void()> step) {
    // A timer of its own, not a posted call: a zero timer waits in the timer
    // list behind the ones already due.
    auto *timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, context, [timer, step = std::move(step)] {
        timer->deleteLater();
        step();
    });
    timer->start();
}

} // namespace qor
