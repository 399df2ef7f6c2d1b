#include "command_pool.hpp"

#include <algorithm>
#include <memory>

#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"

namespace nv::os::linux_shell {

namespace {

constexpr std::string_view kTarget = "nv_os::shell";

void run(const std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& e) {
        core::log(core::Level::Error, kTarget, "command failed unexpectedly", {{"error", e.what()}});
    }
}

}  // namespace

CommandPool::CommandPool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) {
        auto thread = core::spawn_thread("nv-command", [this] { work(); });
        if (thread) {
            threads_.push_back(std::move(*thread));
        } else {
            core::log(core::Level::Warn, kTarget, "cannot start a command thread", {{"error", thread.error()}});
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
    // Threads of their own take `mutex_` as they end.
    std::list<std::thread> alone;
    {
        std::lock_guard guard(mutex_);
        alone.swap(alone_);
    }
    for (std::thread& t : alone) t.join();
}

void CommandPool::submit(std::function<void()> job) {
    {
        std::lock_guard guard(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void CommandPool::submit_alone(std::function<void()> job) {
    auto shared = std::make_shared<std::function<void()>>(std::move(job));
    {
        std::lock_guard guard(mutex_);
        if (stopping_) return;
        join_finished();
        auto thread = core::spawn_thread("nv-command-long", [this, shared] {
            run(*shared);
            std::lock_guard guard(mutex_);
            finished_.push_back(std::this_thread::get_id());
        });
        if (thread) {
            alone_.push_back(std::move(*thread));
            return;
        }
        core::log(core::Level::Warn, kTarget, "cannot start a thread for a long command; it waits its turn",
                  {{"error", thread.error()}});
    }
    submit([shared] { (*shared)(); });
}

void CommandPool::join_finished() {
    for (const std::thread::id id : finished_) {
        const auto it = std::find_if(alone_.begin(), alone_.end(), [&](const std::thread& t) { return t.get_id() == id; });
        if (it == alone_.end()) continue;
        // Its job has ended: the thread only returns now.
        it->join();
        alone_.erase(it);
    }
    finished_.clear();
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
        run(job);
    }
}

}  // namespace nv::os::linux_shell
