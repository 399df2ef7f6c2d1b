/*
 * Exercises the X11 keyboard against a live X server: what a tap reports of real, posted and
 * foreign key events, what posted keystrokes and text do to a focused window, and which window
 * counts as focused. RunningTap serves a tap on its own thread, whose callback queues each event
 * in a channel; the test thread takes them out with next() and until(). RealKeyboard plays the
 * user's hands, EntryWindow and KeyWindow the receiving application. The display is shared between
 * the tests, so keys and grabs have to be let go of before the next one starts.
 */
#include <gtest/gtest.h>

// After gtest, whose names the X headers' macros (None, Bool) would break.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "desktop_testing.hpp"
#include "nv/core/channel.hpp"
#include "nv/os/keyboard_x11.hpp"
#include "nv/os/pasteboard_x11.hpp"

namespace nv::os {

// gtest finds PrintTo by argument-dependent lookup, which does not look into the unnamed namespace
// below, so this one stands outside it.
void PrintTo(const WindowClass& window, std::ostream* out) { *out << '"' << window.instance << "\" \"" << window.name << '"'; }

namespace {

using testing::EntryWindow;
using testing::KeyWindow;
using testing::RealKeyboard;

constexpr std::uint64_t kShift = 0x20000, kControl = 0x40000, kAlternate = 0x80000;
// Codes name positions on the keyboard, not symbols: the key with the XKB name AC01 is reported as
// 0, and a key without such a position as -1.
constexpr std::int64_t kCodeA = 0, kCodeB = 11, kCodeV = 9, kCodeSpace = 49, kCodeControl = 59, kCodeShift = 56;
constexpr std::uint64_t kAllKeyEvents = event_mask_bit(EventType::KeyDown) | event_mask_bit(EventType::KeyUp) |
                                        event_mask_bit(EventType::FlagsChanged);
// Bounds the wait for a single event. A sequence may take longer, since each call of next() starts
// a new five seconds.
constexpr auto kWait = std::chrono::seconds(5);

// Builds the event a test expects to see. The default `user_data` of 0 stands for a key that was
// not posted by our source, which is how the tests tell the user's keys from their own.
KeyEvent key(EventType type, std::int64_t code, std::uint64_t flags = 0, std::int64_t user_data = 0) {
    KeyEvent event;
    event.type = type;
    event.keycode = code;
    event.flags = flags;
    event.user_data = user_data;
    return event;
}

// A tap served on a thread of its own, as the hotkey runs it; every event it sees is queued.
class RunningTap {
public:
    using Verdict = std::function<TapAction(const KeyEvent&)>;

    // Returns only when the tap is enabled or has failed. The thread reports through the promise,
    // and get() waits for it, so `loop_` is written before the constructor or the destructor reads
    // it. A combination in `droppable` that cannot be taken ends the thread without running the
    // loop, and refused() then gives the reason.
    RunningTap(std::shared_ptr<Keyboard> keyboard, Verdict verdict, std::vector<KeyCombination> droppable = {}) {
        auto [sender, receiver] = core::unbounded<KeyEvent>();
        events_.emplace(std::move(receiver));
        std::promise<std::optional<std::string>> started;
        auto started_future = started.get_future();
        // The tap is created, attached and run on the same thread because its loop belongs to the
        // thread that attaches it. The lambda is mutable and owns the sender, the verdict and the
        // promise; the callback refers to them, which holds because `tap` is a local that goes
        // before they do.
        thread_ = std::thread([this, keyboard, verdict = std::move(verdict), droppable, sender = std::move(sender),
                               started = std::move(started)]() mutable {
            auto tap = keyboard->create_tap(kAllKeyEvents, [&](const KeyEvent& event) {
                // Queued before the verdict, so events that are dropped show up in the queue too.
                sender.send(event);
                return verdict(event);
            });
            if (!tap) {
                started.set_value("no tap");
                return;
            }
            loop_ = tap->attach_to_current_thread();
            auto refused = tap->set_droppable_keys(droppable);
            tap->enable(true);
            // Sent after enable(), so keys pressed once the constructor is back are seen by the
            // tap.
            started.set_value(refused);
            if (!refused) loop_->run();
        });
        refused_ = started_future.get();
    }

