/*
 * Pins down how a command call is decoded, refused and assigned to a lane, down to the exact
 * wording of the refusals. Most calls go through the fixture to the application's own commands;
 * one test fills a small table whose handlers echo the decoded values, so the decoders can be seen
 * at work alone. Replies and errors are flattened into one string, which lets one list of cases
 * hold both. Checks made without the stored state show that its absence is reported before any
 * fault in the arguments.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "nv/app/commands/dispatch.hpp"
#include "nv/app/commands/table.hpp"
#include "state_fixture.hpp"

namespace nv::app::commands {
namespace {

using testing::StateFixture;

// The "ok " in front keeps a reply from being mistaken for an error with the same text.
std::string reply_text(const os::CommandReply& reply) { return reply ? "ok " + reply.value() : reply.error(); }

TEST(Dispatch, AnswersEveryRefusalOfTheCommonDecodingRules) {
    StateFixture fixture;
    struct Case {
        std::string name;
        std::string args;
        std::string reply;
    };
    // The name goes into the refusal as it was sent, which explains the double blanks:
    // "get_settings " keeps its trailing one, and the empty name leaves nothing between two. Text
    // that is not JSON is reported as a missing key, not as a syntax error.
    const std::vector<Case> cases = {
        // Names match exactly.
        {"get_settings ", "{}", "Command get_settings  not found"},
        {"Get_Settings", "{}", "Command Get_Settings not found"},
        {"", "{}", "Command  not found"},
        // Keys are case-sensitive; a payload that is no object has no keys.
        {"reveal_path", R"({"Path": "/x"})",
         "invalid args `path` for command `reveal_path`: command reveal_path missing required key path"},
        {"shortcut_capture", "[true]",
         "invalid args `active` for command `shortcut_capture`: command shortcut_capture missing required key active"},
        {"shortcut_capture", "not json",
         "invalid args `active` for command `shortcut_capture`: command shortcut_capture missing required key active"},
        // Wrong types, each described as found.
        {"shortcut_capture", R"({"active": 1})",
         "invalid args `active` for command `shortcut_capture`: invalid type: integer `1`, expected a boolean"},
        {"shortcut_capture", R"({"active": "true"})",
         "invalid args `active` for command `shortcut_capture`: invalid type: string \"true\", expected a boolean"},
        {"open_web", R"({"page": null})",
         "invalid args `page` for command `open_web`: invalid type: null, expected a string"},
        {"open_web", R"({"page": true})",
         "invalid args `page` for command `open_web`: invalid type: boolean `true`, expected a string"},
        {"open_web", R"({"page": -3})",
         "invalid args `page` for command `open_web`: invalid type: integer `-3`, expected a string"},
        {"open_web", R"({"page": 300.0})",
         "invalid args `page` for command `open_web`: invalid type: floating point `300.0`, expected a string"},
        {"reveal_path", R"({"path": ["/x"]})",
         "invalid args `path` for command `reveal_path`: invalid type: sequence, expected a string"},
        {"reveal_path", R"({"path": {"a": 1}})",
         "invalid args `path` for command `reveal_path`: invalid type: map, expected a string"},
        // A record's own reader speaks for it.
        {"save_settings", R"({"settings": "x"})",
         "invalid args `settings` for command `save_settings`: invalid type: string \"x\", expected struct Settings"},
        // Keys a command does not take are ignored.
        {"open_web", R"({"page": "home", "force": true})", "ok null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reply_text(fixture.call(c.name, c.args)), c.reply) << c.name << ' ' << c.args;
    }

    // The last member flags a bytes payload. It has a refusal of its own, so a page that sent
    // bytes is not told that the key was merely missing.
    os::CommandCall bytes{"main", "shortcut_capture", "", true};
    EXPECT_EQ(dispatch(fixture.app, bytes).error(),
              "invalid args `active` for command `shortcut_capture`: command shortcut_capture expected a value for "
              "key active but the IPC call used a bytes payload");
}

// The kinds that later command groups use, through a table of their own.
TEST(Dispatch, DecodesIdsLimitsAndOptionalTexts) {
    StateFixture fixture;
    Table table;
    // The decoders in params stand in the order of the handler's parameters after the application:
    // state gives the shared pointer, id the signed 64-bit number.
    table.add("delete_note", params(state, id("id")),
              [](App&, const std::shared_ptr<AppState>&, std::int64_t id) -> os::CommandReply {
                  return std::to_string(id);
              });
    // A missing key and an explicit null both arrive as an empty optional, echoed as "-". Both
    // therefore give "-/-", while "a" with a limit of 5 would give "a/5".
    table.add("get_history", params(state, optional_text("query"), limit("limit")),
              [](App&, const std::shared_ptr<AppState>&, std::optional<std::string> query,
                 std::optional<std::uint64_t> limit) -> os::CommandReply {
                  return query.value_or("-") + "/" + (limit ? std::to_string(*limit) : "-");
              });
    // Looks the handler up in the local table and calls it directly, bypassing dispatch. The
    // lookup result is dereferenced unchecked, so only names added above may be passed.
    const auto call = [&](const std::string& name, const std::string& args, bool bytes = false) {
        const os::CommandCall c{"main", name, args, bytes};
        return reply_text((*table.find(name))(fixture.app, Args(c)));
    };
    struct Case {
        std::string name;
        std::string args;
        std::string reply;
    };
    // The numbers sit on the edges of their types. The lowest signed 64-bit number is accepted,
    // while 9223372036854775808, one above the highest, is an invalid value and not an invalid
    // type. The limit goes up to 18446744073709551615. A number written with a fraction is refused
    // even when it is whole, as 2.0 is.
    const std::vector<Case> cases = {
        {"delete_note", R"({"id": 5})", "ok 5"},
        {"delete_note", R"({"id": -9223372036854775808})", "ok -9223372036854775808"},
        {"delete_note", R"({"id": "5"})",
         "invalid args `id` for command `delete_note`: invalid type: string \"5\", expected i64"},
        {"delete_note", R"({"id": 5.5})",
         "invalid args `id` for command `delete_note`: invalid type: floating point `5.5`, expected i64"},
        {"delete_note", R"({"id": 9223372036854775808})",
         "invalid args `id` for command `delete_note`: invalid value: integer `9223372036854775808`, expected i64"},
        {"delete_note", R"({})",
         "invalid args `id` for command `delete_note`: command delete_note missing required key id"},
        {"get_history", R"({})", "ok -/-"},
        {"get_history", R"({"query": null, "limit": null})", "ok -/-"},
        {"get_history", R"({"query": "a", "limit": 18446744073709551615})", "ok a/18446744073709551615"},
        {"get_history", R"({"limit": -1})",
         "invalid args `limit` for command `get_history`: invalid value: integer `-1`, expected usize"},
        {"get_history", R"({"limit": 2.0})",
         "invalid args `limit` for command `get_history`: invalid type: floating point `2.0`, expected usize"},
        {"get_history", R"({"query": 7})",
         "invalid args `query` for command `get_history`: invalid type: integer `7`, expected a string"},
        // Left to right: the first refusal is the answer.
        {"get_history", R"({"query": 7, "limit": -1})",
         "invalid args `query` for command `get_history`: invalid type: integer `7`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.reply) << c.name << ' ' << c.args;
    // With a bytes payload even an optional key is refused; it is not taken as absent.
    EXPECT_EQ(call("get_history", "", true),
              "invalid args `query` for command `get_history`: command get_history expected a value for key query "
              "but the IPC call used a bytes payload");

    // Takes the stored state away. This has to come after the cases above, which would otherwise
    // all get the refusal checked here.
    fixture.app.manage(nullptr);
    // The state comes first, before arguments that are wrong too.
    EXPECT_EQ(call("delete_note", "{}"),
              "state not managed for field `state` on command `delete_note`. Nolvane is still starting; try again in "
              "a moment.");
}

// The records' readers walk the arguments recursively: nesting that could exhaust a thread's
// stack is refused before anything reads it, and the usual refusals stand below the limit.
TEST(Dispatch, RefusesArgumentsNestedDeeperThanAnyRealCall) {
    StateFixture fixture;
    // Depth 3 gives "[[[]]]": balanced, valid JSON, so the refusal can only be about depth.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::pair<const char*, const char*> records[] = {
        {"save_settings", "settings"}, {"upsert_dictionary", "entry"}, {"upsert_snippet", "snippet"}};
    for (const auto& [name, key] : records) {
        // The object around the value counts as a level too: 256 arrays make 257 levels, the first
        // depth that is refused. The second depth is far beyond the limit and must get the same
        // answer without exhausting the stack.
        for (const std::size_t depth : {std::size_t{256}, std::size_t{100000}}) {
            EXPECT_EQ(reply_text(fixture.call(name, fmt::format(R"({{"{}": {}}})", key, nested(depth)))),
                      os::kArgumentsTooDeep)
                << name << ' ' << depth;
        }
    }
    // 255 arrays and the outer object make 256 levels, the deepest that is let through, so the
    // answer comes from the reader of the record.
    EXPECT_EQ(reply_text(fixture.call("save_settings", R"({"settings": )" + nested(255) + "}")),
              "invalid args `settings` for command `save_settings`: invalid type: sequence, expected a string");
    // The same 256 levels, put together differently: the object, one array written out and 254
    // nested ones.
    EXPECT_EQ(reply_text(fixture.call("upsert_snippet", R"({"snippet": [)" + nested(254) + "]}")),
              "invalid args `snippet` for command `upsert_snippet`: invalid type: sequence, expected a string");
}

TEST(Dispatch, BeforeTheStateIsStoredOnlyTheStateFreeCommandsWork) {
    // The application runs here without its stored state, as it does while it is still starting.
    StateFixture fixture({.managed = false});
    const auto refused = fixture.call("get_settings");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("not managed"), std::string::npos);
    EXPECT_TRUE(refused.error().starts_with("state not managed for field `state` on command `get_settings`"));
    // The argument has the wrong type as well, yet the missing state is what gets reported.
    EXPECT_TRUE(fixture.call("shortcut_capture", R"({"active": 1})").error().starts_with("state not managed"));

    EXPECT_EQ(reply_text(fixture.call("open_web", R"({"page": "privacy"})")), "ok null");
    EXPECT_EQ(reply_text(fixture.call("open_permission_settings", R"({"pane": "microphone"})")), "ok null");
    // The file is written first so that the path to reveal exists.
    nv::testing::write_file(fixture.folder / "notes.md", "x");
    EXPECT_EQ(reply_text(fixture.call("reveal_path", R"({"path": ")" + (fixture.folder / "notes.md").string() + "\"}")),
              "ok null");

    // The call refused at the top works once the state is stored, so nothing of the earlier
    // refusal sticks.
    fixture.manage();
    EXPECT_TRUE(fixture.call("get_settings"));
}

// Calls of a command that may wait for minutes run in its own lane and ask for the same exactly
// when their arguments decode to the same values: however they are spelled, in whatever order,
// with whatever the command does not read. Saves of the settings keep their order in a lane of
// their own. Other commands run on the shared threads.
TEST(Dispatch, CommandsRunInTheirLanesAndLongOnesAskForWhatTheirArgumentsDecodeTo) {
    StateFixture fixture;
    // Only asks for the lane; the command itself does not run. The result is empty for a command
    // without a lane of its own.
    const auto lane = [&](const std::string& name, const std::string& args) {
        return command_lane(fixture.app, os::CommandCall{"main", name, args});
    };
    const struct {
        const char* name;
        std::vector<std::string> alike;
    } groups[] = {
        {"test_cloud_connection", {"{}", R"({"attempt": 1})", R"({"attempt": 2})", "[1]"}},
        {"summarize_meeting", {R"({"id": 7})", R"( { "id" :7, "x": [1, 2] } )", R"({"x": null, "id": 7})"}},
        {"summarize_meeting", {R"({"id": 8})"}},
        {"summarize_meeting", {R"({"id": 7.5})", R"({"id": 7.5, "x": 1})"}},
        {"meeting_start", {R"({"title": "Plan"})", R"({"title": "\u0050lan"})", R"({"extra": true, "title": "Plan"})"}},
        {"meeting_start", {R"({"title": "Plan "})"}},
        {"meeting_start", {R"({"title": 5})"}},
        {"open_web", {R"({"page": "feedback"})"}},
        {"list_input_devices", {"{}", R"({"x": 1})"}},
    };
    // Holds the command's name and what it asks for, joined by a line break. The name is needed
    // because two commands without arguments could otherwise look alike.
    std::set<std::string> seen;
    for (const auto& group : groups) {
        SCOPED_TRACE(group.alike.front());
        const auto first = lane(group.name, group.alike.front());
        // Has to stop the test here, since the lines below read through the optional.
        ASSERT_TRUE(first);
        EXPECT_EQ(first->name, group.name);
        EXPECT_FALSE(first->ordered);
        for (const auto& args : group.alike) EXPECT_EQ(lane(group.name, args)->asks, first->asks) << args;
        EXPECT_TRUE(seen.insert(std::string(group.name) + '\n' + first->asks).second) << "differs from every other group";
    }
    const auto save = lane("save_settings", "{}");
    ASSERT_TRUE(save);
    EXPECT_EQ(save->name, "save_settings");
    // Ordered is what sets this lane apart from the long commands above, which all expect false: a
    // later save must not overtake an earlier one.
    EXPECT_TRUE(save->ordered);
    EXPECT_FALSE(lane("get_settings", "{}"));
    EXPECT_FALSE(lane("no_such_command", "{}"));
}

TEST(Dispatch, TheTableHoldsOnlyNamesOfTheCommandSet) {
    const auto names = command_names();
    // The count is written out, so adding or removing a command means changing it here too.
    EXPECT_EQ(names.size(), 53u);
    // The set drops repeated names, so equal sizes prove that no name occurs twice.
    const std::set<std::string_view> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());
    // Checks one direction only: each name in the table belongs to the command set. A name in the
    // set without a handler would not fail here.
    for (const auto& name : table().names()) EXPECT_EQ(unique.count(name), 1u) << name;
}

}  // namespace
}  // namespace nv::app::commands
