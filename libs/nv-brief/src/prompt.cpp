/*
 * Has a text generator write the summary and turns its answers back into a Brief. The transcript
 * is split into pieces that are sent in order, each answer is parsed into partial notes, and with
 * several pieces those notes are written out again for a merging request whose answer is parsed
 * the same way. Both requests ask for one answer format, so the parser serves both. The parser
 * accepts Markdown decoration and falls back to plain lines when it finds no filled section.
 */
#include "nv/brief/prompt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "nv/core/text.hpp"
#include "nv/core/utf8.hpp"
#include "unicode_case.hpp"

namespace nv::brief::prompt {
namespace {

constexpr std::string_view kNotesTask =
    "You write short, accurate meeting notes. Use only what is in the transcript; never invent "
    "names, dates or decisions. Write in the same language as the transcript. Answer in exactly "
    "this format:";

constexpr std::string_view kMergeTask =
    "You combine partial meeting notes into one set of notes. Remove repetition, keep the most "
    "important points (at most eight) and every action item. Write in the same language as the "
    "notes. Answer in exactly this format:";

// The answer format both requests ask for, which parse_response reads back.
constexpr std::string_view kAnswerFormat =
    "TITLE: <a title of at most eight words>\n"
    "SUMMARY:\n"
    "- <key point, one sentence>\n"
    "ACTION ITEMS:\n"
    "- <who does what, and by when if said>\n"
    "If there are no action items, write \"- none\" under ACTION ITEMS.";

// The labels in kAnswerFormat must stay in step with title_value and heading, which recognise them
// in the answer.
std::string system_prompt(std::string_view task) { return fmt::format("{}\n{}", task, kAnswerFormat); }

constexpr std::uint64_t kMaxTokens = 500;
// Smaller pieces would cost a request for a handful of words.
constexpr std::size_t kMinPieceBytes = 200;

// Writes the parts out under the labels the model is asked to use, numbered from 1. Partial titles
// are left out, so the final title comes from the merged answer.
std::string merge_request(const std::vector<Brief>& notes) {
    std::string out;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        std::string items;
        for (std::size_t j = 0; j < notes[i].action_items.size(); ++j) {
            if (j > 0) items += '\n';
            items += fmt::format("- {}", notes[i].action_items[j]);
        }
        if (i > 0) out += "\n\n";
        out += fmt::format("Part {}:\nSUMMARY:\n{}\nACTION ITEMS:\n{}", i + 1,
                           notes[i].summary_markdown(), items);
    }
    return out;
}

// Testing single bytes is enough: in UTF-8 the bytes of a multi-byte character are all above the
// ASCII range, so a cut after a match falls on a character boundary.
bool is_sentence_end(char c) noexcept { return c == '.' || c == '!' || c == '?' || c == '\n'; }

// The longest prefix of `text` of at most `max` bytes that ends on a character boundary.
std::size_t fitting_prefix(std::string_view text, std::size_t max) {
    std::size_t end = 0;
    while (end < text.size()) {
        char32_t ignored = 0;
        const std::size_t length = core::utf8::decode(text, end, ignored);
        if (end + length > max) break;
        end += length;
    }
    return end;
}

// Text made up wholly of characters from `set` gives an empty view, here and in strip_end.
std::string_view strip_start(std::string_view text, std::string_view set) {
    const std::size_t start = text.find_first_not_of(set);
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

std::string_view strip_end(std::string_view text, std::string_view set) {
    const std::size_t last = text.find_last_not_of(set);
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

// `lower` must already be lower case, and only A to Z are folded. The sizes are compared first
// because std::equal reads as many bytes from `lower` as `text` has.
bool equals_ascii_caseless(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// The value of a "TITLE: ..." line, possibly dressed up as Markdown; nothing when the line is
// not one. An empty value means a title line without a title.
std::optional<std::string_view> title_value(std::string_view line) {
    const std::string_view rest = strip_start(line, " #*");
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // For `**Title:** "Budget review"` the part before the colon is "Title", and the stars and
    // quotes around the value are stripped below, leaving "Budget review".
    if (!equals_ascii_caseless(strip_end(rest.substr(0, colon), "*"), "title")) return std::nullopt;
    const std::string_view value = core::trim(rest.substr(colon + 1));
    return strip_end(strip_start(value, "\"* "), "\"* ");
}

enum class Section { None, KeyPoints, ActionItems };

std::optional<Section> heading(std::string_view line) {
    const std::string lower = detail::to_lower(line);
    // The whole line must be the heading: "## Action Items:" becomes "action items" and matches,
    // but "Summary: all went well" does not and is read as content.
    const std::string_view name = strip_end(strip_start(lower, " #*"), "*: ");
    if (name == "summary" || name == "key points") return Section::KeyPoints;
    if (name == "action items" || name == "actions" || name == "to-do") return Section::ActionItems;
    return std::nullopt;
}

// Strips list marks: bullets and dashes, then either a number ("1." or "1)") or check boxes.
std::string_view content(std::string_view line) {
    static constexpr std::array<std::string_view, 5> kMarks = {" ", "*", "-", "\u2022", "\u2013"};
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (std::string_view mark : kMarks) {
            if (line.starts_with(mark)) {
                line.remove_prefix(mark.size());
                stripped = true;
            }
        }
    }
    // "12) Book a room" has two leading digits and then a bracket, so "Book a room" remains. "2024
    // budget" keeps its number, as a space follows the digits.
    const std::size_t digits = line.find_first_not_of("0123456789");
    if (digits > 0 && digits != std::string_view::npos && (line[digits] == ')' || line[digits] == '.')) {
        line.remove_prefix(digits + 1);
    } else {
        while (line.starts_with("[ ]")) line.remove_prefix(3);
    }
    return core::trim(line);
}

}  // namespace

core::CoreResult<Brief> summarize_with(cloud::TextGenerator& generator, std::string_view transcript) {
    const std::vector<std::string> pieces = split_for_model(transcript, generator.max_input_bytes());
    std::vector<Brief> notes;
    notes.reserve(pieces.size());
    for (const std::string& piece : pieces) {
        auto answer =
            generator.generate(system_prompt(kNotesTask), fmt::format("Transcript:\n{}", piece), kMaxTokens);
        if (!answer) return core::fail(std::move(answer).error());
        notes.push_back(parse_response(*answer));
    }
    // The notes of a single piece are already the result. Three pieces cost four requests, the
    // last one for merging.
    if (notes.size() == 1) return std::move(notes.front());

    auto answer = generator.generate(system_prompt(kMergeTask), merge_request(notes), kMaxTokens);
    if (!answer) return core::fail(std::move(answer).error());
    return parse_response(*answer);
}

std::vector<std::string> split_for_model(std::string_view transcript, std::size_t limit) {
    const std::size_t max = std::max(limit, kMinPieceBytes);
    std::vector<std::string> pieces;
    std::string current;
    while (!transcript.empty()) {
        const auto mark = std::find_if(transcript.begin(), transcript.end(), is_sentence_end);
        const std::size_t length = mark == transcript.end()
                                       ? transcript.size()
                                       : static_cast<std::size_t>(mark - transcript.begin()) + 1;
        std::string_view segment = transcript.substr(0, length);
        transcript.remove_prefix(length);

        // The collected text goes out before a segment that would overflow it: with a maximum of
        // 200, 150 bytes followed by 80 become two pieces. Doing this before the cutting loop also
        // keeps the pieces in transcript order.
        if (!current.empty() && current.size() + segment.size() > max) {
            pieces.push_back(std::move(current));
            current.clear();
        }
        while (segment.size() > max) {
            // `max` is at least 200 bytes, more than any UTF-8 character takes, so each cut makes
            // progress. A 450-byte ASCII segment gives two pieces of 200, and the last 50 bytes
            // start the next one.
            const std::size_t cut = fitting_prefix(segment, max);
            pieces.emplace_back(segment.substr(0, cut));
            segment.remove_prefix(cut);
        }
        current += segment;
    }
    // A remainder of whitespace alone would cost a request with nothing to summarise.
    if (!core::trim(current).empty()) pieces.push_back(std::move(current));
    return pieces;
}

Brief parse_response(std::string_view answer) {
    Brief brief;
    std::vector<std::string> loose;
    Section section = Section::None;
    while (!answer.empty()) {
        const std::size_t end = answer.find('\n');
        std::string_view line = answer.substr(0, end);
        answer.remove_prefix(end == std::string_view::npos ? answer.size() : end + 1);

        line = core::trim(line);  // also drops the carriage return of a CRLF line end
        if (line.empty()) continue;
        if (const auto value = title_value(line)) {
            // An empty title leaves an earlier one in place, and a later title replaces it. Title
            // lines do not change the current section.
            if (!value->empty()) brief.title = std::string(*value);
            continue;
        }
        if (const auto next = heading(line)) {
            section = *next;
            continue;
        }
        const std::string_view text = content(line);
        // Drops the "- none" that the format asks for, so a meeting without tasks gets an empty
        // list and not an item called "none".
        if (text.empty() || equals_ascii_caseless(text, "none") || equals_ascii_caseless(text, "none.")) {
            continue;
        }
        switch (section) {
            case Section::None: loose.emplace_back(text); break;
            case Section::KeyPoints: brief.key_points.emplace_back(text); break;
            case Section::ActionItems: brief.action_items.emplace_back(text); break;
        }
    }
    // Lines before the first heading count only if both sections stayed empty. An answer in free
    // text thus becomes key points, while an introduction above proper notes is dropped.
    if (brief.key_points.empty() && brief.action_items.empty()) brief.key_points = std::move(loose);
    return brief;
}

}  // namespace nv::brief::prompt
