/*
 * Maps case and classifies characters for UTF-8 text through ICU, with a quick path for plain
 * ASCII. The mappings go through a byte sink that appends to the result string, and a text that
 * ICU fails on is handed back unchanged instead of raising an error.
 */
#include "unicode_case.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "nv/core/utf8.hpp"

namespace nv::brief::detail {
namespace {

bool is_ascii(std::string_view text) noexcept {
    // Plain char may be signed, which would make bytes from 0x80 up negative and let them pass as
    // ASCII.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string to_lower(std::string_view text) {
    // Most words are ASCII; ICU gives the same answer for them, only slower.
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                              sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

std::string upper_first(std::string_view text) {
    if (text.empty()) return {};
    char32_t first = 0;
    const std::size_t length = core::utf8::decode(text, 0, first);
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size() + 4));
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(length)),
                              sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    out.append(text.substr(length));
    return out;
}

bool is_alphanumeric(char32_t code_point) noexcept {
    if (code_point < 0x80) {
        return (code_point >= 'a' && code_point <= 'z') || (code_point >= 'A' && code_point <= 'Z') ||
               (code_point >= '0' && code_point <= '9');
    }
    const auto c = static_cast<UChar32>(code_point);
    // The alphabetic property leaves out ordinary digits, so the number categories are tested as
    // well.
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0 || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

}  // namespace nv::brief::detail
