// From the release of the chord to the keystroke that pastes the text, through the application:
// the keyboard tap, the hotkey bridge, the worker, the clean-up pipeline and the inserter, with
// the event bridge running beside them, on the test desktop. Recognition is left out (an engine
// that answers at once, as in the worker's own benchmark). Shown next to the worker alone in the
// same run (the release handed straight to the worker, up to its inserter's call); the goal is
// at most 1.2 times that.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "bench_support.hpp"
#include "nv/app/app.hpp"
#include "nv/app/bridge.hpp"
#include "nv/app/state.hpp"
#include "nv/core/runtime.hpp"
#include "nv/hotkey/macos_impl.hpp"
#include "nv/insert/macos_impl.hpp"
#include "nv/os/sim/accessibility.hpp"
#include "nv/os/sim/keyboard.hpp"
#include "nv/os/sim/pasteboard.hpp"
#include "null_shell.hpp"

namespace {

using namespace nv;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Five seconds of sound. InstantSegmenter finds five spans in it: the last starts at second 4 and
// ends at 4.8, and one from second 5 would pass the end.
constexpr std::size_t kRecordingSamples = 5 * core::kSampleRate;
constexpr std::int64_t kCodeV = 9;

// The latest moment something happened, for the benchmark thread to wait on.
class Mark {
public:
    void set() {
        // Read before the lock is taken, so that waiting for the mutex does not make the moment
        // look later than it was.
        const auto now = Steady::now();
        std::lock_guard guard(mutex_);
        ++count_;
        at_ = now;
        changed_.notify_all();
    }
    std::uint64_t count() {
        std::lock_guard guard(mutex_);
        return count_;
    }
    // Waits until the count passes `seen`; when that happened.
    Steady::time_point after(std::uint64_t seen) {
        std::unique_lock lock(mutex_);
        // Comparing counts instead of a flag means that a mark set before the wait begins is not
        // lost: with `seen` at 3 and the count already at 4, this returns at once. The time is
        // that of the latest mark, so callers expect one mark per wait.
        changed_.wait(lock, [&] { return count_ > seen; });
        return at_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t count_ = 0;
    Steady::time_point at_;
};

// Builds its recording once, when it is constructed, so that making the samples stays out of the
// measured time.
struct InstantCapture final : core::AudioCapture {
    core::Samples recording = [] {
        core::Samples s(kRecordingSamples, 0.0f);
        for (std::size_t i = 0; i < s.size(); ++i) {
            // Each second is four fifths square wave and one fifth silence. The wave repeats every
            // 40 samples: 0 to 19 are 0.1, 20 to 39 are -0.1. InstantSegmenter reports these same
            // stretches, so a change here needs one there.
            if (i % core::kSampleRate < core::kSampleRate * 4 / 5) s[i] = (i % 40 < 20) ? 0.1f : -0.1f;
        }
        return s;
    }();
    core::CoreResult<void> start(const std::optional<std::string>&) override { return {}; }
    // Answers with a copy and keeps the original, so every dictation gets the same recording.
    core::CoreResult<core::StoppedRecording> stop() override { return core::StoppedRecording{recording, std::nullopt}; }
    float level() const override { return 0.1f; }
    core::CoreResult<core::Samples> snapshot(std::size_t) override { return core::Samples{}; }
    core::CoreResult<core::Samples> drain() override { return core::Samples{}; }
};

struct InstantSegmenter final : core::SpeechSegmenter {
    std::vector<core::SpeechSpan> segments(std::span<const float> samples) override {
        std::vector<core::SpeechSpan> spans;
        // The condition keeps each span's end within the samples: a tail shorter than four fifths
        // of a second gives no span, and empty input gives none at all.
        for (std::size_t start = 0; start + core::kSampleRate * 4 / 5 <= samples.size(); start += core::kSampleRate) {
            spans.push_back({start, start + core::kSampleRate * 4 / 5});
        }
        return spans;
    }
};

struct InstantEngine final : core::SpeechEngine {
    core::CoreResult<core::Transcript> transcribe(std::span<const float>, const core::TranscribeOptions&) override {
        return core::Transcript{"word", std::nullopt};
    }
    core::CoreResult<void> prepare(const core::TranscribeOptions&) override { return {}; }
    void maintain(std::uint64_t) override {}
};

// Marks on entry, which ends the bare worker's measured time before any insertion work. It only
// refers to the mark, so the mark has to outlive the worker that owns this inserter.
struct MarkingInserter final : core::TextInserter {
    explicit MarkingInserter(Mark& m) : mark(m) {}
    core::CoreResult<core::InsertOutcome> insert(std::string_view) override {
        mark.set();
        return core::InsertOutcome::pasted();
    }
    Mark& mark;
};

// The test keyboard, marking the moment the paste keystroke goes out.
class MarkingKeyboard final : public os::Keyboard {
public:
    MarkingKeyboard(std::shared_ptr<os::sim::SimKeyboard> keyboard, Mark& pasted)
        : keyboard_(std::move(keyboard)), pasted_(pasted) {}

