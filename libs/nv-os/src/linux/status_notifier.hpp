#pragma once

// The tray icon as a StatusNotifierItem of our own on the session bus, with its menu exported
// through dbusmenu. It registers with the desktop's StatusNotifierWatcher, and again whenever a
// watcher appears (the tray host may start after the application, or restart). The host's
// activation (a left click) and secondary activation (a middle click) reach the event handler
// as clicks of those buttons; its context-menu request as a right click. While no watcher runs,
// the icon stands in an XEmbed system tray instead, where there is one.
//
// Made and destroyed on the main thread; the handlers run there.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "nv/core/result.hpp"
#include "nv/os/shell.hpp"

namespace nv::os::linux_shell {

class StatusNotifier {
public:
    // Publishes the icon; its image is also written to `icon_folder` for hosts that read it by
    // name. Fails when there is no session bus.
    static core::Result<std::unique_ptr<StatusNotifier>, std::string> create(
        const TrayOptions& options, const std::filesystem::path& icon_folder,
        std::function<void(std::string_view id)> on_menu, std::function<void(const TrayEvent&)> on_event);
    ~StatusNotifier();
    StatusNotifier(const StatusNotifier&) = delete;
    StatusNotifier& operator=(const StatusNotifier&) = delete;

    struct State;

private:
    explicit StatusNotifier(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace nv::os::linux_shell
