#include <gtest/gtest.h>

#include <string>

#include "spoken.hpp"

namespace nv::text {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

TEST(SpokenPunctuation, TurnsPhrasesIntoMarks) {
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
    const std::string unchanged[] = {
        "hello comma world", "renew line", "new lines", "the question marks", "newlines", "", "full  stop",
    };
    for (const std::string& text : unchanged) EXPECT_EQ(replace_spoken_punctuation(text), text) << text;
}

TEST(SpokenPunctuation, LongRunsOfBlanksDoNotBacktrack) {
    // A backtracking prefix of blanks, mark, blanks would take minutes over this run.
    const std::string blanks(200'000, ' ');
    EXPECT_EQ(replace_spoken_punctuation("a" + blanks + "b"), "a" + blanks + "b");
    EXPECT_EQ(replace_spoken_punctuation("a" + blanks + "new line b"), "a\nb");
    EXPECT_EQ(replace_spoken_punctuation("a." + blanks + "." + blanks + "new line"), "a.\n");
}

}  // namespace
}  // namespace nv::text
