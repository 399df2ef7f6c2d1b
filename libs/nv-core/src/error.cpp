/*
 * Renders a CoreError in two forms: display() puts a prefix for the kind before the message to
 * make a readable sentence, while diagnostic() writes the kind's name with the message quoted.
 * Both answer Stopped first, because that kind has a fixed text and its message is not shown.
 * quote() walks the text one UTF-8 sequence at a time, so its result is well-formed UTF-8 whatever
 * bytes come in.
 */
#include "nv/core/error.hpp"

#include <fmt/format.h>

#include "nv/core/utf8.hpp"

namespace nv::core {

namespace {

std::string_view display_prefix(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::Audio: return "microphone problem: ";
        case ErrorKind::Model: return "speech model unavailable: ";
        case ErrorKind::Transcription: return "transcription failed: ";
        case ErrorKind::Insert: return "could not insert text: ";
        case ErrorKind::Hotkey: return "hotkey problem: ";
        case ErrorKind::Store: return "storage problem: ";
        case ErrorKind::Config: return "invalid setting: ";
        case ErrorKind::Stopped: break;
    }
    // Reached for Stopped and for a value outside the enumerators; display() never asks for the
    // former.
    return {};
}

}  // namespace

std::string_view kind_name(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::Audio: return "Audio";
        case ErrorKind::Model: return "Model";
        case ErrorKind::Transcription: return "Transcription";
        case ErrorKind::Insert: return "Insert";
        case ErrorKind::Hotkey: return "Hotkey";
        case ErrorKind::Store: return "Store";
        case ErrorKind::Config: return "Config";
        case ErrorKind::Stopped: return "Stopped";
    }
    return "Unknown";
}

std::string CoreError::display() const {
    if (kind_ == ErrorKind::Stopped) return "dictation engine is not running";
    std::string text(display_prefix(kind_));
    text += message_;
    return text;
}

std::string CoreError::diagnostic() const {
    if (kind_ == ErrorKind::Stopped) return "Stopped";
    return fmt::format("{}({})", kind_name(kind_), quote(message_));
}

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\0': out += "\\0"; ++i; continue;
            default: break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", byte);
            ++i;
            continue;
        }
        // Printable ASCII gets here too, as a sequence of length 1, so this path copies plain and
        // multi-byte characters alike, without splitting any.
        const std::size_t length = utf8::valid_sequence_length(text, i);
        if (length == 0) {
            // Not UTF-8: show the byte rather than pass broken text on.
            out += fmt::format("\\x{:02x}", byte);
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    out += '"';
    return out;
}

}  // namespace nv::core
