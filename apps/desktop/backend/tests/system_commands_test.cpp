/*
 * Calls the application's system commands by name and checks both the reply and what reached the
 * simulated desktop. Each test builds a StateFixture, whose keyboard, shortcuts, keychain and
 * handoffs are simulations that can be told to fail and that record what they were asked. A test
 * usually sets such a condition, calls a command with JSON arguments, and compares the JSON reply
 * or error text with the recorded effects. The WipeAllData tests share a fixture that first fills
 * the places the command has to clear.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "nv/app/app_context.hpp"
#include "nv/app/commands/system.hpp"
#include "nv/app/secrets.hpp"
#include "nv/core/log.hpp"
#include "nv/hotkey/macos_impl.hpp"
#include "state_fixture.hpp"

namespace nv::app::commands {
namespace {

using namespace std::chrono_literals;

using Call = os::sim::SimHandoffs::Call;
using testing::StateFixture;

// Puts a reply into one string for comparison. The prefix keeps a success apart from an error with
// the same words: a command that returns JSON null reads "ok null".
std::string reply_text(const os::CommandReply& reply) { return reply ? "ok " + reply.value() : reply.error(); }

// Built with the JSON library so that quotes and backslashes in a path are escaped.
std::string path_arg(const std::filesystem::path& path) {
    return nlohmann::json{{"path", path.string()}}.dump();
}

TEST(AppInfo, TellsTheVersionAndTheFoldersInOrder) {
    StateFixture fixture;
    const std::string data = fixture.state->data_dir.string();
    // Compared as text rather than parsed, because parsing would hide the order of the fields.
    EXPECT_EQ(fixture.call("app_info").value(), R"({"version":"0.4.0","data_dir":")" + data +
                                                    R"(","models_dir":")" + data + R"(/models"})");
}

TEST(AppInfo, WritesBytesThatAreNoTextAsReplacementCharacters) {
    StateFixture fixture;
    // The fixed folders are only read; a test may point them elsewhere.
    fixture.state->data_dir = "/tmp/caf\xE9";
    // The byte E9 alone is not valid UTF-8. Parsing succeeds only if the command replaced it, and
    // the next line expects U+FFFD in its place.
    const auto info = nlohmann::json::parse(fixture.call("app_info").value());
    EXPECT_EQ(info["data_dir"], "/tmp/caf\uFFFD");
}

TEST(DataProblems, TellsWhatTheStartFoundDamaged) {
    StateFixture fixture;
    // An undamaged start gives null for both parts, not missing fields.
    EXPECT_EQ(fixture.call("data_problems").value(), R"({"settings_reset":null,"database_damage":null})");

    // First case: the unreadable settings were copied aside, so copy has a path and copy_error is
    // null.
    fixture.state->settings_reset = SettingsReset{"expected value at line 1 column 1", "/data/unreadable-settings.txt", {}};
    fixture.state->database_damage = DatabaseDamage{"/data/nolvane.db", "no table receipts"};
    EXPECT_EQ(fixture.call("data_problems").value(),
              R"({"settings_reset":{"error":"expected value at line 1 column 1","copy":"/data/unreadable-settings.txt",)"
              R"("copy_error":null},"database_damage":{"file":"/data/nolvane.db","problems":"no table receipts"}})");

    // Second case: the copy failed too, so copy is null and copy_error says why.
    fixture.state->settings_reset = SettingsReset{"EOF", std::nullopt, "cannot write /data/x.txt: Read-only file system"};
    EXPECT_EQ(nlohmann::json::parse(fixture.call("data_problems").value())["settings_reset"],
              nlohmann::json::parse(R"({"error":"EOF","copy":null,"copy_error":"cannot write /data/x.txt: Read-only file system"})"));
}

TEST(PermissionStatus, TellsLinuxTheAnswersAndTheHotkey) {
    StateFixture fixture;
    // Set against the accessibility answer, which stays true, so that a mix-up of the two would
    // show.
    fixture.accessibility->set_listen_event_access(false);
    fixture.state->hotkey_error.set("hotkey problem: no X display");
    EXPECT_EQ(fixture.call("permission_status").value(),
              R"({"platform":"linux","accessibility":true,"input_monitoring":false,"hotkey_ready":false,)"
              R"("hotkey_error":"hotkey problem: no X display"})");
}

TEST(PermissionStatus, TellsWhenAnotherProgramHoldsTheKeysOfANewChordWhileTheHotkeyRuns) {
    StateFixture fixture({.hotkey = true});
    // From here on the simulated keyboard refuses to reserve keys, as if another program had them.
    fixture.keyboard->hold_keys_elsewhere("another program holds the key");
    // The save itself succeeds although the chord cannot be reserved; the problem shows only in
    // the status.
    ASSERT_TRUE(fixture.call("save_settings", R"({"settings": {"hotkey": "Ctrl+Alt+Space"}})"));
    auto status = nlohmann::json::parse(fixture.call("permission_status").value());
    // Ready and an error at the same time: the hotkey runs, but its chord is not reserved.
    EXPECT_EQ(status["hotkey_ready"], true);
    EXPECT_EQ(status["hotkey_error"], "hotkey problem: cannot reserve Ctrl+Alt+Space: another program holds the key");

    // With the keys free again, the next saved chord must clear the old error.
    fixture.keyboard->hold_keys_elsewhere(std::nullopt);
    ASSERT_TRUE(fixture.call("save_settings", R"({"settings": {"hotkey": "Ctrl+Alt+K"}})"));
    status = nlohmann::json::parse(fixture.call("permission_status").value());
    EXPECT_EQ(status["hotkey_ready"], true);
    EXPECT_TRUE(status["hotkey_error"].is_null());
}

TEST(RetryHotkey, StartsAMissingHotkeyWhoseEventsReachTheWorker) {
    StateFixture fixture;
    fixture.keyboard->refuse_taps(true);
    // A marker: the failed retry has to replace this message, not leave it standing.
    fixture.state->hotkey_error.set("earlier");
    auto status = nlohmann::json::parse(fixture.call("retry_hotkey").value());
    EXPECT_EQ(status["hotkey_ready"], false);
    const std::string refused = status["hotkey_error"];
    EXPECT_TRUE(refused.starts_with("hotkey problem: ")) << refused;
    EXPECT_NE(refused, "earlier");

    fixture.keyboard->refuse_taps(false);
    // Captures from here on, so the counts below cover the successful start and the later retry.
    core::LogCapture logs;
    status = nlohmann::json::parse(fixture.call("retry_hotkey").value());
    EXPECT_EQ(status["hotkey_ready"], true);
    EXPECT_TRUE(status["hotkey_error"].is_null());
    EXPECT_EQ(logs.count("global hotkey started"), 1u);

    // The bridge hands the chord to the worker: a press starts a recording.
    const auto events = fixture.state->dictation.events();
    // The chord in force consists of modifiers only, so one flags event with both bits set is the
    // whole press.
    os::KeyEvent chord;
    chord.type = os::EventType::FlagsChanged;
    chord.flags = hotkey::kFlagControl | hotkey::kFlagAlternate;
    fixture.keyboard->inject(chord);
    bool recording = false;
    // One deadline for the whole loop, so unrelated events cannot prolong the wait beyond 5
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!recording) {
        auto event = events.recv_deadline(deadline);
        ASSERT_TRUE(event) << "no recording started";
        // Other events may come first; they are skipped until the recording state arrives.
        recording = *event == core::CoreEvent{core::event::State{core::DictationState::Recording}};
    }

    // A running hotkey is left alone.
    fixture.keyboard->refuse_taps(true);
    // Taps are refused again, so a new start would fail. A status that stays ready, one log line
    // and one tap show that none was tried.
    status = nlohmann::json::parse(fixture.call("retry_hotkey").value());
    EXPECT_EQ(status["hotkey_ready"], true);
    EXPECT_EQ(logs.count("global hotkey started"), 1u);
    EXPECT_EQ(fixture.keyboard->taps().size(), 1u);
}

TEST(OpenPermissionSettings, OpensTheNamedPaneOnly) {
    StateFixture fixture;
    EXPECT_EQ(reply_text(fixture.call("open_permission_settings", R"({"pane": "accessibility"})")), "ok null");
    // Opening the accessibility pane asks the system for nothing.
    EXPECT_TRUE(fixture.accessibility->questions().empty());
    EXPECT_EQ(reply_text(fixture.call("open_permission_settings", R"({"pane": "input_monitoring"})")), "ok null");
    // Access is asked for before the pane opens.
    EXPECT_EQ(fixture.accessibility->questions(), std::vector<std::string>{"request_listen_event_access"});
    EXPECT_EQ(reply_text(fixture.call("open_permission_settings", R"({"pane": "microphone"})")), "ok null");
    EXPECT_EQ(fixture.handoffs->panes(), (std::vector<os::PrivacyPane>{os::PrivacyPane::Accessibility,
                                                                         os::PrivacyPane::InputMonitoring,
                                                                         os::PrivacyPane::Microphone}));
    // Names must match exactly: a capital letter, an unknown name and an empty one are all
    // refused.
    for (const char* pane : {"Microphone", "camera", ""}) {
        EXPECT_EQ(reply_text(fixture.call("open_permission_settings", nlohmann::json{{"pane", pane}}.dump())),
                  "unknown settings pane");
    }
    // Still the three panes from above, so the refused names opened nothing.
    EXPECT_EQ(fixture.handoffs->panes().size(), 3u);
}

TEST(ShortcutCapture, PausesEverythingAndRestoresTheSettingsInForce) {
    StateFixture fixture({.hotkey = true});
    const std::vector<core::HotkeyEvent> fired{core::HotkeyEvent::Pressed, core::HotkeyEvent::Released};
    const std::uint64_t ctrl_alt = hotkey::kFlagControl | hotkey::kFlagAlternate;
    // The Win key arrives as the command flag, so this is what fires the chord of ctrl and win
    // saved below.
    const std::uint64_t ctrl_win = hotkey::kFlagControl | hotkey::kFlagCommand;
    // Ending a capture that never began registers the shortcuts, which gives the test its starting
    // point.
    ASSERT_TRUE(fixture.call("shortcut_capture", R"({"active": false})"));
    EXPECT_EQ(fixture.shortcuts->registered().size(), 3u);
    // Shows that the chord fires before the pause; without this, the empty results below would
    // prove nothing.
    ASSERT_EQ(fixture.hold_and_release(ctrl_alt), fired);

    EXPECT_EQ(reply_text(fixture.call("shortcut_capture", R"({"active": true})")), "ok null");
    // A capture silences both the registered shortcuts and the hotkey, so the keys a user tries
    // out start nothing.
    EXPECT_TRUE(fixture.shortcuts->registered().empty());
    EXPECT_TRUE(fixture.hold_and_release(ctrl_alt).empty());

    // A chord saved during the capture is the one restored.
    core::Settings settings;
    settings.hotkey = core::Chord{core::Key::ctrl, core::Key::win};
    ASSERT_TRUE(fixture.call("save_settings",
                             nlohmann::json{{"settings", nlohmann::json::parse(settings.serialize())}}.dump()));
    // Paused again after the save, so the new chord must stay silent until the capture ends.
    ASSERT_TRUE(fixture.call("shortcut_capture", R"({"active": true})"));
    EXPECT_TRUE(fixture.hold_and_release(ctrl_win).empty());
    EXPECT_EQ(reply_text(fixture.call("shortcut_capture", R"({"active": false})")), "ok null");
    EXPECT_EQ(fixture.hold_and_release(ctrl_win), fired);
    // The chord from before the capture must not come back along with the new one.
    EXPECT_TRUE(fixture.hold_and_release(ctrl_alt).empty());
    EXPECT_EQ(fixture.shortcuts->registered().size(), 3u);
}

TEST(ShortcutCapture, WithoutAHotkeyOnlyTheShortcutsPauseAndAFailureToPauseIsLogged) {
    StateFixture fixture;
    ASSERT_TRUE(fixture.call("shortcut_capture", R"({"active": false})"));
    // The three shortcuts work without a hotkey, so ending a capture registers them here too.
    ASSERT_EQ(fixture.shortcuts->registered().size(), 3u);
    EXPECT_EQ(reply_text(fixture.call("shortcut_capture", R"({"active": true})")), "ok null");
    EXPECT_TRUE(fixture.shortcuts->registered().empty());

    core::LogCapture logs;
    // A failure to unregister must not fail the command: the reply stays ok and the reason goes to
    // the log.
    fixture.shortcuts->fail_unregister("the display went away");
    EXPECT_EQ(reply_text(fixture.call("shortcut_capture", R"({"active": true})")), "ok null");
    // at(0) throws when nothing was logged, which fails the test.
    EXPECT_EQ(*logs.find("cannot pause the shortcuts").at(0).field("error"), "the display went away");
}

TEST(ShortcutProblems, RepliesTheProblemsOfTheLastRegistration) {
    StateFixture fixture;
    EXPECT_EQ(fixture.call("shortcut_problems").value(), "[]");
    // The simulation knows the shortcut by its registered spelling with Control; the message below
    // spells it Ctrl.
    fixture.shortcuts->hold_elsewhere("Control+Shift+S", "taken");
    // Ending a capture registers the shortcuts again, and that attempt meets the taken one.
    ASSERT_TRUE(fixture.call("shortcut_capture", R"({"active": false})"));
    EXPECT_EQ(fixture.call("shortcut_problems").value(),
              R"(["Ctrl+Shift+S is already used by another program. Pick a different shortcut."])");
}

TEST(RevealPath, HandsTheFileOverOnlyWhenItExists) {
    StateFixture fixture;
    // The space and the brackets must reach the file manager unchanged.
    const auto file = fixture.folder / "Standup (2).md";
    nv::testing::write_file(file, "# Standup");
    EXPECT_EQ(reply_text(fixture.call("reveal_path", path_arg(file))), "ok null");
    EXPECT_EQ(fixture.handoffs->calls(), (std::vector<Call>{{"file", file.string()}}));

    // A relative path is the file the process sees there, handed over as an absolute one.
    const auto here = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back right after the call
    // and before anything is checked.
    std::filesystem::current_path(fixture.folder.path());
    const auto relative = fixture.call("reveal_path", R"({"path": "Standup (2).md"})");
    std::filesystem::current_path(here);
    EXPECT_EQ(reply_text(relative), "ok null");
    EXPECT_EQ(fixture.handoffs->calls().back(), (Call{"file", file.string()}));

    // The same path is now refused, because the file is looked for at the time of the call.
    std::filesystem::remove(file);
    EXPECT_EQ(reply_text(fixture.call("reveal_path", path_arg(file))), "that file no longer exists");
    EXPECT_EQ(reply_text(fixture.call("reveal_path", R"({"path": ""})")), "that file no longer exists");
    // Two calls from the successes above: a refused path never reaches the file manager.
    EXPECT_EQ(fixture.handoffs->calls().size(), 2u);

    fixture.handoffs->fail_file_manager("no file manager");
    // The fixture's folder still exists, so the call passes that check and meets the file
    // manager's failure. The reply puts its own words before the reason.
    EXPECT_EQ(reply_text(fixture.call("reveal_path", path_arg(fixture.folder.path()))),
              "cannot open the file manager: no file manager");
}

TEST(OpenWeb, OpensTheSitesPagesAndNothingElse) {
    StateFixture fixture;
    // Each page name with the exact address expected for it; the feedback address also carries the
    // version and the system.
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"home", "https://nolvane.app/"},
        {"privacy", "https://nolvane.app/privacy/"},
        {"terms", "https://nolvane.app/terms/"},
        {"download", "https://nolvane.app/download/"},
        {"feedback", "https://nolvane.app/about/?v=0.4.0&os=linux#feedback"},
        {"company", "https://brellwick.com"},
    };
    std::vector<Call> expected;
    for (const auto& [page, address] : pages) {
        const std::string args = nlohmann::json{{"page", page}}.dump();
        EXPECT_EQ(reply_text(fixture.call("open_web", args)), "ok null") << page;
        // The address a page shows when no browser could open it is the one the browser gets.
        EXPECT_EQ(reply_text(fixture.call("web_address", args)), "ok " + nlohmann::json(address).dump()) << page;
        expected.push_back({"web", address});
    }
    // Only the known names count: a capital letter, a part of the site without a name of its own,
    // and a full address are refused.
    for (const char* page : {"Home", "about", "https://evil.example"}) {
        const std::string args = nlohmann::json{{"page", page}}.dump();
        EXPECT_EQ(reply_text(fixture.call("open_web", args)), "that page is not part of the website");
        EXPECT_EQ(reply_text(fixture.call("web_address", args)), "that page is not part of the website");
    }
    // Exactly the addresses opened in the first loop, in order: neither web_address nor a refused
    // name opened anything.
    EXPECT_EQ(fixture.handoffs->calls(), expected);

    fixture.handoffs->fail_browser("Operation not supported");
    EXPECT_EQ(reply_text(fixture.call("open_web", R"({"page": "home"})")), "cannot open the browser: Operation not supported");
}

TEST(BareDesktop, WithoutAnXDisplayOrAKeychainTheCommandsSayWhatIsMissing) {
    core::Settings settings;
    settings.theme = core::Theme::Dark;
    // Dark, so that the reset to the default settings at the end of the test is a real change.
    StateFixture fixture({.settings = settings, .bare_desktop = true});
    const auto status = nlohmann::json::parse(fixture.call("retry_hotkey").value());
    EXPECT_EQ(status["hotkey_ready"], false);
    EXPECT_EQ(status["hotkey_error"], "hotkey problem: no X display to watch the keyboard on");
    // A retry in a Wayland session tells what start-up tells.
    ASSERT_EQ(setenv("XDG_SESSION_TYPE", "wayland", 1), 0);
    // The session type is read at the retry, so the same application now gives the longer message.
    const auto wayland = nlohmann::json::parse(fixture.call("retry_hotkey").value());
    // The variable belongs to the whole process; it goes before the check so that later tests do
    // not see it.
    unsetenv("XDG_SESSION_TYPE");
    EXPECT_EQ(wayland["hotkey_error"],
              "hotkey problem: no X display to watch the keyboard on: in a Wayland session the hotkey works through "
              "Xwayland and hears only X applications");

    // With nothing to pause or restore, both calls still succeed.
    EXPECT_EQ(reply_text(fixture.call("shortcut_capture", R"({"active": true})")), "ok null");
    EXPECT_EQ(reply_text(fixture.call("shortcut_capture", R"({"active": false})")), "ok null");
    // Ending the capture tried to register the shortcuts, and each of the three reports the same
    // missing display.
    EXPECT_EQ(nlohmann::json::parse(fixture.call("shortcut_problems").value()),
              nlohmann::json({"\"Ctrl+Shift+M\" is not a usable shortcut (global shortcuts need an X display)",
                              "\"Ctrl+Shift+N\" is not a usable shortcut (global shortcuts need an X display)",
                              "\"Ctrl+Shift+S\" is not a usable shortcut (global shortcuts need an X display)"}));

    // No keychain holds no key: erasing goes through.
    EXPECT_EQ(fixture.call("wipe_all_data").value(), core::Settings{}.serialize());
}

// Starts each test with data, settings and a key in place, so that what a wipe removes or leaves
// can be seen.
class WipeAllData : public ::testing::Test {
protected:
    // The work is done here and not in a constructor because the ASSERT macros need a function
    // that returns nothing.
    void SetUp() override {
        core::Settings settings;
        // Theme and onboarding are set away from their defaults, so a reset is visible.
        settings.theme = core::Theme::Dark;
        settings.onboarding_done = true;
        fixture_ = std::make_unique<StateFixture>(testing::Options{.settings = settings});
        auto& store = *fixture_->state->store;
        ASSERT_TRUE(store.upsert_dictionary({"kay eight s", "k8s"}));
        ASSERT_TRUE(store.upsert_snippet({"my address", "1 Main Street"}));
        ASSERT_TRUE(store.add_history({"hello", 900, "moonshine-base-en-int8"}));
        ASSERT_TRUE(store.create_note("Groceries", "milk"));
        // The rows above went straight into the store, so the pipeline in memory is rebuilt from
        // them by hand.
        fixture_->state->text->replace(text::TextPipeline(store.dictionary().value(), store.snippets().value()));
        // The key lives in two places, the keychain and the running state, and a wipe has to clear
        // both.
        fixture_->keychain->set_entry(std::string(kIdentifier), std::string(secrets::kAccount), "sk-test");
        fixture_->state->api_key.set("sk-test");
    }

    // Runs a text through the pipeline in use with the four cleanup options off, so the dictionary
    // and the snippets are what shows in the result.
    std::string cleaned(std::string_view text) {
        return fixture_->state->text->run(text, core::CleanupContext{std::nullopt, core::CleanupOptions{false, false, false, false}});
    }

    std::unique_ptr<StateFixture> fixture_;
};

TEST_F(WipeAllData, ErasesTheDataTheKeyAndTheSettings) {
    // Shows that the dictionary entry works before the wipe.
    ASSERT_EQ(cleaned("kay eight s"), "k8s");
    EXPECT_EQ(fixture_->call("wipe_all_data").value(), core::Settings{}.serialize());
    auto& store = *fixture_->state->store;
    EXPECT_TRUE(store.dictionary().value().empty());
    EXPECT_TRUE(store.history(std::nullopt, 10).value().empty());
    EXPECT_TRUE(store.notes(std::nullopt).value().empty());
    EXPECT_EQ(fixture_->call("get_settings").value(), core::Settings{}.serialize());
    // The pipeline keeps its own copy of the entries, so an empty store alone would not stop the
    // replacements.
    EXPECT_EQ(cleaned("kay eight s"), "kay eight s");
    EXPECT_EQ(cleaned("my address"), "my address");
    EXPECT_EQ(fixture_->keychain->entry(kIdentifier, secrets::kAccount), std::nullopt);
    EXPECT_EQ(fixture_->state->api_key.get(), std::nullopt);
    // One announcement, which carries the default settings.
    EXPECT_EQ(fixture_->emitted("settings-changed"), std::vector<std::string>{core::Settings{}.serialize()});

    // Again, with nothing left: the defaults are in force already, so nothing is announced.
    EXPECT_EQ(fixture_->call("wipe_all_data").value(), core::Settings{}.serialize());
    // Still the one announcement from the first wipe.
    EXPECT_EQ(fixture_->emitted("settings-changed").size(), 1u);
}

TEST_F(WipeAllData, OnlineDictationStopsUsingTheErasedKeyEvenWhenTheSettingsStepFails) {
    core::Settings hybrid;
    hybrid.processing = core::Processing::Hybrid;
    // Hybrid processing, together with the stored key, makes the plan hold an online client.
    ASSERT_TRUE(fixture_->call("save_settings", R"({"settings": )" + hybrid.serialize() + "}"));
    // Whether the plan that dictation works from has an online client.
    const auto planned_key = [&] {
        return fixture_->state->plan->read([](const cloud::Plan& plan) { return plan.client.has_value(); });
    };
    ASSERT_TRUE(planned_key());
    // A worker that has ended refuses the settings hand-over.
    fixture_->engine->crash_next();
    // The request is accepted and the worker ends while it handles it, some time after this call
    // has returned.
    ASSERT_TRUE(fixture_->state->dictation.warm_up());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // An accepted update means that the worker still runs, so the loop asks until one is refused,
    // for 10 seconds at most.
    while (fixture_->state->dictation.update_settings(hybrid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }

    // The command reports the failed settings step, yet by then the key has left both the state
    // and the plan. The key must therefore be dropped before the settings are handed over.
    EXPECT_EQ(fixture_->call("wipe_all_data").error(), "dictation engine is not running");
    EXPECT_EQ(fixture_->state->api_key.get(), std::nullopt);
    EXPECT_FALSE(planned_key());
}

TEST_F(WipeAllData, AKeychainFailureLeavesTheKeyAndTheSettingsInForce) {
    // Only the removal from the keychain fails, which stops the wipe halfway.
    fixture_->keychain->fail("remove", "the keyring is locked");
    EXPECT_EQ(fixture_->call("wipe_all_data").error(), "cannot remove the stored key: the keyring is locked");
    // The store is erased and the pipeline empty already.
    EXPECT_TRUE(fixture_->state->store->dictionary().value().empty());
    EXPECT_EQ(cleaned("kay eight s"), "kay eight s");
    // The key in memory stays as long as the keychain still holds it, so the two do not disagree.
    EXPECT_EQ(fixture_->state->api_key.get(), "sk-test");
    EXPECT_EQ(fixture_->state->settings.get().theme, core::Theme::Dark);
    // The settings step was not reached, so nothing is announced.
    EXPECT_TRUE(fixture_->emitted("settings-changed").empty());
}

}  // namespace
}  // namespace nv::app::commands
