/*
 * Renders a stored meeting as Markdown, using one clock format for both its length and the segment
 * times. Blank titles get a default and empty summary or action sections are left out, while the
 * transcript heading is written even without segments.
 */
#include "nv/brief/markdown.hpp"

#include <fmt/format.h>

#include "nv/core/text.hpp"

namespace nv::brief::markdown {

// Fractions of a second are cut off, not rounded: 59'999 ms gives "0:59" and 3'725'000 ms gives
// "1:02:05".
std::string format_clock(std::uint64_t ms) {
    const std::uint64_t hours = ms / 3'600'000;
    const std::uint64_t minutes = (ms / 60'000) % 60;
    const std::uint64_t seconds = (ms / 1000) % 60;
    if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, seconds);
    return fmt::format("{}:{:02}", minutes, seconds);
}

std::string meeting_markdown(const store::Meeting& meeting,
                             const std::vector<store::MeetingSegment>& segments,
                             std::string_view when) {
    std::string_view title = core::trim(meeting.title);
    if (title.empty()) title = "Meeting";
    std::string out = fmt::format("# {}\n\n*{} \u00B7 {}*\n", title, when, format_clock(meeting.duration_ms));

    // A summary of whitespace alone counts as no summary.
    const std::string_view summary = meeting.summary ? core::trim(*meeting.summary) : std::string_view{};
    if (!summary.empty()) out += fmt::format("\n## Summary\n\n{}\n", summary);

    if (!meeting.action_items.empty()) {
        out += "\n## Action items\n\n";
        for (const std::string& item : meeting.action_items) out += fmt::format("- [ ] {}\n", item);
    }

    out += "\n## Transcript\n\n";
    if (segments.empty()) out += "*No speech was recognised.*\n";
    for (const store::MeetingSegment& segment : segments) {
        const std::string speaker = segment.speaker ? fmt::format(" {}:", *segment.speaker) : std::string{};
        // The speaker goes inside the bold part: a start of 5000 ms and speaker S give "**[0:05]
        // S:** " before the text.
        out += fmt::format("**[{}]{}** {}\n\n", format_clock(segment.start_ms), speaker, segment.text);
    }
    return out;
}

}  // namespace nv::brief::markdown
