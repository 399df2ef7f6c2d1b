// The hotkey on a real X display, driven by a keyboard that looks real to X, with a focused
// text entry standing for the application that must not see the chord's keys.

#include <gtest/gtest.h>

#include <chrono>

#include "desktop_testing.hpp"
#include "nv/hotkey/macos_impl.hpp"
#include "nv/os/keyboard_x11.hpp"

// After gtest, whose names the X headers' macros (None, Bool) would break.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace nv::hotkey {
namespace {

using namespace std::chrono_literals;
using core::Chord;
using core::HotkeyEvent;

class HotkeyOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_SERVICE("x11");
        window_ = os::testing::EntryWindow::open();
        real_ = os::testing::RealKeyboard::open();
        auto keyboard = os::x11_keyboard();
        ASSERT_TRUE(window_ && real_ && keyboard);
        keyboard_ = *keyboard;
    }

    // The hotkey's events until none comes for a moment.
    static std::vector<HotkeyEvent> drain(const MacHotkey& hotkey) {
        std::vector<HotkeyEvent> events;
        while (auto event = hotkey.events().recv_timeout(events.empty() ? 5s : 300ms)) events.push_back(*event);
        return events;
    }

    // Types a letter and waits until the entry holds `expected`: everything typed before it has
    // then been handled too.
    void type_mark_and_expect(const char* key, const std::string& expected) {
        real_->tap(key);
        EXPECT_TRUE(window_->wait_for_text([&](const std::string& text) { return text == expected; }))
            << window_->text();
    }

    std::unique_ptr<os::testing::EntryWindow> window_;
    std::unique_ptr<os::testing::RealKeyboard> real_;
    std::shared_ptr<os::Keyboard> keyboard_;
};

TEST_F(HotkeyOnX11, ChordKeysAreSwallowedAndFollowAChordChange) {
    auto hotkey = MacHotkey::start(Chord::from_str("Shift+Space").value(), keyboard_);
    ASSERT_TRUE(hotkey) << hotkey.error().display();

    const auto shifted = [&](const char* key) {
        real_->press("LFSH");
        real_->tap(key);
        real_->release("LFSH");
    };
    shifted("SPCE");
    EXPECT_EQ(drain(*hotkey), (std::vector{HotkeyEvent::Pressed, HotkeyEvent::Released}));
    type_mark_and_expect("AB05", "b");

    ASSERT_TRUE(hotkey->set_chord(Chord::from_str("Shift+M").value()));
    shifted("AB07");
    EXPECT_EQ(drain(*hotkey), (std::vector{HotkeyEvent::Pressed, HotkeyEvent::Released}));
    shifted("SPCE");  // no longer the chord: the application gets its space
    type_mark_and_expect("AB05", "b b");
}

TEST_F(HotkeyOnX11, OurOwnKeystrokesNeverBreakAHeldChord) {
    auto hotkey = MacHotkey::start(Chord::default_push_to_talk(), keyboard_);
    ASSERT_TRUE(hotkey);
    real_->press("LCTL");
    real_->press("LALT");
    auto source = keyboard_->create_source();
    for (const bool down : {true, false}) {
        auto event = source->create_key_event(46, down);  // M
        event->user_data = kSyntheticEventMarker;
        source->post(*event);
    }
    EXPECT_EQ(drain(*hotkey), std::vector{HotkeyEvent::Pressed});

    // The same key from another program's XTest breaks it.
    Display* other = XOpenDisplay(nullptr);
    const KeyCode m = XKeysymToKeycode(other, XK_m);
    XTestFakeKeyEvent(other, m, True, CurrentTime);
    XTestFakeKeyEvent(other, m, False, CurrentTime);
    XSync(other, False);
    XCloseDisplay(other);
    EXPECT_EQ(drain(*hotkey), std::vector{HotkeyEvent::Cancel});
    real_->release("LALT");
    real_->release("LCTL");
}

TEST_F(HotkeyOnX11, AChordAnotherProgramHoldsCannotStart) {
    Display* other = XOpenDisplay(nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_space), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    auto hotkey = MacHotkey::start(Chord::from_str("Ctrl+Alt+Space").value(), keyboard_);
    XCloseDisplay(other);
    ASSERT_FALSE(hotkey);
    EXPECT_EQ(hotkey.error().display(),
              "hotkey problem: cannot reserve Ctrl+Alt+Space: another program holds the key");
}

}  // namespace
}  // namespace nv::hotkey
