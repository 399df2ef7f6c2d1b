#include "nv/app/bootstrap.hpp"

#include <algorithm>

#include "nv/app/app.hpp"
#include "nv/app/shortcuts.hpp"
#include "nv/app/state.hpp"
#include "nv/app/tray.hpp"

namespace nv::app {

core::Result<void, std::string> setup(App& app, Paths, const std::vector<std::string>& args,
                                      std::vector<unsigned char> tray_icon_png) {
    const bool onboarding_done = false;
    // The extra global shortcuts, once the state is stored; their problems go into the state.
    if (const auto state = app.state()) {
        shortcuts::register_all(app, state->settings.with([](const core::Settings& s) { return s.shortcuts; }));
    }
    if (app.shell().has_window("main")) tray::keep_main_window(app);
    if (auto tray = tray::build(app, std::move(tray_icon_png)); !tray) return tray;
    const bool hidden = std::find(args.begin(), args.end(), "--hidden") != args.end();
    if (!(hidden && onboarding_done)) show_main_window(app);
    return {};
}

}  // namespace nv::app
