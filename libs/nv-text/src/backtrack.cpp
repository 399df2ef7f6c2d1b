#include "backtrack.hpp"

#include <string_view>

#include "chars.hpp"
#include "nv/core/text.hpp"
#include "regex.hpp"

namespace nv::text {
namespace {

constexpr std::string_view kScratchThat = R"((?i)\b(?:scratch|delete) that\b(?:[.!?]+|\s*$))";

// A bound on the work of one call, whatever the recogniser heard.
constexpr int kMaxCommands = 32;

}  // namespace

std::string carry_out_scratch_that(std::string text) {
    static const Regex command = builtin_regex(kScratchThat);
    for (int done = 0; done < kMaxCommands; ++done) {
        const std::optional<Match> match = command.find(text, 0);
        if (!match) break;
        const std::string_view whole(text);

        // The mark that closed the sentence right before the command belongs to the words
        // being taken back, so it goes before the sentence end is looked for.
        std::string_view before = core::trim_end(whole.substr(0, match->whole.start));
        while (!before.empty() && std::string_view("!,.;?").find(before.back()) != std::string_view::npos) {
            before.remove_suffix(1);
        }
        const std::size_t sentence_end = before.find_last_of("\n.!?");
        const std::string_view keep =
            sentence_end == std::string_view::npos ? std::string_view() : core::trim_end(before.substr(0, sentence_end + 1));
        const std::string_view rest = trim_start(whole.substr(match->whole.end));

        std::string next;
        if (rest.empty()) {
            next = keep;
        } else if (keep.empty()) {
            next = rest;
        } else {
            next.reserve(keep.size() + 1 + rest.size());
            next.append(keep).append(" ").append(rest);
        }
        text = std::move(next);
    }
    return text;
}

}  // namespace nv::text
