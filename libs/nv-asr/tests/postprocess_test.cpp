// Non-speech tags and white space in transcripts.

#include <gtest/gtest.h>

#include <string>

#include "nv/asr/postprocess.hpp"

namespace {

// Runs sample transcripts through the cleaner and compares the whole result, so spacing left
// behind by a dropped tag is checked along with the tag.
TEST(CleanTranscript, DropsListedTagsAndKeepsEverythingElse) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Case and inner padding do not matter, but a tag must close with its own bracket. An outer
    // bracket shields a tag inside it. Unicode spaces collapse too, and an invalid byte passes
    // through.
    const Case cases[] = {
        {"[BLANK_AUDIO]", ""},
        {"Hello [music] world", "Hello world"},
        {"[ Music ] thanks", "thanks"},
        {"(inaudible) [Applause] ok", "ok"},
        {"(laughs) yes", "(laughs) yes"},
        {"[music", "[music"},
        {"[noise)", "[noise)"},
        {"[a [music] b]", "[a [music] b]"},
        {"Thanks.\n\nBye", "Thanks. Bye"},
        {"  \t", ""},
        {"a (no speech) b [background noise] c (Blank Audio)", "a b c"},
        {"keep [sighs] and (sigh)", "keep [sighs] and"},
        {"x [music] (music", "x (music"},
        {"\u00a0caf\u00e9\u2003 [static]\u3000ol\u00e9 ", "caf\u00e9 ol\u00e9"},
        {"bad \xff byte [noise]", "bad \xff byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(nv::asr::clean_transcript(c.in), c.out) << c.in;
}

}  // namespace
