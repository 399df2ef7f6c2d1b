#pragma once

// Global shortcuts on an X11 display (in nv::os-linux): passive key grabs on the root window,
// made and served by a thread of their own ("nv-shortcuts") on a display connection of its
// own. Each shortcut is grabbed with and without Caps Lock and Num Lock, so that it works
// whatever the locks are. The server refuses a grab that another client holds (BadAccess). A
// held key's repeats count as one press. A key that the keyboard map lacks (Xvfb and many
// keyboards have no F13–F24) cannot be parsed. Handlers run one after another on a second
// thread ("nv-shortcut-run"), so a handler that waits holds up no registration.

#include <memory>
#include <string>

#include "nv/core/result.hpp"
#include "nv/os/global_shortcuts.hpp"

namespace nv::os {

// The shortcuts of the display named (empty: $DISPLAY); the reason when it cannot be opened or
// the threads cannot start.
core::Result<std::shared_ptr<GlobalShortcuts>, std::string> x11_global_shortcuts(const std::string& display_name = {});

}  // namespace nv::os
