/*
 * Tests the bridge that carries core events to the pages, the pill, the shared application state
 * and the recorder badge, and the one that passes hotkey events to the dictation worker. The
 * fixture's tests call the event bridge directly on the test thread, so they read the simulated
 * shell, the pill and the state right after each call. The two plain tests at the end run real
 * bridge threads, so they poll for results and check how the threads behave once a channel closes
 * or the worker is gone.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "nv/app/bridge.hpp"
#include "nv/core/clock.hpp"
#include "nv/core/log.hpp"
#include "nv/core/runtime.hpp"
#include "nv/hotkey/macos_impl.hpp"
#include "sim_app.hpp"

namespace nv::app {
namespace {

using core::CoreEvent;
using core::DictationState;
using core::InsertOutcome;
using namespace core::event;
using testing::eventually;
using testing::RecordingPill;
using testing::SimApp;

// A set-up application and a bridge of the test's own, driven event by event on a manual clock.
class EventBridgeTest : public ::testing::Test {
protected:
    // The state is fetched after setup has succeeded. A failed assertion here is fatal and keeps
    // the test body from running, so the tests can dereference the state without checking it.
    void SetUp() override {
        ASSERT_TRUE(sim.setup());
        state = sim.state();
    }

    // A fatal assertion cannot be used in a function that returns a value, so a missing badge is
    // recorded as a failure and a default window is returned. The caller's checks then go on
    // without dereferencing an empty optional.
    os::sim::SimShell::Window badge() const {
        const auto window = sim.shell.window("recorder");
        EXPECT_TRUE(window) << "no recorder badge";
        return window.value_or(os::sim::SimShell::Window{});
    }
    // Counts creations in the shell's call log instead of looking at open windows, so a badge that
    // was destroyed and built again would count twice.
    std::size_t badge_builds() const {
        const auto calls = sim.shell.window_calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "create recorder"));
    }

    // Declaration order matters: the pill takes a pointer to the shell inside this object, and the
    // bridge is given the application, the pill and the clock. They are built in this order and
    // destroyed in reverse, so the bridge goes first.
    SimApp sim;
    std::shared_ptr<AppState> state;
    core::ManualClock clock;
    std::shared_ptr<RecordingPill> pill = std::make_shared<RecordingPill>(&sim.shell);
    // Built with the fixture, before SetUp has set up the application.
    bridge::EventBridge bridge{sim.app, pill, clock};
};

// Each event is followed through both outputs. Index i ties together the case, the shell's
// emission and the pill's record, so a lost, doubled or reordered event shows up as a mismatch.
TEST_F(EventBridgeTest, EveryEventReachesThePagesAsItsJsonAndThenThePill) {
    // The numbers cover the edges of the JSON form. The float 0.1 must print as 0.1, not as the
    // longer digits it gets when widened to double; NaN and infinity have no JSON number and
    // become null; the largest 64-bit unsigned latency must keep all its digits; quotes and
    // newlines must be escaped.
    const std::pair<CoreEvent, std::string> cases[] = {
        {State{DictationState::Recording}, R"({"type":"state","state":"recording"})"},
        {State{DictationState::Transcribing}, R"({"type":"state","state":"transcribing"})"},
        {State{DictationState::Inserting}, R"({"type":"state","state":"inserting"})"},
        {Level{0.5f}, R"({"type":"level","level":0.5})"},
        {Level{0.1f}, R"({"type":"level","level":0.1})"},
        {Level{std::numeric_limits<float>::quiet_NaN()}, R"({"type":"level","level":null})"},
        {Level{-std::numeric_limits<float>::infinity()}, R"({"type":"level","level":null})"},
        {Done{42, InsertOutcome::pasted(), 850}, R"({"type":"done","chars":42,"outcome":{"kind":"pasted"},"latency_ms":850})"},
        {Done{1, InsertOutcome::clipboard_only(), 0},
         R"({"type":"done","chars":1,"outcome":{"kind":"clipboard_only"},"latency_ms":0})"},
        {Done{3, InsertOutcome::blocked("a \"secure\" field"), 18446744073709551615u},
         R"({"type":"done","chars":3,"outcome":{"kind":"blocked","detail":"a \"secure\" field"},"latency_ms":18446744073709551615})"},
        {NoSpeech{}, R"({"type":"no_speech"})"},
        {Error{"transcription failed: boom\n"}, R"({"type":"error","message":"transcription failed: boom\n"})"},
        {State{DictationState::Meeting}, R"({"type":"state","state":"meeting"})"},
        {MeetingProgress{-7, 12, 750}, R"({"type":"meeting_progress","meeting_id":-7,"segments":12,"elapsed_ms":750})"},
        {MeetingEnded{7, 12, 9000}, R"({"type":"meeting_ended","meeting_id":7,"segments":12,"duration_ms":9000})"},
        {State{DictationState::Idle}, R"({"type":"state","state":"idle"})"},
    };
    for (const auto& [event, json] : cases) bridge.handle(event);

    const auto emitted = sim.shell.emitted();
    // The sizes are asserted fatally because the loop below indexes both lists by case number.
    ASSERT_EQ(emitted.size(), std::size(cases));
    const auto seen = pill->seen();
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(emitted[i].target, "");  // to every page
        EXPECT_EQ(emitted[i].event, "core-event");
        EXPECT_EQ(emitted[i].payload, cases[i].second);
        // Compared as JSON because NaN is not equal to itself, so comparing the events directly
        // would fail for the NaN level.
        EXPECT_EQ(core::to_json(seen[i].event), cases[i].second);
        // The pill notes how many emissions the shell had when the event arrived. For event 0 that
        // must already be 1; a pill told first would have noted 0.
        EXPECT_EQ(seen[i].pages_had, i + 1) << "the pill heard of event " << i << " before the pages";
    }
}

TEST_F(EventBridgeTest, KeepsTheStateMirrorTheMeetingActivityAndTheCallMark) {
    bridge.handle(State{DictationState::Recording});
    EXPECT_EQ(state->state.get(), DictationState::Recording);

    // Moves the clock off its starting value, so the meeting's time cannot be confused with an
    // initial one.
    clock.advance(std::chrono::seconds(5));
    bridge.handle(State{DictationState::Meeting});
    EXPECT_EQ(state->state.get(), DictationState::Meeting);
    const auto meeting_start = clock.now();
    EXPECT_EQ(state->meeting_activity.get(), meeting_start);

    // The activity after the event, and whether it is the time of that event.
    const auto handled_later = [&](CoreEvent event) {
        // Advancing before the event gives each event a time of its own. Equality afterwards
        // therefore means that this very event set the activity, not an earlier one.
        clock.advance(std::chrono::seconds(1));
        bridge.handle(event);
        return state->meeting_activity.get() == clock.now();
    };
    EXPECT_FALSE(handled_later(MeetingProgress{1, 0, 1000}));  // nothing new yet
    EXPECT_EQ(state->meeting_activity.get(), meeting_start);
    // Activity follows a change in the segment count, not the arrival of progress: going from 0 to
    // 2 counts, while the repeated 2 a second later leaves the time alone.
    EXPECT_TRUE(handled_later(MeetingProgress{1, 2, 2000}));
    EXPECT_FALSE(handled_later(MeetingProgress{1, 2, 3000}));
    // A new Meeting state starts counting afresh: one segment is news again.
    EXPECT_TRUE(handled_later(State{DictationState::Meeting}));
    EXPECT_TRUE(handled_later(MeetingProgress{1, 1, 4000}));

    state->call_meeting.store(true);
    bridge.handle(MeetingEnded{1, 1, 4000});
    EXPECT_FALSE(state->call_meeting.load());
    bridge.handle(MeetingEnded{2, 0, 0});  // whether or not a call started it
    EXPECT_FALSE(state->call_meeting.load());
    bridge.handle(State{DictationState::Idle});
    EXPECT_EQ(state->state.get(), DictationState::Idle);
}

// All rows go through one bridge, so Idle coming after Transcribing also shows that Esc stops
// cancelling once a dictation is over.
TEST_F(EventBridgeTest, EscapeCancelsADictationThatRecordsOrWaitsAndNothingElse) {
    core::LogCapture logs;
    const std::pair<DictationState, bool> cases[] = {
        {DictationState::Recording, true},
        {DictationState::Transcribing, true},
        {DictationState::Idle, false},
        {DictationState::Meeting, false},
    };
    for (const auto& [dictation, cancels] : cases) {
        SCOPED_TRACE(core::state_name(dictation));
        bridge.handle(State{dictation});
        // Drops whatever the state change logged, so that what is found below comes from this key
        // press.
        logs.clear();
        // The tap sees Esc without taking it from the application.
        EXPECT_TRUE(sim.keyboard->inject({os::EventType::KeyDown, 53, 0, 0, {}}));
        EXPECT_TRUE(sim.keyboard->inject({os::EventType::KeyUp, 53, 0, 0, {}}));
        std::vector<std::string> told;
        for (const auto& record : logs.find("hotkey event")) told.push_back(*record.field("event"));
        // The whole list is compared: a cancelling state gives exactly one Cancel for the press
        // and release together, and the others give no hotkey event at all.
        EXPECT_EQ(told, cancels ? std::vector<std::string>{"Cancel"} : std::vector<std::string>{});
    }
}

TEST_F(EventBridgeTest, TheBadgeOpensOnceForAMeetingAndClosesOnIdle) {
    sim.shell.set_monitors({{"one", {0, 0}, {1920, 1080}, 1.0}});
    bridge.handle(State{DictationState::Idle});  // no badge: nothing to close
    EXPECT_FALSE(sim.shell.has_window("recorder"));

    bridge.handle(State{DictationState::Meeting});
    const auto opened = badge();
    EXPECT_TRUE(opened.visible);
    EXPECT_EQ(opened.options.page, "recorder.html");
    EXPECT_EQ(opened.options.title, "Nolvane recording");
    EXPECT_EQ(opened.options.width, 250);
    EXPECT_EQ(opened.options.height, 56);
    EXPECT_FALSE(opened.options.decorated);
    EXPECT_TRUE(opened.options.transparent);
    EXPECT_TRUE(opened.options.always_on_top);
    EXPECT_FALSE(opened.options.resizable);
    EXPECT_FALSE(opened.options.shadow);
    // The badge must appear without taking the keyboard focus from the application in use, so both
    // the option and the resulting window are checked.
    EXPECT_FALSE(opened.options.focus_when_shown);
    EXPECT_FALSE(opened.focused);

    // A second Meeting state neither builds another badge nor moves this one.
    ASSERT_TRUE(sim.shell.set_window_position("recorder", {5, 6}));
    bridge.handle(State{DictationState::Meeting});
    EXPECT_EQ(badge_builds(), 1u);
    EXPECT_EQ(badge().position, (os::PhysicalPosition{5, 6}));

    bridge.handle(State{DictationState::Idle});
    EXPECT_FALSE(sim.shell.has_window("recorder"));
    // The badge is destroyed on Idle, not hidden, which is why a later meeting has to build and
    // place a new one.
    EXPECT_EQ(sim.shell.window_calls().back(), "destroy recorder");
}

// The badge's corner: 24 points from the top and right of the monitor under the pointer, in
// that monitor's pixels.
TEST_F(EventBridgeTest, TheBadgeGoesToTheTopRightOfTheMonitorUnderThePointer) {
    struct Case {
        const char* name;
        std::optional<os::PhysicalPosition> pointer;
        std::optional<os::PhysicalPosition> expected;
    };
    // The primary monitor is at scale 2: the sim's windows measure 500 × 112 pixels.
    const std::vector<os::Monitor> monitors = {{"left", {-2560, 0}, {2560, 1600}, 2.0},
                                               {"main", {0, 0}, {3840, 2160}, 2.0}};
    // At scale 2 the 24 point margin is 48 pixels and the 250 point width is 500. On the main
    // monitor the left edge is 3840 - 48 - 500 = 3292; on the left one it is -2560 + 2560 - 548 =
    // -548. A pointer that is unknown or on no monitor falls back to the primary.
    const Case cases[] = {
        {"pointer on the primary monitor", os::PhysicalPosition{100, 100}, os::PhysicalPosition{3840 - 48 - 500, 48}},
        {"pointer on the left monitor", os::PhysicalPosition{-10, 5}, os::PhysicalPosition{-2560 + 2560 - 48 - 500, 48}},
        {"pointer off every monitor", os::PhysicalPosition{9999, 9999}, os::PhysicalPosition{3840 - 48 - 500, 48}},
        {"pointer unknown", std::nullopt, os::PhysicalPosition{3840 - 48 - 500, 48}},
    };
    // Index 1 makes "main" the primary. It is not first in the list, so falling back to the first
    // monitor would give a wrong position.
    sim.shell.set_monitors(monitors, 1);
    for (const Case& c : cases) {
        sim.shell.set_pointer(c.pointer);
        bridge.handle(State{DictationState::Meeting});
        EXPECT_EQ(badge().position, c.expected) << c.name;
        // Closes the badge so that the next case builds a new one; an open badge is not moved by
        // another Meeting state.
        bridge.handle(State{DictationState::Idle});
    }

    // Without any monitor the badge stays where the window system put it.
    sim.shell.set_monitors({});
    bridge.handle(State{DictationState::Meeting});
    EXPECT_FALSE(badge().position);
}

TEST_F(EventBridgeTest, TheBadgeReopensWhereTheUserDraggedIt) {
    sim.shell.set_monitors({{"main", {0, 0}, {1920, 1080}, 1.0}});
    bridge.handle(State{DictationState::Meeting});
    EXPECT_EQ(badge().position, (os::PhysicalPosition{1920 - 24 - 250, 24}));
    // Moves the window as a user's drag would, and the new place must reach the shared state,
    // where it outlives the window.
    sim.shell.move_window("recorder", {300, 400});
    EXPECT_EQ(state->recorder_position.get(), std::pair(300, 400));
    bridge.handle(State{DictationState::Idle});

    // The pointer is on the monitor, so the corner rule alone would give (1646, 24) again. The
    // remembered position must win over it.
    sim.shell.set_pointer(os::PhysicalPosition{10, 10});
    bridge.handle(State{DictationState::Meeting});
    EXPECT_EQ(badge().position, (os::PhysicalPosition{300, 400}));
}

TEST_F(EventBridgeTest, ABadgeThatCannotBeBuiltIsAWarningAndTheNextMeetingTriesAgain) {
    sim.shell.fail_window_operations("recorder", "no more windows");
    core::LogCapture logs;
    bridge.handle(State{DictationState::Meeting});
    const auto warned = logs.find("cannot show the recorder badge");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(*warned[0].field("error"), "no more windows");
    EXPECT_EQ(state->state.get(), DictationState::Meeting);
    // The event still reaches the pages although the badge failed.
    EXPECT_EQ(sim.core_events().size(), 1u);  // the meeting goes on

    // Lifts the failure. No Idle comes between, so the retry depends on nothing but another
    // Meeting state finding no badge.
    sim.shell.fail_window_operations("recorder", std::nullopt);
    bridge.handle(State{DictationState::Meeting});
    EXPECT_TRUE(badge().visible);
}

TEST_F(EventBridgeTest, WhenThePagesCannotBeToldThePillStillHears) {
    sim.shell.fail_emits("the pages are gone");
    core::LogCapture logs;
    bridge.handle(State{DictationState::Recording});
    const auto warned = logs.find("cannot emit core event");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].target, "nolvane_lib::bridge");
    EXPECT_EQ(*warned[0].field("error"), "the pages are gone");
    EXPECT_EQ(state->state.get(), DictationState::Recording);
    EXPECT_EQ(pill->events(), std::vector<CoreEvent>{State{DictationState::Recording}});
}

// The thread takes events in the worker's order and ends, silently, when the worker has gone.
TEST(EventBridgeThread, HandlesEventsInOrderAndEndsQuietlyWhenTheChannelCloses) {
    os::sim::SimShell shell;
    App app(shell, {});
    // Room for 256 events, while 51 are sent, so try_send cannot find the channel full even if the
    // thread has not yet run.
    auto [sender, receiver] = core::bounded<CoreEvent>(256);
    auto pill = std::make_shared<RecordingPill>();
    // The shared pointer is moved into the bridge below. This weak one lets the test reach the
    // pill without keeping it alive, so its expiry shows that the thread has let go of it.
    const std::weak_ptr<RecordingPill> watched = pill;
    core::LogCapture logs;

    bridge::spawn(app, std::move(receiver), std::move(pill));
    std::vector<CoreEvent> sent;
    // Levels from 0 to 0.98 in steps of 0.02 all differ, so two swapped events would be noticed.
    for (int i = 0; i < 50; ++i) sent.emplace_back(std::in_place_type<Level>, static_cast<float>(i) / 50.0f);
    sent.emplace_back(std::in_place_type<NoSpeech>);
    for (const auto& event : sent) ASSERT_TRUE(sender.try_send(event));
    ASSERT_TRUE(eventually([&] { return shell.emitted().size() == sent.size(); }));
    const auto emitted = shell.emitted();
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(emitted[i].payload, core::to_json(sent[i]));
    EXPECT_EQ(watched.lock()->events(), sent);

    { auto closing = std::move(sender); }
    // Moving the sender into the inner scope destroys it at the closing brace, which closes the
    // channel. The thread ends on its own time, hence the polling.
    EXPECT_TRUE(eventually([&] { return watched.expired(); })) << "the bridge thread did not end";
    EXPECT_TRUE(logs.records().empty());
}

// Worker ports that do nothing, except a microphone that brings the worker down.
struct BrokenMicrophone final : core::AudioCapture {
    // Throws instead of returning an error result, so that the worker breaks down and does not
    // merely report a failed recording.
    core::CoreResult<void> start(const std::optional<std::string>&) override { throw std::runtime_error("broken"); }
    core::CoreResult<core::StoppedRecording> stop() override { return core::StoppedRecording{}; }
    float level() const override { return 0; }
    core::CoreResult<core::Samples> snapshot(std::size_t) override { return core::Samples{}; }
    core::CoreResult<core::Samples> drain() override { return core::Samples{}; }
};
struct NoSegments final : core::SpeechSegmenter {
    std::vector<core::SpeechSpan> segments(std::span<const float>) override { return {}; }
};
// Its calls succeed with empty results, leaving the microphone as the port that fails.
struct NoEngine final : core::SpeechEngine {
    core::CoreResult<core::Transcript> transcribe(std::span<const float>, const core::TranscribeOptions&) override {
        return core::Transcript{};
    }
    core::CoreResult<void> prepare(const core::TranscribeOptions&) override { return {}; }
    void maintain(std::uint64_t) override {}
};
struct SameText final : core::TextProcessor {
    std::string process(std::string_view text, const core::CleanupContext&) override { return std::string(text); }
};
struct NoInserter final : core::TextInserter {
    core::CoreResult<InsertOutcome> insert(std::string_view) override { return InsertOutcome::pasted(); }
};

TEST(HotkeyBridge, OnceTheWorkerHasEndedEveryHotkeyEventIsAWarning) {
    // Declared first and so destroyed last: the folder holds the store's database and must outlast
    // what uses it.
    nv::testing::TempDir folder;
    os::sim::SimShell shell;
    auto keyboard = std::make_shared<os::sim::SimKeyboard>();
    App app(shell, {});
    core::DictationPorts ports;
    ports.capture = std::make_unique<BrokenMicrophone>();
    ports.segmenter = std::make_unique<NoSegments>();
    ports.engine = std::make_unique<NoEngine>();
    ports.processor = std::make_unique<SameText>();
    ports.inserter = std::make_unique<NoInserter>();
    auto dictation = core::Dictation::spawn(std::move(ports), core::Settings{});
    ASSERT_TRUE(dictation);
    auto hotkey = hotkey::MacHotkey::start(core::Chord::default_push_to_talk(), keyboard);
    ASSERT_TRUE(hotkey);
    auto store = store::Store::open(folder / "nolvane.db");
    ASSERT_TRUE(store);
    // The application state takes over the running dictation and the hotkey, so both live as long
    // as the state does.
    app.manage(std::make_shared<AppState>(
        Paths{folder.path(), folder / "nolvane.db", folder / "models", folder / "logs"}, *store, core::Settings{},
        std::move(*dictation), std::move(*hotkey), std::nullopt,
        std::make_shared<text::PipelineLock>(text::TextPipeline({}, {})), asr::Catalog({}),
        std::make_shared<cloud::SharedPlan>(), std::nullopt, core::Clock::system().now()));
    // Must follow manage, because the bridge is given just the application and has to find the
    // hotkey and the worker through its state.
    bridge::forward_hotkey_events(app);

    // Modifier changes carry the full set of held flags: both flags together press the chord and 0
    // releases it.
    const auto chord = [&](std::uint64_t flags) {
        EXPECT_TRUE(keyboard->inject({os::EventType::FlagsChanged, 0, flags, 0, {}}));
    };
    core::LogCapture logs;
    chord(hotkey::kFlagControl | hotkey::kFlagAlternate);  // the worker takes this press and breaks down
    // warm_up turns false once the worker no longer takes requests. Without this wait the release
    // could still be queued for a worker that is about to end, and its warning would be missing
    // from the count.
    ASSERT_TRUE(eventually([&] { return !app.state()->dictation.warm_up(); }));
    chord(0);
    chord(hotkey::kFlagControl | hotkey::kFlagAlternate);
    // The two are the release and the second press; the first press was accepted by the worker
    // while it still ran.
    ASSERT_TRUE(eventually([&] { return logs.count("dropping hotkey event") == 2; }));
    for (const auto& warned : logs.find("dropping hotkey event")) {
        EXPECT_EQ(*warned.field("error"), "dictation engine is not running");
        EXPECT_EQ(warned.target, "nolvane_lib::bridge");
    }
    app.manage(nullptr);  // the hotkey goes, and with its channel the bridge thread
}

}  // namespace
}  // namespace nv::app
