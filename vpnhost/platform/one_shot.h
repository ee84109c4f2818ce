#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace vpnhost {

// A value handed from one thread to a waiter that gives up after a time-out. The first set wins;
// a set that comes after the waiter gave up is kept but never read, so a late answer can never
// leak into a later exchange (each exchange makes its own OneShot).
template <typename T>
class OneShot {
public:
    // Returns false when a value was already set.
    bool set(T value) {
        {
            std::lock_guard lock(mutex_);
            if (value_) return false;
            value_ = std::move(value);
        }
        ready_.notify_all();
        return true;
    }

    template <typename Rep, typename Period>
    std::optional<T> waitFor(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [this] { return value_.has_value(); });
        return value_;
    }

    std::optional<T> peek() {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<T> value_;
};

}  // namespace vpnhost
