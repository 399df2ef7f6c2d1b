/*
 * Checks a streaming resampler against known output lengths, settled values and a slow reference
 * that works out each tap's weight afresh. Streaming follows one call order: process appends to a
 * vector for each block, then flush adds the outputs still waiting for later input. The reference
 * and restart tests compare floats for exact equality, so a change in rounding can fail them.
 */
#include "nv/audio/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace nv::audio {
namespace {

// Sends consecutive blocks, the last one possibly shorter, and leaves the flush to the caller.
// `block` must be above zero, or the loop makes no progress.
std::vector<float> feed(Resampler& r, const std::vector<float>& input, std::size_t block) {
    std::vector<float> out;
    for (std::size_t at = 0; at < input.size(); at += block) {
        const std::size_t n = std::min(block, input.size() - at);
        r.process(std::span<const float>(input).subspan(at, n), out);
    }
    return out;
}

// The kernel evaluated tap by tap, as written down, with no cached weights.
std::vector<float> reference(std::uint32_t in, std::uint32_t out_rate, const std::vector<float>& input) {
    const double ratio = static_cast<double>(in) / out_rate;
    const auto hw = static_cast<std::uint64_t>(std::ceil(std::max(ratio, 1.0) * 12.0));
    const double cutoff = std::min(1.0 / ratio, 1.0);
    std::vector<float> history(hw, 0.0f);
    history.insert(history.end(), input.begin(), input.end());
    history.insert(history.end(), hw, 0.0f);
    std::vector<float> out;
    // `position` counts in steps of 1/out_rate of an input sample, so it stays an exact integer.
    // From 48000 to 16000 Hz, hw is 36 and c runs 36, 39, 42 and so on.
    for (std::uint64_t position = hw * out_rate;; position += in) {
        const std::uint64_t c = position / out_rate;
        // The furthest tap read is c + hw, which must lie inside the padded history. That gives
        // ceil(n * out_rate / in) outputs for n inputs.
        if (c + hw >= history.size()) break;
        double sum = 0.0;
        for (std::uint64_t i = c - hw + 1; i <= c + hw; ++i) {
            // Distance of tap i from the output position in input samples. From 44100 to 16000 Hz
            // the second output lies at hw + 2.75625, so tap c = hw + 2 has x = -0.75625.
            const double x = std::fma(static_cast<double>(i), out_rate, -static_cast<double>(position)) / out_rate;
            double w = 0.0;
            if (std::abs(x) < static_cast<double>(hw)) {
                const double u = std::numbers::pi * x;
                const double s = std::abs(cutoff * u) < 1e-9 ? 1.0 : std::sin(cutoff * u) / (cutoff * u);
                const double h = (1.0 + std::cos(u / static_cast<double>(hw))) / 2.0;
                // The results must match exactly, and regrouping these products may round
                // differently.
                w = (h * s) * cutoff;
            }
            sum += static_cast<double>(history[i]) * w;
        }
        out.push_back(static_cast<float>(sum));
    }
    return out;
}

TEST(Resampler, KernelSizeFollowsTheRate) {
    struct Case {
        std::uint32_t rate;
        std::uint32_t half_width;
        double cutoff;
    };
    // For 44100 Hz, 2.75625 * 12 is 33.075, which rounds up to 34. Raising the rate keeps 12 and a
    // cutoff of 1.
    for (const Case& c : {Case{48000, 36, 1.0 / 3}, Case{44100, 34, 16000.0 / 44100}, Case{32000, 24, 0.5},
                          Case{16000, 12, 1.0}, Case{8000, 12, 1.0}}) {
        const Resampler r(c.rate, 16000);
        EXPECT_EQ(r.half_width(), c.half_width) << c.rate;
        EXPECT_DOUBLE_EQ(r.cutoff(), c.cutoff) << c.rate;
    }
}

TEST(Resampler, SameRatePassesSamplesThrough) {
    Resampler r(16000, 16000);
    const std::vector<float> input{0.1f, -0.2f, 0.3f, 1.5f};
    EXPECT_EQ(feed(r, input, 3), input);
    std::vector<float> tail;
    r.flush(tail);
    EXPECT_TRUE(tail.empty());
}

TEST(Resampler, CountsDoNotDependOnBlockSize) {
    const std::vector<float> input(4800, 0.25f);
    for (const std::size_t block : {std::size_t{4800}, std::size_t{1}, std::size_t{7}, std::size_t{480}}) {
        Resampler r(48000, 16000);
        auto out = feed(r, input, block);
        // Output k needs 36 + 3k < 4800 while 36 samples of look-ahead are outstanding, so k ends
        // at 1587. The flush yields the other 12.
        EXPECT_EQ(out.size(), 1588u) << block;
        r.flush(out);
        EXPECT_EQ(out.size(), 1600u) << block;
    }
    Resampler up(8000, 16000);
    auto out = feed(up, std::vector<float>(100, 0.5f), 100);
    EXPECT_EQ(out.size(), 176u);
    up.flush(out);
    EXPECT_EQ(out.size(), 200u);
}

TEST(Resampler, ConstantInputSettlesAtItsValue) {
    Resampler r(48000, 16000);
    auto out = feed(r, std::vector<float>(4800, 1.0f), 4800);
    // The centre tap weighs 1/3 and the two sides share the rest equally, so the first output is
    // near (1 + 1/3) / 2 = 0.667.
    ASSERT_GT(out.size(), 100u);
    // Half of the first window lies on the leading zeros; the next outputs ring.
    EXPECT_NEAR(out[0], 0.667, 0.001);
    EXPECT_NEAR(out[1], 1.079, 0.001);
    EXPECT_NEAR(out[2], 0.959, 0.001);
    for (std::size_t k = 40; k < out.size(); ++k) EXPECT_NEAR(out[k], 1.0, 0.0001) << k;
}

TEST(Resampler, MatchesTheKernelEvaluatedPerTap) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::uniform_int_distribution<std::size_t> block(0, 700);
    std::vector<float> input(6000);
    for (float& x : input) x = sample(random);
    // 44 099 Hz has too many sub-sample offsets to cache and takes the per-tap path.
    for (const std::uint32_t rate : {48000u, 44100u, 22050u, 8000u, 44099u}) {
        Resampler r(rate, 16000);
        std::vector<float> out;
        for (std::size_t at = 0; at < input.size();) {
            const std::size_t n = std::min(block(random), input.size() - at);
            r.process(std::span<const float>(input).subspan(at, n), out);  // includes empty blocks
            at += n;
        }
        r.flush(out);
        const auto expected = reference(rate, 16000, input);
        // Stops on a length mismatch, because the loop below indexes both vectors.
        ASSERT_EQ(out.size(), expected.size()) << rate;
        EXPECT_EQ(out.size(), static_cast<std::size_t>(std::ceil(6000.0 * 16000 / rate))) << rate;
        for (std::size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], expected[k]) << rate << " at " << k;
    }
}

TEST(Resampler, FlushStartsAfresh) {
    std::vector<float> input(1000);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(std::sin(i * 0.05));
    Resampler r(44100, 16000);
    auto first = feed(r, input, 333);
    r.flush(first);
    auto second = feed(r, input, 1000);
    r.flush(second);
    EXPECT_EQ(first, second);

    // An empty block changes nothing.
    Resampler fresh(44100, 16000);
    std::vector<float> none;
    fresh.process({}, none);
    EXPECT_TRUE(none.empty());
    auto again = feed(fresh, input, 1000);
    fresh.flush(again);
    EXPECT_EQ(again, first);
}

}  // namespace
}  // namespace nv::audio
