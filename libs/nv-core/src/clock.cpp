#include "nv/core/clock.hpp"

#include <thread>

namespace nv::core {

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

Clock::time_point SystemClock::now() const { return std::chrono::steady_clock::now(); }

void SystemClock::sleep_for(duration d) { std::this_thread::sleep_for(d); }

void SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             time_point deadline) {
    cv.wait_until(lock, deadline);
}

// Starts well away from zero so that code subtracting durations from now() stays in range.
ManualClock::ManualClock() : now_(time_point{} + std::chrono::hours(1)) {}

Clock::time_point ManualClock::now() const {
    std::lock_guard guard(mutex_);
    return now_;
}

void ManualClock::sleep_for(duration d) {
    std::lock_guard guard(mutex_);
    sleeps_.push_back(d);
    now_ += d;
}

void ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             time_point deadline) {
    {
        std::lock_guard guard(mutex_);
        if (now_ >= deadline) return;
        ++waits_;
    }
    // The clock cannot know every condition variable that waits on it, so a waiter looks at
    // the time again after a short real pause; a notify still wakes it at once.
    cv.wait_for(lock, std::chrono::microseconds(500));
}

void ManualClock::advance(duration d) {
    std::lock_guard guard(mutex_);
    now_ += d;
}

std::vector<Clock::duration> ManualClock::sleeps() const {
    std::lock_guard guard(mutex_);
    return sleeps_;
}

std::size_t ManualClock::waits() const {
    std::lock_guard guard(mutex_);
    return waits_;
}

}  // namespace nv::core
