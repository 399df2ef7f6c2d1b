// The settings document: one compact writer and two readers (stored text and parsed value)
// that accept the same documents and differ only in their messages.

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "nv/core/json_reader.hpp"
#include "nv/core/json_text.hpp"
#include "nv/core/settings.hpp"

namespace nv::core {

namespace {

// ---------------------------------------------------------------------------------------
// Writing

class Writer {
public:
    // Clears the way for the first key of the new object, which takes no comma.
    Writer& begin() {
        out_ += '{';
        first_ = true;
        return *this;
    }
    // One flag is enough for nested objects, because after a closing brace the enclosing object
    // already has a member. object("a"), boolean("b", true), end(), boolean("c", false) inside an
    // open object gives "a":{"b":true},"c":false.
    Writer& end() {
        out_ += '}';
        first_ = false;
        return *this;
    }
    // The comma goes in front of a key and not after a value, so the last member of an object
    // leaves no stray comma. A value must follow each call before the next key.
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
    // An empty optional is written as null, so the key is present in the document either way. An
    // empty string inside the optional is still written as a string.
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
    // Opens a nested object whose key belongs to the outer one: key() must run first, while first_
    // still describes the outer object, and begin() then resets it. The caller closes it with
    // end().
    Writer& object(std::string_view name) {
        key(name);
        return begin();
    }
    // Moves the text out, so this is the last call on a writer.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
    // True only between an opening brace and the first key after it.
    bool first_ = true;
};

// ---------------------------------------------------------------------------------------
// Reading

using json_reader::Member;
using json_reader::member;
using json_reader::Read;
using json_reader::Source;
using json_reader::Variant;
using json_tree::Node;

// These tables are the reading side of to_text. A new enum value needs an entry here, a word there
// and a mention in the expected text passed to value_set.
constexpr std::array<Variant<HotkeyMode>, 2> kHotkeyModes{{{"hold", HotkeyMode::Hold}, {"toggle", HotkeyMode::Toggle}}};
constexpr std::array<Variant<Theme>, 3> kThemes{
    {{"system", Theme::System}, {"light", Theme::Light}, {"dark", Theme::Dark}}};
constexpr std::array<Variant<Processing>, 2> kProcessing{
    {{"local", Processing::Local}, {"hybrid", Processing::Hybrid}}};

// These helpers pair a key with the variable that receives its value. The Member refers to target,
// which must therefore outlive the record call that uses it.
Member flag(std::string_view key, bool& target) { return member(key, target, json_reader::boolean); }
// A text is optional unless the caller asks otherwise; read_pair does so for both of its texts.
Member text(std::string_view key, std::string& target, bool required = false) {
    return member(key, target, json_reader::string, required);
}
Member optional_text(std::string_view key, std::optional<std::string>& target) {
    return member(key, target, json_reader::optional_string);
}
Member number(std::string_view key, std::uint64_t& target) { return member(key, target, json_reader::u64); }

// Can fail in two ways: a node that is not a string passes on the error of the string reader,
// while a string that is no chord gets the message of the chord parser, placed at the end of the
// node.
Read<Chord> read_chord(const Node& node) {
    auto text = json_reader::string(node);
    if (!text) return fail(std::move(text).error());
    auto parsed = Chord::from_str(*text);
    if (!parsed) return fail(json_tree::Failure{parsed.error().display(), node.end});
    return std::move(*parsed);
}

// The reader of each record and value set, shared by the text and the value reader.
class SettingsReader {
public:
    // The source is handed to each record and value set, which is how the same reader serves both
    // stored text and parsed values.
    explicit SettingsReader(Source source) : source_(source) {}

    // Like the other readers here, it fills a local object and returns it only when the whole
    // record was read, so a caller gets a complete record or an error and never a half-filled one.
    Read<CleanupOptions> cleanup(const Node& node) const {
        CleanupOptions options;
        auto r = json_reader::record(node, "CleanupOptions",
                                     {flag("remove_fillers", options.remove_fillers),
                                      flag("auto_capitalize", options.auto_capitalize),
                                      flag("spoken_punctuation", options.spoken_punctuation),
                                      flag("trailing_space", options.trailing_space)},
                                     source_);
        if (!r) return fail(std::move(r).error());
        return options;
    }

    Read<CloudSettings> cloud(const Node& node) const {
        CloudSettings cloud;
        auto r = json_reader::record(node, "CloudSettings",
                                     {text("base_url", cloud.base_url), text("asr_model", cloud.asr_model),
                                      text("llm_model", cloud.llm_model),
                                      flag("send_dictionary_hints", cloud.send_dictionary_hints),
                                      flag("summaries", cloud.summaries)},
                                     source_);
        if (!r) return fail(std::move(r).error());
        return cloud;
    }

