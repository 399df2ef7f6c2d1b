// What the event bridge spends on one level event (they come every 50 ms while recording):
// the JSON payload, the event to the pages (queued for the main thread, WebKit excluded) and the
// hand-off to the status pill. Shown next to the bare serialisation in the same run; the target
// is a median of at most 20 µs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench_support.hpp"
#include "nv/app/app.hpp"
#include "nv/app/bridge.hpp"
#include "null_shell.hpp"

namespace {

using namespace nv;
using Steady = std::chrono::steady_clock;

struct CountingPill final : app::PillController {
    void on_event(const core::CoreEvent&) override { ++events; }
    std::uint64_t events = 0;
};

double micros(Steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void BM_LevelEvent(benchmark::State& state) {
    bench::NullShell shell;
    app::App application(shell, {});
    auto pill = std::make_shared<CountingPill>();
    app::bridge::EventBridge bridge(application, pill);
    bench::XorShift random(7);
    std::vector<double> handled_us;
    std::vector<double> serialised_us;
    for (auto _ : state) {
        const core::CoreEvent event = core::event::Level{static_cast<float>(random.below(1000)) / 997.0f};
        auto start = Steady::now();
        bridge.handle(event);
        handled_us.push_back(micros(Steady::now() - start));

        state.PauseTiming();
        start = Steady::now();
        benchmark::DoNotOptimize(core::to_json(event));
        serialised_us.push_back(micros(Steady::now() - start));
        state.ResumeTiming();
    }
    bench::compare_medians(state, handled_us, "serialise_us", serialised_us);
    state.counters["target_us"] = 20.0;
    if (pill->events != handled_us.size()) state.SkipWithError("the pill missed events");
}

BENCHMARK(BM_LevelEvent)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
