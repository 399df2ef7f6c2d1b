/*
 * Simulates a desktop shell in memory: windows, monitors, pointer, tray, emitted events and exit
 * requests are plain state behind one mutex. The shell operations change or record that state,
 * while setters and getters let a test arrange and read it. Other methods play the user or desktop
 * by closing or moving a window or using the tray, which calls the stored handlers. Those handlers
 * and the emit hook are copied under the lock and called after it is released, so they can use the
 * shell themselves.
 */
#include "nv/os/sim/shell.hpp"

#include <algorithm>
#include <cmath>

namespace nv::os::sim {

using core::fail;
using core::Result;

namespace {

Result<void, std::string> no_window(std::string_view label) {
    return fail("window " + std::string(label) + " does not exist");
}

}  // namespace

Result<void, std::string> SimShell::create_window(const WindowOptions& options) {
    std::lock_guard guard(mutex_);
    // Logged before the checks, so a creation that fails still shows up in window_calls(). An
    // injected failure wins over the duplicate label error.
    window_calls_.push_back("create " + options.label);
    if (auto f = failing_.find(options.label); f != failing_.end()) return fail(f->second);
    const bool exists = std::any_of(windows_.begin(), windows_.end(),
                                    [&](const Window& w) { return w.options.label == options.label; });
    if (exists) return fail("a window labelled " + options.label + " already exists");
    Window window;
    window.options = options;
    // The live state starts from the options and then changes on its own; options keeps the values
    // the window was created with.
    window.visible = options.visible;
    window.width = options.width;
    window.height = options.height;
    windows_.push_back(std::move(window));
    return {};
}

bool SimShell::has_window(std::string_view label) { return window(label).has_value(); }

// Shared path of the operations that alter one existing window: log the verb and label, return an
// injected failure if there is one, then find the window and apply change. change runs with mutex_
// held, so it must touch only the window it is given and not call methods that lock.
Result<void, std::string> SimShell::act(std::string_view verb, std::string_view label,
                                        const std::function<void(Window&)>& change) {
    std::lock_guard guard(mutex_);
    window_calls_.push_back(std::string(verb) + " " + std::string(label));
    if (auto f = failing_.find(label); f != failing_.end()) return fail(f->second);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const Window& w) { return w.options.label == label; });
    if (it == windows_.end()) return no_window(label);
    change(*it);
    return {};
}

Result<void, std::string> SimShell::show_window(std::string_view label) {
    return act("show", label, [](Window& w) { w.visible = true; });
}

Result<void, std::string> SimShell::hide_window(std::string_view label) {
    return act("hide", label, [](Window& w) {
        w.visible = false;
        // Hiding drops the focus too, and showing the window again does not bring it back; that
        // takes a separate focus_window.
        w.focused = false;
    });
}

Result<void, std::string> SimShell::unminimize_window(std::string_view label) {
    return act("unminimize", label, [](Window& w) { w.minimized = false; });
}

Result<void, std::string> SimShell::focus_window(std::string_view label) {
    return act("focus", label, [](Window& w) {
        // A window that is not focusable stays unfocused, yet the call is logged and reports
        // success.
        if (w.options.focusable) w.focused = true;
    });
}

Result<void, std::string> SimShell::destroy_window(std::string_view label) {
    std::lock_guard guard(mutex_);
    window_calls_.push_back("destroy " + std::string(label));
    if (auto f = failing_.find(label); f != failing_.end()) return fail(f->second);
    const auto gone = std::erase_if(windows_, [&](const Window& w) { return w.options.label == label; });
    if (gone == 0) return no_window(label);
    // The event handler goes with the window, so a new window created under this label does not
    // inherit it.
    if (auto h = handlers_.find(label); h != handlers_.end()) handlers_.erase(h);
    return {};
}

Result<void, std::string> SimShell::set_window_position(std::string_view label,
                                                        PhysicalPosition position) {
    return act("move", label, [&](Window& w) { w.position = position; });
}

Result<void, std::string> SimShell::set_window_size(std::string_view label, double width,
                                                    double height) {
    return act("resize", label, [&](Window& w) {
        w.width = width;
        w.height = height;
    });
}

