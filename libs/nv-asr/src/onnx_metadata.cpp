/*
 * Extracts the key and value metadata from an ONNX file without loading its graph or weights, and
 * checks that wanted keys are there. read_onnx_metadata walks the top-level protobuf fields with a
 * Reader, which seeks past all but the metadata entries; those are read into memory and taken
 * apart by parse_entry. Reader methods return false on failure and leave the reason in error_, and
 * an empty error_ after the walk means a clean end. checked_metadata joins reading and checking,
 * so its callers get either a map with every wanted key or a finished message.
 */
#include "onnx_metadata.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace nv::asr {

namespace {

// ModelProto.metadata_props and StringStringEntryProto's key and value (onnx.proto).
constexpr std::uint64_t kMetadataField = 14;
constexpr std::uint64_t kKeyField = 1;
constexpr std::uint64_t kValueField = 2;
// Metadata entries are short texts; anything larger means the file is not what it claims.
constexpr std::uint64_t kMaxEntryBytes = 64ull << 20;

// The low three bits of a field's tag. The old group markers, 3 and 4, are not listed and so end
// in the "unknown field encoding" error.
enum WireType : std::uint64_t { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Borrows the open file and does not close it. The current position lives in the FILE itself, and
// size_ is the bound that skips and entry reads are held to.
class Reader {
public:
    Reader(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}

    // False at a clean end of the file; `error_` tells a truncated varint apart.
    bool varint(std::uint64_t& value) {
        value = 0;
        // Seven bits per byte, lowest group first, with the top bit set while more follow: 0xAC
        // 0x02 gives 44 + (2 << 7) = 300. The loop takes at most ten bytes, which is enough for 64
        // bits.
        for (int shift = 0; shift < 64; shift += 7) {
            const int byte = std::fgetc(file_);
            if (byte == EOF) {
                // With shift at 0 no byte of this number has been read, so the file ended between
                // two fields, which is how a whole file ends.
                if (shift != 0) error_ = "the file ends inside a field";
                return false;
            }
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return true;
        }
        error_ = "a malformed number";
        return false;
    }

    // A varint that a field needs (a length or a value): the end of the file there cuts the
    // field short, wherever it falls.
    bool needed_varint(std::uint64_t& value) {
        if (varint(value)) return true;
        // A truncated or malformed number has already set its own reason, which is kept; only the
        // clean end needs one here.
        if (error_.empty()) error_ = "the file ends inside a field";
        return false;
    }

    bool skip(std::uint64_t bytes) {
        const off_t at = ::ftello(file_);
        // The bound is checked by hand because seeking past the end of a file succeeds. Comparing
        // with the remaining bytes avoids an overflow in at + bytes, and the check comes before
        // the cast to the signed off_t. In a file of 100 bytes at position 40, 60 passes and 61
        // does not.
        if (at < 0 || bytes > size_ - static_cast<std::uint64_t>(at) ||
            ::fseeko(file_, static_cast<off_t>(bytes), SEEK_CUR) != 0) {
            error_ = "a field runs past the end of the file";
            return false;
        }
        return true;
    }

    bool bytes(std::uint64_t length, std::string& out) {
        // Both limits are tested before the resize, so a corrupt length cannot cause a huge
        // allocation.
        if (length > kMaxEntryBytes) {
            error_ = "an oversized metadata entry";
            return false;
        }
        // A cut inside the entry reads as a cut inside any other field.
        const off_t at = ::ftello(file_);
        if (at < 0 || length > size_ - static_cast<std::uint64_t>(at)) {
            error_ = "a field runs past the end of the file";
            return false;
        }
        out.resize(length);
        if (length > 0 && std::fread(out.data(), 1, length, file_) != length) {
            error_ = "the file ends inside a field";
            return false;
        }
        return true;
    }

    // Skips one field of the given wire type.
    bool skip_field(std::uint64_t wire_type) {
        // Also receives the value of a varint field, which is read only to move past it.
        std::uint64_t length = 0;
        switch (wire_type) {
            case Varint: return needed_varint(length);
            case Fixed64: return skip(8);
            case Fixed32: return skip(4);
            case Bytes: return needed_varint(length) && skip(length);
            default: error_ = "an unknown field encoding"; return false;
        }
    }

