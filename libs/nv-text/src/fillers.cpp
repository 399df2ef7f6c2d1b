/*
 * Swaps fillers for blanks in one regex pass; the pipeline repairs the spacing afterwards.
 */
#include "fillers.hpp"

#include "regex.hpp"

namespace nv::text {
namespace {

// White space or the end of the text must follow, so "um." with its full stop stays.
constexpr std::string_view kFiller = R"((?i)\b(?:um+|uh+|uhm+|erm|er|hmm+|mmm+)\b,?(\s|$))";

}  // namespace

std::string remove_fillers(std::string_view text) {
    static const Regex filler = builtin_regex(kFiller);
    return replace_all(filler, text, [](const Match&, std::string& out) { out += ' '; });
}

}  // namespace nv::text
