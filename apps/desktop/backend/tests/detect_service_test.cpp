#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "nv/app/detect_service.hpp"
#include "nv/app/state.hpp"
#include "nv/core/log.hpp"
#include "sim_app.hpp"
#include "state_fixture.hpp"

namespace nv::app::detect_service {
namespace {

using namespace std::chrono_literals;
using Kind = Action::Kind;
using testing::StateFixture;

const core::Clock::time_point kStart = core::Clock::time_point{} + 1h;

core::Clock::time_point at(int seconds) { return kStart + std::chrono::seconds(seconds); }

// The cycles of the thread, every 2 s from 2 s to `until`, on a script that sets what each
// cycle reads; the actions by the second they came at. A shown bubble is reported up, a call
// meeting started or stopped shows in the next reading, as the thread and the worker do it.
struct Timeline {
    Detector detector;
    Reading reading{.now = kStart, .detect = true, .auto_start = false, .meeting = false, .call_meeting = false,
                    .last_activity = kStart, .call_app = std::nullopt};
    bool bubble_shows = true;

    std::map<int, std::vector<Action>> run(int until, const std::function<void(int, Reading&)>& script = {}) {
        std::map<int, std::vector<Action>> seen;
        for (int t = 2; t <= until; t += 2) {
            reading.now = at(t);
            if (script) script(t, reading);
            const auto actions = detector.step(reading);
            for (const Action& action : actions) {
                if (action.kind == Kind::open_bubble && bubble_shows) detector.bubble_opened(reading.now);
                if (action.kind == Kind::start_call_meeting) reading.meeting = reading.call_meeting = true;
                if (action.kind == Kind::stop_meeting) reading.call_meeting = false;
            }
            if (!actions.empty()) seen[t] = actions;
        }
        return seen;
    }
};

const Action kClose{Kind::close_bubble, {}};
Action stop(std::string_view why) { return {Kind::stop_meeting, std::string(why)}; }

TEST(CallDetectionCycle, WithoutACallNothingEverHappensWhateverTheSettingsSay) {
    for (const bool detect : {false, true}) {
        for (const bool auto_start : {false, true}) {
            Timeline timeline;
            timeline.reading.detect = detect;
            timeline.reading.auto_start = auto_start;
            // A meeting started from the window or the shortcut is never the thread's to stop.
            timeline.reading.meeting = true;
            EXPECT_TRUE(timeline.run(1200).empty()) << detect << auto_start;
        }
    }
}

TEST(CallDetectionCycle, ASilentCallMeetingIsSavedFiveMinutesAfterItsLastPhrase) {
    Timeline timeline;
    timeline.reading.meeting = timeline.reading.call_meeting = true;
    const auto seen = timeline.run(600, [](int t, Reading& r) {
        if (t <= 30) r.last_activity = at(t);  // nobody speaks after 30 s
    });
    EXPECT_EQ(seen, (std::map<int, std::vector<Action>>{{330, {stop(kSilentTooLong)}}}));
}

TEST(CallDetectionCycle, AfterTheCallEndsTheMeetingIsSavedOnceQuietOrThreeMinutesLater) {
    struct Case {
        const char* name;
        int talk_until;  // the last phrase
        int saved_at;
    };
    // The call is seen from 2 s to 98 s: it starts at 8 s (5 s of sightings) and ends at 120 s
    // (20 s gone).
    for (const auto& c : {Case{"quiet after the call", 110, 130}, Case{"talking on", 10000, 300}}) {
        Timeline timeline;
        timeline.reading.auto_start = true;
        const auto seen = timeline.run(400, [&](int t, Reading& r) {
            r.call_app = t < 100 ? std::optional<std::string>("Team Call") : std::nullopt;
            if (r.meeting && t <= c.talk_until) r.last_activity = at(t);
        });
        EXPECT_EQ(seen, (std::map<int, std::vector<Action>>{{8, {{Kind::start_call_meeting, "Team Call"}}},
                                                            {c.saved_at, {stop(kCallEnded)}}}))
            << c.name;
    }
}

TEST(CallDetectionCycle, TheBubbleClosesAfterAMinuteWhenAMeetingRunsOrWhenTheCallEnds) {
    struct Case {
        const char* name;
        std::function<void(int, Reading&)> script;
        std::map<int, std::vector<Action>> seen;
    };
    const Action open{Kind::open_bubble, "Team Call"};
    const auto present = [](int, Reading& r) { r.call_app = "Team Call"; };
    for (const auto& c : std::vector<Case>{
             {"unanswered", present, {{8, {open}}, {68, {kClose}}}},
             {"a meeting runs",
              [&](int t, Reading& r) {
                  present(t, r);
                  r.meeting = t >= 20;
              },
              {{8, {open}}, {20, {kClose}}}},
             {"the call ends",
              [](int t, Reading& r) { r.call_app = t < 30 ? std::optional<std::string>("Team Call") : std::nullopt; },
              {{8, {open}}, {50, {kClose}}}},
         }) {
        Timeline timeline;
        EXPECT_EQ(timeline.run(200, c.script), c.seen) << c.name;
    }

    // A bubble that could not be shown has nothing to close.
    Timeline failing;
    failing.bubble_shows = false;
    EXPECT_EQ(failing.run(200, present), (std::map<int, std::vector<Action>>{{8, {open}}}));
}

TEST(CallDetectionCycle, TurningDetectionOffForgetsEverythingButLeavesTheCallMeetingAlone) {
    // The bubble goes with detection; once it is back, the call has to be seen for 5 s again.
    Timeline bubble;
    const Action open{Kind::open_bubble, "Team Call"};
    EXPECT_EQ(bubble.run(200,
                         [](int t, Reading& r) {
                             r.call_app = "Team Call";
                             r.detect = t < 12 || t >= 100;
                         }),
              (std::map<int, std::vector<Action>>{{8, {open}}, {12, {kClose}}, {106, {open}}, {166, {kClose}}}));

    // A silent call meeting runs on while detection is off and is saved once it is back.
    Timeline silent;
    silent.reading.meeting = silent.reading.call_meeting = true;
    EXPECT_EQ(silent.run(600, [](int t, Reading& r) { r.detect = t < 100 || t >= 360; }),
              (std::map<int, std::vector<Action>>{{360, {stop(kSilentTooLong)}}}));
}

// ---- the cycle against the application ----

class CallDetectionOnTheApplication : public ::testing::Test {
protected:
    static core::Settings detecting() {
        core::Settings settings;
        settings.meeting_detect = true;
        settings.meeting_auto_start = false;
        return settings;
    }

