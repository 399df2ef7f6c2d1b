/*
 * Decodes the arguments of one command call. Args parses the JSON payload once; required and
 * optional look a key up in it, and the read functions turn the found value into a C++ type.
 * Failures travel as text in the result, not as exceptions.
 */
#include "nv/app/commands/args.hpp"

#include <limits>

#include <fmt/format.h>

#include "nv/app/app.hpp"
#include "nv/core/json_reader.hpp"
#include "nv/core/json_text.hpp"

namespace nv::app::commands {

namespace {

std::string type_error(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string value_error(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

}  // namespace

// Nesting is measured on the raw text, so a payload that is too deep never reaches the parser.
// payload_ depends on too_deep_, which must therefore be declared before it in the class. Parsing
// does not throw: malformed text gives a discarded value, which is not an object.
Args::Args(const os::CommandCall& call)
    : command_(call.name),
      bytes_payload_(call.bytes_payload),
      too_deep_(!call.bytes_payload && core::json_text::nesting_depth(call.args_json) > os::kMaxArgumentNesting),
      payload_(call.bytes_payload || too_deep_ ? nlohmann::json() : nlohmann::json::parse(call.args_json, nullptr, false)) {}

// Null for every key when the payload is no object, as with bytes, malformed text or an array. The
// pointer leads into this Args and must not outlive it.
const nlohmann::json* Args::find(std::string_view key) const {
    if (!payload_.is_object()) return nullptr;
    const auto it = payload_.find(key);
    return it == payload_.end() ? nullptr : &*it;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

std::string describe(const nlohmann::json& value) {
    if (value.is_object()) return "map";
    if (value.is_array()) return "sequence";
    return core::json_reader::describe(core::json_tree::from_value(value));
}

Decoded<const nlohmann::json*> required(const Args& args, std::string_view key) {
    if (args.bytes_payload()) {
        return core::fail(invalid_args(
            key, args.command(),
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", args.command(),
                        key)));
    }
    // An explicit null counts as present here; the reader of the value then refuses it by type.
    const nlohmann::json* value = args.find(key);
    if (!value) {
        return core::fail(
            invalid_args(key, args.command(), fmt::format("command {} missing required key {}", args.command(), key)));
    }
    return value;
}

Decoded<State::type> State::decode(App& app, const Args& args) const {
    auto found = app.state();
    if (!found) {
        return core::fail(fmt::format(
            "state not managed for field `state` on command `{}`. Nolvane is still starting; try again in a moment.",
            args.command()));
    }
    return found;
}

Decoded<const nlohmann::json*> optional(const Args& args, std::string_view key) {
    // required always fails for a bytes payload, so taking its error is sound and both give the
    // same message.
    if (args.bytes_payload()) return core::fail(std::move(required(args, key)).error());
    const nlohmann::json* value = args.find(key);
    // A missing key and an explicit null both succeed with a null pointer.
    return value && !value->is_null() ? value : nullptr;
}

core::Result<std::string, std::string> read_string(const nlohmann::json& value) {
    if (!value.is_string()) return core::fail(type_error(value, "a string"));
    return value.get<std::string>();
}

core::Result<std::int64_t, std::string> read_i64(const nlohmann::json& value) {
    // The parser stores non-negative integers as unsigned, so the upper bound is checked before
    // the cast: 9223372036854775808 is one too many and gives a value error. Negative numbers take
    // the signed branch, and 1.5 gives a type error.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return core::fail(value_error(value, "i64"));
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return core::fail(type_error(value, "i64"));
}

core::Result<std::uint64_t, std::string> read_usize(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Unsigned values have returned above, so an integer here is signed, such as a parsed -1:
    // right type, wrong value. A fraction, or even 2.0, is a type error.
    if (value.is_number_integer()) return core::fail(value_error(value, "usize"));
    return core::fail(type_error(value, "usize"));
}

core::Result<bool, std::string> read_bool(const nlohmann::json& value) {
    if (!value.is_boolean()) return core::fail(type_error(value, "a boolean"));
    return value.get<bool>();
}

}  // namespace nv::app::commands
