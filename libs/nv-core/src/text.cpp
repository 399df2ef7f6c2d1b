/*
 * Whitespace helpers that step through UTF-8 text one code point at a time, using the Unicode
 * definition of white space. The trimming functions return views into the caller's text, which
 * must outlive them.
 */
#include "nv/core/text.hpp"

#include <unicode/uchar.h>

#include "nv/core/utf8.hpp"

namespace nv::core {

bool is_whitespace(char32_t code_point) noexcept {
    return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0;
}

// Text made up only of whitespace leaves an empty view for trim_end, which returns it empty.
std::string_view trim(std::string_view text) noexcept {
    std::size_t start = 0;
    while (start < text.size()) {
        char32_t cp = 0;
        const std::size_t length = utf8::decode(text, start, cp);
        if (!is_whitespace(cp)) break;
        start += length;
    }
    return trim_end(text.substr(start));
}

std::string_view trim_end(std::string_view text) noexcept {
    // Walk forward, remembering where the last non-space character ends.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t length = utf8::decode(text, i, cp);
        i += length;
        if (!is_whitespace(cp)) end = i;
    }
    return text.substr(0, end);
}

std::string remove_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t length = utf8::decode(text, i, cp);
        // Copies the original bytes, so a malformed byte, which decodes as U+FFFD, is kept as it
        // was.
        if (!is_whitespace(cp)) out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace nv::core
