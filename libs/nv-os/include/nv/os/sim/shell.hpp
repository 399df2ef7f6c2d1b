#pragma once

// A shell for tests: windows, monitors and the pointer are plain records that tests set and read,
// main-thread tasks run inline, and every event sent to the pages, every tray and exit request is
// recorded. Tests play the user: a close request, a window moved, a tray menu choice.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nv/os/shell.hpp"

namespace nv::os::sim {

class SimShell final : public Shell {
public:
    struct Window {
        WindowOptions options;
        bool visible = false;
        bool minimized = false;
        bool focused = false;
        std::optional<PhysicalPosition> position;
        // Logical size as last set.
        double width = 0;
        double height = 0;
    };

    struct Emitted {
        // Empty for an event sent to every window.
        std::string target;
        std::string event;
        std::string payload;
    };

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

    // What tests set up.
    void set_monitors(std::vector<Monitor> monitors, std::size_t primary = 0);
    void set_pointer(std::optional<PhysicalPosition> pointer);
    // Makes every window operation on this label fail with the text (nothing: they work again).
    void fail_window_operations(std::string label, std::optional<std::string> error);
    // Makes every event to the pages fail with the text (nothing: they go out again).
    void fail_emits(std::optional<std::string> error);
    // Runs on the sending thread for each event that went out, once it is recorded, before the
    // sender goes on: a test acts at an exact point of a sender's work.
    void on_emit(std::function<void(const Emitted&)> hook);

    // What tests read.
    std::optional<Window> window(std::string_view label) const;
    std::vector<std::string> window_labels() const;
    std::vector<Emitted> emitted() const;
    // Waits until `ready` holds for the events recorded so far, at most `timeout`; the last
    // answer.
    bool wait_emitted(const std::function<bool(const std::vector<Emitted>&)>& ready,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::optional<TrayOptions> tray() const;
    std::vector<std::optional<int>> exit_requests() const;
    ColorScheme color_scheme() const;
    // Operations made on windows, in order, such as "show main", "hide overlay",
    // "destroy recorder".
    std::vector<std::string> window_calls() const;

    // What tests do as the user or the window system; the handlers run on the caller's thread.
    // A close request: the window's handler decides; without a handler, or when it lets the
    // close proceed, the window goes.
    void request_close(std::string_view label);
    void move_window(std::string_view label, PhysicalPosition position);
    void choose_tray_item(std::string_view id);
    void tray_event(const TrayEvent& event);

private:
    core::Result<void, std::string> act(std::string_view verb, std::string_view label,
                                        const std::function<void(Window&)>& change);
    core::Result<void, std::string> record_emit(Emitted emitted);

    mutable std::mutex mutex_;
    std::vector<Window> windows_;
    std::map<std::string, WindowEventHandler, std::less<>> handlers_;
    std::map<std::string, std::string, std::less<>> failing_;
    std::vector<Monitor> monitors_;
    std::size_t primary_ = 0;
    std::optional<PhysicalPosition> pointer_;
    std::vector<Emitted> emitted_;
    mutable std::condition_variable emitted_changed_;
    std::function<void(const Emitted&)> emit_hook_;
    std::optional<std::string> emit_error_;
    std::optional<TrayOptions> tray_;
    std::function<void(std::string_view)> on_menu_;
    std::function<void(const TrayEvent&)> on_tray_event_;
    std::vector<std::optional<int>> exit_requests_;
    ColorScheme color_scheme_ = ColorScheme::system;
    std::vector<std::string> window_calls_;
};

}  // namespace nv::os::sim