    // Cycles 2 s apart until the condition holds, at most a few minutes of the clock.
    bool cycles_until(CallDetection& detection, const std::function<bool()>& done) {
        for (int i = 0; i < 100 && !done(); ++i) {
            clock.advance(kCycle);
            detection.cycle();
        }
        return done();
    }

    core::ManualClock clock;
    StateFixture fixture{{.settings = detecting()}};
};

TEST_F(CallDetectionOnTheApplication, TheBubbleSitsCentredAtTheTopOfTheMonitorUnderThePointer) {
    fixture.shell.set_monitors({{"left", {0, 0}, {1920, 1080}, 1.0}, {"right", {1920, 0}, {2560, 1440}, 2.0}});
    fixture.shell.set_pointer(os::PhysicalPosition{2000, 100});
    CallDetection detection(fixture.app, clock, [] { return std::optional<std::string>("Team & Co #1 100%"); });
    ASSERT_TRUE(cycles_until(detection, [&] { return fixture.shell.window("prompt").has_value(); }));

    const auto bubble = *fixture.shell.window("prompt");
    EXPECT_EQ(bubble.options.page, "prompt.html?app=Team%20%26%20Co%20%231%20100%25");
    EXPECT_EQ(bubble.options.title, "Nolvane meeting");
    EXPECT_EQ(std::pair(bubble.options.width, bubble.options.height), std::pair(480.0, 64.0));
    EXPECT_TRUE(bubble.options.transparent && bubble.options.always_on_top);
    EXPECT_FALSE(bubble.options.decorated || bubble.options.resizable || bubble.options.shadow ||
                 bubble.options.focus_when_shown || bubble.options.visible);
    EXPECT_TRUE(bubble.visible);
    // The simulated shell measures the window on the primary monitor: 480 wide.
    EXPECT_EQ(bubble.position, (os::PhysicalPosition{1920 + (2560 - 480) / 2, 48}));

    for (int i = 0; i < 29; ++i) {
        clock.advance(kCycle);
        detection.cycle();
    }
    EXPECT_TRUE(fixture.shell.window("prompt")) << "closed before a minute had passed";
    clock.advance(kCycle);
    detection.cycle();
    EXPECT_FALSE(fixture.shell.window("prompt"));
}

TEST_F(CallDetectionOnTheApplication, ABubbleThatCannotBeShownIsAWarning) {
    fixture.shell.fail_window_operations("prompt", std::string("the display went away"));
    core::LogCapture logs;
    CallDetection detection(fixture.app, clock, [] { return std::optional<std::string>("Team Call"); });
    ASSERT_TRUE(cycles_until(detection, [&] { return logs.count("cannot show the meeting bubble") > 0; }));
    const auto warned = logs.find("cannot show the meeting bubble");
    EXPECT_EQ(warned[0].target, "nolvane_lib::detect_service");
    EXPECT_EQ(*warned[0].field("error"), "the display went away");
}

TEST_F(CallDetectionOnTheApplication, OnlyACallMeetingIsSavedWhenNobodySpeaks) {
    CallDetection detection(fixture.app, clock, no_call);
    const auto recording = [&](std::int64_t id) {
        return fixture.state->store->meeting(id).value().status == store::MeetingStatus::Recording;
    };
    const auto meeting_runs = [&] {
        // The event bridge's part: the worker is in a meeting that just started.
        fixture.state->state.set(core::DictationState::Meeting);
        fixture.state->meeting_activity.set(clock.now());
        return fixture.state->store->meetings().value().front().id;
    };

    ASSERT_TRUE(fixture.call("meeting_prompt_start", R"({"app":"Team Call"})"));
    ASSERT_TRUE(fixture.state->call_meeting.load());
    const std::int64_t call = meeting_runs();
    clock.advance(298s);
    detection.cycle();
    EXPECT_TRUE(recording(call));

    core::LogCapture logs;
    clock.advance(2s);
    detection.cycle();
    EXPECT_EQ(logs.count(kSilentTooLong), 1u);
    EXPECT_FALSE(fixture.state->call_meeting.load());
    ASSERT_TRUE(testing::eventually([&] { return !recording(call); }));
    fixture.state->state.set(core::DictationState::Idle);

    ASSERT_TRUE(fixture.call("meeting_start", R"({"title":"Planning"})"));
    const std::int64_t planned = meeting_runs();
    clock.advance(1h);
    detection.cycle();
    EXPECT_TRUE(recording(planned));
    EXPECT_TRUE(fixture.call("meeting_stop"));
}

TEST_F(CallDetectionOnTheApplication, TheThreadCyclesOnItsClockWhileTheApplicationLives) {
    spawn(fixture.app, clock, [] { return std::optional<std::string>("Team Call"); });
    EXPECT_TRUE(testing::eventually([&] {
        clock.advance(1s);
        return fixture.shell.window("prompt").has_value();
    }));
    // The fixture's application handle goes last and takes the thread with it.
}

TEST_F(CallDetectionOnTheApplication, AThreadThatCannotStartIsOnlyAWarning) {
    // The stack size for new threads is the process's own: each run gets a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto spawn_without_threads = [&] {
        // A stack larger than the address space: no thread can start from here on.
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 62);
        pthread_setattr_default_np(&huge);
        core::LogCapture logs;
        spawn(fixture.app, clock, no_call);
        const auto warned = logs.find("cannot start meeting detection");
        const bool told = warned.size() == 1 && warned[0].level == core::Level::Warn &&
                          warned[0].target == "nolvane_lib::detect_service" && warned[0].fields.size() == 1 &&
                          warned[0].field("error") && !warned[0].field("error")->empty();
        for (const auto& record : logs.records()) std::fprintf(stderr, "%s\n", record.message.c_str());
        std::_Exit(told ? 0 : 1);
    };
    EXPECT_EXIT(spawn_without_threads(), ::testing::ExitedWithCode(0), "");
}

TEST(MeetingBubble, IsCentredEvenWhenWiderThanTheMonitor) {
    struct Case {
        os::Monitor monitor;
        os::PhysicalSize window;
        os::PhysicalPosition at;
    };
    for (const auto& c : std::vector<Case>{
             {{"", {0, 0}, {1920, 1080}, 1.0}, {480, 64}, {720, 24}},
             {{"", {-1280, 100}, {1280, 1024}, 1.5}, {720, 96}, {-1280 + 280, 136}},
             // Halving rounds toward zero, also below it.
             {{"", {0, 0}, {100, 100}, 1.0}, {481, 64}, {-190, 24}},
             // Widths that read as negative count as 0.
             {{"", {10, 0}, {0x80000000u, 100}, 1.0}, {480, 64}, {10 - 240, 24}},
         }) {
        EXPECT_EQ(prompt_position(c.monitor, c.window), c.at);
    }
}

}  // namespace
}  // namespace nv::app::detect_service
