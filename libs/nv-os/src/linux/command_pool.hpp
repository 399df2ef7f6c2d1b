#pragma once

// The threads that run the pages' commands, so that no command body runs on the main thread
// and a slow command holds up neither the windows nor the other commands.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nv::os::linux_shell {

class CommandPool {
public:
    explicit CommandPool(std::size_t threads);
    // Finishes the jobs that run, drops those that wait.
    ~CommandPool();
    CommandPool(const CommandPool&) = delete;
    CommandPool& operator=(const CommandPool&) = delete;

    void submit(std::function<void()> job);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace nv::os::linux_shell
