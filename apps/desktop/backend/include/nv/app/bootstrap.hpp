#pragma once

// The setup: runs once on the main thread when the event loop is ready and wires the
// application together.

#include <string>
#include <vector>

#include "nv/app/lib.hpp"
#include "nv/core/result.hpp"

namespace nv::app {

class App;

// `args` are the process's command-line arguments, the program path included. An error ends
// the process as a fatal error.
core::Result<void, std::string> setup(App& app, Paths paths, const std::vector<std::string>& args,
                                      std::vector<unsigned char> tray_icon_png);

}  // namespace nv::app
