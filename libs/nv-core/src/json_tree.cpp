/*
 * Builds a tree of nodes with text offsets on top of the nlohmann SAX parser. parse() hands the
 * parser iterators that push a shared high-water mark forward as characters are read, and
 * TreeBuilder, which receives the events, turns that mark into the begin and end of each value.
 * Containers still being read wait on a stack of frames; a finished value joins the container on
 * top or becomes the root. A failure stops the parse, and finish() returns it beside whatever was
 * built. from_value() makes the same kind of nodes from a JSON value already in memory.
 */
#include "nv/core/json_tree.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace nv::core::json_tree {

namespace {

// A character iterator that records how far the JSON lexer has read, so that the tree can
// remember where each value ends.
class TrackingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The mark is held by pointer because iterators get copied: each copy then reports to the same
    // place.
    TrackingIterator(const char* at, const char** high_water) : at_(at), high_water_(high_water) {}

    reference operator*() const { return *at_; }
    TrackingIterator& operator++() {
        ++at_;
        // The mark only moves forward, so an older copy that is advanced later cannot pull it
        // back.
        if (at_ > *high_water_) *high_water_ = at_;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
        return a.at_ == b.at_;
    }

private:
    const char* at_;
    const char** high_water_;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the JSON number that starts at `begin`, by the number grammar:
// '-'? ('0' | [1-9][0-9]*) ('.' [0-9]+)? ([eE] [+-]? [0-9]+)?
// An optional part that is not complete is not counted (the lexer refuses such a text anyway).
std::size_t number_length(std::string_view text, std::size_t begin) {
    std::size_t at = begin;
    const auto digits = [&](std::size_t from) {
        std::size_t to = from;
        while (to < text.size() && is_digit(text[to])) ++to;
        return to;
    };
    if (at < text.size() && text[at] == '-') ++at;
    // A leading zero ends the whole part, so "01" has length 1.
    if (at < text.size() && text[at] == '0') {
        ++at;
    } else {
        at = digits(at);
    }
    // The point counts only with a digit behind it: "1.5" has length 3, "1." has length 1.
    if (at + 1 < text.size() && text[at] == '.' && is_digit(text[at + 1])) at = digits(at + 1);
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
        // The sign and the 'e' count only once a digit follows: "1e-5" has length 4, "1e-" has
        // length 1.
        if (exponent < text.size() && is_digit(text[exponent])) at = digits(exponent);
    }
    return at - begin;
}

class TreeBuilder {
public:
    TreeBuilder(std::string_view text, const char** high_water, std::size_t max_depth)
        : text_(text), high_water_(high_water), max_depth_(max_depth) {}

    bool null() { return scalar(Node{}); }
    bool boolean(bool value) {
        Node node;
        node.type = Node::Type::Bool;
        node.boolean = value;
        return scalar(std::move(node));
    }
    bool number_integer(std::int64_t value) {
        Node node;
        // Non-negative numbers are stored as Unsigned however the parser classed them, so readers
        // meet one type for them and Integer means negative.
        if (value >= 0) {
            node.type = Node::Type::Unsigned;
            node.unsigned_value = static_cast<std::uint64_t>(value);
        } else {
            node.type = Node::Type::Integer;
            node.integer = value;
        }
        return number(std::move(node));
    }
    bool number_unsigned(std::uint64_t value) {
        Node node;
        node.type = Node::Type::Unsigned;
        node.unsigned_value = value;
        return number(std::move(node));
    }
    bool number_float(double value, const std::string&) {
        Node node;
        node.type = Node::Type::Float;
        node.floating = value;
        return number(std::move(node));
    }
    bool string(std::string& value) {
        Node node;
        node.type = Node::Type::String;
        node.string = std::move(value);
        return scalar(std::move(node));
    }
    bool binary(nlohmann::json::binary_t&) { return false; }  // never produced from text