    // Takes the three texts as plain strings. Whether they name usable chords is decided in
    // Shortcuts::sanitize, which also needs the dictation chord.
    Read<Shortcuts> shortcuts(const Node& node) const {
        Shortcuts shortcuts;
        auto r = json_reader::record(node, "Shortcuts",
                                     {text("meeting", shortcuts.meeting), text("note", shortcuts.note),
                                      text("snippet", shortcuts.snippet)},
                                     source_);
        if (!r) return fail(std::move(r).error());
        return shortcuts;
    }

    // The keys here and in Settings::serialize must stay the same set: a setting added to only one
    // of them would not survive being saved and loaded.
    Read<Settings> settings(const Node& node) const {
        Settings s;
        // Builds a reader for one enum. The inner lambda keeps a reference to the table, which
        // works because the tables have static storage, and a view of the expected text, which is
        // a literal at each use.
        const auto value_set = [this](const auto& variants, std::string_view expected) {
            return [this, &variants, expected](const Node& n) {
                return json_reader::variant(n, variants, expected, source_);
            };
        };
        // Nested records go through lambdas that call the methods above, so they use the same
        // source_ as the outer record.
        auto r = json_reader::record(
            node, "Settings",
            {member("hotkey", s.hotkey, read_chord),
             member("hotkey_mode", s.hotkey_mode, value_set(kHotkeyModes, "`hold` or `toggle`")),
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
             member("theme", s.theme, value_set(kThemes, "one of `system`, `light`, `dark`")),
             flag("start_with_windows", s.start_with_windows),
             flag("show_overlay", s.show_overlay),
             flag("onboarding_done", s.onboarding_done),
             flag("live_transcribe", s.live_transcribe),
             flag("boost_quiet_speech", s.boost_quiet_speech),
             member("processing", s.processing, value_set(kProcessing, "`local` or `hybrid`")),
             member("cloud", s.cloud, [this](const Node& n) { return cloud(n); }),
             member("shortcuts", s.shortcuts, [this](const Node& n) { return shortcuts(n); })},
            source_);
        if (!r) return fail(std::move(r).error());
        return s;
    }

private:
    // Set once by the constructor; the reading methods are const and share no other state.
    Source source_;
};

// A record of two required texts, such as a dictionary entry or a snippet.
template <class T>
Read<T> read_pair(const Node& node, std::string_view name, std::string_view first_key, std::string_view second_key) {
    // T must be default constructible and have exactly two members that the binding below can
    // reach.
    T record;
    // Binds by position, not by name: the first declared member receives first_key. Swapping the
    // members of DictionaryEntry or Snippet would swap their texts without a compile error, since
    // both are strings.
    auto& [first, second] = record;
    // The source is fixed because the callers of this template all start from a parsed value.
    auto r = json_reader::record(node, name, {text(first_key, first, true), text(second_key, second, true)},
                                 Source::Value);
    if (!r) return fail(std::move(r).error());
    return record;
}

}  // namespace

// Members appear in the document in the order of these calls. Enums are written as words through
// to_text and the hotkey as text, the forms that SettingsReader::settings reads back.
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
    // Each nested object is closed at the end of its own statement. Without that end() the
    // settings after it would land inside it.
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
    // Closes the outermost object opened by the first begin().
    return w.end().take();
}

// Syntax and content errors both come back as a string. The reader is a local captured by
// reference, which is enough because read_text returns a finished result.
Result<Settings, std::string> Settings::deserialize(std::string_view text) {
    const SettingsReader reader(Source::Text);
    return json_reader::read_text<Settings>(text, [&](const Node& n) { return reader.settings(n); });
}

// Runs the same SettingsReader::settings as deserialize, so a new setting needs no work here.
Result<Settings, std::string> Settings::from_value(const nlohmann::json& value) {
    const SettingsReader reader(Source::Value);
    return json_reader::read_value<Settings>(value, [&](const Node& n) { return reader.settings(n); });
}

// The two keys must match the names that from_value passes to read_pair.
std::string DictionaryEntry::to_json() const {
    Writer w;
    return w.begin().string("heard", heard).string("written", written).end().take();
}

// Both keys are required, so an entry with only one of them is an error.
Result<DictionaryEntry, std::string> DictionaryEntry::from_value(const nlohmann::json& value) {
    return json_reader::read_value<DictionaryEntry>(
        value, [](const Node& n) { return read_pair<DictionaryEntry>(n, "DictionaryEntry", "heard", "written"); });
}

std::string Snippet::to_json() const {
    Writer w;
    return w.begin().string("trigger", trigger).string("body", body).end().take();
}

// "trigger" and "body" are given in the order in which Snippet declares its members, as read_pair
// binds by position.
Result<Snippet, std::string> Snippet::from_value(const nlohmann::json& value) {
    return json_reader::read_value<Snippet>(
        value, [](const Node& n) { return read_pair<Snippet>(n, "Snippet", "trigger", "body"); });
}

}  // namespace nv::core