std::optional<PhysicalSize> SimShell::window_outer_size(std::string_view label) {
    // window() locks mutex_ itself, so the copy is taken before the lock below, which covers the
    // monitor data.
    const auto w = window(label);
    if (!w) return std::nullopt;
    std::lock_guard guard(mutex_);
    const double scale = monitors_.empty() ? 1.0 : monitors_[primary_].scale_factor;
    // Stored sizes are logical and scaled by the primary monitor, or by 1.0 without monitors. A
    // width of 333 at scale 1.5 gives 499.5, which lround takes to 500; a plain cast would cut it
    // to 499.
    return PhysicalSize{static_cast<std::uint32_t>(std::lround(w->width * scale)),
                        static_cast<std::uint32_t>(std::lround(w->height * scale))};
}

std::optional<PhysicalPosition> SimShell::window_outer_position(std::string_view label) {
    const auto w = window(label);
    if (!w) return std::nullopt;
    // nullopt means there is no such window; an existing one that was never placed reports a
    // default PhysicalPosition.
    return w->position.value_or(PhysicalPosition{});
}

Result<void, std::string> SimShell::set_window_event_handler(std::string_view label,
                                                             WindowEventHandler handler) {
    // has_window locks internally, so this check comes before the lock. A second handler for the
    // same label replaces the first.
    if (!has_window(label)) return no_window(label);
    std::lock_guard guard(mutex_);
    handlers_.insert_or_assign(std::string(label), std::move(handler));
    return {};
}

std::optional<PhysicalPosition> SimShell::pointer_position() {
    std::lock_guard guard(mutex_);
    return pointer_;
}

std::vector<Monitor> SimShell::monitors() {
    std::lock_guard guard(mutex_);
    return monitors_;
}

std::optional<Monitor> SimShell::primary_monitor() {
    std::lock_guard guard(mutex_);
    if (monitors_.empty()) return std::nullopt;
    return monitors_[primary_];
}

Result<void, std::string> SimShell::emit(std::string_view event, std::string_view payload_json) {
    // An empty label marks an event sent without a target, which is how a test tells it from
    // emit_to.
    return record_emit({"", std::string(event), std::string(payload_json)});
}

Result<void, std::string> SimShell::emit_to(std::string_view label, std::string_view event,
                                            std::string_view payload_json) {
    return record_emit({std::string(label), std::string(event), std::string(payload_json)});
}

Result<void, std::string> SimShell::record_emit(Emitted emitted) {
    std::function<void(const Emitted&)> hook;
    {
        std::lock_guard guard(mutex_);
        // With an emit error set, the event is neither recorded nor passed to the hook, and
        // waiters are not woken.
        if (emit_error_) return fail(*emit_error_);
        emitted_.push_back(emitted);
        hook = emit_hook_;
        // Under the lock, so a waiter that wakes up may end the shell's life at once.
        emitted_changed_.notify_all();
    }
    // Outside the lock: the hook may call back into the shell.
    if (hook) hook(emitted);
    return {};
}

void SimShell::on_emit(std::function<void(const Emitted&)> hook) {
    std::lock_guard guard(mutex_);
    emit_hook_ = std::move(hook);
}

bool SimShell::wait_emitted(const std::function<bool(const std::vector<Emitted>&)>& ready,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // ready sees the whole log, so events emitted before the call count as well. It runs with
    // mutex_ held and must not call back into the shell. On timeout the result is whatever ready
    // says at that moment.
    return emitted_changed_.wait_for(lock, timeout, [&] { return ready(emitted_); });
}

Result<void, std::string> SimShell::run_on_main(std::function<void()> task) {
    // Runs the task at once on the calling thread, so it has finished when this returns. No lock
    // is held, which leaves the task free to use the shell.
    task();
    return {};
}

Result<void, std::string> SimShell::create_tray(const TrayOptions& options,
                                                std::function<void(std::string_view)> on_menu,
                                                std::function<void(const TrayEvent&)> on_event) {
    std::lock_guard guard(mutex_);
    // A second tray is refused before anything is stored, so the first one keeps its options and
    // handlers.
    if (tray_) return fail("the tray icon exists already");
    tray_ = options;
    on_menu_ = std::move(on_menu);
    on_tray_event_ = std::move(on_event);
    return {};
}

void SimShell::request_exit(std::optional<int> code) {
    std::lock_guard guard(mutex_);
    // Only recorded; nothing exits. A request without a code stays nullopt, distinct from a
    // request with code 0.
    exit_requests_.push_back(code);
}

