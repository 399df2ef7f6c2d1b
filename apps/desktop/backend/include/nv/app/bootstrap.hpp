#pragma once

// The setup, in two halves. The first opens the store, builds every component, starts the
// dictation worker and the keyboard hotkey and builds the application state; it needs no window,
// so it may run on any thread, and on a busy computer it runs beside the building of the windows.
// The second stores the state, builds the tray, starts the bridges and shows the main window,
// through the shell, which does its window and tray work on the main thread.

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
struct AppState;

// The first half: the legacy keychain entry removed, the store opened and what the start needs
// read from it, the components built and handed to the worker, the hotkey started, the selected
// model warmed up, the key read, the state built. `catalog` replaces the built-in model catalogue
// (tests hand their own). A failure is logged ("startup failed") and returned, for the process to
// end as on a fatal error; everything built up to then goes with it.
core::Result<std::shared_ptr<AppState>, std::string> bootstrap(const Platform& platform, Paths paths,
                                                               std::optional<asr::Catalog> catalog = std::nullopt);

// The second half, on the state the first half built: `args` are the process's command-line
// arguments, the program path included. `pill` receives every worker event last, when there is a
// status pill. An error (a tray that cannot be built) ends the process as a fatal error.
core::Result<void, std::string> wire(App& app, std::shared_ptr<AppState> state, const std::vector<std::string>& args,
                                     std::vector<unsigned char> tray_icon_png,
                                     std::shared_ptr<PillController> pill = nullptr);

// The keyboard hotkey on the platform's keyboard, or why it cannot run.
core::CoreResult<hotkey::MacHotkey> start_hotkey(const Platform& platform, const core::Chord& chord);

}  // namespace nv::app
