/*
 * Pins down the limits of the Regex wrapper: a search that runs too long counts as no match and is
 * logged, and a pattern that is refused gives an empty optional.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "nv/core/log.hpp"
#include "regex.hpp"

namespace nv::text {
namespace {

TEST(Regex, RunawaySearchGivesUpAndIsLogged) {
    // Nested repetition against a near miss: exponential work without a limit.
    const std::optional<Regex> runaway = Regex::compile("(a+)+$");
    ASSERT_TRUE(runaway.has_value());
    // The final "b" rules out a match, but only after every way of splitting the 64 letters
    // between the two repetitions.
    const std::string subject = std::string(64, 'a') + "b";

    core::LogCapture capture;
    EXPECT_FALSE(runaway->find(subject, 0).has_value());
    EXPECT_EQ(capture.count("text search gave up"), 1u);

    // Giving up leaves the object usable, and an ordinary match logs nothing, so the count stays
    // at 1.
    EXPECT_TRUE(runaway->find("aaa", 0).has_value());
    EXPECT_EQ(capture.count("text search gave up"), 1u);
}

TEST(Regex, DollarMatchesOnlyAtTheVeryEnd) {
    const Regex end = builtin_regex("x$");
    EXPECT_FALSE(end.find("x\n", 0).has_value());
    const std::optional<Match> match = end.find("ax", 0);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->whole.start, 1u);
}

TEST(Regex, PatternsThatDoNotCompileGiveNothing) {
    EXPECT_FALSE(Regex::compile("(unclosed").has_value());
    // In PCRE syntax \C takes a single code unit and could split a UTF-8 character.
    EXPECT_FALSE(Regex::compile("\\C").has_value());
}

}  // namespace
}  // namespace nv::text
