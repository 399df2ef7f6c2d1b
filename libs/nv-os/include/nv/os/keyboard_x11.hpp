#pragma once

// The keyboard of an X11 display (in nv::os-linux).
//
// Taps read XInput2 raw key events on the root window, so they see every key of every
// application, on a connection of their own served by their run loop. Key codes are given by
// the key's position (the key where the US "A" is reads as the ANSI code of A, whatever the
// layout) and the modifier keys held make the flags word (Shift 0x20000, Control 0x40000,
// Alt 0x80000, Super 0x100000); a modifier key going down or up is a flags-changed event.
// Raw events cannot be dropped: a press becomes droppable once the tap takes that key with
// its modifiers from other programs (a key grab), and is then held back until the callback has
// decided. While such a key is down, the other keys go to the tap alone.
//
// Sources post through XTest. XTest events look the same whoever posted them, so the keyboard
// remembers what its sources posted and gives exactly those events their user data again when
// they reach a tap. The flags of a posted key are pressed as modifier keys around it; the
// Command flag is Control here, as Control+V is the paste keystroke of Linux. Characters are
// typed with the key that makes them in the current layout, or else with a spare key code
// given that character; spare key codes keep their characters while the keyboard lives.
// XTest events join whatever the user holds, so a key down (or the characters) waits until no
// modifier key (Caps Lock aside) and no key a tap has grabbed is down, for at most one and a
// half seconds; keys still down then are let go of, through XTest, and not pressed again.
//
// The focused window is the top-level window that holds the X input focus (or, failing that,
// the window manager's _NET_ACTIVE_WINDOW), named by its WM_CLASS.

#include <memory>
#include <string>

#include "nv/core/result.hpp"
#include "nv/os/keyboard.hpp"

namespace nv::os {

// The keyboard of the display named (empty: $DISPLAY); the reason when there is none.
core::Result<std::shared_ptr<Keyboard>, std::string> x11_keyboard(const std::string& display_name = {});

}  // namespace nv::os
