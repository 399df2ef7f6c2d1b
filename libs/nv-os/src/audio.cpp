/*
 * Keeps the two spellings and the byte size of each sample format in one switch; the three public
 * lookups each take one field of its answer, so a new format needs a single new row.
 */
#include "nv/os/audio.hpp"

namespace nv::os {

namespace {

struct FormatNames {
    std::string_view message;
    std::string_view log;
    std::size_t size;
};

FormatNames names(SampleFormat format) noexcept {
    switch (format) {
        case SampleFormat::I8: return {"i8", "I8", 1};
        case SampleFormat::I16: return {"i16", "I16", 2};
        // Counted as packed: 480 stereo frames take 480 * 2 * 3 = 2880 bytes.
        case SampleFormat::I24: return {"i24", "I24", 3};
        case SampleFormat::I32: return {"i32", "I32", 4};
        case SampleFormat::I64: return {"i64", "I64", 8};
        case SampleFormat::U8: return {"u8", "U8", 1};
        case SampleFormat::U16: return {"u16", "U16", 2};
        case SampleFormat::U24: return {"u24", "U24", 3};
        case SampleFormat::U32: return {"u32", "U32", 4};
        case SampleFormat::U64: return {"u64", "U64", 8};
        case SampleFormat::F32: return {"f32", "F32", 4};
        case SampleFormat::F64: return {"f64", "F64", 8};
        case SampleFormat::DsdU8: return {"dsdu8", "DsdU8", 1};
        case SampleFormat::DsdU16: return {"dsdu16", "DsdU16", 2};
    }
    // Reached by a value outside the enumerators, such as a cast integer, which is then treated as
    // F32.
    return {"f32", "F32", 4};
}

}  // namespace

std::string_view message_name(SampleFormat format) noexcept { return names(format).message; }
std::string_view log_name(SampleFormat format) noexcept { return names(format).log; }
std::size_t sample_size(SampleFormat format) noexcept { return names(format).size; }

}  // namespace nv::os
