#pragma once

// Character classes and case mapping by Unicode properties (ICU), and the UTF-8 walking that
// the steps share.

#include <cstddef>
#include <string>
#include <string_view>

namespace nv::text {

// A letter or digit in the Unicode sense (alphabetic or numeric), or "_": what a dictionary or
// snippet match may not touch on either side.
bool is_word_char(char32_t c) noexcept;
// An ASCII letter, or a character of U+00AA or above that is alphabetic.
bool is_letter(char32_t c) noexcept;
// An ASCII letter or digit, or a Unicode alphabetic or numeric character.
bool is_letter_or_digit(char32_t c) noexcept;

// Appends the full upper-case mapping of `c`, which may be several characters ("ß" gives "SS").
void append_upper(std::string& out, char32_t c);

// Where the character that ends just before byte `at` (> 0) starts.
std::size_t previous_char_start(std::string_view text, std::size_t at) noexcept;
// The character that ends just before byte `at`, or nothing at the start of the text.
bool char_before(std::string_view text, std::size_t at, char32_t& out) noexcept;
// The character that starts at byte `at`, or nothing at the end of the text.
bool char_at(std::string_view text, std::size_t at, char32_t& out) noexcept;

// Leading white space removed.
std::string_view trim_start(std::string_view text) noexcept;

}  // namespace nv::text
