#pragma once

// Finds speech in 16 kHz mono audio by frame energy against a threshold taken from the audio's
// own noise floor. Short pauses are bridged, blips dropped, close neighbours joined, overlong
// stretches split at their quietest frame, and every range padded so word edges survive.
// Keeps no state between calls.

#include <cstdint>
#include <span>
#include <vector>

#include "nv/core/ports.hpp"

namespace nv::vad {

struct EnergyVad final : core::SpeechSegmenter {
    std::uint64_t frame_ms = 20;        // analysis frame; at least 1
    std::uint64_t min_speech_ms = 120;  // shorter speech runs are dropped
    std::uint64_t hangover_ms = 350;    // this much non-speech ends a run
    std::uint64_t pad_ms = 150;         // added before and after every range
    std::uint64_t merge_gap_ms = 600;   // runs closer than this are joined
    std::uint64_t max_span_secs = 25;   // longer runs are split
    float noise_factor = 3.0f;          // threshold = noise floor times this ...
    float min_threshold = 0.004f;       // ... but at least this RMS

    std::vector<core::SpeechSpan> segments(std::span<const float> samples) override;
};

}  // namespace nv::vad
