#pragma once

// Hand-offs on a Linux desktop (in nv::os-linux):
// - a web address opens with the desktop's default program for its scheme (GIO); without one,
//   or when that program ends with a failure within `browser_settle` of its start (a browser
//   that cannot run), opening fails and says why;
// - a file is shown by the file manager through its D-Bus interface
//   (org.freedesktop.FileManager1.ShowItems with the file's file:// URI); without a file
//   manager that answers, the file's folder opens with the default program for folders. When
//   the bus has no file manager running nor one it could start, the folder opens at once, and
//   without a program for folders either, showing fails and says why;
// - the microphone pane is the desktop's sound settings where it has them (GNOME:
//   gnome-control-center sound; KDE: systemsettings kcm_pulseaudio). X11 lets every program
//   watch the keyboard and post input, so those panes have nothing to open and there are no
//   grants to reset (both are logged);
// - there is no macOS version.
// Files and folders are handed over as file:// URIs only, never as paths, so no name can be
// read as an option by the program that receives it.

#include <chrono>
#include <memory>

#include "nv/os/handoffs.hpp"
#include "nv/os/process.hpp"

namespace nv::os {

// How long a browser just started is watched for a failure before opening counts as done.
inline constexpr std::chrono::milliseconds kBrowserSettle{3000};

// `processes` starts the desktop's settings programs.
std::shared_ptr<Handoffs> linux_handoffs(std::shared_ptr<ProcessRunner> processes,
                                         std::chrono::milliseconds browser_settle = kBrowserSettle);

}  // namespace nv::os
