/*
 * Checks replace_spoken_punctuation in two ways: with tables of fixed cases, and by comparing it
 * on generated texts with one regular expression that also covers the blanks and mark before a
 * phrase. The comparison guards the part done by hand, the step back from a phrase, while the test
 * with long runs shows why that part is not left to the pattern.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "regex.hpp"
#include "spoken.hpp"

namespace nv::text {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

TEST(SpokenPunctuation, TurnsPhrasesIntoMarks) {
    // Marks come with their own blank, so "question mark." gives "? " even at the end. In "full
    // stop full stop" the first match has already taken the blank between them, and the second
    // starts where the first ended: ". . ".
    const Case cases[] = {
        {"first point new paragraph second point", "first point\n\nsecond point"},
        {"what time is it question mark.", "what time is it? "},
        {"line one new line line two", "line one\nline two"},
        {"a NewLine b", "a\nb"},
        {"wow exclamation point", "wow! "},
        {"wow Exclamation Mark really", "wow! really"},
        {"the end full stop. next", "the end. next"},
        // One mark and the blanks around it before the phrase go with it, but only one mark.
        {"a, new line b", "a\nb"},
        {"a\t.\tnew line\tb", "a\nb"},
        {"a ,, new line b", "a ,\nb"},
        {"full stop full stop", ". . "},
        {"new line", "\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(replace_spoken_punctuation(c.input), c.expected) << c.input;
}

TEST(SpokenPunctuation, LeavesOtherWordsAlone) {
    // A phrase has to stand as whole words with exactly one blank inside, which rules out "renew
    // line", "new lines" and "full  stop".
    const std::string unchanged[] = {
        "hello comma world", "renew line", "new lines", "the question marks", "newlines", "", "full  stop",
    };
    for (const std::string& text : unchanged) EXPECT_EQ(replace_spoken_punctuation(text), text) << text;
}

TEST(SpokenPunctuation, LongRunsOfBlanksDoNotBacktrack) {
    // A backtracking prefix of blanks, mark, blanks would take minutes over this run.
    const std::string blanks(200'000, ' ');
    const std::string plain = "a" + blanks + "b";
    EXPECT_TRUE(replace_spoken_punctuation(plain) == plain);  // not EXPECT_EQ: no 200 kB on failure
    EXPECT_EQ(replace_spoken_punctuation("a" + blanks + "new line b"), "a\nb");
    // The step back crosses blanks, one full stop and blanks again, then stops at the first full
    // stop, which therefore stays.
    EXPECT_EQ(replace_spoken_punctuation("a." + blanks + "." + blanks + "new line"), "a.\n");
}

TEST(SpokenPunctuation, MatchesWhatTheWholePatternWouldMatch) {
    // The blanks and mark before a phrase are taken by hand; on short texts, where backtracking
    // is cheap, the whole pattern must find exactly the same matches.
    const std::optional<Regex> whole = Regex::compile(
        R"((?i)[ \t]*[,.;]?[ \t]*\b(new paragraph|new line|newline|question mark|exclamation mark|exclamation point|full stop)\b[,.;!?]?[ \t]*)");
    ASSERT_TRUE(whole.has_value());
    // Spells out the marks a second time instead of sharing the tested code's table, so the two
    // have to be kept in step.
    const auto mark = [](std::string_view phrase) -> std::string_view {
        std::string lower(phrase);
        for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        if (lower == "new line" || lower == "newline") return "\n";
        if (lower == "new paragraph") return "\n\n";
        if (lower == "question mark") return "? ";
        if (lower.starts_with("exclamation")) return "! ";
        return ". ";
    };
    // Loose blanks and marks build up prefixes of all shapes, and "x" or "_" can end up right
    // against a phrase, where it must not match.
    static constexpr std::array<std::string_view, 14> kPieces = {
        " ", "\t", ",", ".", ";", "!", "x", "new line", "Full Stop", "question mark", "newline", "new", "é", "_"};
    // A fixed start value makes every run produce the same texts, so a failure can be repeated. It
    // must not be zero: the shifts and xors below would then give zero forever.
    std::uint64_t state = 0x853C49E6748FEA9BULL;
    for (int round = 0; round < 3'000; ++round) {
        std::string text;
        // Between 1 and 12 pieces, chosen from the state the previous round left behind.
        const int pieces = 1 + static_cast<int>(state % 12);
        for (int i = 0; i < pieces; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            text += kPieces[state % kPieces.size()];
        }
        // The group holds the phrase alone; everything else in the match, blanks and marks on both
        // sides, is dropped by not being copied.
        const std::string expected = replace_all(*whole, text, [&](const Match& m, std::string& out) {
            out += mark(std::string_view(text).substr(m.group->start, m.group->end - m.group->start));
        });
        // Stops at the first difference rather than reporting thousands of related ones.
        ASSERT_EQ(replace_spoken_punctuation(text), expected) << text;
    }
}

}  // namespace
}  // namespace nv::text
