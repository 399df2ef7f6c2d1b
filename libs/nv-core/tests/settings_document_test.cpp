/*
 * Pins the JSON form of Settings and of the DictionaryEntry and Snippet records, down to member
 * order, escaping and the exact wording of errors. Settings has two readers: deserialize takes
 * text and ends its errors with a line and column, while from_value takes an already parsed
 * nlohmann value and gives no position. The round-trip and default-filling tests feed read_both,
 * which runs both readers and compares the records, whereas each error table drives one reader
 * alone, because the two word some failures differently. The tests share only the constant default
 * document, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "nv/core/settings.hpp"

namespace nv::core {
namespace {

// The adjacent raw literals join into one line with no white space between members. serialize() is
// compared with it byte for byte, so a new field, a changed default or another member order in the
// writer has to be matched here.
constexpr std::string_view kDefaultDocument =
    R"({"hotkey":"Ctrl+Alt","hotkey_mode":"hold","input_device":null,"meeting_device":null,)"
    R"("meeting_computer_audio":true,"meeting_detect":true,"meeting_auto_start":false,"language":"en",)"
    R"("model_id":"moonshine-base-en-int8","writing_model_id":"qwen2.5-1.5b-instruct-q4",)"
    R"("cleanup":{"remove_fillers":true,"auto_capitalize":true,"spoken_punctuation":true,"trailing_space":false},)"
    R"("history_enabled":true,"model_idle_unload_secs":1800,"min_recording_ms":300,"max_recording_secs":600,)"
    R"("theme":"system","start_with_windows":false,"show_overlay":true,"onboarding_done":false,)"
    R"("live_transcribe":true,"boost_quiet_speech":true,"processing":"local",)"
    R"("cloud":{"base_url":"https://api.openai.com/v1","asr_model":"whisper-1","llm_model":"gpt-4o-mini",)"
    R"("send_dictionary_hints":false,"summaries":false},)"
    R"("shortcuts":{"meeting":"Ctrl+Shift+M","note":"Ctrl+Shift+N","snippet":"Ctrl+Shift+S"}})";

// Reads with both readers; they must agree on the record, and on the message up to the
// position that only the text reader appends.
Result<Settings, std::string> read_both(std::string_view text) {
    auto from_text = Settings::deserialize(text);
    // The false argument turns exceptions off: text that is not JSON gives a discarded value, the
    // comparison is skipped, and the text reader's own result still goes back to the caller.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_discarded()) {
        auto from_value = Settings::from_value(parsed);
        EXPECT_EQ(from_text.has_value(), from_value.has_value()) << text;
        // EXPECT_EQ above does not stop the function, so both results are tested again before they
        // are dereferenced.
        if (from_text && from_value) {
            EXPECT_EQ(*from_text, *from_value) << text;
        }
    }
    return from_text;
}

TEST(SettingsDocument, DefaultRecordIsTheCompactDocument) {
    EXPECT_EQ(Settings{}.serialize(), kDefaultDocument);
    const auto back = read_both(kDefaultDocument);
    // ASSERT rather than EXPECT, because the next line dereferences the result and an error holds
    // no record.
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, Settings{});
}

// Each field gets a value that differs from its default. A field that the writer drops, or that a
// reader ignores, would come back as the default and fail the final comparison.
TEST(SettingsDocument, EveryFieldRoundTrips) {
    Settings s;
    s.hotkey = *Chord::from_str("Win+Space");
    s.hotkey_mode = HotkeyMode::Toggle;
    s.input_device = "coreaudio:Mikrofon \xC3\xA4\tEins\x01";
    s.meeting_device = "loopback:";
    s.meeting_computer_audio = false;
    s.meeting_detect = false;
    s.meeting_auto_start = true;
    // An empty language has to be written as null and not left out, since a missing member reads
    // back as "en".
    s.language.reset();
    s.model_id = "whisper-large-v3-q5_0";
    s.writing_model_id = "w";
    s.cleanup = {false, false, false, true};
    s.history_enabled = false;
    s.model_idle_unload_secs = 0;
    // The largest unsigned 64-bit value. It would lose digits if either reader passed it through a
    // double.
    s.min_recording_ms = 18446744073709551615ull;
    s.max_recording_secs = 1;
    s.theme = Theme::Dark;
    s.start_with_windows = true;
    s.show_overlay = false;
    s.onboarding_done = true;
    s.live_transcribe = false;
    s.boost_quiet_speech = false;
    s.processing = Processing::Hybrid;
    s.cloud = {"http://localhost:8080/v1", "a/b", "c\"d", true, true};
    // Shortcuts are plain text at this level: the readers accept an empty string and even text
    // that is no chord. Checking them is the job of Shortcuts::sanitize, unlike hotkey, which is
    // parsed while reading.
    s.shortcuts = {"", "not a chord", "Ctrl+F5"};
    const std::string text = s.serialize();
    // The search text includes the surrounding quotes, so the whole string value must match. The
    // doubled backslashes in this literal stand for single ones in the document.
    EXPECT_NE(text.find("\"coreaudio:Mikrofon \xC3\xA4\\tEins\\u0001\""), std::string::npos) << text;
    EXPECT_NE(text.find(R"("base_url":"http://localhost:8080/v1")"), std::string::npos) << text;  // "/" unescaped
    const auto back = read_both(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

// Reading starts from the defaults and overwrites what the document gives, also inside nested
// records: {"cloud":{"summaries":true}} changes one flag and keeps the default base_url and model
// names.
TEST(SettingsDocument, MissingMembersTakeDefaultsAndUnknownOnesAreSkipped) {
    struct Case {
        const char* text;
        Settings expected;
    };
    Settings dark;
    dark.theme = Theme::Dark;
    // Language has three distinct outcomes: a missing member keeps "en", null clears the optional,
    // and "" stores an empty string that is still present.
    Settings no_language;
    no_language.language.reset();
    Settings empty_language;
    empty_language.language = "";
    Settings summaries;
    summaries.cloud.summaries = true;
    Settings toggle;
    toggle.hotkey_mode = HotkeyMode::Toggle;
    // Expected result of the array form, where elements are matched to fields by position. The
    // case gives eleven elements, the last being [false] for cleanup, which sets remove_fillers
    // alone; the fields after the end of either array keep their defaults.
    Settings arrays;
    arrays.hotkey = *Chord::from_str("F5");
    arrays.hotkey_mode = HotkeyMode::Toggle;
    arrays.cleanup.remove_fillers = false;
    // Shared by the 0 and -0 cases: negative zero is accepted for an unsigned field, while -1 is
    // an error in the text reader's table.
    Settings zero;
    zero.min_recording_ms = 0;
    // An enum may also be written as an object with its name as the single key and null as the
    // value, as in {"toggle":null}. Unknown members are skipped whatever their depth or type.
    const Case cases[] = {
        {"{}", Settings{}},
        {R"({"theme":"dark"})", dark},
        {R"({"language":null})", no_language},
        {R"({"language":""})", empty_language},
        {R"({"cloud":{"summaries":true}})", summaries},
        {R"({"hotkey_mode":{"toggle":null}})", toggle},
        {R"({"unknown":{"deep":[1,2,{"x":null}]},"theme":"dark","also":1.5})", dark},
        {R"({"cleanup":{"extra":1}})", Settings{}},
        {R"(["F5","toggle",null,null,true,true,false,"en","moonshine-base-en-int8","qwen2.5-1.5b-instruct-q4",[false]])",
         arrays},
        {R"({"min_recording_ms":0})", zero},
        {R"({"min_recording_ms":-0})", zero},
        {" \n {} \n", Settings{}},
    };
    for (const Case& c : cases) {
        const auto read = read_both(c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error();
        EXPECT_EQ(*read, c.expected) << c.text;
    }
    // Skipped members are not kept.
    EXPECT_EQ(Settings::deserialize(R"({"unknown":1})")->serialize(), kDefaultDocument);
}

TEST(SettingsDocument, TextReaderErrorsNameThePosition) {
    // Number cases fix the type as well as the range. 300.0 is refused although it is whole, and
    // 18446744073709551616, one more than the unsigned 64-bit maximum, is treated as floating
    // point, so the message shows it rounded. The long array holds 25 elements for 24 fields, and
    // the error points at column 123, where the surplus one starts.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"theme":"Dark"})", "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 15"},
        {R"({"hotkey_mode":"HOLD"})", "unknown variant `HOLD`, expected `hold` or `toggle` at line 1 column 21"},
        {R"({"processing":{"remote":null}})", "unknown variant `remote`, expected `local` or `hybrid` at line 1 column 23"},
        {R"({"processing":5})", "expected value at line 1 column 15"},
        {R"({"processing":{"local":null,"hybrid":null}})", "expected value at line 1 column 15"},
        {R"({"min_recording_ms":300.0})", "invalid type: floating point `300.0`, expected u64 at line 1 column 25"},
        {R"({"min_recording_ms":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
        {R"({"min_recording_ms":18446744073709551616})",
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 40"},
        {R"({"min_recording_ms":"300"})", "invalid type: string \"300\", expected u64 at line 1 column 25"},
        {R"({"hotkey":""})", "invalid setting: unknown key '' at line 1 column 12"},
        {R"({"hotkey":"Enter"})", "invalid setting: unknown key 'Enter' at line 1 column 17"},
        {R"({"hotkey":5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
        {R"({"cloud":null})", "invalid type: null, expected struct CloudSettings at line 1 column 13"},
        {R"({"cleanup":true})", "invalid type: boolean `true`, expected struct CleanupOptions at line 1 column 15"},
        {R"({"shortcuts":"x"})", "invalid type: string \"x\", expected struct Shortcuts at line 1 column 16"},
        {R"({"show_overlay":{}})", "invalid type: map, expected a boolean at line 1 column 17"},
        {R"({"model_id":null})", "invalid type: null, expected a string at line 1 column 16"},
        {R"({"language":[]})", "invalid type: sequence, expected a string at line 1 column 13"},
        {"{\"theme\":\"dark\",\n  \"theme\":\"light\"}", "duplicate field `theme` at line 2 column 9"},
        {"5", "invalid type: integer `5`, expected struct Settings at line 1 column 1"},
        {"\"x\"", "invalid type: string \"x\", expected struct Settings at line 1 column 3"},
        {R"({"theme":"dark"} x)", "trailing characters at line 1 column 18"},
        {R"({"theme":"dark")", "EOF while parsing an object at line 1 column 15"},
        {R"({"theme" "dark"})", "expected `:` at line 1 column 10"},
        {R"({"theme":"dark" "x":1})", "expected `,` or `}` at line 1 column 17"},
        {R"({theme:1})", "key must be a string at line 1 column 3"},
        {R"(["Ctrl+Alt","hold" 3])", "expected `,` or `]` at line 1 column 20"},
        {R"({"min_recording_ms":tru})", "expected ident at line 1 column 24"},
        {R"({"min_recording_ms":1e400})", "invalid number at line 1 column 21"},
        {"", "EOF while parsing a value at line 1 column 1"},
        // A number ends where its grammar ends, whatever character follows it.
        {R"({"hotkey":1-})", "invalid type: integer `1`, expected a string at line 1 column 11"},
        {R"({"hotkey":1+})", "invalid type: integer `1`, expected a string at line 1 column 11"},
        {R"({"hotkey":-12-})", "invalid type: integer `-12`, expected a string at line 1 column 13"},
        {R"({"hotkey":0-})", "invalid type: integer `0`, expected a string at line 1 column 11"},
        {R"({"hotkey":01})", "invalid type: integer `0`, expected a string at line 1 column 11"},
        {R"({"hotkey":1.5.})", "invalid type: floating point `1.5`, expected a string at line 1 column 13"},
        {R"({"hotkey":1.5+})", "invalid type: floating point `1.5`, expected a string at line 1 column 13"},
        {R"({"hotkey":1.5e})", "invalid number at line 1 column 15"},
        {R"({"hotkey":2e3E})", "invalid type: floating point `2000.0`, expected a string at line 1 column 13"},
        {R"({"hotkey":2E+3-})", "invalid type: floating point `2000.0`, expected a string at line 1 column 14"},
        {R"({"hotkey":2e-1.})", "invalid type: floating point `0.2`, expected a string at line 1 column 14"},
        {"{\"hotkey\":\n  1-}", "invalid type: integer `1`, expected a string at line 2 column 3"},
        {"148-&", "invalid type: integer `148`, expected struct Settings at line 1 column 3"},
        {"148.5E1.", "invalid type: floating point `1485.0`, expected struct Settings at line 1 column 7"},
        {"148", "invalid type: integer `148`, expected struct Settings at line 1 column 3"},
        {R"(["Ctrl+Alt","hold",null,null,true,true,false,"en","m","w",{},true,1,2,3,"system",false,true,false,true,true,"local",{},{},"surplus"])",
         "trailing characters at line 1 column 123"},
        // The earlier error in the text wins over a later syntax error.
        {R"({"theme":"Dark","x":})", "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 15"},
        {R"({"cloud":{"summaries":1,)", "invalid type: integer `1`, expected a boolean at line 1 column 23"},
    };
    for (const auto& [text, message] : cases) {
        // Calls the text reader directly: many of these inputs are not valid JSON, and from_value
        // could not supply the positions.
        const auto read = Settings::deserialize(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), message) << text;
    }
}

// The nesting limit protects the stack and also covers values under unknown members, which are
// skipped but still have to be walked.
TEST(SettingsDocument, TextReaderRefusesDeepNesting) {
    // With the outer object this is 201 levels deep.
    const std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
    const auto read = Settings::deserialize(deep);
    ASSERT_FALSE(read);
    // Finding the text at index 0 means the message starts with it. The column is left open
    // because it depends on the exact limit.
    EXPECT_EQ(read.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << read.error();
    // 101 levels with the outer object must still load, so the limit may lie anywhere between the
    // two depths without breaking this test.
    const std::string fine = R"({"x":)" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_TRUE(Settings::deserialize(fine));
}

// A parsed value no longer knows where it came from in the text, so these messages end without a
// line and column.
TEST(SettingsDocument, ValueReaderErrorsCarryNoPosition) {
    // Some wordings differ from the text reader's. An enum given as a number is "expected string
    // or map" here but "expected value" there, and surplus array elements give "invalid length 4"
    // for the three shortcuts instead of "trailing characters". Doubles are printed in plain form,
    // so -2.5e3 appears as -2500.0.
    const std::pair<nlohmann::json, const char*> cases[] = {
        {nlohmann::json::parse(R"({"theme":"Dark"})"), "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
        {nlohmann::json::parse(R"({"theme":5})"), "invalid type: integer `5`, expected string or map"},
        {nlohmann::json::parse(R"({"theme":{"dark":null,"light":null}})"), "invalid value: map, expected map with a single key"},
        {nlohmann::json::parse(R"({"theme":{"dark":1}})"), "invalid type: integer `1`, expected unit"},
        {nlohmann::json::parse(R"({"hotkey":"Ctrl+"})"), "invalid setting: unknown key ''"},
        {nlohmann::json::parse(R"({"min_recording_ms":1.5})"), "invalid type: floating point `1.5`, expected u64"},
        {nlohmann::json::parse(R"({"cloud":null})"), "invalid type: null, expected struct CloudSettings"},
        {nlohmann::json::parse(R"({"shortcuts":["a","b","c","d"]})"), "invalid length 4, expected fewer elements in array"},
        {nlohmann::json(true), "invalid type: boolean `true`, expected struct Settings"},
        {nlohmann::json::parse(R"({"max_recording_secs":0.001})"), "invalid type: floating point `0.001`, expected u64"},
        {nlohmann::json::parse(R"({"max_recording_secs":-2.5e3})"), "invalid type: floating point `-2500.0`, expected u64"},
    };
    for (const auto& [value, message] : cases) {
        const auto read = Settings::from_value(value);
        ASSERT_FALSE(read) << value.dump();
        EXPECT_EQ(read.error(), message) << value.dump();
    }
}

// Unlike Settings, these two records have no defaults to fall back on: each member must be
// present, though unknown ones are still skipped.
TEST(DictionaryAndSnippet, JsonFormsAndRequiredMembers) {
    // The extra parentheses keep the preprocessor from splitting the braced initializer at its
    // comma.
    EXPECT_EQ((DictionaryEntry{"gpt", "GPT"}).to_json(), R"({"heard":"gpt","written":"GPT"})");
    // The body holds a real line break, while the raw literal expects the two characters backslash
    // and n.
    EXPECT_EQ((Snippet{"sig", "Best,\nAnn"}).to_json(), R"({"trigger":"sig","body":"Best,\nAnn"})");

    // Members are found by name, so the reversed order and the extra x do no harm.
    const auto entry = DictionaryEntry::from_value(nlohmann::json::parse(R"({"written":"GPT","heard":"gpt","x":1})"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (DictionaryEntry{"gpt", "GPT"}));

    // When both members are missing, the first in writing order, heard, is the one reported. An
    // array must have both elements; a short one is an error, where Settings would fill in
    // defaults.
    const std::pair<const char*, const char*> entry_errors[] = {
        {R"({"heard":"x"})", "missing field `written`"},
        {R"({})", "missing field `heard`"},
        {R"("x")", "invalid type: string \"x\", expected struct DictionaryEntry"},
        {R"({"heard":1,"written":"a"})", "invalid type: integer `1`, expected a string"},
        {R"(["a"])", "invalid length 1, expected struct DictionaryEntry with 2 elements"},
    };
    for (const auto& [text, message] : entry_errors) {
        const auto read = DictionaryEntry::from_value(nlohmann::json::parse(text));
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), message) << text;
    }
    const auto snippet = Snippet::from_value(nlohmann::json::parse(R"({"trigger":"t"})"));
    ASSERT_FALSE(snippet);
    EXPECT_EQ(snippet.error(), "missing field `body`");
    // null is not read as an empty record; it fails as a wrong type before any member is looked
    // for.
    EXPECT_EQ(Snippet::from_value(nlohmann::json(nullptr)).error(), "invalid type: null, expected struct Snippet");
}

}  // namespace
}  // namespace nv::core
