// The settings document: one compact writer and two readers (stored text and parsed value)
// that accept the same documents and differ only in their messages.

#include <array>
#include <charconv>
#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json_tree.hpp"
#include "nv/core/json_text.hpp"
#include "nv/core/settings.hpp"

namespace nv::core {

namespace {

using json_tree::Failure;
using json_tree::kNoOffset;
using json_tree::Node;

template <class T>
using Read = Result<T, Failure>;

// ---------------------------------------------------------------------------------------
// Writing

class Writer {
public:
    Writer& begin() {
        out_ += '{';
        first_ = true;
        return *this;
    }
    Writer& end() {
        out_ += '}';
        first_ = false;
        return *this;
    }
    Writer& key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        json_text::append_string(out_, name);
        out_ += ':';
        return *this;
    }
    Writer& string(std::string_view name, std::string_view value) {
        key(name);
        json_text::append_string(out_, value);
        return *this;
    }
    Writer& optional(std::string_view name, const std::optional<std::string>& value) {
        if (value) return string(name, *value);
        key(name);
        out_ += "null";
        return *this;
    }
    Writer& boolean(std::string_view name, bool value) {
        key(name);
        out_ += value ? "true" : "false";
        return *this;
    }
    Writer& number(std::string_view name, std::uint64_t value) {
        key(name);
        out_ += std::to_string(value);
        return *this;
    }
    Writer& object(std::string_view name) {
        key(name);
        return begin();
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
    bool first_ = true;
};

// ---------------------------------------------------------------------------------------
// Reading

// A float in messages: its shortest round-trip digits written out in plain decimal, always
// with a decimal point ("300.0", "18446744073709552000.0", "0.001").
std::string float_text(double value) {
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
    if (point <= 0) {
        text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        text += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        text += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return text;
}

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

// Where a reader points for a bad value: a scalar's last character, a container's opening.
std::size_t error_offset(const Node& node) { return node.is_container() ? node.begin : node.end; }

Failure invalid_type(const Node& node, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe(node), expected), error_offset(node)};
}

template <class E, std::size_t N>
struct ValueSet {
    std::array<std::pair<std::string_view, E>, N> values;
    std::string_view expected;  // how a refusal lists the texts
};

constexpr ValueSet<HotkeyMode, 2> kHotkeyModes{
    {{{"hold", HotkeyMode::Hold}, {"toggle", HotkeyMode::Toggle}}}, "`hold` or `toggle`"};
constexpr ValueSet<Theme, 3> kThemes{
    {{{"system", Theme::System}, {"light", Theme::Light}, {"dark", Theme::Dark}}},
    "one of `system`, `light`, `dark`"};
constexpr ValueSet<Processing, 2> kProcessing{
    {{{"local", Processing::Local}, {"hybrid", Processing::Hybrid}}}, "`local` or `hybrid`"};

class Reader {
public:
    explicit Reader(bool from_text) : from_text_(from_text) {}

    Read<bool> boolean(const Node& node) const {
        if (node.type != Node::Type::Bool) return fail(invalid_type(node, "a boolean"));
        return node.boolean;
    }

    Read<std::string> string(const Node& node) const {
        if (node.type != Node::Type::String) return fail(invalid_type(node, "a string"));
        return node.string;
    }

    Read<std::optional<std::string>> optional_string(const Node& node) const {
        if (node.type == Node::Type::Null) return std::optional<std::string>{};
        auto text = string(node);
        if (!text) return fail(std::move(text).error());
        return std::optional<std::string>(std::move(*text));
    }

    Read<std::uint64_t> u64(const Node& node) const {
        if (node.type == Node::Type::Unsigned) return node.unsigned_value;
        if (node.type == Node::Type::Integer) {
            return fail(Failure{fmt::format("invalid value: {}, expected u64", describe(node)), node.end});
        }
        return fail(invalid_type(node, "u64"));
    }

