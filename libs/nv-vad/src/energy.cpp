#include "nv/vad/energy.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace nv::vad {

namespace {

struct Run {
    std::size_t start;
    std::size_t end;  // exclusive, in frames
};

// Orders floats totally (negative NaN first, positive NaN last), as their bits sorted.
std::int32_t total_order_key(float x) {
    const auto bits = std::bit_cast<std::int32_t>(x);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

}  // namespace

std::vector<core::SpeechSpan> EnergyVad::segments(std::span<const float> samples) {
    std::vector<core::SpeechSpan> out;
    if (samples.empty()) return out;

    const std::size_t frame = std::max<std::uint64_t>(1, frame_ms * core::kSampleRate / 1000);
    const std::size_t min_run = std::max<std::uint64_t>(1, min_speech_ms / frame_ms);
    const std::size_t hangover = std::max<std::uint64_t>(1, hangover_ms / frame_ms);
    const std::size_t join_gap = merge_gap_ms / frame_ms;
    const std::size_t max_run = std::max<std::uint64_t>(1, max_span_secs * 1000 / frame_ms);
    // At least one frame in, so that a split always moves forward (matters only for a maximum
    // of a single frame).
    const std::size_t cut_from = std::max<std::size_t>(1, 3 * max_run / 4);
    const std::size_t pad = pad_ms * core::kSampleRate / 1000;

    // 1. Frame energies (RMS).
    const std::size_t n = (samples.size() + frame - 1) / frame;
    std::vector<float> energy(n);
    for (std::size_t k = 0; k < n; ++k) {
        const auto chunk = samples.subspan(k * frame, std::min(frame, samples.size() - k * frame));
        float squares = 0.0f;
        for (const float x : chunk) squares += x * x;
        energy[k] = std::sqrt(squares / static_cast<float>(chunk.size()));
    }

    // 2. Threshold from the 10th-percentile energy.
    std::vector<float> sorted(energy);
    const auto nth = sorted.begin() + static_cast<std::ptrdiff_t>(n / 10);
    std::nth_element(sorted.begin(), nth, sorted.end(),
                     [](float a, float b) { return total_order_key(a) < total_order_key(b); });
    const float floor = std::clamp(*nth, 0.00001f, 0.01f);
    const float threshold = std::fmax(noise_factor * floor, min_threshold);

    // 3.-4. Speech runs; a pause shorter than the hangover stays inside its run.
    std::vector<Run> runs;
    bool in_run = false;
    std::size_t first = 0;
    std::size_t quiet = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (energy[k] > threshold) {
            if (!in_run) first = k;
            in_run = true;
            quiet = 0;
        } else if (in_run) {
            if (++quiet >= hangover) {
                runs.push_back({first, k - quiet + 1});
                in_run = false;
            }
        }
    }
    if (in_run) runs.push_back({first, n - quiet});

    // 5.-6. Drop blips, then join close neighbours (a dropped blip never bridges two runs).
    std::vector<Run> joined;
    for (const Run& run : runs) {
        if (run.end - run.start < min_run) continue;
        if (!joined.empty() && run.start - joined.back().end <= join_gap) {
            joined.back().end = run.end;
        } else {
            joined.push_back(run);
        }
    }

    // 7. Split overlong runs at their quietest frame, pad, and convert to samples.
    auto emit = [&](std::size_t a, std::size_t b) {
        std::size_t start = a * frame > pad ? a * frame - pad : 0;
        const std::size_t end = std::min(b * frame + pad, samples.size());
        if (!out.empty()) start = std::max(start, out.back().end);
        if (end > start) out.push_back({start, end});
    };
    for (Run run : joined) {
        while (run.end - run.start > max_run) {
            std::size_t cut = run.start + cut_from;
            for (std::size_t k = cut + 1; k < run.start + max_run; ++k) {
                if (energy[k] < energy[cut]) cut = k;
            }
            emit(run.start, cut);
            run.start = cut;
        }
        emit(run.start, run.end);
    }
    return out;
}

}  // namespace nv::vad
