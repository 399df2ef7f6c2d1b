/*
 * Both passes copy the text into a new string and raise some letters on the way. The lone "i" is
 * found with a regular expression, which needs valid UTF-8. The sentence pass walks the text
 * character by character with a flag that says whether the next letter opens a sentence, and a
 * window of the three characters before the current one that tells an abbreviation from a real
 * sentence end.
 */
#include "casing.hpp"

#include <array>

#include "chars.hpp"
#include "nv/core/text.hpp"
#include "nv/core/utf8.hpp"
#include "regex.hpp"

namespace nv::text {
namespace {

// The group takes part only for the abbreviation: "i.e." is matched whole and copied back, while
// the "i" of "i'm" matches alone and becomes "I".
constexpr std::string_view kLoneI = R"(\bi\b(\.e\b\.?)?)";

char32_t ascii_lower(char32_t c) noexcept { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

// Whether the three characters before a mark spell "e.g" or "i.e" in any letter case.
bool is_abbreviation(const std::array<char32_t, 3>& last) noexcept {
    const std::array<char32_t, 3> lower{ascii_lower(last[0]), ascii_lower(last[1]), ascii_lower(last[2])};
    return lower == std::array<char32_t, 3>{U'e', U'.', U'g'} || lower == std::array<char32_t, 3>{U'i', U'.', U'e'};
}

}  // namespace

bool capitalizes_lone_i(const std::optional<std::string>& language) noexcept {
    return !language || language->starts_with("en");
}

std::string capitalize_lone_i(std::string_view text) {
    static const Regex lone_i = builtin_regex(kLoneI);
    return replace_all(lone_i, text, [text](const Match& match, std::string& out) {
        if (match.group) {
            out.append(text.substr(match.whole.start, match.whole.end - match.whole.start));
        } else {
            out += 'I';
        }
    });
}

std::string capitalize_sentences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool capitalize_next = true;
    std::array<char32_t, 3> last{};  // the three characters before the current one
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char32_t c = byte;
        const std::size_t length = byte < 0x80 ? 1 : core::utf8::decode(text, i, c);
        if (capitalize_next && is_letter(c)) {
            append_upper(out, c);
            capitalize_next = false;
        } else {
            out.append(text, i, length);
            if (c == U'\n') {
                capitalize_next = true;
            } else if (c == U'.' || c == U'!' || c == U'?') {
                char32_t next = 0;
                if (char_at(text, i + length, next) && !core::is_whitespace(next)) {
                    capitalize_next = false;  // "3.5", "e.g"
                } else {
                    // At the last full stop of "e.g. this" the window holds "e", "." and "g", so
                    // the flag stays down and "this" keeps its small letter.
                    capitalize_next = !(seen >= 3 && is_abbreviation(last));
                }
            } else if (is_letter_or_digit(c)) {
                // A digit opens the sentence as well, so "3 apples" stays as it is. Quotes and
                // blanks leave the flag up, and the letter after them is still raised.
                capitalize_next = false;
            }
        }
        last = {last[1], last[2], c};
        ++seen;
        i += length;
    }
    return out;
}

}  // namespace nv::text
