/*
 * Tests the summary that is built by counting words, without a language model. The first tests
 * take its stages one at a time: splitting a transcript into sentences, then picking key points,
 * action items and a title from them. The last ones run the whole chain through summarize.
 * Expected rankings depend on exact word counts and sentence positions, so changing a sample
 * sentence can change which one wins.
 */
#include "nv/brief/extractive.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nv::brief::extractive {
namespace {

using ::testing::ElementsAre;
using Texts = std::vector<std::string>;

// A sentence of `words` words that occur nowhere else ("t3x0 t3x1 ..."), so each scores 1.
std::string unique_sentence(int tag, int words) {
    // The tag keeps sentences from sharing words and the index keeps words within one sentence
    // apart. With five words or more the result also survives the minimum length that sentences()
    // applies.
    std::string out;
    for (int j = 0; j < words; ++j) {
        if (j > 0) out += ' ';
        out += 't';
        out += std::to_string(tag);
        out += 'x';
        out += std::to_string(j);
    }
    return out + ".";
}

// A piece needs five words to be kept: "Yes" and "Please send the report." vanish, while five-word
// pieces stay. Pieces that lost their mark in the split, or had none, get a full stop.
TEST(SentencesTest, SplitsOnMarksAndLineBreaksAndDropsShortPieces) {
    struct Case {
        std::string transcript;
        Texts expected;
    };
    // In "five?!" the first mark of the run decides the ending. In the stray byte case "six.\xFF"
    // does not split, because the mark is followed by the byte and not by white space.
    const std::vector<Case> cases = {
        {"We decided to ship on Friday. Can we ship it by Monday? Yes",
         {"We decided to ship on Friday.", "Can we ship it by Monday?"}},
        {"one two three four five\nsix seven eight nine ten",
         {"one two three four five.", "six seven eight nine ten."}},
        {"one two three four five! six seven eight nine ten?",
         {"one two three four five!", "six seven eight nine ten?"}},
        {"one two three four five?! six seven eight nine ten\n\n\n",
         {"one two three four five?", "six seven eight nine ten."}},
        // An ellipsis or a full-width mark in the delimiter gives a plain full stop.
        {"one two three four five\xE2\x80\xA6 six seven eight nine ten\xEF\xBC\x81 eleven twelve",
         {"one two three four five.", "six seven eight nine ten."}},
        // A piece already closed by a full-width mark keeps it.
        {"  one two three four five\xE3\x80\x82  ", {"one two three four five\xE3\x80\x82"}},
        // Marks without following white space do not split.
        {"version 1.2.3 is out now for everyone", {"version 1.2.3 is out now for everyone."}},
        // Non-breaking spaces count as white space for splitting and for the word count.
        {"one\xC2\xA0two three four five.\xC2\xA0six", {"one\xC2\xA0two three four five."}},
        // A stray byte is carried along but never matched.
        {"one two \xFF three four five. six.\xFF seven eight nine ten",
         {"one two \xFF three four five.", "six.\xFF seven eight nine ten."}},
        {"Please send the report.", {}},
        {"", {}},
        {" \n\t ", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sentences(c.transcript), c.expected) << c.transcript;
    }
}

TEST(KeyPointsTest, FewSentencesComeBackUnscored) {
    // The second sentence has nothing but one-letter words and would score 0, yet it is returned:
    // with no more sentences than requested there is nothing to choose.
    const Texts three = {"Zeta zeta zeta zeta zeta.", "a b c d e.", "Budget budget budget."};
    EXPECT_EQ(key_points(three, 3), three);
    EXPECT_EQ(key_points(three, 5), three);
}

TEST(KeyPointsTest, FrequentWordsWinAndTranscriptOrderIsKept) {
    // Six sentences give 6 / 10 = 0, so the opening bonus reaches index 0 alone. The winners are
    // listed by position in the transcript, not by score.
    const Texts all = {
        unique_sentence(0, 5),
        "The rollout of the rollout plan needs the rollout team.",
        unique_sentence(2, 5),
        unique_sentence(3, 5),
        "Rollout rollout rollout again.",
        unique_sentence(5, 5),
    };
    // "rollout" occurs six times, which outweighs the opening bonus of sentence 0.
    EXPECT_THAT(key_points(all, 2), ElementsAre(all[1], all[4]));
}

TEST(KeyPointsTest, OpeningBonusCoversTheFirstTenthInclusive) {
    // 25 sentences: indices 0..2 get the bonus (2 = 25 / 10). Sentence 3 has one word more,
    // which is less than the bonus is worth but more than any plain sentence.
    Texts all;
    // The scores noted in the next test fit the sum of word counts divided by the square root of
    // the number of words. Five unique words then give 2.24, or 2.68 with the opening factor of
    // 1.2, and the six words of sentence 3 give 2.45, which lies between the two.
    for (int i = 0; i < 25; ++i) all.push_back(unique_sentence(i, i == 3 ? 6 : 5));
    EXPECT_THAT(key_points(all, 3), ElementsAre(all[0], all[1], all[2]));
    EXPECT_THAT(key_points(all, 4), ElementsAre(all[0], all[1], all[2], all[3]));
}

TEST(KeyPointsTest, CuePhraseBonusAppliesOnce) {
    // Twelve sentences put indices 0 and 1 in the opening. Sentence 1 scores 2.68 there, so
    // sentence 6 can only take second place if its cue bonus counts.
    Texts all;
    for (int i = 0; i < 12; ++i) all.push_back(unique_sentence(i, 5));
    all[0] = unique_sentence(0, 6);                            // 6 words, opening bonus: 2.94
    all[6] = "We decided the budget t6x0 t6x1 t6x2.";  // 5 words, two cues: 2.80
    all[8] = unique_sentence(8, 6);                            // 6 words: 2.45
    // This is the check for "once": five words give 2.24, and one cue factor of 1.25 makes 2.80,
    // below 2.94. Applying it for both cues would make 3.49 and put sentence 6 first.
    EXPECT_THAT(key_points(all, 1), ElementsAre(all[0]));
    EXPECT_THAT(key_points(all, 2), ElementsAre(all[0], all[6]));
}

TEST(KeyPointsTest, EqualScoresPreferTheEarlierSentence) {
    Texts all;
    for (int i = 0; i < 20; ++i) all.push_back(unique_sentence(i, 5));
    // Sentences 0..2 share the opening bonus; 5 and 9 tie behind them.
    all[5] = unique_sentence(5, 7);
    // Seven unique words score 2.65, just under the 2.68 of a five-word opening sentence, so the
    // tied pair competes for the fourth place alone.
    all[9] = unique_sentence(9, 7);
    EXPECT_THAT(key_points(all, 4), ElementsAre(all[0], all[1], all[2], all[5]));
    // Sentences without counted words score 0 and come last.
    const Texts empty = {"a b c d e.", "x y z q r.", "is it so or not."};
    EXPECT_THAT(key_points(empty, 1), ElementsAre(empty[0]));
}

TEST(ActionItemsTest, RecognisesTaskSentences) {
    struct Case {
        std::string sentence;
        bool is_task;
    };
    // The negative cases guard the edges of the patterns: "bypass" and "willingly" merely contain
    // "by" and "will", and "Please note" is no request although "Please confirm" is. The last two
    // show that a stray byte between "We" and "will" breaks the phrase, while one after it does no
    // harm.
    const std::vector<Case> cases = {
        {"We need an action item for this.", true},
        {"Todo update the roadmap and wiki.", true},
        {"There is one more to-do on the list.", true},
        {"Remind me to call the bank later.", true},
        {"I will send the notes tonight.", true},
        {"Ana should review the draft today.", true},
        {"They are going to move the servers.", true},
        {"Someone 'll have to water the plants.", true},
        {"Please confirm the room booking today.", true},
        {"KINDLY SEND THE SLIDES TO ME.", true},
        {"We can talk about it by Friday afternoon.", true},
        {"Finish the deck by end of the week.", true},
        {"The quarterly numbers look good overall.", false},
        {"The bypass road is closed this month.", false},
        {"I willingly agree with the new plan.", false},
        {"We'll see how it goes later.", false},
        {"Please note the office is closed.", false},
        {"We \xFF will fix the door.", false},
        {"We will \xFF fix the door.", true},
    };
    for (const Case& c : cases) {
        // One sentence goes in at a time, so the size of the result is a yes or no.
        EXPECT_EQ(action_items({c.sentence}).size(), c.is_task ? 1U : 0U) << c.sentence;
    }
}

TEST(ActionItemsTest, TidiesAndSkipsRepeats) {
    // Full stops and exclamation marks at the end are removed, but a question mark stays. The
    // shouted variant counts as a repeat because the comparison ignores case, outer spaces and the
    // closing mark; the first wording is the one kept.
    EXPECT_THAT(action_items({"let's meet again next week!!", "nothing to see here at all.",
                              "  LET'S MEET AGAIN NEXT WEEK.", "we should all go by bus tomorrow?",
                              "\xC3\x9F" "ig plans are due by tonight."}),
                ElementsAre("Let's meet again next week", "We should all go by bus tomorrow?",
                            "SSig plans are due by tonight"));
}

TEST(ActionItemsTest, StopsAtTenDistinctItems) {
    Texts all;
    for (int i = 0; i < 14; ++i) {
        // Odd numbers fall back to the even one before them, giving 0, 0, 2, 2 up to 12, 12 and
        // thus seven distinct tasks.
        all.push_back("We will finish task " + std::to_string(i % 2 == 1 ? i - 1 : i) + " soon.");
    }
    const Texts items = action_items(all);
    ASSERT_EQ(items.size(), 7U);  // 14 sentences, each said twice
    // The seven tasks from before leave room for three of these twenty: 100, 101 and 102. Repeats
    // must not use up places, or the list would end earlier.
    for (int i = 0; i < 20; ++i) all.push_back("We will finish task " + std::to_string(100 + i) + " soon.");
    const Texts capped = action_items(all);
    ASSERT_EQ(capped.size(), 10U);
    EXPECT_EQ(capped[6], "We will finish task 12 soon");
    EXPECT_EQ(capped[7], "We will finish task 100 soon");
    EXPECT_EQ(capped[9], "We will finish task 102 soon");
}

TEST(TitleTest, MostFrequentTopicWords) {
    struct Case {
        Texts sentences;
        std::optional<std::string> expected;
    };
    // Words need at least two occurrences, which is why the list of single words gives no title.
    // Ties are broken alphabetically: beta, gamma and delta occur twice each, and delta is taken
    // although gamma comes first in the text. Just the first word of the title gets a capital.
    // Literals such as "\xC3\x9C" "bersicht" are split because b is a hex digit and would be read
    // as part of the escape.
    const std::vector<Case> cases = {
        {{"The budget budget budget is tight.", "Budget and release with the timeline.",
          "Timeline for the release and BUDGET."},
         "Budget, release, timeline"},
        // Only the three most frequent; short words and stop words never count.
        {{"Alpha alpha alpha beta beta gamma gamma delta delta.", "the the that that cat cat."},
         "Alpha, beta, delta"},
        {{"Each word here is used once only.", "Nothing repeats across these lines."}, std::nullopt},
        {{}, std::nullopt},
        // The typographic apostrophe separates words; the ASCII one does not.
        {{"They weren\xE2\x80\x99t ready, they weren\xE2\x80\x99t.", "x y z q r."}, "Weren"},
        {{"They weren't ready, they weren't.", "x y z q r."}, "Weren't"},
        // Case is folded the Unicode way and the title takes an upper-case initial.
        {{"\xC3\x9C" "bersicht und \xC3\xBC" "bersicht.", "x y z q r."}, "\xC3\x9C" "bersicht"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(title(c.sentences), c.expected) << ::testing::PrintToString(c.sentences);
    }
}

TEST(SummarizeTest, KeyPointCountFollowsTheSentenceCount) {
    // The count is a whole-number division by eight, held at no more than eight: 31 / 8 = 3, 32 /
    // 8 = 4, 63 / 8 = 7, and 70 sentences stay at 8. With fewer sentences than the minimum, all of
    // them come back.
    for (const auto& [n, k] : std::vector<std::pair<int, std::size_t>>{
             {0, 0}, {2, 2}, {31, 3}, {32, 4}, {63, 7}, {64, 8}, {70, 8}}) {
        std::string transcript;
        for (int i = 0; i < n; ++i) transcript += unique_sentence(i, 5) + " ";
        EXPECT_EQ(summarize(transcript).key_points.size(), k) << n;
    }
}

TEST(SummarizeTest, MeetingTranscript) {
    // Six of the eight lines have five words or more. "Please send the report." has four, so it is
    // dropped before the search for tasks and is missing from the action items too.
    const std::string transcript =
        "Thanks everyone for joining the budget review today.\n"
        "We decided to cut the travel budget by ten percent.\n"
        "Marketing wants more budget for the spring launch campaign.\n"
        "The launch date is still the third of May for now.\n"
        "Ana will send the revised budget sheet by Friday.\n"
        "Yes\n"
        "Please send the report.\n"
        "Let's meet again next week to confirm the launch numbers!";
    const Brief brief = summarize(transcript);
    // "budget" occurs four times and "launch" three, which sets their order.
    EXPECT_EQ(brief.title, "Budget, launch");
    // Six sentences would give 6 / 8 = 0 key points, so three is the lower limit.
    EXPECT_THAT(brief.key_points,
                ElementsAre("Thanks everyone for joining the budget review today.",
                            "We decided to cut the travel budget by ten percent.",
                            "Marketing wants more budget for the spring launch campaign."));
    EXPECT_THAT(brief.action_items,
                ElementsAre("Ana will send the revised budget sheet by Friday",
                            "Let's meet again next week to confirm the launch numbers"));
    // A second run must give an equal result, so the ranking may not depend on anything that
    // varies between calls, such as the order of a hash table.
    EXPECT_EQ(summarize(transcript), brief);
    EXPECT_EQ(summarize("  \n "), Brief{});
}

}  // namespace
}  // namespace nv::brief::extractive
