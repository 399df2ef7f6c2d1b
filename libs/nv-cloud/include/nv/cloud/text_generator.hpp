#pragma once

// Anything that turns a system prompt and a user text into generated text. The meeting summary
// writes through it; the online client is the one implementation.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nv/core/error.hpp"

namespace nv::cloud {

inline constexpr std::size_t kDefaultMaxInputBytes = 24000;

class TextGenerator {
public:
    virtual ~TextGenerator() = default;

    virtual core::CoreResult<std::string> generate(std::string_view system, std::string_view user,
                                                   std::uint64_t max_tokens) = 0;

    // The largest transcript piece, in bytes of UTF-8 text, that one request may carry.
    virtual std::size_t max_input_bytes() const { return kDefaultMaxInputBytes; }
};

}  // namespace nv::cloud
