#pragma once

// The application lives in the tray: a tray icon with "Open Nolvane" and "Quit", and a main
// window that a close only hides.

#include <string_view>

#include "nv/core/result.hpp"
#include "nv/os/shell.hpp"

namespace nv::app {

class App;

// Shows the main window, un-minimises it and gives it the focus; never fails.
void show_main_window(App& app);

namespace tray {

// The tray icon with its menu; fails with the shell's reason.
core::Result<void, std::string> build(App& app, std::vector<unsigned char> icon_png);

void on_menu(App& app, std::string_view id);
void on_icon_event(App& app, const os::TrayEvent& event);

// Makes a close request of the main window hide it instead.
void keep_main_window(App& app);

}  // namespace tray
}  // namespace nv::app
