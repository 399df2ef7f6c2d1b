#pragma once

// Which paste keystroke suits the window that has the focus. Applications paste with
// Command+V, which the Linux keyboard posts as Control+V; terminal emulators leave Control+V
// to the program running inside them and paste with Control+Shift+V instead, except xterm and
// URxvt, which out of the box paste the primary selection with Shift+Insert.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "nv/os/keyboard.hpp"

namespace nv::insert {

// The ANSI key codes of the paste keys: V, and Help, which stands where Insert is.
inline constexpr std::int64_t kKeyCodeV = 9;
inline constexpr std::int64_t kKeyCodeInsert = 114;

// How a terminal emulator pastes.
enum class TerminalPaste : std::uint8_t {
    ControlShiftV,  // the clipboard, with Control+Shift+V
    ShiftInsert,    // the primary selection, with Shift+Insert
};

// One window class of a terminal emulator, in lower case, the emulator's name as its users
// know it, and how it pastes.
struct TerminalClass {
    std::string_view window_class;
    std::string_view emulator;
    TerminalPaste paste = TerminalPaste::ControlShiftV;
};

// Every terminal emulator class known by how it pastes.
std::span<const TerminalClass> terminal_classes();

// The terminal the window belongs to: its instance or its class names one of the classes,
// whatever the case of its letters. Nothing for other windows.
std::optional<TerminalClass> terminal_for(const os::WindowClass& window);

// The key and the modifier flags of a paste keystroke, and whether the text must also be the
// primary selection, which that keystroke pastes.
struct PasteKeystroke {
    std::int64_t keycode = kKeyCodeV;
    std::uint64_t flags = 0;
    bool primary_selection = false;

    friend bool operator==(const PasteKeystroke&, const PasteKeystroke&) = default;
};

// The paste keystroke for the focused window: Command+V; Command+Shift+V for a terminal;
// Shift+Insert with the primary selection for a terminal that pastes that way, when the
// primary selection can be set (`primary_available`). Without it, such a terminal gets
// Command+Shift+V, which pastes nothing there unless its key bindings say so, where
// Shift+Insert would paste whatever was selected last. An unknown window gets the plain
// keystroke.
PasteKeystroke paste_keystroke(const std::optional<os::WindowClass>& focused, bool primary_available);

}  // namespace nv::insert
