#pragma once
// Work split over turns of the event loop.
#include <functional>

class QObject;

namespace qor {

// Runs `step` on a later turn of the event loop, once the timers and input
// already due have had theirs, unless `context` is gone by then.
// QTimer::singleShot(0, ...) posts an event instead, and the loop sends a
// chain of those back to back before any timer: steps meant as slices then
// add up to one freeze.
void on_later_turn(QObject *context, std::function<void()> step);

} // namespace qor
