#pragma once

// The command table: each command's name with the decoders of its parameters and its body.
// Every group of commands adds its own rows (commands/settings.cpp, commands/system.cpp, ...).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "nv/app/commands/args.hpp"
#include "nv/os/shell.hpp"

namespace nv::app::commands {

// Decodes one call's parameters and runs the command's body.
using Runner = std::function<os::CommandReply(App&, const Args&)>;

// The decoders of a command's parameters, in the order they are decoded.
template <class... Decoders>
std::tuple<Decoders...> params(Decoders... decoders) {
    return {decoders...};
}

class Table {
public:
    // Adds a command whose body takes the application handle and then the parameters that the
    // decoders read, left to right. The first refusal is the reply: the body does not run and
    // later parameters are not looked at.
    template <class Body, class... Decoders>
    void add(std::string_view name, std::tuple<Decoders...> decoders, Body body) {
        runners_.insert_or_assign(std::string(name), [decoders, body](App& app, const Args& args) {
            return run(app, args, decoders, body, std::index_sequence_for<Decoders...>{});
        });
    }

    // The same for a command that may wait for minutes (the network, the worker, the user, the
    // sound server): the shell runs it in a lane of its own.
    template <class Body, class... Decoders>
    void add_long(std::string_view name, std::tuple<Decoders...> decoders, Body body) {
        long_.insert_or_assign(std::string(name), Lane{false, [decoders](App& app, const Args& args) {
                                                           return asks(app, args, decoders,
                                                                       std::index_sequence_for<Decoders...>{});
                                                       }});
        add(name, std::move(decoders), std::move(body));
    }

    // The same for a command whose calls must take effect in the order the pages sent them: the
    // shell runs them one at a time, in that order, in a lane of their own.
    template <class Body, class... Decoders>
    void add_ordered(std::string_view name, std::tuple<Decoders...> decoders, Body body) {
        long_.insert_or_assign(std::string(name), Lane{true, {}});
        add(name, std::move(decoders), std::move(body));
    }

    // The command of that exact name, or nothing.
    const Runner* find(std::string_view name) const;
    // The lane of a command added with `add_long` or `add_ordered`, nothing for any other. For
    // one added with `add_long`, what the call asks for: the values its parameters decode to (the
    // application state aside), or the refusal of the first that does not decode.
    std::optional<os::CommandLane> lane(App& app, const os::CommandCall& call) const;
    // Every name in the table, in byte order.
    std::vector<std::string> names() const;

private:
    template <class Body, class... Decoders, std::size_t... I>
    static os::CommandReply run(App& app, const Args& args, const std::tuple<Decoders...>& decoders, const Body& body,
                                std::index_sequence<I...>) {
        std::tuple<std::optional<typename Decoders::type>...> values;
        std::optional<std::string> refusal;
        // Unused by the commands that take no parameters at all.
        [[maybe_unused]] const auto decode = [&](const auto& decoder, auto& slot) {
            if (refusal) return;
            auto decoded = decoder.decode(app, args);
            if (decoded) {
                slot.emplace(std::move(*decoded));
            } else {
                refusal = std::move(decoded).error();
            }
        };
        (decode(std::get<I>(decoders), std::get<I>(values)), ...);
        if (refusal) return core::fail(std::move(*refusal));
        return body(app, std::move(*std::get<I>(values))...);
    }

    // One decoded value, written so that two values are equal exactly when their texts are.
    static void append(std::string& out, const std::string& value) {
        out += 's' + std::to_string(value.size()) + ':' + value;
    }
    static void append(std::string& out, std::int64_t value) { out += 'i' + std::to_string(value) + ';'; }
    static void append(std::string& out, std::uint64_t value) { out += 'u' + std::to_string(value) + ';'; }
    static void append(std::string& out, bool value) { out += value ? "t" : "f"; }
    template <class T>
    static void append(std::string& out, const std::optional<T>& value) {
        if (!value) {
            out += 'n';
            return;
        }
        out += 'v';
        append(out, *value);
    }

    template <class... Decoders, std::size_t... I>
    static std::string asks(App& app, const Args& args, const std::tuple<Decoders...>& decoders,
                            std::index_sequence<I...>) {
        std::string values;
        std::optional<std::string> refusal;
        // Unused by the commands that take no arguments.
        [[maybe_unused]] const auto decode = [&](const auto& decoder) {
            // The state is the application's, not the call's.
            if constexpr (!std::is_same_v<std::decay_t<decltype(decoder)>, State>) {
                if (refusal) return;
                auto decoded = decoder.decode(app, args);
                if (decoded) {
                    append(values, *decoded);
                } else {
                    refusal = std::move(decoded).error();
                }
            }
        };
        (decode(std::get<I>(decoders)), ...);
        return refusal ? "refused " + *refusal : "asks " + values;
    }

    struct Lane {
        bool ordered;
        // What a call asks for; unset in an ordered lane.
        std::function<std::string(App&, const Args&)> asks;
    };

    std::map<std::string, Runner, std::less<>> runners_;
    std::map<std::string, Lane, std::less<>> long_;
};

// The reply of a command that only acts.
inline os::CommandReply null_reply() { return std::string("null"); }

// The JSON text of a reply or an event's payload; text that is not valid UTF-8 is written with
// U+FFFD in its place.
inline std::string json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The reply's JSON text.
inline os::CommandReply json_reply(const nlohmann::ordered_json& value) { return json_text(value); }

// The JSON array of rows that write their own JSON text (`to_json()`), in order.
template <class Rows>
std::string json_array(const Rows& rows) {
    std::string out = "[";
    for (const auto& row : rows) {
        if (out.size() > 1) out += ',';
        out += row.to_json();
    }
    out += ']';
    return out;
}

}  // namespace nv::app::commands
