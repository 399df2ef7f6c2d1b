/*
 * Classifies and upper-cases single code points, and decodes the characters on either side of a
 * byte offset. Code points outside ASCII go to ICU for their properties and their upper-case form.
 * The neighbour lookups take byte offsets, the unit in which regex matches are reported, and
 * expect them to lie on character boundaries.
 */
#include "chars.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdint>

#include "nv/core/text.hpp"
#include "nv/core/utf8.hpp"

namespace nv::text {
namespace {

bool is_ascii_letter(char32_t c) noexcept { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) noexcept { return c >= U'0' && c <= U'9'; }

bool is_alphabetic(char32_t c) noexcept { return u_isUAlphabetic(static_cast<UChar32>(c)) != 0; }

bool is_numeric(char32_t c) noexcept {
    // Letter numbers and other numbers count besides the decimal digits, so "Ⅷ" and "½" are
    // numeric too.
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER: return true;
        default: return false;
    }
}

}  // namespace

// ASCII is answered without a property lookup: it is most of every dictation.

bool is_word_char(char32_t c) noexcept {
    if (c < 0x80) return c == U'_' || is_ascii_letter(c) || is_ascii_digit(c);
    return is_alphabetic(c) || is_numeric(c);
}

// No character from U+0080 to U+00A9 is alphabetic, so the bound spares those the lookup without
// changing the answer.
bool is_letter(char32_t c) noexcept { return is_ascii_letter(c) || (c >= 0xAA && is_alphabetic(c)); }

bool is_letter_or_digit(char32_t c) noexcept {
    if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c);
    return is_alphabetic(c) || is_numeric(c);
}

void append_upper(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c);
        return;
    }
    // ICU maps UTF-16, where a character above U+FFFF takes two units.
    std::array<UChar, 2> source{};
    std::int32_t source_length = 0;
    U16_APPEND_UNSAFE(source.data(), source_length, static_cast<UChar32>(c));
    // The longest full upper-case mapping of one character is three characters.
    std::array<UChar, 8> upper{};
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length = u_strToUpper(upper.data(), static_cast<std::int32_t>(upper.size()), source.data(),
                                             source_length, "", &status);
    // When the mapping fails, the character goes out unchanged, so no text is lost.
    if (U_FAILURE(status) || length > static_cast<std::int32_t>(upper.size())) {
        core::utf8::append(out, c);
        return;
    }
    // Reads the result by code point, not by unit, so that a surrogate pair becomes one UTF-8
    // character.
    for (std::int32_t i = 0; i < length;) {
        UChar32 mapped = 0;
        U16_NEXT_UNSAFE(upper.data(), i, mapped);
        core::utf8::append(out, static_cast<char32_t>(mapped));
    }
}

std::size_t previous_char_start(std::string_view text, std::size_t at) noexcept {
    // Continuation bytes have the form 10xxxxxx: for the offset just after "é" (C3 A9) at the
    // start of a text, the walk begins at byte 1 and steps back to byte 0.
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return start;
}

bool char_before(std::string_view text, std::size_t at, char32_t& out) noexcept {
    // This check must come first, because previous_char_start subtracts one and would wrap around
    // at 0.
    if (at == 0) return false;
    core::utf8::decode(text, previous_char_start(text, at), out);
    return true;
}

bool char_at(std::string_view text, std::size_t at, char32_t& out) noexcept {
    if (at >= text.size()) return false;
    core::utf8::decode(text, at, out);
    return true;
}

std::string_view trim_start(std::string_view text) noexcept {
    std::size_t start = 0;
    while (start < text.size()) {
        char32_t c = 0;
        const std::size_t length = core::utf8::decode(text, start, c);
        if (!core::is_whitespace(c)) break;
        start += length;
    }
    return text.substr(start);
}

}  // namespace nv::text
