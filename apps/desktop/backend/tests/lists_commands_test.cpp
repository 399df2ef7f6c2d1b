/*
 * Drives the dictionary, snippet and history commands by name with JSON arguments, as a caller
 * outside the backend would, and compares the exact reply or error text. The dictionary and
 * snippet tests also dictate a fixed phrase, to see whether a stored change reaches the rules in
 * force and the hints in the cloud plan. Storage failures are provoked by dropping a table from
 * the fixture's database through a second connection.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "state_fixture.hpp"

namespace nv::app::commands {
namespace {

using testing::StateFixture;

// The "ok " prefix keeps a successful reply from being mistaken for an error with the same text,
// so one string comparison covers both outcomes.
std::string reply_text(const os::CommandReply& reply) { return reply ? "ok " + reply.value() : reply.error(); }

// Returns a copy made inside the read callback, so the caller holds no reference into the shared
// plan.
std::vector<std::string> hints(const StateFixture& fixture) {
    return fixture.state->plan->read([](const cloud::Plan& plan) { return plan.hints; });
}

// Returns void because the ASSERT macros need it; a failed one leaves only this helper, and the
// calling test goes on. The unique_ptr closes the connection even when the DROP fails.
void drop_table(const std::filesystem::path& db, const char* table) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(raw, fmt::format("DROP TABLE {}", table).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
}

core::Settings with_hints() {
    core::Settings settings;
    settings.cloud.send_dictionary_hints = true;
    return settings;
}

TEST(DictionaryAndSnippets, AChangeReachesTheNextDictationAndTheOnlineHints) {
    // The heard text stays the same throughout, so each difference in the dictated result comes
    // from the list change just before it.
    StateFixture fixture({.settings = with_hints(), .heard = "deploy to kube and sign off"});
    EXPECT_EQ(fixture.dictate(), "Deploy to kube and sign off");

    EXPECT_EQ(reply_text(fixture.call("upsert_dictionary", R"({"entry": {"heard": "kube", "written": "Kubernetes"}})")),
              R"(ok [{"heard":"kube","written":"Kubernetes"}])");
    EXPECT_EQ(fixture.dictate(), "Deploy to Kubernetes and sign off");
    EXPECT_EQ(hints(fixture), std::vector<std::string>{"Kubernetes"});

    // A snippet may come as a [trigger, body] array as well as an object; the reply uses named
    // fields either way.
    EXPECT_EQ(reply_text(fixture.call("upsert_snippet", R"({"snippet": ["sign off", "Best, Ana"]})")),
              R"(ok [{"trigger":"sign off","body":"Best, Ana"}])");
    EXPECT_EQ(fixture.dictate(), "Deploy to Kubernetes and Best, Ana");

    // Removal matches the stored key trimmed and without regard to case.
    EXPECT_EQ(reply_text(fixture.call("remove_dictionary", R"({"heard": " KUBE "})")), "ok []");
    EXPECT_EQ(fixture.dictate(), "Deploy to kube and Best, Ana");
    // The hint goes when its dictionary entry goes.
    EXPECT_TRUE(hints(fixture).empty());
    EXPECT_EQ(reply_text(fixture.call("remove_snippet", R"({"trigger": "Sign Off"})")), "ok []");
    EXPECT_EQ(fixture.dictate(), "Deploy to kube and sign off");
}

// Unknown fields such as "extra" are ignored, and every upsert replies with the full list, not
// just the changed entry.
TEST(DictionaryAndSnippets, UpsertsReplyTheWholeListAsTheStoreKeepsIt) {
    StateFixture fixture;
    const auto upsert = [&](const nlohmann::json& entry) {
        return reply_text(fixture.call("upsert_dictionary", nlohmann::json{{"entry", entry}}.dump()));
    };
    ASSERT_TRUE(fixture.call("upsert_dictionary", R"({"entry": {"heard": "team", "written": "Team"}})"));
    // The heard phrase is stored trimmed, as "crew", while the written text keeps its spaces, as "
    // Crew ".
    ASSERT_TRUE(fixture.call("upsert_dictionary", R"({"entry": {"heard": "  crew  ", "written": " Crew "}})"));
    // Same key in other letters: the entry keeps its place and spelling, takes the new text.
    EXPECT_EQ(upsert({{"heard", "TEAM"}, {"written", "TEAM!"}, {"extra", 1}}),
              R"(ok [{"heard":"team","written":"TEAM!"},{"heard":"crew","written":" Crew "}])");
    // Removing a key that is not there is no error: the reply is the unchanged list.
    EXPECT_EQ(reply_text(fixture.call("remove_dictionary", R"({"heard": "nobody"})")),
              R"(ok [{"heard":"team","written":"TEAM!"},{"heard":"crew","written":" Crew "}])");
    EXPECT_EQ(reply_text(fixture.call("get_snippets")), "ok []");
    EXPECT_EQ(reply_text(fixture.call("remove_snippet", R"({"trigger": "nothing"})")), "ok []");
}

TEST(DictionaryAndSnippets, BlankTextsAndBadRecordsAreRefusedAndNothingIsStored) {
    StateFixture fixture;
    struct Case {
        std::string command;
        std::string args;
        std::string reply;
    };
    // Blank includes Unicode spaces such as U+3000 and U+00A0, not just ASCII ones. The key is
    // checked before the text, so a snippet with both blank reports the trigger. Malformed records
    // fail while the arguments are read, with an error naming the argument and the command.
    const std::vector<Case> cases = {
        {"upsert_dictionary", R"({"entry": {"heard": "  ", "written": "x"}})", "the heard phrase cannot be empty"},
        {"upsert_dictionary", R"({"entry": {"heard": "\u3000\t", "written": "x"}})",
         "the heard phrase cannot be empty"},
        {"upsert_dictionary", R"({"entry": {"heard": "team", "written": ""}})", "the spelling cannot be empty"},
        {"upsert_dictionary", R"({"entry": {"heard": "team", "written": "\u00a0"}})", "the spelling cannot be empty"},
        {"upsert_snippet", R"({"snippet": {"trigger": " ", "body": " "}})", "the trigger phrase cannot be empty"},
        {"upsert_snippet", R"({"snippet": {"trigger": "sig", "body": "\n"}})", "the snippet text cannot be empty"},
        {"upsert_dictionary", R"({"entry": {"heard": "team"}})",
         "invalid args `entry` for command `upsert_dictionary`: missing field `written`"},
        {"upsert_dictionary", R"({"entry": {"written": "x"}})",
         "invalid args `entry` for command `upsert_dictionary`: missing field `heard`"},
        {"upsert_snippet", R"({"snippet": ["sig"]})",
         "invalid args `snippet` for command `upsert_snippet`: invalid length 1, expected struct Snippet with 2 "
         "elements"},
        {"upsert_snippet", R"({"snippet": 3})",
         "invalid args `snippet` for command `upsert_snippet`: invalid type: integer `3`, expected struct Snippet"},
        {"remove_dictionary", R"({"heard": 3})",
         "invalid args `heard` for command `remove_dictionary`: invalid type: integer `3`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(reply_text(fixture.call(c.command, c.args)), c.reply) << c.args;
    EXPECT_EQ(fixture.call("get_dictionary").value(), "[]");
    EXPECT_EQ(fixture.call("get_snippets").value(), "[]");
}

TEST(DictionaryAndSnippets, AFailedRebuildKeepsTheRulesInForceAndSaysWhy) {
    StateFixture fixture({.heard = "deploy to kube"});
    ASSERT_TRUE(fixture.call("upsert_dictionary", R"({"entry": {"heard": "kube", "written": "K8s"}})"));
    // The upsert writes the dictionary first and then rebuilds the rules, which also reads the
    // snippets. Without that table the write succeeds and the rebuild fails.
    drop_table(fixture.state->db_path, "snippets");
    EXPECT_EQ(reply_text(fixture.call("upsert_dictionary", R"({"entry": {"heard": "kube", "written": "Kubernetes"}})")),
              "storage problem: no such table: snippets");
    // Stored, but dictation goes on with the rules it had.
    EXPECT_EQ(fixture.state->store->dictionary().value().at(0).written, "Kubernetes");
    EXPECT_EQ(fixture.dictate(), "Deploy to K8s");
}

// Fills the history with 1204 rows, more than the largest page of 1000, so that the cap shows. Ids
// follow insertion order: "dictation 1" is 1, "100% sure" is 1203 and "100 percent", the newest,
// is 1204. The tests rely on these numbers, so adding or reordering rows here changes their
// expectations.
class History : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 1; i <= 1200; ++i) add(fmt::format("dictation {}", i));
        add("plan ahead");
        add("a plan");
        add("100% sure");
        add("100 percent");
    }

    void add(std::string text) { ASSERT_TRUE(fixture.state->store->add_history({std::move(text), 1500, "m"})); }

    // Keeps the reply's order, so comparisons also check that the newest row comes first.
    std::vector<std::string> texts(const std::string& args) {
        std::vector<std::string> found;
        for (const auto& row : nlohmann::json::parse(fixture.call("get_history", args).value())) {
            found.push_back(row["text"]);
        }
        return found;
    }

    // GoogleTest builds a new History object for each test, so rows deleted in one are back in the
    // next.
    StateFixture fixture;
};

TEST_F(History, ListsTheNewestRowsWithinItsLimits) {
    struct Case {
        std::string args;
        std::size_t rows;
    };
    // A missing or null limit means 200, and 5000 is cut to 1000. A blank query filters nothing,
    // and a limit of 0 gives an empty list, not the default.
    for (const auto& c : std::vector<Case>{{"{}", 200},
                                           {R"({"query": null, "limit": null})", 200},
                                           {R"({"query": "  "})", 200},
                                           {R"({"limit": 5000})", 1000},
                                           {R"({"limit": 1000})", 1000},
                                           {R"({"limit": 3})", 3},
                                           {R"({"limit": 0})", 0}}) {
        const auto found = texts(c.args);
        EXPECT_EQ(found.size(), c.rows) << c.args;
        if (!found.empty()) {
            EXPECT_EQ(found.front(), "100 percent") << c.args;
        }
    }
    // ordered_json keeps the fields in the order they were sent, so the dump checks that order
    // too. The creation time varies from run to run and is therefore taken from the reply itself.
    const auto newest = nlohmann::ordered_json::parse(fixture.call("get_history", R"({"limit": 1})").value());
    EXPECT_EQ(newest.dump(), fmt::format(R"([{{"id":1204,"created_at":{},"text":"100 percent","speech_ms":1500,)"
                                         R"("model_id":"m"}}])",
                                         newest[0]["created_at"].get<std::int64_t>()));
}

// Matching ignores case, but the query is not trimmed: "plan " finds "plan ahead" and not "a
// plan", which ends without a space. The percent sign is literal, not a wildcard, so "100%" misses
// "100 percent". "dictation 11" also matches 110 to 119 and 1100 to 1199, and the limit keeps the
// newest two.
TEST_F(History, SearchesTheTextAsSent) {
    EXPECT_EQ(texts(R"({"query": "PLAN"})"), (std::vector<std::string>{"a plan", "plan ahead"}));
    EXPECT_EQ(texts(R"({"query": "plan "})"), std::vector<std::string>{"plan ahead"});
    EXPECT_EQ(texts(R"({"query": "100%"})"), std::vector<std::string>{"100% sure"});
    EXPECT_EQ(texts(R"({"query": "dictation 11", "limit": 2})"),
              (std::vector<std::string>{"dictation 1199", "dictation 1198"}));
}

TEST_F(History, DeletesOneRowOrAll) {
    EXPECT_EQ(reply_text(fixture.call("delete_history", R"({"id": 1204})")), "ok null");
    // Deleting an id that does not exist succeeds like any other deletion.
    EXPECT_EQ(reply_text(fixture.call("delete_history", R"({"id": 99999})")), "ok null");
    EXPECT_EQ(texts(R"({"limit": 1})"), std::vector<std::string>{"100% sure"});
    EXPECT_EQ(reply_text(fixture.call("clear_history")), "ok null");
    EXPECT_EQ(fixture.call("get_history").value(), "[]");

    // With the table gone, both commands must pass on SQLite's own message behind the "storage
    // problem: " prefix, instead of replying with an empty list or null.
    drop_table(fixture.state->db_path, "history");
    for (const char* command : {"get_history", "clear_history"}) {
        EXPECT_EQ(reply_text(fixture.call(command)), "storage problem: no such table: history") << command;
    }
}

}  // namespace
}  // namespace nv::app::commands
