#pragma once

// Which paste keystroke suits the window that has the focus. Applications paste with
// Command+V, which the Linux keyboard posts as Control+V; terminal emulators leave Control+V
// to the program running inside them and paste with Control+Shift+V instead.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "nv/os/keyboard.hpp"

namespace nv::insert {

// One window class of a terminal emulator that pastes with Control+Shift+V, in lower case, and
// the emulator's name as its users know it.
struct TerminalClass {
    std::string_view window_class;
    std::string_view emulator;
};

// Every terminal emulator class known to paste with Control+Shift+V.
std::span<const TerminalClass> terminal_classes();

// Whether the window belongs to one of them: its instance or its class names one of the
// classes, whatever the case of its letters.
bool is_terminal(const os::WindowClass& window);

// The modifier flags of the paste keystroke (the V key) for the focused window: Command, with
// Shift too for a terminal. An unknown window gets the plain keystroke.
std::uint64_t paste_flags(const std::optional<os::WindowClass>& focused);

}  // namespace nv::insert
