/*
 * Watches for calls in other programs from a background thread and offers, starts or ends the
 * recording of a meeting. After each pause, CallDetection::cycle takes a Reading of the settings,
 * the dictation state and the probe's answer, and passes it to Detector::step. The detector
 * touches no window or recording: it returns a list of actions, which cycle carries out in order.
 * Only when a bubble's window was really created does cycle report back through bubble_opened,
 * which starts the bubble's timeout. The call_meeting mark in the shared state separates meetings
 * started here from those the user started.
 */
#include "nv/app/detect_service.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "nv/app/app.hpp"
#include "nv/app/state.hpp"
#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"

namespace nv::app::detect_service {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "nolvane_lib::detect_service";
constexpr std::string_view kThread = "nv-detect";
// The one label under which the bubble is created, placed, shown and destroyed, so there is at
// most one bubble to look for.
constexpr std::string_view kLabel = "prompt";

// Checked once per cycle, so a bubble can outlast this by about one pause.
constexpr std::chrono::seconds kBubbleTimeout{60};
// A call meeting in which nobody speaks is saved after this long...
constexpr std::chrono::seconds kSilenceLimit{300};
// ...and, once its call has ended, after this much silence or this long after the end.
constexpr std::chrono::seconds kSilenceAfterCall{20};
// Bounds the case where talk goes on after the call and the silence limit is never reached.
constexpr std::chrono::seconds kAfterCallLimit{180};
// Logical pixels from the monitor's top edge.
constexpr double kTopMargin = 24.0;

// Whole seconds from `since` to `now`; none before `since`.
std::chrono::seconds whole_seconds(core::Clock::time_point since, core::Clock::time_point now) {
    // An activity time can be later than now, because cycle reads the clock first. Fractions are
    // dropped: 299.9 seconds count as 299 and do not reach a limit of 300.
    if (now <= since) return 0s;
    return std::chrono::duration_cast<std::chrono::seconds>(now - since);
}

// Drops the fraction and limits the result to the 32-bit range. NaN is handled first because clamp
// would pass it through, and converting it to an integer is undefined.
std::int64_t saturate(double value) {
    if (std::isnan(value)) return 0;
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(std::clamp(std::trunc(value), kMin, kMax));
}

// A physical width read as a signed 32-bit number; a negative one counts as 0.
std::int64_t width_of(std::uint32_t width) { return std::max<std::int32_t>(static_cast<std::int32_t>(width), 0); }

std::int32_t clamp32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// The window is created hidden so that open_prompt can place it before it appears, and it does not
// take the focus when shown, which leaves the keyboard with the program in use.
os::WindowOptions prompt_options(std::string_view name) {
    os::WindowOptions options;
    options.label = std::string(kLabel);
    options.page = prompt_page(name);
    options.title = "Nolvane meeting";
    options.width = 480;
    options.height = 64;
    options.visible = false;
    options.transparent = true;
    options.decorated = false;
    options.resizable = false;
    options.always_on_top = true;
    options.shadow = false;
    options.focus_when_shown = false;
    return options;
}

// Falls back to the primary monitor when the pointer's position is unknown or lies on no monitor.
// The result can still be empty.
std::optional<os::Monitor> monitor_under_pointer(os::Shell& shell) {
    if (const auto pointer = shell.pointer_position()) {
        if (auto monitor = os::monitor_containing(shell.monitors(), *pointer)) return monitor;
    }
    return shell.primary_monitor();
}

// The running thread; dropping it ends the thread.
class Service {
public:
    Service(App& app, core::Clock& clock, Probe probe) : detection_(app, clock, std::move(probe)), clock_(clock) {}
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    ~Service() {
        {
            // The flag changes under the mutex, so the thread cannot check it, miss the
            // notification and then sleep until its deadline.
            std::lock_guard guard(mutex_);
            stopping_ = true;
        }
        woken_.notify_all();
        // Waits for a cycle in progress to finish, so the members it uses are still alive. After a
        // failed start there is no thread to join.
        if (thread_.joinable()) thread_.join();
    }