    // Stops the loop from the test's thread and waits for the tap's thread, so nothing the
    // callback refers to is used afterwards. The stop may come before run() has begun; run() then
    // returns at once, which LoopStoppedBeforeItRunsReturnsAtOnce checks. `loop_` is null when
    // there was no tap.
    ~RunningTap() {
        if (loop_) loop_->stop();
        thread_.join();
    }

    const std::optional<std::string>& refused() const { return refused_; }

    // The next event the tap saw; nothing within a few seconds.
    std::optional<KeyEvent> next() {
        auto event = events_->recv_timeout(kWait);
        if (!event) return std::nullopt;
        return *event;
    }

    // Every event up to and including the first that matches.
    std::vector<KeyEvent> until(const std::function<bool(const KeyEvent&)>& last) {
        // An event that fails to come ends the list after the timeout instead of hanging the test,
        // and the comparison then shows how far the sequence got. Events behind the match stay
        // queued for the next call.
        std::vector<KeyEvent> seen;
        while (auto event = next()) {
            seen.push_back(*event);
            if (last(*event)) break;
        }
        return seen;
    }

private:
    std::optional<core::Receiver<KeyEvent>> events_;
    std::shared_ptr<RunLoop> loop_;
    std::optional<std::string> refused_;
    std::thread thread_;
};

TapAction pass(const KeyEvent&) { return TapAction::Pass; }

TEST(X11Keyboard, TapSeesRealKeysByPositionWithModifierFlags) {
    NV_REQUIRE_SERVICE("x11");
    auto keyboard = x11_keyboard();
    ASSERT_TRUE(keyboard) << keyboard.error();
    auto real = RealKeyboard::open();
    ASSERT_TRUE(real);
    RunningTap tap(*keyboard, pass);

    real->press("LCTL");
    real->press("RTSH");
    real->tap("AC01");
    real->release("RTSH");
    real->tap("KP1");  // no ANSI position
    real->release("LCTL");
    // A FlagsChanged event carries the flags as they are after the change: pressing Control gives
    // kControl, letting go of the right Shift (60) goes back from kControl | kShift to kControl.
    // Only the final release of Control has its key code with flags 0, so the first press does not
    // end the wait.
    EXPECT_EQ(tap.until([](const KeyEvent& event) { return event.keycode == kCodeControl && event.flags == 0; }),
              (std::vector{
                  key(EventType::FlagsChanged, kCodeControl, kControl),
                  key(EventType::FlagsChanged, 60, kControl | kShift),
                  key(EventType::KeyDown, kCodeA, kControl | kShift),
                  key(EventType::KeyUp, kCodeA, kControl | kShift),
                  key(EventType::FlagsChanged, 60, kControl),
                  key(EventType::KeyDown, -1, kControl),
                  key(EventType::KeyUp, -1, kControl),
                  key(EventType::FlagsChanged, kCodeControl, 0),
              }));
}

TEST(X11Keyboard, PostedKeysComeBackWithTheirUserDataAndOtherProgramsKeysWithout) {
    NV_REQUIRE_SERVICE("x11");
    auto keyboard = x11_keyboard();
    ASSERT_TRUE(keyboard) << keyboard.error();
    RunningTap tap(*keyboard, pass);
    auto source = (*keyboard)->create_source();
    ASSERT_TRUE(source);

    auto down = source->create_key_event(kCodeB, true);
    auto up = source->create_key_event(kCodeB, false);
    ASSERT_TRUE(down && up);
    // A fresh event has no flags and no user data. A code of -1, the one the tap reports for keys
    // without a position, cannot be turned into an event.
    EXPECT_EQ(*down, key(EventType::KeyDown, kCodeB));
    EXPECT_EQ(source->create_key_event(-1, true), std::nullopt);
    // Both events need the mark and the flags. The flags make the source press Shift before the
    // key and let go of it after, and those Shift events bear the same user data as the key
    // itself.
    down->user_data = up->user_data = 0x4E6F6C76616E;
    down->flags = up->flags = kShift;
    source->post(*down);
    source->post(*up);
    EXPECT_EQ(tap.until([](const KeyEvent& event) { return event.type == EventType::FlagsChanged && event.flags == 0; }),
              (std::vector{
                  key(EventType::FlagsChanged, kCodeShift, kShift, 0x4E6F6C76616E),
                  key(EventType::KeyDown, kCodeB, kShift, 0x4E6F6C76616E),
                  key(EventType::KeyUp, kCodeB, kShift, 0x4E6F6C76616E),
                  key(EventType::FlagsChanged, kCodeShift, 0, 0x4E6F6C76616E),
              }));

    // The same key through XTest from another program is not ours.
    Display* other = XOpenDisplay(nullptr);
    const KeyCode b = XKeysymToKeycode(other, 'b');
    XTestFakeKeyEvent(other, b, True, CurrentTime);
    XTestFakeKeyEvent(other, b, False, CurrentTime);
    XSync(other, False);
    XCloseDisplay(other);
    // Continues in the same queue where the first until() stopped, at the release of Shift. A
    // leftover posted event would come first here and break the comparison.
    EXPECT_EQ(tap.until([](const KeyEvent& event) { return event.type == EventType::KeyUp; }),
              (std::vector{key(EventType::KeyDown, kCodeB), key(EventType::KeyUp, kCodeB)}));
}

TEST(X11Keyboard, DroppableKeyReachesTheApplicationOnlyWhenTheCallbackLetsItGo) {
    NV_REQUIRE_SERVICE("x11");
    auto keyboard = x11_keyboard();
    ASSERT_TRUE(keyboard) << keyboard.error();
    auto real = RealKeyboard::open();
    auto window = EntryWindow::open();
    ASSERT_TRUE(real && window);
    // Atomic because the tap's thread reads it while the test changes it. Declared before `tap`,
    // so it is destroyed after the thread that uses it has ended.
    std::atomic<bool> drop{true};
    // The verdict says Drop for A with or without Shift. Only the combination in the droppable
    // list is held back, so for a plain A the answer has no effect.
    RunningTap tap(*keyboard, [&](const KeyEvent& event) {
        return event.keycode == kCodeA && drop ? TapAction::Drop : TapAction::Pass;
    }, {{kCodeA, kShift}});
    ASSERT_EQ(tap.refused(), std::nullopt);

    const auto shift_a = [&] {
        real->press("LFSH");
        real->tap("AC01");
        real->release("LFSH");
    };
    shift_a();
    real->tap("AB05");  // b: not held back
    // Text arrives in order, so "b" alone shows that the Shift+A before it was dropped. Waiting
    // here also keeps `drop` from changing while that first chord is still under way.
    ASSERT_TRUE(window->wait_for_text([](const std::string& text) { return text == "b"; })) << window->text();
    real->tap("AC01");  // without Shift the key is not taken from the application
    drop = false;
    shift_a();
    // Letter by letter: "b" from before, "a" from the key without Shift, "A" from the chord that
    // the callback now lets go.
    ASSERT_TRUE(window->wait_for_text([](const std::string& text) { return text == "baA"; })) << window->text();
}

TEST(X11Keyboard, AKeyAnotherProgramHoldsIsRefused) {
    NV_REQUIRE_SERVICE("x11");
    auto keyboard = x11_keyboard();
    ASSERT_TRUE(keyboard) << keyboard.error();
    Display* other = XOpenDisplay(nullptr);
    const KeyCode space = XKeysymToKeycode(other, XK_space);
    XGrabKey(other, space, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    // The grab has to be in the server before our keyboard asks for the same key, and requests on
    // different connections have no order between them. XSync waits until the server has handled
    // it.
    XSync(other, False);
    {
        RunningTap tap(*keyboard, pass, {{kCodeSpace, kControl | kAlternate}});
        EXPECT_EQ(tap.refused(), "another program holds the key");
    }
    // A passive grab ends with the connection that made it, so the same combination can be taken
    // afterwards.
    XCloseDisplay(other);
    RunningTap tap(*keyboard, pass, {{kCodeSpace, kControl | kAlternate}});
    EXPECT_EQ(tap.refused(), std::nullopt);
}

// Key codes that have no symbols, as the keyboard's mapping shows them to another program.
int keycodes_without_symbols() {
    // A connection of its own reads the mapping from the server, so the count is what other
    // programs see and not what our keyboard remembers.
    Display* display = XOpenDisplay(nullptr);
    XkbDescPtr xkb = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
    int count = 0;
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
        count += XkbKeyNumSyms(xkb, keycode) == 0;
    }
    XkbFreeKeyboard(xkb, 0, True);
    XCloseDisplay(display);
    return count;
}

TEST(X11Keyboard, TypesAnyTextAndPutsSpareKeysBack) {
    NV_REQUIRE_SERVICE("x11");
    auto window = EntryWindow::open();
    ASSERT_TRUE(window);
    // Counted before the keyboard exists, as the number to which the mapping must return.
    const int spare_before = keycodes_without_symbols();
    const std::string text = "Grüße, naïve café: 3€ ☕ 𝄞 Ωmega!";
    {
        // The inner scope ends the keyboard's life before the last count. While it lives,
        // characters the layout lacks occupy key codes that had no symbols; its end gives them
        // back.
        auto keyboard = x11_keyboard();
        ASSERT_TRUE(keyboard);
        auto source = (*keyboard)->create_source();
        // Down and up carry the characters, as the text inserter posts them; only the down types.
        const std::u16string units = u"Grüße, naïve café: 3€ ☕ 𝄞 Ωmega!";
        for (const bool down : {true, false}) {
            auto event = source->create_key_event(kCodeA, down);
            // The whole string travels on one event and takes the place of the key, so no "a" is
            // typed for kCodeA. The 𝄞 needs two UTF-16 units, a surrogate pair that has to be
            // joined into one character.
            event->unicode = units;
            source->post(*event);
        }
        // Waits for the text before counting, since the spare keys are in use only once typing has
        // begun.
        EXPECT_TRUE(window->wait_for_text([&](const std::string& typed) { return typed == text; }))
            << window->text();
        EXPECT_LT(keycodes_without_symbols(), spare_before);
    }
    EXPECT_EQ(keycodes_without_symbols(), spare_before);
}

TEST(X11Keyboard, CommandVPastesWithControl) {
    NV_REQUIRE_SERVICE("x11");
    auto window = EntryWindow::open();
    ASSERT_TRUE(window);
    auto keyboard = x11_keyboard();
    auto pasteboard = x11_pasteboard();
    ASSERT_TRUE(keyboard && pasteboard);
    (*pasteboard)->clear_contents();
    (*pasteboard)->set_string("pasted text", kPlainTextType);
    auto source = (*keyboard)->create_source();
    for (const bool down : {true, false}) {
        auto event = source->create_key_event(kCodeV, down);
        // The window receives this flag as Control, the same translation that kControlV expects
        // below.
        event->flags = 0x100000;
        source->post(*event);
    }
    // The owner of an X selection hands its data over when asked, so `pasteboard` has to live
    // until the window has pasted.
    EXPECT_TRUE(window->wait_for_text([](const std::string& text) { return text == "pasted text"; }))
        << window->text();
}

// A dictation chord held on the keyboard as the hotkey holds it: its keys by XKB name in the
// order they go down, and the key the tap grabs, whose press completing the chord it drops.
struct HeldChord {
    const char* name;
    std::vector<std::string> keys;
    // Empty for a chord of modifiers alone, which the tap only watches. Otherwise the code of the
    // last key in `keys`, with the flags of those before it.
    std::optional<KeyCombination> grabbed;
};

// A key posted with flags, or text typed, and the presses that must reach the focused window.
struct Keystroke {
    const char* name;
    std::int64_t keycode;
    std::uint64_t flags;
    // Empty when the key itself is meant. Text here replaces the key, and `keycode` then does not
    // show in `received`.
    std::u16string typed;
    // Each press as its unshifted symbol and the modifiers in force: "H" is XK_h with ShiftMask.
    std::vector<KeyWindow::Press> received;
};

// Keys the user still holds when the keystroke is posted are let go of, one `gap` apart: those
// after the first (a held chord let go of), or all of them (a chord pressed to stop).
enum class Posted { AfterTheFirstRelease, WhileAllAreHeld };

// Keys held this long are let go of only once the keystroke has arrived.
constexpr auto kPastTheBound = std::chrono::milliseconds::max();

// One run of the held-keys test. `chord` and `keystroke` point at the constants below and are not
// owned; `release_order` holds the chord's keys in the order they come up.
struct HeldKeysCase {
    const HeldChord* chord;
    std::vector<std::string> release_order;
    Posted posted;
    std::chrono::milliseconds gap;
    const Keystroke* keystroke;
};

void PrintTo(const HeldKeysCase& c, std::ostream* out) {
    *out << c.chord->name << ", let go of";
    for (const auto& key : c.release_order) *out << ' ' << key;
    *out << (c.posted == Posted::AfterTheFirstRelease ? ", posted after the first" : ", posted while held");
    // The sentinel is the largest duration there is, so it is put into words rather than printed
    // as a number.
    if (c.gap == kPastTheBound) {
        *out << ", the rest held past the wait";
    } else {
        *out << ", " << c.gap.count() << " ms apart";
    }
    *out << ": " << c.keystroke->name;
}

const HeldChord kControlAlt{"Ctrl+Alt", {"LCTL", "LALT"}, std::nullopt};
const HeldChord kShiftF9{"Shift+F9", {"LFSH", "FK09"}, KeyCombination{101, kShift}};
const HeldChord kControlShiftA{"Ctrl+Shift+A", {"LCTL", "LFSH", "AC01"}, KeyCombination{kCodeA, kControl | kShift}};

const Keystroke kControlV{"Ctrl+V", kCodeV, 0x100000, {}, {{XK_v, ControlMask}}};
const Keystroke kControlShiftV{"Ctrl+Shift+V", kCodeV, 0x100000 | kShift, {}, {{XK_v, ControlMask | ShiftMask}}};
const Keystroke kShiftInsert{"Shift+Insert", 114, kShift, {}, {{XK_Insert, ShiftMask}}};
const Keystroke kTypedText{"typed text", kCodeA, 0, u"Hi", {{XK_h, ShiftMask}, {XK_i, 0}}};

// Every release order of every chord, posted in both ways, with gaps from none to 300 ms and
// each keystroke in turn; then keys held past the wait.
std::vector<HeldKeysCase> held_keys_cases() {
    const std::array gaps{0, 40, 150, 300};
    const std::array keystrokes{&kControlV, &kTypedText, &kControlShiftV, &kShiftInsert};
    std::vector<HeldKeysCase> cases;
    std::size_t turn = 0;
    for (const HeldChord* chord : {&kControlAlt, &kShiftF9, &kControlShiftA}) {
        std::vector<std::string> order = chord->keys;
        // next_permutation stops after the last order in sorting sequence, so it has to start from
        // the first. From {"LCTL", "LALT"} as listed it would end at once and leave out the other
        // order.
        std::sort(order.begin(), order.end());
        do {
            for (const Posted posted : {Posted::AfterTheFirstRelease, Posted::WhileAllAreHeld}) {
                // The gap changes every turn, and the extra turn / 4 shifts the keystrokes by one
                // after each round of gaps. Turns 0, 4, 8 and 12 have no gap and take Ctrl+V,
                // typed text, Ctrl+Shift+V and Shift+Insert, so 16 turns cover each pairing. The
                // ten release orders posted in two ways make 20.
                cases.push_back({chord, order, posted, std::chrono::milliseconds(gaps[turn % gaps.size()]),
                                 keystrokes[(turn + turn / gaps.size()) % keystrokes.size()]});
                ++turn;
            }
        } while (std::next_permutation(order.begin(), order.end()));
    }
    cases.push_back({&kControlAlt, {"LCTL", "LALT"}, Posted::AfterTheFirstRelease, kPastTheBound, &kControlV});
    cases.push_back({&kShiftF9, {"LFSH", "FK09"}, Posted::AfterTheFirstRelease, kPastTheBound, &kControlShiftV});
    cases.push_back({&kControlShiftA, {"AC01", "LCTL", "LFSH"}, Posted::AfterTheFirstRelease, kPastTheBound,
                     &kTypedText});
    return cases;
}

TEST(X11Keyboard, PostedKeysReachTheWindowWithExactlyTheirFlagsWhateverTheUserStillHolds) {
    NV_REQUIRE_SERVICE("x11");
    auto keyboard = x11_keyboard();
    ASSERT_TRUE(keyboard) << keyboard.error();
    auto real = RealKeyboard::open();
    auto window = KeyWindow::open("", "", 0);
    ASSERT_TRUE(real && window);
    auto source = (*keyboard)->create_source();
    ASSERT_TRUE(source);

    for (const HeldKeysCase& c : held_keys_cases()) {
        SCOPED_TRACE(::testing::PrintToString(c));
        std::vector<KeyCombination> grabbed;
        if (c.chord->grabbed) grabbed.push_back(*c.chord->grabbed);
        RunningTap tap(*keyboard, [&](const KeyEvent& event) {
            // Only the user's own press of the grabbed key is dropped. Without the check on
            // `user_data`, a posted key with the same code would be dropped too: typed text is
            // posted on kCodeA, the key that Ctrl+Shift+A grabs.
            const bool completes = c.chord->grabbed && event.type == EventType::KeyDown &&
                                   event.keycode == c.chord->grabbed->keycode && event.user_data == 0;
            return completes ? TapAction::Drop : TapAction::Pass;
        }, grabbed);
        ASSERT_EQ(tap.refused(), std::nullopt);
        // The window is kept for the whole loop and its list of presses grows, so each case looks
        // only at what comes after this count.
        const std::size_t before = window->presses().size();

        std::vector<KeyEvent> keystroke;
        // Built before any key goes down, so an ASSERT that returns here leaves no key held and no
        // thread unjoined.
        for (const bool down : {true, false}) {
            auto event = source->create_key_event(c.keystroke->keycode, down);
            ASSERT_TRUE(event);
            event->flags = c.keystroke->flags;
            event->unicode = c.keystroke->typed;
            event->user_data = 0x4E6F6C76616E;
            keystroke.push_back(*event);
        }

        for (const auto& key : c.chord->keys) real->press(key);
        std::size_t first_left = 0;
        // `first_left` is the index of the first key still down: 1 after this release, 0 when the
        // keystroke is posted with the whole chord held.
        if (c.posted == Posted::AfterTheFirstRelease) real->release(c.release_order[first_left++]);
        // Lets go of the rest while the test's thread posts. With three keys and a gap of 40 ms,
        // the two left after the first release come up at about 40 and 80 ms. The sentinel returns
        // at once and is never slept on.
        std::thread letting_go([&] {
            if (c.gap == kPastTheBound) return;
            for (std::size_t i = first_left; i < c.release_order.size(); ++i) {
                std::this_thread::sleep_for(c.gap);
                real->release(c.release_order[i]);
            }
        });
        for (const auto& event : keystroke) source->post(event);
        EXPECT_EQ(testing::keys_down().xtest, std::vector<std::string>{}) << "XTest holds a key nobody lets go of";
        // Joined before the test's thread uses `real` again, so the two never press and release at
        // the same time.
        letting_go.join();
        if (c.gap == kPastTheBound) {
            // EXPECT and not ASSERT: the keys still held must come up even when the keystroke has
            // not arrived, or they would disturb the next case.
            EXPECT_TRUE(window->wait_for_presses(before + c.keystroke->received.size()));
            for (std::size_t i = first_left; i < c.release_order.size(); ++i) real->release(c.release_order[i]);
        }

        // A key typed last shows that everything before it has arrived, and that nothing is held.
        real->tap("AB05");
        std::vector<KeyWindow::Press> expected = c.keystroke->received;
        expected.push_back({XK_b, 0});
        EXPECT_TRUE(window->wait_for_presses(before + expected.size()))
            << ::testing::PrintToString(window->presses());
        const auto presses = window->presses();
        // Compares the exact list, so a press too many counts as much as a missing one. Neither
        // the modifiers held nor the grabbed key that was dropped may appear in it.
        EXPECT_EQ(std::vector(presses.begin() + static_cast<std::ptrdiff_t>(before), presses.end()), expected);
        EXPECT_EQ(testing::keys_down(), testing::KeysDown{});

        // Keys let go of within the wait are the user's own doing: every one came up before the
        // keystroke went out, and none was let go of for them.
        if (c.gap == kPastTheBound) continue;
        auto seen = tap.until([](const KeyEvent& event) { return event.keycode == kCodeB; });
        ASSERT_FALSE(seen.empty());
        // The last event is the closing B, which is the user's own and would otherwise count as a
        // key handled after the keystroke.
        seen.pop_back();
        // One past the last of the user's events, against the index of the first posted one. Three
        // user events followed by posted ones give 3 and 3; a user event after the first posted
        // one makes `users` the larger.
        const auto users = std::find_if(seen.rbegin(), seen.rend(), [](const KeyEvent& event) {
            return event.user_data == 0;
        }).base() - seen.begin();
        const auto before_posted = std::find_if(seen.begin(), seen.end(), [](const KeyEvent& event) {
            return event.user_data != 0;
        }) - seen.begin();
        EXPECT_EQ(users, before_posted) << "the keystroke went out while the user held keys";
    }
}

TEST(X11Keyboard, TheFocusedWindowIsNamedByItsClass) {
    NV_REQUIRE_SERVICE("x11");
    auto keyboard = x11_keyboard();
    ASSERT_TRUE(keyboard) << keyboard.error();
    const WindowClass terminal{"gnome-terminal-server", "Gnome-terminal"};
    // The class has to be found whether the window itself has the focus, a child of it has, or it
    // sits inside a frame.
    for (const auto layout : {KeyWindow::Layout::Plain, KeyWindow::Layout::FocusedChild, KeyWindow::Layout::InFrame}) {
        SCOPED_TRACE(static_cast<int>(layout));
        auto window = KeyWindow::open(terminal.instance, terminal.name, 0, layout);
        ASSERT_TRUE(window);
        EXPECT_EQ((*keyboard)->focused_window(), terminal);
    }
    // A window without a class, and no window manager to name an active one.
    auto nameless = KeyWindow::open("", "", 0);
    ASSERT_TRUE(nameless);
    EXPECT_EQ((*keyboard)->focused_window(), std::nullopt);
}

TEST(X11Keyboard, WithoutAFocusedWindowTheWindowManagersActiveOneCounts) {
    NV_REQUIRE_SERVICE("x11");
    auto keyboard = x11_keyboard();
    ASSERT_TRUE(keyboard) << keyboard.error();
    auto window = KeyWindow::open("kitty", "kitty", 0);
    ASSERT_TRUE(window);
    Display* wm = XOpenDisplay(nullptr);
    ASSERT_TRUE(wm);
    const Window root = DefaultRootWindow(wm);
    const Atom active = XInternAtom(wm, "_NET_ACTIVE_WINDOW", False);
    // With PointerRoot no window holds the focus itself, and the keys go by where the pointer is.
    XSetInputFocus(wm, PointerRoot, RevertToPointerRoot, CurrentTime);
    // The pointer rests on the root window, outside every window.
    XWarpPointer(wm, None, root, 0, 0, 0, 0, 1000, 700);
    // The keyboard asks over its own connection, so the server must have handled these changes
    // before the question.
    XSync(wm, False);
    EXPECT_EQ((*keyboard)->focused_window(), std::nullopt);

    const Window client = window->window();
    // Xlib takes data of format 32 as an array of long, whatever the size of a long. A Window is
    // an unsigned long, so its address can be passed as it is.
    XChangeProperty(wm, root, active, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&client),
                    1);
    XSync(wm, False);
    EXPECT_EQ((*keyboard)->focused_window(), (WindowClass{"kitty", "kitty"}));

