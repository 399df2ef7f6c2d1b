/*
 * These tests send `get_settings` and `save_settings` to a `StateFixture` as JSON text and compare
 * the replies and refusals word for word. A save is followed through decoding, normalising and
 * storing, so the tests compare the reply with both the record in force and the one read back from
 * the store. For refused saves they check that the stored record is unchanged and that no
 * "settings-changed" event went out.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "state_fixture.hpp"

namespace nv::app::commands {
namespace {

using testing::StateFixture;

// Decoding refusals start with this text; the cases below list only what follows it.
constexpr std::string_view kPrefix = "invalid args `settings` for command `save_settings`: ";

TEST(SettingsCommands, GetSettingsRepliesTheRecordInForce) {
    core::Settings settings;
    // Values set by the test, so that a reply built from anything but the fixture's record would
    // be likely to differ.
    settings.theme = core::Theme::Dark;
    settings.language = std::nullopt;
    StateFixture fixture({.settings = settings});
    EXPECT_EQ(fixture.call("get_settings").value(), settings.serialize());
}

TEST(SettingsCommands, SaveRefusesWhatDoesNotDecodeWithTheReadersMessage) {
    StateFixture fixture;
    struct Case {
        std::string settings;  // the argument's JSON
        std::string message;   // after the prefix
    };
    // The wording separates a wrong type from a value out of range: `300.0` is refused as a
    // floating point although it is whole, while `-1` is an integer and fails only as a value. A
    // chord is split at its plus signs, so "Ctrl+" leaves an empty last part and is reported as
    // unknown key '', just like an empty chord.
    const std::vector<Case> cases = {
        {R"({"min_recording_ms": 300.0})", "invalid type: floating point `300.0`, expected u64"},
        {R"({"min_recording_ms": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"model_id": null})", "invalid type: null, expected a string"},
        {R"({"theme": "blue"})", "unknown variant `blue`, expected one of `system`, `light`, `dark`"},
        {R"({"hotkey_mode": "Hold"})", "unknown variant `Hold`, expected `hold` or `toggle`"},
        {R"({"processing": {"local": null, "hybrid": null}})", "invalid value: map, expected map with a single key"},
        {R"({"processing": 1})", "invalid type: integer `1`, expected string or map"},
        {R"({"hotkey": "Ctrl+Foo"})", "invalid setting: unknown key 'Foo'"},
        {R"({"hotkey": ""})", "invalid setting: unknown key ''"},
        {R"({"hotkey": "Ctrl+"})", "invalid setting: unknown key ''"},
        {R"({"show_overlay": "yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"cleanup": 5})", "invalid type: integer `5`, expected struct CleanupOptions"},
        // Keys are visited in byte order: cloud before theme.
        {R"({"theme": "blue", "cloud": 5})", "invalid type: integer `5`, expected struct CloudSettings"},
        {R"("all")", "invalid type: string \"all\", expected struct Settings"},
        {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25]",
         "invalid length 25, expected fewer elements in array"},
    };
    // Taken before the first attempt and compared after the last one. The cases share one fixture,
    // so a single comparison at the end shows that none of them changed the store.
    const std::string stored = fixture.state->settings.get().serialize();
    for (const auto& c : cases) {
        // The case's text is spliced in unparsed, so the command's own reader sees exactly the
        // JSON written in the table, including the `.0` of `300.0`.
        const auto reply = fixture.call("save_settings", R"({"settings": )" + c.settings + "}");
        ASSERT_FALSE(reply) << c.settings;
        EXPECT_EQ(reply.error(), std::string(kPrefix) + c.message) << c.settings;
    }
    // With the argument missing altogether, the refusal names the absent key after the same
    // prefix.
    EXPECT_EQ(fixture.call("save_settings", "{}").error(),
              "invalid args `settings` for command `save_settings`: command save_settings missing required key settings");
    // Nothing was saved or announced.
    EXPECT_EQ(fixture.state->store->load_settings().value().serialize(), stored);
    EXPECT_TRUE(fixture.emitted("settings-changed").empty());
}

// Whichever page sends it, a key that types text (alone or with Shift) never becomes the
// dictation chord: the save is refused with the reason, and the record in force and the stored
// one stay.
TEST(SettingsCommands, SaveRefusesADictationChordThatTypesTextAndKeepsTheRecord) {
    const std::string rest =
        "types text, so it would start a dictation each time you type it: hold Ctrl, Alt or Super with it, or "
        "use an F key alone.";
    // The refusal spells the chord in its normal form, not as it was sent: "shift + a" comes back
    // as "Shift+A", and a lone "a" as "A on its own".
    const std::pair<const char*, std::string> cases[] = {
        {"a", "A on its own " + rest},
        {"shift + a", "Shift+A " + rest},
        {"Shift+Space", "Shift+Space " + rest},
    };
    for (const auto& [chord, refusal] : cases) {
        // A new fixture for each chord starts from the default settings, which is what the
        // comparisons below expect to find.
        StateFixture fixture;
        // The dark theme is a valid change sent along with the bad chord. If the save were applied
        // in part, the theme would show up in the record and break the comparison with the
        // defaults.
        const auto reply = fixture.call(
            "save_settings", nlohmann::json{{"settings", {{"hotkey", chord}, {"theme", "dark"}}}}.dump());
        ASSERT_FALSE(reply) << chord;
        EXPECT_EQ(reply.error(), refusal);
        EXPECT_EQ(fixture.state->settings.get(), core::Settings{}) << chord;
        EXPECT_EQ(fixture.state->store->load_settings().value(), core::Settings{}) << chord;
        EXPECT_TRUE(fixture.emitted("settings-changed").empty()) << chord;
    }
}

TEST(SettingsCommands, SaveDecodesWhatThePagesSendAndRepliesTheRecordAsStored) {
    core::Settings settings;
    settings.theme = core::Theme::Dark;
    // The record in force starts with the dark theme, so the saves below have something to
    // replace.
    StateFixture fixture({.settings = settings});

    // Absent keys take their defaults, not the values in force; unknown keys are skipped.
    auto reply = fixture.call(
        "save_settings",
        R"({"settings": {"hotkey": "alt + ctrl", "language": "  EN ", "max_recording_secs": 7200,
                         "theme": {"light": null}, "favourite_colour": "blue", "cloud": {"summaries": true}}})");
    ASSERT_TRUE(reply) << reply.error();
    const auto json = nlohmann::json::parse(*reply);
    // Modifiers are put in a fixed order and the spaces dropped: "alt + ctrl" is stored as
    // "Ctrl+Alt".
    EXPECT_EQ(json["hotkey"], "Ctrl+Alt");
    // Trimmed and put in lower case, from "  EN ".
    EXPECT_EQ(json["language"], "en");
    // A number above the limit is lowered to it and not refused: 7200 becomes 1800.
    EXPECT_EQ(json["max_recording_secs"], 1800);
    // A choice may also be sent as a map with a single key and null; it is written back as the
    // plain string.
    EXPECT_EQ(json["theme"], "light");
    EXPECT_EQ(json["cloud"]["summaries"], true);
    // Defaults also fill a nested object that is only partly given: the page sent just `summaries`
    // in `cloud`.
    EXPECT_EQ(json["cloud"]["asr_model"], "whisper-1");
    EXPECT_FALSE(json.contains("favourite_colour"));
    // The reply has to be the normalised record, since a page that kept its own text would differ
    // from what is in force and in the store.
    EXPECT_EQ(*reply, fixture.state->settings.get().serialize());
    EXPECT_EQ(*reply, fixture.state->store->load_settings().value().serialize());

    // An empty object resets every setting; a language of null is none.
    reply = fixture.call("save_settings", R"({"settings": {"language": null}})");
    ASSERT_TRUE(reply) << reply.error();
    // An explicit null must give no language, whatever the default for an absent key is, so the
    // expected record is set by hand.
    core::Settings defaults;
    defaults.language = std::nullopt;
    EXPECT_EQ(*reply, defaults.serialize());
    EXPECT_EQ(fixture.call("save_settings", R"({"settings": {}})").value(), core::Settings{}.serialize());
    // The array form: values in declaration order, the rest defaults.
    reply = fixture.call("save_settings", R"({"settings": ["Ctrl+Win", {"toggle": null}]})");
    ASSERT_TRUE(reply) << reply.error();
    // The two elements sent land in `hotkey` and `hotkey_mode`, so reordering those fields in the
    // record would change what an array means.
    EXPECT_EQ(nlohmann::json::parse(*reply)["hotkey"], "Ctrl+Win");
    EXPECT_EQ(nlohmann::json::parse(*reply)["hotkey_mode"], "toggle");

    // The service's refusals come without a prefix.
    EXPECT_EQ(fixture.call("save_settings", R"({"settings": {"model_id": "speaker-wespeaker-en"}})").error(),
              "'speaker-wespeaker-en' is not a speech model");
}

}  // namespace
}  // namespace nv::app::commands
