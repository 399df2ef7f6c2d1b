/*
 * Turns a user's key into a case-insensitive pattern and replaces its matches in a text. Building
 * escapes the key word by word, so its marks are never read as regex syntax. Applying searches the
 * text, rejects matches that sit inside a longer word and collects the result in a second string,
 * so a rule never searches its own replacement.
 */
#include "rules.hpp"

#include "chars.hpp"
#include "nv/core/text.hpp"
#include "nv/core/utf8.hpp"

namespace nv::text {
namespace {

bool is_ascii_alnum(unsigned char byte) noexcept {
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

// A backslash before any ASCII character other than a letter or digit makes it literal; bytes
// of other characters are literal already.
void append_escaped(std::string& pattern, std::string_view word) {
    for (const char ch : word) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80 && !is_ascii_alnum(byte)) pattern += '\\';
        pattern += ch;
    }
}

bool is_trailing_mark(char ch) noexcept {
    return ch == '!' || ch == ',' || ch == '.' || ch == ':' || ch == ';' || ch == '?';
}

// Looks at the neighbours instead of putting "\b" in the pattern, because a key may end in a mark:
// after "c++" a "\b" would demand a word character.
bool touches_word(std::string_view text, Span span) noexcept {
    char32_t c = 0;
    if (char_before(text, span.start, c) && is_word_char(c)) return true;
    return char_at(text, span.end, c) && is_word_char(c);
}

}  // namespace

std::string key_pattern(std::string_view key) {
    std::string pattern;
    std::size_t i = 0;
    while (i < key.size()) {
        char32_t c = 0;
        std::size_t length = core::utf8::decode(key, i, c);
        if (core::is_whitespace(c)) {
            i += length;
            continue;
        }
        const std::size_t word_start = i;
        while (i < key.size()) {
            length = core::utf8::decode(key, i, c);
            if (core::is_whitespace(c)) break;
            i += length;
        }
        // The key " new  york " gives "(?i)new\s+york", which matches the words across any run of
        // white space, a line break included.
        pattern += pattern.empty() ? "(?i)" : "\\s+";
        append_escaped(pattern, key.substr(word_start, i - word_start));
    }
    return pattern;
}

std::optional<Rule> Rule::build(std::string_view key, std::string_view replacement) {
    const std::string pattern = key_pattern(core::utf8::repaired(key));
    // An empty pattern would match without consuming anything, and the search loop in apply would
    // never advance.
    if (pattern.empty()) return std::nullopt;
    std::optional<Regex> matcher = Regex::compile(pattern);
    if (!matcher) return std::nullopt;
    // The replacement becomes part of the text that later rules search without a UTF-8 check, so
    // it has to be valid too.
    return Rule(*std::move(matcher), core::utf8::repaired(replacement));
}

void Rule::apply(std::string& text, bool drop_trailing_marks) const {
    std::string out;
    std::size_t copied = 0;
    std::size_t from = 0;
    bool replaced = false;
    while (const std::optional<Match> match = matcher_.find(text, from)) {
        from = match->whole.end;
        // Only `from` has moved, so the rejected text is still copied later: with the key "cat",
        // "concat cat" loses just its second "cat".
        if (touches_word(text, match->whole)) continue;
        out.append(text, copied, match->whole.start - copied);
        out += replacement_;
        copied = match->whole.end;
        replaced = true;
        if (drop_trailing_marks) {
            std::size_t run_end = match->whole.end;
            while (run_end < text.size() && is_trailing_mark(text[run_end])) ++run_end;
            // Marks go only when nothing but white space follows. For the key "my sig", "my sig."
            // matches up to byte 6 and the run of marks ends at 7, so the full stop is skipped; in
            // "my sig. Bye" it stays.
            if (run_end > match->whole.end && trim_start(std::string_view(text).substr(run_end)).empty()) {
                copied = from = run_end;
            }
        }
    }
    if (!replaced) return;
    out.append(text, copied);
    text = std::move(out);
}

}  // namespace nv::text
