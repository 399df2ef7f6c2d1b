/*
 * Runs commands in the background on two kinds of threads. Short jobs from submit() go through one
 * queue to a fixed set of shared threads running work(). Long ones from submit_long() wait in a
 * lane per name, whose threads start on demand, run serve() and then stay for later jobs. One
 * mutex guards the queue, the lanes and their counters, and it is released while a job runs.
 */
#include "command_pool.hpp"

#include <exception>

#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"

namespace nv::os::linux_shell {

namespace {

constexpr std::string_view kTarget = "nv_os::shell";

// Stops a std::exception at the job, so the thread lives on to take the next one.
void run_job(const std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& e) {
        core::log(core::Level::Error, kTarget, "command failed unexpectedly", {{"error", e.what()}});
    }
}

}  // namespace

CommandPool::CommandPool(std::size_t threads, std::size_t lane_threads, std::size_t lane_waiting)
    : lane_threads_(lane_threads), lane_waiting_(lane_waiting) {
    for (std::size_t i = 0; i < threads; ++i) {
        auto thread = core::spawn_thread("nv-command", [this] { work(); });
        if (thread) {
            threads_.push_back(std::move(*thread));
        } else {
            core::log(core::Level::Warn, kTarget, "cannot start a command thread", {{"error", thread.error()}});
        }
    }
}

// Jobs not yet taken are dropped without a delivery, while running ones are waited for. The joins
// happen without the lock, as the threads need it to see stopping_ and leave.
CommandPool::~CommandPool() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        jobs_.clear();
        for (auto& [name, lane] : lanes_) {
            lane.waiting.clear();
            lane.waiting_by_key.clear();
        }
    }
    cv_.notify_all();
    for (auto& [name, lane] : lanes_) lane.cv.notify_all();
    for (std::thread& t : threads_) t.join();
    for (auto& [name, lane] : lanes_) {
        for (std::thread& t : lane.threads) t.join();
    }
}

void CommandPool::submit(std::function<void()> job) {
    {
        std::lock_guard guard(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

// Returns false only when the lane is full. True also covers a job that joined a waiting one with
// the same key, whose single result then goes to both, and a job dropped because the pool is
// stopping.
bool CommandPool::submit_long(const std::string& name, bool ordered, std::string key,
                              std::function<std::string()> work, std::function<void(const std::string&)> deliver) {
    Lane* lane = nullptr;
    bool start = false;
    {
        std::lock_guard guard(mutex_);
        if (stopping_) return true;
        // The thread limit is set when the name is first used; later calls find the lane as it is.
        // The pointer is used after the lock is released, so a lane must keep its address.
        lane = &lanes_.try_emplace(name, ordered ? 1 : lane_threads_).first->second;
        // A job of an ordered lane joins none: each takes effect in its turn.
        if (const auto same = ordered ? lane->waiting_by_key.end() : lane->waiting_by_key.find(key);
            same != lane->waiting_by_key.end()) {
            same->second->deliveries.push_back(std::move(deliver));
            return true;
        }
        // Jobs that threads already start for or wait to take are as good as running.
        const std::size_t taken_soon = lane->idle + lane->starting;
        // With lane_waiting_ 2 and one idle thread, three jobs may wait and a fourth is refused.
        if (lane->waiting.size() >= lane_waiting_ + taken_soon) return false;
        auto job = std::make_shared<LongJob>(LongJob{key, std::move(work), {}});
        job->deliveries.push_back(std::move(deliver));
        if (!ordered) lane->waiting_by_key.emplace(std::move(key), job);
        lane->waiting.push_back(std::move(job));
        // A thread is started only for a job that no idle or starting thread will take: two
        // waiting jobs and one idle thread start one more, if the limit allows. Both counters rise
        // before the lock is released, so concurrent callers do not start too many.
        start = lane->waiting.size() > lane->idle + lane->starting && lane->held < lane->max_threads;
        if (start) {
            ++lane->held;
            ++lane->starting;
        }
    }
    lane->cv.notify_one();
    if (!start) return true;
    // Started outside the lock: the lane's running threads take it as they finish their jobs.
    auto thread = core::spawn_thread("nv-command-long", [this, lane] { serve(*lane); });
    bool fall_back = false;
    {
        std::lock_guard guard(mutex_);
        if (thread) {
            lane->threads.push_back(std::move(*thread));
            return true;
        }
        --lane->starting;
        // A lane without another thread has a shared thread stand in; it holds the lane's place,
        // so that an ordered lane still runs one job at a time.
        fall_back = lane->held == 1;
        if (fall_back) {
            jobs_.push_back([this, lane] { drain(*lane); });
        } else {
            --lane->held;
        }
    }
    core::log(core::Level::Warn, kTarget,
              fall_back ? "cannot start a thread for a long command; it waits its turn on the shared threads"
                        : "cannot start a thread for a long command; it waits its turn",
              {{"command", name}, {"error", thread.error()}});
    if (fall_back) cv_.notify_one();
    return true;
}

std::shared_ptr<CommandPool::LongJob> CommandPool::take(Lane& lane) {
    if (lane.waiting.empty()) return nullptr;
    std::shared_ptr<LongJob> job = std::move(lane.waiting.front());
    lane.waiting.pop_front();
    // Once taken, a job can no longer be joined; a later call with its key queues a new one. For
    // an ordered lane this erases nothing.
    lane.waiting_by_key.erase(job->key);
    return job;
}

void CommandPool::run(LongJob& job) {
    // No call joins the job once it is taken, so its deliveries are read without the lock.
    run_job([&job] {
        // If the work throws, nothing is delivered.
        const std::string result = job.work();
        for (const auto& deliver : job.deliveries) deliver(result);
    });
}

void CommandPool::serve(Lane& lane) {
    std::unique_lock lock(mutex_);
    --lane.starting;
    for (;;) {
        // A woken thread counts as idle until it holds the lock again and takes its job in the
        // same step, so submit_long() always sees counters that match the queue.
        ++lane.idle;
        lane.cv.wait(lock, [&] { return stopping_ || !lane.waiting.empty(); });
        --lane.idle;
        if (stopping_) return;
        const std::shared_ptr<LongJob> job = take(lane);
        lock.unlock();
        run(*job);
        lock.lock();
    }
}

void CommandPool::drain(Lane& lane) {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const std::shared_ptr<LongJob> job = take(lane);
        if (!job) break;
        lock.unlock();
        run(*job);
        lock.lock();
    }
    --lane.held;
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
        run_job(job);
    }
}

}  // namespace nv::os::linux_shell
