#pragma once
// Work that nothing waits for runs below the window's priority, so that on a
// busy machine it takes what the window leaves rather than an equal share.

namespace qor {

// The niceness of background work: a tenth of the window's share of a
// processor they both want.
inline constexpr int kBackgroundNice = 10;

// Lowers the calling thread to that niceness, and with it the threads and
// processes it starts from then on (the niceness is a thread's own on
// Linux). A thread already lower, or a refusal, leaves it as it is; nothing
// raises it again.
void lower_to_background_priority();

} // namespace qor
