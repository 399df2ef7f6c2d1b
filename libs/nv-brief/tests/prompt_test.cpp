/*
 * Tests the summary written by a language model, from cutting the transcript to reading the
 * answer. A transcript is split into pieces that fit the generator, each piece is sent with the
 * notes prompt, and the answers are parsed; when there is not exactly one piece, a merge request
 * follows and its answer becomes the result. Most tests use a scripted generator that records
 * requests, and the last one goes through the real client against a fake service.
 */
#include "nv/brief/prompt.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fake_service.hpp"
#include "nv/cloud/client.hpp"
#include "nv/core/receipt.hpp"

namespace nv::brief::prompt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Texts = std::vector<std::string>;

// These copies are compared with the sent prompts character by character, so a change of wording
// has to be made here too. This string must stay above the two that append it, since strings in
// one source file are initialised from top to bottom.
const std::string kFormat =
    "TITLE: <a title of at most eight words>\n"
    "SUMMARY:\n"
    "- <key point, one sentence>\n"
    "ACTION ITEMS:\n"
    "- <who does what, and by when if said>\n"
    "If there are no action items, write \"- none\" under ACTION ITEMS.";
const std::string kNotes =
    "You write short, accurate meeting notes. Use only what is in the transcript; never invent names, "
    "dates or decisions. Write in the same language as the transcript. Answer in exactly this format:\n" +
    kFormat;
const std::string kMerge =
    "You combine partial meeting notes into one set of notes. Remove repetition, keep the most "
    "important points (at most eight) and every action item. Write in the same language as the notes. "
    "Answer in exactly this format:\n" +
    kFormat;

// Joining without a separator lets the tests show that splitting drops and adds no byte.
std::string join(const Texts& pieces) {
    std::string out;
    for (const std::string& piece : pieces) out += piece;
    return out;
}

