#pragma once

// A JSON tree that remembers where each value stands in its text, for readers whose error
// messages name a line and column. Parsing refuses duplicate keys and deep nesting.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nv::core::json_tree {

inline constexpr std::size_t kNoOffset = std::numeric_limits<std::size_t>::max();

struct Node {
    enum class Type : std::uint8_t { Null, Bool, Integer, Unsigned, Float, String, Object, Array };

    Type type = Type::Null;
    bool boolean = false;
    std::int64_t integer = 0;    // Integer: negative whole numbers only
    std::uint64_t unsigned_value = 0;
    double floating = 0;
    std::string string;
    std::vector<std::string> keys;         // Object: keys in document order, beside...
    std::vector<std::size_t> key_ends;     // ...the offset of each key's closing quote
    std::vector<Node> items;               // Object: the member values; Array: the elements
    std::size_t begin = kNoOffset;         // offset of the first character, in text
    std::size_t end = kNoOffset;           // offset of the last character, in text
    bool complete = true;                  // false for a container cut short by a parse error

    bool is_container() const { return type == Type::Object || type == Type::Array; }
};

struct Failure {
    std::string message;
    std::size_t offset = kNoOffset;
};

struct Parsed {
    std::optional<Node> root;        // what was read, possibly cut short by `failure`
    std::optional<Failure> failure;  // malformed text, a duplicate key, too deep a nesting
};

// Containers may nest at most `max_depth - 1` levels deep.
Parsed parse(std::string_view text, std::size_t max_depth = 128);

// The same tree for an already parsed value (no offsets).
Node from_value(const nlohmann::json& value);

// " at line {} column {}" for a byte offset into text (both counted from 1).
std::string position(std::string_view text, std::size_t offset);

}  // namespace nv::core::json_tree