    // The tap is made on the wrapped keyboard itself, so keys injected there reach the callback
    // without passing through this class.
    std::unique_ptr<os::EventTap> create_tap(std::uint64_t mask, os::TapCallback callback) override {
        return keyboard_->create_tap(mask, std::move(callback));
    }
    std::unique_ptr<os::EventSource> create_source() override {
        class Source final : public os::EventSource {
        public:
            Source(std::unique_ptr<os::EventSource> source, Mark& pasted) : source_(std::move(source)), pasted_(pasted) {}
            std::optional<os::KeyEvent> create_key_event(std::int64_t keycode, bool down) override {
                return source_->create_key_event(keycode, down);
            }
            // Marked as the keystroke leaves the application: the test keyboard then hands it to
            // its taps and waits for them, which a real display server does not make a poster do.
            void post(const os::KeyEvent& event) override {
                // Only the key-down of this one code counts. Marking the key-up or other keys of
                // the chord as well would move the count more than once per paste.
                if (event.keycode == kCodeV && event.type == os::EventType::KeyDown) pasted_.set();
                source_->post(event);
            }

        private:
            std::unique_ptr<os::EventSource> source_;
            Mark& pasted_;
        };
        auto source = keyboard_->create_source();
        // A missing source stays null, so the caller sees the same failure as without the wrapper.
        return source ? std::make_unique<Source>(std::move(source), pasted_) : nullptr;
    }
    std::optional<os::WindowClass> focused_window() override { return keyboard_->focused_window(); }

private:
    std::shared_ptr<os::sim::SimKeyboard> keyboard_;
    Mark& pasted_;
};

// Hears the worker's states as the status pill would.
class StatePill final : public app::PillController {
public:
    void on_event(const core::CoreEvent& event) override {
        if (const auto* s = std::get_if<core::event::State>(&event)) {
            std::lock_guard guard(mutex_);
            state_ = s->state;
            changed_.notify_all();
        }
    }
    // Returns at once if the wanted state is already the current one. Only the latest state is
    // kept, so this suits states that last until the benchmark's next step, such as Recording
    // while the keys are held.
    void await(core::DictationState wanted) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return state_ == wanted; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    core::DictationState state_ = core::DictationState::Idle;
};

// Both workers get their ports here, so capture, segmenter and engine cost the same on either side
// of the ratio.
core::DictationPorts instant_ports(std::unique_ptr<core::TextProcessor> processor, std::unique_ptr<core::TextInserter> inserter) {
    core::DictationPorts ports;
    ports.capture = std::make_unique<InstantCapture>();
    ports.segmenter = std::make_unique<InstantSegmenter>();
    ports.engine = std::make_unique<InstantEngine>();
    ports.processor = std::move(processor);
    ports.inserter = std::move(inserter);
    return ports;
}

// The word is the full set of modifiers now held, not a change to it: passing 0 releases them all.
os::KeyEvent flags(std::uint64_t word) {
    os::KeyEvent event;
    event.type = os::EventType::FlagsChanged;
    event.flags = word;
    return event;
}

// Takes events off the queue up to and including the wanted state and discards the others, so
// states must be awaited in the order they occur. It also returns if the queue ends without that
// state.
void await_state(const core::Receiver<core::CoreEvent>& events, core::DictationState wanted) {
    while (auto e = events.recv()) {
        const auto* s = std::get_if<core::event::State>(&*e);
        if (s && s->state == wanted) return;
    }
}

double micros(Steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void BM_ReleaseToPaste(benchmark::State& state) {
    char folder_template[] = "/tmp/nolvane-bench-XXXXXX";
    // mkdtemp writes the final name into its argument, hence the local array instead of a literal.
    // A fresh folder means that the store starts without rows from an earlier run.
    const std::filesystem::path folder = mkdtemp(folder_template);

    // The worker alone: the release handed to it, up to its inserter's call.
    Mark inserted;
    // Declared after `inserted`, so it is destroyed first, while the mark that its inserter refers
    // to still exists.
    auto bare = core::Dictation::spawn(
        instant_ports(std::make_unique<text::SharedTextProcessor>(std::span<const core::DictionaryEntry>{},
                                                                  std::span<const core::Snippet>{}),
                      std::make_unique<MarkingInserter>(inserted)),
        core::Settings{});

    // The application's road: key release on the tap, hotkey bridge, worker, pipeline, inserter.
    Mark pasted;
    // Kept under its own pointer because the benchmark injects keys through it, which the wrapper
    // does not offer.
    auto sim_keyboard = std::make_shared<os::sim::SimKeyboard>();
    auto keyboard = std::make_shared<MarkingKeyboard>(sim_keyboard, pasted);
    auto processor = std::make_unique<text::SharedTextProcessor>(std::span<const core::DictionaryEntry>{},
                                                                 std::span<const core::Snippet>{});
    // Has to come before the processor is moved into the worker below, which leaves this pointer
    // null. The application state receives the result.
    auto pipeline = processor->lock();
    // The inserter posts through the same marking keyboard that the hotkey taps, while the
    // pasteboard and accessibility are simulated, so the real desktop is not touched.
    auto dictation = core::Dictation::spawn(
        instant_ports(std::move(processor),
                      std::make_unique<insert::SystemInserter>(
                          250ms, 600ms, true,
                          insert::Desktop{keyboard, std::make_shared<os::sim::SimPasteboard>(),
                                          std::make_shared<os::sim::SimAccessibility>()})),
        core::Settings{});
    auto hotkey = hotkey::MacHotkey::start(core::Chord::default_push_to_talk(), keyboard);
    auto store = store::Store::open(folder / "nolvane.db");
    if (!bare || !dictation || !hotkey || !store) {
        state.SkipWithError("the application's parts did not start");
        return;
    }
    bench::NullShell shell;
    app::App application(shell, {});
    // The state takes over the worker and the hotkey, so from here on they are reached through the
    // application. This precedes the bridges, as the worker's events are fetched from the managed
    // state.
    application.manage(std::make_shared<app::AppState>(
        app::Paths{folder, folder / "nolvane.db", folder / "models", folder / "logs"}, *store, core::Settings{},
        std::move(*dictation), std::move(*hotkey), std::nullopt, pipeline, asr::Catalog({}),
        std::make_shared<cloud::SharedPlan>(), std::nullopt, Steady::now()));
    auto pill = std::make_shared<StatePill>();
    app::bridge::forward_hotkey_events(application);
    app::bridge::spawn(application, application.state()->dictation.events(), pill);
    // Fetched once and kept for all iterations, because await_state works through one queue in
    // order.
    const auto bare_events = bare->events();

    std::vector<double> road_us;
    std::vector<double> worker_us;
    for (auto _ : state) {
        state.PauseTiming();
        (void)sim_keyboard->inject(flags(hotkey::kFlagControl | hotkey::kFlagAlternate));
        // The release must not go out before the worker records. Having seen Recording here also
        // means that the later wait for Idle cannot be met by the state from before this
        // dictation.
        pill->await(core::DictationState::Recording);
        // Read before the release, so that only this dictation's paste can end the wait. In the
        // fourth iteration three pastes are counted, and the wait ends at the fourth.
        std::uint64_t seen = pasted.count();
        state.ResumeTiming();

        // Taken before the injection, so the tap's handling of the release is part of the road.
        Steady::time_point released = Steady::now();
        (void)sim_keyboard->inject(flags(0));
        // Uses the time stored with the mark, so the delay until this thread wakes up is not
        // counted.
        road_us.push_back(micros(pasted.after(seen) - released));

        state.PauseTiming();
        // Lets the application's worker finish first, so that the two do not compete while the
        // bare one is timed.
        pill->await(core::DictationState::Idle);
        (void)bare->send_hotkey(core::HotkeyEvent::Pressed);
        await_state(bare_events, core::DictationState::Recording);
        seen = inserted.count();
        released = Steady::now();
        (void)bare->send_hotkey(core::HotkeyEvent::Released);
        worker_us.push_back(micros(inserted.after(seen) - released));
        // Leaves the bare worker idle, and its queue read up to that point, before the next
        // iteration starts.
        await_state(bare_events, core::DictationState::Idle);
        state.ResumeTiming();
    }
    // The road is the measured part and the worker its baseline: medians of 120 and 100 µs would
    // give a ratio of 1.2, just at the goal. The goal is only reported beside it; exceeding it
    // does not fail the run.
    bench::compare_medians(state, road_us, "worker_us", worker_us);
    state.counters["goal_ratio"] = 1.2;

    // Takes the state out of the application before the folder with its database is deleted.
    application.manage(nullptr);
    std::filesystem::remove_all(folder);
}

// With a fixed count the library does not rerun the function, and its whole set-up, to find a
// suitable number of iterations.
BENCHMARK(BM_ReleaseToPaste)->Unit(benchmark::kMicrosecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
