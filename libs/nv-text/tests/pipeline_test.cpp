/*
 * Runs whole dictations through TextPipeline and compares the final text, so these cases fix how
 * the cleaning steps combine and in which order they act. A pipeline is built from dictionary
 * entries and snippets; language and switches come with each call in a CleanupContext. Most
 * expectations therefore depend on several steps at once, and a change to one step can show up
 * here in cases that seem to be about another.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "nv/text/pipeline.hpp"

namespace nv::text {
namespace {

using core::CleanupContext;
using core::CleanupOptions;
using core::DictionaryEntry;
using core::Snippet;

CleanupContext english() { return {std::string("en"), CleanupOptions{}}; }

struct Case {
    std::string input;
    std::string expected;
};

// The input is added to each failure message, since all cases of a table share this one EXPECT
// line.
void expect_runs(const TextPipeline& pipeline, const CleanupContext& context, const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(pipeline.run(c.input, context), c.expected) << c.input;
}

TEST(Pipeline, EmptyInputStaysEmptyForAnySwitches) {
    const TextPipeline pipeline({}, {});
    // Each bit of the counter drives one switch, so 0 to 15 covers all 16 combinations, with and
    // without a language.
    for (int bits = 0; bits < 16; ++bits) {
        const CleanupOptions options{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
        EXPECT_EQ(pipeline.run("", {std::nullopt, options}), "") << bits;
        EXPECT_EQ(pipeline.run("", {std::string("en"), options}), "") << bits;
    }
}

TEST(Pipeline, CleansDictationWithDefaultSwitches) {
    // One more than the 32 commands carried out per call: the last "scratch that. " stays as
    // words, loses its final blank and gets a capital.
    std::string thirty_three;
    for (int i = 0; i < 33; ++i) thirty_three += "scratch that. ";
    // Spoken marks bring their own blank, as in "! " for "exclamation point"; the final trim takes
    // it off again, which is why "Thanks!" ends without one.
    expect_runs(TextPipeline({}, {}), english(),
                {
                    {"um, so I think uh we should", "So I think we should"},
                    {"hello comma world", "Hello comma world"},
                    {"first point new paragraph second point", "First point\n\nSecond point"},
                    {"what time is it question mark.", "What time is it?"},
                    {"buy milk. buy eggs scratch that", "Buy milk."},
                    {"buy milk. buy eggs. scratch that. call mum", "Buy milk. Call mum"},
                    {"buy milk, buy eggs. scratch that", ""},
                    {"scratch that", ""},
                    {thirty_three, "Scratch that."},
                    {"hello , world ;", "Hello, world"},
                    {"50 %", "50%"},
                    {"a,,, b", "A, b"},
                    {"i'm sure i can", "I'm sure I can"},
                    {"i.e. this", "I.e. this"},
                    {"e.g. apples", "E.g. apples"},
                    {"version 3.5 is out", "Version 3.5 is out"},
                    {"it works. 3 times. ok", "It works. 3 times. Ok"},
                    {"  , um hello there full stop how are you question mark  ", "Hello there. How are you?"},
                    {"dear sam, new line uhm thanks exclamation point", "Dear sam\nThanks!"},
                });
}

TEST(Pipeline, SwitchesTurnStepsOff) {
    const TextPipeline pipeline({}, {});
    // With all four switches off, blanks are still repaired and the ends still trimmed: "um  hello
    // ,world ;" loses a blank, the blank before the comma and the final " ;", but keeps its
    // filler.
    const CleanupContext nothing{std::string("en"), CleanupOptions{false, false, false, false}};
    expect_runs(pipeline, nothing,
                {
                    {"buy eggs scratch that new line", "buy eggs scratch that new line"},
                    {"um  hello ,world ;", "um hello,world"},
                    {"i think. so", "i think. so"},
                });
    // Capitals still come here, yet both the command and the spoken line break stay as words.
    const CleanupContext no_spoken{std::string("en"), CleanupOptions{true, true, false, false}};
    expect_runs(pipeline, no_spoken, {{"buy eggs scratch that new line", "Buy eggs scratch that new line"}});
}

TEST(Pipeline, LoneIDependsOnTheLanguage) {
    // One pipeline serves all three calls, as the language belongs to the call and not to the
    // pipeline.
    const TextPipeline pipeline({}, {});
    const CleanupOptions options;
    EXPECT_EQ(pipeline.run("so i think", {std::string("de"), options}), "So i think");
    EXPECT_EQ(pipeline.run("so i think", {std::string("en"), options}), "So I think");
    EXPECT_EQ(pipeline.run("so i think", {std::nullopt, options}), "So I think");
}

TEST(Pipeline, DictionaryComesBeforeCapitalsAndSnippetsAfter) {
    // "new york" has to be replaced before "york" is: the other way round the text would hold "new
    // Y" and the longer key could no longer match. "acme" is lower-case to show that a dictionary
    // replacement still gets a capital at a sentence start.
    const std::vector<DictionaryEntry> dictionary{
        {"   ", "ignored"},  // no word: no rule, the others still work
        {"jason", "Jayson"},
        {"new york", "NYC"},
        {"york", "Y"},
        {"akme", "acme"},
    };
    // Snippet text goes in as written, even after a full stop: "thanks. sig" gives "Thanks. best,
    // bob", with no capital on "best".
    const std::vector<Snippet> snippets{
        {"my address", "12 Main Street"},
        {"sig", "best, bob"},
        {"\t", "ignored"},
    };
    expect_runs(TextPipeline(dictionary, snippets), english(),
                {
                    {"hi jason.", "Hi Jayson."},
                    {"Jason's", "Jayson's"},
                    {"jasonville", "Jasonville"},
                    {"new\tyork and york", "NYC and Y"},
                    {"akme rocks. so does akme", "Acme rocks. So does acme"},
                    {"send it to my address.", "Send it to 12 Main Street"},
                    {"my address. thanks", "12 Main Street. Thanks"},
                    {"thanks. sig", "Thanks. best, bob"},
                    {"ignored", "Ignored"},
                });
}

TEST(Pipeline, NonAsciiTextPassesThroughIntact) {
    // Keys and capitals work on characters, not bytes: "ありがとう" matches as a word, its replacement
    // "thank you" then gets a capital, and "ß" at a sentence start becomes "SS" without touching
    // the letters after it.
    const std::vector<DictionaryEntry> dictionary{{"naïve", "naive"}, {"ありがとう", "thank you"}};
    expect_runs(TextPipeline(dictionary, {}), english(),
                {
                    {"café crème brûlée. über alles", "Café crème brûlée. Über alles"},
                    {"你好，世界。", "你好，世界。"},
                    {"🎉 party time 🎉 new line ñandú 👍🏽", "🎉 Party time 🎉\nÑandú 👍🏽"},
                    {"so naïve. ありがとう", "So naive. Thank you"},
                    {"Здравствуй мир. как дела question mark", "Здравствуй мир. Как дела?"},
                    {"straße. ßtraße", "Straße. SStraße"},
                });
}

TEST(Pipeline, IllFormedUtf8BecomesReplacementCharacters) {
    const TextPipeline pipeline({}, {});
    // The stray byte gives one replacement character, the cut-off two-byte sequence gives two, one
    // per byte. The repair has to come before the steps that require valid UTF-8.
    EXPECT_EQ(pipeline.run("ok \xff fine \xe2\x82", english()), "Ok \uFFFD fine \uFFFD\uFFFD");
}

TEST(Pipeline, HostileInputFinishes) {
    // Inputs that would make careless patterns backtrack for minutes: long runs of blanks
    // before spoken punctuation, drawn-out fillers, and a long key against a text that
    // almost matches it everywhere.
    std::string long_key;
    // Gives a key of 301 words: 300 times "la", then "end".
    for (int i = 0; i < 300; ++i) long_key += "la ";
    long_key += "end";
    std::string almost;
    for (int i = 0; i < 5'000; ++i) almost += "la ";
    const std::vector<DictionaryEntry> dictionary{{long_key, "X"}};
    const std::vector<Snippet> snippets{{long_key, "Y"}};
    const TextPipeline pipeline(dictionary, snippets);

    // Large texts are compared with EXPECT_TRUE so that a failure does not print them.
    const std::string blanks(100'000, ' ');
    // The spoken line break takes the comma and the whole run of blanks before it; the first run
    // merely shrinks to one blank.
    EXPECT_EQ(pipeline.run("a" + blanks + "b" + blanks + ", new line c", english()), "A b\nC");
    EXPECT_EQ(pipeline.run(std::string(100'000, '\t') + "um", english()), "");
    // Builds "u", 100,000 times "h", then "m ok". A filler drawn out this far is expected to stay,
    // so only the first letter changes.
    std::string drawn_out(100'000, 'h');
    drawn_out.insert(0, "u");
    drawn_out.append("m ok");
    std::string drawn_out_capital = drawn_out;
    drawn_out_capital[0] = 'U';
    EXPECT_TRUE(pipeline.run(drawn_out, english()) == drawn_out_capital);
    // Drops the final blank, which the trim removes, so the expected text ends in "la".
    std::string almost_capital = almost.substr(0, almost.size() - 1);
    almost_capital[0] = 'L';
    EXPECT_TRUE(pipeline.run(almost, english()) == almost_capital);
    // The leftmost match is the one that begins 300 words before the end.
    std::string replaced = almost_capital.substr(0, 4'700 * 3);
    // Each "la " takes three bytes, so 4,700 * 3 = 14,100 bytes stay in front and "X" stands for
    // the last 300 words and "end". The snippet with the same key finds nothing left to replace.
    replaced += "X";
    EXPECT_TRUE(pipeline.run(almost + "end", english()) == replaced);
}

}  // namespace
}  // namespace nv::text
