#pragma once

// A running application state for tests: a real store in a temporary folder, a real dictation
// worker on ports that answer at once, the built-in catalogue, the simulated shell and desktop
// services, start at login as an XDG entry in the temporary folder, and optionally the keyboard
// hotkey on the simulated keyboard.


#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "nv/app/app.hpp"
#include "nv/app/commands/dispatch.hpp"
#include "nv/app/state.hpp"
#include "nv/os/autostart_xdg.hpp"
#include "nv/os/sim/accessibility.hpp"
#include "nv/os/sim/global_shortcuts.hpp"
#include "nv/os/sim/handoffs.hpp"
#include "nv/os/sim/keyboard.hpp"
#include "nv/os/sim/keychain.hpp"
#include "nv/os/sim/shell.hpp"
#include "nv/testing/testing.hpp"

namespace nv::app::testing {

using namespace std::chrono_literals;

// What the worker asked of the speech engine: the model and language of each warm-up.
class EngineLog {
public:
    void prepared(const core::TranscribeOptions& options) {
        std::lock_guard guard(mutex_);
        if (crash_next_) {
            crash_next_ = false;
            throw std::runtime_error("the engine broke down");
        }
        warmups_.push_back(options.model_id + "/" + options.language.value_or("-"));
        changed_.notify_all();
    }
    // The next warm-up ends the worker's thread.
    void crash_next() {
        std::lock_guard guard(mutex_);
        crash_next_ = true;
    }
    // Waits, at most a few seconds, until a warm-up of this model came; the warm-ups before it
    // since the previous such wait.
    std::vector<std::string> until(const std::string& model_id) {
        std::unique_lock lock(mutex_);
        std::vector<std::string> before;
        changed_.wait_for(lock, 5s, [&] {
            for (std::size_t i = 0; i < warmups_.size(); ++i) {
                if (!warmups_[i].starts_with(model_id + "/")) continue;
                const auto end = warmups_.begin() + static_cast<std::ptrdiff_t>(i);
                before.assign(warmups_.begin(), end);
                warmups_.erase(warmups_.begin(), end + 1);
                return true;
            }
            return false;
        });
        return before;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> warmups_;
    bool crash_next_ = false;
};

struct Options {
    // Start the keyboard hotkey on the simulated keyboard with the settings' chord.
    bool hotkey = false;
    // Store the state in the application handle (as the setup does).
    bool managed = true;
    core::Settings settings{};
    // The global-shortcut service of the platform; the simulated one when none is given.
    std::shared_ptr<os::GlobalShortcuts> global_shortcuts{};
    // A desktop without an X display and without a keychain: no keyboard, no global shortcuts.
    bool bare_desktop = false;
    // The webview shell the application works through; the simulated one when none is given.
    os::Shell* shell = nullptr;
};

class StateFixture {
public:
    explicit StateFixture(Options options = {});
    ~StateFixture();
    StateFixture(const StateFixture&) = delete;
    StateFixture& operator=(const StateFixture&) = delete;

    // Stores the state in the application handle.
    void manage() { app.manage(state); }

    os::CommandReply call(const std::string& name, const std::string& args_json = "{}");

    // The warm-ups the worker made since the last look, in order: each "model/language". A
    // marked warm-up, queued behind everything sent so far, shows where they end.
    std::vector<std::string> warmups();

    // Holds the modifiers of these flags on the simulated keyboard and lets go: what the
    // running keyboard hotkey reported.
    std::vector<core::HotkeyEvent> hold_and_release(std::uint64_t flags);

    // The events sent to every page under that name, their payloads in order.
    std::vector<std::string> emitted(const std::string& event) const;

    nv::testing::TempDir folder;
    os::sim::SimShell shell;
    std::shared_ptr<os::sim::SimKeyboard> keyboard = std::make_shared<os::sim::SimKeyboard>();
    std::shared_ptr<os::sim::SimAccessibility> accessibility = std::make_shared<os::sim::SimAccessibility>();
    std::shared_ptr<os::sim::SimGlobalShortcuts> shortcuts = std::make_shared<os::sim::SimGlobalShortcuts>();
    std::shared_ptr<os::sim::SimHandoffs> handoffs = std::make_shared<os::sim::SimHandoffs>();
    std::shared_ptr<os::sim::SimKeychain> keychain = std::make_shared<os::sim::SimKeychain>();
    std::shared_ptr<os::XdgAutostart> autostart;
    std::shared_ptr<EngineLog> engine = std::make_shared<EngineLog>();
    std::unique_ptr<App> app_owner;
    App& app;
    std::shared_ptr<AppState> state;

private:
    int barriers_ = 0;
};

}  // namespace nv::app::testing