    // The thread keeps a pointer to this object, which is why the class cannot be copied and spawn
    // holds it by shared pointer.
    bool start() {
        auto started = core::spawn_thread(std::string(kThread), [this] { run(); });
        if (!started) {
            core::log(core::Level::Warn, kTarget, "cannot start meeting detection", {{"error", started.error()}});
            return false;
        }
        thread_ = std::move(started).value();
        return true;
    }

private:
    void run() {
        while (pause()) detection_.cycle();
    }

    // The pause before a cycle; false once the service is ending.
    bool pause() {
        // Fixed once per pause, so an early wake-up does not lengthen it. The time is counted from
        // the end of the last cycle, and the first cycle also waits one pause.
        const auto deadline = clock_.now() + kCycle;
        std::unique_lock lock(mutex_);
        while (!stopping_ && clock_.now() < deadline) clock_.wait_until(lock, woken_, deadline);
        return !stopping_;
    }

    CallDetection detection_;
    core::Clock& clock_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

// A probe that reports no call.
std::optional<std::string> no_call() { return std::nullopt; }

// Decides from the reading and its own fields alone, with time taken from r.now. The order of the
// actions matters: the caller carries them out one after the other.
std::vector<Action> Detector::step(const Reading& r) {
    std::vector<Action> actions;
    const auto close_bubble = [&] {
        if (bubble_since_) actions.push_back({Action::Kind::close_bubble, {}});
        bubble_since_.reset();
    };

    if (!r.detect) {
        // Forgets everything, but leaves a running call meeting (and its mark) alone.
        watcher_ = detect::Watcher{};
        call_ended_at_.reset();
        close_bubble();
        return actions;
    }

    // Any recording closes the bubble, whoever started it, since its offer no longer applies.
    if (bubble_since_ && (whole_seconds(*bubble_since_, r.now) >= kBubbleTimeout || r.meeting)) close_bubble();

    // A local copy, cleared when the meeting is stopped below, so a call ending in this same step
    // does not set call_ended_at_ for a meeting that is already over.
    bool call_meeting = r.call_meeting;
    // Both must hold: a meeting the user started carries no mark and is never stopped here.
    if (call_meeting && r.meeting) {
        const auto silent = whole_seconds(r.last_activity, r.now);
        std::optional<std::string_view> why;
        if (!call_ended_at_) {
            if (silent >= kSilenceLimit) why = kSilentTooLong;
        } else if (silent >= kSilenceAfterCall || whole_seconds(*call_ended_at_, r.now) >= kAfterCallLimit) {
            why = kCallEnded;
        }
        if (why) {
            actions.push_back({Action::Kind::stop_meeting, std::string(*why)});
            call_meeting = false;
            call_ended_at_.reset();
        }
    }

    // The watcher is fed in every step with detection on, even while a meeting records, so it does
    // not miss a call that starts or ends meanwhile.
    const auto change = watcher_.observe(r.now, r.call_app);
    if (!change) return actions;
    if (std::holds_alternative<detect::Ended>(*change)) {
        close_bubble();
        if (call_meeting) call_ended_at_ = r.now;
        return actions;
    }
    const std::string& name = std::get<detect::Started>(*change).app;
    // A new call cancels the countdown: a meeting still recording goes on, again under the longer
    // silence limit.
    call_ended_at_.reset();
    if (r.meeting) return actions;  // a meeting records already
    if (r.auto_start) {
        // A bubble still up is not closed here; the next step closes it once it sees the meeting
        // recording.
        actions.push_back({Action::Kind::start_call_meeting, name});
        return actions;
    }
    // The opening time of a closed bubble stays until a new one is up.
    if (bubble_since_) actions.push_back({Action::Kind::close_bubble, {}});
    // bubble_since_ is not set here, as the window may fail to open. Closing comes before opening
    // because both windows would share one label.
    actions.push_back({Action::Kind::open_bubble, name});
    return actions;
}

CallDetection::CallDetection(App& app, core::Clock& clock, Probe probe)
    : app_(app), clock_(clock), probe_(std::move(probe)) {}

void CallDetection::cycle() {
    const auto state = app_.state();
    // The app may not have its state yet; the cycle is then skipped and the next one looks again.
    if (!state) return;
    Reading reading;
    // Both settings are read in one call, so they come from the same saved record.
    std::tie(reading.detect, reading.auto_start) = state->settings.with(
        [](const core::Settings& s) { return std::pair(s.meeting_detect, s.meeting_auto_start); });
    reading.now = clock_.now();
    reading.meeting = state->state.get() == core::DictationState::Meeting;
    reading.call_meeting = state->call_meeting.load();
    reading.last_activity = state->meeting_activity.get();
    // The probe is not run while detection is off.
    if (reading.detect) reading.call_app = probe_();

    for (const Action& action : detector_.step(reading)) {
        switch (action.kind) {
            case Action::Kind::close_bubble: close_prompt(app_); break;
            case Action::Kind::open_bubble:
                // Uses the reading's time, the same time base step later measures the timeout
                // against.
                if (open_prompt(app_, action.text)) detector_.bubble_opened(reading.now);
                break;
            case Action::Kind::start_call_meeting: start_call_meeting(app_, action.text); break;
            case Action::Kind::stop_meeting:
                core::log(core::Level::Info, kTarget, action.text);
                // Cleared first: the meeting's end must not find it still set.
                state->call_meeting.store(false);
                if (auto stopped = state->dictation.stop_meeting(); !stopped) {
                    core::log(core::Level::Warn, kTarget, "cannot stop the meeting",
                              {{"error", stopped.error().display()}});
                }
                break;
        }
    }
}

void spawn(App& app, core::Clock& clock, Probe probe) {
    auto service = std::make_shared<Service>(app, clock, std::move(probe));
    // The app keeps the service alive from here. If the thread did not start, the service is
    // dropped when this function returns.
    if (service->start()) app.attach(std::move(service));
}

void close_prompt(App& app) {
    os::Shell& shell = app.shell();
    // The check makes closing harmless when the window is already gone.
    if (shell.has_window(kLabel)) (void)shell.destroy_window(kLabel);
}

void start_call_meeting(App& app, std::string_view name) {
    const auto warn = [](const std::string& error) {
        core::log(core::Level::Warn, kTarget, "cannot start recording the call", {{"error", error}});
    };
    const auto state = command_state(app);
    if (!state) return warn(state.error().message());
    // The title comes from the program's name: "Demo" gives "Demo call". The mark is set only
    // after the start succeeds, so a failed start leaves nothing for the detector to stop.
    auto started = (*state)->dictation.start_meeting(fmt::format("{} call", name));
    if (!started) return warn(CommandError::from(started.error()).message());
    (*state)->call_meeting.store(true);
}

// True means the window exists, even if it could not be placed; only a failed creation returns
// false, and then no timeout starts.
bool open_prompt(App& app, std::string_view name) {
    os::Shell& shell = app.shell();
    if (auto built = shell.create_window(prompt_options(name)); !built) {
        core::log(core::Level::Warn, kTarget, "cannot show the meeting bubble", {{"error", built.error()}});
        return false;
    }
    const auto monitor = monitor_under_pointer(shell);
    // The size is asked of the built window because placement works in physical pixels, while the
    // options give only the requested size.
    const auto size = shell.window_outer_size(kLabel);
    if (monitor && size) (void)shell.set_window_position(kLabel, prompt_position(*monitor, *size));
    (void)shell.show_window(kLabel);
    return true;
}

std::string prompt_page(std::string_view name) {
    std::string page = "prompt.html?app=";
    for (const char c : name) {
        // Encodes byte by byte, so a UTF-8 letter becomes several escapes: "A&é" gives
        // "A%26%C3%A9". The unsigned type keeps bytes above 127 from turning negative.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            page += c;
        } else {
            page += fmt::format("%{:02X}", byte);
        }
    }
    return page;
}

// Centres the window across the monitor, just below its top edge. For a monitor at 1920,0 that is
// 2560 wide with scale 1.5, and a window 720 wide, free is 1840, so x is 1920 + 920 = 2840 and y
// is 36. The sums use 64 bits so they cannot overflow before the final clamp.
os::PhysicalPosition prompt_position(const os::Monitor& monitor, const os::PhysicalSize& window) {
    const std::int64_t free = width_of(monitor.size.width) - width_of(window.width);
    // Division truncates toward zero, for a window wider than the monitor too.
    const std::int64_t x = std::int64_t{monitor.position.x} + free / 2;
    const std::int64_t y = std::int64_t{monitor.position.y} + saturate(monitor.scale_factor * kTopMargin);
    return {clamp32(x), clamp32(y)};
}

}  // namespace nv::app::detect_service
