// What a page's get_settings costs in the backend: the argument payload parsed, the state
// looked up, the settings copied under their lock and written as the JSON reply, without the
// web view's transport. Shown next to writing the same record alone, measured in the same run;
// the target is a median of at most 50 µs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench_support.hpp"
#include "nv/app/commands/dispatch.hpp"
#include "state_fixture.hpp"

namespace {

using Steady = std::chrono::steady_clock;

void BM_DispatchGetSettings(benchmark::State& state) {
    nv::app::testing::StateFixture fixture;
    const nv::os::CommandCall call{"main", "get_settings", "{}"};
    const nv::core::Settings settings = fixture.state->settings.get();

    std::vector<double> dispatch_us;
    std::vector<double> serialize_us;
    for (auto _ : state) {
        const auto start = Steady::now();
        auto reply = nv::app::commands::dispatch(fixture.app, call);
        const std::chrono::duration<double> took = Steady::now() - start;
        benchmark::DoNotOptimize(reply);
        if (!reply) {
            state.SkipWithError(reply.error().c_str());
            return;
        }
        state.SetIterationTime(took.count());
        dispatch_us.push_back(took.count() * 1e6);

        state.PauseTiming();
        serialize_us.push_back(nv::bench::seconds([&] { benchmark::DoNotOptimize(settings.serialize()); }) * 1e6);
        state.ResumeTiming();
    }
    const double median = nv::bench::median(dispatch_us);
    const double baseline = nv::bench::median(serialize_us);
    state.counters["median_us"] = median;
    state.counters["serialize_us"] = baseline;
    state.counters["ratio"] = baseline > 0.0 ? median / baseline : 0.0;
    state.counters["target_us"] = 50.0;
}

BENCHMARK(BM_DispatchGetSettings)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
