#pragma once

// Running programs on Linux (in nv::os-linux): each is started from its argument list with
// posix_spawn or fork and exec, never through a shell; a started program that is not waited
// for is detached, so that it leaves no zombie behind.
//
// The macOS tools that the privacy code names have their Linux meaning here:
// - "open" is xdg-open, except that a system-settings pane address ("x-apple.systempreferences:
//   ...?Privacy_Microphone") opens the desktop's own settings for that pane where the desktop
//   has them (GNOME: gnome-control-center sound; KDE: systemsettings kcm_pulseaudio). X11 asks
//   for no grant to watch the keyboard or to post keys, so those panes open nothing;
// - "sw_vers" does not exist;
// - "tccutil" has no grants to reset: it does nothing and says so in the log.

#include <memory>

#include "nv/os/process.hpp"

namespace nv::os {

std::shared_ptr<ProcessRunner> linux_process_runner();

}  // namespace nv::os
