/*
 * Converts float samples between rates with a windowed-sinc filter, fed in chunks of any size. The
 * position of the next output is an integer in units of one out_rate-th of an input sample, so no
 * rounding error builds up. process appends each output whose taps are all present and carries the
 * tail it still needs in history_; flush feeds zeros to bring out what is held back, then resets
 * for a new signal. Equal rates bypass the filter.
 */
#include "nv/audio/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <numeric>

namespace nv::audio {

namespace {

// Largest kernel table kept per resampler (in weights); rarer rates evaluate the kernel per tap.
constexpr std::uint64_t kMaxTableWeights = 1u << 16;

}  // namespace

Resampler::Resampler(std::uint32_t in_rate, std::uint32_t out_rate) : in_rate_(in_rate), out_rate_(out_rate) {
    if (in_rate == 0 || out_rate == 0) {
        std::fputs("sample rates must be non-zero\n", stderr);
        std::abort();
    }
    const double ratio = static_cast<double>(in_rate) / static_cast<double>(out_rate);
    // When lowering the rate, the kernel widens and its cutoff falls by the same ratio: 48000 to
    // 16000 gives half width 36 and cutoff 1/3.
    half_width_ = static_cast<std::uint32_t>(std::ceil(std::max(ratio, 1.0) * 12.0));
    cutoff_ = std::min(1.0 / ratio, 1.0);
    reset();

    if (in_rate_ == out_rate_) return;
    // The output's offset from the input grid, position mod out_rate, is always a multiple of
    // gcd(in_rate, out_rate).
    phase_step_ = std::gcd(in_rate_, out_rate_);
    const std::uint64_t phases = out_rate_ / phase_step_;
    const std::uint64_t taps = 2 * std::uint64_t{half_width_};
    // An empty table tells process to compute weights per tap. 44100 to 16000 needs 160 phases of
    // 68 taps, 10880 weights, and fits.
    if (phases * taps > kMaxTableWeights) return;
    weights_.resize(phases * taps);
    for (std::uint64_t phase = 0; phase < phases; ++phase) {
        const auto offset = static_cast<std::int64_t>(phase * phase_step_);
        for (std::uint64_t j = 0; j < taps; ++j) {
            // Tap j lies (j - half_width + 1) input samples from the centre's sample, less the
            // centre's own offset: i * out_rate - position, with the same integer value.
            const auto numerator = (static_cast<std::int64_t>(j) - half_width_ + 1) * out_rate_ - offset;
            weights_[phase * taps + j] = weight(static_cast<double>(numerator) / out_rate_);
        }
    }
}

double Resampler::weight(double x) const noexcept {
    const double hw = half_width_;
    if (std::abs(x) >= hw) return 0.0;
    const double u = std::numbers::pi * x;
    const double arg = cutoff_ * u;
    // The sinc tends to 1 at the centre, where the division would be 0/0.
    const double s = std::abs(arg) < 1e-9 ? 1.0 : std::sin(arg) / arg;
    const double h = (1.0 + std::cos(u / hw)) / 2.0;
    return (h * s) * cutoff_;
}

void Resampler::reset() {
    history_.assign(half_width_, 0.0f);
    // The zeros stand in for the past, and the first output centres on the first real sample.
    position_ = std::uint64_t{half_width_} * out_rate_;
}

void Resampler::process(std::span<const float> input, std::vector<float>& output) {
    if (in_rate_ == out_rate_) {
        output.insert(output.end(), input.begin(), input.end());
        return;
    }
    history_.insert(history_.end(), input.begin(), input.end());
    const std::size_t length = history_.size();
    const std::size_t taps = 2 * std::size_t{half_width_};
    std::uint64_t centre = 0;
    for (;;) {
        centre = position_ / out_rate_;
        // The last tap is at centre + half_width and must exist. 4800 samples at 48000 Hz make
        // 1588 outputs at 16000; flush yields 12 more.
        if (centre + half_width_ >= length) break;
        const std::size_t first = centre - half_width_ + 1;
        const float* samples = history_.data() + first;
        double sum = 0.0;
        if (!weights_.empty()) {
            const double* w = weights_.data() + (position_ % out_rate_) / phase_step_ * taps;
            for (std::size_t j = 0; j < taps; ++j) sum += static_cast<double>(samples[j]) * w[j];
        } else {
            for (std::size_t j = 0; j < taps; ++j) {
                const double x = std::fma(static_cast<double>(first + j), static_cast<double>(out_rate_),
                                           -static_cast<double>(position_)) /
                                 out_rate_;
                sum += static_cast<double>(samples[j]) * weight(x);
            }
        }
        output.push_back(static_cast<float>(sum));
        position_ += in_rate_;
    }
    // Keep half_width samples before the next centre; drop the rest.
    if (centre > half_width_) {
        const std::uint64_t used = centre - half_width_;
        history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(used));
        // Moving the position back by the erased samples returns the centre to half_width and
        // keeps the integer small.
        position_ -= used * out_rate_;
    }
}

void Resampler::flush(std::vector<float>& output) {
    if (in_rate_ != out_rate_) {
        const std::vector<float> zeros(half_width_, 0.0f);
        process(zeros, output);
    }
    reset();
}

}  // namespace nv::audio
