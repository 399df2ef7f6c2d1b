/*
 * Checks, decodes, repairs and writes UTF-8. valid_sequence_length is the one place that judges
 * bytes, and the other readers build on it: is_valid stops at its first 0, while decode, repaired
 * and count_scalars treat a bad byte as one unit and move on by one, so their loops always
 * advance.
 */
#include "nv/core/utf8.hpp"

namespace nv::core::utf8 {

// Returns 0 for a malformed or cut-off sequence. The position must lie inside the text, because
// the lead byte is read without a check.
std::size_t valid_sequence_length(std::string_view text, std::size_t at) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const std::size_t left = text.size() - at;
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Range for the second byte only; some lead bytes narrow it, and later bytes take the full 80
    // to BF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Must come before the following bytes are read, or a sequence cut off at the end would be
    // read past the text.
    if (left < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

std::size_t decode(std::string_view text, std::size_t at, char32_t& out) noexcept {
    const std::size_t length = valid_sequence_length(text, at);
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i])); };
    switch (length) {
        case 1: out = byte(0); return 1;
        // The bytes C3 A9 give 3 << 6 plus 29 hex, which is E9, the letter é.
        case 2: out = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F); return 2;
        case 3: out = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F); return 3;
        case 4:
            out = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                  (byte(3) & 0x3F);
            return 4;
        // Length 0 lands here: the caller gets the replacement character and steps over one byte.
        default: out = U'\uFFFD'; return 1;
    }
}

bool is_valid(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = valid_sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Each bad byte becomes its own three-byte mark, so the result can outgrow the reserved size.
std::string repaired(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = valid_sequence_length(text, i);
        if (length == 0) {
            append(out, U'\uFFFD');
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

// Gives the number of code points that repaired would produce for the same text.
std::size_t count_scalars(std::string_view text) noexcept {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const std::size_t length = valid_sequence_length(text, i);
        i += length == 0 ? 1 : length;
    }
    return count;
}

// Picks the shortest form by size, so E9 becomes C3 A9. The value itself is not checked: the
// caller must pass a valid code point that is no surrogate.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace nv::core::utf8