TEST(SplitForModelTest, ClosesPiecesAtTheLastSentenceThatFits) {
    std::string transcript;
    // Stops less than one sentence past 30'000 bytes, which is too much for one piece of 24'000
    // but not for two. The running size makes the sentences distinguishable.
    while (transcript.size() < 30'000) {
        transcript += "We talked about item " + std::to_string(transcript.size()) + ". ";
    }
    const Texts pieces = split_for_model(transcript, 24'000);
    ASSERT_EQ(pieces.size(), 2U);
    EXPECT_LE(pieces[0].size(), 24'000U);
    EXPECT_TRUE(pieces[0].ends_with(".")) << "cut inside a sentence";
    // The next sentence would not have fitted, and nothing was lost or trimmed.
    const std::size_t next = pieces[1].find('.', 0) + 1;
    EXPECT_GT(pieces[0].size() + next, 24'000U);
    EXPECT_TRUE(pieces[1].starts_with(" We talked"));
    EXPECT_EQ(join(pieces), transcript);
}

TEST(SplitForModelTest, SlicesOverlongSegmentsAtCharacterBoundaries) {
    // There is no sentence end to cut at, so the text is sliced by size: 50'000 = 24'000 + 24'000
    // + 2'000.
    const std::string plain(50'000, 'a');
    const Texts pieces = split_for_model(plain, 24'000);
    ASSERT_EQ(pieces.size(), 3U);
    EXPECT_EQ(pieces[0].size(), 24'000U);
    EXPECT_EQ(pieces[1].size(), 24'000U);
    EXPECT_EQ(pieces[2].size(), 2'000U);

    // Three-byte characters: 24 000 is a multiple of three, 199 is not.
    std::string wide;
    for (int i = 0; i < 300; ++i) wide += "\xE2\x82\xAC";  // 900 bytes
    // 66 characters take 198 bytes and a 67th would need 201. Four such slices cover 792 of the
    // 900 bytes; the 108 left over are joined by " tail." in the last piece. The line break stays
    // with the intro, unlike a space after a full stop, which goes to the next piece.
    const Texts sliced = split_for_model("Intro.\n" + wide + " tail.", 199);
    // The short intro is closed first; then slices of 198 bytes (66 characters) each.
    ASSERT_EQ(sliced.size(), 6U);
    EXPECT_EQ(sliced[0], "Intro.\n");
    for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(sliced[i].size(), 198U) << i;
    EXPECT_EQ(sliced[5], wide.substr(4 * 198) + " tail.");
    EXPECT_EQ(join(sliced), "Intro.\n" + wide + " tail.");
}

TEST(SplitForModelTest, SmallLimitsAndBlankTexts) {
    std::string transcript;
    // Sentences of 24 or 25 bytes, 490 in total, so a limit of 200 needs several pieces.
    for (int i = 0; i < 20; ++i) transcript += "Sentence number " + std::to_string(i) + " here.\n";
    // A limit of 10 gives the same pieces as 200: very small limits are raised instead of cutting
    // sentences into crumbs.
    const Texts at_ten = split_for_model(transcript, 10);
    const Texts at_two_hundred = split_for_model(transcript, 200);
    EXPECT_EQ(at_ten, at_two_hundred);
    ASSERT_GT(at_two_hundred.size(), 1U);
    for (const std::string& piece : at_two_hundred) EXPECT_LE(piece.size(), 200U);

    // Blank text gives no piece at all, which summarize_with has to cope with.
    EXPECT_THAT(split_for_model("", 24'000), IsEmpty());
    EXPECT_THAT(split_for_model(" \n\n\t ", 24'000), IsEmpty());
    EXPECT_THAT(split_for_model("No mark at the end", 24'000), ElementsAre("No mark at the end"));
}

TEST(ParseResponseTest, ReadsNotesInTheirManyShapes) {
    struct Case {
        std::string answer;
        Brief expected;
    };
    // Expected values list key points, action items and title, in the order of the fields of
    // Brief. The answers vary in bold marks, quotes, line endings, bullets and numbering, all of
    // which must disappear, and a "none" entry must not become an item. Text after the colon
    // belongs to the title on a title line, but makes a "Summary:" line ordinary content.
    const std::vector<Case> cases = {
        {"TITLE: Budget review\nSUMMARY:\n- We agreed on the budget.\nACTION ITEMS:\n- none",
         {{"We agreed on the budget."}, {}, "Budget review"}},
        {"**Title:** \"Quarterly planning\"\r\n\r\n## Key points\r\n1. Ship in May\r\n2) Hire two people\r\n"
         "Action items:\r\n- [ ] Ana books the room\r\n* [ ][ ] Ben sends the minutes\r\n",
         {{"Ship in May", "Hire two people"},
          {"Ana books the room", "Ben sends the minutes"},
          "Quarterly planning"}},
        // A number is stripped, and then the box stays.
        {"Actions:\n1. [ ] Call the vendor\n\u2022 Fix the door\n\u2013 NONE.",
         {{}, {"[ ] Call the vendor", "Fix the door"}, std::nullopt}},
        // Without headings the lines become key points.
        {"Point one\n- Point two\n\n", {{"Point one", "Point two"}, {}, std::nullopt}},
        // Loose lines are dropped once a heading gave something.
        {"Here are your notes:\nTo-do:\n- Book flights", {{}, {"Book flights"}, std::nullopt}},
        // A later title replaces an earlier one; an empty one does not.
        {"TITLE: First\ntitle: Second\nTITLE:\n# SUMMARY\n- A point.", {{"A point."}, {}, "Second"}},
        // Lines that only look like headings are content.
        {"Summary: we are done\n2024 budget is fixed",
         {{"Summary: we are done", "2024 budget is fixed"}, {}, std::nullopt}},
        {"", {}},
        {"TITLE: Only a title\n- none", {{}, {}, "Only a title"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_response(c.answer), c.expected) << c.answer;
    }
}

// Records every request and answers from a script.
class ScriptedGenerator : public cloud::TextGenerator {
public:
    // Holds copies, because the views passed to generate need not outlive the call.
    struct Call {
        std::string system;
        std::string user;
        std::uint64_t max_tokens;
    };

    explicit ScriptedGenerator(std::size_t limit = cloud::kDefaultMaxInputBytes) : limit_(limit) {}

    core::CoreResult<std::string> generate(std::string_view system, std::string_view user,
                                           std::uint64_t max_tokens) override {
        // Recorded before the script is consulted, so a request nobody expected still shows up in
        // the count.
        calls.push_back({std::string(system), std::string(user), max_tokens});
        // An exhausted script is an ordinary error, so one request too many fails the summary
        // instead of reading from an empty queue.
        if (answers.empty()) return core::fail(core::CoreError::transcription("script ran out"));
        core::CoreResult<std::string> next = std::move(answers.front());
        answers.pop_front();
        return next;
    }
    std::size_t max_input_bytes() const override { return limit_; }

    std::vector<Call> calls;
    // Answers are used up from the front, in the order the test pushed them.
    std::deque<core::CoreResult<std::string>> answers;

private:
    std::size_t limit_;
};

TEST(SummarizeWithTest, OnePieceIsOneRequest) {
    ScriptedGenerator generator;
    generator.answers.push_back(std::string("TITLE: Standup\nSUMMARY:\n- All green.\nACTION ITEMS:\n- Ana ships"));
    const auto brief = summarize_with(generator, "Everything is on track. Ana ships today.");
    // Ends the test on failure, before the result is dereferenced below.
    ASSERT_TRUE(brief) << brief.error().display();
    EXPECT_EQ(*brief, (Brief{{"All green."}, {"Ana ships"}, "Standup"}));
    ASSERT_EQ(generator.calls.size(), 1U);
    // A single piece needs no merge: one call with the notes prompt, and its parsed answer is the
    // result.
    EXPECT_EQ(generator.calls[0].system, kNotes);
    EXPECT_EQ(generator.calls[0].user, "Transcript:\nEverything is on track. Ana ships today.");
    EXPECT_EQ(generator.calls[0].max_tokens, 500U);
}

TEST(SummarizeWithTest, SeveralPiecesAreMerged) {
    // The pieces take 152 and 151 bytes. Either fits into 200, both together do not, which forces
    // two requests and a merge.
    ScriptedGenerator generator(200);
    const std::string first(150, 'a');
    const std::string second(150, 'b');
    generator.answers.push_back(std::string("TITLE: Part one\nSUMMARY:\n- A1.\n- A2.\nACTION ITEMS:\n- Do A"));
    generator.answers.push_back(std::string("SUMMARY:\n- B1.\nACTION ITEMS:\n- none"));
    generator.answers.push_back(std::string("TITLE: Whole\nSUMMARY:\n- A and B.\nACTION ITEMS:\n- Do A"));

    const auto brief = summarize_with(generator, first + ".\n" + second + ".");
    ASSERT_TRUE(brief) << brief.error().display();
    EXPECT_EQ(*brief, (Brief{{"A and B."}, {"Do A"}, "Whole"}));
    ASSERT_EQ(generator.calls.size(), 3U);
    EXPECT_EQ(generator.calls[0].user, "Transcript:\n" + first + ".\n");
    EXPECT_EQ(generator.calls[1].user, "Transcript:\n" + second + ".");
    EXPECT_EQ(generator.calls[2].system, kMerge);
    // The merge input is rebuilt from the parsed notes, not copied from the answers. The title of
    // part one is therefore absent, and the "- none" of part two leaves an ACTION ITEMS heading
    // with nothing below it.
    EXPECT_EQ(generator.calls[2].user,
              "Part 1:\nSUMMARY:\n- A1.\n- A2.\nACTION ITEMS:\n- Do A\n\n"
              "Part 2:\nSUMMARY:\n- B1.\nACTION ITEMS:\n");
    EXPECT_EQ(generator.calls[2].max_tokens, 500U);
}

TEST(SummarizeWithTest, TheFirstErrorEndsTheSummary) {
    const std::string transcript = std::string(150, 'a') + ".\n" + std::string(150, 'b') + ".";
    const auto refused = core::CoreError::transcription("online service: HTTP 500");

    ScriptedGenerator piece_fails(200);
    // One answer is enough: if a second request were made, it would be counted below.
    piece_fails.answers.push_back(core::fail(refused));
    const auto first = summarize_with(piece_fails, transcript);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), refused);
    EXPECT_EQ(piece_fails.calls.size(), 1U);  // the second piece is never sent

    ScriptedGenerator merge_fails(200);
    // Lines without headings count as key points, so both pieces succeed and the scripted error
    // meets the third request, the merge.
    merge_fails.answers.push_back(std::string("- a"));
    merge_fails.answers.push_back(std::string("- b"));
    merge_fails.answers.push_back(core::fail(refused));
    const auto merged = summarize_with(merge_fails, transcript);
    // The notes already gathered are not returned as a partial result; the error of the merge
    // comes through unchanged.
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error(), refused);
}

TEST(SummarizeWithTest, BlankTranscriptSendsAnEmptyMerge) {
    ScriptedGenerator generator;
    // No pieces means no notes requests, yet the merge is still sent with an empty user text. Its
    // "- none" is dropped in parsing, which leaves a Brief equal to a default one.
    generator.answers.push_back(std::string("- none"));
    const auto brief = summarize_with(generator, "  \n ");
    ASSERT_TRUE(brief);
    EXPECT_EQ(*brief, Brief{});
    ASSERT_EQ(generator.calls.size(), 1U);
    EXPECT_EQ(generator.calls[0].system, kMerge);
    EXPECT_EQ(generator.calls[0].user, "");
}

// Keeps receipts in memory so that the test can count them.
class ReceiptList : public core::ReceiptSink {
public:
    void record(const core::Receipt& receipt) override { receipts.push_back(receipt); }
    std::vector<core::Receipt> receipts;
};

TEST(SummarizeWithTest, ThroughTheOnlineClient) {
    cloud::testing::FakeService service;
    // In this JSON notation a list of pairs that start with a string becomes an object, and the
    // additional braces around the message make "choices" an array with one element.
    const nlohmann::json completion = {
        {"choices",
         {{{"message",
            {{"role", "assistant"},
             {"content",
              "TITLE: Launch sync\nSUMMARY:\n- The launch moves to May.\nACTION ITEMS:\n- Ana tells sales"}}}}}}};
    service.answer(cloud::testing::Route::Chat, cloud::testing::ServiceAnswer(200, completion.dump()));
    // Shared with the client, so the test can still read the list after the calls.
    const auto receipts = std::make_shared<ReceiptList>();
    cloud::CloudClient client(service.url(), "sk-test", "whisper-1", "gpt-4o-mini", receipts);

    const auto brief = summarize_with(client, "We move the launch to May. Ana will tell sales.");
    ASSERT_TRUE(brief) << brief.error().display();
    EXPECT_EQ(*brief, (Brief{{"The launch moves to May."}, {"Ana tells sales"}, "Launch sync"}));

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1U);
    // Parsing the body that arrived checks what the client really sent: system prompt first,
    // transcript second, and the token limit as a number.
    const auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body["max_tokens"], 500);
    EXPECT_EQ(body["messages"][0]["content"], kNotes);
    EXPECT_EQ(body["messages"][1]["content"], "Transcript:\nWe move the launch to May. Ana will tell sales.");
    // One request leaves one receipt.
    EXPECT_EQ(receipts->receipts.size(), 1U);

    // With an HTTP error from the service, the failure must pass through the client and
    // summarize_with to the caller.
    service.answer(cloud::testing::Route::Chat, cloud::testing::FakeService::status(500));
    const auto failed = summarize_with(client, "We move the launch to May.");
    EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace nv::brief::prompt
