// The keyboard tap's callback sits in the path of every keystroke of the session. This measures
// its cost per key event while a three-key chord is pressed and released over and over, against
// a baseline callback that only takes a mutex and looks the key code up.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "nv/hotkey/macos_impl.hpp"

namespace {

using nv::hotkey::kFlagAlternate;
using nv::hotkey::kFlagControl;
using nv::os::EventType;
using nv::os::KeyEvent;

KeyEvent make(EventType type, std::int64_t keycode, std::uint64_t flags) {
    KeyEvent event;
    event.type = type;
    event.keycode = keycode;
    event.flags = flags;
    return event;
}

// Ctrl, Alt, Space down (Pressed), an auto-repeat, Space up (Released), Alt up, Ctrl up.
const std::array<KeyEvent, 7> kCycle = {
    make(EventType::FlagsChanged, 59, kFlagControl),
    make(EventType::FlagsChanged, 58, kFlagControl | kFlagAlternate),
    make(EventType::KeyDown, 49, kFlagControl | kFlagAlternate),
    make(EventType::KeyDown, 49, kFlagControl | kFlagAlternate),
    make(EventType::KeyUp, 49, kFlagControl | kFlagAlternate),
    make(EventType::FlagsChanged, 58, kFlagControl),
    make(EventType::FlagsChanged, 59, 0),
};

void BM_TapCallback(benchmark::State& state) {
    const auto chord = nv::core::Chord::from_str("Ctrl+Alt+Space").value();
    auto [tx, rx] = nv::core::unbounded<nv::core::HotkeyEvent>();
    nv::hotkey::TapState tap(chord, std::make_shared<nv::hotkey::SharedChord>(chord), std::move(tx));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tap.handle(kCycle[i]));
        // The consumer keeps up, as the shell's forwarding thread does.
        while (rx.try_recv()) {
        }
        i = (i + 1) % kCycle.size();
    }
}

void BM_Baseline(benchmark::State& state) {
    std::mutex mutex;
    std::size_t i = 0;
    for (auto _ : state) {
        std::lock_guard guard(mutex);
        benchmark::DoNotOptimize(nv::hotkey::key_for_code(kCycle[i].keycode));
        i = (i + 1) % kCycle.size();
    }
}

BENCHMARK(BM_TapCallback)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Baseline)->Repetitions(9)->ReportAggregatesOnly(true);

// Keeps the medians so that the ratio can be reported after the table.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto callback = reporter.medians.find("BM_TapCallback");
    const auto baseline = reporter.medians.find("BM_Baseline");
    if (callback != reporter.medians.end() && baseline != reporter.medians.end() && baseline->second > 0) {
        std::printf("tap callback per key event: median %.1f ns (goal <= 2000 ns), %.2fx the baseline (%.1f ns)\n",
                    callback->second, callback->second / baseline->second, baseline->second);
    }
    benchmark::Shutdown();
    return 0;
}
