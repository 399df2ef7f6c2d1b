#pragma once

// The application handle: what every part of the shell reaches the running application through.
// It holds the webview shell, the desktop services and, once the setup has stored it, the
// application state.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "nv/app/platform.hpp"
#include "nv/os/shell.hpp"

namespace nv::app {

struct AppState;

class App {
public:
    App(os::Shell& shell, Platform platform) : shell_(shell), platform_(std::move(platform)) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    // The attached services end first, newest first, while everything they use is still there.
    ~App() {
        std::vector<std::shared_ptr<void>> services;
        {
            std::lock_guard guard(services_mutex_);
            services.swap(services_);
        }
        while (!services.empty()) services.pop_back();
    }

    os::Shell& shell() const { return shell_; }
    const Platform& platform() const { return platform_; }

    // The application state, or nothing before the setup has stored it.
    std::shared_ptr<AppState> state() const { return state_.load(); }
    void manage(std::shared_ptr<AppState> state) { state_.store(std::move(state)); }

    // Keeps a service that works through this handle on a thread of its own (call detection)
    // for as long as the handle lives; dropping the service must end its thread.
    void attach(std::shared_ptr<void> service) {
        std::lock_guard guard(services_mutex_);
        services_.push_back(std::move(service));
    }

private:
    os::Shell& shell_;
    const Platform platform_;
    std::atomic<std::shared_ptr<AppState>> state_;
    std::mutex services_mutex_;
    std::vector<std::shared_ptr<void>> services_;
};

}  // namespace nv::app
