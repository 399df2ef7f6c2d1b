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
    // The value under the key; nothing when the key is absent or the payload is no JSON object.
    const nlohmann::json* find(std::string_view key) const;

private:
    std::string_view command_;
    bool bytes_payload_;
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

// A string.
struct Text {
    using type = std::string;
    std::string_view key;
    Decoded<type> decode(App& app, const Args& args) const;
};
constexpr Text text(std::string_view key) { return {key}; }

// A string; null or an absent key mean none.
struct OptionalText {
    using type = std::optional<std::string>;
    std::string_view key;
    Decoded<type> decode(App& app, const Args& args) const;
};
constexpr OptionalText optional_text(std::string_view key) { return {key}; }

// An integer in the signed 64-bit range.
struct Id {
    using type = std::int64_t;
    std::string_view key;
    Decoded<type> decode(App& app, const Args& args) const;
};
constexpr Id id(std::string_view key) { return {key}; }

// A non-negative integer; null or an absent key mean none.
struct Limit {
    using type = std::optional<std::uint64_t>;
    std::string_view key;
    Decoded<type> decode(App& app, const Args& args) const;
};
constexpr Limit limit(std::string_view key) { return {key}; }

// true or false.
struct Flag {
    using type = bool;
    std::string_view key;
    Decoded<type> decode(App& app, const Args& args) const;
};
constexpr Flag flag(std::string_view key) { return {key}; }

// A record read from its JSON value by the record's own reader, whose message is passed on.
template <class T>
struct Record {
    using type = T;
    using Reader = core::Result<T, std::string> (*)(const nlohmann::json&);
    std::string_view key;
    Reader read;

    Decoded<type> decode(App&, const Args& args) const;
};
template <class T>
constexpr Record<T> record(std::string_view key, typename Record<T>::Reader read) {
    return {key, read};
}

// The value under a required key, or the refusal for an absent key or a bytes payload.
Decoded<const nlohmann::json*> required(const Args& args, std::string_view key);

template <class T>
Decoded<T> Record<T>::decode(App&, const Args& args) const {
    auto value = required(args, key);
    if (!value) return core::fail(std::move(value).error());
    auto read_value = read(**value);
    if (!read_value) return core::fail(invalid_args(key, args.command(), read_value.error()));
    return std::move(*read_value);
}

}  // namespace nv::app::commands
