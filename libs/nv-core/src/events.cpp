/*
 * Gives states, hotkey events, insert outcomes and core events their text and JSON forms.
 * to_json() visits the event variant with EventWriter, whose overloads each write one object that
 * opens with a "type" member telling a reader which fields follow. Numbers and fixed words are
 * formatted straight into the JSON, whereas free text such as error messages and block details
 * goes through json_text::append_string, which quotes and escapes it. A Done event embeds the
 * object from InsertOutcome::to_json().
 */
#include "nv/core/events.hpp"

#include <cmath>

#include <fmt/format.h>

#include "nv/core/json_text.hpp"

namespace nv::core {

// These lower-case words go into the JSON of state events, so changing one changes what readers of
// the events receive; state_name() has the capitalised forms.
std::string_view state_text(DictationState state) noexcept {
    switch (state) {
        case DictationState::Idle: return "idle";
        case DictationState::Recording: return "recording";
        case DictationState::Transcribing: return "transcribing";
        case DictationState::Inserting: return "inserting";
        case DictationState::Meeting: return "meeting";
    }
    return "idle";
}

std::string_view state_name(DictationState state) noexcept {
    switch (state) {
        case DictationState::Idle: return "Idle";
        case DictationState::Recording: return "Recording";
        case DictationState::Transcribing: return "Transcribing";
        case DictationState::Inserting: return "Inserting";
        case DictationState::Meeting: return "Meeting";
    }
    return "Idle";
}

std::string_view hotkey_event_name(HotkeyEvent event) noexcept {
    switch (event) {
        case HotkeyEvent::Pressed: return "Pressed";
        case HotkeyEvent::Released: return "Released";
        case HotkeyEvent::Cancel: return "Cancel";
    }
    return "Cancel";
}

std::string InsertOutcome::diagnostic() const {
    switch (kind) {
        case Kind::Pasted: return "Pasted";
        case Kind::Typed: return "Typed";
        case Kind::ClipboardOnly: return "ClipboardOnly";
        case Kind::Blocked: return fmt::format("Blocked({})", quote(detail));
    }
    return {};
}

std::string InsertOutcome::to_json() const {
    switch (kind) {
        case Kind::Pasted: return R"({"kind":"pasted"})";
        case Kind::Typed: return R"({"kind":"typed"})";
        case Kind::ClipboardOnly: return R"({"kind":"clipboard_only"})";
        case Kind::Blocked: {
            std::string out = R"({"kind":"blocked","detail":)";
            // append_string() writes the quotes itself, which is why the text before it stops at
            // the colon.
            json_text::append_string(out, detail);
            out += '}';
            return out;
        }
    }
    // A new kind needs its own case above: the empty string is no JSON value, and a Done event
    // places this result directly after "outcome":.
    return {};
}

namespace {

struct EventWriter {
    std::string operator()(const event::State& e) const {
        return fmt::format(R"({{"type":"state","state":"{}"}})", state_text(e.state));
    }
    std::string operator()(const event::Level& e) const {
        // JSON has no number for NaN or infinity, so such a level becomes null; a finite one such
        // as 0.25 is written with its shortest digits.
        const std::string level = std::isfinite(e.level) ? json_text::shortest_float(e.level) : "null";
        return fmt::format(R"({{"type":"level","level":{}}})", level);
    }
    std::string operator()(const event::Done& e) const {
        return fmt::format(R"({{"type":"done","chars":{},"outcome":{},"latency_ms":{}}})", e.chars,
                           e.outcome.to_json(), e.latency_ms);
    }
    std::string operator()(const event::MeetingProgress& e) const {
        // The object stays open here because two more members may follow; the brace is added after
        // them.
        std::string out =
            fmt::format(R"({{"type":"meeting_progress","meeting_id":{},"segments":{},"elapsed_ms":{})",
                        e.meeting_id, e.segments, e.elapsed_ms);
        // Only where there is something to tell, so the usual progress keeps its form.
        if (e.computer_audio_missing) {
            out += R"(,"computer_audio_missing":)";
            json_text::append_string(out, e.computer_audio_missing->reason);
            out += fmt::format(R"(,"computer_audio_missing_from_ms":{})", e.computer_audio_missing->from_ms);
        }
        out += '}';
        return out;
    }
    std::string operator()(const event::MeetingEnded& e) const {
        return fmt::format(
            R"({{"type":"meeting_ended","meeting_id":{},"segments":{},"duration_ms":{}}})",
            e.meeting_id, e.segments, e.duration_ms);
    }
    std::string operator()(const event::NoSpeech&) const { return R"({"type":"no_speech"})"; }
    std::string operator()(const event::Error& e) const {
        std::string out = R"({"type":"error","message":)";
        json_text::append_string(out, e.message);
        out += '}';
        return out;
    }
};

}  // namespace

std::string to_json(const CoreEvent& event) { return std::visit(EventWriter{}, event); }

// The event carries the display text, so the kind's prefix is already in it: an Audio error with
// message "no device" is sent as "microphone problem: no device".
CoreEvent error_event(const CoreError& error) { return event::Error{error.display()}; }

}  // namespace nv::core
