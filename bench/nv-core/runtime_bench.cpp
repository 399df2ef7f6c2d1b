// How much time the worker itself adds between the release of the chord and the inserter's
// insert call, with ports that answer at once and a 5-second recording. Shown next to one empty
// round of the worker loop (a command that changes nothing, then the idle tick), measured in the
// same run; the target is a median of at most 2 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "bench_support.hpp"
#include "nv/core/runtime.hpp"

namespace {

using namespace nv::core;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kRecordingSamples = 5 * kSampleRate;

// Moments at which the worker reached a port, for the benchmark thread to wait on.
struct Marks {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t inserts = 0;
    std::uint64_t maintains = 0;
    Steady::time_point last_insert;
    Steady::time_point last_maintain;

    void mark(std::uint64_t& counter, Steady::time_point& at) {
        const auto now = Steady::now();
        std::lock_guard guard(mutex);
        ++counter;
        at = now;
        changed.notify_all();
    }
    // Waits for the counter to pass `seen` and returns when that happened.
    Steady::time_point await(const std::uint64_t& counter, std::uint64_t seen, const Steady::time_point& at) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return counter > seen; });
        return at;
    }
};

struct InstantCapture final : AudioCapture {
    Samples recording = [] {
        Samples s(kRecordingSamples, 0.0f);
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (i % kSampleRate < kSampleRate * 4 / 5) s[i] = (i % 40 < 20) ? 0.1f : -0.1f;
        }
        return s;
    }();
    CoreResult<void> start(const std::optional<std::string>&) override { return {}; }
    CoreResult<StoppedRecording> stop() override { return StoppedRecording{recording, std::nullopt}; }
    float level() const override { return 0.1f; }
    CoreResult<Samples> snapshot(std::size_t) override { return Samples{}; }
    CoreResult<Samples> drain() override { return Samples{}; }
};

// One phrase of 0.8 s in every second, found without looking at the audio.
struct InstantSegmenter final : SpeechSegmenter {
    std::vector<SpeechSpan> segments(std::span<const float> samples) override {
        std::vector<SpeechSpan> spans;
        for (std::size_t start = 0; start + kSampleRate * 4 / 5 <= samples.size(); start += kSampleRate) {
            spans.push_back({start, start + kSampleRate * 4 / 5});
        }
        return spans;
    }
};

struct InstantEngine final : SpeechEngine {
    explicit InstantEngine(Marks& m) : marks(m) {}
    CoreResult<Transcript> transcribe(std::span<const float>, const TranscribeOptions&) override {
        return Transcript{"word", std::nullopt};
    }
    CoreResult<void> prepare(const TranscribeOptions&) override { return {}; }
    void maintain(std::uint64_t) override { marks.mark(marks.maintains, marks.last_maintain); }
    Marks& marks;
};

struct SameText final : TextProcessor {
    std::string process(std::string_view text, const CleanupContext&) override { return std::string(text); }
};

struct InstantInserter final : TextInserter {
    explicit InstantInserter(Marks& m) : marks(m) {}
    CoreResult<InsertOutcome> insert(std::string_view) override {
        marks.mark(marks.inserts, marks.last_insert);
        return InsertOutcome::pasted();
    }
    Marks& marks;
};

void await_event(const Receiver<CoreEvent>& events, const CoreEvent& wanted) {
    while (auto e = events.recv()) {
        if (*e == wanted) return;
    }
}

void BM_ReleaseToInsert(benchmark::State& state) {
    Marks marks;
    DictationPorts ports;
    ports.capture = std::make_unique<InstantCapture>();
    ports.segmenter = std::make_unique<InstantSegmenter>();
    ports.engine = std::make_unique<InstantEngine>(marks);
    ports.processor = std::make_unique<SameText>();
    ports.inserter = std::make_unique<InstantInserter>(marks);
    auto spawned = Dictation::spawn(std::move(ports), Settings{});
    if (!spawned) {
        state.SkipWithError(spawned.error().display().c_str());
        return;
    }
    DictationHandle& handle = *spawned;
    const Receiver<CoreEvent> events = handle.events();

    std::vector<double> overhead_us;
    std::vector<double> empty_us;
    for (auto _ : state) {
        state.PauseTiming();
        (void)handle.send_hotkey(HotkeyEvent::Pressed);
        await_event(events, event::State{DictationState::Recording});
        state.ResumeTiming();

        std::uint64_t seen = marks.inserts;
        Steady::time_point released = Steady::now();
        (void)handle.send_hotkey(HotkeyEvent::Released);
        const auto inserted = marks.await(marks.inserts, seen, marks.last_insert);
        const std::chrono::duration<double> overhead = inserted - released;
        state.SetIterationTime(overhead.count());
        overhead_us.push_back(overhead.count() * 1e6);

        state.PauseTiming();
        await_event(events, event::State{DictationState::Idle});
        // The baseline: a release in Idle changes nothing, then the idle tick reaches the engine.
        seen = marks.maintains;
        released = Steady::now();
        (void)handle.send_hotkey(HotkeyEvent::Released);
        const auto maintained = marks.await(marks.maintains, seen, marks.last_maintain);
        empty_us.push_back(std::chrono::duration<double>(maintained - released).count() * 1e6);
        state.ResumeTiming();
    }
    nv::bench::compare_medians(state, overhead_us, "empty_loop_us", empty_us);
    state.counters["target_us"] = 2000.0;
}

BENCHMARK(BM_ReleaseToInsert)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
