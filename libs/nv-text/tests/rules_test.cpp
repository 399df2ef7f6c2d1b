/*
 * Tests a rule in two stages: first the pattern text made from a key, then the effect of the built
 * rule on a text. Most cases go through expect_cases, which builds a fresh rule per row, so rows
 * do not influence each other.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rules.hpp"

namespace nv::text {
namespace {

TEST(Rules, KeysBecomeLiteralWordPatterns) {
    EXPECT_EQ(key_pattern("jason"), "(?i)jason");
    EXPECT_EQ(key_pattern("  new \t york\n"), R"((?i)new\s+york)");
    EXPECT_EQ(key_pattern("c++ (beta)?"), R"((?i)c\+\+\s+\(beta\)\?)");
    EXPECT_EQ(key_pattern("\\E.*$"), R"((?i)\\E\.\*\$)");
    // U+3000 and, below, U+00A0 count as white space when a key is split, so such keys have no
    // word and make no rule.
    EXPECT_EQ(key_pattern("  \t\u3000 "), "");
    EXPECT_FALSE(Rule::build(" \u00A0 ", "x").has_value());
    EXPECT_FALSE(Rule::build("", "x").has_value());
}

struct Case {
    std::string key;
    std::string replacement;
    bool snippet;  // drops a trailing run of marks at the end of the text
    std::string input;
    std::string expected;
};

// Builds each case's rule, applies it to the input and compares with what is expected.
template <std::size_t N>
void expect_cases(const Case (&cases)[N]) {
    for (const Case& c : cases) {
        const std::optional<Rule> rule = Rule::build(c.key, c.replacement);
        // A fatal failure leaves only this helper, so the remaining rows are skipped; without it
        // the dereference below would hit an empty optional.
        ASSERT_TRUE(rule.has_value()) << c.key;
        // apply() edits its argument in place, hence the copy of the const input.
        std::string text = c.input;
        rule->apply(text, c.snippet);
        EXPECT_EQ(text, c.expected) << c.key << " in " << c.input;
    }
}

TEST(Rules, ReplaceWholeMatchesOnly) {
    // Letters of any script, digits and "_" count as word characters, so "cat_x", "2cat" and the
    // "東京" right after "在" stay. Apostrophes, emoji and punctuation do not, so "Jason's" becomes
    // "Jayson's".
    const Case cases[] = {
        {"jason", "Jayson", false, "hi jason.", "hi Jayson."},
        {"jason", "Jayson", false, "Jason's", "Jayson's"},
        {"jason", "Jayson", false, "jasonville JASON", "jasonville Jayson"},
        {"cat", "dog", false, "concatenate cat", "concatenate dog"},
        {"cat", "dog", false, "catcat cat_x cat", "catcat cat_x dog"},
        {"cat", "dog", false, "cat2 2cat cat", "cat2 2cat dog"},
        {"new york", "New York", false, "new  york and NEW\tYORK and new\nyork", "New York and New York and New York"},
        {"new york", "New York", false, "newyork", "newyork"},
        {"café", "Cafe", false, "cafés un CAFÉ.", "cafés un Cafe."},
        {"東京", "Tokyo", false, "我在東京 東京!", "我在東京 Tokyo!"},
        {"jason", "Jayson", false, "👍 jason 👍", "👍 Jayson 👍"},
        // The replacement goes in as written: no group references.
        {"price", "$1 \\0 $& ${x}", false, "the price", "the $1 \\0 $& ${x}"},
    };
    expect_cases(cases);
}

TEST(Rules, KeysFullOfRegexMetacharactersMatchLiterally) {
    // Several rows would change the wrong text if the key were read as a pattern: "c+" would match
    // "cc", ".*" the whole input, and "a|b" the single letters.
    const Case cases[] = {
        {"c++ (beta)?", "C++ Beta", false, "try c++ (beta)? now", "try C++ Beta now"},
        {"c++ (beta)?", "C++ Beta", false, "try cc (beta now", "try cc (beta now"},
        {"c+", "X", false, "cc c+", "cc X"},
        {".*", "ANY", false, "anything .* goes", "anything ANY goes"},
        {"a|b", "X", false, "a b a|b", "a b X"},
        {"[x] ^$ \\d{2}", "Y", false, "[x] ^$ \\d{2} and x 12", "Y and x 12"},
        {"\\Q(\\E", "Z", false, "\\Q(\\E (", "Z ("},
        {"(?i)", "W", false, "(?i) i", "W i"},
    };
    expect_cases(cases);
}

TEST(Rules, SnippetsDropTheMarksThatEndTheText) {
    // What follows the marks decides: in "my address, my address:" the comma stays because words
    // come after it, while the colon goes. White space after a dropped run is kept, as in "12 Main
    // Street \n".
    const Case cases[] = {
        {"my address", "12 Main Street", true, "send it to my address.", "send it to 12 Main Street"},
        {"my address", "12 Main Street", true, "my address. thanks", "12 Main Street. thanks"},
        {"my address", "12 Main Street", true, "my address?! \n", "12 Main Street \n"},
        {"my address", "12 Main Street", true, "my address, my address:", "12 Main Street, 12 Main Street"},
        {"my address", "12 Main Street", false, "send it to my address.", "send it to 12 Main Street."},
    };
    expect_cases(cases);
}

TEST(Rules, AKeyTooLargeToCompileMakesNoRule) {
    std::string key;
    // 40,000 words of five bytes each make a key of 200,000 bytes, and its pattern is longer
    // still, as "\s+" replaces each blank between words.
    for (int i = 0; i < 40'000; ++i) key += "word ";
    EXPECT_FALSE(Rule::build(key, "x").has_value());
}

}  // namespace
}  // namespace nv::text
