#include "nv/insert/paste_chord.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "nv/hotkey/macos_impl.hpp"

namespace nv::insert {

namespace {

// The WM_CLASS texts (instance or class) by which terminal emulators name their windows. The
// README's "Dictation on Linux" names the same emulators.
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
    {"xterm", "xterm"},
    {"uxterm", "xterm"},
    {"urxvt", "URxvt"},
    {"rxvt", "URxvt"},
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

std::string lower(std::string_view text) {
    std::string folded(text);
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return folded;
}

bool names_terminal(std::string_view name) {
    if (name.empty()) return false;
    const std::string folded = lower(name);
    return std::any_of(kTerminalClasses.begin(), kTerminalClasses.end(),
                       [&](const TerminalClass& terminal) { return terminal.window_class == folded; });
}

}  // namespace

std::span<const TerminalClass> terminal_classes() { return kTerminalClasses; }

bool is_terminal(const os::WindowClass& window) { return names_terminal(window.instance) || names_terminal(window.name); }

std::uint64_t paste_flags(const std::optional<os::WindowClass>& focused) {
    if (focused && is_terminal(*focused)) return hotkey::kFlagCommand | hotkey::kFlagShift;
    return hotkey::kFlagCommand;
}

}  // namespace nv::insert
