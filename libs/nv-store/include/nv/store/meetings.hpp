#pragma once

// Meetings as read back for the pages and for summaries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv::store {

enum class MeetingStatus : std::uint8_t { Recording, Done };

// "recording" or "done", as stored and as the pages see it.
std::string_view to_text(MeetingStatus status) noexcept;
// Exactly "recording" is Recording; any other text is Done.
MeetingStatus meeting_status_from_text(std::string_view text) noexcept;

struct Meeting {
    std::int64_t id = 0;
    std::string title;
    std::int64_t started_at = 0;  // Unix seconds, set by the database
    std::uint64_t duration_ms = 0;
    MeetingStatus status = MeetingStatus::Recording;
    std::optional<std::string> summary;  // absent until a summary is stored
    std::vector<std::string> action_items;
    std::uint64_t segments = 0;  // number of stored phrases
    // The meeting's time from which the other people (the computer's audio, asked for beside
    // the microphone) are missing: 0 when they were never recorded; absent when they were
    // recorded throughout or not asked for.
    std::optional<std::uint64_t> computer_audio_missing_from_ms;

    // {"id":…,"title":…,"started_at":…,"duration_ms":…,"status":…,"summary":…|null,
    //  "action_items":[…],"segments":…}, compact, and "computer_audio_missing_from_ms":… last
    // when there is one.
    std::string to_json() const;

    friend bool operator==(const Meeting&, const Meeting&) = default;
};

// One recognised phrase of a meeting.
struct MeetingSegment {
    std::uint64_t start_ms = 0;  // from the start of the meeting
    std::optional<std::string> speaker;
    std::string text;

    friend bool operator==(const MeetingSegment&, const MeetingSegment&) = default;
};

}  // namespace nv::store
