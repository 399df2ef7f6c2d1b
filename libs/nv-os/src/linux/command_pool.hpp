#pragma once

// The threads that run the pages' commands, so that no command body runs on the main thread
// and a slow command holds up neither the windows nor the other commands: a few shared threads
// for the commands that answer at once, and for each kind of job that may wait for minutes (the
// network, the worker, the user at a keyring prompt, a sound server that does not answer) a lane
// of a few threads of its own. A lane's threads start as its jobs need them and stay until the
// pool ends, so a flood of calls that all wait starts no more threads than the lanes hold, and
// one stalled kind never holds up another. An ordered lane has one thread, which runs its jobs
// in the order they came. A lane keeps a bounded number of jobs waiting for its threads: beyond
// that, a new job is refused at once rather than answered hours later.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace nv::os::linux_shell {

class CommandPool {
public:
    // `threads` shared threads; at most `lane_threads` threads in each lane, and at most
    // `lane_waiting` jobs waiting for them.
    CommandPool(std::size_t threads, std::size_t lane_threads, std::size_t lane_waiting);
    // Drops the jobs that wait; finishes those that run.
    ~CommandPool();
    CommandPool(const CommandPool&) = delete;
    CommandPool& operator=(const CommandPool&) = delete;

    // Queues the job for the shared threads.
    void submit(std::function<void()> job);

    // Queues `work` in the lane of that name; `deliver` gets its result. In an ordered lane the
    // jobs run one at a time, in the order they were queued. In any other, a job whose `key`
    // matches one that still waits in the lane (not one that already runs, whose result may be
    // out of date) joins it: that job's result goes to both. When the lane has no thread and none
    // can start, a shared thread serves the lane in its place. False, with nothing queued, when
    // the job would wait beside as many others as the lane keeps (a job that joins one is always
    // taken): the earlier ones keep their turn.
    [[nodiscard]] bool submit_long(const std::string& lane, bool ordered, std::string key,
                                   std::function<std::string()> work, std::function<void(const std::string&)> deliver);

private:
    struct LongJob {
        std::string key;
        std::function<std::string()> work;
        std::vector<std::function<void(const std::string&)>> deliveries;
    };
    struct Lane {
        explicit Lane(std::size_t most) : max_threads(most) {}
        // 1 in an ordered lane.
        const std::size_t max_threads;
        std::condition_variable cv;
        std::deque<std::shared_ptr<LongJob>> waiting;
        std::unordered_map<std::string, std::shared_ptr<LongJob>> waiting_by_key;
        std::vector<std::thread> threads;
        // Threads that run or were asked to start, against the bound.
        std::size_t held = 0;
        // Threads asked to start that do not wait for jobs yet.
        std::size_t starting = 0;
        // Threads that wait for a job.
        std::size_t idle = 0;
    };

    void work();
    void serve(Lane& lane);
    // Runs the lane's jobs until none waits, on a shared thread that stands in for a lane thread.
    void drain(Lane& lane);
    // Takes the lane's next job, if any; under `mutex_`.
    std::shared_ptr<LongJob> take(Lane& lane);
    static void run(LongJob& job);

    const std::size_t lane_threads_;
    const std::size_t lane_waiting_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::map<std::string, Lane, std::less<>> lanes_;
};

}  // namespace nv::os::linux_shell