    Read<Chord> chord(const Node& node) const {
        auto text = string(node);
        if (!text) return fail(std::move(text).error());
        auto parsed = Chord::from_str(*text);
        if (!parsed) return fail(Failure{parsed.error().display(), node.end});
        return std::move(*parsed);
    }

    template <class E, std::size_t N>
    Read<E> value_set(const Node& node, const ValueSet<E, N>& set) const {
        const auto lookup = [&](const std::string& text, std::size_t offset) -> Read<E> {
            for (const auto& [name, value] : set.values) {
                if (name == text) return value;
            }
            return fail(Failure{fmt::format("unknown variant `{}`, expected {}", text, set.expected), offset});
        };
        if (node.type == Node::Type::String) return lookup(node.string, node.end);
        if (node.type == Node::Type::Object) {
            if (!node.complete) return fail(Failure{{}, kNoOffset});  // the parse error speaks
            if (node.items.size() != 1) {
                if (from_text_) return fail(Failure{"expected value", node.begin});
                return fail(Failure{"invalid value: map, expected map with a single key", kNoOffset});
            }
            auto value = lookup(node.keys.front(), node.key_ends.front());
            if (!value) return value;
            if (node.items.front().type != Node::Type::Null) {
                return fail(invalid_type(node.items.front(), "unit"));
            }
            return value;
        }
        if (from_text_) return fail(Failure{"expected value", node.begin});
        return fail(invalid_type(node, "string or map"));
    }

    // One member of a record: its key, whether a document must hold it, and how to read it.
    struct Member {
        std::string_view key;
        std::function<Read<void>(const Node&)> read;
        bool required = false;
    };

    // Reads a record given as an object (members in any order, unknown ones skipped) or as an
    // array of its values in declaration order.
    Read<void> record(const Node& node, std::string_view name, const std::vector<Member>& members) const {
        if (node.type == Node::Type::Object) {
            std::vector<bool> seen(members.size(), false);
            for (std::size_t i = 0; i < node.items.size(); ++i) {
                for (std::size_t m = 0; m < members.size(); ++m) {
                    if (members[m].key != node.keys[i]) continue;
                    if (auto r = members[m].read(node.items[i]); !r) return r;
                    seen[m] = true;
                    break;
                }
            }
            if (node.complete) {
                for (std::size_t m = 0; m < members.size(); ++m) {
                    if (members[m].required && !seen[m]) {
                        return fail(Failure{fmt::format("missing field `{}`", members[m].key), node.end});
                    }
                }
            }
            return {};
        }
        if (node.type == Node::Type::Array) {
            const std::size_t count = node.items.size();
            if (count > members.size()) {
                if (from_text_) return fail(Failure{"trailing characters", node.items[members.size()].begin});
                return fail(Failure{fmt::format("invalid length {}, expected fewer elements in array", count),
                                    kNoOffset});
            }
            for (std::size_t m = 0; m < count; ++m) {
                if (auto r = members[m].read(node.items[m]); !r) return r;
            }
            if (node.complete) {
                for (std::size_t m = count; m < members.size(); ++m) {
                    if (members[m].required) {
                        return fail(Failure{fmt::format("invalid length {}, expected struct {} with {} elements",
                                                        count, name, members.size()),
                                            node.end});
                    }
                }
            }
            return {};
        }
        return fail(invalid_type(node, fmt::format("struct {}", name)));
    }

    // A member whose value is read by `read_value` and stored into `target`.
    template <class T, class F>
    Member member(std::string_view key, T& target, F read_value, bool required = false) const {
        return {key,
                [&target, read_value](const Node& node) -> Read<void> {
                    auto value = read_value(node);
                    if (!value) return fail(std::move(value).error());
                    target = std::move(*value);
                    return {};
                },
                required};
    }

