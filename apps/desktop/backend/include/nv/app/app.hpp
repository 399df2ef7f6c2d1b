#pragma once

// The application handle: what every part of the shell reaches the running application through.
// It holds the webview shell and, once the setup has stored it, the application state.

#include <atomic>
#include <memory>

#include "nv/os/shell.hpp"

namespace nv::app {

struct AppState;

class App {
public:
    explicit App(os::Shell& shell) : shell_(shell) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    os::Shell& shell() const { return shell_; }

    // The application state, or nothing before the setup has stored it.
    std::shared_ptr<AppState> state() const { return state_.load(); }
    void manage(std::shared_ptr<AppState> state) { state_.store(std::move(state)); }

private:
    os::Shell& shell_;
    std::atomic<std::shared_ptr<AppState>> state_;
};

}  // namespace nv::app
