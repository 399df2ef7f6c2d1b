#pragma once

// Call detection: the thread "nv-detect" watches for a call in another application, offers to
// record it in the meeting bubble (the window "prompt") or records it by itself, closes the
// bubble when nobody answers it, and saves a call meeting once the call is over or nobody
// speaks any more.
//
// One cycle every 2 s. What a cycle decides is a pure step (`Detector`) over what it read; the
// thread only reads, steps and carries the decisions out. On Linux no source tells which
// application holds a call, so the probe never reports one: only the bubble's time-out and the
// automatic stop of a meeting started from the bubble ever act.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nv/core/clock.hpp"
#include "nv/detect/state.hpp"
#include "nv/os/shell.hpp"

namespace nv::app {

class App;

namespace detect_service {

inline constexpr std::chrono::seconds kCycle{2};

// The application that holds a call, if any.
using Probe = std::function<std::optional<std::string>()>;
// The probe of this platform: never a call.
std::optional<std::string> no_call();

// What one cycle reads.
struct Reading {
    core::Clock::time_point now;
    bool detect = false;      // meeting_detect
    bool auto_start = false;  // meeting_auto_start
    bool meeting = false;     // the worker records a meeting
    bool call_meeting = false;
    // When the running meeting started or last gained a segment.
    core::Clock::time_point last_activity;
    std::optional<std::string> call_app;
};

// What a cycle decided, carried out in order.
struct Action {
    enum class Kind {
        close_bubble,
        // Shows the bubble for `text` (the call application); report a shown one with
        // Detector::bubble_opened.
        open_bubble,
        // Starts a meeting for the call application `text`.
        start_call_meeting,
        // Logs `text`, clears the call-meeting mark, then stops the meeting.
        stop_meeting,
    };
    Kind kind;
    std::string text;

    friend bool operator==(const Action&, const Action&) = default;
};

inline constexpr std::string_view kSilentTooLong = "nobody has spoken for a long time; saving the meeting";
inline constexpr std::string_view kCallEnded = "the call ended; saving the meeting";

// The cycle's memory between cycles: the call debounce, when the bubble opened, when the call
// of a running call meeting ended.
class Detector {
public:
    std::vector<Action> step(const Reading& reading);
    // The bubble that the last step asked for is up since `at`.
    void bubble_opened(core::Clock::time_point at) { bubble_since_ = at; }

private:
    detect::Watcher watcher_;
    std::optional<core::Clock::time_point> bubble_since_;
    std::optional<core::Clock::time_point> call_ended_at_;
};

// One cycle against the running application: reads the settings and the state, steps, acts.
class CallDetection {
public:
    CallDetection(App& app, core::Clock& clock, Probe probe);
    void cycle();

private:
    App& app_;
    core::Clock& clock_;
    Probe probe_;
    Detector detector_;
};

// Starts the thread "nv-detect", which runs a cycle every 2 s on the clock for as long as the
// application handle lives (the handle keeps it). A thread that cannot start is logged.
void spawn(App& app, core::Clock& clock = core::Clock::system(), Probe probe = no_call);

// Destroys the meeting bubble when it is open.
void close_prompt(App& app);

// Starts a meeting titled "{name} call" and marks it as a call meeting; a failure is logged.
// Waits up to 15 s for the worker.
void start_call_meeting(App& app, std::string_view name);

// Builds, places and shows the bubble for the call application; false (logged) when it could
// not be built.
bool open_prompt(App& app, std::string_view name);

// "prompt.html?app=" and the name percent-encoded as UTF-8 (everything but letters, digits and
// "-._~"), which the page decodes.
std::string prompt_page(std::string_view name);

// Where the bubble goes: centred at the top of the monitor, 24 points down.
os::PhysicalPosition prompt_position(const os::Monitor& monitor, const os::PhysicalSize& window);

}  // namespace detect_service
}  // namespace nv::app
