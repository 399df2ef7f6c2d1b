/*
 * Checks how the store keeps meetings: a meeting begins as recording, gathers segments, a summary
 * and action items, and becomes done when it is ended or closed as stale. Results are compared as
 * typed values, as exact JSON and as raw rows. A second connection, RawDb, reads the stored rows
 * and plants times and odd values past the store's own calls. Expected texts such as "meeting 2
 * does not exist" rely on each test's first meeting getting id 1.
 */
#include <gtest/gtest.h>

#include "nv/store/store.hpp"
#include "nv/testing/testing.hpp"
#include "raw_db.hpp"
#include "store_fixture.hpp"

namespace nv::store {
namespace {

using testing::RawDb;

class MeetingsTest : public testing::StoreFixture {};

TEST_F(MeetingsTest, BeginStoresARecordingMeeting) {
    const auto first = store->begin_meeting("  Weekly sync\t");
    const auto second = store->begin_meeting("Next");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_GT(*second, *first);

    const auto meeting = store->meeting(*first);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->title, "Weekly sync");
    EXPECT_EQ(meeting->status, MeetingStatus::Recording);
    EXPECT_EQ(meeting->duration_ms, 0u);
    EXPECT_FALSE(meeting->summary);
    EXPECT_TRUE(meeting->action_items.empty());
    EXPECT_EQ(meeting->segments, 0u);
    // The start time comes from the clock, so a floor in Unix seconds (September 2020) only shows
    // that it was set.
    EXPECT_GT(meeting->started_at, 1'600'000'000);
    // The whole text is compared, so key order counts, and an absent summary must print as null
    // rather than drop its key.
    EXPECT_EQ(meeting->to_json(), R"({"id":1,"title":"Weekly sync","started_at":)" +
                                      std::to_string(meeting->started_at) +
                                      R"(,"duration_ms":0,"status":"recording","summary":null,"action_items":[],"segments":0})");
}

TEST_F(MeetingsTest, SegmentsInStartOrderThenInsertionOrder) {
    const auto id = *store->begin_meeting("m");
    // Added with the latest start first: 2000, then two at 1000. The list must sort by start and
    // keep the tie in the order added. Segment text keeps its outer spaces, unlike a meeting
    // title.
    ASSERT_TRUE(store->add_meeting_segment(id, 2000, std::string("Speaker 1"), " later "));
    ASSERT_TRUE(store->add_meeting_segment(id, 1000, std::nullopt, "first"));
    ASSERT_TRUE(store->add_meeting_segment(id, 1000, std::string("You"), "second"));
    const std::vector<MeetingSegment> expected = {
        {1000, std::nullopt, "first"}, {1000, "You", "second"}, {2000, "Speaker 1", " later "}};
    EXPECT_EQ(*store->meeting_segments(id), expected);
    EXPECT_EQ(store->meeting(id)->segments, 3u);
    // Reading the segments of an unknown meeting gives an empty list, while adding one fails. The
    // refusal comes from the foreign key, so the store's connection must have foreign keys
    // enforced, which SQLite by default does not do.
    EXPECT_TRUE(store->meeting_segments(id + 1)->empty());

    const auto orphan = store->add_meeting_segment(id + 1, 0, std::nullopt, "x");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error(), core::CoreError::store("FOREIGN KEY constraint failed"));
}

TEST_F(MeetingsTest, EndAndCloseStaleMeetings) {
    const auto crashed = *store->begin_meeting("crashed");
    // The largest start is neither first nor last, so the duration of 9500 must come from the
    // maximum and not from the segment added last.
    for (const std::uint64_t start : {0u, 9500u, 4000u}) {
        ASSERT_TRUE(store->add_meeting_segment(crashed, start, std::nullopt, "p"));
    }
    const auto empty = *store->begin_meeting("empty");
    const auto ended = *store->begin_meeting("ended");
    // This segment starts far beyond the duration given at the end. If closing stale meetings also
    // touched finished ones, 1234 would turn into 80000.
    ASSERT_TRUE(store->add_meeting_segment(ended, 80000, std::nullopt, "p"));
    ASSERT_TRUE(store->end_meeting(ended, 1234));
    // Ending a meeting that does not exist succeeds and changes nothing.
    ASSERT_TRUE(store->end_meeting(ended + 50, 1));

    ASSERT_TRUE(store->close_stale_meetings());
    const struct {
        std::int64_t id;
        std::uint64_t duration;
    } cases[] = {{crashed, 9500}, {empty, 0}, {ended, 1234}};
    for (const auto& c : cases) {
        const auto meeting = *store->meeting(c.id);
        EXPECT_EQ(meeting.status, MeetingStatus::Done) << c.id;
        EXPECT_EQ(meeting.duration_ms, c.duration) << c.id;
    }
}

// A meeting that lacked the other people says so when read back, after its end and after a
// crash; the form of the others stays as it was.
TEST_F(MeetingsTest, TheTimeFromWhichTheOtherPeopleAreMissingStaysWithTheMeeting) {
    const auto whole = *store->begin_meeting("whole");
    const auto stopped = *store->begin_meeting("stopped");
    const auto never = *store->begin_meeting("never");
    ASSERT_TRUE(store->set_computer_audio_missing(stopped, 724250));
    // Zero is a real value, missing from the very start, and must stay distinct from no value in
    // both the field and the JSON.
    ASSERT_TRUE(store->set_computer_audio_missing(never, 0));
    ASSERT_TRUE(store->set_computer_audio_missing(never + 1, 5));
    ASSERT_TRUE(store->end_meeting(stopped, 800000));
    // Here "whole" and "never" are still recording and get closed, while "stopped" has already
    // ended, so the time has to survive both ways of finishing.
    ASSERT_TRUE(store->close_stale_meetings());

    const struct {
        std::int64_t id;
        std::optional<std::uint64_t> from_ms;
        // Each ending includes the closing brace, so for "whole" it also proves that the extra key
        // is left out and not printed as null.
        const char* json_end;
    } cases[] = {
        {whole, std::nullopt, R"("segments":0})"},
        {stopped, 724250, R"("segments":0,"computer_audio_missing_from_ms":724250})"},
        {never, 0, R"("segments":0,"computer_audio_missing_from_ms":0})"},
    };
    std::vector<Meeting> read;
    for (const auto& c : cases) {
        const auto meeting = *store->meeting(c.id);
        EXPECT_EQ(meeting.computer_audio_missing_from_ms, c.from_ms) << meeting.title;
        EXPECT_TRUE(meeting.to_json().ends_with(c.json_end)) << meeting.to_json();
        // Cases run from oldest to newest; inserting at the front gives the newest-first order
        // that the list returns.
        read.insert(read.begin(), meeting);
    }
    EXPECT_EQ(*store->meetings(), read) << "the list reads the same";
}

TEST_F(MeetingsTest, ListIsNewestStartFirst) {
    const auto a = *store->begin_meeting("a");
    const auto b = *store->begin_meeting("b");
    const auto c = *store->begin_meeting("c");
    // The first update ties all three at 100, the second moves c back to 50. Start time therefore
    // outranks id, which puts c last, and the tie between a and b goes to the higher id, giving b,
    // a, c.
    RawDb(path()).exec("UPDATE meetings SET started_at = 100; UPDATE meetings SET started_at = 50 WHERE id = " +
                       std::to_string(c));
    std::vector<std::int64_t> ids;
    const auto meetings = *store->meetings();
    for (const auto& meeting : meetings) ids.push_back(meeting.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{b, a, c}));
}

