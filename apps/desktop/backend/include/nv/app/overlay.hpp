#pragma once

// The status pill's controller: for each worker event it decides whether the pill shows, what
// it shows and in which words; it shows and raises the pill, raises it twice more shortly after
// (so that it stays above windows that come to the front), and hides it 900 ms after the worker
// goes idle or starts a meeting. A generation counter makes every delayed raise or hide give way
// to anything newer.
//
// The hidden web window "overlay" marks the pill's place: the controller moves it to the bottom
// middle of the monitor under the pointer and the panel centres itself on it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "nv/app/overlay_panel.hpp"
#include "nv/app/pill_controller.hpp"
#include "nv/core/clock.hpp"
#include "nv/os/shell.hpp"

namespace nv::app {

class App;

namespace overlay {

// Runs tasks later, off the caller's thread.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void after(core::Clock::duration delay, std::function<void()> task) = 0;
};

// One thread, "nv-pill-timer", started with the first task, runs every task when its time on
// the clock has come, in time order. Destroying the timer drops the tasks still waiting and
// joins the thread.
class ThreadTimer final : public Timer {
public:
    explicit ThreadTimer(core::Clock& clock = core::Clock::system());
    ~ThreadTimer() override;
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;

    void after(core::Clock::duration delay, std::function<void()> task) override;

private:
    void run();

    core::Clock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Tasks of the same time keep the order in which they came.
    std::multimap<core::Clock::time_point, std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

// A phrase of at most 33 characters for any text: up to 32 characters unchanged, a longer text
// cut to its first 32 and "…"; an empty one says that something went wrong.
std::string preview_text(std::string_view text);

class Overlay final : public PillController {
public:
    // The panel's calls are queued to the main thread through the shell.
    Overlay(App& app, std::shared_ptr<PillPanel> panel, std::unique_ptr<Timer> timer = std::make_unique<ThreadTimer>());

    void on_event(const core::CoreEvent& event) override;

private:
    std::optional<std::pair<PillKind, std::string>> pill_phrase(const core::CoreEvent& event);
    void show_pill(PillKind kind, std::string phrase);
    void schedule_hide();
    void raise_above_other_apps(PillKind kind, std::string phrase, std::uint64_t generation);
    void raise_pill(PillKind kind, std::string phrase);
    void hide_pill();
    // Queues window work to the main thread, where the shell's calls answer at once, and returns:
    // the thread that hands events over never waits for a busy main thread. A task that cannot
    // be queued (the loop has ended) is logged with `failure`.
    void on_main(std::string_view failure, std::function<void(os::Shell&)> work);

    App& app_;
    std::shared_ptr<PillPanel> panel_;
    std::atomic<std::uint64_t> generation_{0};
    // One step per recording; every phrase of a dictation uses the same step.
    std::atomic<std::uint32_t> phrase_counter_{0};
    // Last, so that it stops before the rest goes.
    std::unique_ptr<Timer> timer_;
};

}  // namespace overlay
}  // namespace nv::app
