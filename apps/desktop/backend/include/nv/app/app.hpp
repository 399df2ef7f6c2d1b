#pragma once

// The application handle: what every part of the shell reaches the running application through.
// It holds the webview shell, the desktop services and, once the setup has stored it, the
// application state.

#include <atomic>
#include <memory>

#include "nv/app/platform.hpp"
#include "nv/os/shell.hpp"

namespace nv::app {

struct AppState;

class App {
public:
    App(os::Shell& shell, Platform platform) : shell_(shell), platform_(std::move(platform)) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    os::Shell& shell() const { return shell_; }
    const Platform& platform() const { return platform_; }

    // The application state, or nothing before the setup has stored it.
    std::shared_ptr<AppState> state() const { return state_.load(); }
    void manage(std::shared_ptr<AppState> state) { state_.store(std::move(state)); }

private:
    os::Shell& shell_;
    const Platform platform_;
    std::atomic<std::shared_ptr<AppState>> state_;
};

}  // namespace nv::app
