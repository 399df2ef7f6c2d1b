/*
 * Checks that nesting_depth reports the deepest level of open brackets outside strings, even in
 * text that is not valid JSON.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "nv/core/json_text.hpp"

namespace nv::core::json_text {
namespace {

TEST(NestingDepth, CountsContainersOutsideStrings) {
    // Unmatched closers do not count below zero, so ]]][ still reaches 1; an escaped backslash
    // does not hide the closing quote after it.
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"5", 0},
        {"\"[[[\"", 0},
        {"[]", 1},
        {R"({"a":[1,{"b":[]}]})", 4},
        {R"(["]\"[", ["x"]])", 2},
        {R"(["\\", [[]]])", 3},
        {"]]][", 1},
        {"[[[", 3},
        {std::string(30000, '[') + std::string(30000, ']'), 30000},
    };
    for (const auto& [text, depth] : cases) EXPECT_EQ(nesting_depth(text), depth) << text.substr(0, 40);
}

}  // namespace
}  // namespace nv::core::json_text
