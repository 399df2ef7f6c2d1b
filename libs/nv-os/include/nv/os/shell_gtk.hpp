#pragma once

// The webview shell on a Linux desktop: GTK 3 windows holding WebKitGTK views. Pages are served
// from the application's own scheme ("nolvane://app/<path>") out of the embedded files, with the
// content-security policy on every document; a page can show nothing else. Pages call commands
// and listen to events through a script that the shell puts into every page before its own
// scripts run; the tray icon is a StatusNotifierItem of the desktop's tray host. The pages'
// prefers-color-scheme follows the desktop's colour scheme.
//
// Everything is created on the thread that calls `create`, which must then call `run`: that is
// the main thread, where all GTK work happens.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nv/core/result.hpp"
#include "nv/os/shell.hpp"

namespace nv::os {

struct GtkShellConfig {
    // The program's name for the window system ("nolvane") and its display name ("Nolvane").
    std::string program_name;
    std::string display_name;
    // The windows created at start, in order, each hidden unless it says otherwise.
    std::vector<WindowOptions> windows;
    std::string content_security_policy;
    PagePermissions permissions;
    AssetResolver assets;
    // A PNG for the windows' icon.
    std::vector<unsigned char> window_icon_png;
    // Where the web views keep their data (local storage) between runs.
    std::filesystem::path website_data_dir;
    // Where the tray icon's image is written for the tray host to read.
    std::filesystem::path runtime_dir;
};

class GtkShell final : public Shell {
public:
    // Connects to the display and builds the configured windows. Fails with the reason when
    // there is no display or the web views cannot be made.
    static core::Result<std::unique_ptr<GtkShell>, std::string> create(GtkShellConfig config);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // The lane a call runs in; nothing for a call of the shared threads.
    using CommandLanes = std::function<std::optional<CommandLane>(const CommandCall& call)>;

    // Where the pages' commands go; set before `run`. A few shared threads run them, but the
    // calls that `lanes` puts in a lane (ones that may wait for minutes, or that must keep their
    // order) run on a few threads of each lane's own, so that they hold up no other command of
    // any window. Calls of a lane beyond its threads wait their turn, up to a bound beyond which
    // they are refused at once.
    void set_command_handler(CommandHandler handler, CommandLanes lanes = {});

    // Decides on an exit request without an exit code (true lets the application end).
    using ExitRequestHandler = std::function<bool()>;

    // Runs the event loop. `on_ready` runs first, on the main thread, once the loop runs; its
    // error ends the loop and is returned. Otherwise the loop runs until an exit request with a
    // code, which is returned, or until the end of the session (SIGTERM, SIGINT or SIGHUP), which
    // returns 0; either way the pages get `kEndingEvent` first, and up to `kEndingWait` to finish.
    core::Result<int, std::string> run(std::function<core::Result<void, std::string>()> on_ready,
                                       ExitRequestHandler on_exit_request);

    // Ends the event loop on this error, which `run` returns as it returns one of `on_ready`: for
    // work that `on_ready` hands to another thread. From any thread; the first error counts.
    void end_with_error(std::string error);

    core::Result<void, std::string> create_window(const WindowOptions& options) override;
    bool has_window(std::string_view label) override;
    core::Result<void, std::string> show_window(std::string_view label) override;
    core::Result<void, std::string> hide_window(std::string_view label) override;
    core::Result<void, std::string> unminimize_window(std::string_view label) override;
    core::Result<void, std::string> focus_window(std::string_view label) override;
    core::Result<void, std::string> destroy_window(std::string_view label) override;
    core::Result<void, std::string> set_window_position(std::string_view label,
                                                        PhysicalPosition position) override;
    core::Result<void, std::string> set_window_size(std::string_view label, double width,
                                                    double height) override;
    std::optional<PhysicalSize> window_outer_size(std::string_view label) override;
    std::optional<PhysicalPosition> window_outer_position(std::string_view label) override;
    core::Result<void, std::string> set_window_event_handler(std::string_view label,
                                                             WindowEventHandler handler) override;
    std::optional<PhysicalPosition> pointer_position() override;
    std::vector<Monitor> monitors() override;
    std::optional<Monitor> primary_monitor() override;
    core::Result<void, std::string> emit(std::string_view event,
                                         std::string_view payload_json) override;
    core::Result<void, std::string> emit_to(std::string_view label, std::string_view event,
                                            std::string_view payload_json) override;
    core::Result<void, std::string> run_on_main(std::function<void()> task) override;
    core::Result<void, std::string> create_tray(const TrayOptions& options,
                                                std::function<void(std::string_view)> on_menu,
                                                std::function<void(const TrayEvent&)> on_event) override;
    void request_exit(std::optional<int> code) override;
    void set_color_scheme(ColorScheme scheme) override;

    struct Impl;

private:
    explicit GtkShell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace nv::os
