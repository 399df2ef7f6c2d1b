#include "command_pool.hpp"

#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"

namespace nv::os::linux_shell {

CommandPool::CommandPool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) {
        auto thread = core::spawn_thread("nv-command", [this] { work(); });
        if (thread) {
            threads_.push_back(std::move(*thread));
        } else {
            core::log(core::Level::Warn, "nv_os::shell", "cannot start a command thread",
                      {{"error", thread.error()}});
        }
    }
}

CommandPool::~CommandPool() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void CommandPool::submit(std::function<void()> job) {
    {
        std::lock_guard guard(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void CommandPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            core::log(core::Level::Error, "nv_os::shell", "command failed unexpectedly", {{"error", e.what()}});
        }
    }
}

}  // namespace nv::os::linux_shell
