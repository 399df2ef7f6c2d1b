/*
 * Reads typed values out of a JSON tree and answers with a Failure, a message plus an offset, when
 * a node does not fit. The scalar readers check a single node; object() and record() take a table
 * of Members, call the read function of each matching one and pass on the first failure, so
 * readers nest the way the tree does. Missing fields are not reported for a container that a
 * syntax error cut short. Source picks the wording and whether certain failures point into the
 * text or carry no offset.
 */
#include "nv/core/json_reader.hpp"

#include <array>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "nv/core/error.hpp"

namespace nv::core::json_reader {

namespace {

using json_tree::kNoOffset;

// A float in messages: its shortest round-trip digits written out in plain decimal, always
// with a decimal point ("300.0", "18446744073709552000.0", "0.001").
std::string float_text(double value) {
    // The shortest scientific form of a double takes at most 24 characters, so the buffer has room
    // to spare. That form is used because its digits and exponent are easy to take apart, after
    // which the point can be placed by hand.
    std::array<char, 64> buffer{};
    const auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    if (ec != std::errc{}) return std::to_string(value);
    const std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const std::size_t e = scientific.find('e');
    std::string digits;
    bool negative = false;
    for (const char c : scientific.substr(0, e)) {
        if (c == '-') negative = true;
        if (c >= '0' && c <= '9') digits += c;
    }
    const int exponent = std::stoi(std::string(scientific.substr(e + 1)));
    // The decimal point goes after `point` digits (which may lie outside the digits).
    const long point = 1L + exponent;
    std::string text = negative ? "-" : "";
    // 0.0015 arrives as 1.5e-03: digits "15", point -2, so two zeros go between "0." and the
    // digits.
    if (point <= 0) {
        text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // 300 arrives as 3e+02: digits "3", point 3, so two zeros fill up the whole part and ".0"
        // marks it as a float.
        text += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        const auto at = static_cast<std::size_t>(point);
        // 12.5 arrives as 1.25e+01: digits "125", point 2, which splits them into "12" and "5".
        text += digits.substr(0, at) + "." + digits.substr(at);
    }
    return text;
}

// Where a message points for a bad value: a scalar's last character, a container's opening.
std::size_t error_offset(const Node& node) { return node.is_container() ? node.begin : node.end; }

// A whole number outside the range is an invalid value, anything else an invalid type. For u32,
// 4294967296 and -1 fail the first way and 1.0 the second. The tree stores non-negative whole
// numbers as Unsigned, so Integer here means a negative one.
Read<std::uint64_t> unsigned_integer(const Node& node, std::uint64_t max, std::string_view expected) {
    if (node.type == Node::Type::Unsigned && node.unsigned_value <= max) return node.unsigned_value;
    if (node.type == Node::Type::Unsigned || node.type == Node::Type::Integer) {
        return fail(invalid_value(node, expected));
    }
    return fail(invalid_type(node, expected));
}

}  // namespace

// Names what was found, for the failure messages. Strings go through quote(), so line breaks and
// broken bytes in the input cannot disturb the message; containers are named without their
// content.
std::string describe(const Node& node) {
    switch (node.type) {
        case Node::Type::Null: return "null";
        case Node::Type::Bool: return fmt::format("boolean `{}`", node.boolean);
        case Node::Type::Integer: return fmt::format("integer `{}`", node.integer);
        case Node::Type::Unsigned: return fmt::format("integer `{}`", node.unsigned_value);
        case Node::Type::Float: return fmt::format("floating point `{}`", float_text(node.floating));
        case Node::Type::String: return "string " + quote(node.string);
        case Node::Type::Object: return "map";
        case Node::Type::Array: return "sequence";
    }
    return "null";
}

// Where a string is wanted and the node holds 5, the message reads "invalid type: integer `5`,
// expected a string".
Failure invalid_type(const Node& node, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe(node), expected), error_offset(node)};
}

Failure invalid_value(const Node& node, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", describe(node), expected), error_offset(node)};
}

Read<bool> boolean(const Node& node) {
    if (node.type != Node::Type::Bool) return fail(invalid_type(node, "a boolean"));
    return node.boolean;
}

Read<std::string> string(const Node& node) {
    if (node.type != Node::Type::String) return fail(invalid_type(node, "a string"));
    return node.string;
}

