/*
 * Opens, resizes and closes a small always-on-top window, the recorder badge, and remembers where
 * it was moved. Opening and closing are queued on the main thread, while resize_badge calls the
 * shell directly. remember_position stores each move in the app state, and place reads it back at
 * the next opening; with nothing stored, the badge goes to the top right corner of the monitor
 * under the pointer.
 */
#include "nv/app/recorder_service.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "nv/app/app.hpp"
#include "nv/app/state.hpp"
#include "nv/core/log.hpp"

namespace nv::app::recorder_service {

namespace {

constexpr std::string_view kTarget = "nolvane_lib::recorder_service";
constexpr std::string_view kLabel = "recorder";
// Logical pixels from the monitor's top and right edges.
constexpr double kMargin = 24.0;
// Logical pixels, expanded; collapsed, the badge is as wide as it is high.
constexpr double kWidth = 250;
constexpr double kHeight = 56;

// Created hidden, so that open_badge can position it before it is seen, and shown without taking
// the focus.
os::WindowOptions badge_options() {
    os::WindowOptions options;
    options.label = std::string(kLabel);
    options.page = "recorder.html";
    options.title = "Nolvane recording";
    options.width = kWidth;
    options.height = kHeight;
    options.visible = false;
    options.decorated = false;
    options.transparent = true;
    options.always_on_top = true;
    options.resizable = false;
    options.shadow = false;
    options.focus_when_shown = false;
    return options;
}

// Drops the fraction and limits the result to the 32-bit range; converting an out-of-range double
// or a NaN to an integer would be undefined. 26.4 becomes 26.
std::int64_t saturate(double value) {
    if (std::isnan(value)) return 0;
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(std::clamp(std::trunc(value), kMin, kMax));
}

// A physical width read as a signed 32-bit number; anything not positive counts as 0.
std::int64_t width_of(std::uint32_t width) {
    const auto signed_width = static_cast<std::int32_t>(width);
    return signed_width > 0 ? signed_width : 0;
}

std::int32_t clamp32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// The top-right corner of the monitor, the margin scaled to its pixels.
os::PhysicalPosition top_right(const os::Monitor& monitor, const os::PhysicalSize& window) {
    // The sums are done in 64 bits and narrowed at the end, so they cannot overflow. A monitor
    // 1920 wide at position 0 with scale 1.5 has a margin of 36; a window 375 wide then lands at x
    // = 1509, y = 36.
    const std::int64_t margin = saturate(monitor.scale_factor * kMargin);
    const std::int64_t x = std::int64_t{monitor.position.x} + width_of(monitor.size.width) - margin - width_of(window.width);
    const std::int64_t y = std::int64_t{monitor.position.y} + margin;
    return {clamp32(x), clamp32(y)};
}

// Falls back to the primary monitor when the pointer's position is unknown or lies on no monitor.
// The result can still be empty.
std::optional<os::Monitor> monitor_under_pointer(os::Shell& shell) {
    if (const auto pointer = shell.pointer_position()) {
        if (auto monitor = os::monitor_containing(shell.monitors(), *pointer)) return monitor;
    }
    return shell.primary_monitor();
}

// Needs the window to exist already, since its outer size goes into the default position. A stored
// position wins over that default.
void place(App& app) {
    os::Shell& shell = app.shell();
    std::optional<std::pair<std::int32_t, std::int32_t>> stored;
    if (const auto state = app.state()) stored = state->recorder_position.get();
    if (stored) {
        (void)shell.set_window_position(kLabel, {stored->first, stored->second});
        return;
    }
    const auto monitor = monitor_under_pointer(shell);
    const auto size = shell.window_outer_size(kLabel);
    // Without either, the window system's placement stands.
    if (monitor && size) (void)shell.set_window_position(kLabel, top_right(*monitor, *size));
}

// Window work goes to the main thread without waiting for it: the event bridge that opens and
// closes the badge never waits for a busy main loop.
void queue(App& app, std::string_view what, void (*work)(App&, os::Shell&)) {
    // The queued work holds references, so `app` and its shell must outlive it. `work` is a plain
    // function pointer: it can capture nothing and gets both as arguments. If queueing fails the
    // step is dropped and logged.
    os::Shell& shell = app.shell();
    if (auto queued = shell.run_on_main([&app, &shell, work] { work(app, shell); }); !queued) {
        core::log(core::Level::Debug, kTarget, "cannot reach the recorder badge",
                  {{"step", what}, {"error", queued.error()}});
    }
}

}  // namespace

void open_badge(App& app) {
    queue(app, "open", [](App& on_main, os::Shell& shell) {
        // Opening twice leaves the first badge as it is.
        if (shell.has_window(kLabel)) return;
        if (auto built = shell.create_window(badge_options()); !built) {
            core::log(core::Level::Warn, kTarget, "cannot show the recorder badge", {{"error", built.error()}});
            return;
        }
        // The order matters: the window is placed while hidden, then starts reporting moves, and
        // only then appears.
        place(on_main);
        (void)shell.set_window_event_handler(
            kLabel, [&on_main](const os::WindowEvent& event) { return remember_position(on_main, event); });
        (void)shell.show_window(kLabel);
    });
}

// Destroys the window instead of hiding it, so the next opening builds and places a new one.
void close_badge(App& app) {
    queue(app, "close", [](App&, os::Shell& shell) {
        if (shell.has_window(kLabel)) (void)shell.destroy_window(kLabel);
    });
}

void resize_badge(App& app, bool expanded) {
    os::Shell& shell = app.shell();
    // Only the width changes: 250 by 56 expanded, 56 by 56 collapsed.
    if (shell.has_window(kLabel)) (void)shell.set_window_size(kLabel, expanded ? kWidth : kHeight, kHeight);
}

// Moves are stored whenever the app state exists. The answer is `proceed` for every event, so
// normal handling goes on.
os::EventResponse remember_position(App& app, const os::WindowEvent& event) {
    if (event.kind == os::WindowEventKind::moved) {
        if (const auto state = app.state()) {
            state->recorder_position.set(std::pair(event.position.x, event.position.y));
        }
    }
    return os::EventResponse::proceed;
}

}  // namespace nv::app::recorder_service
