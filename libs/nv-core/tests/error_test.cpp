/*
 * Pins the two texts a CoreError gives, a readable display with a prefix for its kind and a
 * diagnostic with the kind's name and the message quoted and escaped, and checks that Result keeps
 * values and errors apart. The expected texts are compared whole, so a changed word fails here.
 */
#include <gtest/gtest.h>

#include "nv/core/error.hpp"
#include "nv/core/result.hpp"

namespace nv::core {
namespace {

TEST(CoreError, DisplayAndDiagnosticForEveryKind) {
    struct Case {
        CoreError error;
        const char* display;
        const char* diagnostic;
    };
    // The stopped error takes no message, so its display is a fixed sentence and its diagnostic a
    // bare name without brackets.
    const Case cases[] = {
        {CoreError::audio("cannot open microphone: busy"), "microphone problem: cannot open microphone: busy",
         R"(Audio("cannot open microphone: busy"))"},
        {CoreError::model("no file"), "speech model unavailable: no file", R"(Model("no file"))"},
        {CoreError::transcription("x"), "transcription failed: x", R"(Transcription("x"))"},
        {CoreError::insert("x"), "could not insert text: x", R"(Insert("x"))"},
        {CoreError::hotkey("x"), "hotkey problem: x", R"(Hotkey("x"))"},
        {CoreError::store("disk I/O error"), "storage problem: disk I/O error", R"(Store("disk I/O error"))"},
        {CoreError::config("unknown key 'Enter'"), "invalid setting: unknown key 'Enter'",
         R"(Config("unknown key 'Enter'"))"},
        {CoreError::stopped(), "dictation engine is not running", "Stopped"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
    }
}

TEST(CoreError, DiagnosticEscapesTheMessage) {
    // Tab and newline have short escapes, while the control byte 1 is written as a code point in
    // braces.
    EXPECT_EQ(CoreError::audio("a \"quoted\"\tpath\\x\n\x01").diagnostic(),
              R"(Audio("a \"quoted\"\tpath\\x\n\u{1}"))");
    // Well-formed UTF-8 passes unchanged; the lone byte FF, which cannot occur in UTF-8, becomes a
    // hex escape.
    EXPECT_EQ(quote("caf\xC3\xA9 \xFF"), "\"caf\xC3\xA9 \\xff\"");
}

TEST(Result, HoldsValueOrError) {
    Result<int, CoreError> ok = 7;
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 7);
    Result<int, CoreError> bad = fail(CoreError::stopped());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::Stopped);
    EXPECT_EQ(bad.value_or(3), 3);

    Result<void, std::string> done;
    EXPECT_TRUE(done);
    Result<void, std::string> refused = fail(std::string("no"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no");

    // A value and an error of the same type stay apart.
    Result<std::string, std::string> text = std::string("value");
    // fail marks the string as the error; a bare string becomes the value, as in the line above.
    Result<std::string, std::string> message = fail(std::string("error"));
    EXPECT_TRUE(text);
    EXPECT_FALSE(message);
}

}  // namespace
}  // namespace nv::core
