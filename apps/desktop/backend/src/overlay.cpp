/*
 * Turns dictation events into short phrases on a status pill, places the pill near the bottom of a
 * monitor and hides it later. Overlay::on_event picks a phrase and hands it to show_pill; window
 * and panel work goes through on_main to the shell's main thread. ThreadTimer runs delayed raises
 * and hides on its own thread, and these also go back through on_main. generation_ ties the two
 * together: showing a phrase or scheduling a hide takes a new number, and a delayed task acts only
 * while its number is still the latest.
 */
#include "nv/app/overlay.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>

#include "nv/app/app.hpp"
#include "nv/app/state.hpp"
#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"
#include "nv/core/utf8.hpp"

namespace nv::app::overlay {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "nolvane_lib::overlay";
// The GTK panel finds its place by the same window name, so the two must stay equal.
constexpr std::string_view kOverlayWindow = "overlay";

constexpr std::array<std::string_view, 4> kListening{"Listening", "I'm all ears", "Go ahead", "Speak softly"};
constexpr std::array<std::string_view, 4> kWorking{"Writing it out", "Tidying up", "Polishing", "One moment"};
constexpr std::array<std::string_view, 4> kDone{"Done", "All yours", "There you go", "Written"};
constexpr std::array<std::string_view, 2> kCopied{"Copied. Paste it anywhere", "On your clipboard"};
constexpr std::array<std::string_view, 3> kNothing{"Didn't catch that", "Say that again?", "Too quiet to hear"};

constexpr auto kFirstRaise = 120ms;
constexpr auto kSecondRaise = 400ms;
constexpr auto kHideDelay = 900ms;

template <std::size_t N>
std::string pick(const std::array<std::string_view, N>& list, std::uint32_t step) {
    // The remainder keeps the step in range: 5 picks index 1 of four phrases but index 2 of three.
    // An empty list would divide by zero.
    return std::string(list[step % N]);
}

std::int32_t saturate(std::int64_t v) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

// A size as a signed 32-bit count, 0 when that is not positive.
std::int64_t extent(std::uint32_t size) {
    const auto s = static_cast<std::int32_t>(size);
    return s > 0 ? s : 0;
}

// Points to whole physical pixels, dropping the fraction.
std::int64_t physical(double scale, double points) {
    const double v = scale * points;
    if (std::isnan(v)) return 0;
    if (v <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (v >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(v);
}

// The window's bottom edge 72 points above the monitor's bottom, centred across it.
os::PhysicalPosition pill_place(const os::Monitor& monitor, os::PhysicalSize window) {
    // For a 1920x1080 monitor at 0,0 with scale 1 and a 300x84 window, x is (1920 - 300) / 2 = 810
    // and y is 1080 - 72 - 84 = 924. With scale 1.5 the margin is 108 pixels.
    const std::int64_t mw = extent(monitor.size.width);
    const std::int64_t mh = extent(monitor.size.height);
    const std::int64_t ww = extent(window.width);
    const std::int64_t wh = extent(window.height);
    const std::int64_t margin = physical(monitor.scale_factor, 72);
    return {saturate(monitor.position.x + (mw - ww) / 2), saturate(monitor.position.y + mh - margin - wh)};
}

}  // namespace

// ---- timer ----

ThreadTimer::ThreadTimer(core::Clock& clock) : clock_(clock) {}

// Tasks not yet due are dropped; one already running is waited for. The flag is set under the
// mutex so that the thread cannot check it, miss the notification and then sleep for good.
ThreadTimer::~ThreadTimer() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// The thread starts with the first task and serves the later ones too. If it cannot start, the
// task is dropped with a warning, and the next call tries again.
void ThreadTimer::after(core::Clock::duration delay, std::function<void()> task) {
    std::lock_guard guard(mutex_);
    if (!thread_.joinable()) {
        auto started = core::spawn_thread("nv-pill-timer", [this] { run(); });
        if (!started) {
            core::log(core::Level::Warn, kTarget, "cannot start the status pill timer", {{"error", started.error()}});
            return;
        }
        thread_ = std::move(started).value();
    }
    tasks_.emplace(clock_.now() + delay, std::move(task));
    // Wakes the thread even from a timed wait, since the new task may be due before the one it
    // waits for.
    wake_.notify_all();
}

void ThreadTimer::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto first = tasks_.begin();
        if (clock_.now() < first->first) {
            clock_.wait_until(lock, wake_, first->first);
            continue;
        }
        // Taken out of the queue before the lock is released, because the queue may change
        // meanwhile. The lock must be off during the call: the first raise calls after(), which
        // takes the same mutex.
        std::function<void()> task = std::move(first->second);
        tasks_.erase(first);
        lock.unlock();
        task();
        lock.lock();
    }
}

