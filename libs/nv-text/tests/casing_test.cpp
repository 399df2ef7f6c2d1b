/*
 * Compares whole strings to pin down two separate kinds of capital, the lone "i" and the first
 * letter of a sentence, and which languages get the former.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "casing.hpp"

namespace nv::text {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

TEST(Casing, LoneIBecomesCapital) {
    // A dot after "i" is fine at the end of "so i.", but a letter right after that dot marks an
    // abbreviation such as "i.e", which stays.
    const Case cases[] = {
        {"i'm sure i can", "I'm sure I can"},
        {"i.e. this", "i.e. this"},
        {"i.e this", "i.e this"},
        {"so i.", "so I."},
        {"I think i", "I think I"},
        {"hi is ii", "hi is ii"},
        {"ï i", "ï I"},
    };
    for (const Case& c : cases) EXPECT_EQ(capitalize_lone_i(c.input), c.expected) << c.input;
}

TEST(Casing, LoneIOnlyForEnglishOrNoLanguage) {
    EXPECT_TRUE(capitalizes_lone_i(std::nullopt));
    EXPECT_TRUE(capitalizes_lone_i("en"));
    EXPECT_TRUE(capitalizes_lone_i("en-gb"));
    EXPECT_FALSE(capitalizes_lone_i("de"));
    // An empty language differs from no language at all: it counts as one that is not English.
    EXPECT_FALSE(capitalizes_lone_i(""));
}

TEST(Casing, SentenceStartsGetCapitals) {
    // A digit uses up the sentence start, so "3 times" stays lower-case, whereas an emoji passes
    // it on. "ß" turns into two letters, so the output can have more characters than the input.
    const Case cases[] = {
        {"", ""},
        {"hello. world", "Hello. World"},
        {"why? no! yes", "Why? No! Yes"},
        {"one\ntwo", "One\nTwo"},
        {"version 3.5 is out", "Version 3.5 is out"},
        {"it works. 3 times. ok", "It works. 3 times. Ok"},
        {"e.g. apples", "E.g. apples"},
        {"I.e. this", "I.e. this"},
        {"see e.G. this. and", "See e.G. this. And"},
        {"end.", "End."},
        // Quotes and brackets carry the capital to the first letter.
        {"\"quoted. \"next (one)", "\"Quoted. \"Next (one)"},
        {"émile. über", "Émile. Über"},
        {"ßa", "SSa"},
        {"日本語. ok", "日本語. Ok"},
        {"🎉 party. 😀 time", "🎉 Party. 😀 Time"},
    };
    for (const Case& c : cases) EXPECT_EQ(capitalize_sentences(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace nv::text
