#pragma once
// A point of the program where tests run code of their own, on whatever
// thread reaches it: a write made to fail half-way, a worker held, reads
// counted. Unset, reaching it costs one lock.
#include <functional>
#include <mutex>
#include <utility>

namespace qor {

template <typename... Args>
class TestProbe {
public:
    void set(std::function<void(Args...)> hook) {
        const std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
    }
    // Runs the hook set, if any, outside the lock: it may set another.
    void run(Args... args) const {
        std::function<void(Args...)> hook;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            hook = hook_;
        }
        if (hook) hook(args...);
    }

private:
    mutable std::mutex mutex_;
    std::function<void(Args...)> hook_;
};

} // namespace qor
