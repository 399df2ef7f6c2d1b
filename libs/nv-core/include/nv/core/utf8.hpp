#pragma once

// Small UTF-8 helpers for the places that write text out byte by byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nv::core::utf8 {

// Length of the well-formed UTF-8 sequence at text[at], or 0 when none starts there.
std::size_t valid_sequence_length(std::string_view text, std::size_t at) noexcept;

// Decodes the scalar value at text[at] into `out` and returns its length in bytes; an
// ill-formed byte decodes as U+FFFD with length 1. `at` must be inside the text.
std::size_t decode(std::string_view text, std::size_t at, char32_t& out) noexcept;

// Whether the whole text is well-formed UTF-8.
bool is_valid(std::string_view text) noexcept;

// The text with each ill-formed byte replaced by U+FFFD; well-formed text comes back as it was.
std::string repaired(std::string_view text);

// Number of Unicode scalar values; each ill-formed byte counts as one (it becomes U+FFFD).
std::size_t count_scalars(std::string_view text) noexcept;

// Appends the code point as UTF-8.
void append(std::string& out, char32_t code_point);

}  // namespace nv::core::utf8
