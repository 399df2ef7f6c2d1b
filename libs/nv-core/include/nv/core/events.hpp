#pragma once

// What the dictation worker reports, and the value types that travel inside its events.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "nv/core/error.hpp"

namespace nv::core {

enum class DictationState : std::uint8_t { Idle, Recording, Transcribing, Inserting, Meeting };

// "idle", "recording", ... as events carry it.
std::string_view state_text(DictationState state) noexcept;
// "Idle", "Recording", ... as log fields carry it.
std::string_view state_name(DictationState state) noexcept;

enum class HotkeyEvent : std::uint8_t { Pressed, Released, Cancel };

std::string_view hotkey_event_name(HotkeyEvent event) noexcept;

// How a finished text went into the focused application.
struct InsertOutcome {
    enum class Kind : std::uint8_t { Pasted, Typed, ClipboardOnly, Blocked };

    Kind kind = Kind::Pasted;
    std::string detail;  // only for Blocked: why, in words for the user

    static InsertOutcome pasted() { return {Kind::Pasted, {}}; }
    static InsertOutcome typed() { return {Kind::Typed, {}}; }
    static InsertOutcome clipboard_only() { return {Kind::ClipboardOnly, {}}; }
    static InsertOutcome blocked(std::string detail) { return {Kind::Blocked, std::move(detail)}; }

    // Pasted, Typed, ClipboardOnly or Blocked("detail"), for log fields.
    std::string diagnostic() const;
    // {"kind":"pasted"} or {"kind":"blocked","detail":"..."}.
    std::string to_json() const;

    friend bool operator==(const InsertOutcome&, const InsertOutcome&) = default;
};

namespace event {

struct State {
    DictationState state;
    friend bool operator==(const State&, const State&) = default;
};
struct Level {
    float level;
    friend bool operator==(const Level&, const Level&) = default;
};
struct Done {
    std::uint64_t chars;
    InsertOutcome outcome;
    std::uint64_t latency_ms;
    friend bool operator==(const Done&, const Done&) = default;
};
// The computer's audio, asked for beside the microphone, that is not recorded: the other people
// are missing from the transcript.
struct ComputerAudioMissing {
    std::string reason;
    std::uint64_t from_ms;  // the meeting's time from which it is missing; 0 when it never started
    friend bool operator==(const ComputerAudioMissing&, const ComputerAudioMissing&) = default;
};
struct MeetingProgress {
    std::int64_t meeting_id;
    std::uint64_t segments;
    std::uint64_t elapsed_ms;
    // Nothing, and no member in the JSON, while the computer's audio is recorded or when it was
    // not asked for.
    std::optional<ComputerAudioMissing> computer_audio_missing = std::nullopt;
    friend bool operator==(const MeetingProgress&, const MeetingProgress&) = default;
};
struct MeetingEnded {
    std::int64_t meeting_id;
    std::uint64_t segments;
    std::uint64_t duration_ms;
    friend bool operator==(const MeetingEnded&, const MeetingEnded&) = default;
};
struct NoSpeech {
    friend bool operator==(const NoSpeech&, const NoSpeech&) = default;
};
struct Error {
    std::string message;  // the display text of the error
    friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace event

using CoreEvent = std::variant<event::State, event::Level, event::Done, event::MeetingProgress,
                               event::MeetingEnded, event::NoSpeech, event::Error>;

// The compact JSON object the pages receive as the payload of "core-event".
std::string to_json(const CoreEvent& event);

// An error becomes an Error event carrying its display text.
CoreEvent error_event(const CoreError& error);

}  // namespace nv::core
