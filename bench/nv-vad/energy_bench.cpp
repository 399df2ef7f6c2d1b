// The worker runs the segmenter again and again on growing stretches of a recording, so it must
// run at least 1000 times faster than real time. Measured on a real speech recording (jfk.wav
// from the shared test data, skipped when absent). The baseline, measured in the same run, is one
// plain pass over the samples summing their squares.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "nv/vad/energy.hpp"

namespace {

using Steady = std::chrono::steady_clock;

// 16-bit PCM mono at 16 kHz, as the recording is; nothing when the file is absent or different.
std::optional<std::vector<float>> read_speech(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto le = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes[at + static_cast<std::size_t>(i)];
        return v;
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return std::nullopt;
    bool pcm16_mono = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = le(at + 4, 4);
        if (at + 8 + size > bytes.size()) return std::nullopt;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) {
            pcm16_mono = le(at + 8, 2) == 1 && le(at + 10, 2) == 1 && le(at + 12, 4) == 16000 && le(at + 22, 2) == 16;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && pcm16_mono) {
            std::vector<float> samples(size / 2);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                samples[i] = static_cast<float>(static_cast<std::int16_t>(le(at + 8 + 2 * i, 2))) / 32768.0f;
            }
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

void BM_SegmentSpeech(benchmark::State& state) {
    const auto speech = read_speech(std::filesystem::path(NV_SHARED_DIR) / "models" / "jfk.wav");
    if (!speech) {
        state.SkipWithError("shared test data not found: ../shared/models/jfk.wav");
        return;
    }
    nv::vad::EnergyVad vad;
    double segment_total = 0.0;
    double baseline_total = 0.0;
    for (auto _ : state) {
        auto start = Steady::now();
        auto spans = vad.segments(*speech);
        const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
        benchmark::DoNotOptimize(spans.data());
        state.SetIterationTime(seconds);
        segment_total += seconds;

        start = Steady::now();
        float squares = 0.0f;
        for (const float x : *speech) squares += x * x;
        benchmark::DoNotOptimize(squares);
        baseline_total += std::chrono::duration<double>(Steady::now() - start).count();
    }
    const double audio = static_cast<double>(speech->size()) / 16000.0 * static_cast<double>(state.iterations());
    state.counters["realtime_factor"] = audio / segment_total;
    state.counters["baseline_factor"] = audio / baseline_total;
    state.counters["ratio"] = segment_total / baseline_total;
    state.counters["target_factor"] = 1000.0;
}

BENCHMARK(BM_SegmentSpeech)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
