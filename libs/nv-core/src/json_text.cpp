/*
 * Writes strings and floats as JSON text and measures how deeply a text nests. append_string()
 * adds well-formed UTF-8 whatever the input holds: it escapes what JSON requires, copies valid
 * sequences whole and replaces other bytes. nesting_depth() only scans characters, so it also
 * gives an answer for malformed text.
 */
#include "nv/core/json_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "nv/core/utf8.hpp"

namespace nv::core::json_text {

void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20) {
            switch (byte) {
                case '\b': out += "\\b"; break;
                case '\t': out += "\\t"; break;
                case '\n': out += "\\n"; break;
                case '\f': out += "\\f"; break;
                case '\r': out += "\\r"; break;
                default:
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0xF];
            }
            ++i;
        } else if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
            ++i;
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
        } else if (const std::size_t length = utf8::valid_sequence_length(text, i); length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // Steps over one byte only, so a valid sequence starting right after the bad byte is
            // still copied.
            utf8::append(out, U'\uFFFD');
            ++i;
        }
    }
    out += '"';
}

std::string shortest_float(float value) {
    std::array<char, 32> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return ec == std::errc{} ? std::string(buffer.data(), end) : std::string("0");
}

std::size_t nesting_depth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character; otherwise \" would end the string early and brackets
            // inside it would be counted.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The opening bracket counts itself, so [[1],{}] gives 2 and a bare scalar 0.
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace nv::core::json_text
