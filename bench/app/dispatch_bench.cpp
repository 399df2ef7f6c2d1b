// What a page's get_settings costs in the backend: the argument payload parsed, the state
// looked up, the settings copied under their lock and written as the JSON reply, without the
// web view's transport. Shown next to writing the same record alone, measured in the same run;
// the target is a median of at most 50 µs.

#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "nv/app/commands/dispatch.hpp"
#include "state_fixture.hpp"

namespace {

void BM_DispatchGetSettings(benchmark::State& state) {
    nv::app::testing::StateFixture fixture;
    const nv::os::CommandCall call{"main", "get_settings", "{}"};
    const nv::core::Settings settings = fixture.state->settings.get();

    nv::bench::measure_against(
        state, [&] { return nv::app::commands::dispatch(fixture.app, call); }, "serialize_us",
        [&] { benchmark::DoNotOptimize(settings.serialize()); }, 50.0);
}

BENCHMARK(BM_DispatchGetSettings)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
