#pragma once

// The arguments of one command call and the decoders of their kinds. A decoder reads one
// parameter of a command body; its failure is the text the page receives:
// "invalid args `{key}` for command `{command}`: {message}", or the state's refusal before the
// setup has stored the application state.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nv/core/result.hpp"
#include "nv/os/shell.hpp"

namespace nv::app {
class App;
struct AppState;
}  // namespace nv::app

namespace nv::app::commands {

template <class T>
using Decoded = core::Result<T, std::string>;

// One call's arguments: the payload parsed once, looked up by key.
class Args {
public:
    explicit Args(const os::CommandCall& call);

    std::string_view command() const { return command_; }
    bool bytes_payload() const { return bytes_payload_; }
    // The arguments nest deeper than any call may; they were not read.
    bool too_deep() const { return too_deep_; }
    // The value under the key; nothing when the key is absent or the payload is no JSON object.
    const nlohmann::json* find(std::string_view key) const;

private:
    std::string_view command_;
    bool bytes_payload_;
    bool too_deep_;
    nlohmann::json payload_;
};

// "invalid args `{key}` for command `{command}`: {message}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view message);

// How a refusal names the value it found: null, boolean `true`, integer `5`, floating point
// `1.5`, string "x", sequence, map.
std::string describe(const nlohmann::json& value);

// The application state; refused with "state not managed for field `state` on command `{}`"
// and a sentence of advice until the setup has stored it.
struct State {
    using type = std::shared_ptr<AppState>;
    Decoded<type> decode(App& app, const Args& args) const;
};
inline constexpr State state{};

// A reader of one kind of value from its JSON value; its refusal is the message that follows
// "invalid args `{key}` for command `{command}`: ".
template <class T>
using Reader = core::Result<T, std::string> (*)(const nlohmann::json&);

// The value under a required key, read by its reader.
template <class T>
struct Value {
    using type = T;
    std::string_view key;
    Reader<T> read;

    Decoded<type> decode(App& app, const Args& args) const;
};

// The value under a key that may be absent or null (then none), read by its reader.
template <class T>
struct OptionalValue {
    using type = std::optional<T>;
    std::string_view key;
    Reader<T> read;

    Decoded<type> decode(App& app, const Args& args) const;
};

// The readers of the plain kinds: a string; an integer in the signed 64-bit range; a
// non-negative integer; true or false.
core::Result<std::string, std::string> read_string(const nlohmann::json& value);
core::Result<std::int64_t, std::string> read_i64(const nlohmann::json& value);
core::Result<std::uint64_t, std::string> read_usize(const nlohmann::json& value);
core::Result<bool, std::string> read_bool(const nlohmann::json& value);

// The decoders a command's row names.
constexpr Value<std::string> text(std::string_view key) { return {key, &read_string}; }
constexpr OptionalValue<std::string> optional_text(std::string_view key) { return {key, &read_string}; }
constexpr Value<std::int64_t> id(std::string_view key) { return {key, &read_i64}; }
constexpr OptionalValue<std::uint64_t> limit(std::string_view key) { return {key, &read_usize}; }
constexpr Value<bool> flag(std::string_view key) { return {key, &read_bool}; }

// A record read by the record's own reader, whose message is passed on.
template <class T>
constexpr Value<T> record(std::string_view key, Reader<T> read) {
    return {key, read};
}

// The value under a required key, or the refusal for an absent key or a bytes payload.
Decoded<const nlohmann::json*> required(const Args& args, std::string_view key);
// The value under an optional key; nothing when the key is absent or its value null, the
// refusal for a bytes payload.
Decoded<const nlohmann::json*> optional(const Args& args, std::string_view key);

template <class T>
Decoded<T> Value<T>::decode(App&, const Args& args) const {
    auto value = required(args, key);
    if (!value) return core::fail(std::move(value).error());
    auto read_value = read(**value);
    if (!read_value) return core::fail(invalid_args(key, args.command(), read_value.error()));
    return std::move(*read_value);
}

template <class T>
Decoded<std::optional<T>> OptionalValue<T>::decode(App&, const Args& args) const {
    auto value = optional(args, key);
    if (!value) return core::fail(std::move(value).error());
    if (!*value) return type{};
    auto read_value = read(**value);
    if (!read_value) return core::fail(invalid_args(key, args.command(), read_value.error()));
    return type(std::move(*read_value));
}

}  // namespace nv::app::commands
