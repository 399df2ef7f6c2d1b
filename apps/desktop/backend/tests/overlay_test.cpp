/*
 * Feeds core events to the overlay controller and checks what it asks of a recording panel, a
 * simulated shell and a hand-stepped timer. The fixture sends an event, the panel logs every
 * request as a short string, and delayed raises and hides run when a test advances the timer. A
 * fresh controller starts its phrase lists from the beginning, while the panel's log lives as long
 * as the fixture. The last test leaves the fixture aside and runs the threaded timer against a
 * manual clock.
 */
#include "nv/app/overlay.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "nv/app/app.hpp"
#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"
#include "nv/os/sim/shell.hpp"
#include "stepped_timer.hpp"
#include "test_state.hpp"

namespace nv::app {
namespace {

using namespace std::chrono_literals;
using core::CoreEvent;
using core::DictationState;
using core::InsertOutcome;
namespace event = core::event;

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. Until it gets a case, such a kind is logged as "?".
std::string kind_name(PillKind kind) {
    switch (kind) {
        case PillKind::Listening: return "Listening";
        case PillKind::Working: return "Working";
        case PillKind::Done: return "Done";
        case PillKind::Copied: return "Copied";
        case PillKind::Oops: return "Oops";
    }
    return "?";
}

// Records what the controller asks of the panel: "show Kind|text", "hide", "level 0.5".
class RecordingPanel final : public PillPanel {
public:
    void show_panel(PillKind kind, const std::string& text) override {
        add("show " + kind_name(kind) + "|" + text);
    }
    void hide_panel() override { add("hide"); }
    // std::to_string writes six decimals, so 0.5 becomes "0.500000" and its first four characters
    // leave "0.50". Digits are cut, not rounded, and expectations need both decimals.
    void set_level(float level) override { add("level " + std::to_string(level).substr(0, 4)); }

    // Returns a copy taken under the lock, so callers can walk the list while another call is
    // being recorded.
    std::vector<std::string> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    std::vector<std::string> shows() const {
        std::vector<std::string> out;
        for (const auto& c : calls()) {
            // Drops the five characters of "show ", which leaves "Kind|text"; hides and levels are
            // left out.
            if (c.starts_with("show ")) out.push_back(c.substr(5));
        }
        return out;
    }
    std::size_t count(const std::string& call) const {
        // One copy serves both ends of the range: begin and end of two separate calls() results
        // would belong to different vectors.
        const auto all = calls();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), call));
    }

