// The paste keystroke by the focused window's class: Command+V (Control+V on Linux),
// Command+Shift+V for terminal emulators, and Shift+Insert with the primary selection for the
// terminals that paste that.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "nv/hotkey/macos_impl.hpp"
#include "nv/insert/paste_chord.hpp"
#include "nv/testing/testing.hpp"

namespace nv::insert {
namespace {

constexpr PasteKeystroke kPlain{kKeyCodeV, hotkey::kFlagCommand, false};
constexpr PasteKeystroke kTerminal{kKeyCodeV, hotkey::kFlagCommand | hotkey::kFlagShift, false};
constexpr PasteKeystroke kPrimary{kKeyCodeInsert, hotkey::kFlagShift, true};

TEST(PasteChord, TerminalsGetShiftAndEverythingElseThePlainKeystroke) {
    struct Case {
        std::optional<os::WindowClass> focused;
        PasteKeystroke keystroke;
    };
    // WM_CLASS as the programs set it: instance, then class.
    const Case cases[] = {
        {os::WindowClass{"gnome-terminal-server", "Gnome-terminal"}, kTerminal},
        {os::WindowClass{"konsole", "konsole"}, kTerminal},
        {os::WindowClass{"xterm", "XTerm"}, kPrimary},
        {os::WindowClass{"uxterm", "UXTerm"}, kPrimary},
        {os::WindowClass{"urxvt", "URxvt"}, kPrimary},
        {os::WindowClass{"Alacritty", "Alacritty"}, kTerminal},
        {os::WindowClass{"kitty", "kitty"}, kTerminal},
        {os::WindowClass{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, kTerminal},
        {os::WindowClass{"terminator", "Terminator"}, kTerminal},
        {os::WindowClass{"tilix", "Tilix"}, kTerminal},
        {os::WindowClass{"xfce4-terminal", "Xfce4-terminal"}, kTerminal},
        {os::WindowClass{"st-256color", "st-256color"}, kTerminal},
        {os::WindowClass{"mate-terminal", "Mate-terminal"}, kTerminal},
        {os::WindowClass{"kgx", "kgx"}, kTerminal},
        // One of the two texts is enough: a terminal started with a name of its own.
        {os::WindowClass{"scratchpad", "kitty"}, kTerminal},
        {os::WindowClass{"xterm", ""}, kPrimary},
        {os::WindowClass{"scratchpad", "URxvt"}, kPrimary},
        // Other applications, and a name that only contains a terminal's.
        {os::WindowClass{"gedit", "Gedit"}, kPlain},
        {os::WindowClass{"Navigator", "firefox"}, kPlain},
        {os::WindowClass{"code", "Code"}, kPlain},
        {os::WindowClass{"xterminal-notes", "Notes"}, kPlain},
        {os::WindowClass{"konsole-profile-editor", "Konsole-profile-editor"}, kPlain},
        {os::WindowClass{"", ""}, kPlain},
        // Nothing has the focus, or it cannot be told.
        {std::nullopt, kPlain},
    };
    for (const auto& c : cases) {
        const std::string name = c.focused ? c.focused->instance + " / " + c.focused->name : "(none)";
        EXPECT_EQ(paste_keystroke(c.focused, true), c.keystroke) << name;
        // Without a primary selection to set, Shift+Insert would paste an old selection.
        EXPECT_EQ(paste_keystroke(c.focused, false), c.keystroke == kPrimary ? kTerminal : c.keystroke) << name;
        if (c.focused) {
            EXPECT_EQ(terminal_for(*c.focused).has_value(), c.keystroke != kPlain) << name;
        }
    }
}

std::string with_case(std::string_view text, bool upper) {
    std::string out(text);
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

TEST(PasteChord, EveryListedClassIsATerminalInAnyCase) {
    for (const auto& terminal : terminal_classes()) {
        const std::string listed(terminal.window_class);
        EXPECT_EQ(listed, with_case(listed, false)) << "classes are listed in lower case";
        EXPECT_TRUE(terminal_for({listed, ""})) << listed;
        EXPECT_TRUE(terminal_for({"", with_case(listed, true)})) << listed;
    }
}

TEST(PasteChord, TheReadmeNamesEveryTerminal) {
    const std::string readme = nv::testing::read_file(std::string(NV_SOURCE_DIR) + "/README.md");
    const auto section = readme.find("## Dictation on Linux");
    ASSERT_NE(section, std::string::npos);
    // The section as one line of single spaces: the README wraps its lines between words.
    std::string text;
    for (char c : readme.substr(section, readme.find("\n## ", section + 1) - section)) {
        if (c == '\n') c = ' ';
        if (c == ' ' && !text.empty() && text.back() == ' ') continue;
        text += c;
    }
    for (const auto& terminal : terminal_classes()) {
        EXPECT_THAT(text, ::testing::HasSubstr(std::string(terminal.emulator)));
    }
}

}  // namespace
}  // namespace nv::insert
