#pragma once

// Turns single key presses and releases into hotkey events: Pressed when exactly the chord is
// held, Released when the held chord is broken, Cancel when another key joins it, or when Esc
// goes down while a dictation runs without the chord held. It also says which key events to
// swallow, so that the chord's own keys do not reach the application.

#include <optional>
#include <vector>

#include "nv/core/events.hpp"
#include "nv/core/keys.hpp"

namespace nv::hotkey {

struct KeyOutcome {
    bool swallow = false;
    std::optional<core::HotkeyEvent> event;

    friend bool operator==(const KeyOutcome&, const KeyOutcome&) = default;
};

class ChordTracker {
public:
    explicit ChordTracker(core::Chord chord);

    // One key went down (also every auto-repeat) or up.
    KeyOutcome on_key(core::Key key, bool pressed);
    // The bookkeeping after a key went up: Released when the active chord lost a key.
    std::optional<core::HotkeyEvent> after_release();

    // Watches another chord from now on. It is not active, and it is blocked when any key is
    // held, so that keys held across the change cannot fire it.
    void change_chord(core::Chord chord);

    // Whether a dictation records or waits for its text, so that Esc cancels it although the
    // chord is not held (toggle mode, or after the release). Such an Esc is not swallowed.
    void set_dictating(bool dictating) noexcept { dictating_ = dictating; }

    const core::Chord& chord() const noexcept { return chord_; }
    bool active() const noexcept { return active_; }
    bool blocked() const noexcept { return blocked_; }

private:
    bool is_held(core::Key key) const noexcept;

    core::Chord chord_;
    // A handful of keys at most, in the order they went down.
    std::vector<core::Key> held_;
    bool active_ = false;
    bool blocked_ = false;
    bool dictating_ = false;
};

}  // namespace nv::hotkey
