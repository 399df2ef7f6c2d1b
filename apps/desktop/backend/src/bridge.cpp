#include "nv/app/bridge.hpp"

#include "nv/app/app.hpp"
#include "nv/app/state.hpp"
#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"

namespace nv::app::bridge {

namespace {
constexpr std::string_view kTarget = "nolvane_lib::bridge";
}

void forward_hotkey_events(App& app) {
    const auto state = app.state();
    if (!state) return;
    auto events = state->hotkey.with([](const std::optional<hotkey::MacHotkey>& hotkey) {
        return hotkey ? std::optional(hotkey->events()) : std::nullopt;
    });
    if (!events) return;
    // Weak: the state owns the hotkey whose closing ends this thread.
    auto thread = core::spawn_thread("nv-hotkey-bridge", [weak = std::weak_ptr(state), events = std::move(*events)] {
        while (auto event = events.recv()) {
            const auto owner = weak.lock();
            if (!owner) return;
            if (auto sent = owner->dictation.send_hotkey(*event); !sent) {
                core::log(core::Level::Warn, kTarget, "dropping hotkey event", {{"error", sent.error().display()}});
            }
        }
    });
    if (!thread) {
        core::log(core::Level::Warn, kTarget, "cannot start bridge thread",
                  {{"error", thread.error()}, {"thread", "nv-hotkey-bridge"}});
        return;
    }
    thread->detach();
}

}  // namespace nv::app::bridge