    Member flag(std::string_view key, bool& target) const {
        return member(key, target, [this](const Node& n) { return boolean(n); });
    }
    Member text(std::string_view key, std::string& target, bool required = false) const {
        return member(key, target, [this](const Node& n) { return string(n); }, required);
    }
    Member optional_text(std::string_view key, std::optional<std::string>& target) const {
        return member(key, target, [this](const Node& n) { return optional_string(n); });
    }
    Member number(std::string_view key, std::uint64_t& target) const {
        return member(key, target, [this](const Node& n) { return u64(n); });
    }

    Read<CleanupOptions> cleanup(const Node& node) const {
        CleanupOptions options;
        auto r = record(node, "CleanupOptions",
                        {flag("remove_fillers", options.remove_fillers),
                         flag("auto_capitalize", options.auto_capitalize),
                         flag("spoken_punctuation", options.spoken_punctuation),
                         flag("trailing_space", options.trailing_space)});
        if (!r) return fail(std::move(r).error());
        return options;
    }

    Read<CloudSettings> cloud(const Node& node) const {
        CloudSettings cloud;
        auto r = record(node, "CloudSettings",
                        {text("base_url", cloud.base_url), text("asr_model", cloud.asr_model),
                         text("llm_model", cloud.llm_model),
                         flag("send_dictionary_hints", cloud.send_dictionary_hints),
                         flag("summaries", cloud.summaries)});
        if (!r) return fail(std::move(r).error());
        return cloud;
    }

    Read<Shortcuts> shortcuts(const Node& node) const {
        Shortcuts shortcuts;
        auto r = record(node, "Shortcuts",
                        {text("meeting", shortcuts.meeting), text("note", shortcuts.note),
                         text("snippet", shortcuts.snippet)});
        if (!r) return fail(std::move(r).error());
        return shortcuts;
    }

    Read<Settings> settings(const Node& node) const {
        Settings s;
        auto r = record(
            node, "Settings",
            {member("hotkey", s.hotkey, [this](const Node& n) { return chord(n); }),
             member("hotkey_mode", s.hotkey_mode, [this](const Node& n) { return value_set(n, kHotkeyModes); }),
             optional_text("input_device", s.input_device),
             optional_text("meeting_device", s.meeting_device),
             flag("meeting_computer_audio", s.meeting_computer_audio),
             flag("meeting_detect", s.meeting_detect),
             flag("meeting_auto_start", s.meeting_auto_start),
             optional_text("language", s.language),
             text("model_id", s.model_id),
             text("writing_model_id", s.writing_model_id),
             member("cleanup", s.cleanup, [this](const Node& n) { return cleanup(n); }),
             flag("history_enabled", s.history_enabled),
             number("model_idle_unload_secs", s.model_idle_unload_secs),
             number("min_recording_ms", s.min_recording_ms),
             number("max_recording_secs", s.max_recording_secs),
             member("theme", s.theme, [this](const Node& n) { return value_set(n, kThemes); }),
             flag("start_with_windows", s.start_with_windows),
             flag("show_overlay", s.show_overlay),
             flag("onboarding_done", s.onboarding_done),
             flag("live_transcribe", s.live_transcribe),
             flag("boost_quiet_speech", s.boost_quiet_speech),
             member("processing", s.processing, [this](const Node& n) { return value_set(n, kProcessing); }),
             member("cloud", s.cloud, [this](const Node& n) { return cloud(n); }),
             member("shortcuts", s.shortcuts, [this](const Node& n) { return shortcuts(n); })});
        if (!r) return fail(std::move(r).error());
        return s;
    }

private:
    bool from_text_;
};

// Runs `read` over the text's tree. When the text is also malformed, the error that comes
// first in the text is the one reported.
template <class T, class F>
Result<T, std::string> read_text(std::string_view text, F read) {
    json_tree::Parsed parsed = json_tree::parse(text);
    std::optional<Failure> failure = std::move(parsed.failure);
    if (parsed.root) {
        const Reader reader(true);
        Read<T> value = read(reader, *parsed.root);
        if (value && !failure) return std::move(*value);
        if (!value && (!failure || value.error().offset < failure->offset)) failure = std::move(value).error();
    }
    if (!failure) failure = Failure{"EOF while parsing a value", text.empty() ? 0 : text.size() - 1};
    return fail(failure->message + json_tree::position(text, failure->offset));
}

template <class T, class F>
Result<T, std::string> read_value(const nlohmann::json& value, F read) {
    const Reader reader(false);
    Read<T> result = read(reader, json_tree::from_value(value));
    if (!result) return fail(std::move(result).error().message);
    return std::move(*result);
}

template <class T>
Read<T> read_pair(const Reader& reader, const Node& node, std::string_view name, std::string_view first_key,
                  std::string_view second_key) {
    T record;
    auto& [first, second] = record;
    auto r = reader.record(node, name,
                           {reader.text(first_key, first, true), reader.text(second_key, second, true)});
    if (!r) return fail(std::move(r).error());
    return record;
}

}  // namespace