    // Focus that follows the pointer: the window under it.
    XDeleteProperty(wm, root, active);
    // The property has gone first, so the answer can come only from the window under the pointer.
    XWarpPointer(wm, None, root, 0, 0, 0, 0, 10, 10);
    XSync(wm, False);
    EXPECT_EQ((*keyboard)->focused_window(), (WindowClass{"kitty", "kitty"}));
    XCloseDisplay(wm);
}

TEST(X11Keyboard, LoopStoppedBeforeItRunsReturnsAtOnce) {
    NV_REQUIRE_SERVICE("x11");
    auto keyboard = x11_keyboard();
    ASSERT_TRUE(keyboard) << keyboard.error();
    auto tap = (*keyboard)->create_tap(kAllKeyEvents, pass);
    ASSERT_TRUE(tap);
    auto loop = tap->attach_to_current_thread();
    ASSERT_TRUE(loop);
    // Attaching again on the same thread gives the loop already there, not a second one.
    EXPECT_EQ(tap->attach_to_current_thread(), loop);
    loop->stop();
    // A stop that got lost would show as a test that hangs here.
    loop->run();
    tap.reset();
    loop->run();  // the tap is gone: nothing to serve
}

TEST(X11Keyboard, NoDisplayIsAnError) {
    // Needs no X server, so it runs without the service the other tests require.
    auto keyboard = x11_keyboard(":4711");
    ASSERT_FALSE(keyboard);
    EXPECT_EQ(keyboard.error(), "cannot open the X display :4711");
}

}  // namespace
}  // namespace nv::os
