/*
 * Pins the Markdown summary: dash lines joined by newlines with none at the end, an empty string
 * without key points, and no trace of title or action items.
 */
#include "nv/brief/brief.hpp"

#include <gtest/gtest.h>

namespace nv::brief {
namespace {

TEST(BriefTest, SummaryMarkdownListsKeyPointsOnly) {
    Brief brief;
    EXPECT_EQ(brief.summary_markdown(), "");

    brief.key_points = {"We agreed on the budget.", "Ana owns the launch."};
    brief.action_items = {"Ana books the room"};
    brief.title = "Budget";
    EXPECT_EQ(brief.summary_markdown(), "- We agreed on the budget.\n- Ana owns the launch.");

    brief.key_points = {"Only one."};
    EXPECT_EQ(brief.summary_markdown(), "- Only one.");
}

}  // namespace
}  // namespace nv::brief
