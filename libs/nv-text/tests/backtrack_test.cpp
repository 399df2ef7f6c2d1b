/*
 * Feeds dictated sentences to carry_out_scratch_that and compares the whole string that comes
 * back. The three tests cover what a command takes away, which near misses stay as words, and
 * where the number of commands carried out in one call ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "backtrack.hpp"

namespace nv::text {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

TEST(ScratchThat, DropsTheSentenceBeingSpoken) {
    // A comma does not end a sentence, so "buy milk, buy eggs." goes as a whole, while "!", "?"
    // and a line break do hold the deletion back.
    const Case cases[] = {
        {"buy milk. buy eggs scratch that", "buy milk."},
        // The full stop right before the command closes the sentence that is taken back.
        {"buy milk. buy eggs. scratch that. call mum", "buy milk. call mum"},
        {"buy milk, buy eggs. scratch that", ""},
        {"scratch that", ""},
        {"Delete THAT!?", ""},
        {"one! two? three scratch that", "one! two?"},
        {"first line\nsecond words scratch that", "first line"},
        {"one. two scratch that.  \t", "one."},
        {"one. two scratch that. three scratch that", "one."},
        {"one. two delete that... three", "one. three"},
        {"no sentence end scratch that.  then more", "then more"},
    };
    for (const Case& c : cases) EXPECT_EQ(carry_out_scratch_that(c.input), c.expected) << c.input;
}

TEST(ScratchThat, OnlyAWholeCommandAtAnEndCounts) {
    const std::string unchanged[] = {
        "scratch that itch",
        "rescratch that",
        "scratch thatch.",
        "scratch  that",
        "one. scratch that, then",
        "",
    };
    for (const std::string& text : unchanged) EXPECT_EQ(carry_out_scratch_that(text), text) << text;
}

TEST(ScratchThat, CarriesOutAtMostThirtyTwoCommands) {
    // Each command has nothing before it to delete, so 32 of them leave an empty string; of 33,
    // exactly one stays, with its full stop and blank.
    std::string text;
    for (int i = 0; i < 32; ++i) text += "scratch that. ";
    EXPECT_EQ(carry_out_scratch_that(text), "");
    EXPECT_EQ(carry_out_scratch_that(text + "scratch that. "), "scratch that. ");
}

}  // namespace
}  // namespace nv::text
