/*
 * Chooses the keystroke that pastes into the focused window, judged by the window's two WM_CLASS
 * texts. paste_keystroke passes the window to terminal_for, which looks up the instance text and
 * then the class text in a fixed table; the entry found, or its absence, selects the key and
 * flags. The result also tells the caller whether the primary selection has to hold the text.
 * Nothing here keeps state between calls.
 */
#include "nv/insert/paste_chord.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "nv/hotkey/macos_impl.hpp"

namespace nv::insert {

namespace {

// The WM_CLASS texts (instance or class) by which terminal emulators name their windows, with
// how each pastes out of the box. The README's "Dictation on Linux" names the same emulators.
constexpr auto kTerminalClasses = std::to_array<TerminalClass>({
    {"gnome-terminal-server", "GNOME Terminal"},
    {"gnome-terminal", "GNOME Terminal"},
    {"kgx", "GNOME Console"},
    {"org.gnome.console", "GNOME Console"},
    {"org.gnome.ptyxis", "Ptyxis"},
    {"ptyxis", "Ptyxis"},
    {"mate-terminal", "MATE Terminal"},
    {"xfce4-terminal", "xfce4-terminal"},
    {"terminator", "Terminator"},
    {"tilix", "Tilix"},
    {"com.gexperts.tilix", "Tilix"},
    {"guake", "Guake"},
    {"tilda", "Tilda"},
    {"sakura", "Sakura"},
    {"lxterminal", "LXTerminal"},
    {"roxterm", "ROXTerm"},
    {"io.elementary.terminal", "elementary Terminal"},
    {"com.raggesilver.blackbox", "Black Box"},
    {"konsole", "Konsole"},
    {"yakuake", "Yakuake"},
    {"qterminal", "QTerminal"},
    {"deepin-terminal", "Deepin Terminal"},
    {"xterm", "xterm", TerminalPaste::ShiftInsert},
    {"uxterm", "xterm", TerminalPaste::ShiftInsert},
    {"urxvt", "URxvt", TerminalPaste::ShiftInsert},
    {"rxvt", "URxvt", TerminalPaste::ShiftInsert},
    {"alacritty", "Alacritty"},
    {"kitty", "kitty"},
    {"org.wezfurlong.wezterm", "WezTerm"},
    {"wezterm", "WezTerm"},
    {"com.mitchellh.ghostty", "Ghostty"},
    {"ghostty", "Ghostty"},
    {"terminology", "Terminology"},
    {"st", "st"},
    {"st-256color", "st"},
    {"stterm", "st"},
    {"cool-retro-term", "cool-retro-term"},
    {"hyper", "Hyper"},
    {"tabby", "Tabby"},
});

// Folds only ASCII A to Z, so the result does not depend on the locale and the bytes of UTF-8
// characters pass unchanged: "XTerm" becomes "xterm".
std::string lower(std::string_view text) {
    std::string folded(text);
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return folded;
}

// Only the name is folded, so a table entry with a capital letter would never match. The whole
// text must be equal: "xterminal-notes" does not match "xterm".
std::optional<TerminalClass> terminal_named(std::string_view name) {
    if (name.empty()) return std::nullopt;
    const std::string folded = lower(name);
    const auto it = std::find_if(kTerminalClasses.begin(), kTerminalClasses.end(),
                                 [&](const TerminalClass& terminal) { return terminal.window_class == folded; });
    if (it == kTerminalClasses.end()) return std::nullopt;
    return *it;
}

}  // namespace

std::span<const TerminalClass> terminal_classes() { return kTerminalClasses; }

std::optional<TerminalClass> terminal_for(const os::WindowClass& window) {
    // The instance wins when both texts are listed; {"scratchpad", "kitty"} falls through to the
    // class.
    if (auto terminal = terminal_named(window.instance)) return terminal;
    return terminal_named(window.name);
}

PasteKeystroke paste_keystroke(const std::optional<os::WindowClass>& focused, bool primary_available) {
    const auto terminal = focused ? terminal_for(*focused) : std::nullopt;
    if (!terminal) return {kKeyCodeV, hotkey::kFlagCommand, false};
    // Shift+Insert needs the text in the primary selection; when that is unavailable, xterm gets
    // the Command+Shift+V below instead.
    if (terminal->paste == TerminalPaste::ShiftInsert && primary_available) {
        return {kKeyCodeInsert, hotkey::kFlagShift, true};
    }
    return {kKeyCodeV, hotkey::kFlagCommand | hotkey::kFlagShift, false};
}

}  // namespace nv::insert
