#pragma once

// The threads that run the pages' commands, so that no command body runs on the main thread
// and a slow command holds up neither the windows nor the other commands: a few shared threads
// for the commands that answer at once, and a thread of its own for each job that may wait for
// minutes (the network, the worker, the user at a keyring prompt).

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace nv::os::linux_shell {

class CommandPool {
public:
    explicit CommandPool(std::size_t threads);
    // Drops the shared jobs that wait; finishes those that run and every job of its own.
    ~CommandPool();
    CommandPool(const CommandPool&) = delete;
    CommandPool& operator=(const CommandPool&) = delete;

    // Queues the job for the shared threads.
    void submit(std::function<void()> job);
    // Runs the job on a thread of its own; on the shared threads when none can start.
    void submit_alone(std::function<void()> job);

private:
    void work();
    // Joins the threads of their own whose jobs have ended; under `mutex_`.
    void join_finished();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::list<std::thread> alone_;
    std::vector<std::thread::id> finished_;
};

}  // namespace nv::os::linux_shell
