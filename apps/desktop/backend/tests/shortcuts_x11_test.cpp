#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop_testing.hpp"
#include "nv/app/shortcuts.hpp"
#include "nv/os/global_shortcuts_x11.hpp"
#include "state_fixture.hpp"

// After the test framework, whose names Xlib's macros would replace.
#include <X11/Xlib.h>

namespace nv::app::shortcuts {
namespace {

using namespace std::chrono_literals;
using testing::StateFixture;

// Waits until the pages were sent this many "open-page" events; the limit is there only for a
// key press that never arrives, and leaves room for a build many times slower.
std::vector<std::string> open_pages(StateFixture& fixture, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto pages = fixture.emitted("open-page");
    while (pages.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        pages = fixture.emitted("open-page");
    }
    return pages;
}

// Waits for the worker's event, within the same generous limit.
bool worker_reports(const core::Receiver<core::CoreEvent>& events, const core::CoreEvent& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (auto event = events.recv_deadline(deadline)) {
        if (*event == wanted) return true;
    }
    return false;
}

int press(const std::string& keys) { return nv::testing::run_program({"xdotool", "key", keys}); }

TEST(ShortcutsOnX11, KeyPressesOpenPagesAndToggleMeetingsAndTakenKeysAreReported) {
    NV_REQUIRE_SERVICE("x11");
    auto service = os::x11_global_shortcuts();
    ASSERT_TRUE(service) << service.error();
    StateFixture fixture({.global_shortcuts = *service});

    // Another program holds the meeting shortcut's keys.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XStringToKeysym("m")), ControlMask | ShiftMask, DefaultRootWindow(other),
             False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    register_all(fixture.app, core::Shortcuts{});
    EXPECT_EQ(fixture.state->shortcut_problems.get(),
              std::vector<std::string>{"Ctrl+Shift+M is already used by another program. Pick a different shortcut."});

    ASSERT_EQ(press("ctrl+shift+n"), 0);
    ASSERT_EQ(press("ctrl+shift+s"), 0);
    EXPECT_EQ(open_pages(fixture, 2), (std::vector<std::string>{R"({"page":"notes","intent":"new-note"})",
                                                                 R"({"page":"snippets","intent":"new-snippet"})"}));
    EXPECT_TRUE(fixture.shell.window("main")->visible);

    // Once the keys are free, registering again takes them; the meeting shortcut toggles.
    XCloseDisplay(other);
    register_all(fixture.app, core::Shortcuts{});
    EXPECT_TRUE(fixture.state->shortcut_problems.get().empty());
    const auto events = fixture.state->dictation.events();
    ASSERT_EQ(press("ctrl+shift+m"), 0);
    ASSERT_TRUE(worker_reports(events, core::event::State{core::DictationState::Meeting}));
    // The event bridge keeps this mirror in the application; here the test does.
    fixture.state->state.set(core::DictationState::Meeting);
    ASSERT_EQ(press("ctrl+shift+m"), 0);
    ASSERT_TRUE(worker_reports(events, core::event::State{core::DictationState::Idle}));
    const auto meetings = fixture.state->store->meetings().value();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0].title, "Meeting");
    EXPECT_EQ(meetings[0].status, store::MeetingStatus::Done);
}

TEST(ShortcutsOnX11, AKeyTheKeyboardLacksIsAProblemNotACrash) {
    NV_REQUIRE_SERVICE("x11");
    auto service = os::x11_global_shortcuts();
    ASSERT_TRUE(service) << service.error();
    StateFixture fixture({.global_shortcuts = *service});
    core::Shortcuts shortcuts;
    shortcuts.meeting = "Ctrl+Alt+F13";
    register_all(fixture.app, shortcuts);
    EXPECT_EQ(fixture.state->shortcut_problems.get(),
              std::vector<std::string>{"\"Ctrl+Alt+F13\" is not a usable shortcut (this keyboard has no F13 key)"});
}

}  // namespace
}  // namespace nv::app::shortcuts
