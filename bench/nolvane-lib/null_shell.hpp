/*
 * Lets code that needs a shell run in a benchmark without a display. Window actions fail with one
 * shared error text and queries answer with nothing, while emitting, running on the main thread
 * and creating a tray report success, so a caller that sends events carries on as usual. Both ways
 * of emitting end in the same locked copy, so events may come from several threads.
 */
#pragma once

// A shell with no windows, for benchmarks: every event to the pages is kept as the last one
// under a lock, about what queueing it for the main thread costs; the rest answers nothing.

#include <mutex>
#include <string>

#include "nv/os/shell.hpp"

namespace nv::bench {

class NullShell final : public os::Shell {
public:
    using Done = core::Result<void, std::string>;

    Done create_window(const os::WindowOptions&) override { return core::fail(std::string("no windows")); }
    bool has_window(std::string_view) override { return false; }
    Done show_window(std::string_view) override { return none(); }
    Done hide_window(std::string_view) override { return none(); }
    Done unminimize_window(std::string_view) override { return none(); }
    Done focus_window(std::string_view) override { return none(); }
    Done destroy_window(std::string_view) override { return none(); }
    Done set_window_position(std::string_view, os::PhysicalPosition) override { return none(); }
    Done set_window_size(std::string_view, double, double) override { return none(); }
    std::optional<os::PhysicalSize> window_outer_size(std::string_view) override { return std::nullopt; }
    std::optional<os::PhysicalPosition> window_outer_position(std::string_view) override { return std::nullopt; }
    Done set_window_event_handler(std::string_view, os::WindowEventHandler) override { return none(); }
    std::optional<os::PhysicalPosition> pointer_position() override { return std::nullopt; }
    std::vector<os::Monitor> monitors() override { return {}; }
    std::optional<os::Monitor> primary_monitor() override { return std::nullopt; }
    Done emit(std::string_view event, std::string_view payload) override {
        std::lock_guard guard(mutex_);
        // Assigning to the kept strings can reuse their storage, so after the first events the
        // cost is mostly the lock and the copy.
        event_.assign(event);
        payload_.assign(payload);
        return {};
    }
    // Drops the window's label and takes no lock of its own: emit locks the mutex, which is not
    // recursive.
    Done emit_to(std::string_view, std::string_view event, std::string_view payload) override {
        return emit(event, payload);
    }
    // The task runs at once on the calling thread and has finished when this returns. No lock is
    // held meanwhile, so the task may emit.
    Done run_on_main(std::function<void()> task) override {
        task();
        return {};
    }
    Done create_tray(const os::TrayOptions&, std::function<void(std::string_view)>,
                     std::function<void(const os::TrayEvent&)>) override {
        return {};
    }
    void request_exit(std::optional<int>) override {}
    void set_color_scheme(os::ColorScheme) override {}

private:
    static Done none() { return core::fail(std::string("no windows")); }

    std::mutex mutex_;
    std::string event_;
    std::string payload_;
};

}  // namespace nv::bench
