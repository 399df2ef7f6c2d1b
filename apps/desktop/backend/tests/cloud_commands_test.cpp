#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fake_service.hpp"
#include "nv/app/app_context.hpp"
#include "nv/app/commands/cloud.hpp"
#include "nv/core/log.hpp"
#include "state_fixture.hpp"

namespace nv::app::commands {
namespace {

using cloud::testing::FakeService;
using cloud::testing::Route;
using testing::StateFixture;

constexpr std::string_view kKey = "sk-test-4e1f";

std::string reply_text(const os::CommandReply& reply) { return reply ? "ok " + reply.value() : reply.error(); }

std::string key_arg(std::string_view key) { return nlohmann::json{{"key", key}}.dump(); }

class CloudCommands : public ::testing::Test {
protected:
    std::optional<std::string> stored_key() const {
        return fixture.keychain->entry(kIdentifier, "online-api-key");
    }
    bool plan_has_client() const {
        return fixture.state->plan->read([](const cloud::Plan& plan) { return plan.client.has_value(); });
    }
    void point_at(const std::string& base_url) {
        fixture.state->settings.with([&](core::Settings& s) { s.cloud.base_url = base_url; });
    }

    StateFixture fixture;
};

TEST_F(CloudCommands, ASavedKeyIsTrimmedKeptInTheKeychainAndUsedAtOnceUntilCleared) {
    EXPECT_EQ(reply_text(fixture.call("cloud_status")),
              R"(ok {"has_key":false,"destination":"api.openai.com","receipts":0})");
    EXPECT_EQ(reply_text(fixture.call("set_cloud_key", key_arg(fmt::format("  {}\n", kKey)))),
              R"(ok {"has_key":true,"destination":"api.openai.com","receipts":0})");
    EXPECT_EQ(stored_key(), std::string(kKey));
    EXPECT_EQ(fixture.state->api_key.get(), std::string(kKey));
    EXPECT_TRUE(plan_has_client());

    EXPECT_EQ(reply_text(fixture.call("clear_cloud_key")),
              R"(ok {"has_key":false,"destination":"api.openai.com","receipts":0})");
    EXPECT_FALSE(stored_key());
    EXPECT_FALSE(fixture.state->api_key.get());
    EXPECT_FALSE(plan_has_client());
    // Nothing stored is nothing to remove.
    EXPECT_EQ(reply_text(fixture.call("clear_cloud_key")),
              R"(ok {"has_key":false,"destination":"api.openai.com","receipts":0})");
}

TEST_F(CloudCommands, ARefusedChangeLeavesTheKeyInForce) {
    ASSERT_TRUE(fixture.call("set_cloud_key", key_arg(kKey)));
    for (const char* blank : {"", "   ", "\t\u00a0\n"}) {
        EXPECT_EQ(reply_text(fixture.call("set_cloud_key", key_arg(blank))), "the key cannot be empty");
    }
    EXPECT_EQ(reply_text(fixture.call("set_cloud_key", "{}")),
              "invalid args `key` for command `set_cloud_key`: command set_cloud_key missing required key key");

    fixture.keychain->fail("write", "the keyring is locked");
    EXPECT_EQ(reply_text(fixture.call("set_cloud_key", key_arg("sk-other"))),
              "cannot store the key safely: the keyring is locked");
    fixture.keychain->fail("remove", "the keyring is locked");
    EXPECT_EQ(reply_text(fixture.call("clear_cloud_key")), "cannot remove the stored key: the keyring is locked");

    EXPECT_EQ(stored_key(), std::string(kKey));
    EXPECT_EQ(fixture.state->api_key.get(), std::string(kKey));
    EXPECT_TRUE(plan_has_client());
}

TEST_F(CloudCommands, TheDestinationIsTheHostPartOfTheServiceAddress) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://192.168.1.20:8000/api/", "192.168.1.20:8000"},
        {"https://llm.example", "llm.example"},
        {"llm.example/v1", ""},
        {"https:///v1", ""},
        {"https://a.example://b.example/v1", "a.example"},
        {"https://user@llm.example/v1", "llm.example"},
        {"https://ada:secret@llm.example:8443/v1", "llm.example:8443"},
        {"", ""},
    };
    for (const auto& [address, host] : cases) {
        point_at(address);
        const auto status = nlohmann::json::parse(fixture.call("cloud_status").value());
        EXPECT_EQ(status["destination"], host) << address;
    }
}

