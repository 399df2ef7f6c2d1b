/*
 * Converts between WAV files and interleaved float samples. The reader loads the whole file,
 * checks the RIFF header and walks the chunks: the format chunk sets how the data chunk is
 * decoded, so it has to come first. The writer builds a complete 16-bit PCM file in memory before
 * saving it. Both go through small little-endian helpers.
 */
#include "nv/testing/wav.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace nv::testing {

namespace {

// Assembling the value byte by byte makes the result independent of the host's byte order and of
// p's alignment.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

}  // namespace

core::Result<Wav, std::string> read_wav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return core::fail("cannot open " + path.string());
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return core::fail(std::string("not a WAV file"));
    }
    Wav wav;
    std::uint16_t format = 0;
    std::uint16_t bits = 0;
    // Chunks start after the 12-byte RIFF header, and each has an 8-byte header of its own: a
    // four-character id and the body size.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const unsigned char* chunk = bytes.data() + at;
        const std::uint32_t size = le32(chunk + 4);
        const std::size_t body = at + 8;
        // This check keeps the reads below inside the buffer, since the size comes from the file.
        if (body + size > bytes.size()) return core::fail(std::string("truncated WAV chunk"));
        // Only the first 16 bytes of the body are used; longer format chunks are accepted and
        // their extra fields skipped.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            format = le16(bytes.data() + body);
            wav.channels = le16(bytes.data() + body + 2);
            wav.sample_rate = le32(bytes.data() + body + 4);
            bits = le16(bytes.data() + body + 14);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (format == 1 && bits == 16) {
                // A leftover odd byte is ignored. The cast to int16_t restores the sign: 0x8000
                // becomes -32768 and so -1.0, while 0x4000 becomes 0.5.
                for (std::size_t i = body; i + 1 < body + size; i += 2) {
                    wav.samples.push_back(static_cast<std::int16_t>(le16(bytes.data() + i)) / 32768.0f);
                }
            } else if (format == 3 && bits == 32) {
                for (std::size_t i = body; i + 3 < body + size; i += 4) {
                    const std::uint32_t raw = le32(bytes.data() + i);
                    float value;
                    std::memcpy(&value, &raw, sizeof value);
                    wav.samples.push_back(value);
                }
            } else {
                return core::fail(std::string("unsupported WAV sample format"));
            }
            // Reading stops at the first data chunk, so anything after it is ignored. An empty one
            // gives a Wav without samples.
            return wav;
        }
        // Chunks are padded to an even length, and the pad byte isn't counted in size: a 5-byte
        // body starting at 20 puts the next chunk at 26.
        at = body + size + (size & 1);
    }
    return core::fail(std::string("WAV file has no data"));
}

void write_wav(const std::filesystem::path& path, const Wav& wav) {
    std::string out = "RIFF";
    const auto data_size = static_cast<std::uint32_t>(wav.samples.size() * 2);
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36. Two samples give 40, in a file of 48 bytes.
    put32(out, 36 + data_size);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);
    put16(out, wav.channels);
    put32(out, wav.sample_rate);
    put32(out, wav.sample_rate * wav.channels * 2);
    put16(out, static_cast<std::uint16_t>(wav.channels * 2));
    put16(out, 16);
    out += "data";
    put32(out, data_size);
    for (const float s : wav.samples) {
        // Clamping keeps louder samples from wrapping around in 16 bits. Scaling by 32767 while
        // read_wav divides by 32768 means 1.0 comes back as about 0.99997, so comparisons after a
        // round trip need a tolerance.
        const float clamped = std::clamp(s, -1.0f, 1.0f);
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clamped * 32767.0f))));
    }
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

}  // namespace nv::testing
