/*
 * Carries events between the core, the hotkey and the pages on two detached threads. One takes
 * core events in order, updates the shared state from each, emits it to the pages as "core-event"
 * and then hands it to the pill. The other passes hotkey events to the dictation. Both keep a
 * reference to the App and fetch the state from it when an event needs it, so the App must outlive
 * them. Each ends when its channel closes.
 */
#include "nv/app/bridge.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "nv/app/app.hpp"
#include "nv/app/recorder_service.hpp"
#include "nv/app/state.hpp"
#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"

namespace nv::app::bridge {

namespace {

constexpr std::string_view kTarget = "nolvane_lib::bridge";
constexpr std::string_view kEventBridge = "nv-event-bridge";
constexpr std::string_view kHotkeyBridge = "nv-hotkey-bridge";

// The system's reason when the thread cannot start (logged here).
std::optional<std::string> start_detached(std::string_view name, std::function<void()> body) {
    auto thread = core::spawn_thread(std::string(name), std::move(body));
    if (!thread) {
        core::log(core::Level::Warn, kTarget, "cannot start bridge thread",
                  {{"error", thread.error()}, {"thread", name}});
        return std::move(thread).error();
    }
    // Nobody joins the thread, so its body must own what it uses or refer to something that
    // outlives it: callers move their receivers in and keep only the App by reference.
    thread->detach();
    return std::nullopt;
}

}  // namespace

EventBridge::EventBridge(App& app, std::shared_ptr<PillController> pill, core::Clock& clock)
    : app_(app), pill_(std::move(pill)), clock_(clock) {}

// The books come first, so a page that answers the event with a command finds the state already
// changed. A failed emit is logged and the pill still gets the event.
void EventBridge::handle(const core::CoreEvent& event) {
    keep_books(event);
    if (auto emitted = app_.shell().emit("core-event", core::to_json(event)); !emitted) {
        core::log(core::Level::Warn, kTarget, "cannot emit core event", {{"error", emitted.error()}});
    }
    if (pill_) pill_->on_event(event);
}

void EventBridge::keep_books(const core::CoreEvent& event) {
    if (const auto* changed = std::get_if<core::event::State>(&event)) {
        const auto state = app_.state();
        if (state) {
            state->state.set(changed->state);
            // Esc cancels a dictation that records or waits, whether or not the chord is held.
            const bool dictating = changed->state == core::DictationState::Recording ||
                                   changed->state == core::DictationState::Transcribing ||
                                   changed->state == core::DictationState::Inserting;
            state->hotkey.with([&](std::optional<hotkey::MacHotkey>& hotkey) {
                if (hotkey) hotkey->set_dictating(dictating);
            });
        }
        // The badge opens on Meeting and closes on Idle; other states leave it as it is. The start
        // itself counts as activity, before any segment exists.
        if (changed->state == core::DictationState::Meeting) {
            if (state) state->meeting_activity.set(clock_.now());
            recorder_service::open_badge(app_);
            last_segments_ = 0;
        } else if (changed->state == core::DictationState::Idle) {
            recorder_service::close_badge(app_);
        }
    } else if (const auto* progress = std::get_if<core::event::MeetingProgress>(&event)) {
        // Only a growing count is activity: for 0, 1, 1, 2 the time is set at the first 1 and at
        // 2. Without the reset when a meeting starts, one following a meeting of 40 segments would
        // show no activity until its 41st.
        if (progress->segments > last_segments_) {
            if (const auto state = app_.state()) state->meeting_activity.set(clock_.now());
            last_segments_ = progress->segments;
        }
    } else if (std::holds_alternative<core::event::MeetingEnded>(event)) {
        if (const auto state = app_.state()) state->call_meeting.store(false);
    }
}

void spawn(App& app, core::Receiver<core::CoreEvent> events, std::shared_ptr<PillController> pill) {
    (void)start_detached(kEventBridge, [&app, events = std::move(events), pill = std::move(pill)]() mutable {
        EventBridge bridge(app, std::move(pill));
        // Ends quietly once the worker has gone.
        while (auto event = events.recv()) bridge.handle(*event);
    });
}

// Needs the state to be managed already and a hotkey in it; otherwise it returns without starting
// a thread.
void forward_hotkey_events(App& app) {
    const auto state = app.state();
    if (!state) return;
    auto events = state->hotkey.with([](const std::optional<hotkey::MacHotkey>& hotkey) {
        return hotkey ? std::optional(hotkey->events()) : std::nullopt;
    });
    if (!events) return;
    const auto failed = start_detached(kHotkeyBridge, [&app, events = std::move(*events)] {
        // Ends quietly once the hotkey has gone.
        while (auto event = events.recv()) {
            const auto current = app.state();
            if (!current) continue;
            if (auto sent = current->dictation.send_hotkey(*event); !sent) {
                core::log(core::Level::Warn, kTarget, "dropping hotkey event", {{"error", sent.error().display()}});
            }
        }
    });
    if (!failed) return;
    // A tap whose events go nowhere would leave the chord dead for the rest of the run: it goes,
    // and the permission status tells why, so that the hotkey can be started again.
    std::optional<hotkey::MacHotkey> dropped = state->hotkey.with([&](std::optional<hotkey::MacHotkey>& hotkey) {
        // The reason is written while the hotkey's lock is held, so whoever finds the hotkey gone
        // under that lock can also find out why.
        state->hotkey_error.set(core::CoreError::hotkey("cannot start the hotkey bridge: " + *failed).display());
        return std::exchange(hotkey, std::nullopt);
    });
    dropped.reset();  // stops the tap outside the lock
}

}  // namespace nv::app::bridge
