#pragma once

// A whole meeting as one Markdown document: title, date and length, summary, action items and
// the transcript with times and speakers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nv/store/meetings.hpp"

namespace nv::brief::markdown {

// "m:ss" below an hour, "h:mm:ss" from an hour on.
std::string format_clock(std::uint64_t ms);

// `when` is the meeting's start, already formatted for the reader.
std::string meeting_markdown(const store::Meeting& meeting,
                             const std::vector<store::MeetingSegment>& segments,
                             std::string_view when);

}  // namespace nv::brief::markdown
