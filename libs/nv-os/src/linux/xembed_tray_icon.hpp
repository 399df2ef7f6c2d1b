#pragma once

// The tray icon for trays that know only the older XEmbed system-tray protocol (the panels of
// many window managers), shown while no StatusNotifierWatcher runs. Presses and releases of the
// mouse buttons on it reach the event handler as clicks; a right press also opens the menu, and
// so does a left one when the options ask for it.
//
// Made, used and destroyed on the main thread; the handlers run there.

#include <functional>
#include <memory>
#include <string_view>

#include "nv/os/shell.hpp"

typedef struct _GdkPixbuf GdkPixbuf;

namespace nv::os::linux_shell {

class XembedTrayIcon {
public:
    // Hidden until `set_visible`. The image may be null; the icon keeps its own reference.
    XembedTrayIcon(const TrayOptions& options, GdkPixbuf* image, std::function<void(std::string_view id)> on_menu,
                   std::function<void(const TrayEvent&)> on_event);
    ~XembedTrayIcon();
    XembedTrayIcon(const XembedTrayIcon&) = delete;
    XembedTrayIcon& operator=(const XembedTrayIcon&) = delete;

    void set_visible(bool visible);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace nv::os::linux_shell
