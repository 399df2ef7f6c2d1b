#pragma once

// The global dictation hotkey: a keyboard tap on a thread of its own ("nv-hotkey") feeds a
// chord tracker and reports hotkey events on an unbounded channel. Key events that the text
// inserter posts carry a marker and pass untouched.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "nv/core/channel.hpp"
#include "nv/core/error.hpp"
#include "nv/core/events.hpp"
#include "nv/core/keys.hpp"
#include "nv/core/ports.hpp"
#include "nv/hotkey/tracker.hpp"
#include "nv/os/keyboard.hpp"

namespace nv::hotkey {

// Written into the source-user-data field of every key event this application posts.
inline constexpr std::int64_t kSyntheticEventMarker = 0x4E6F6C76616E;  // "Nolvan", 48 bits

// The modifier bits of an event's flags word; left and right keys share a bit.
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagAlternate = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;

// Key down, key up and flags changed.
inline constexpr std::uint64_t kTapEventMask = os::event_mask_bit(os::EventType::KeyDown) |
                                               os::event_mask_bit(os::EventType::KeyUp) |
                                               os::event_mask_bit(os::EventType::FlagsChanged);

// The key at a virtual key code of the ANSI layout, or nothing for a key the tap ignores.
std::optional<core::Key> key_for_code(std::int64_t keycode) noexcept;

// The presses the tap may swallow for the chord: each of its keys that has a key code, with
// the flags of its modifiers.
std::vector<os::KeyCombination> droppable_keys(const core::Chord& chord);

// The dictation chord shared by the tap thread and whoever changes it.
struct SharedChord {
    explicit SharedChord(core::Chord initial) : chord(std::move(initial)) {}

    std::mutex mutex;
    core::Chord chord;
    // Whether a dictation records or waits: Esc then cancels it (ChordTracker::set_dictating).
    bool dictating = false;
    // Why the last chord's keys are not the tap's alone, under `mutex`.
    std::optional<core::CoreError> keys_refused;
    // Held across a whole chord change, so that the tap's droppable keys follow the last one.
    std::mutex change_mutex;
};

// Everything the tap callback works on; one mutex covers the handling of one event.
class TapState {
public:
    TapState(core::Chord chord, std::shared_ptr<SharedChord> shared_chord,
             core::Sender<core::HotkeyEvent> events);

    // The tap callback: feeds the tracker, sends what it reports and says whether the event
    // goes on to the application.
    os::TapAction handle(const os::KeyEvent& event);

private:
    std::mutex mutex_;
    core::Sender<core::HotkeyEvent> events_;
    ChordTracker tracker_;
    std::shared_ptr<SharedChord> shared_chord_;
    std::uint64_t last_flags_ = 0;
};

class MacHotkey final : public core::HotkeySource {
public:
    // Starts the tap thread and waits until it has installed its tap or given up.
    static core::CoreResult<MacHotkey> start(core::Chord chord, std::shared_ptr<os::Keyboard> keyboard);

    MacHotkey(MacHotkey&& other) noexcept = default;
    MacHotkey& operator=(MacHotkey&& other) noexcept;
    MacHotkey(const MacHotkey&) = delete;
    MacHotkey& operator=(const MacHotkey&) = delete;
    // Stops the tap's run loop and joins its thread; the event channel then closes.
    ~MacHotkey() override;

    // The receiving end of the hotkey events; copies share the one channel.
    const core::Receiver<core::HotkeyEvent>& events() const noexcept { return events_; }

    // The tap takes the new chord when it handles its next event; the chord's keys become the
    // droppable ones at once. Never fails.
    core::CoreResult<void> set_chord(const core::Chord& chord) override;

    // Why the keys of the chord in force could not be reserved (another program holds them), or
    // nothing. The chord works all the same, but its keys also reach that program.
    std::optional<core::CoreError> keys_problem() const;

    // Told by whoever follows the worker's state: while a dictation records or waits for its
    // text, Esc cancels it; the tap takes this at its next event.
    void set_dictating(bool dictating);

private:
    MacHotkey(core::Receiver<core::HotkeyEvent> events, std::shared_ptr<SharedChord> chord,
              std::shared_ptr<os::RunLoop> run_loop, std::shared_ptr<os::EventTap> tap, std::thread thread);

    void shutdown() noexcept;

    core::Receiver<core::HotkeyEvent> events_;
    std::shared_ptr<SharedChord> chord_;
    std::shared_ptr<os::RunLoop> run_loop_;
    // Shared with the tap thread; released after that thread has ended.
    std::shared_ptr<os::EventTap> tap_;
    std::thread thread_;
};

}  // namespace nv::hotkey