std::string Settings::serialize() const {
    Writer w;
    w.begin()
        .string("hotkey", hotkey.to_string())
        .string("hotkey_mode", to_text(hotkey_mode))
        .optional("input_device", input_device)
        .optional("meeting_device", meeting_device)
        .boolean("meeting_computer_audio", meeting_computer_audio)
        .boolean("meeting_detect", meeting_detect)
        .boolean("meeting_auto_start", meeting_auto_start)
        .optional("language", language)
        .string("model_id", model_id)
        .string("writing_model_id", writing_model_id);
    w.object("cleanup")
        .boolean("remove_fillers", cleanup.remove_fillers)
        .boolean("auto_capitalize", cleanup.auto_capitalize)
        .boolean("spoken_punctuation", cleanup.spoken_punctuation)
        .boolean("trailing_space", cleanup.trailing_space)
        .end();
    w.boolean("history_enabled", history_enabled)
        .number("model_idle_unload_secs", model_idle_unload_secs)
        .number("min_recording_ms", min_recording_ms)
        .number("max_recording_secs", max_recording_secs)
        .string("theme", to_text(theme))
        .boolean("start_with_windows", start_with_windows)
        .boolean("show_overlay", show_overlay)
        .boolean("onboarding_done", onboarding_done)
        .boolean("live_transcribe", live_transcribe)
        .boolean("boost_quiet_speech", boost_quiet_speech)
        .string("processing", to_text(processing));
    w.object("cloud")
        .string("base_url", cloud.base_url)
        .string("asr_model", cloud.asr_model)
        .string("llm_model", cloud.llm_model)
        .boolean("send_dictionary_hints", cloud.send_dictionary_hints)
        .boolean("summaries", cloud.summaries)
        .end();
    w.object("shortcuts")
        .string("meeting", shortcuts.meeting)
        .string("note", shortcuts.note)
        .string("snippet", shortcuts.snippet)
        .end();
    return w.end().take();
}

Result<Settings, std::string> Settings::deserialize(std::string_view text) {
    return read_text<Settings>(text, [](const Reader& r, const Node& n) { return r.settings(n); });
}

Result<Settings, std::string> Settings::from_value(const nlohmann::json& value) {
    return read_value<Settings>(value, [](const Reader& r, const Node& n) { return r.settings(n); });
}

std::string DictionaryEntry::to_json() const {
    Writer w;
    return w.begin().string("heard", heard).string("written", written).end().take();
}

Result<DictionaryEntry, std::string> DictionaryEntry::from_value(const nlohmann::json& value) {
    return read_value<DictionaryEntry>(value, [](const Reader& r, const Node& n) {
        return read_pair<DictionaryEntry>(r, n, "DictionaryEntry", "heard", "written");
    });
}

std::string Snippet::to_json() const {
    Writer w;
    return w.begin().string("trigger", trigger).string("body", body).end().take();
}

Result<Snippet, std::string> Snippet::from_value(const nlohmann::json& value) {
    return read_value<Snippet>(value, [](const Reader& r, const Node& n) {
        return read_pair<Snippet>(r, n, "Snippet", "trigger", "body");
    });
}

}  // namespace nv::core
