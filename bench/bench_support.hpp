#pragma once

// What the benchmarks share: the median of measured samples, wall time of a call, the figures
// of a part measured next to its baseline, and a small seeded generator so that generated
// inputs are the same in every run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nv::bench {

// The middle value (the upper one of an even count); 0 for no samples.
inline double median(std::vector<double> samples) {
    if (samples.empty()) return 0.0;
    const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return *middle;
}

// Seconds that one call of `work` takes.
template <class F>
double seconds(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The figures of a part measured next to its baseline in the same run, both in µs: the part's
// median as "median_us", the baseline's under its own name, and the ratio of the two (0 without
// a baseline).
inline void compare_medians(benchmark::State& state, const std::vector<double>& measured_us,
                            const std::string& baseline_name, const std::vector<double>& baseline_us) {
    const double measured = median(measured_us);
    const double base = median(baseline_us);
    state.counters["median_us"] = measured;
    state.counters[baseline_name] = base;
    state.counters["ratio"] = base > 0.0 ? measured / base : 0.0;
}

// Times each call of `part`, which answers a result (an error ends the benchmark with its text),
// as the iteration's time; between the calls, outside the measured time, times one call of
// `baseline`. Then the figures of compare_medians, and "target_us" unless the target is 0.
template <class Part, class Baseline>
void measure_against(benchmark::State& state, Part part, const std::string& baseline_name, Baseline baseline,
                     double target_us) {
    std::vector<double> part_us;
    std::vector<double> baseline_us;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto reply = part();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(reply);
        if (!reply) {
            state.SkipWithError(reply.error().c_str());
            return;
        }
        state.SetIterationTime(took.count());
        part_us.push_back(took.count() * 1e6);

        state.PauseTiming();
        baseline_us.push_back(seconds(baseline) * 1e6);
        state.ResumeTiming();
    }
    compare_medians(state, part_us, baseline_name, baseline_us);
    if (target_us > 0.0) state.counters["target_us"] = target_us;
}

// xorshift64: fast and reproducible, good enough to vary generated text and data.
class XorShift {
public:
    explicit XorShift(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // A number below `bound`.
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

private:
    std::uint64_t state_;
};

}  // namespace nv::bench