TEST_F(MeetingsTest, RenamesTrimAndMatchSpeakersExactly) {
    const auto id = *store->begin_meeting("m");
    const auto other = *store->begin_meeting("other");
    // Near misses surround the one match: other case, no speaker, a trailing space, and the same
    // name in another meeting. None of them may change.
    ASSERT_TRUE(store->add_meeting_segment(id, 0, std::string("Speaker 1"), "a"));
    ASSERT_TRUE(store->add_meeting_segment(id, 1, std::string("speaker 1"), "b"));
    ASSERT_TRUE(store->add_meeting_segment(id, 2, std::nullopt, "c"));
    ASSERT_TRUE(store->add_meeting_segment(id, 3, std::string("Speaker 1 "), "d"));
    ASSERT_TRUE(store->add_meeting_segment(other, 0, std::string("Speaker 1"), "e"));

    // The new name is trimmed but the old one is matched as stored, or "Speaker 1 " would be
    // renamed too. A name nobody has is no error.
    ASSERT_TRUE(store->rename_speaker(id, "Speaker 1", "  Ada Lovelace "));
    ASSERT_TRUE(store->rename_speaker(id, "nobody", "x"));
    const std::vector<MeetingSegment> expected = {
        {0, "Ada Lovelace", "a"}, {1, "speaker 1", "b"}, {2, std::nullopt, "c"}, {3, "Speaker 1 ", "d"}};
    EXPECT_EQ(*store->meeting_segments(id), expected);
    EXPECT_EQ(store->meeting_segments(other)->at(0).speaker, "Speaker 1");

    ASSERT_TRUE(store->rename_meeting(id, " Retro "));
    ASSERT_TRUE(store->rename_meeting(id + 100, "ghost"));
    EXPECT_EQ(store->meeting(id)->title, "Retro");
}

