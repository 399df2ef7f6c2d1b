/*
 * Exercises the note commands from their JSON arguments down to the fixture's store and back. Each
 * test gets a fixture of its own, creates notes through the commands and reads them back the same
 * way, so a check covers argument parsing, storage and the reply together. Helpers parse replies
 * that should succeed; where a refusal or the exact order of keys matters, the tests call the
 * fixture directly and compare raw text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "state_fixture.hpp"

namespace nv::app::commands {
namespace {

using testing::StateFixture;

// Gives success and refusal one textual form, so the table of refusals below can compare whole
// replies.
std::string reply_text(const os::CommandReply& reply) { return reply ? "ok " + reply.value() : reply.error(); }

class Notes : public ::testing::Test {
protected:
    nlohmann::json call(const std::string& name, const nlohmann::json& args) {
        // An unexpected error is recorded with the command's name and gives back a null value,
        // since there is no reply to parse.
        const auto reply = fixture.call(name, args.dump());
        EXPECT_TRUE(reply) << name << ": " << reply.error();
        return reply ? nlohmann::json::parse(reply.value()) : nlohmann::json();
    }

    std::int64_t create(const std::string& title, const std::string& body) {
        return call("create_note", {{"title", title}, {"body", body}})["id"];
    }

    std::vector<std::string> bodies_of_versions(std::int64_t id) {
        std::vector<std::string> bodies;
        // Keeps the order of the reply, which the tests rely on: newest version first.
        for (const auto& version : call("note_versions", {{"id", id}})) bodies.push_back(version["body"]);
        return bodies;
    }

    std::vector<std::string> titles(const nlohmann::json& notes) {
        std::vector<std::string> found;
        for (const auto& note : notes) found.push_back(note["title"]);
        return found;
    }

    StateFixture fixture;
};

TEST_F(Notes, CreateWithoutArgumentsListAndSearch) {
    const auto empty = nlohmann::ordered_json::parse(fixture.call("create_note").value());
    // The id and the times cannot be known in advance, so they are copied from the reply. What is
    // really checked is the order of the keys, the empty texts and that the three values are
    // integers.
    EXPECT_EQ(empty.dump(), fmt::format(R"({{"id":{},"title":"","body":"","created_at":{},"updated_at":{}}})",
                                        empty["id"].get<std::int64_t>(), empty["created_at"].get<std::int64_t>(),
                                        empty["updated_at"].get<std::int64_t>()));
    // Blanks around a title are trimmed, and a null body counts as one left out.
    EXPECT_EQ(call("create_note", {{"title", "  Plans  "}, {"body", nullptr}})["title"], "Plans");
    create("Groceries", "apples, a plan B");
    create("Trip", "planet earth");

    EXPECT_EQ(call("list_notes", nlohmann::json::object()).size(), 4u);
    EXPECT_EQ(call("list_notes", {{"query", nullptr}}).size(), 4u);
    // A query of nothing but blanks filters nothing, like null or no query: all four notes come
    // back, including the untitled one.
    EXPECT_EQ(call("list_notes", {{"query", " \t"}}).size(), 4u);
    // Titles and bodies are both searched, without regard to case: "planet", "a plan B" and
    // "Plans" match. The newest note comes first.
    EXPECT_EQ(titles(call("list_notes", {{"query", "plan"}})),
              (std::vector<std::string>{"Trip", "Groceries", "Plans"}));
    // The blank at the end of a query counts. "a plan B" contains "plan ", while "Plans" and
    // "planet" go on with another letter.
    EXPECT_EQ(titles(call("list_notes", {{"query", "plan "}})), std::vector<std::string>{"Groceries"});
}

TEST_F(Notes, SavesKeepEarlierBodiesAsVersionsAndAnyCanComeBack) {
    const auto id = create("Draft", "");
    // An empty body never becomes a version; an unchanged one adds none.
    EXPECT_EQ(call("update_note", {{"id", id}, {"title", " Draft 1 "}, {"body", "first"}})["title"], "Draft 1");
    EXPECT_EQ(call("update_note", {{"id", id}, {"title", "Draft 1"}, {"body", "first"}})["body"], "first");
    EXPECT_TRUE(bodies_of_versions(id).empty());
    call("update_note", {{"id", id}, {"title", "Draft 1"}, {"body", "second"}});
    call("update_note", {{"id", id}, {"title", "Draft 1"}, {"body", "third"}});
    // A save stores the body it replaces, so the current "third" is not listed.
    EXPECT_EQ(bodies_of_versions(id), (std::vector<std::string>{"second", "first"}));

    const auto versions =
        nlohmann::ordered_json::parse(fixture.call("note_versions", fmt::format(R"({{"id":{}}})", id)).value());
    // Index 1 is "first", the older of the two, and its id is what the restore below uses.
    EXPECT_EQ(versions[1].dump(), fmt::format(R"({{"id":{},"note_id":{},"body":"first","created_at":{}}})",
                                              versions[1]["id"].get<std::int64_t>(), id,
                                              versions[1]["created_at"].get<std::int64_t>()));

    // Bringing back "first" keeps "third" as a version; the restored version stays listed.
    const auto restored = call("restore_note_version", {{"versionId", versions[1]["id"]}});
    EXPECT_EQ(restored["body"], "first");
    EXPECT_EQ(restored["title"], "Draft 1");
    // A restore works like a save: the replaced body goes on top and the title stays as it is.
    EXPECT_EQ(bodies_of_versions(id), (std::vector<std::string>{"third", "second", "first"}));
    // Restoring the body the note already has adds nothing.
    call("restore_note_version", {{"versionId", versions[1]["id"]}});
    EXPECT_EQ(bodies_of_versions(id).size(), 3u);

    // A note keeps its newest fifty versions.
    for (int i = 0; i < 60; ++i) {
        // Each save pushes out the body before it: v0 stores "first", v1 stores v0, and v59 stores
        // v58 while staying the current body itself.
        call("update_note", {{"id", id}, {"title", "Draft 1"}, {"body", fmt::format("v{}", i)}});
    }
    const auto kept = bodies_of_versions(id);
    ASSERT_EQ(kept.size(), 50u);
    // From v58 down to v9 makes exactly 50, so the oldest versions are the ones dropped, "first"
    // among them.
    EXPECT_EQ(kept.front(), "v58");
    EXPECT_EQ(kept.back(), "v9");
}

TEST_F(Notes, DeleteAndTheStoresRefusals) {
    const auto id = create("Gone soon", "body");
    call("update_note", {{"id", id}, {"title", "Gone soon"}, {"body", "new body"}});
    // Fetched while the note still exists, to show later that a version cannot be restored once
    // its note is gone.
    const std::int64_t version = call("note_versions", {{"id", id}})[0]["id"];
    EXPECT_EQ(reply_text(fixture.call("delete_note", fmt::format(R"({{"id":{}}})", id))), "ok null");
    // Deleting a note that is already gone succeeds as well, so a repeated request does no harm.
    EXPECT_EQ(reply_text(fixture.call("delete_note", fmt::format(R"({{"id":{}}})", id))), "ok null");
    EXPECT_EQ(reply_text(fixture.call("note_versions", fmt::format(R"({{"id":{}}})", id))), "ok []");

    struct Case {
        std::string command;
        std::string args;
        std::string reply;
    };
    // Arguments are checked before the store is asked: note 77 does not exist, yet a missing body
    // or an id given as text is reported as an argument error. Only complete, well-typed arguments
    // reach a "storage problem".
    const std::vector<Case> cases = {
        {"update_note", R"({"id": 77, "title": "x", "body": "y"})", "storage problem: note 77 does not exist"},
        {"restore_note_version", fmt::format(R"({{"versionId": {}}})", version),
         "storage problem: Query returned no rows"},
        {"update_note", R"({"id": 77, "title": "x"})",
         "invalid args `body` for command `update_note`: command update_note missing required key body"},
        {"update_note", R"({"id": "77", "title": "x", "body": "y"})",
         "invalid args `id` for command `update_note`: invalid type: string \"77\", expected i64"},
        {"create_note", R"({"title": 5})",
         "invalid args `title` for command `create_note`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(reply_text(fixture.call(c.command, c.args)), c.reply) << c.args;
    // The refused create_note left no note behind, and the failed updates did not create number
    // 77.
    EXPECT_EQ(fixture.call("list_notes").value(), "[]");
}

}  // namespace
}  // namespace nv::app::commands
