/*
 * Shows that a filler goes together with the comma and white space after it, leaving one blank,
 * while the blank before it stays: "think uh we" keeps two blanks for a later spacing repair.
 */
#include <gtest/gtest.h>

#include <string>

#include "fillers.hpp"

namespace nv::text {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

TEST(Fillers, EachFillerBecomesOneBlank) {
    const Case cases[] = {
        {"um, so I think uh we should", " so I think  we should"},
        {"ummm hmmmm uhhh yes", "   yes"},
        {"UHM erm er mmmm", "    "},
        {"say um", "say  "},
        {"um\nnext", " next"},
        {"well uh, ok", "well  ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(remove_fillers(c.input), c.expected) << c.input;
}

TEST(Fillers, OtherWordsStay) {
    // "hm" and "mm" are too short; a hyphen or full stop right after a filler also keeps it.
    const std::string unchanged[] = {"umbrella", "err", "hm", "mm", "summary", "her", "um-hm", "uh.", ""};
    for (const std::string& text : unchanged) EXPECT_EQ(remove_fillers(text), text) << text;
}

}  // namespace
}  // namespace nv::text