TEST_F(MeetingsTest, SummaryAndActionItemsRoundTrip) {
    const auto id = *store->begin_meeting("m");
    RawDb raw(path());
    ASSERT_TRUE(store->set_meeting_summary(id, " We met.\n", {}));
    // An empty list is stored as the text "[]", not as NULL.
    EXPECT_EQ(raw.text("SELECT action_items FROM meetings"), "[]");
    EXPECT_EQ(store->meeting(id)->summary, " We met.\n");

    const std::vector<std::string> items = {"Say \"yes\"", "back\\slash", "ünïcode\ttab", std::string("\x01", 1)};
    ASSERT_TRUE(store->set_meeting_summary(id, "s", items));
    EXPECT_EQ(raw.text("SELECT action_items FROM meetings"),
              R"(["Say \"yes\"","back\\slash","ünïcode\ttab","\u0001"])");
    const auto meeting = *store->meeting(id);
    EXPECT_EQ(meeting.action_items, items);
    EXPECT_EQ(meeting.to_json(), R"({"id":1,"title":"m","started_at":)" + std::to_string(meeting.started_at) +
                                     R"(,"duration_ms":0,"status":"recording","summary":"s","action_items":)"
                                     R"(["Say \"yes\"","back\\slash","ünïcode\ttab","\u0001"],"segments":0})");

    // Unlike renaming or ending, a summary for an unknown meeting is an error, so the text is not
    // lost silently.
    const auto missing = store->set_meeting_summary(id + 1, "s", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), core::CoreError::store("meeting 2 does not exist"));
}

TEST_F(MeetingsTest, OddStoredValuesReadLeniently) {
    const auto id = *store->begin_meeting("m");
    RawDb raw(path());
    const struct {
        // The rest of a SET clause. Action items that are not an array of strings read as none at
        // all: '[1, "a"]' does not even keep "a".
        const char* plant;
    } cases[] = {{"action_items = 'not json'"}, {"action_items = '[1, \"a\"]'"}, {"action_items = '{\"a\":1}'"}};
    for (const auto& c : cases) {
        // An unknown status reads as done and a negative duration as 0, so one odd value does not
        // make the meeting unreadable.
        raw.exec(std::string("UPDATE meetings SET status = 'paused', duration_ms = -3, ") + c.plant);
        const auto meeting = store->meeting(id);
        ASSERT_TRUE(meeting) << c.plant;
        EXPECT_TRUE(meeting->action_items.empty()) << c.plant;
        EXPECT_EQ(meeting->status, MeetingStatus::Done);
        EXPECT_EQ(meeting->duration_ms, 0u);
    }
}

TEST_F(MeetingsTest, DeleteTakesTheSegments) {
    const auto id = *store->begin_meeting("m");
    const auto kept = *store->begin_meeting("kept");
    ASSERT_TRUE(store->add_meeting_segment(id, 0, std::nullopt, "a"));
    ASSERT_TRUE(store->add_meeting_segment(kept, 0, std::nullopt, "b"));
    ASSERT_TRUE(store->delete_meeting(id));
    // Deleting again succeeds, so callers need not check that the meeting still exists.
    ASSERT_TRUE(store->delete_meeting(id));

    const auto gone = store->meeting(id);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), core::CoreError::store("meeting 1 does not exist"));
    // Counted over the whole table, so leftover segments would show; the one row belongs to
    // "kept".
    EXPECT_EQ(RawDb(path()).integer("SELECT COUNT(*) FROM meeting_segments"), 1);
    EXPECT_EQ(store->meetings()->size(), 1u);
}

}  // namespace
}  // namespace nv::store
