/*
 * Checks the hotkey in three layers: the key code tables, the tap callback called directly on the
 * test's thread, and the whole MacHotkey with its own thread over a simulated keyboard. The middle
 * layer feeds events to a TapState and compares its verdicts and the channel's contents. The last
 * layer injects events through the simulated keyboard, which also shows the installed taps and
 * what was delivered. Events stay queued until they are drained, so each check of the channel
 * covers what was reported since the one before.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "nv/core/log.hpp"
#include "nv/hotkey/macos_impl.hpp"
#include "nv/os/sim/keyboard.hpp"

namespace nv::hotkey {
namespace {

using core::Chord;
using core::HotkeyEvent;
using core::Key;
using os::EventType;
using os::KeyEvent;
using os::TapAction;

constexpr std::int64_t kSpace = 49, kEsc = 53, kM = 46, kB = 11, kReturn = 36, kTab = 48, kF13 = 105;

// Leaves the flags word at its default, so modifiers reach the tap through flags() events and not
// through the key events built here.
KeyEvent key_event(EventType type, std::int64_t keycode, std::int64_t user_data = 0) {
    KeyEvent event;
    event.type = type;
    event.keycode = keycode;
    event.user_data = user_data;
    return event;
}
KeyEvent down(std::int64_t keycode, std::int64_t user_data = 0) {
    return key_event(EventType::KeyDown, keycode, user_data);
}
KeyEvent up(std::int64_t keycode, std::int64_t user_data = 0) {
    return key_event(EventType::KeyUp, keycode, user_data);
}
// The word holds the state of all modifiers at once, not one key's change: flags(kFlagAlternate)
// after Ctrl and Alt were down means that Ctrl went up, and flags(0) lets go of all of them.
KeyEvent flags(std::uint64_t word) {
    KeyEvent event;
    event.type = EventType::FlagsChanged;
    event.flags = word;
    return event;
}

// Takes what is queued and stops at the first empty answer without waiting. With the callback on
// the test's own thread the events are already there when feed() returns.
std::vector<HotkeyEvent> drain(const core::Receiver<HotkeyEvent>& events) {
    std::vector<HotkeyEvent> out;
    while (auto event = events.try_recv()) out.push_back(*event);
    return out;
}

TEST(KeyCodes, MapPositionsOfTheAnsiLayout) {
    const std::vector<std::pair<std::int64_t, Key>> known = {
        {0, Key::ch(U'A')},  {11, Key::ch(U'B')}, {9, Key::ch(U'V')},   {46, Key::ch(U'M')},
        {6, Key::ch(U'Z')},  {16, Key::ch(U'Y')}, {29, Key::ch(U'0')},  {18, Key::ch(U'1')},
        {22, Key::ch(U'6')}, {25, Key::ch(U'9')}, {kSpace, Key::space}, {kEsc, Key::esc},
        {122, Key::f(1)},    {120, Key::f(2)},    {96, Key::f(5)},      {111, Key::f(12)},
    };
    for (const auto& [code, key] : known) EXPECT_EQ(key_for_code(code), key) << code;

    int count = 0;
    // The range runs past both ends of the table, negative codes included. The total catches a key
    // added or lost that the list above does not name.
    for (std::int64_t code = -5; code < 300; ++code) count += key_for_code(code).has_value();
    EXPECT_EQ(count, 50);
    for (const std::int64_t unknown : {kReturn, kTab, kF13, std::int64_t{55}, std::int64_t{123}, std::int64_t{-1}}) {
        EXPECT_EQ(key_for_code(unknown), std::nullopt) << unknown;
    }
}

TEST(KeyCodes, DroppableKeysAreTheChordsCodedKeysWithItsModifierFlags) {
    const auto keys = [](const char* chord) { return droppable_keys(Chord::from_str(chord).value()); };
    EXPECT_EQ(keys("Ctrl+Alt+Space"), (std::vector<os::KeyCombination>{{kSpace, kFlagControl | kFlagAlternate}}));
    // Each coded key gets an entry of its own with the flags of all the chord's modifiers. A has
    // key code 0, so 0 is a real key and cannot stand for "no code".
    EXPECT_EQ(keys("Shift+Win+A+F5"),
              (std::vector<os::KeyCombination>{{0, kFlagShift | kFlagCommand}, {96, kFlagShift | kFlagCommand}}));
    // Modifiers have no entry of their own, so a chord made of nothing else leaves the tap no key
    // to drop.
    EXPECT_TRUE(keys("Ctrl+Alt").empty());
    EXPECT_TRUE(keys("Ctrl+F13").empty());  // no key code: the tap never sees it
}

TEST(Marker, IsNonzeroAndFitsInFortyEightBits) {
    // The event helpers here use 0 as the user data of ordinary events, so a zero marker would
    // make all of them pass as the application's own.
    EXPECT_NE(kSyntheticEventMarker, 0);
    EXPECT_EQ(kSyntheticEventMarker >> 48, 0);
}

// The callback alone, on the test's thread.
class TapCallback : public ::testing::Test {
protected:
    // Builds everything anew: channel, shared chord and a tracker with no key held. A second call
    // within a test therefore starts from a clean state. The test keeps `shared` to change the
    // chord behind the tap's back, as set_chord would from another thread.
    void use_chord(const char* text) {
        auto [tx, rx] = core::unbounded<HotkeyEvent>();
        shared = std::make_shared<SharedChord>(Chord::from_str(text).value());
        state = std::make_unique<TapState>(shared->chord, shared, std::move(tx));
        events.emplace(std::move(rx));
    }

    // Feeds the events; returns their verdicts as a string: "p" passed, "d" dropped.
    std::string feed(const std::vector<KeyEvent>& input) {
        std::string verdicts;
        // One letter for each event in order, even when one flags word changes several modifiers.
        for (const auto& event : input) verdicts += state->handle(event) == TapAction::Drop ? 'd' : 'p';
        return verdicts;
    }

    std::shared_ptr<SharedChord> shared;
    std::unique_ptr<TapState> state;
    // Optional, so that a test can destroy the receiver while the tap still holds the sender.
    std::optional<core::Receiver<HotkeyEvent>> events;
};

TEST_F(TapCallback, ModifierChordFiresOnFlagChangesAndNothingIsSwallowed) {
    use_chord("Ctrl+Alt");
    // Ctrl alone is not the chord, so Pressed comes from the second word, in which Alt joins.
    EXPECT_EQ(feed({flags(kFlagControl), flags(kFlagControl | kFlagAlternate)}), "pp");
    EXPECT_EQ(drain(*events), std::vector{HotkeyEvent::Pressed});
    // Alt is still down in this word, yet losing Ctrl is enough to break the chord.
    EXPECT_EQ(feed({flags(kFlagAlternate)}), "p");
    EXPECT_EQ(drain(*events), std::vector{HotkeyEvent::Released});
}

TEST_F(TapCallback, OneFlagsEventWithTwoChangesFeedsTheTrackerCtrlFirst) {
    use_chord("Ctrl+Alt");
    // Caps Lock (0x10000) and other bits are ignored.
    EXPECT_EQ(feed({flags(kFlagControl | kFlagAlternate | 0x10000)}), "p");
    EXPECT_EQ(drain(*events), std::vector{HotkeyEvent::Pressed});
    // Shift joins while Ctrl and Alt go: Shift is handled first, so the chord is cancelled
    // rather than released.
    EXPECT_EQ(feed({flags(kFlagShift)}), "p");
    EXPECT_EQ(drain(*events), std::vector{HotkeyEvent::Cancel});

    // A new state, so that the Shift still down above plays no part here.
    use_chord("Ctrl+Alt");
    EXPECT_EQ(feed({flags(kFlagControl | kFlagAlternate), flags(kFlagCommand)}), "pp");
    // Ctrl goes first (Released), then Alt, then Win comes down: nothing more.
    EXPECT_EQ(drain(*events), (std::vector{HotkeyEvent::Pressed, HotkeyEvent::Released}));
}

TEST_F(TapCallback, ChordWithSpaceSwallowsItsSpace) {
    use_chord("Ctrl+Alt+Space");
    // The two modifier words pass, then the Space press, its two auto-repeats and its release are
    // dropped, and the last two words pass. Released comes with the Space up, so letting go of the
    // modifiers afterwards reports nothing.
    EXPECT_EQ(feed({flags(kFlagControl), flags(kFlagControl | kFlagAlternate), down(kSpace), down(kSpace),
                    down(kSpace), up(kSpace), flags(kFlagControl), flags(0)}),
              "ppddddpp");
    EXPECT_EQ(drain(*events), (std::vector{HotkeyEvent::Pressed, HotkeyEvent::Released}));
}

TEST_F(TapCallback, MarkedEventsPassUntouchedEvenWhileTheChordIsHeld) {
    use_chord("Ctrl+Alt+Space");
    EXPECT_EQ(feed({flags(kFlagControl | kFlagAlternate), down(kSpace)}), "pd");
    // If these events counted, the M press would cancel the chord and the Space up would release
    // it. The single Pressed below shows that neither reached the tracker.
    EXPECT_EQ(feed({down(kSpace, kSyntheticEventMarker), down(kM, kSyntheticEventMarker),
                    up(kM, kSyntheticEventMarker), up(kSpace, kSyntheticEventMarker)}),
              "pppp");
    EXPECT_EQ(drain(*events), std::vector{HotkeyEvent::Pressed});
    // A different user-data value is somebody else's event and counts.
    EXPECT_EQ(feed({down(kM, kSyntheticEventMarker + 1)}), "p");
    EXPECT_EQ(drain(*events), std::vector{HotkeyEvent::Cancel});
}

TEST_F(TapCallback, UnknownKeysNeitherCancelNorAreSwallowed) {
    use_chord("Ctrl+Alt+Space");
    // The timeout notice carries the key code of M on purpose: read as a press of M it would
    // cancel the chord, so the tap has to look at the event type before the key code.
    EXPECT_EQ(feed({flags(kFlagControl | kFlagAlternate), down(kSpace), down(kReturn), up(kReturn), down(kTab),
                    down(kF13), key_event(EventType::TapDisabledByTimeout, kM)}),
              "pdppppp");
    EXPECT_EQ(drain(*events), std::vector{HotkeyEvent::Pressed});
    // Outside a dictation Esc cancels and is dropped only while the chord is active, so this also
    // proves that the chord survived the keys above.
    EXPECT_EQ(feed({down(kEsc)}), "d");
    EXPECT_EQ(drain(*events), std::vector{HotkeyEvent::Cancel});
}

TEST_F(TapCallback, AdoptsAChangedChordBlockedWhileKeysAreHeld) {
    use_chord("Ctrl+Alt");
    EXPECT_EQ(feed({flags(kFlagControl | kFlagAlternate)}), "p");
    {
        // Writes the shared chord under its mutex, as the tap reads it while handling an event.
        // The tracker learns of the change when the next event arrives.
        std::lock_guard guard(shared->mutex);
        shared->chord = Chord{Key::ctrl, Key::ch(U'M')};
    }
    // The chord change itself reports nothing; Ctrl+M while blocked fires nothing either.
    EXPECT_EQ(feed({down(kM), up(kM), flags(kFlagControl)}), "ppp");
    // This Pressed is the old chord's; no Released follows it, since the change ends the old chord
    // silently.
    EXPECT_EQ(drain(*events), std::vector{HotkeyEvent::Pressed});
    // The empty word lets Ctrl go and lifts the block, so the next Ctrl+M fires and its M is
    // dropped.
    EXPECT_EQ(feed({flags(0), flags(kFlagControl), down(kM)}), "ppd");
    EXPECT_EQ(drain(*events), std::vector{HotkeyEvent::Pressed});
}

TEST_F(TapCallback, LogsEachEventAndWarnsPerEventLostToAClosedChannel) {
    core::LogCapture logs;
    use_chord("Ctrl+Alt");
    EXPECT_EQ(feed({flags(kFlagControl | kFlagAlternate)}), "p");
    // An assertion and not an expectation, because the next lines index the first entry found.
    ASSERT_EQ(logs.count("hotkey event"), 1u);
    EXPECT_EQ(*logs.find("hotkey event")[0].field("event"), "Pressed");
    EXPECT_EQ(logs.find("hotkey event")[0].target, "nv_hotkey::macos_impl");

    // From here on each send fails. The first word below yields Released and the second Pressed,
    // hence two warnings, and the tap must go on handling events in spite of the failures.
    events.reset();
    EXPECT_EQ(feed({flags(0), flags(kFlagControl | kFlagAlternate)}), "pp");
    const auto warnings = logs.find("hotkey receiver dropped");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].level, core::Level::Warn);
}

// The whole hotkey: its own thread, the simulated keyboard and the channel.
TEST(MacHotkey, ReportsTheChordThroughTheChannelAndClosesItWhenDropped) {
    // Shared with the hotkey, so that the test can still inject events and look at the taps after
    // the hotkey is gone.
    auto keyboard = std::make_shared<os::sim::SimKeyboard>();
    auto hotkey = MacHotkey::start(Chord::from_str("Ctrl+Alt+Space").value(), keyboard);
    ASSERT_TRUE(hotkey) << hotkey.error().display();
    ASSERT_EQ(keyboard->taps().size(), 1u);
    // Bits 10, 11 and 12, that is 0x400 + 0x800 + 0x1000: key down, key up and flags changed.
    EXPECT_EQ(keyboard->taps()[0].mask, 0x1C00u);
    EXPECT_TRUE(keyboard->taps()[0].enabled);

    const auto events = hotkey->events();  // a clone, as the shell's forwarding thread takes
    EXPECT_TRUE(keyboard->inject(flags(kFlagControl)));
    EXPECT_TRUE(keyboard->inject(flags(kFlagControl | kFlagAlternate)));
    // inject() answers whether the event went on to the application, so false means that the tap
    // swallowed it.
    EXPECT_FALSE(keyboard->inject(down(kSpace)));
    EXPECT_TRUE(keyboard->inject(down(kM, kSyntheticEventMarker)));
    EXPECT_FALSE(keyboard->inject(up(kSpace)));
    EXPECT_EQ(drain(events), (std::vector{HotkeyEvent::Pressed, HotkeyEvent::Released}));
    // The two modifier words and the marked M; both Space events were swallowed.
    EXPECT_EQ(keyboard->delivered().size(), 3u);

    {
        // Takes over the thread and the tap, and stops them at the end of this block. The
        // destructor joins the thread, so the checks below need no waiting. The emptied `hotkey`
        // is destroyed at the end of the test and must then find nothing to stop.
        const MacHotkey dropped = std::move(*hotkey);
    }
    // The copied receiver outlives the hotkey and sees the channel close because the sender is
    // gone.
    EXPECT_EQ(events.recv().error(), core::RecvError::Disconnected);
    EXPECT_TRUE(keyboard->taps().empty());
    EXPECT_TRUE(keyboard->inject(down(kSpace)));  // nobody swallows any more
}

TEST(MacHotkey, LogsWhenItsThreadStops) {
    auto keyboard = std::make_shared<os::sim::SimKeyboard>();
    core::LogCapture logs;
    {
        auto hotkey = MacHotkey::start(Chord::default_push_to_talk(), keyboard);
        ASSERT_TRUE(hotkey);
        EXPECT_EQ(logs.count("hotkey thread stopped"), 0u);
    }
    // The block above ended with the thread joined, so its last log line is already captured here.
    const auto stopped = logs.find("hotkey thread stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].level, core::Level::Debug);
}

TEST(MacHotkey, SetChordTakesEffectAtTheNextEvent) {
    auto keyboard = std::make_shared<os::sim::SimKeyboard>();
    auto hotkey = MacHotkey::start(Chord::default_push_to_talk(), keyboard);
    ASSERT_TRUE(hotkey);
    // Puts Ctrl into the tracker's held keys before the chord changes; without it the new chord
    // would be ready at once.
    EXPECT_TRUE(keyboard->inject(flags(kFlagControl)));
    ASSERT_TRUE(hotkey->set_chord(Chord{Key::ctrl, Key::space}));
    // Ctrl was held across the change: the new chord stays dead until it is let go.
    EXPECT_TRUE(keyboard->inject(down(kSpace)));
    EXPECT_TRUE(keyboard->inject(up(kSpace)));
    // No key is held any more, which lifts the block for the next try.
    EXPECT_TRUE(keyboard->inject(flags(0)));
    EXPECT_TRUE(drain(hotkey->events()).empty());
    EXPECT_TRUE(keyboard->inject(flags(kFlagControl)));
    EXPECT_FALSE(keyboard->inject(down(kSpace)));
    EXPECT_EQ(drain(hotkey->events()), std::vector{HotkeyEvent::Pressed});
}

TEST(MacHotkey, TellsTheTapWhichKeysItMayDropAndFollowsChordChanges) {
    auto keyboard = std::make_shared<os::sim::SimKeyboard>();
    auto hotkey = MacHotkey::start(Chord::from_str("Ctrl+Alt+Space").value(), keyboard);
    ASSERT_TRUE(hotkey);
    EXPECT_EQ(keyboard->taps()[0].droppable, (std::vector<os::KeyCombination>{{kSpace, kFlagControl | kFlagAlternate}}));

    ASSERT_TRUE(hotkey->set_chord(Chord{Key::shift, Key::ch(U'M')}));
    // No event was injected since the change: the droppable keys follow set_chord at once, whereas
    // the tracker waits for the next event.
    EXPECT_EQ(keyboard->taps()[0].droppable, (std::vector<os::KeyCombination>{{kM, kFlagShift}}));

    // Captures from here, so that the changes before it cannot add to the count of warnings.
    core::LogCapture logs;
    keyboard->hold_keys_elsewhere("taken");
    // Succeeds although the keys are taken: the refusal ends up in a warning and does not undo the
    // chord.
    ASSERT_TRUE(hotkey->set_chord(Chord{Key::ctrl, Key::ch(U'B')}));
    const auto warnings = logs.find("cannot reserve the hotkey's keys");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(*warnings[0].field("chord"), "Ctrl+B");
    EXPECT_EQ(*warnings[0].field("error"), "taken");
    // The chord itself still works.
    EXPECT_TRUE(keyboard->inject(flags(kFlagControl)));
    EXPECT_FALSE(keyboard->inject(down(kB)));
    EXPECT_EQ(drain(hotkey->events()), std::vector{HotkeyEvent::Pressed});
}

TEST(MacHotkey, KnowsWhyTheKeysOfTheChordInForceAreNotReserved) {
    auto keyboard = std::make_shared<os::sim::SimKeyboard>();
    auto hotkey = MacHotkey::start(Chord::from_str("Ctrl+Alt+Space").value(), keyboard);
    ASSERT_TRUE(hotkey);
    EXPECT_EQ(hotkey->keys_problem(), std::nullopt);

    keyboard->hold_keys_elsewhere("another program holds the key");
    ASSERT_TRUE(hotkey->set_chord(Chord{Key::ctrl, Key::ch(U'B')}));
    // The stored error joins the chord's name with the keyboard's own reason.
    EXPECT_EQ(hotkey->keys_problem(), core::CoreError::hotkey("cannot reserve Ctrl+B: another program holds the key"));
    // The text is read by a person, who knows the Win key as Super.
    ASSERT_TRUE(hotkey->set_chord(Chord{Key::win, Key::space}));
    EXPECT_EQ(hotkey->keys_problem(), core::CoreError::hotkey("cannot reserve Super+Space: another program holds the key"));

    // The next chord is judged anew: once reserved, nothing is left to say.
    keyboard->hold_keys_elsewhere(std::nullopt);
    // The same Ctrl+B that was refused above, so the difference comes from the keyboard alone.
    ASSERT_TRUE(hotkey->set_chord(Chord{Key::ctrl, Key::ch(U'B')}));
    EXPECT_EQ(hotkey->keys_problem(), std::nullopt);
}

TEST(MacHotkey, StartFailuresAreHotkeyErrorsAndLeaveNoTap) {
    auto keyboard = std::make_shared<os::sim::SimKeyboard>();
    // Each case switches one refusal on and the one before it off, so that every start fails for a
    // single known reason.
    keyboard->refuse_taps(true);
    auto refused = MacHotkey::start(Chord::default_push_to_talk(), keyboard);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              core::CoreError::hotkey("the X server does not let Nolvane watch the keyboard (XInput 2.2 raw key events)"));
    EXPECT_TRUE(refused.error().display().starts_with("hotkey problem: "));

    keyboard->refuse_taps(false);
    keyboard->refuse_run_loops(true);
    auto unattached = MacHotkey::start(Chord::default_push_to_talk(), keyboard);
    ASSERT_FALSE(unattached);
    EXPECT_EQ(unattached.error(), core::CoreError::hotkey("cannot attach the keyboard tap to a run loop"));
    // A start that fails after the tap was asked for must not leave one installed.
    EXPECT_TRUE(keyboard->taps().empty());

    keyboard->refuse_run_loops(false);
    keyboard->hold_keys_elsewhere("another program holds the key");
    auto reserved = MacHotkey::start(Chord::from_str("Ctrl+Alt+Space").value(), keyboard);
    // Taken keys are fatal at the start, unlike in set_chord, which keeps the chord and only
    // remembers the problem.
    ASSERT_FALSE(reserved);
    EXPECT_EQ(reserved.error(),
              core::CoreError::hotkey("cannot reserve Ctrl+Alt+Space: another program holds the key"));
    EXPECT_TRUE(keyboard->taps().empty());
}

// A keyboard whose tap creation throws: the thread dies without a report.
class ThrowingKeyboard final : public os::Keyboard {
public:
    // The exception must be caught on the hotkey thread, because one that leaves a std::thread's
    // function terminates the whole process.
    std::unique_ptr<os::EventTap> create_tap(std::uint64_t, os::TapCallback) override {
        throw std::runtime_error("broken keyboard");
    }
    std::unique_ptr<os::EventSource> create_source() override { return nullptr; }
    std::optional<os::WindowClass> focused_window() override { return std::nullopt; }
};

TEST(MacHotkey, AThreadEndingWithoutAReportIsAnError) {
    core::LogCapture logs;
    // start() waits for the thread's report, so the thread's end has to wake it too, or this call
    // would never return.
    auto hotkey = MacHotkey::start(Chord::default_push_to_talk(), std::make_shared<ThrowingKeyboard>());
    ASSERT_FALSE(hotkey);
    EXPECT_EQ(hotkey.error(), core::CoreError::hotkey("hotkey thread exited early"));
}

}  // namespace
}  // namespace nv::hotkey
