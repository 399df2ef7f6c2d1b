#pragma once

// A tray host for tests: the StatusNotifierWatcher that tray icons register with, on the
// session bus, with what a tray would read of a registered icon and its menu, and the clicks a
// tray passes on: on the icon, and on one of its menu items.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nv::app::testing {

class TrayHost {
public:
    // Nothing when there is no session bus or the watcher's name is taken.
    static std::unique_ptr<TrayHost> start();
    // A watcher that takes its name before it serves its object, as some do: it refuses the
    // first registration of an icon, then serves and announces a tray. Nothing also when no
    // registration comes within 30 s.
    static std::unique_ptr<TrayHost> start_slowly();
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    struct Item {
        std::string id;
        std::string title;
        std::string status;
        std::string tooltip;
        bool item_is_menu = true;
        std::vector<int> icon_sizes;    // of the images given, in pixels
        std::vector<std::string> menu;  // labels in order; "" for a separator
    };
    // The first icon that registers, as the host reads it.
    std::optional<Item> wait_for_item(std::chrono::milliseconds timeout);
    // Clicks the menu item with this label; false when there is none or the click cannot be sent.
    bool click(const std::string& label);
    // Calls the icon's "Activate" (a left click) or "SecondaryActivate" (a middle click) and
    // waits for its answer; false when it fails.
    bool activate(const std::string& method);

    struct State;

private:
    static std::unique_ptr<TrayHost> start(bool slowly);
    explicit TrayHost(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace nv::app::testing
