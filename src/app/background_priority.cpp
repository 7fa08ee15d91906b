/*
 * Raises the calling thread's niceness to kBackgroundNice, leaving a thread already at or above it
 * alone.
 */
#include "app/background_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace qor {

void lower_to_background_priority() {
    const auto self = static_cast<id_t>(gettid());
    // A niceness of -1 is a valid return value, so only errno, cleared first, tells a failed
    // getpriority from a real answer.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    if (errno == 0 && now >= kBackgroundNice) return;
    (void)setpriority(PRIO_PROCESS, self, kBackgroundNice);
}

} // namespace qor