// ---- phrases ----

std::string preview_text(std::string_view text) {
    if (text.empty()) return "Something went wrong";
    std::string out;
    std::size_t at = 0;
    for (int copied = 0; at < text.size(); ++copied) {
        // Counts decoded characters, not bytes. A text of exactly 32 ends the loop by its own
        // length and gets no ellipsis; one of 33 keeps 32 and gains it.
        if (copied == 32) {
            out += "\u2026";
            break;
        }
        char32_t c = 0;
        at += core::utf8::decode(text, at, c);
        core::utf8::append(out, c);
    }
    return out;
}

// ---- controller ----

Overlay::Overlay(App& app, std::shared_ptr<PillPanel> panel, std::unique_ptr<Timer> timer)
    : app_(app), panel_(std::move(panel)), timer_(std::move(timer)) {}

void Overlay::on_event(const core::CoreEvent& event) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, core::event::State>) {
                if (e.state == core::DictationState::Idle || e.state == core::DictationState::Meeting) {
                    schedule_hide();
                } else if (auto phrase = pill_phrase(event)) {
                    show_pill(phrase->first, std::move(phrase->second));
                }
            } else if constexpr (std::is_same_v<E, core::event::Level>) {
                const float level = e.level;
                on_main("cannot pass the level to the status pill", [panel = panel_, level](os::Shell& shell) {
                    if (shell.has_window(kOverlayWindow)) panel->set_level(level);
                });
            } else if constexpr (std::is_same_v<E, core::event::Done> || std::is_same_v<E, core::event::NoSpeech> ||
                                 std::is_same_v<E, core::event::Error>) {
                // Voids a pending hide or raise even when no phrase follows; show_pill takes a
                // further number of its own.
                generation_.fetch_add(1);
                if (auto phrase = pill_phrase(event)) show_pill(phrase->first, std::move(phrase->second));
            }
            // Meeting progress and its end leave the pill alone.
        },
        event);
}

// Call it once for each event: a recording state moves the phrase counter on, while other events
// reuse the value it left. So one dictation keeps one step: the first uses step 0 for "Listening",
// "Writing it out" and "Done", the second uses step 1.
std::optional<std::pair<PillKind, std::string>> Overlay::pill_phrase(const core::CoreEvent& event) {
    const auto* state = std::get_if<core::event::State>(&event);
    const bool recording = state && state->state == core::DictationState::Recording;
    const std::uint32_t count = recording ? phrase_counter_.fetch_add(1) + 1 : phrase_counter_.load();
    // Before the first recording the count is 0, and subtracting 1 would wrap to 4294967295.
    const std::uint32_t step = count == 0 ? 0 : count - 1;

    using Phrase = std::optional<std::pair<PillKind, std::string>>;
    return std::visit(
        [&](const auto& e) -> Phrase {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, core::event::State>) {
                switch (e.state) {
                    case core::DictationState::Recording: return {{PillKind::Listening, pick(kListening, step)}};
                    case core::DictationState::Transcribing:
                    case core::DictationState::Inserting: return {{PillKind::Working, pick(kWorking, step)}};
                    case core::DictationState::Idle:
                    case core::DictationState::Meeting: return std::nullopt;
                }
                return std::nullopt;
            } else if constexpr (std::is_same_v<E, core::event::Done>) {
                switch (e.outcome.kind) {
                    case core::InsertOutcome::Kind::Pasted:
                    case core::InsertOutcome::Kind::Typed: return {{PillKind::Done, pick(kDone, step)}};
                    case core::InsertOutcome::Kind::ClipboardOnly: return {{PillKind::Copied, pick(kCopied, step)}};
                    case core::InsertOutcome::Kind::Blocked: return {{PillKind::Oops, preview_text(e.outcome.detail)}};
                }
                return std::nullopt;
            } else if constexpr (std::is_same_v<E, core::event::NoSpeech>) {
                return {{PillKind::Oops, pick(kNothing, step)}};
            } else if constexpr (std::is_same_v<E, core::event::Error>) {
                return {{PillKind::Oops, preview_text(e.message)}};
            } else {
                return std::nullopt;
            }
        },
        event);
}

