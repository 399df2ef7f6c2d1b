#pragma once

// The setup: runs once on the main thread when the event loop is ready and wires the
// application together. Its first half opens the store, builds every component, starts the
// dictation worker and the keyboard hotkey and builds the application state; its second half
// stores the state, builds the tray, starts the bridges and shows the main window.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nv/app/lib.hpp"
#include "nv/app/pill_controller.hpp"
#include "nv/app/platform.hpp"
#include "nv/asr/manifest.hpp"
#include "nv/core/keys.hpp"
#include "nv/core/result.hpp"
#include "nv/hotkey/macos_impl.hpp"

namespace nv::app {

class App;

// `args` are the process's command-line arguments, the program path included. `pill` receives
// every worker event last, when there is a status pill. `catalog` replaces the built-in model
// catalogue (tests hand their own). An error ends the process as a fatal error.
core::Result<void, std::string> setup(App& app, Paths paths, const std::vector<std::string>& args,
                                      std::vector<unsigned char> tray_icon_png,
                                      std::shared_ptr<PillController> pill = nullptr,
                                      std::optional<asr::Catalog> catalog = std::nullopt);

// The keyboard hotkey on the platform's keyboard, or why it cannot run.
core::CoreResult<hotkey::MacHotkey> start_hotkey(const Platform& platform, const core::Chord& chord);

}  // namespace nv::app
