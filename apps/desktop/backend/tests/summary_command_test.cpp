/*
 * Tests the command that summarises a meeting, calling it both directly with a substitute writer
 * and by name through the dispatcher with JSON arguments. Meetings are made in the store of the
 * same state the command works on, so the checks can follow a summary from the phrases, through
 * the writer, into the stored meeting and the JSON reply. One summary may be written at a time,
 * and much of the checking is that the flag guarding this is let go on each way out: success,
 * refusal and exception.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nv/app/commands/meetings.hpp"
#include "nv/app/state.hpp"
#include "nv/brief/extractive.hpp"
#include "state_fixture.hpp"

namespace nv::app::commands {
namespace {

using nlohmann::json;
using testing::StateFixture;

// The "ok " in front keeps a success apart from an error, so a test that expects a refusal fails
// with the whole reply in view.
std::string reply_text(const os::CommandReply& reply) { return reply ? "ok " + reply.value() : reply.error(); }

class SummaryCommand : public ::testing::Test {
protected:
    // A finished meeting with the phrases given.
    std::int64_t meeting(std::string_view title, const std::vector<std::string>& phrases) {
        const std::int64_t id = store.begin_meeting(title).value();
        std::uint64_t at = 0;
        // The time moves on before it is used: two phrases stand at 1000 and 2000 and the meeting
        // ends at 2000. With no phrases it ends at 0.
        for (const auto& phrase : phrases) EXPECT_TRUE(store.add_meeting_segment(id, at += 1000, std::nullopt, phrase));
        EXPECT_TRUE(store.end_meeting(id, at));
        return id;
    }

    os::CommandReply through_dispatch(const std::string& args) { return fixture.call("summarize_meeting", args); }

    StateFixture fixture;
    // Refers into the fixture, so it must stay declared after it: members are built in the order
    // of declaration.
    store::Store& store = *fixture.state->store;
};

// Writes the same summary whatever it reads, and remembers what it read.
struct FixedWriter {
    SummaryResult result;
    std::vector<std::string> transcripts;

    // The function holds a pointer to this object, which must outlive it. The result is read at
    // each call, so a test can change it between two summaries.
    meetings::Summarizer writer() {
        return [this](AppState&, std::string_view transcript) {
            transcripts.emplace_back(transcript);
            return result;
        };
    }
};

TEST_F(SummaryCommand, OneSummaryAtATimeAndTheFlagIsFreeAgainAfterSuccessOrFailure) {
    const std::int64_t id = meeting("Standup", {"We ship on Friday.", "Ana sends the notes."});
    // The first latch tells that the first summary has reached its writer, and so holds the flag;
    // the second keeps it there until the refusal has been seen.
    std::latch writing(1);
    std::latch release(1);
    // Starts as a failure, so a thread that never stored its reply could not pass for a success.
    // It is read only after the join.
    os::CommandReply first = core::fail(std::string("not run"));
    std::thread running([&] {
        first = meetings::summarize(fixture.app, id, [&](AppState&, std::string_view) {
            writing.count_down();
            release.wait();
            return SummaryResult{brief::Brief{{"We ship on Friday."}, {}, std::nullopt}, std::nullopt,
                                 SummarySource::Quick};
        });
    });
    writing.wait();
    EXPECT_EQ(reply_text(through_dispatch(json{{"id", id}}.dump())), "another summary is still being written");
    release.count_down();
    running.join();
    ASSERT_TRUE(first) << first.error();

    // A writer that breaks down frees the flag too.
    EXPECT_EQ(reply_text(meetings::summarize(fixture.app, id,
                                             [](AppState&, std::string_view) -> SummaryResult {
                                                 // The exception must come back as an error reply
                                                 // with its text at the end, not leave the command.
                                                 throw std::runtime_error("the writer broke down");
                                             })),
              "summary stopped unexpectedly: the writer broke down");

    // The application's own writer: processing is local, so the summary is the extractive one.
    const auto third = through_dispatch(json{{"id", id}}.dump());
    // Getting a summary here also shows that the exception before it freed the flag.
    ASSERT_TRUE(third) << third.error();
    const auto reply = json::parse(*third);
    EXPECT_EQ(reply["source"], "quick");
    EXPECT_TRUE(reply["note"].is_null());
    EXPECT_EQ(reply["detail"]["meeting"]["summary"],
              brief::extractive::summarize("We ship on Friday.\nAna sends the notes.").summary_markdown());
}

TEST_F(SummaryCommand, RefusalsStoreNothingAndLeaveTheFlagFree) {
    const std::int64_t recording = store.begin_meeting("Live").value();
    ASSERT_TRUE(store.add_meeting_segment(recording, 0, std::nullopt, "Still talking."));
    const std::int64_t silent = meeting("Quiet", {});
    // This writer would succeed, so the refusals below must come from the checks made before a
    // writer is called; its empty list of transcripts confirms it.
    FixedWriter writer{{brief::Brief{{"point"}, {"task"}, std::string("Title")}, std::nullopt, SummarySource::Quick},
                       {}};

    struct Case {
        std::int64_t id;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{{99, "storage problem: meeting 99 does not exist"},
                                           {recording, "stop the meeting before summarising it"},
                                           {silent, "there is no transcript to summarise"}}) {
        EXPECT_EQ(reply_text(meetings::summarize(fixture.app, c.id, writer.writer())), c.error);
    }
    // An id of the wrong JSON type is turned down while the arguments are read, before a meeting
    // is looked up.
    EXPECT_EQ(reply_text(through_dispatch(R"({"id":"5"})")),
              "invalid args `id` for command `summarize_meeting`: invalid type: string \"5\", expected i64");
    EXPECT_TRUE(writer.transcripts.empty());
    for (const std::int64_t id : {recording, silent}) {
        const auto stored = store.meeting(id).value();
        EXPECT_FALSE(stored.summary) << id;
        EXPECT_TRUE(stored.action_items.empty()) << id;
    }

    // Once ended, the same meeting can be summarised: the refusal left nothing behind, neither in
    // the meeting nor in the flag.
    ASSERT_TRUE(store.end_meeting(recording, 1000));
    EXPECT_TRUE(meetings::summarize(fixture.app, recording, writer.writer()));
}

TEST_F(SummaryCommand, StoresTheSummaryAndGivesOnlyAnUntitledMeetingTheSuggestedTitle) {
    // A title of blanks alone counts as no title.
    const std::int64_t untitled = meeting("  ", {"Hello there.", "", "Yes."});
    const std::int64_t titled = meeting("Standup", {"Hello there."});
    FixedWriter writer{{brief::Brief{{"Greetings", "Agreement"}, {"Reply to Ana"}, std::string("Budget review")},
                        std::string("The online service is not reachable."), SummarySource::Quick},
                       {}};

    const std::string text = meetings::summarize(fixture.app, untitled, writer.writer()).value();
    // Phrase texts only, one per line; an empty phrase is an empty line.
    ASSERT_EQ(writer.transcripts.size(), 1u);
    EXPECT_EQ(writer.transcripts[0], "Hello there.\n\nYes.");
    // The raw text is compared because the order of the keys matters here, and parsing into `json`
    // sorts them.
    EXPECT_TRUE(text.starts_with(R"({"detail":{"meeting":{)")) << text;
    EXPECT_TRUE(text.ends_with(R"(]},"source":"quick","note":"The online service is not reachable."})")) << text;
    const auto reply = json::parse(text);
    const auto& stored = reply["detail"]["meeting"];
    EXPECT_EQ(stored["title"], "Budget review");
    EXPECT_EQ(stored["summary"], "- Greetings\n- Agreement");
    EXPECT_EQ(stored["action_items"], json({"Reply to Ana"}));
    // The empty phrase is still a segment of its own.
    EXPECT_EQ(reply["detail"]["segments"].size(), 3u);
    EXPECT_EQ(reply["source"], "quick");
    EXPECT_EQ(reply["note"], "The online service is not reachable.");

    // The writer suggests "Budget review" here too, but a title already given stays.
    EXPECT_EQ(json::parse(meetings::summarize(fixture.app, titled, writer.writer()).value())["detail"]["meeting"]["title"],
              "Standup");

    // A second summary replaces the first, action items included; a brief without a title
    // leaves the title alone.
    writer.result = {brief::Brief{{"Only point"}, {}, std::nullopt}, std::nullopt, SummarySource::Online};
    const auto again = json::parse(meetings::summarize(fixture.app, untitled, writer.writer()).value());
    EXPECT_EQ(again["detail"]["meeting"]["summary"], "- Only point");
    EXPECT_EQ(again["detail"]["meeting"]["action_items"], json::array());
    // This title came from the first summary; the meeting is no longer untitled.
    EXPECT_EQ(again["detail"]["meeting"]["title"], "Budget review");
    EXPECT_EQ(again["source"], "online");
    EXPECT_TRUE(again["note"].is_null());
}

}  // namespace
}  // namespace nv::app::commands