void Overlay::show_pill(PillKind kind, std::string phrase) {
    // Taken before the checks, so that tasks of an older phrase lapse even when the pill turns out
    // to be switched off.
    const std::uint64_t generation = generation_.fetch_add(1) + 1;
    const auto state = app_.state();
    if (!state) return;
    const bool enabled = state->settings.with([](const core::Settings& s) { return s.show_overlay; });
    if (!enabled) {
        hide_pill();
        return;
    }
    on_main("cannot show the status pill", [panel = panel_, kind, phrase](os::Shell& shell) {
        if (!shell.has_window(kOverlayWindow)) return;
        std::optional<os::Monitor> monitor;
        if (const auto pointer = shell.pointer_position()) monitor = os::monitor_containing(shell.monitors(), *pointer);
        if (!monitor) monitor = shell.primary_monitor();
        const auto size = shell.window_outer_size(kOverlayWindow);
        // The window is moved before show_panel runs, because the GTK panel centres itself on this
        // hidden window's frame.
        if (monitor && size) {
            (void)shell.set_window_position(kOverlayWindow, pill_place(*monitor, *size));
        } else {
            core::log(core::Level::Debug, kTarget, "no monitor info; leaving overlay where it is");
        }
        (void)shell.hide_window(kOverlayWindow);
        panel->show_panel(kind, phrase);
    });
    raise_above_other_apps(kind, std::move(phrase), generation);
}

// Windows that come to the front just after the pill could cover it: raise it again after
// 120 ms and after a further 400 ms, unless something newer came first.
void Overlay::raise_above_other_apps(PillKind kind, std::string phrase, std::uint64_t generation) {
    timer_->after(kFirstRaise, [this, kind, phrase = std::move(phrase), generation]() mutable {
        if (generation_.load() != generation) return;
        raise_pill(kind, phrase);
        // Added from the timer thread itself, so it falls about 520 ms after the phrase; a newer
        // number in between stops it.
        timer_->after(kSecondRaise, [this, kind, phrase = std::move(phrase), generation] {
            if (generation_.load() == generation) raise_pill(kind, phrase);
        });
    });
}

void Overlay::schedule_hide() {
    // The new number also cancels raises still waiting, which could otherwise bring the pill back
    // after it was hidden.
    const std::uint64_t generation = generation_.fetch_add(1) + 1;
    timer_->after(kHideDelay, [this, generation] {
        if (generation_.load() == generation) hide_pill();
    });
}

void Overlay::raise_pill(PillKind kind, std::string phrase) {
    on_main("cannot raise the status pill", [panel = panel_, kind, phrase = std::move(phrase)](os::Shell& shell) {
        // Showing the same kind and phrase again raises the window without restarting the phrase's
        // time.
        if (shell.has_window(kOverlayWindow)) panel->show_panel(kind, phrase);
    });
}

void Overlay::hide_pill() {
    on_main("cannot hide the status pill", [panel = panel_](os::Shell& shell) {
        if (!shell.has_window(kOverlayWindow)) return;
        (void)shell.hide_window(kOverlayWindow);
        panel->hide_panel();
    });
}

// The callbacks hold the panel by shared pointer, so work still queued keeps it alive after the
// Overlay has gone; the shell is held by reference and must outlive that work. When queuing fails,
// the work is dropped with a debug line.
void Overlay::on_main(std::string_view failure, std::function<void(os::Shell&)> work) {
    os::Shell& shell = app_.shell();
    auto queued = shell.run_on_main([&shell, work = std::move(work)] { work(shell); });
    if (!queued) core::log(core::Level::Debug, kTarget, failure, {{"error", queued.error()}});
}

}  // namespace nv::app::overlay
