/*
 * Drives the X11 shortcuts against a running X server: xdotool sends real key presses, the
 * shortcut thread calls the handlers, and these note what came in a record that the test thread
 * waits on. The record is the one thing both threads touch, so a mutex guards it. Second
 * connections to the same server play the part of other programs that hold or want the same keys.
 * Since events keep their order, a later press that arrived shows that an earlier one was not
 * delivered.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "desktop_testing.hpp"
#include "nv/core/thread.hpp"
#include "nv/os/global_shortcuts_x11.hpp"
#include "nv/testing/testing.hpp"

// After the test framework, whose names Xlib's macros would replace.
#include <X11/Xlib.h>

namespace nv::os {
namespace {

using namespace std::chrono_literals;

// What the handlers received, as "<name> pressed" and "<name> released", with the thread each
// ran on.
class Received {
public:
    // A call adds one event and one thread name under the same lock, so the two lists stay in
    // step, index for index.
    GlobalShortcuts::Handler handler(std::string name) {
        return [this, name](ShortcutState state) {
            std::lock_guard guard(mutex_);
            events_.push_back(name + (state == ShortcutState::Pressed ? " pressed" : " released"));
            threads_.push_back(core::current_thread_name());
            changed_.notify_all();
        };
    }

    // Waits until `count` events came, at most a few seconds; what came by then.
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // A timeout is not reported as such: the list is then shorter than asked for, and the
        // caller's comparison fails and prints it. Events beyond the count are returned too if
        // they are in by then.
        changed_.wait_for(lock, 5s, [&] { return events_.size() >= count; });
        return events_;
    }

    std::vector<std::string> threads() {
        std::lock_guard guard(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<std::string> threads_;
};

// Returns the exit status of xdotool, 0 when the keys were sent. One call both presses and
// releases, so a registered shortcut yields two events.
int press(const std::string& keys) { return nv::testing::run_program({"xdotool", "key", keys}); }

class X11Shortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_SERVICE("x11");
        auto opened = x11_global_shortcuts();
        // A fatal failure here keeps the test body from running, so the tests can use the pointer
        // without checking it.
        ASSERT_TRUE(opened) << opened.error();
        shortcuts_ = std::move(*opened);
    }

    Accelerator parse(const std::string& text) {
        auto accelerator = shortcuts_->parse(text);
        // ASSERT_TRUE cannot be used in a function that returns a value. A text that fails to
        // parse marks the test as failed, and the test goes on with an empty accelerator.
        EXPECT_TRUE(accelerator) << accelerator.error();
        return accelerator.value_or(Accelerator{});
    }

    std::shared_ptr<GlobalShortcuts> shortcuts_;
    Received received_;
};

TEST_F(X11Shortcuts, APressReachesItsHandlerOnTheShortcutThreadWhateverTheLocks) {
    ASSERT_TRUE(shortcuts_->register_shortcut(parse("Control+Shift+N"), received_.handler("note")));
    ASSERT_TRUE(shortcuts_->register_shortcut(parse("Control+Shift+F9"), received_.handler("meeting")));
    ASSERT_EQ(press("ctrl+shift+n"), 0);
    ASSERT_EQ(press("ctrl+shift+F9"), 0);
    // Caps Lock on: the same shortcut still arrives.
    ASSERT_EQ(press("Caps_Lock"), 0);
    // X matches a grab against the exact modifier state, and Caps Lock adds a modifier of its own;
    // a grab for Control+Shift alone would miss this press.
    ASSERT_EQ(press("ctrl+shift+n"), 0);
    // The lock state belongs to the server, not to this test, so it is switched back for whatever
    // runs next.
    ASSERT_EQ(press("Caps_Lock"), 0);
    // Three shortcut presses give six events; the two Caps Lock presses reach no handler.
    EXPECT_EQ(received_.wait_for(6), (std::vector<std::string>{"note pressed", "note released", "meeting pressed",
                                                                "meeting released", "note pressed", "note released"}));
    for (const auto& thread : received_.threads()) EXPECT_EQ(thread, "nv-shortcut-run");
}

TEST_F(X11Shortcuts, AGrabThatAnotherProgramHoldsIsRefusedAndTheRestStillWork) {
    // To the server a second connection is another client, even from the same process, so its grab
    // conflicts with the one under test.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode m = XKeysymToKeycode(other, XStringToKeysym("m"));
    XGrabKey(other, m, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    // Xlib buffers requests. Without the sync the grab might reach the server after the
    // registration below, which would then succeed.
    XSync(other, False);

    const auto refused = shortcuts_->register_shortcut(parse("Control+Shift+M"), received_.handler("meeting"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "another program holds Control+Shift+M");
    ASSERT_TRUE(shortcuts_->register_shortcut(parse("Control+Shift+S"), received_.handler("snippet")));
    ASSERT_EQ(press("ctrl+shift+s"), 0);
    EXPECT_EQ(received_.wait_for(2), (std::vector<std::string>{"snippet pressed", "snippet released"}));

    // Once the other program lets go, the shortcut can be had.
    XCloseDisplay(other);
    EXPECT_TRUE(shortcuts_->register_shortcut(parse("Control+Shift+M"), received_.handler("meeting")));
}

TEST_F(X11Shortcuts, UnregisteringReleasesEveryGrab) {
    ASSERT_TRUE(shortcuts_->register_shortcut(parse("Control+Shift+N"), received_.handler("note")));
    // A repeat within the same object gets a message of its own, unlike a key held by another
    // program.
    EXPECT_EQ(shortcuts_->register_shortcut(parse("Control+Shift+N"), received_.handler("note")).error(),
              "the shortcut is registered already");
    ASSERT_TRUE(shortcuts_->unregister_all());
    ASSERT_TRUE(shortcuts_->register_shortcut(parse("Control+Shift+S"), received_.handler("snippet")));
    ASSERT_EQ(press("ctrl+shift+n"), 0);
    ASSERT_EQ(press("ctrl+shift+s"), 0);
    // Events arrive in order: by the time the second press is in, the first would have been.
    EXPECT_EQ(received_.wait_for(2), (std::vector<std::string>{"snippet pressed", "snippet released"}));

    // The grab is gone: another client may take it.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const KeyCode n = XKeysymToKeycode(other, XStringToKeysym("n"));
    XGrabKey(other, n, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    XCloseDisplay(other);
}

TEST_F(X11Shortcuts, KeysTheKeyboardLacksCannotBeParsed) {
    // Xvfb's keyboard map has no F13 to F24.
    const auto parsed = shortcuts_->parse("Control+Alt+F13");
    // F13 is a known name that the keyboard map lacks, while Foo below is no key name at all; the
    // two get different messages.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "this keyboard has no F13 key");
    EXPECT_EQ(shortcuts_->parse("Control+Foo").error(), "unknown key 'Foo'");
}

}  // namespace
}  // namespace nv::os
