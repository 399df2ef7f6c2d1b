#include "spoken.hpp"

#include <optional>

#include "regex.hpp"

namespace nv::text {
namespace {

// The phrase and what follows it. What may precede it, "[ \t]*[,.;]?[ \t]*", is taken by hand
// below: as a pattern prefix it makes a backtracking search cubic in a run of blanks, and by
// hand it takes exactly the same characters in one step back per character.
constexpr std::string_view kPhrase =
    R"((?i)\b(new paragraph|new line|newline|question mark|exclamation mark|exclamation point|full stop)\b[,.;!?]?[ \t]*)";

bool is_blank(char ch) noexcept { return ch == ' ' || ch == '\t'; }

// Where a match that ends its prefix at `phrase` starts: the blanks, the one "," "." or ";" and
// the blanks before the phrase, no further back than `floor` (the end of the previous match).
std::size_t prefix_start(std::string_view text, std::size_t phrase, std::size_t floor) {
    std::size_t start = phrase;
    while (start > floor && is_blank(text[start - 1])) --start;
    if (start > floor && (text[start - 1] == ',' || text[start - 1] == '.' || text[start - 1] == ';')) {
        --start;
        while (start > floor && is_blank(text[start - 1])) --start;
    }
    return start;
}

std::string_view mark_for(std::string_view phrase) {
    std::string lower(phrase);
    for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    if (lower == "newline" || lower == "new line") return "\n";
    if (lower == "new paragraph") return "\n\n";
    if (lower == "question mark") return "? ";
    if (lower == "exclamation mark" || lower == "exclamation point") return "! ";
    return ". ";
}

}  // namespace

std::string replace_spoken_punctuation(std::string_view text) {
    static const Regex phrase = builtin_regex(kPhrase);
    std::string out;
    std::size_t copied = 0;
    while (const std::optional<Match> match = phrase.find(text, copied)) {
        const std::size_t start = prefix_start(text, match->whole.start, copied);
        out.append(text.substr(copied, start - copied));
        const Span group = match->group.value_or(match->whole);
        out += mark_for(text.substr(group.start, group.end - group.start));
        copied = match->whole.end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace nv::text