private:
    void add(std::string call) {
        std::lock_guard guard(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

using testing::SteppedTimer;

// The label has to be "overlay", the name the tests destroy, look up and expect in "hide overlay".
// The window starts invisible, so a test can tell that placing it does not show it.
os::WindowOptions overlay_window() {
    os::WindowOptions w;
    w.label = "overlay";
    w.width = 280;
    w.height = 64;
    w.visible = false;
    return w;
}

// The two monitors touch at x = 1920, and the second starts 200 pixels higher at scale 2. It
// covers x 1920 to 4800 and y -200 to 1600, so a mix-up of origin or scale shows in the expected
// positions.
const os::Monitor kLaptop{"laptop", {0, 0}, {1920, 1080}, 1.0};
const os::Monitor kRetina{"retina", {1920, -200}, {2880, 1800}, 2.0};

CoreEvent state(DictationState s) { return event::State{s}; }
// No expectation here depends on the 12 or the 300; the outcome alone decides the phrase.
CoreEvent done(InsertOutcome outcome) { return event::Done{12, std::move(outcome), 300}; }

class OverlayTest : public ::testing::Test {
protected:
    // Window, monitors, pointer and state are set up before the first event, because the
    // controller does nothing without its window or the state.
    void SetUp() override {
        ASSERT_TRUE(shell.create_window(overlay_window()));
        shell.set_monitors({kLaptop, kRetina});
        shell.set_pointer(os::PhysicalPosition{100, 100});
        app.manage(testing::make_state());
        fresh_overlay();
    }

    // Starts the phrase lists over with a new controller. The raw timer pointer is taken before
    // ownership moves into the controller, so it is valid only until the next call here. The panel
    // is kept, and with it the log of earlier controllers.
    void fresh_overlay() {
        overlay.reset();
        auto stepped = std::make_unique<SteppedTimer>();
        timer = stepped.get();
        overlay = std::make_unique<overlay::Overlay>(app, panel, std::move(stepped));
    }

    void send(const CoreEvent& e) { overlay->on_event(e); }

    // One dictation up to its result; the phrases shown for recording, working and the result.
    std::vector<std::string> dictate(const CoreEvent& result) {
        std::vector<std::string> seen;
        for (const CoreEvent& e : {state(DictationState::Recording), state(DictationState::Transcribing), result}) {
            send(e);
            // Read before the timer moves, so the last entry is this event's own phrase and not a
            // delayed raise. The event must show something, or the previous phrase would be read
            // again.
            seen.push_back(panel->shows().back());
        }
        send(state(DictationState::Idle));
        // One second is past the 900 ms hide delay, so the pill is down and no raise is pending
        // when the next dictation starts.
        timer->advance(1s);
        return seen;
    }

    void set_show_overlay(bool on) {
        app.state()->settings.with([&](core::Settings& s) { s.show_overlay = on; });
    }

    // The order matters: the app is built on the shell and the controller on the app and panel.
    // Destruction runs in reverse, so the controller goes first.
    os::sim::SimShell shell;
    App app{shell, {}};
    std::shared_ptr<RecordingPanel> panel = std::make_shared<RecordingPanel>();
    SteppedTimer* timer = nullptr;
    std::unique_ptr<overlay::Overlay> overlay;
};

// Each list wraps at its own length while all move on together. The fifth dictation has index 4,
// and 4 mod 4 = 0 brings "Listening" back. The two clipboard phrases wrap at the third dictation,
// the three no-speech phrases at the fourth.
TEST_F(OverlayTest, EachRecordingMovesEveryPhraseListOnByOne) {
    struct Case {
        const char* name;
        CoreEvent result;
        std::vector<std::vector<std::string>> dictations;
    };
    const std::vector<Case> cases{
        {"pasted",
         done(InsertOutcome::pasted()),
         {{"Listening|Listening", "Working|Writing it out", "Done|Done"},
          {"Listening|I'm all ears", "Working|Tidying up", "Done|All yours"},
          {"Listening|Go ahead", "Working|Polishing", "Done|There you go"},
          {"Listening|Speak softly", "Working|One moment", "Done|Written"},
          {"Listening|Listening", "Working|Writing it out", "Done|Done"}}},
        {"left on the clipboard",
         done(InsertOutcome::clipboard_only()),
         {{"Listening|Listening", "Working|Writing it out", "Copied|Copied. Paste it anywhere"},
          {"Listening|I'm all ears", "Working|Tidying up", "Copied|On your clipboard"},
          {"Listening|Go ahead", "Working|Polishing", "Copied|Copied. Paste it anywhere"}}},
        {"no speech",
         event::NoSpeech{},
         {{"Listening|Listening", "Working|Writing it out", "Oops|Didn't catch that"},
          {"Listening|I'm all ears", "Working|Tidying up", "Oops|Say that again?"},
          {"Listening|Go ahead", "Working|Polishing", "Oops|Too quiet to hear"},
          {"Listening|Speak softly", "Working|One moment", "Oops|Didn't catch that"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a new controller the second case would start in the middle of the lists.
        fresh_overlay();
        for (const auto& expected : c.dictations) EXPECT_EQ(dictate(c.result), expected);
    }
}

// The lists move on with a recording, not with each step, so transcribing and inserting share one
// working phrase. The timer never advances here, so the log holds just the immediate shows.
TEST_F(OverlayTest, TypedTextAndInsertingShowTheSameStepsPhrases) {
    send(state(DictationState::Recording));
    send(state(DictationState::Transcribing));
    send(state(DictationState::Inserting));
    send(done(InsertOutcome::typed()));
    EXPECT_EQ(panel->shows(), (std::vector<std::string>{"Listening|Listening", "Working|Writing it out",
                                                        "Working|Writing it out", "Done|Done"}));
}

TEST_F(OverlayTest, FailuresShowAPreviewOfTheirText) {
    // The text has 42 characters and the first case sends 40 of them. The preview keeps 32, up to
    // "devi", and adds an ellipsis. An empty error gets a stock phrase, and a blocked insert shows
    // its reason.
    const std::string forty = "cannot open microphone: the device is gone";
    ASSERT_EQ(forty.size(), 42u);
    const struct {
        CoreEvent event;
        std::string shown;
    } cases[] = {
        {event::Error{forty.substr(0, 40)}, "Oops|cannot open microphone: the devi\xE2\x80\xA6"},
        {event::Error{""}, "Oops|Something went wrong"},
        {done(InsertOutcome::blocked("secure input is on")), "Oops|secure input is on"},
    };
    for (const auto& c : cases) {
        send(c.event);
        EXPECT_EQ(panel->shows().back(), c.shown);
    }
}

// The limit counts characters, not bytes: 32 times é is 64 bytes and stays whole, while one more
// "z" makes 33 characters and brings the cut. Cutting at 32 bytes would leave 16 of them.
TEST(PreviewText, KeepsUpTo32CharactersAndCutsLongerOnes) {
    const std::string e = "\xC3\xA9";  // é: two bytes, one character
    std::string thirty_two_e;
    for (int i = 0; i < 32; ++i) thirty_two_e += e;
    const struct {
        std::string text;
        std::string preview;
    } cases[] = {
        {"", "Something went wrong"},
        {"short", "short"},
        {std::string(32, 'x'), std::string(32, 'x')},
        {std::string(33, 'x'), std::string(32, 'x') + "\xE2\x80\xA6"},
        {thirty_two_e, thirty_two_e},
        {thirty_two_e + "z", thirty_two_e + "\xE2\x80\xA6"},
    };
    for (const auto& c : cases) EXPECT_EQ(overlay::preview_text(c.text), c.preview) << c.text;
}

// The steps add up to 119, 120, 519 and 520 ms, so each raise is pinned to the millisecond. The
// ten seconds and the empty queue show that no fourth raise follows.
TEST_F(OverlayTest, APhraseIsRaisedAtOnceAfter120MsAndAfter520Ms) {
    send(state(DictationState::Recording));
    EXPECT_EQ(panel->count("show Listening|Listening"), 1u);
    timer->advance(119ms);
    EXPECT_EQ(panel->count("show Listening|Listening"), 1u);
    timer->advance(1ms);
    EXPECT_EQ(panel->count("show Listening|Listening"), 2u);
    timer->advance(399ms);
    EXPECT_EQ(panel->count("show Listening|Listening"), 2u);
    timer->advance(1ms);
    EXPECT_EQ(panel->count("show Listening|Listening"), 3u);
    timer->advance(10s);
    EXPECT_EQ(panel->count("show Listening|Listening"), 3u);
    EXPECT_EQ(timer->waiting(), 0u);
}

// Transcribing starts at 100 ms, so the listening raise due at 120 lapses. Its own raise at 220
// runs, but the one due at 620 lapses because inserting starts at 300. Working is thus shown at
// 100, 220, 300, 420 and 820 ms: five times.
TEST_F(OverlayTest, ANewerEventCancelsPendingRaises) {
    send(state(DictationState::Recording));
    timer->advance(100ms);
    send(state(DictationState::Transcribing));
    timer->advance(200ms);
    // Each new phrase takes over: the earlier one's outstanding raises lapse.
    send(state(DictationState::Inserting));
    timer->advance(2s);
    EXPECT_EQ(panel->shows(), (std::vector<std::string>{"Listening|Listening", "Working|Writing it out",
                                                        "Working|Writing it out", "Working|Writing it out",
                                                        "Working|Writing it out", "Working|Writing it out"}));
}

TEST_F(OverlayTest, IdleHidesThePill900MsLater) {
    send(state(DictationState::Recording));
    send(done(InsertOutcome::pasted()));
    send(state(DictationState::Idle));
    timer->advance(899ms);
    EXPECT_EQ(panel->count("hide"), 0u);
    // Counted just before the last millisecond, so the comparison below covers only the window
    // calls made by the hide itself.
    const auto before = shell.window_calls().size();
    timer->advance(1ms);
    EXPECT_EQ(panel->calls().back(), "hide");
    const auto calls = shell.window_calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
              std::vector<std::string>{"hide overlay"});
    // The result phrase was not raised again after the hide.
    timer->advance(2s);
    EXPECT_EQ(panel->calls().back(), "hide");
}

// The new recording comes 1 ms before the hide is due and must cancel it. As the second recording
// it shows the second phrase, at once and after 120 and 520 ms, which makes three.
TEST_F(OverlayTest, ARecordingWithin900MsOfIdleKeepsThePillUp) {
    send(state(DictationState::Recording));
    send(done(InsertOutcome::pasted()));
    send(state(DictationState::Idle));
    timer->advance(899ms);
    send(state(DictationState::Recording));
    timer->advance(5s);
    EXPECT_EQ(panel->count("hide"), 0u);
    EXPECT_EQ(panel->count("show Listening|I'm all ears"), 3u);
}

// The raises due at 120 and 520 ms must lapse as well: the log holds the first show and one hide,
// and the progress and end events add nothing.
TEST_F(OverlayTest, AMeetingNeverShowsThePillAndHidesOneStillUp) {
    send(state(DictationState::Recording));
    send(state(DictationState::Meeting));
    send(event::MeetingProgress{1, 3, 750});
    send(event::MeetingEnded{1, 3, 900});
    timer->advance(900ms);
    EXPECT_EQ(panel->calls(), (std::vector<std::string>{"show Listening|Listening", "hide"}));
}

TEST_F(OverlayTest, SwitchedOffARecordingHidesThePillInsteadOfShowingIt) {
    set_show_overlay(false);
    send(state(DictationState::Recording));
    timer->advance(2s);
    EXPECT_EQ(panel->calls(), std::vector<std::string>{"hide"});
    EXPECT_EQ(shell.window_calls().back(), "hide overlay");
    EXPECT_EQ(timer->waiting(), 0u);

    // Read at every show: switched on again, the next phrase shows.
    set_show_overlay(true);
    send(state(DictationState::Transcribing));
    EXPECT_EQ(panel->shows(), std::vector<std::string>{"Working|Writing it out"});
}

TEST_F(OverlayTest, LevelsReachThePanel) {
    send(state(DictationState::Recording));
    send(event::Level{0.5f});
    EXPECT_EQ(panel->calls().back(), "level 0.50");
}

TEST_F(OverlayTest, WithoutTheOverlayWindowOrTheStateNothingIsShownMovedOrHidden) {
    ASSERT_TRUE(shell.destroy_window("overlay"));
    // Counted after the window is destroyed, so any call logged for that is not taken for the
    // controller's.
    const auto calls = shell.window_calls().size();
    for (const CoreEvent& e : {state(DictationState::Recording), CoreEvent{event::Level{0.3f}},
                               done(InsertOutcome::pasted()), state(DictationState::Idle)}) {
        send(e);
    }
    timer->advance(2s);
    EXPECT_TRUE(panel->calls().empty());
    EXPECT_EQ(shell.window_calls().size(), calls);

    ASSERT_TRUE(shell.create_window(overlay_window()));
    // This app has the window again but no managed state, so the second half tests the state
    // alone. The shared panel is still empty from the first half.
    App stateless{shell, {}};
    overlay::Overlay early(stateless, panel, std::make_unique<SteppedTimer>());
    early.on_event(state(DictationState::Recording));
    EXPECT_TRUE(panel->calls().empty());
}

TEST_F(OverlayTest, PlacesTheWindow72PointsAboveTheBottomOfTheMonitorUnderThePointer) {
    // The window is centred across the monitor. On the laptop x = (1920 - 280) / 2 = 820 and y =
    // 1080 - 72 - 64 = 944. On the second monitor x = 1920 + (2880 - 280) / 2 = 3220 and y = -200
    // + 1800 - 144 - 64 = 1392. The window's size follows the primary's scale, the margin that of
    // the monitor it lands on. A pointer on no monitor, or an unknown one, falls back to the
    // primary.
    const struct {
        const char* name;
        std::vector<os::Monitor> monitors;
        std::size_t primary;
        std::optional<os::PhysicalPosition> pointer;
        os::PhysicalPosition expected;
    } cases[] = {
        // 280 × 64 points on a primary of scale 1: 280 × 64 pixels.
        {"pointer on the laptop", {kLaptop, kRetina}, 0, os::PhysicalPosition{10, 10}, {820, 944}},
        // The window keeps 280 × 64 pixels; the margin is 144 pixels at scale 2.
        {"pointer on the second monitor", {kLaptop, kRetina}, 0, os::PhysicalPosition{3000, 0}, {3220, 1392}},
        // Scale 2 on the primary doubles the window too: 560 × 128 pixels.
        {"pointer between monitors", {kLaptop, kRetina}, 1, os::PhysicalPosition{-5, -5}, {3080, 1328}},
        {"pointer unknown", {kLaptop, kRetina}, 0, std::nullopt, {820, 944}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell.set_monitors(c.monitors, c.primary);
        shell.set_pointer(c.pointer);
        send(state(DictationState::Recording));
        EXPECT_EQ(shell.window("overlay")->position, c.expected);
        EXPECT_FALSE(shell.window("overlay")->visible);
    }
}

TEST_F(OverlayTest, WithoutAMonitorTheWindowStaysAndThePillStillShows) {
    core::LogCapture logs;
    shell.set_monitors({});
    // An odd position that no placement rule would give, so finding it unchanged proves the window
    // was not moved.
    ASSERT_TRUE(shell.set_window_position("overlay", {7, 9}));
    send(state(DictationState::Recording));
    EXPECT_EQ(shell.window("overlay")->position, (os::PhysicalPosition{7, 9}));
    EXPECT_EQ(logs.count("no monitor info; leaving overlay where it is"), 1u);
    EXPECT_EQ(panel->shows(), std::vector<std::string>{"Listening|Listening"});
}

TEST(ThreadTimer, RunsEachTaskOnItsThreadOnceItsTimeHasCome) {
    core::ManualClock clock;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> ran;
    std::set<std::string> threads;
    // The task copies its name but refers to the locals above. They are declared before the timer,
    // so they outlive its thread.
    auto record = [&](std::string name) {
        return [&, name] {
            std::lock_guard guard(mutex);
            ran.push_back(name);
            threads.insert(core::current_thread_name());
            changed.notify_all();
        };
    };
    // Waits in real time, at most ten seconds, so a lost task fails the test instead of hanging
    // it. The predicate also covers tasks that ran before the wait began.
    auto wait_for = [&](std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return ran.size() >= n; });
    };
    {
        overlay::ThreadTimer timer(clock);
        // Queued first but due last: tasks run by due time, and the two due at 120 ms keep the
        // order they were added in.
        timer.after(900ms, record("hide"));
        timer.after(120ms, record("raise"));
        timer.after(120ms, record("raise again"));
        clock.advance(120ms);
        ASSERT_TRUE(wait_for(2));
        // The clock now stands at 899 ms. The task with no delay must run without a further
        // advance, while "hide" is still 1 ms away.
        clock.advance(779ms);
        timer.after(0ms, record("now"));
        ASSERT_TRUE(wait_for(3));
        {
            std::lock_guard guard(mutex);
            EXPECT_EQ(ran, (std::vector<std::string>{"raise", "raise again", "now"}));
        }
        clock.advance(1ms);
        ASSERT_TRUE(wait_for(4));
        // Still waiting when the scope ends, so the timer's destructor has to finish without
        // running it.
        timer.after(1h, record("never"));
    }
    // Gone with the timer: the waiting task was dropped and the thread joined.
    EXPECT_EQ(ran, (std::vector<std::string>{"raise", "raise again", "now", "hide"}));
    // With the thread joined, both containers are read without the mutex. A set with one name
    // means every task ran on a thread of that name.
    EXPECT_EQ(threads, std::set<std::string>{"nv-pill-timer"});
}

}  // namespace
}  // namespace nv::app
