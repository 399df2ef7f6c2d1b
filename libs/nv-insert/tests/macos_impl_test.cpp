/*
 * Runs SystemInserter against simulated keyboard, pasteboards and accessibility, with a clock that
 * records the waits. A test prepares the simulators, inserts a text, and compares the outcome with
 * what the simulators logged: the events posted, the pasteboard calls in order, and the contents
 * left behind. The simulators belong to the fixture, so their logs run on through several inserts
 * in one test. Failures are staged by refusing event sources or limiting key events before the
 * insert.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "nv/core/log.hpp"
#include "nv/hotkey/macos_impl.hpp"
#include "nv/insert/macos_impl.hpp"
#include "nv/os/sim/accessibility.hpp"
#include "nv/os/sim/keyboard.hpp"
#include "nv/os/sim/pasteboard.hpp"

namespace nv::insert {
namespace {

using namespace std::chrono_literals;
using core::InsertOutcome;
using os::EventType;
using os::KeyEvent;
using Entry = os::sim::SimPasteboard::Entry;

class Inserter : public ::testing::Test {
protected:
    // Builds a new inserter over the same simulators, so anything carried from one insert to the
    // next lives in the fixture. 250ms is the shortest wait after a paste, and 600ms the most that
    // a long text adds to it.
    SystemInserter make(bool restore_clipboard = true) {
        return SystemInserter(250ms, 600ms, restore_clipboard, {keyboard, pasteboard, accessibility, primary}, clock);
    }

    std::vector<core::Clock::duration> sleeps() const { return clock.sleeps(); }

    std::shared_ptr<os::sim::SimKeyboard> keyboard = std::make_shared<os::sim::SimKeyboard>();
    std::shared_ptr<os::sim::SimPasteboard> pasteboard = std::make_shared<os::sim::SimPasteboard>();
    // A second pasteboard simulator with a call log of its own, so tests can tell which of the two
    // was touched.
    std::shared_ptr<os::sim::SimPasteboard> primary = std::make_shared<os::sim::SimPasteboard>();
    std::shared_ptr<os::sim::SimAccessibility> accessibility = std::make_shared<os::sim::SimAccessibility>();
    core::ManualClock clock;
};

// The explicit length of 8 keeps the zero byte and the one after it; built from the literal alone,
// the string would end after six bytes. Elements 0 and 2 are what a restore is expected to bring
// back.
const std::vector<Entry> kImageAndName = {
    {"public.png", std::string("\x89PNG\r\n\x00\x01", 8)},
    {"public.promised-file", std::nullopt},  // offered without data: not saved
    {"public.file-url", "file:///Users/me/cat.png"},
};

// The text as the inserter leaves it on the pasteboard.
std::vector<Entry> marked(const std::string& text) {
    // The order counts, because the tests compare whole vectors: first the text, then the two
    // marker types, which by convention ask clipboard managers not to keep the entry.
    return {{std::string(os::kPlainTextType), text}, {"org.nspasteboard.TransientType", ""},
            {"org.nspasteboard.ConcealedType", ""}};
}

// The defaults are Command (0x100000) and V (9), written as numbers so that a changed constant in
// the library shows up here. Comparing whole events also checks the synthetic marker.
KeyEvent paste_key(EventType type, std::uint64_t flags = 0x100000, std::int64_t keycode = 9) {
    KeyEvent event;
    event.type = type;
    event.keycode = keycode;
    event.flags = flags;
    event.user_data = hotkey::kSyntheticEventMarker;
    return event;
}

TEST_F(Inserter, EmptyTextIsTypedWithoutTouchingAnything) {
    pasteboard->set_contents(kImageAndName);
    // Empty text counts as typed and returns before even the accessibility questions are asked.
    EXPECT_EQ(make().insert("").value(), InsertOutcome::typed());
    EXPECT_TRUE(accessibility->questions().empty());
    EXPECT_TRUE(pasteboard->calls().empty());
    EXPECT_TRUE(keyboard->posted().empty());
    EXPECT_TRUE(sleeps().empty());
}

TEST_F(Inserter, SecureInputBlocksWhateverTheTrustAndLeavesThePasteboardAlone) {
    // The untrusted round matters: without the secure input check coming first, it would end as
    // clipboard_only and leave the text on the pasteboard.
    for (const bool trusted : {true, false}) {
        accessibility->set_trusted(trusted);
        accessibility->set_secure_input(true);
        pasteboard->set_contents(kImageAndName);
        const auto outcome = make().insert("hello");
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, InsertOutcome::blocked("password fields are never filled"));
        EXPECT_EQ(pasteboard->contents(), kImageAndName);
        EXPECT_TRUE(pasteboard->calls().empty());
        EXPECT_TRUE(keyboard->posted().empty());
        EXPECT_TRUE(sleeps().empty());
    }
}

TEST_F(Inserter, WithoutAccessibilityTheTextIsLeftOnThePasteboard) {
    core::LogCapture logs;
    accessibility->set_trusted(false);
    pasteboard->set_contents(kImageAndName);
    EXPECT_EQ(make().insert("hello").value(), InsertOutcome::clipboard_only());
    // Secure input is asked about even when the process is not trusted, since a block takes
    // precedence over leaving the text on the clipboard.
    EXPECT_EQ(accessibility->questions(),
              (std::vector<std::string>{"is_process_trusted", "is_secure_input_enabled"}));
    EXPECT_EQ(pasteboard->contents(), marked("hello"));  // the previous contents are gone
    // No "types" or "data_for_type" call appears: the old contents are not saved, because the text
    // has to stay for the user to paste by hand.
    EXPECT_EQ(pasteboard->calls(),
              (std::vector<std::string>{"clear_contents", "set_string public.utf8-plain-text",
                                        "set_data org.nspasteboard.TransientType",
                                        "set_data org.nspasteboard.ConcealedType"}));
    EXPECT_TRUE(keyboard->posted().empty());
    EXPECT_TRUE(sleeps().empty());
    const auto warnings = logs.find("Accessibility permission missing; text left on the clipboard");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, core::Level::Warn);
    EXPECT_EQ(warnings[0].target, "nv_insert::macos_impl");
}

TEST_F(Inserter, PastesWaitsAndRestoresThePasteboardInItsOrder) {
    pasteboard->set_contents(kImageAndName);
    EXPECT_EQ(make().insert("hello").value(), InsertOutcome::pasted());
    EXPECT_EQ(keyboard->posted(), (std::vector{paste_key(EventType::KeyDown), paste_key(EventType::KeyUp)}));
    // The wait gives the other application time to read the text. Key events are handled
    // asynchronously, so restoring at once could make it paste the old contents.
    EXPECT_EQ(sleeps(), std::vector<core::Clock::duration>{250ms});
    EXPECT_EQ(pasteboard->contents(), (std::vector<Entry>{kImageAndName[0], kImageAndName[2]}));
    // The contents must be read before the first clear_contents, which destroys them; the second
    // one starts the restore. The promised file is asked for, yields no data, and so is missing
    // from the final set_data calls.
    EXPECT_EQ(pasteboard->calls(),
              (std::vector<std::string>{
                  "types", "data_for_type public.png", "data_for_type public.promised-file",
                  "data_for_type public.file-url", "clear_contents", "set_string public.utf8-plain-text",
                  "set_data org.nspasteboard.TransientType", "set_data org.nspasteboard.ConcealedType",
                  "clear_contents", "set_data public.png", "set_data public.file-url"}));
}

TEST_F(Inserter, ATerminalGetsTheKeystrokeWithShiftAndOtherWindowsWithout) {
    core::LogCapture logs;
    keyboard->focus_window(os::WindowClass{"gnome-terminal-server", "Gnome-terminal"});
    EXPECT_EQ(make().insert("ls -l").value(), InsertOutcome::pasted());
    // 0x120000 is Command (0x100000) together with Shift (0x20000).
    EXPECT_EQ(keyboard->posted(),
              (std::vector{paste_key(EventType::KeyDown, 0x120000), paste_key(EventType::KeyUp, 0x120000)}));
    EXPECT_EQ(sleeps(), std::vector<core::Clock::duration>{250ms});
    EXPECT_EQ(pasteboard->contents(), std::vector<Entry>{});
    const auto noted = logs.find("pasting into a terminal with Shift");
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0].level, core::Level::Debug);
    // The log field carries the class text, although here the instance text is looked up first and
    // already matches.
    EXPECT_EQ(*noted[0].field("class"), "Gnome-terminal");

    keyboard->focus_window(os::WindowClass{"gedit", "Gedit"});
    EXPECT_EQ(make().insert("hello").value(), InsertOutcome::pasted());
    const auto posted = keyboard->posted();
    // The keyboard log still holds the terminal's two events, so the second insert's pair stands
    // at indexes 2 and 3.
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[2], paste_key(EventType::KeyDown));
    EXPECT_EQ(posted[3], paste_key(EventType::KeyUp));
    EXPECT_EQ(logs.count("pasting into a terminal with Shift"), 1u);
}

TEST_F(Inserter, XtermGetsShiftInsertAndThePrimarySelectionToo) {
    // Stored under a type other than the inserter's own plain text type, which shows that the
    // restore brings back the original type along with the data.
    const std::vector<Entry> selected = {{"UTF8_STRING", "selected earlier"}};
    keyboard->focus_window(os::WindowClass{"xterm", "XTerm"});
    pasteboard->set_contents(kImageAndName);
    primary->set_contents(selected);
    EXPECT_EQ(make().insert("ls -l").value(), InsertOutcome::pasted());
    // Shift alone (0x20000) with the Insert key (114); Command must not be among the flags.
    EXPECT_EQ(keyboard->posted(), (std::vector{paste_key(EventType::KeyDown, 0x20000, 114),
                                               paste_key(EventType::KeyUp, 0x20000, 114)}));
    // One wait serves both pasteboards; they are not waited for in turn.
    EXPECT_EQ(sleeps(), std::vector<core::Clock::duration>{250ms});
    // Both were put back after the wait; the primary selection held the text meanwhile.
    EXPECT_EQ(pasteboard->contents(), (std::vector<Entry>{kImageAndName[0], kImageAndName[2]}));
    EXPECT_EQ(primary->contents(), selected);
    EXPECT_EQ(primary->calls(),
              (std::vector<std::string>{"types", "data_for_type UTF8_STRING", "clear_contents",
                                        "set_string public.utf8-plain-text", "set_data org.nspasteboard.TransientType",
                                        "set_data org.nspasteboard.ConcealedType", "clear_contents",
                                        "set_data UTF8_STRING"}));

    // Without restoring, both keep the marked text.
    EXPECT_EQ(make(false).insert("pwd").value(), InsertOutcome::pasted());
    EXPECT_EQ(pasteboard->contents(), marked("pwd"));
    EXPECT_EQ(primary->contents(), marked("pwd"));

    // Other windows, terminals included, leave the primary selection alone.
    const auto calls = primary->calls().size();
    // The number of calls is compared rather than the contents, because a save followed by a
    // restore would leave the contents looking untouched. Konsole is a terminal too, but its
    // keystroke does not use the primary selection.
    for (const auto& other : {os::WindowClass{"konsole", "konsole"}, os::WindowClass{"gedit", "Gedit"}}) {
        keyboard->focus_window(other);
        EXPECT_EQ(make().insert("hello").value(), InsertOutcome::pasted());
    }
    EXPECT_EQ(primary->calls().size(), calls);
}

TEST_F(Inserter, AnEmptyPasteboardIsEmptyAgainAfterThePaste) {
    // There is nothing to put back here, yet the restore must still clear the pasteboard, or the
    // inserted text would remain on it.
    EXPECT_EQ(make().insert("hello").value(), InsertOutcome::pasted());
    EXPECT_TRUE(pasteboard->contents().empty());
}

TEST_F(Inserter, WithoutRestoringTheTextStaysMarkedOnThePasteboard) {
    pasteboard->set_contents(kImageAndName);
    EXPECT_EQ(make(false).insert("hello").value(), InsertOutcome::pasted());
    EXPECT_EQ(pasteboard->contents(), marked("hello"));
    EXPECT_EQ(pasteboard->calls().front(), "clear_contents");  // nothing was read
}

TEST_F(Inserter, WaitGrowsWithTheNumberOfCharacters) {
    const auto repeat = [](std::string_view piece, std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += piece;
        return text;
    };
    // The wait is 250ms plus one millisecond per 20 whole characters, with the addition capped at
    // 600ms. 19 characters add 0, 20 add 1, 11999 add 599 and 12000 add 600; 50000 would add 2500
    // but stay at the cap. The 100 two-byte characters would give 260ms if bytes were counted, and
    // the 100 surrogate pairs 260ms if UTF-16 units were.
    const std::vector<std::pair<std::string, std::chrono::milliseconds>> cases = {
        {"a", 250ms},
        {repeat("a", 19), 250ms},
        {repeat("a", 20), 251ms},
        {repeat("a", 100), 255ms},
        {repeat("\xC3\xA9", 100), 255ms},          // characters, not bytes
        {repeat("\xF0\x9F\x99\x82", 100), 255ms},  // nor UTF-16 units
        {repeat("a", 11999), 849ms},
        {repeat("a", 12000), 850ms},
        {repeat("a", 50000), 850ms},
    };
    for (const auto& [text, wait] : cases) {
        // A fresh clock for each case, so its list of sleeps holds this insert's wait alone.
        core::ManualClock local;
        SystemInserter inserter(250ms, 600ms, true, {keyboard, pasteboard, accessibility, primary}, local);
        EXPECT_EQ(inserter.insert(text).value(), InsertOutcome::pasted());
        EXPECT_EQ(local.sleeps(), std::vector<core::Clock::duration>{wait}) << text.size() << " bytes";
    }
}

TEST_F(Inserter, WhenTheKeystrokeCannotBeMadeItTypesAfterTheSameWaitAndRestore) {
    core::LogCapture logs;
    pasteboard->set_contents(kImageAndName);
    keyboard->refuse_sources(1);  // only the paste's source
    EXPECT_EQ(make().insert("hello").value(), InsertOutcome::typed());
    // The 250ms passes although no paste key was posted; the 2ms is the pause after the single
    // typed pair.
    EXPECT_EQ(sleeps(), (std::vector<core::Clock::duration>{250ms, 2ms}));
    EXPECT_EQ(pasteboard->contents(), (std::vector<Entry>{kImageAndName[0], kImageAndName[2]}));

    const auto posted = keyboard->posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].type, EventType::KeyDown);
    EXPECT_EQ(posted[1].type, EventType::KeyUp);
    for (const auto& event : posted) {
        // Typed events name no real key and carry no modifiers: the text travels in the unicode
        // field, on the key up as well as on the key down.
        EXPECT_EQ(event.keycode, 0);
        EXPECT_EQ(event.flags, 0u);
        EXPECT_EQ(event.unicode, u"hello");
        EXPECT_EQ(event.user_data, hotkey::kSyntheticEventMarker);
    }
    const auto fallback = logs.find("paste failed, typing instead");
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0].level, core::Level::Debug);
    EXPECT_EQ(*fallback[0].field("error"), "cannot create a keyboard event source");
}

TEST_F(Inserter, TypesSixteenUnitsPerKeyPairWithAPauseAfterEach) {
    keyboard->refuse_sources(1);
    const std::string forty(40, 'x');
    EXPECT_EQ(make().insert(forty).value(), InsertOutcome::typed());
    const auto posted = keyboard->posted();
    ASSERT_EQ(posted.size(), 6u);
    // 40 units split into 16, 16 and 8. Each size appears twice, once for the key down and once
    // for the key up.
    const std::vector<std::size_t> sizes = {16, 16, 16, 16, 8, 8};
    for (std::size_t i = 0; i < posted.size(); ++i) {
        EXPECT_EQ(posted[i].type, i % 2 == 0 ? EventType::KeyDown : EventType::KeyUp);
        EXPECT_EQ(posted[i].unicode, std::u16string(sizes[i], u'x'));
    }
    // The first wait belongs to the failed paste, 250ms + 40/20 = 252ms. The three pauses follow
    // the three pairs, the last one included.
    EXPECT_EQ(sleeps(), (std::vector<core::Clock::duration>{252ms, 2ms, 2ms, 2ms}));
}

TEST_F(Inserter, KeepsASurrogatePairInOneTypedEvent) {
    keyboard->refuse_sources(1);
    // 15 units, then a character outside the basic plane (two units), then one more.
    const std::string text = std::string(15, 'x') + "\xF0\x9F\x99\x82" + "y";
    EXPECT_EQ(make().insert(text).value(), InsertOutcome::typed());
    const auto posted = keyboard->posted();
    // The text is 15 + 2 + 1 = 18 units. A cut at 16 would part the two halves of the surrogate
    // pair, so the first chunk stops at 15 and the second takes the remaining 3. Two pairs make
    // four events, with the second key down at index 2.
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[0].unicode, std::u16string(15, u'x'));
    EXPECT_EQ(posted[2].unicode, u"\U0001F642y");
}

TEST_F(Inserter, TypingFailuresAreInsertErrors) {
    // The first refusal fails the paste and the second fails the typing that replaces it, so no
    // method is left and the error reaches the caller.
    keyboard->refuse_sources(2);
    const auto no_source = make().insert("hello");
    ASSERT_FALSE(no_source);
    EXPECT_EQ(no_source.error(), core::CoreError::insert("cannot create a keyboard event source"));
    EXPECT_EQ(no_source.error().display(), "could not insert text: cannot create a keyboard event source");

    // The paste gets its key down out but not its key up; typing then fails at once.
    keyboard->limit_key_events(1);
    const auto no_event = make().insert("hello");
    ASSERT_FALSE(no_event);
    EXPECT_EQ(no_event.error(), core::CoreError::insert("cannot create a keyboard event"));
    // The key down is posted before the key up is made, so a failure between them cannot take it
    // back. The earlier insert without a source added nothing to this log.
    EXPECT_EQ(keyboard->posted(), std::vector{paste_key(EventType::KeyDown)});  // it stays posted

    // Typing that runs dry after one pair keeps that pair typed.
    keyboard->refuse_sources(1);
    // The refused source stops the paste before it makes an event, which leaves both allowed
    // events to the first typed pair.
    keyboard->limit_key_events(2);
    const auto dry = make().insert(std::string(40, 'x'));
    ASSERT_FALSE(dry);
    EXPECT_EQ(dry.error(), core::CoreError::insert("cannot create a keyboard event"));
    const auto posted = keyboard->posted();
    // One key down from the insert before, then the pair with the first 16 of the 40 characters.
    // The error does not undo what was typed, so a caller that tries again would repeat those
    // characters.
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[1].unicode, std::u16string(16, u'x'));
    EXPECT_EQ(posted[2].unicode, std::u16string(16, u'x'));
}

TEST_F(Inserter, ItsKeystrokesPassTheHotkeyTapWhileTheChordIsHeld) {
    // The hotkey listens on the same simulated keyboard that the inserter posts to, so the typed
    // events have to pass through its tap.
    auto hotkey = hotkey::MacHotkey::start(core::Chord::from_str("Ctrl+Alt+Space").value(), keyboard);
    ASSERT_TRUE(hotkey);
    os::KeyEvent hold;
    hold.type = EventType::FlagsChanged;
    hold.flags = hotkey::kFlagControl | hotkey::kFlagAlternate;
    ASSERT_TRUE(keyboard->inject(hold));
    os::KeyEvent space;
    space.keycode = 49;
    ASSERT_FALSE(keyboard->inject(space));  // swallowed: the chord is held

    keyboard->refuse_sources(1);
    // The typed events have no modifier flags while Ctrl and Alt are held. The tap must let them
    // through by their synthetic marker and not take them for a change in the chord.
    EXPECT_EQ(make().insert("a b").value(), InsertOutcome::typed());
    const auto delivered = keyboard->delivered();
    // The swallowed Space is not among the delivered events, which is why the count is three and
    // not four.
    ASSERT_EQ(delivered.size(), 3u);  // the flags change, then both typed events
    EXPECT_EQ(delivered[1].unicode, u"a b");
    EXPECT_EQ(delivered[2].unicode, u"a b");
    EXPECT_EQ(hotkey->events().try_recv().value(), core::HotkeyEvent::Pressed);
    // One Pressed and nothing after it shows that the typing neither ended nor cancelled the held
    // chord.
    EXPECT_EQ(hotkey->events().try_recv().error(), core::RecvError::Empty);  // no Cancel
}

}  // namespace
}  // namespace nv::insert
