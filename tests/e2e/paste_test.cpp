// The text inserter on the X11 keyboard and clipboard, pasting into focused windows of chosen
// classes: a terminal emulator's window gets Control+Shift+V, any other window Control+V, and
// each receives the text by the keystroke it pastes with; a real xterm gets its text through
// the primary selection and Shift+Insert.

#include <gtest/gtest.h>

// After gtest, whose names the X headers' macros (None, Bool) would break.
#include <X11/X.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop_testing.hpp"
#include "nv/insert/macos_impl.hpp"
#include "nv/os/accessibility_linux.hpp"
#include "nv/os/keyboard_x11.hpp"
#include "nv/os/pasteboard_x11.hpp"
#include "nv/testing/testing.hpp"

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
        auto primary = os::x11_pasteboard({}, os::X11Selection::Primary);
        ASSERT_TRUE(keyboard) << keyboard.error();
        ASSERT_TRUE(pasteboard) << pasteboard.error();
        ASSERT_TRUE(primary) << primary.error();
        keyboard_ = *keyboard;
        pasteboard_ = *pasteboard;
        primary_ = *primary;
    }

    insert::SystemInserter inserter() {
        return insert::SystemInserter(250ms, 600ms, true,
                                      insert::Desktop{keyboard_, pasteboard_, os::linux_accessibility(), primary_});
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

        EXPECT_EQ(inserter().insert(text).value(), InsertOutcome::pasted());
        EXPECT_TRUE(window->wait_for_press(XK_v)) << "no V reached the window";
        EXPECT_TRUE(window->wait_for_pasted([](const std::string& pasted) { return !pasted.empty(); }))
            << "the window pastes with other keys than those that arrived";
        EXPECT_EQ(window->pasted(), text);
        EXPECT_EQ(pasteboard_->data_for_type(os::kPlainTextType), "what the user copied");
        return window->presses();
    }

    std::shared_ptr<os::Keyboard> keyboard_;
    std::shared_ptr<os::Pasteboard> pasteboard_;
    std::shared_ptr<os::Pasteboard> primary_;
};

TEST_F(PasteIntoWindow, TerminalsGetControlShiftV) {
    const os::WindowClass terminals[] = {
        {"gnome-terminal-server", "Gnome-terminal"},
        {"konsole", "konsole"},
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

bool wait_until(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A real xterm whose shell copies what the terminal receives into a file, byte by byte, and
// which holds the keyboard focus.
class Xterm {
public:
    static std::unique_ptr<Xterm> open(const std::filesystem::path& folder) {
        auto xterm = std::unique_ptr<Xterm>(new Xterm(folder));
        if (!xterm->start()) return nullptr;
        return xterm;
    }

    ~Xterm() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (display_) XCloseDisplay(display_);
    }

    Xterm(const Xterm&) = delete;
    Xterm& operator=(const Xterm&) = delete;

    std::string received() const {
        std::error_code ec;
        return std::filesystem::exists(output_, ec) ? testing::read_file(output_) : std::string();
    }

private:
    explicit Xterm(const std::filesystem::path& folder) : id_file_(folder / "window"), output_(folder / "received") {}

    bool start() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return false;
        // The window's id is written once the terminal runs; the terminal hands each byte over
        // as it comes (no line editing, no echo).
        const std::string script = "echo $WINDOWID > '" + id_file_.string() + ".partial' && mv '" +
                                   id_file_.string() + ".partial' '" + id_file_.string() +
                                   "'; stty -icanon -echo; exec cat > '" + output_.string() + "'";
        pid_ = fork();
        if (pid_ == 0) {
            execlp("xterm", "xterm", "-e", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ < 0) return false;
        if (!wait_until([&] { return std::filesystem::exists(id_file_); })) return false;
        window_ = std::stoul(testing::read_file(id_file_));
        return wait_until([&] { return focus(); });
    }

    // Gives the terminal the focus once it is on the screen; whether it holds it.
    bool focus() {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, window_, &attributes) || attributes.map_state != IsViewable) return false;
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        Window focused = None;
        int revert = 0;
        XGetInputFocus(display_, &focused, &revert);
        return focused == window_;
    }

    std::filesystem::path id_file_;
    std::filesystem::path output_;
    Display* display_ = nullptr;
    pid_t pid_ = -1;
    Window window_ = None;
};

TEST_F(PasteIntoWindow, XtermReceivesTheTextAndBothSelectionsComeBack) {
    if (testing::run_program({"sh", "-c", "command -v xterm >/dev/null"}) != 0) {
        GTEST_SKIP() << "needs xterm (scripts/setup installs it)";
    }
    testing::TempDir folder;
    const auto xterm = Xterm::open(folder.path());
    ASSERT_TRUE(xterm) << "xterm did not start or never got the focus";
    pasteboard_->clear_contents();
    pasteboard_->set_string("what the user copied", os::kPlainTextType);
    primary_->clear_contents();
    primary_->set_string("what the user selected", os::kPlainTextType);

    const std::string text = "git commit -m 'dictated'";
    EXPECT_EQ(inserter().insert(text).value(), InsertOutcome::pasted());
    EXPECT_TRUE(wait_until([&] { return xterm->received().size() >= text.size(); }))
        << "nothing arrived; received: \"" << xterm->received() << '"';
    EXPECT_EQ(xterm->received(), text);
    EXPECT_EQ(pasteboard_->data_for_type(os::kPlainTextType), "what the user copied");
    EXPECT_EQ(primary_->data_for_type(os::kPlainTextType), "what the user selected");
}

}  // namespace
}  // namespace nv
