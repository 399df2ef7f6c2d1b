/*
 * Pins the exact text of an exported meeting, blank lines included, together with the clock format
 * used for its duration and for the time of each segment. The expected strings are compared whole,
 * so any change in spacing shows up here.
 */
#include "nv/brief/markdown.hpp"

#include <gtest/gtest.h>

namespace nv::brief::markdown {
namespace {

TEST(FormatClockTest, MinutesBelowAnHourHoursFromThereOn) {
    // Milliseconds are cut off, not rounded: 999 stays at 0:00 and 3'599'999 at 59:59. From one
    // hour on the minutes get two digits, as 3'725'000 ms is 3725 s, or 1:02:05.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0:00"},           {999, "0:00"},         {5'000, "0:05"},          {65'000, "1:05"},
        {3'599'999, "59:59"}, {3'600'000, "1:00:00"}, {3'725'000, "1:02:05"}, {36'000'000, "10:00:00"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(format_clock(ms), text) << ms;
}

TEST(MeetingMarkdownTest, FullMeeting) {
    store::Meeting meeting;
    meeting.title = "  Budget review ";
    meeting.duration_ms = 3'725'000;
    // Title and summary lose their outer white space, whereas action items and segment texts keep
    // theirs, hence the extra spaces expected below.
    meeting.summary = "\n- We agreed on the budget.\n- Ana owns the launch.  ";
    meeting.action_items = {"Ana books the room", "  Ben sends notes"};
    const std::vector<store::MeetingSegment> segments = {
        {5'000, "You", "Hello all"},
        {65'000, std::nullopt, "  Hi there"},
        {3'700'000, "Speaker 2", "Bye"},
    };
    EXPECT_EQ(meeting_markdown(meeting, segments, "Monday 3 March, 10:00"),
              "# Budget review\n\n"
              "*Monday 3 March, 10:00 \u00B7 1:02:05*\n"
              "\n## Summary\n\n- We agreed on the budget.\n- Ana owns the launch.\n"
              "\n## Action items\n\n- [ ] Ana books the room\n- [ ]   Ben sends notes\n"
              "\n## Transcript\n\n"
              "**[0:05] You:** Hello all\n\n"
              "**[1:05]**   Hi there\n\n"
              "**[1:01:40] Speaker 2:** Bye\n\n");
}

TEST(MeetingMarkdownTest, EmptyMeeting) {
    store::Meeting meeting;
    // A blank title falls back to "Meeting".
    meeting.title = "  ";
    meeting.summary = " \n ";
    const std::string expected =
        "# Meeting\n\n*today \u00B7 0:00*\n\n## Transcript\n\n*No speech was recognised.*\n";
    EXPECT_EQ(meeting_markdown(meeting, {}, "today"), expected);
    // A summary that is absent and one that is blank must look the same: no heading at all.
    meeting.summary.reset();
    EXPECT_EQ(meeting_markdown(meeting, {}, "today"), expected);
}

}  // namespace
}  // namespace nv::brief::markdown
