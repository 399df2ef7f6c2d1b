#pragma once

// An injectable monotonic clock: waits, retries and worker ticks go through it, so that tests
// drive timed behaviour by moving a manual clock instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace nv::core {

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual time_point now() const = 0;
    // Pauses the caller for `d` as this clock counts time.
    virtual void sleep_for(duration d) = 0;
    // Blocks on `cv` (whose mutex `lock` holds) until notified or until `deadline` on this
    // clock. May return early; callers re-check their condition and the time.
    virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            time_point deadline) = 0;

    // The process-wide real clock.
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    time_point now() const override;
    void sleep_for(duration d) override;
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    time_point deadline) override;
};

// A clock that moves only when told. `sleep_for` moves it forward by the asked time and
// returns at once (and is recorded), so code that pauses runs instantly in tests; waits with a
// deadline return as soon as another thread has moved the clock past it.
class ManualClock final : public Clock {
public:
    ManualClock();

    time_point now() const override;
    void sleep_for(duration d) override;
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    time_point deadline) override;

    void advance(duration d);
    // Every pause taken through sleep_for, in order.
    std::vector<duration> sleeps() const;
    // How many waits found their deadline still ahead, so a test knows a waiter is waiting.
    std::size_t waits() const;

private:
    mutable std::mutex mutex_;
    time_point now_;
    std::vector<duration> sleeps_;
    std::size_t waits_ = 0;
};

}  // namespace nv::core
