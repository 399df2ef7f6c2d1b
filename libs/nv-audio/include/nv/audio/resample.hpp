#pragma once

// Converts a mono stream from the device's rate to another rate with a Hann-windowed sinc,
// block by block: the state carries over between blocks, so the result does not depend on how
// the input is cut up.

#include <cstdint>
#include <span>
#include <vector>

namespace nv::audio {

class Resampler {
public:
    // Both rates must be non-zero.
    Resampler(std::uint32_t in_rate, std::uint32_t out_rate);

    // Appends every output sample that the input received so far allows.
    void process(std::span<const float> input, std::vector<float>& output);
    // Appends the tail the look-ahead was holding back and starts afresh.
    void flush(std::vector<float>& output);

    std::uint32_t in_rate() const noexcept { return in_rate_; }
    std::uint32_t out_rate() const noexcept { return out_rate_; }
    // The kernel's half width, in input samples.
    std::uint32_t half_width() const noexcept { return half_width_; }
    // The low-pass corner as a fraction of the input's Nyquist frequency.
    double cutoff() const noexcept { return cutoff_; }

private:
    double weight(double x) const noexcept;
    void reset();

    std::uint32_t in_rate_;
    std::uint32_t out_rate_;
    std::uint32_t half_width_;
    double cutoff_;
    std::vector<float> history_;
    std::uint64_t position_ = 0;  // next output's centre, in 1/out_rate of an input sample
    // Outputs repeat with a small number of sub-sample offsets for common rates; their kernel
    // weights are computed once, from the same formula, so results are unchanged. Empty when
    // the offsets are too many to keep.
    std::uint64_t phase_step_ = 1;
    std::vector<double> weights_;
};

}  // namespace nv::audio