    const std::string& error() const { return error_; }

private:
    std::FILE* file_;
    std::uint64_t size_;
    std::string error_;
};

// One StringStringEntryProto held in memory.
bool parse_entry(std::string_view data, std::string& key, std::string& value) {
    std::size_t at = 0;
    // Decodes like Reader::varint, but from memory. Running out of data is always a failure here,
    // because the outer loop asks for a tag only while bytes remain.
    const auto varint = [&](std::uint64_t& out) {
        out = 0;
        for (int shift = 0; shift < 64 && at < data.size(); shift += 7) {
            const auto byte = static_cast<unsigned char>(data[at++]);
            out |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return true;
        }
        return false;
    };
    while (at < data.size()) {
        std::uint64_t tag = 0;
        if (!varint(tag)) return false;
        const std::uint64_t field = tag >> 3;
        const std::uint64_t wire_type = tag & 7;
        std::uint64_t length = 0;
        if (wire_type == Bytes) {
            // The first call has already moved at past the length, so the subtraction gives the
            // bytes that really follow it.
            if (!varint(length) || length > data.size() - at) return false;
            const std::string_view bytes = data.substr(at, length);
            at += length;
            // Other fields are stepped over. If a key or value is repeated the last one wins, and
            // one that is absent leaves its string empty.
            if (field == kKeyField) key.assign(bytes);
            if (field == kValueField) value.assign(bytes);
        } else if (wire_type == Varint) {
            if (!varint(length)) return false;
        } else if (wire_type == Fixed64 || wire_type == Fixed32) {
            const std::size_t width = wire_type == Fixed64 ? 8 : 4;
            if (width > data.size() - at) return false;
            at += width;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

// Succeeds with an empty map when the file has no metadata, even if it is an empty file; it is
// missing_metadata that then reports the absent keys.
core::Result<OnnxMetadata, std::string> read_onnx_metadata(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return core::fail(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    std::error_code size_error;
    const std::uint64_t size = std::filesystem::file_size(path, size_error);
    if (size_error) return core::fail(fmt::format("cannot read {}: {}", path.string(), size_error.message()));
    Reader reader(file.get(), size);
    OnnxMetadata metadata;
    std::uint64_t tag = 0;
    // Walk the top-level fields, seeking past the graph and the weights.
    while (reader.varint(tag)) {
        // A metadata entry has the tag 14 * 8 + 2 = 114: shifted right by three it gives field 14,
        // and its low three bits give wire type 2.
        const std::uint64_t field = tag >> 3;
        const std::uint64_t wire_type = tag & 7;
        // Protobuf does not use field number 0, so a file that starts with a zero byte is refused
        // here.
        if (field == 0) return core::fail(fmt::format("{} is not an ONNX model (a malformed field)", path.string()));
        if (field == kMetadataField && wire_type == Bytes) {
            std::uint64_t length = 0;
            std::string entry;
            // Leaves the loop with error_ set, and the check after it builds the message.
            if (!reader.needed_varint(length) || !reader.bytes(length, entry)) break;
            std::string key;
            std::string value;
            if (!parse_entry(entry, key, value)) {
                return core::fail(fmt::format("{} is not an ONNX model (a malformed metadata entry)", path.string()));
            }
            // When a key occurs twice, the later entry replaces the earlier one.
            metadata.insert_or_assign(std::move(key), std::move(value));
        } else if (!reader.skip_field(wire_type)) {
            break;
        }
    }
    if (!reader.error().empty()) {
        return core::fail(fmt::format("{} is not an ONNX model ({})", path.string(), reader.error()));
    }
    return metadata;
}

// Returns a message for the first absent key, numbers before texts, or nothing when all are there.
// The path is used for the message only.
std::optional<std::string> missing_metadata(const OnnxMetadata& metadata, const std::string& path,
                                            std::span<const std::string_view> numbers,
                                            std::span<const std::string_view> texts) {
    const auto absent = [&](std::string_view key, bool number) {
        const auto found = metadata.find(key);
        // An empty value counts as absent. For numbers a negative value does too, so "-1" is
        // reported as missing while "0" passes.
        return found == metadata.end() || found->second.empty() || (number && std::atoi(found->second.c_str()) < 0);
    };
    for (const std::string_view key : numbers) {
        if (absent(key, true)) return fmt::format("missing model metadata '{}' in {}", key, path);
    }
    for (const std::string_view key : texts) {
        if (absent(key, false)) return fmt::format("missing model metadata '{}' in {}", key, path);
    }
    return std::nullopt;
}

// The engine calls this before handing a file to the speech library. The full map is returned, not
// just the checked keys, so callers can read further values from it.
core::Result<OnnxMetadata, std::string> checked_metadata(const std::string& path,
                                                         std::span<const std::string_view> numbers,
                                                         std::span<const std::string_view> texts) {
    auto metadata = read_onnx_metadata(path);
    if (!metadata) return metadata;
    if (auto missing = missing_metadata(*metadata, path, numbers, texts)) return core::fail(std::move(*missing));
    return metadata;
}

}  // namespace nv::asr
