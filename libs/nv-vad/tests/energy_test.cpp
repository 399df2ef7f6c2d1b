#include "nv/vad/energy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace nv::vad {
namespace {

using Spans = std::vector<core::SpeechSpan>;
constexpr std::size_t kFrame = 320;

// `frames` frames of `floor`, with each burst (first frame, frame count) at `level`.
std::vector<float> audio(std::size_t frames, std::initializer_list<std::pair<std::size_t, std::size_t>> bursts,
                         float level = 0.5f, float floor = 0.0f) {
    std::vector<float> samples(frames * kFrame, floor);
    for (const auto& [first, count] : bursts) {
        std::fill(samples.begin() + first * kFrame, samples.begin() + (first + count) * kFrame, level);
    }
    return samples;
}

TEST(EnergyVad, FindsPaddedRunsOfSpeech) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        Spans expected;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"digital silence", std::vector<float>(16000 * 30, 0.0f), {}},
        {"less than a frame", std::vector<float>(300, 0.5f), {}},
        {"100 ms blip", audio(200, {{50, 5}}), {}},
        {"120 ms burst", audio(200, {{50, 6}}), {{13600, 20320}}},
        {"pause shorter than the hangover", audio(200, {{50, 20}, {86, 20}}), {{13600, 36320}}},
        {"pause within the join gap", audio(200, {{50, 20}, {87, 20}}), {{13600, 36640}}},
        {"pause beyond the join gap", audio(200, {{50, 20}, {105, 20}}), {{13600, 24800}, {31200, 42400}}},
        {"a dropped blip bridges nothing", audio(300, {{50, 20}, {95, 3}, {125, 20}}), {{13600, 24800}, {37600, 48800}}},
        {"speech at both ends", audio(200, {{0, 10}, {190, 10}}), {{0, 5600}, {58400, 64000}}},
        // 3 x 0.002 = 0.006: frames at 0.005 are noise, frames at 0.007 speech.
        {"threshold from the noise floor",
         [] {
             auto s = audio(300, {{50, 20}}, 0.005f, 0.002f);
             std::fill(s.begin() + 150 * kFrame, s.begin() + 170 * kFrame, 0.007f);
             return s;
         }(),
         {{150 * 320 - 2400, 170 * 320 + 2400}}},
        // The floor comes from the speech itself and clamps at 0.01: the threshold is 0.03.
        {"mostly loud",
         [] {
             auto s = audio(200, {{100, 10}}, 0.5f, 0.02f);
             std::fill(s.begin(), s.begin() + 5 * kFrame, 0.0f);
             return s;
         }(),
         {{29600, 37600}}},
        {"overlong run split at the earliest quietest frame", std::vector<float>(16000 * 60, 0.1f),
         {{0, 302240}, {302240, 602080}, {602080, 960000}}},
    };
    EnergyVad vad;
    for (const Case& c : cases) {
        EXPECT_EQ(vad.segments(c.samples), c.expected) << c.name;
        EXPECT_EQ(vad.segments(c.samples), c.expected) << c.name << " (again)";
    }
}

TEST(EnergyVad, SplitsAtTheQuietestFrameOfTheSearchWindow) {
    std::vector<float> samples(16000 * 40, 0.1f);
    // Quieter frames (still speech) at 1 000 and 1 100: the earliest lowest one wins; frame 900
    // lies before the search window (937 to 1 249) and is ignored.
    for (const std::size_t frame : {900u, 1000u, 1100u}) {
        std::fill(samples.begin() + frame * kFrame, samples.begin() + (frame + 1) * kFrame, frame == 900 ? 0.04f : 0.05f);
    }
    EnergyVad vad;
    EXPECT_EQ(vad.segments(samples), (Spans{{0, 1000 * 320 + 2400}, {1000 * 320 + 2400, samples.size()}}));
}

TEST(EnergyVad, UnusualSettings) {
    // Without a lowest threshold the floor alone decides: 3 x 0.00001.
    EnergyVad no_minimum;
    no_minimum.min_threshold = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(no_minimum.segments(audio(200, {{50, 6}}, 0.0001f)), (Spans{{13600, 20320}}));

    // A longest run of one frame still ends: every frame becomes its own piece.
    EnergyVad one_frame;
    one_frame.max_span_secs = 0;
    const auto pieces = one_frame.segments(audio(200, {{50, 6}}));
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(pieces.front().start, 13600u);
    EXPECT_EQ(pieces.back().end, 20320u);
    for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_EQ(pieces[i].start, pieces[i - 1].end);
}

}  // namespace
}  // namespace nv::vad
