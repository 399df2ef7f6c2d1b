#include "nv/app/tray.hpp"

#include "nv/app/app.hpp"
#include "nv/app/app_context.hpp"

namespace nv::app {

void show_main_window(App& app) {
    os::Shell& shell = app.shell();
    if (!shell.has_window("main")) return;
    // Each request is made even when the one before it failed.
    (void)shell.show_window("main");
    (void)shell.unminimize_window("main");
    (void)shell.focus_window("main");
}

namespace tray {

core::Result<void, std::string> build(App& app, std::vector<unsigned char> icon_png) {
    os::TrayOptions options;
    options.id = "main-tray";
    options.tooltip = std::string(kProductName);
    options.menu = {{"open", "Open Nolvane"}, {}, {"quit", "Quit"}};
    options.icon_png = std::move(icon_png);
    options.menu_on_left_click = false;
    return app.shell().create_tray(
        options, [&app](std::string_view id) { on_menu(app, id); },
        [&app](const os::TrayEvent& event) { on_icon_event(app, event); });
}

void on_menu(App& app, std::string_view id) {
    if (id == "open") {
        show_main_window(app);
    } else if (id == "quit") {
        app.shell().request_exit(0);
    }
}

void on_icon_event(App& app, const os::TrayEvent& event) {
    // A left click counts on its release; so does a middle click, which tray hosts of Linux
    // desktops offer as the icon's second way to open the application.
    const bool opening = event.button == os::MouseButton::left || event.button == os::MouseButton::middle;
    if (event.kind == os::TrayEvent::Kind::click && opening && event.state == os::ButtonState::up) {
        show_main_window(app);
    }
}

void keep_main_window(App& app) {
    os::Shell& shell = app.shell();
    (void)shell.set_window_event_handler("main", [&shell](const os::WindowEvent& event) {
        if (event.kind != os::WindowEventKind::close_requested) return os::EventResponse::proceed;
        (void)shell.hide_window("main");
        return os::EventResponse::prevent_default;
    });
}

}  // namespace tray
}  // namespace nv::app
