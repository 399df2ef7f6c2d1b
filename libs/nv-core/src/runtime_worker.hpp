#pragma once

// The worker behind DictationHandle, private to the library. Meeting recording plugs in here:
// start_meeting, end_meeting and the Meeting tick are the worker's meeting seam.

#include <cstdint>
#include <optional>
#include <string>

#include "nv/core/channel.hpp"
#include "nv/core/clock.hpp"
#include "nv/core/events.hpp"
#include "nv/core/runtime.hpp"
#include "nv/core/settings.hpp"
#include "nv/core/streaming.hpp"

namespace nv::core::detail {

inline constexpr std::string_view kRuntimeTarget = "nv_core::runtime";

enum class HotkeyAction : std::uint8_t { Ignore, Start, Finish, Cancel };

// What a hotkey event does in a state: hold mode finishes on release, toggle mode on the second
// press; nothing happens during a meeting or while a dictation is being completed.
HotkeyAction hotkey_action(DictationState state, HotkeyMode mode, HotkeyEvent event) noexcept;

class Worker {
public:
    Worker(DictationPorts ports, Settings settings, Receiver<DictationCommand> commands,
           Sender<CoreEvent> events, Clock& clock);

    // The thread body: handles commands and ticks until Shutdown or until every sender is gone.
    void run();

private:
    // False when the loop must end.
    bool handle(DictationCommand command);
    void on_hotkey(HotkeyEvent event);
    void tick();
    void recording_tick();

    void start_recording();
    void cancel();
    void finish();
    void no_speech();
    void fail(const CoreError& error);
    void set_state(DictationState state);
    void emit(CoreEvent event);

    CoreResult<std::int64_t> start_meeting(const std::string& title);
    void end_meeting();

    TranscribeOptions recognition_options() const;
    // Time since `then`; a clock reading earlier than `then` counts as no time.
    Clock::duration since(Clock::time_point then) const;

    DictationPorts ports_;
    Settings settings_;
    // Declared after the event sender so that it goes first: once a reader sees the event
    // channel close, commands already fail with Stopped.
    Sender<CoreEvent> events_;
    Receiver<DictationCommand> commands_;
    Clock& clock_;

    DictationState state_ = DictationState::Idle;
    std::optional<Clock::time_point> recording_started_;
    Clock::time_point last_level_;
    Clock::time_point last_live_poll_;
    std::optional<streaming::Incremental> live_;
};

}  // namespace nv::core::detail
