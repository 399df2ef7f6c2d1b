#pragma once

// A pill timer for tests: it holds delayed tasks until the test moves time on, then runs the
// due ones in time order on the test's thread.

#include <functional>
#include <map>

#include "nv/app/overlay.hpp"

namespace nv::app::testing {

class SteppedTimer final : public overlay::Timer {
public:
    void after(core::Clock::duration delay, std::function<void()> task) override {
        tasks_.emplace(now_ + delay, std::move(task));
    }
    void advance(core::Clock::duration d) {
        const auto until = now_ + d;
        while (!tasks_.empty() && tasks_.begin()->first <= until) {
            auto first = tasks_.begin();
            now_ = first->first;
            auto task = std::move(first->second);
            tasks_.erase(first);
            task();
        }
        now_ = until;
    }
    std::size_t waiting() const { return tasks_.size(); }

private:
    core::Clock::duration now_{};
    std::multimap<core::Clock::duration, std::function<void()>> tasks_;
};

}  // namespace nv::app::testing