    bool start_object(std::size_t) { return open(Node::Type::Object); }
    bool start_array(std::size_t) { return open(Node::Type::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& key) {
        Frame& frame = frames_.back();
        // The key event arrives when the closing quote has just been read, so this is the offset
        // of that quote.
        const std::size_t key_end = consumed() - 1;
        cursor_ = consumed();
        // insert() copies the key, which leaves it intact for the message and for the move below.
        // A repeat is refused at its second occurrence: {"a":1,"a":2} fails at offset 9, the
        // closing quote of the second "a".
        if (!frame.seen.insert(key).second) {
            failure_ = Failure{fmt::format("duplicate field `{}`", key), key_end};
            return false;
        }
        frame.pending_key = std::move(key);
        frame.pending_key_end = key_end;
        return true;
    }

    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& error) {
        // A failure recorded earlier is kept, so the first one is what the caller sees.
        if (failure_) return false;
        const std::string_view what = error.what();
        const std::size_t last = text_.empty() ? 0 : text_.size() - 1;
        // `position` counts the characters read, the end of input included. A lexer error
        // ("last read: ...") stops at the bad character; a parser error has read a whole token
        // it did not expect, and points at its start.
        std::size_t offset = position == 0 ? 0 : position - 1;
        const bool at_end = what.find("end of input;") != std::string_view::npos &&
                            what.find("unexpected end of input") != std::string_view::npos;
        if (!at_end && what.find("last read:") == std::string_view::npos) {
            // Position 5 with last token "23", as in `[1 23]`, gives offset 3, where the 23
            // starts.
            offset = position > last_token.size() ? position - last_token.size() : 0;
        }
        // Input that ends too early could point past the text, so the offset is held to the last
        // character, or to 0 for an empty text.
        failure_ = Failure{syntax_message(what), std::min(offset, last)};
        return false;
    }

    Parsed finish() {
        // A parse that stopped early leaves open containers: hand them in, marked incomplete,
        // so that readers can still judge what came before the failure.
        while (!frames_.empty()) {
            // Frames are handed in from the innermost outwards. Each is popped before attach(), so
            // it lands in its parent, and the outermost becomes the root.
            Node node = std::move(frames_.back().node);
            node.complete = false;
            frames_.pop_back();
            attach(std::move(node));
        }
        // Root and failure can both be present: `1 2` yields the node for 1 together with the
        // "trailing characters" failure. A parse that failed before any value or container leaves
        // the root empty.
        return Parsed{std::move(root_), std::move(failure_)};
    }

private:
    // A container still being read. pending_key_end doubles as the flag for a key waiting for its
    // value, with kNoOffset meaning none; `seen` holds the keys met so far in this object.
    struct Frame {
        Node node;
        std::string pending_key;
        std::size_t pending_key_end = kNoOffset;
        std::unordered_set<std::string> seen;
    };

    // The characters read so far. It counts from zero because parse() starts the mark at the
    // text's first character.
    std::size_t consumed() const { return static_cast<std::size_t>(*high_water_ - text_.data()); }

    // The first character of the value now being read: the cursor moved past separators.
    std::size_t value_begin() const {
        std::size_t at = cursor_;
        while (at < text_.size() && std::string_view(" \t\n\r,:").find(text_[at]) != std::string_view::npos) {
            ++at;
        }
        return at;
    }

    bool scalar(Node node) {
        // Taken before the cursor moves on. In `[1, true]` the cursor stands at 2 after the
        // number, the comma and the space are skipped, and `true` begins at 4.
        node.begin = value_begin();
        // The lexer stops right at the end of a string or literal, so the last character read
        // belongs to the value.
        node.end = consumed() - 1;
        cursor_ = consumed();
        attach(std::move(node));
        return true;
    }

    // The lexer reads one character past a number (unless the text ends there), and what it
    // read past cannot tell where the number ended: `1-` has read the `-`, as `1e-5` has. The
    // end comes from the number's own grammar instead.
    bool number(Node node) {
        node.begin = value_begin();
        const std::size_t length = number_length(text_, node.begin);
        // `end` names the last character, not the one after it: 42 at offset 3 ends at 4. The test
        // for zero keeps the subtraction from wrapping.
        node.end = node.begin + (length == 0 ? 0 : length - 1);
        // Set from the number's own end, since consumed() may already include the character behind
        // it.
        cursor_ = node.end + 1;
        attach(std::move(node));
        return true;
    }

    bool open(Node::Type type) {
        const std::size_t at = consumed() - 1;
        // The container about to open counts too. With a limit of 3, two may be open at once and
        // the third is refused, so at most max_depth_ - 1 nest.
        if (frames_.size() + 1 >= max_depth_) {
            failure_ = Failure{"recursion limit exceeded", at};
            return false;
        }
        Frame frame;
        frame.node.type = type;
        frame.node.begin = at;
        frames_.push_back(std::move(frame));
        cursor_ = consumed();
        return true;
    }

    bool close() {
        Node node = std::move(frames_.back().node);
        // Popped before attach(), which gives the node to the frame on top; left in place, the
        // container would be added to its own emptied frame.
        frames_.pop_back();
        node.end = consumed() - 1;
        cursor_ = consumed();
        attach(std::move(node));
        return true;
    }

