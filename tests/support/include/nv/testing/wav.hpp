#pragma once

// Reading and writing WAV files for tests (PCM 16-bit or 32-bit float).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "nv/core/result.hpp"

namespace nv::testing {

struct Wav {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::vector<float> samples;  // interleaved, in [-1, 1]
};

core::Result<Wav, std::string> read_wav(const std::filesystem::path& path);
// Writes 16-bit PCM.
void write_wav(const std::filesystem::path& path, const Wav& wav);

}  // namespace nv::testing
