// The text inserter on the X11 keyboard and clipboard, pasting into focused windows of chosen
// classes: a terminal emulator's window gets Control+Shift+V, any other window Control+V, and
// each receives the text by the keystroke it pastes with.

#include <gtest/gtest.h>

// After gtest, whose names the X headers' macros (None, Bool) would break.
#include <X11/X.h>
#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop_testing.hpp"
#include "nv/insert/macos_impl.hpp"
#include "nv/os/accessibility_linux.hpp"
#include "nv/os/keyboard_x11.hpp"
#include "nv/os/pasteboard_x11.hpp"

namespace nv {
namespace {

using namespace std::chrono_literals;
using core::InsertOutcome;
using os::testing::KeyWindow;

constexpr unsigned kControlV = ControlMask;
constexpr unsigned kControlShiftV = ControlMask | ShiftMask;

class PasteIntoWindow : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_SERVICE("x11");
        auto keyboard = os::x11_keyboard();
        auto pasteboard = os::x11_pasteboard();
        ASSERT_TRUE(keyboard) << keyboard.error();
        ASSERT_TRUE(pasteboard) << pasteboard.error();
        keyboard_ = *keyboard;
        pasteboard_ = *pasteboard;
    }

    // Pastes the text into a focused window of the class that pastes with `modifiers`+V, and
    // returns the presses that reached the window.
    std::vector<KeyWindow::Press> paste(const os::WindowClass& window_class, unsigned modifiers,
                                        const std::string& text) {
        auto window = KeyWindow::open(window_class.instance, window_class.name, modifiers);
        EXPECT_TRUE(window) << "the window never got the focus";
        if (!window) return {};
        pasteboard_->clear_contents();
        pasteboard_->set_string("what the user copied", os::kPlainTextType);

        insert::SystemInserter inserter(250ms, 600ms, true,
                                        insert::Desktop{keyboard_, pasteboard_, os::linux_accessibility()});
        EXPECT_EQ(inserter.insert(text).value(), InsertOutcome::pasted());
        EXPECT_TRUE(window->wait_for_press(XK_v)) << "no V reached the window";
        EXPECT_TRUE(window->wait_for_pasted([](const std::string& pasted) { return !pasted.empty(); }))
            << "the window pastes with other keys than those that arrived";
        EXPECT_EQ(window->pasted(), text);
        EXPECT_EQ(pasteboard_->data_for_type(os::kPlainTextType), "what the user copied");
        return window->presses();
    }

    std::shared_ptr<os::Keyboard> keyboard_;
    std::shared_ptr<os::Pasteboard> pasteboard_;
};

TEST_F(PasteIntoWindow, TerminalsGetControlShiftV) {
    const os::WindowClass terminals[] = {
        {"gnome-terminal-server", "Gnome-terminal"},
        {"konsole", "konsole"},
        {"xterm", "XTerm"},
        {"Alacritty", "Alacritty"},
        {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"},
    };
    for (const auto& terminal : terminals) {
        SCOPED_TRACE(terminal.name);
        EXPECT_EQ(paste(terminal, kControlShiftV, "ls -l ~/Documents"),
                  (std::vector<KeyWindow::Press>{{XK_v, kControlShiftV}}));
    }
}

TEST_F(PasteIntoWindow, OtherWindowsGetControlV) {
    const os::WindowClass others[] = {{"gedit", "Gedit"}, {"Navigator", "firefox"}, {"", ""}};
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        EXPECT_EQ(paste(other, kControlV, "Hello world."), (std::vector<KeyWindow::Press>{{XK_v, kControlV}}));
    }
}

}  // namespace
}  // namespace nv