    // For an object the key, its end and the item are added together, so `keys`, `key_ends` and
    // `items` stay the same length and share an index.
    void attach(Node node) {
        if (frames_.empty()) {
            root_ = std::move(node);
            return;
        }
        Frame& parent = frames_.back();
        if (parent.node.type == Node::Type::Object) {
            if (parent.pending_key_end == kNoOffset) return;  // a key whose value never came
            parent.node.keys.push_back(std::move(parent.pending_key));
            parent.node.key_ends.push_back(parent.pending_key_end);
            // Marks the key as used, so that a later value cannot be stored under it.
            parent.pending_key_end = kNoOffset;
        }
        parent.node.items.push_back(std::move(node));
    }

    // Words for a syntax error, from what the JSON library says and where the parse stood.
    std::string syntax_message(std::string_view what) const {
        const auto says = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
        if (says("missing closing quote")) return "EOF while parsing a string";
        // Must come before the "; expected" tests. For a lone `{` the library says both that the
        // input ended and that it expected a string literal, and the end is what counts.
        if (says("unexpected end of input")) {
            if (frames_.empty()) return "EOF while parsing a value";
            return frames_.back().node.type == Node::Type::Object ? "EOF while parsing an object"
                                                                  : "EOF while parsing a list";
        }
        if (says("; expected end of input")) return "trailing characters";
        if (says("; expected string literal")) return "key must be a string";
        if (says("; expected ':'")) return "expected `:`";
        if (says("; expected '}'")) return "expected `,` or `}`";
        if (says("; expected ']'")) return "expected `,` or `]`";
        if (says("invalid literal")) return "expected ident";
        if (says("invalid number") || says("number overflow")) return "invalid number";
        if (says("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
        if (says("after backslash")) return "invalid escape";
        if (says("UTF-8") || says("surrogate") || says("\\u")) return "invalid unicode code point";
        return "expected value";
    }

    std::string_view text_;
    const char** high_water_;
    std::size_t max_depth_;
    std::size_t cursor_ = 0;
    std::vector<Frame> frames_;
    std::optional<Node> root_;
    std::optional<Failure> failure_;
};

}  // namespace

Parsed parse(std::string_view text, std::size_t max_depth) {
    // The builder and both iterators point at this local, so none of them may outlive the call.
    const char* high_water = text.data();
    TreeBuilder builder(text, &high_water, max_depth);
    const TrackingIterator first(text.data(), &high_water);
    const TrackingIterator last(text.data() + text.size(), &high_water);
    try {
        nlohmann::json::sax_parse(first, last, &builder);
    } catch (const std::exception& e) {
        // sax_parse reports through the builder; anything thrown is a refusal all the same.
        Parsed parsed = builder.finish();
        // A failure the builder has already recorded says more than this general one and is kept.
        if (!parsed.failure) parsed.failure = Failure{"expected value", 0};
        return parsed;
    }
    return builder.finish();
}

// Sorts numbers into Unsigned and Integer just as the builder does, so the readers can treat both
// kinds of tree alike. A discarded value reads as null.
Node from_value(const nlohmann::json& value) {
    Node node;
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::null:
        case T::discarded: break;
        case T::boolean:
            node.type = Node::Type::Bool;
            node.boolean = value.get<bool>();
            break;
        case T::number_integer: {
            const auto number = value.get<std::int64_t>();
            if (number >= 0) {
                node.type = Node::Type::Unsigned;
                node.unsigned_value = static_cast<std::uint64_t>(number);
            } else {
                node.type = Node::Type::Integer;
                node.integer = number;
            }
            break;
        }
        case T::number_unsigned:
            node.type = Node::Type::Unsigned;
            node.unsigned_value = value.get<std::uint64_t>();
            break;
        case T::number_float:
            node.type = Node::Type::Float;
            node.floating = value.get<double>();
            break;
        case T::string:
            node.type = Node::Type::String;
            node.string = value.get<std::string>();
            break;
        case T::object:
            node.type = Node::Type::Object;
            // nlohmann::json keeps object members sorted by key, so items come in that order
            // rather than in the order they were written or added.
            for (const auto& [key, member] : value.items()) {
                node.keys.push_back(key);
                // There is no text to point into, but the entry is still needed to keep `key_ends`
                // in step with `keys`.
                node.key_ends.push_back(kNoOffset);
                node.items.push_back(from_value(member));
            }
            break;
        case T::binary:  // no JSON text produces it; read as an empty list
            node.type = Node::Type::Array;
            break;
        case T::array:
            node.type = Node::Type::Array;
            for (const auto& item : value) node.items.push_back(from_value(item));
            break;
    }
    return node;
}

std::string position(std::string_view text, std::size_t offset) {
    // An offset beyond the text is read as the place just after its last character.
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = line_start == std::string_view::npos ? offset + 1 : offset - line_start;
    return fmt::format(" at line {} column {}", line, column);
}

}  // namespace nv::core::json_tree
