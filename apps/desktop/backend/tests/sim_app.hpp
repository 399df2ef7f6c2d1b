#pragma once

// The application on the test desktop: a temporary data folder, the test shell with the hidden
// main window the real shell creates, every desktop service from nv::os::sim, and a status pill
// that records what reaches it. Tests run the real setup on it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nv/app/app.hpp"
#include "nv/app/bootstrap.hpp"
#include "nv/app/lib.hpp"
#include "nv/app/pill_controller.hpp"
#include "nv/app/state.hpp"
#include "nv/os/audio_sim.hpp"
#include "nv/os/sim/accessibility.hpp"
#include "nv/os/sim/autostart.hpp"
#include "nv/os/sim/global_shortcuts.hpp"
#include "nv/os/sim/handoffs.hpp"
#include "nv/os/sim/keyboard.hpp"
#include "nv/os/sim/keychain.hpp"
#include "nv/os/sim/pasteboard.hpp"
#include "nv/os/sim/process.hpp"
#include "nv/os/sim/shell.hpp"
#include "nv/store/store.hpp"
#include "nv/testing/testing.hpp"

namespace nv::app::testing {

using namespace std::chrono_literals;

// Waits until `ready` holds, at most `timeout`; the last answer.
inline bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return ready();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Records every event with the number of "core-event"s the pages had received by then.
class RecordingPill final : public PillController {
public:
    explicit RecordingPill(const os::sim::SimShell* shell = nullptr) : shell_(shell) {}

    struct Seen {
        core::CoreEvent event;
        std::size_t pages_had = 0;
    };

    void on_event(const core::CoreEvent& event) override {
        const std::size_t pages_had = shell_ ? shell_->emitted().size() : 0;
        std::lock_guard guard(mutex_);
        seen_.push_back({event, pages_had});
    }

    std::vector<Seen> seen() const {
        std::lock_guard guard(mutex_);
        return seen_;
    }
    std::vector<core::CoreEvent> events() const {
        std::vector<core::CoreEvent> events;
        for (auto& s : seen()) events.push_back(s.event);
        return events;
    }

private:
    const os::sim::SimShell* shell_;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

class SimApp {
public:
    // Without an X display the platform has no keyboard.
    explicit SimApp(bool x_display = true)
        : app(shell, Platform{x_display ? keyboard : nullptr, pasteboard, accessibility, audio, processes, autostart,
                              shortcuts, handoffs, keychain}) {
        auto prepared = prepare_data_folder(home_.path());
        if (!prepared) throw std::runtime_error(prepared.error());
        paths = *prepared;
        os::WindowOptions main;
        main.label = "main";
        main.page = "index.html";
        main.visible = false;
        (void)shell.create_window(main);
        os::SimDeviceConfig mic;
        mic.uid = "mic";
        mic.name = "Microphone";
        mic.input_config = os::StreamConfig{1, 16000, os::SampleFormat::F32};
        audio->add_device(mic);
        audio->set_default_input("mic");
        pill_ = std::make_shared<RecordingPill>(&shell);
        pill_seen = pill_;
    }

    ~SimApp() {
        // The state goes first (the worker, the hotkey and their threads with it), then the
        // bridges end as their channels close; only then may the handle they use go.
        app.manage(nullptr);
        pill_.reset();
        const std::weak_ptr<RecordingPill> bridge_pill = pill_seen;
        pill_seen.reset();
        EXPECT_TRUE(eventually([&] { return bridge_pill.expired(); })) << "the event bridge did not end";
    }

    SimApp(const SimApp&) = delete;
    SimApp& operator=(const SimApp&) = delete;

    // The store of the data folder, for setting up what an earlier run left.
    std::shared_ptr<store::Store> open_store() const {
        auto store = store::Store::open(paths.db_path);
        if (!store) throw std::runtime_error(store.error().display());
        return *store;
    }

    // Both halves of the setup, one after the other.
    core::Result<void, std::string> setup(std::vector<std::string> args = {"nolvane"},
                                          std::optional<asr::Catalog> catalog = asr::Catalog({})) {
        auto state = app::bootstrap(app.platform(), paths, std::move(catalog));
        if (!state) return core::fail(std::move(state).error());
        return app::wire(app, std::move(*state), args, {}, pill_);
    }

    std::shared_ptr<AppState> state() const { return app.state(); }

    // The payloads of every "core-event" so far.
    std::vector<std::string> core_events() const {
        std::vector<std::string> payloads;
        for (const auto& e : shell.emitted()) {
            if (e.event == "core-event") payloads.push_back(e.payload);
        }
        return payloads;
    }

    bool main_shown() const {
        const auto main = shell.window("main");
        return main && main->visible;
    }

    Paths paths;
    os::sim::SimShell shell;
    std::shared_ptr<os::sim::SimKeyboard> keyboard = std::make_shared<os::sim::SimKeyboard>();
    std::shared_ptr<os::sim::SimPasteboard> pasteboard = std::make_shared<os::sim::SimPasteboard>();
    std::shared_ptr<os::sim::SimAccessibility> accessibility = std::make_shared<os::sim::SimAccessibility>();
    std::shared_ptr<os::SimAudioSystem> audio = std::make_shared<os::SimAudioSystem>();
    std::shared_ptr<os::sim::SimProcessRunner> processes = std::make_shared<os::sim::SimProcessRunner>();
    std::shared_ptr<os::sim::SimAutostart> autostart = std::make_shared<os::sim::SimAutostart>();
    std::shared_ptr<os::sim::SimGlobalShortcuts> shortcuts = std::make_shared<os::sim::SimGlobalShortcuts>();
    std::shared_ptr<os::sim::SimHandoffs> handoffs = std::make_shared<os::sim::SimHandoffs>();
    std::shared_ptr<os::sim::SimKeychain> keychain = std::make_shared<os::sim::SimKeychain>();
    // What the pill of the running bridge saw.
    std::shared_ptr<RecordingPill> pill_seen;

private:
    nv::testing::TempDir home_;
    std::shared_ptr<RecordingPill> pill_;

public:
    App app;
};

}  // namespace nv::app::testing
