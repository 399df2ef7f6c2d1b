// The audio thread resamples every pump, so converting a 48 kHz microphone to 16 kHz must run
// at least 200 times faster than real time on one core. Fed in 10 ms blocks, as the audio
// thread drains the ring. The baseline, measured in the same run, is the bare arithmetic of the
// same filter: 72 multiply-adds per output sample with fixed weights.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <span>
#include <vector>

#include "nv/audio/resample.hpp"

namespace {

using Steady = std::chrono::steady_clock;

constexpr std::uint32_t kInRate = 48000;
constexpr std::size_t kSeconds = 10;
constexpr std::size_t kBlock = kInRate / 100;

std::vector<float> tone() {
    std::vector<float> samples(kInRate * kSeconds);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(0.3 * std::sin(2 * 3.14159265 * 440.0 * static_cast<double>(i) / kInRate));
    }
    return samples;
}

double resample_seconds(const std::vector<float>& input, std::vector<float>& output) {
    const auto start = Steady::now();
    nv::audio::Resampler resampler(kInRate, 16000);
    output.clear();
    for (std::size_t at = 0; at < input.size(); at += kBlock) {
        resampler.process(std::span<const float>(input).subspan(at, kBlock), output);
    }
    resampler.flush(output);
    return std::chrono::duration<double>(Steady::now() - start).count();
}

double baseline_seconds(const std::vector<float>& input, std::vector<float>& output) {
    constexpr std::size_t kTaps = 72;
    std::vector<double> weights(kTaps, 1.0 / kTaps);
    const auto start = Steady::now();
    output.clear();
    for (std::size_t centre = 0; centre + kTaps <= input.size(); centre += 3) {
        double sum = 0.0;
        for (std::size_t j = 0; j < kTaps; ++j) sum += static_cast<double>(input[centre + j]) * weights[j];
        output.push_back(static_cast<float>(sum));
    }
    return std::chrono::duration<double>(Steady::now() - start).count();
}

void BM_Resample48kTo16k(benchmark::State& state) {
    const auto input = tone();
    std::vector<float> output;
    output.reserve(kSeconds * 16000 + 64);
    double resample_total = 0.0;
    double baseline_total = 0.0;
    for (auto _ : state) {
        const double seconds = resample_seconds(input, output);
        state.SetIterationTime(seconds);
        resample_total += seconds;
        benchmark::DoNotOptimize(output.data());
        baseline_total += baseline_seconds(input, output);
        benchmark::DoNotOptimize(output.data());
    }
    const double audio = static_cast<double>(kSeconds) * static_cast<double>(state.iterations());
    state.counters["realtime_factor"] = audio / resample_total;
    state.counters["baseline_factor"] = audio / baseline_total;
    state.counters["ratio"] = resample_total / baseline_total;
    state.counters["target_factor"] = 200.0;
}

BENCHMARK(BM_Resample48kTo16k)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
