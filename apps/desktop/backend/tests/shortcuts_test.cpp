/*
 * Checks how stored chords become global shortcuts and what a press of one sets off, on a
 * StateFixture with a simulated shortcut service. Each register_all call replaces the previous
 * set: the service then lists the chords it took, and shortcut_problems holds a sentence for each
 * one that failed. The handler tests register first, then play a key through deliver() and read
 * the outcome from the shell, the store or the captured log. The meeting handler also depends on
 * the state mirror, which those tests set by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nv/app/bootstrap.hpp"
#include "nv/app/shortcuts.hpp"
#include "nv/core/log.hpp"
#include "state_fixture.hpp"

namespace nv::app::shortcuts {
namespace {

using namespace std::chrono_literals;

using os::ShortcutState;
using testing::StateFixture;

// Fills meeting, note and snippet, in that order, so none of the default chords that a plain
// core::Shortcuts{} carries is left in these fields. The order matters to the expectations below,
// as problems are listed in it.
core::Shortcuts three(std::string meeting, std::string note, std::string snippet) {
    core::Shortcuts s;
    s.meeting = std::move(meeting);
    s.note = std::move(note);
    s.snippet = std::move(snippet);
    return s;
}

TEST(AcceleratorText, NamesControlAndSuperTheWayTheFacilityDoes) {
    EXPECT_EQ(accelerator_text("Ctrl+Shift+M"), "Control+Shift+M");
    EXPECT_EQ(accelerator_text("Win+Alt+N"), "Super+Alt+N");
    // Parts are split at '+', trimmed and matched without regard to case. Both cmd and META become
    // Super, and a repeated modifier is kept rather than merged.
    EXPECT_EQ(accelerator_text(" cmd + META +ctrl+ F13"), "Super+Super+Control+F13");
    // The empty part between the two plus signs survives, so a malformed chord stays malformed in
    // the translated text.
    EXPECT_EQ(accelerator_text("Ctrl++M"), "Control++M");
}

TEST(RegisterAll, RegistersWhatItCanAndSaysWhyNotForTheRest) {
    StateFixture fixture;
    core::LogCapture logs;
    // The service is addressed in its own spelling, Control+Shift+M, while the record below says
    // Ctrl+Shift+M.
    fixture.shortcuts->hold_elsewhere("Control+Shift+M", "another program holds Control+Shift+M");
    register_all(fixture.app, three("Ctrl+Shift+M", "Ctrl+Shift+N", "Ctrl+Shift+S"));
    EXPECT_EQ(fixture.shortcuts->registered(), (std::vector<std::string>{"Control+Shift+N", "Control+Shift+S"}));
    // The sentence quotes the stored text, not the translated one, and a refused chord does not
    // stop the two after it.
    EXPECT_EQ(fixture.state->shortcut_problems.get(),
              std::vector<std::string>{"Ctrl+Shift+M is already used by another program. Pick a different shortcut."});
    const auto warnings = logs.find("cannot register a shortcut");
    ASSERT_EQ(warnings.size(), 1u);
    // The log pairs the stored chord with the service's own error text, which the problem sentence
    // leaves out.
    EXPECT_EQ(*warnings[0].field("chord"), "Ctrl+Shift+M");
    EXPECT_EQ(*warnings[0].field("error"), "another program holds Control+Shift+M");

    // Stored texts are not always canonical: the same keys twice, a key nobody knows.
    register_all(fixture.app, three("Ctrl+Alt+K", "Alt+Ctrl+K", "Ctrl+Foo"));
    // Alt+Ctrl+K equals Ctrl+Alt+K because modifier order does not count. The first use keeps the
    // keys and the later one is reported. The N and S chords of the previous call are gone.
    EXPECT_EQ(fixture.shortcuts->registered(), std::vector<std::string>{"Control+Alt+K"});
    EXPECT_EQ(fixture.state->shortcut_problems.get(),
              (std::vector<std::string>{"Alt+Ctrl+K is set for two different things; give each its own shortcut.",
                                        "\"Ctrl+Foo\" is not a usable shortcut (unknown key 'Foo')"}));

    // A duplicate of one that failed to register is still a duplicate.
    register_all(fixture.app, three("Ctrl+Shift+M", "Shift+Ctrl+M", ""));
    EXPECT_TRUE(fixture.shortcuts->registered().empty());
    EXPECT_EQ(fixture.state->shortcut_problems.get(),
              (std::vector<std::string>{"Ctrl+Shift+M is already used by another program. Pick a different shortcut.",
                                        "Shift+Ctrl+M is set for two different things; give each its own shortcut."}));

    // The Win key is named as a person on this desktop knows it; the rest stays as stored.
    fixture.shortcuts->hold_elsewhere("Alt+Super+K", "taken");
    // Three spellings of one key set: Win+Alt+K and alt+CMD+k both match the held Alt+Super+K, so
    // the first is reported as taken and the second as a duplicate. In the messages only Win and
    // CMD are rewritten, to Super; "alt" and "k" keep their case.
    register_all(fixture.app, three("Win+Alt+K", "alt+CMD+k", ""));
    EXPECT_EQ(fixture.state->shortcut_problems.get(),
              (std::vector<std::string>{"Super+Alt+K is already used by another program. Pick a different shortcut.",
                                        "alt+Super+k is set for two different things; give each its own shortcut."}));

    // All off: nothing stays registered and nothing is wrong.
    register_all(fixture.app, three("", "", ""));
    EXPECT_TRUE(fixture.shortcuts->registered().empty());
    EXPECT_TRUE(fixture.state->shortcut_problems.get().empty());
}

TEST(RegisterAll, AFailureToClearIsLoggedAndTheRegistrationGoesOn) {
    StateFixture fixture;
    core::LogCapture logs;
    fixture.shortcuts->fail_unregister("the display went away");
    const auto shortcuts = three("Ctrl+Alt+M", "", "Ctrl+Alt+S");
    register_all(fixture.app, shortcuts);
    // at(0) throws if the warning is absent, which fails the test instead of reading past the end.
    EXPECT_EQ(*logs.find("cannot clear the old shortcuts").at(0).field("error"), "the display went away");
    EXPECT_EQ(fixture.shortcuts->registered(), (std::vector<std::string>{"Control+Alt+M", "Control+Alt+S"}));

    // Twice the same record: the same shortcuts, the same problems.
    fixture.shortcuts->fail_unregister(std::nullopt);
    // A second pass must not see the chords of the first as duplicates or as taken by another
    // program.
    register_all(fixture.app, shortcuts);
    register_all(fixture.app, shortcuts);
    EXPECT_EQ(fixture.shortcuts->registered(), (std::vector<std::string>{"Control+Alt+M", "Control+Alt+S"}));
    EXPECT_TRUE(fixture.state->shortcut_problems.get().empty());
}

TEST(Handler, NoteAndSnippetShowTheMainWindowThenOpenTheirPage) {
    StateFixture fixture;
    // The default record supplies the Control+Shift chords with N, S and M that the handler tests
    // deliver.
    register_all(fixture.app, core::Shortcuts{});
    // deliver() still has to find the shortcut here; the handler is what ignores the release, so
    // one key stroke acts once.
    ASSERT_TRUE(fixture.shortcuts->deliver("Control+Shift+N", ShortcutState::Released));
    EXPECT_TRUE(fixture.shell.emitted().empty());
    EXPECT_FALSE(fixture.shell.window("main")->visible);

    ASSERT_TRUE(fixture.shortcuts->deliver("Control+Shift+N", ShortcutState::Pressed));
    const auto main = fixture.shell.window("main");
    EXPECT_TRUE(main->visible && main->focused && !main->minimized);
    ASSERT_TRUE(fixture.shortcuts->deliver("Control+Shift+S", ShortcutState::Pressed));
    EXPECT_EQ(fixture.emitted("open-page"), (std::vector<std::string>{R"({"page":"notes","intent":"new-note"})",
                                                                       R"({"page":"snippets","intent":"new-snippet"})"}));
}

TEST(Handler, TheMeetingShortcutStartsOrStopsByTheWorkersState) {
    StateFixture fixture;
    register_all(fixture.app, core::Shortcuts{});
    // Taken before either press, so the receiver already exists when the meeting ends.
    const auto events = fixture.state->dictation.events();

    ASSERT_TRUE(fixture.shortcuts->deliver("Control+Shift+M", ShortcutState::Pressed));
    // Read without waiting: the handler has the meeting stored by the time deliver() returns. The
    // end of a meeting comes later, hence the wait below.
    const auto meetings = fixture.state->store->meetings().value();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0].title, "Meeting");
    EXPECT_EQ(meetings[0].status, store::MeetingStatus::Recording);

    // The event bridge keeps the state mirror; here the test does.
    fixture.state->state.set(core::DictationState::Meeting);
    ASSERT_TRUE(fixture.shortcuts->deliver("Control+Shift+M", ShortcutState::Pressed));
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Other events come through the same receiver and are skipped. Once the deadline passes, the
    // receive yields nothing and the assertion ends the loop.
    while (!ended) {
        auto event = events.recv_deadline(deadline);
        ASSERT_TRUE(event) << "the meeting did not end";
        ended = std::holds_alternative<core::event::MeetingEnded>(*event);
    }
    EXPECT_EQ(fixture.state->store->meetings().value()[0].status, store::MeetingStatus::Done);

    // A start the worker refuses is only logged.
    fixture.state->state.set(core::DictationState::Idle);
    // With the mirror back at Idle this press starts a second meeting, which keeps the worker busy
    // for the step below.
    ASSERT_TRUE(fixture.shortcuts->deliver("Control+Shift+M", ShortcutState::Pressed));
    core::LogCapture logs;
    // Only the mirror changes. As it does not say Meeting, the handler asks for a start, and the
    // worker, still in the second meeting, refuses. The capture began after the previous press, so
    // the single warning belongs to this one.
    fixture.state->state.set(core::DictationState::Recording);
    ASSERT_TRUE(fixture.shortcuts->deliver("Control+Shift+M", ShortcutState::Pressed));
    const auto warnings = logs.find("meeting shortcut failed");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(*warnings[0].field("error"), "invalid setting: finish the current dictation before starting a meeting");
}

}  // namespace
}  // namespace nv::app::shortcuts