TEST_F(CloudCommands, TheConnectionTestLeavesOneReceiptAndTellsWhatTheServiceSaid) {
    FakeService service;
    point_at(service.url());
    core::LogCapture logs;
    std::vector<std::string> replies;
    const auto test = [&] {
        replies.push_back(reply_text(fixture.call("test_cloud_connection")));
        return replies.back();
    };

    EXPECT_EQ(test(), "save an API key first");
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(fixture.call("list_receipts").value(), "[]");

    ASSERT_TRUE(fixture.call("set_cloud_key", key_arg(kKey)));
    service.answer(Route::Models, {200, R"({"data":[]})"});
    EXPECT_EQ(test(), "ok null");
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].path, "/v1/models");
    EXPECT_EQ(service.requests()[0].header("Authorization"), fmt::format("Bearer {}", kKey));

    service.answer(Route::Models, FakeService::status(401));
    EXPECT_EQ(test(), "transcription failed: online service: the service rejected the key");
    service.answer(Route::Models, FakeService::status(404));
    EXPECT_EQ(test(), "transcription failed: online service: the address is not an OpenAI-compatible API (no /models)");
    point_at(fmt::format("http://127.0.0.1:{}/v1", nv::testing::closed_port()));
    EXPECT_TRUE(test().starts_with("transcription failed: online service: ")) << replies.back();

    const auto receipts = nlohmann::ordered_json::parse(fixture.call("list_receipts").value());
    ASSERT_EQ(receipts.size(), 4u);
    std::vector<bool> ok;
    for (const auto& receipt : receipts) ok.push_back(receipt["ok"]);
    EXPECT_EQ(ok, (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(receipts[3].dump(),
              fmt::format(R"({{"id":{},"created_at":{},"kind":"text","destination":"127.0.0.1:{}","bytes":0,)"
                          R"("details":["connection test: no audio and no text"],"ok":true}})",
                          receipts[3]["id"].get<std::int64_t>(), receipts[3]["created_at"].get<std::int64_t>(),
                          service.port()));
    EXPECT_EQ(nlohmann::json::parse(fixture.call("cloud_status").value())["receipts"], 4);

    // The key shows nowhere but in the request that carries it.
    replies.push_back(fixture.call("cloud_status").value());
    replies.push_back(receipts.dump());
    for (const auto& reply : replies) EXPECT_EQ(reply.find(kKey), std::string::npos) << reply;
    for (const auto& record : logs.records()) {
        EXPECT_EQ(record.message.find(kKey), std::string::npos) << record.message;
        for (const auto& [name, value] : record.fields) EXPECT_EQ(value.find(kKey), std::string::npos) << name;
    }
}

TEST_F(CloudCommands, ReceiptsAreListedNewestFirstWithinTheirLimitsAndCleared) {
    for (int i = 0; i < 1100; ++i) {
        const auto kind = i % 2 ? core::ReceiptKind::Speech : core::ReceiptKind::Text;
        ASSERT_TRUE(fixture.state->store->add_receipt({"llm.example", {fmt::format("receipt {}", i)}, 10, kind, true}));
    }
    struct Case {
        std::string args;
        std::size_t rows;
    };
    for (const auto& c : std::vector<Case>{{"{}", 200},
                                           {R"({"limit": null})", 200},
                                           {R"({"limit": 5000})", 1000},
                                           {R"({"limit": 2})", 2},
                                           {R"({"limit": 0})", 0}}) {
        const auto rows = nlohmann::json::parse(fixture.call("list_receipts", c.args).value());
        ASSERT_EQ(rows.size(), c.rows) << c.args;
        if (c.rows >= 2) {
            EXPECT_EQ(rows[0]["details"], nlohmann::json::array({"receipt 1099"}));
            EXPECT_EQ(rows[0]["kind"], "speech");
            EXPECT_EQ(rows[1]["kind"], "text");
        }
    }
    EXPECT_EQ(reply_text(fixture.call("list_receipts", R"({"limit": -1})")),
              "invalid args `limit` for command `list_receipts`: invalid value: integer `-1`, expected usize");

    EXPECT_EQ(reply_text(fixture.call("clear_receipts")), "ok null");
    EXPECT_EQ(fixture.call("list_receipts").value(), "[]");
    EXPECT_EQ(nlohmann::json::parse(fixture.call("cloud_status").value())["receipts"], 0);
}

TEST_F(CloudCommands, AStoreThatCannotCountReceiptsFailsTheStatusAfterTheKeyChanged) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(fixture.state->db_path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE receipts", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    for (const char* command : {"cloud_status", "list_receipts", "clear_receipts"}) {
        EXPECT_EQ(reply_text(fixture.call(command)), "storage problem: no such table: receipts") << command;
    }
    EXPECT_EQ(reply_text(fixture.call("set_cloud_key", key_arg(kKey))), "storage problem: no such table: receipts");
    EXPECT_EQ(fixture.state->api_key.get(), std::string(kKey));
    EXPECT_TRUE(plan_has_client());
}

TEST(CloudCommandsWithoutAKeychain, NothingCanBeSavedAndNothingNeedsClearing) {
    StateFixture fixture({.bare_desktop = true});
    EXPECT_EQ(reply_text(fixture.call("set_cloud_key", key_arg(kKey))),
              "cannot store the key safely: this desktop has no keychain");
    EXPECT_FALSE(fixture.state->api_key.get());
    EXPECT_EQ(reply_text(fixture.call("clear_cloud_key")),
              R"(ok {"has_key":false,"destination":"api.openai.com","receipts":0})");
}

}  // namespace
}  // namespace nv::app::commands
