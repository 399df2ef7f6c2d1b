/*
 * Repairs spacing in two independent steps: fix_spacing runs four substitutions, each over the
 * text the one before it left, and trim_edges narrows a view without copying. The four patterns
 * are compiled on the first call and kept for later ones.
 */
#include "spacing.hpp"

#include "chars.hpp"
#include "nv/core/text.hpp"
#include "nv/core/utf8.hpp"
#include "regex.hpp"

namespace nv::text {
namespace {

// Applied in this order: once runs of blanks are single, the later patterns cannot backtrack
// over long runs.
constexpr std::string_view kBlankRun = R"([ \t]{2,})";
constexpr std::string_view kBlanksBeforeMark = R"([ \t]+([,.;:!?%)\]]))";
// Runs after the blanks before marks have gone, so "a , , b" is "a,, b" by now and ends as "a, b".
constexpr std::string_view kCommaRun = R"(,{2,})";
constexpr std::string_view kBlanksAroundBreak = R"([ \t]*\n[ \t]*)";

template <std::size_t N>
auto literal(const char (&text)[N]) {
    // The closure holds its own copy of the array; N counts the terminating zero, hence N - 1.
    return [text](const Match&, std::string& out) { out.append(text, N - 1); };
}

bool is_edge_char(char32_t c) noexcept { return c == U',' || c == U';' || core::is_whitespace(c); }

}  // namespace

std::string fix_spacing(std::string_view text) {
    static const Regex blank_run = builtin_regex(kBlankRun);
    static const Regex blanks_before_mark = builtin_regex(kBlanksBeforeMark);
    static const Regex comma_run = builtin_regex(kCommaRun);
    static const Regex blanks_around_break = builtin_regex(kBlanksAroundBreak);

    const std::string single = replace_all(blank_run, text, literal(" "));
    const std::string tight = replace_all(blanks_before_mark, single, [&single](const Match& match, std::string& out) {
        // Match positions are offsets into `single`, the text searched in this step, not into
        // `text`.
        out.append(single, match.group->start, match.group->end - match.group->start);
    });
    return replace_all(blanks_around_break, replace_all(comma_run, tight, literal(",")), literal("\n"));
}

std::string_view trim_edges(std::string_view text) noexcept {
    std::size_t start = 0;
    char32_t c = 0;
    while (start < text.size()) {
        const std::size_t length = core::utf8::decode(text, start, c);
        if (!is_edge_char(c)) break;
        start += length;
    }
    std::size_t end = text.size();
    // Stopping at `start` keeps a text made only of edge characters, such as ",;, ;", from being
    // walked twice; it yields an empty view.
    while (end > start) {
        const std::size_t last = previous_char_start(text, end);
        core::utf8::decode(text, last, c);
        if (!is_edge_char(c)) break;
        end = last;
    }
    return text.substr(start, end - start);
}

}  // namespace nv::text