void SimShell::set_monitors(std::vector<Monitor> monitors, std::size_t primary) {
    std::lock_guard guard(mutex_);
    monitors_ = std::move(monitors);
    // Keeps primary_ a valid index whenever there are monitors: with two monitors, primary 5
    // becomes 0. For an empty list it is 0 as well, so readers check for emptiness before
    // indexing.
    primary_ = primary < monitors_.size() ? primary : 0;
}

void SimShell::set_pointer(std::optional<PhysicalPosition> pointer) {
    std::lock_guard guard(mutex_);
    pointer_ = pointer;
}

// The error hits creation, destruction and the operations that go through act for this label,
// until nullopt lifts it. The window need not exist, which is how a failing creation is arranged.
void SimShell::fail_window_operations(std::string label, std::optional<std::string> error) {
    std::lock_guard guard(mutex_);
    if (error) {
        failing_.insert_or_assign(std::move(label), std::move(*error));
    } else {
        failing_.erase(label);
    }
}

void SimShell::fail_emits(std::optional<std::string> error) {
    std::lock_guard guard(mutex_);
    emit_error_ = std::move(error);
}

// Returns a copy, so the caller holds a snapshot that later operations do not alter.
std::optional<SimShell::Window> SimShell::window(std::string_view label) const {
    std::lock_guard guard(mutex_);
    for (const Window& w : windows_) {
        if (w.options.label == label) return w;
    }
    return std::nullopt;
}

std::vector<std::string> SimShell::window_labels() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> labels;
    for (const Window& w : windows_) labels.push_back(w.options.label);
    return labels;
}

std::vector<SimShell::Emitted> SimShell::emitted() const {
    std::lock_guard guard(mutex_);
    return emitted_;
}

std::optional<TrayOptions> SimShell::tray() const {
    std::lock_guard guard(mutex_);
    return tray_;
}

void SimShell::set_color_scheme(ColorScheme scheme) {
    std::lock_guard guard(mutex_);
    color_scheme_ = scheme;
}

ColorScheme SimShell::color_scheme() const {
    std::lock_guard guard(mutex_);
    return color_scheme_;
}

std::vector<std::optional<int>> SimShell::exit_requests() const {
    std::lock_guard guard(mutex_);
    return exit_requests_;
}

std::vector<std::string> SimShell::window_calls() const {
    std::lock_guard guard(mutex_);
    return window_calls_;
}

// Plays a user's close request, so it is not logged in window_calls(). The handler is asked first,
// and prevent_default keeps the window; without a handler the window is removed.
void SimShell::request_close(std::string_view label) {
    WindowEventHandler handler;
    {
        std::lock_guard guard(mutex_);
        if (auto h = handlers_.find(label); h != handlers_.end()) handler = h->second;
    }
    const WindowEvent event{WindowEventKind::close_requested, {}};
    if (handler && handler(event) == EventResponse::prevent_default) return;
    std::lock_guard guard(mutex_);
    std::erase_if(windows_, [&](const Window& w) { return w.options.label == label; });
}

// Plays a move made from outside the program: unlike set_window_position it logs nothing and
// notifies the handler. The position is stored first, so a handler that asks for it gets the new
// one.
void SimShell::move_window(std::string_view label, PhysicalPosition position) {
    WindowEventHandler handler;
    {
        std::lock_guard guard(mutex_);
        for (Window& w : windows_) {
            if (w.options.label == label) w.position = position;
        }
        if (auto h = handlers_.find(label); h != handlers_.end()) handler = h->second;
    }
    if (handler) handler({WindowEventKind::moved, position});
}

void SimShell::choose_tray_item(std::string_view id) {
    std::function<void(std::string_view)> handler;
    {
        std::lock_guard guard(mutex_);
        handler = on_menu_;
    }
    // Before create_tray has stored a callback there is nothing to call, and the choice is
    // ignored.
    if (handler) handler(id);
}

void SimShell::tray_event(const TrayEvent& event) {
    std::function<void(const TrayEvent&)> handler;
    {
        std::lock_guard guard(mutex_);
        handler = on_tray_event_;
    }
    if (handler) handler(event);
}

}  // namespace nv::os::sim
