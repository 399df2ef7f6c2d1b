/*
 * Keeps the list of held keys and two flags, active and blocked, and answers each key event from
 * them. A press can make the chord active or cancel it, while a release passes through
 * after_release, which also lifts the block. The two flags are not set together: a blocked tracker
 * cannot become active, and blocking ends activity.
 */
#include "nv/hotkey/tracker.hpp"

#include <algorithm>
#include <utility>

namespace nv::hotkey {

using core::HotkeyEvent;
using core::Key;

ChordTracker::ChordTracker(core::Chord chord) : chord_(std::move(chord)) {
    // Room for every key a hand can hold, so that key events do not allocate.
    held_.reserve(16);
}

KeyOutcome ChordTracker::on_key(Key key, bool pressed) {
    if (!pressed) {
        const bool was_active = active_;
        std::erase(held_, key);
        const auto event = after_release();
        // Ctrl+Alt+Space: the Space up that ends the chord is swallowed, but after Ctrl went up
        // first it passes.
        return {!key.is_modifier() && chord_.contains(key) && was_active, event};
    }

    const bool already_held = is_held(key);
    if (!already_held) held_.push_back(key);
    const bool in_chord = chord_.contains(key);

    if (active_) {
        if (in_chord) return {!key.is_modifier(), std::nullopt};
        active_ = false;
        blocked_ = true;
        return {key == Key::esc, HotkeyEvent::Cancel};
    }
    if (key == Key::esc && dictating_ && !in_chord && !already_held) return {false, HotkeyEvent::Cancel};
    // held_ has no duplicates, so equal sizes plus all chord keys held means no other key is down.
    if (in_chord && !already_held && !blocked_ && held_.size() == chord_.size() &&
        std::all_of(chord_.begin(), chord_.end(), [&](Key k) { return is_held(k); })) {
        active_ = true;
        return {!key.is_modifier(), HotkeyEvent::Pressed};
    }
    return {};
}

std::optional<HotkeyEvent> ChordTracker::after_release() {
    std::optional<HotkeyEvent> event;
    const bool any_chord_key_held =
        std::any_of(chord_.begin(), chord_.end(), [&](Key k) { return is_held(k); });
    const bool all_chord_keys_held =
        std::all_of(chord_.begin(), chord_.end(), [&](Key k) { return is_held(k); });
    if (active_ && !all_chord_keys_held) {
        active_ = false;
        event = HotkeyEvent::Released;
    }
    if (blocked_ && !any_chord_key_held) blocked_ = false;
    return event;
}

void ChordTracker::change_chord(core::Chord chord) {
    chord_ = std::move(chord);
    active_ = false;
    // No Released is reported for the old chord.
    blocked_ = !held_.empty();
}

bool ChordTracker::is_held(Key key) const noexcept {
    return std::find(held_.begin(), held_.end(), key) != held_.end();
}

}  // namespace nv::hotkey
