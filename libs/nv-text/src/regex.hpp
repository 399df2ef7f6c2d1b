#pragma once

// Compiled regular expressions (PCRE2) with Unicode semantics, shared read-only by every thread.
// Subjects must be valid UTF-8: the pipeline makes them so once, at its entrance, so that no
// search has to check the whole text again.

#include <cassert>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

namespace nv::text {

// A byte range [start, end) of the subject.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
};

struct Match {
    Span whole;
    std::optional<Span> group;  // the first capture group, when it took part in the match
};

class Regex {
public:
    // Unicode letters, digits, white space and case folding; "$" matches only at the very end.
    // Nothing when the pattern does not compile (a user's key that is too large, say).
    static std::optional<Regex> compile(std::string_view pattern);

    // The leftmost match that starts at or after `from` (a character boundary). Nothing when there
    // is none, or when the search ran into the engine's work limit, which is logged: a search
    // that could run away gives up instead of holding up the dictation.
    std::optional<Match> find(std::string_view subject, std::size_t from) const;

private:
    explicit Regex(std::shared_ptr<const pcre2_real_code_8> code) : code_(std::move(code)) {}

    std::shared_ptr<const pcre2_real_code_8> code_;
};

// One of the library's own patterns: they are constants, so one that fails to compile is a
// programming error and ends the process.
Regex builtin_regex(std::string_view pattern);

// Replaces every match, left to right and without overlap, by what `replace(match, out)`
// appends to `out`; the text between matches is copied unchanged. Every pattern it is used
// with consumes at least one character per match.
template <class Replace>
std::string replace_all(const Regex& regex, std::string_view text, Replace&& replace) {
    std::string out;
    std::size_t copied = 0;
    while (const std::optional<Match> match = regex.find(text, copied)) {
        assert(match->whole.end > match->whole.start);
        out.append(text.substr(copied, match->whole.start - copied));
        replace(*match, out);
        copied = match->whole.end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace nv::text
