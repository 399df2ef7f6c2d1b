#pragma once

// The one error type of every library: a kind naming the area and a short lower-case message.

#include <cstdint>
#include <string>
#include <string_view>

#include "nv/core/result.hpp"

namespace nv::core {

enum class ErrorKind : std::uint8_t {
    Audio,
    Model,
    Transcription,
    Insert,
    Hotkey,
    Store,
    Config,
    Stopped,
};

class CoreError {
public:
    CoreError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    static CoreError audio(std::string message) { return {ErrorKind::Audio, std::move(message)}; }
    static CoreError model(std::string message) { return {ErrorKind::Model, std::move(message)}; }
    static CoreError transcription(std::string message) {
        return {ErrorKind::Transcription, std::move(message)};
    }
    static CoreError insert(std::string message) { return {ErrorKind::Insert, std::move(message)}; }
    static CoreError hotkey(std::string message) { return {ErrorKind::Hotkey, std::move(message)}; }
    static CoreError store(std::string message) { return {ErrorKind::Store, std::move(message)}; }
    static CoreError config(std::string message) { return {ErrorKind::Config, std::move(message)}; }
    static CoreError stopped() { return {ErrorKind::Stopped, {}}; }

    ErrorKind kind() const noexcept { return kind_; }
    // Empty for Stopped, which carries no message.
    const std::string& message() const noexcept { return message_; }

    // The text shown to the user, e.g. "microphone problem: device vanished".
    std::string display() const;
    // The form for diagnostics, e.g. Audio("device vanished"), or Stopped.
    std::string diagnostic() const;

    friend bool operator==(const CoreError&, const CoreError&) = default;

private:
    ErrorKind kind_;
    std::string message_;
};

std::string_view kind_name(ErrorKind kind) noexcept;

template <class T>
using CoreResult = Result<T, CoreError>;

// Writes text as a double-quoted string with escapes, as diagnostic forms show texts.
std::string quote(std::string_view text);

}  // namespace nv::core
