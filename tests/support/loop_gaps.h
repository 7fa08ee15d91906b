#pragma once
// The event loop as a user feels it: a 5 ms timer counts the loop's turns
// and keeps the longest gap between two of them while it runs.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace qortest {

class LoopGaps : public QObject {
public:
    LoopGaps() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            ++turns;
            if (clock_.isValid()) longest_ms_ = std::max(longest_ms_, clock_.restart());
            else clock_.start();
        });
    }
    void start() {
        longest_ms_ = 0;
        turns = 0;
        clock_.invalidate();
        timer_.start();
    }
    // Stops the count; the longest gap seen, in ms.
    qint64 stop() {
        timer_.stop();
        return longest_ms_;
    }
    int turns = 0;

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ms_ = 0;
};

} // namespace qortest
