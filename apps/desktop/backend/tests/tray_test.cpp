/*
 * Drives the tray icon and the main window through a simulated shell. The fixture creates a hidden
 * main window, sets up its close handling and builds the tray. The tests then send menu choices,
 * tray events or close requests into the shell, and read back the window's state, the recorded
 * window calls or the exit requests. Each test gets its own fixture, so nothing recorded in one is
 * seen by another.
 */
#include <gtest/gtest.h>

#include "nv/app/app.hpp"
#include "nv/app/tray.hpp"
#include "nv/os/sim/shell.hpp"

namespace nv::app {
namespace {

using os::ButtonState;
using os::MouseButton;
using os::TrayEvent;

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        os::WindowOptions main;
        main.label = "main";
        main.visible = false;
        ASSERT_TRUE(shell.create_window(main));
        tray::keep_main_window(app);
        ASSERT_TRUE(tray::build(app, {}));
    }

    bool shown() const {
        const auto w = shell.window("main");
        return w && w->visible && !w->minimized && w->focused;
    }

    os::sim::SimShell shell;
    // Declared after shell because members are built in order and app is constructed from it.
    App app{shell, {}};
};

TEST_F(TrayTest, HasTheMenuIdAndTooltip) {
    const auto tray = shell.tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->id, "main-tray");
    EXPECT_EQ(tray->tooltip, "Nolvane");
    EXPECT_FALSE(tray->menu_on_left_click);
    ASSERT_EQ(tray->menu.size(), 3u);
    EXPECT_EQ(tray->menu[0].id, "open");
    EXPECT_EQ(tray->menu[0].text, "Open Nolvane");
    EXPECT_TRUE(tray->menu[1].is_separator());
    EXPECT_EQ(tray->menu[2].id, "quit");
    EXPECT_EQ(tray->menu[2].text, "Quit");
}

TEST_F(TrayTest, OpenShowsUnminimisesAndFocusesTheMainWindow) {
    ASSERT_FALSE(shown());
    shell.choose_tray_item("open");
    EXPECT_TRUE(shown());
    const auto calls = shell.window_calls();
    // Only the tail of the list is compared, so calls recorded earlier do not matter, but the
    // order of these three does.
    const std::vector<std::string> last(calls.end() - 3, calls.end());
    EXPECT_EQ(last, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
}

TEST_F(TrayTest, QuitAsksToExitWithZeroAndOtherItemsDoNothing) {
    shell.choose_tray_item("elsewhere");
    EXPECT_TRUE(shell.exit_requests().empty());
    shell.choose_tray_item("quit");
    // Comparing the whole list also proves that "elsewhere" added nothing and that quitting asks
    // once, with the code 0 and not an empty code.
    EXPECT_EQ(shell.exit_requests(), (std::vector<std::optional<int>>{0}));
}

TEST_F(TrayTest, OnlyTheReleaseOfALeftOrMiddleClickShowsTheWindow) {
    // Each event differs from an accepted one in a single field: the first two in the button
    // state, the third in the button, the last two in the kind.
    const TrayEvent ignored[] = {
        {TrayEvent::Kind::click, MouseButton::left, ButtonState::down},
        {TrayEvent::Kind::click, MouseButton::middle, ButtonState::down},
        {TrayEvent::Kind::click, MouseButton::right, ButtonState::up},
        {TrayEvent::Kind::double_click, MouseButton::left, ButtonState::up},
        {TrayEvent::Kind::enter, MouseButton::left, ButtonState::up},
    };
    for (const TrayEvent& event : ignored) shell.tray_event(event);
    EXPECT_FALSE(shown());
    for (const MouseButton button : {MouseButton::left, MouseButton::middle}) {
        // Closing hides the window again, so the middle button cannot pass on what the left one
        // did.
        shell.request_close("main");
        ASSERT_FALSE(shown());
        shell.tray_event({TrayEvent::Kind::click, button, ButtonState::up});
        EXPECT_TRUE(shown()) << (button == MouseButton::left ? "left" : "middle");
    }
}

TEST_F(TrayTest, ClosingTheMainWindowHidesIt) {
    show_main_window(app);
    shell.request_close("main");
    const auto main = shell.window("main");
    ASSERT_TRUE(main) << "the window stays";
    EXPECT_FALSE(main->visible);
    shell.choose_tray_item("open");
    EXPECT_TRUE(shown());
}

TEST(ShowMainWindow, GoesOnPastFailuresAndWithoutAWindow) {
    os::sim::SimShell shell;
    App app{shell, {}};
    show_main_window(app);  // no window: nothing happens
    EXPECT_TRUE(shell.window_calls().empty());
    os::WindowOptions main;
    main.label = "main";
    ASSERT_TRUE(shell.create_window(main));
    // With the window's operations failing, the three calls must still all be recorded: an error
    // in one does not stop the next.
    shell.fail_window_operations("main", "the window system refused");
    show_main_window(app);
    const auto calls = shell.window_calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
}

}  // namespace
}  // namespace nv::app
