#pragma once

// Typed reading of documents over the positioned JSON tree: the messages name the value found
// and what was expected ("invalid type: integer `5`, expected a string"), and a text reader
// appends where in the text the problem is. Used for the settings document and the model
// catalogue.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "nv/core/json_tree.hpp"
#include "nv/core/result.hpp"

namespace nv::core::json_reader {

using json_tree::Failure;
using json_tree::Node;

template <class T>
using Read = Result<T, Failure>;

// Whether the document came as text (messages get a position, syntax rules apply) or as an
// already parsed value.
enum class Source { Text, Value };

// How a message names a value: null, boolean `true`, integer `5`, floating point `1.5`,
// string "x", map, sequence.
std::string describe(const Node& node);
Failure invalid_type(const Node& node, std::string_view expected);
Failure invalid_value(const Node& node, std::string_view expected);

Read<bool> boolean(const Node& node);
Read<std::string> string(const Node& node);
// null reads as absent.
Read<std::optional<std::string>> optional_string(const Node& node);
Read<std::uint64_t> u64(const Node& node);
Read<std::uint32_t> u32(const Node& node);

template <class T, class F>
Read<std::vector<T>> list(const Node& node, F read_item) {
    if (node.type != Node::Type::Array) return fail(invalid_type(node, "a sequence"));
    std::vector<T> items;
    items.reserve(node.items.size());
    for (const Node& item : node.items) {
        auto value = read_item(item);
        if (!value) return fail(std::move(value).error());
        items.push_back(std::move(*value));
    }
    return items;
}

// One member of a record: its key, how to read it, whether a document must hold it.
struct Member {
    std::string_view key;
    std::function<Read<void>(const Node&)> read;
    bool required = false;
};

// A member whose value `read_value` reads into `target`.
template <class T, class F>
Member member(std::string_view key, T& target, F read_value, bool required = false) {
    return {key,
            [&target, read_value](const Node& node) -> Read<void> {
                auto value = read_value(node);
                if (!value) return fail(std::move(value).error());
                target = std::move(*value);
                return {};
            },
            required};
}

// Reads a record named `name` given as an object (members in any order, unknown ones skipped)
// or as an array of its values in declaration order (missing values at the end keep what the
// target holds unless required).
Read<void> record(const Node& node, std::string_view name, const std::vector<Member>& members, Source source);
// The same for a record that may only be given as an object.
Read<void> object(const Node& node, std::string_view name, const std::vector<Member>& members);

// One of a closed set of texts, given as a string or as an object whose only member is that
// text with the value null. `expected` lists the texts for the refusal.
template <class E>
struct Variant {
    std::string_view text;
    E value;
};
Read<std::size_t> variant_index(const Node& node, const std::vector<std::string_view>& texts,
                                std::string_view expected, Source source);

// `variants` is a range of Variant<E>.
template <class Variants>
auto variant(const Node& node, const Variants& variants, std::string_view expected, Source source)
    -> Read<decltype(variants.begin()->value)> {
    std::vector<std::string_view> texts;
    for (const auto& v : variants) texts.push_back(v.text);
    auto index = variant_index(node, texts, expected, source);
    if (!index) return fail(std::move(index).error());
    return variants[*index].value;
}

// Parses `text` and reads it with `read`. When the text is also malformed, the problem that
// comes first in the text is reported. The message ends with " at line {} column {}".
template <class T, class F>
Result<T, std::string> read_text(std::string_view text, F read) {
    json_tree::Parsed parsed = json_tree::parse(text);
    std::optional<Failure> failure = std::move(parsed.failure);
    if (parsed.root) {
        Read<T> value = read(*parsed.root);
        if (value && !failure) return std::move(*value);
        if (!value && (!failure || value.error().offset < failure->offset)) failure = std::move(value).error();
    }
    if (!failure) failure = Failure{"EOF while parsing a value", text.empty() ? 0 : text.size() - 1};
    return fail(failure->message + json_tree::position(text, failure->offset));
}

// Reads an already parsed value with `read`; messages carry no position.
template <class T, class F>
Result<T, std::string> read_value(const nlohmann::json& value, F read) {
    Read<T> result = read(json_tree::from_value(value));
    if (!result) return fail(std::move(result).error().message);
    return std::move(*result);
}

}  // namespace nv::core::json_reader
