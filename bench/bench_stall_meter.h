#pragma once
// The stall meter of the window benchmarks: runs an action from the event
// loop while a 5 ms timer measures how long the loop goes without turning,
// until the action and whatever it left behind (posted events, zero-delay
// timers, painting) has run: the loop has then turned freely for a while.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace qorbench {

struct Stall {
    double longest_gap_ms = 0.0; // the longest time the loop did not turn
    double call_ms = 0.0;        // the action's own call
    double settled_ms = 0.0;     // from the action's start to the last busy turn after it
};

// `calm_ms`: how long the loop must turn freely (no gap over 10 ms) after
// the action before it counts as done. `until`, when given, is the action's
// end for one that goes on after its call (a command ending after its job):
// the calm counts only once it holds, and the moment it is first seen to hold
// counts as busy.
inline Stall measure_stall(const std::function<void()> &action, int calm_ms = 60,
                           const std::function<bool()> &until = {}) {
    QElapsedTimer since_tick, clock, calm;
    Stall s;
    bool done = false;
    bool reached = !until;
    double last_busy_ms = 0.0;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double gap = static_cast<double>(since_tick.nsecsElapsed()) * 1e-6 - 5.0;
        s.longest_gap_ms = std::max(s.longest_gap_ms, gap);
        since_tick.start();
        if (!done) return;
        if (gap > 10.0) {
            calm.start();
            last_busy_ms = static_cast<double>(clock.nsecsElapsed()) * 1e-6;
        }
        if (!reached) {
            calm.start();
            if (!until()) return;
            reached = true;
            last_busy_ms = static_cast<double>(clock.nsecsElapsed()) * 1e-6;
        }
        if (calm.elapsed() >= calm_ms) loop.quit();
    });
    QTimer::singleShot(0, &loop, [&] {
        since_tick.start();
        clock.start();
        if (action) action();
        s.call_ms = static_cast<double>(clock.nsecsElapsed()) * 1e-6;
        last_busy_ms = s.call_ms;
        done = true;
        calm.start();
    });
    since_tick.start();
    tick.start();
    loop.exec();
    s.longest_gap_ms = std::max(s.longest_gap_ms, 0.0);
    s.settled_ms = last_busy_ms;
    return s;
}

} // namespace qorbench