Read<std::optional<std::string>> optional_string(const Node& node) {
    // A null is a successful read of an empty optional, which callers must tell apart from a
    // failed read.
    if (node.type == Node::Type::Null) return std::optional<std::string>{};
    auto text = string(node);
    if (!text) return fail(std::move(text).error());
    return std::optional<std::string>(std::move(*text));
}

Read<std::uint64_t> u64(const Node& node) {
    return unsigned_integer(node, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Read<std::uint32_t> u32(const Node& node) {
    auto value = unsigned_integer(node, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!value) return fail(std::move(value).error());
    // The cast loses nothing, since the range was checked on the 64-bit value.
    return static_cast<std::uint32_t>(*value);
}

// Goes through the node's keys in their own order, so the first bad value there is the one
// reported, ahead of any missing field. Keys that match no member are passed over without a
// failure. The read functions of present members have already run when a missing field is found.
Read<void> object(const Node& node, std::string_view name, const std::vector<Member>& members) {
    if (node.type != Node::Type::Object) return fail(invalid_type(node, fmt::format("struct {}", name)));
    std::vector<bool> seen(members.size(), false);
    for (std::size_t i = 0; i < node.items.size(); ++i) {
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (members[m].key != node.keys[i]) continue;
            if (auto r = members[m].read(node.items[i]); !r) return r;
            seen[m] = true;
            break;
        }
    }
    // An object cut short by a syntax error lacks keys because of that error, which speaks.
    if (node.complete) {
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (members[m].required && !seen[m]) {
                // A missing field has no place of its own, so in parsed text the failure points at
                // the object's closing brace.
                return fail(Failure{fmt::format("missing field `{}`", members[m].key), node.end});
            }
        }
    }
    return {};
}

// Takes the struct either as an object or as an array matched by position, which makes the order
// of `members` part of the format. With three members, [1,2] feeds the first two and fails only if
// the third is required.
Read<void> record(const Node& node, std::string_view name, const std::vector<Member>& members, Source source) {
    if (node.type == Node::Type::Object) return object(node, name, members);
    if (node.type == Node::Type::Array) {
        const std::size_t count = node.items.size();
        // Checked before any item is read, so an array that is too long triggers no read function.
        // In text the failure points at the first surplus item.
        if (count > members.size()) {
            if (source == Source::Text) return fail(Failure{"trailing characters", node.items[members.size()].begin});
            return fail(Failure{fmt::format("invalid length {}, expected fewer elements in array", count), kNoOffset});
        }
        for (std::size_t m = 0; m < count; ++m) {
            if (auto r = members[m].read(node.items[m]); !r) return r;
        }
        if (node.complete) {
            for (std::size_t m = count; m < members.size(); ++m) {
                if (members[m].required) {
                    return fail(Failure{fmt::format("invalid length {}, expected struct {} with {} elements", count,
                                                    name, members.size()),
                                        node.end});
                }
            }
        }
        return {};
    }
    return fail(invalid_type(node, fmt::format("struct {}", name)));
}

// Returns the position of the name in `texts`, so callers depend on the order of that list. The
// name may stand alone or as the single key of an object with a null value: "a" and {"a":null}
// give the same index.
Read<std::size_t> variant_index(const Node& node, const std::vector<std::string_view>& texts,
                                std::string_view expected, Source source) {
    const auto lookup = [&](const std::string& text, std::size_t offset) -> Read<std::size_t> {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (texts[i] == text) return i;
        }
        return fail(Failure{fmt::format("unknown variant `{}`, expected {}", text, expected), offset});
    };
    if (node.type == Node::Type::String) return lookup(node.string, node.end);
    if (node.type == Node::Type::Object) {
        if (!node.complete) return fail(Failure{{}, kNoOffset});  // the syntax error speaks
        if (node.items.size() != 1) {
            if (source == Source::Text) return fail(Failure{"expected value", node.begin});
            return fail(Failure{"invalid value: map, expected map with a single key", kNoOffset});
        }
        // The key is judged before its value, so an unknown name is reported even when the value
        // is wrong too.
        auto index = lookup(node.keys.front(), node.key_ends.front());
        if (!index) return index;
        if (node.items.front().type != Node::Type::Null) return fail(invalid_type(node.items.front(), "unit"));
        return index;
    }
    if (source == Source::Text) return fail(Failure{"expected value", node.begin});
    return fail(invalid_type(node, "string or map"));
}

}  // namespace nv::core::json_reader
