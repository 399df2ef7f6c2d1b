/*
 * Checks how shortcut text is parsed into modifiers and one key, and which reason is given when it
 * cannot be.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nv/os/global_shortcuts.hpp"

namespace nv::os {
namespace {

TEST(ParseAccelerator, ReadsModifiersAndOneKey) {
    struct Case {
        std::string text;
        std::string parsed;  // the accelerator's text, or the reason it is none
    };
    // Modifier synonyms collapse and print in a fixed order: Win, Cmd, Meta and Command all become
    // one Super. An empty piece, as between the two pluses of "Control++M", counts as an unknown
    // key.
    const std::vector<Case> cases = {
        {"Control+Shift+M", "Control+Shift+M"},
        {" super + alt + n ", "Alt+Super+N"},
        {"Win+Cmd+Meta+Command+Option+F13", "Alt+Super+F13"},
        {"ctrl+space", "Control+Space"},
        {"Escape", "Esc"},
        {"Control+Shift", "no key besides the modifiers"},
        {"Control+A+B", "more than one key besides the modifiers"},
        {"Control+Foo", "unknown key 'Foo'"},
        {"Control++M", "unknown key ''"},
        {"", "unknown key ''"},
    };
    for (const auto& c : cases) {
        const auto accelerator = parse_accelerator(c.text);
        EXPECT_EQ(accelerator ? accelerator->text() : accelerator.error(), c.parsed) << '"' << c.text << '"';
    }
    // Compares the parsed values themselves, not just their text.
    EXPECT_EQ(parse_accelerator("shift+ctrl+m").value(), parse_accelerator("Control+Shift+M").value());
}

}  // namespace
}  // namespace nv::os
