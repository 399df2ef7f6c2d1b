/*
 * Checks the two spacing functions separately, which matters because they disagree on what a blank
 * is: fix_spacing knows only space and tab, trim_edges removes any white space.
 */
#include <gtest/gtest.h>

#include <string>

#include "spacing.hpp"

namespace nv::text {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

TEST(Spacing, RepairsBlanksAndCommas) {
    const Case cases[] = {
        {"a  \t b", "a b"},
        {"hello , world ;", "hello, world;"},
        {"50 %", "50%"},
        {"(x ) [y\t]", "(x) [y]"},
        {"really  ?  ! yes :", "really?! yes:"},
        {"a,,,b", "a,b"},
        {"a , , b", "a, b"},
        {"one \t\n  two\n\n three", "one\ntwo\n\nthree"},
        {"\u00A0kept\u3000as is\u00A0.", "\u00A0kept\u3000as is\u00A0."},
    };
    for (const Case& c : cases) EXPECT_EQ(fix_spacing(c.input), c.expected) << c.input;
}

TEST(Spacing, TrimsWhiteSpaceCommasAndSemicolonsAtTheEnds) {
    // Marks inside the text stay; a text of nothing but edge characters becomes empty.
    const Case cases[] = {
        {" , hello ; ", "hello"},
        {"...hi!", "...hi!"},
        {"\u3000text\u00A0\n", "text"},
        {",;, ;", ""},
        {"", ""},
        {"a, b; c", "a, b; c"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_edges(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace nv::text
