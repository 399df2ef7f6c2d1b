#pragma once

// One running instance per user. The first launch holds a lock and listens on a Unix socket in
// the user's runtime folder; a later launch finds the lock held, asks the running instance to
// come forward, and is told to end.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "nv/core/result.hpp"

namespace nv::os {

class SingleInstance {
public:
    // Becomes the running instance, or hands this launch over to the one that runs (then the
    // result holds no instance). Fails with the reason when neither is possible.
    static core::Result<std::unique_ptr<SingleInstance>, std::string> acquire(
        const std::filesystem::path& folder, std::string_view name);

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
