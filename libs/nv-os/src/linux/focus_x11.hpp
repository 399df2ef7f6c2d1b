#pragma once

// Which application window has the keyboard focus on an X11 display, by its WM_CLASS.

#include <X11/Xlib.h>

#include <optional>

#include "nv/os/keyboard.hpp"

namespace nv::os::x11 {

// The class of the top-level window that holds the keyboard focus: the focus window (the
// window under the pointer when the focus follows the pointer), or the first window above it
// that has a class (toolkits often focus a child window), or else the client inside it (a
// window manager may focus its frame). When that finds nothing, the window manager's active
// window (_NET_ACTIVE_WINDOW) stands in.
// Nothing when none of these has a class. Errors from windows that vanish meanwhile are left on
// the connection for its owner to take.
std::optional<WindowClass> focused_window_class(Display* display);

}  // namespace nv::os::x11
