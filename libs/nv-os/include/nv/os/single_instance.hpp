#pragma once

// One running instance per user. The first launch holds a lock (a file holding its process id)
// and listens on a Unix socket in the user's runtime folder; a later launch finds the lock held,
// asks the running instance to come forward, and is told to end.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "nv/core/result.hpp"

namespace nv::os {

// Why a launch can neither be the running instance nor hand over to it.
struct InstanceError {
    std::string message;
    // Another instance holds the lock but did not answer: this launch must not run beside it.
    bool unanswered = false;
    // That instance's process id, as it wrote it.
    std::optional<long> pid;
};

class SingleInstance {
public:
    // Becomes the running instance, or hands this launch over to the one that runs (then the
    // result holds no instance), waiting at most `hand_over_time` for a running instance that
    // is still starting to answer. Fails with the reason when neither is possible.
    static core::Result<std::unique_ptr<SingleInstance>, InstanceError> acquire(
        const std::filesystem::path& folder, std::string_view name,
        std::chrono::milliseconds hand_over_time = std::chrono::seconds(10));

    // The user's runtime folder: $XDG_RUNTIME_DIR, else a private folder in /tmp.
    static std::filesystem::path runtime_folder();

    // Stops listening and releases the lock.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Called on the listener's thread for every later launch; launches that came before the
    // handler was set are handed to it at once (as one).
    void on_launch(std::function<void()> handler);

private:
    SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
    void listen();
    void launched();

    int lock_fd_;
    int listen_fd_;
    std::filesystem::path socket_path_;
    std::mutex mutex_;
    std::function<void()> handler_;
    bool pending_ = false;
    std::thread thread_;
};

}  // namespace nv::os
