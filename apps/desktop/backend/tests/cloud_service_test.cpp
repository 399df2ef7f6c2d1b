/*
 * Checks how cloud settings, the API key and the dictionary in the store turn into a cloud client
 * and a plan, against a simulated application. Tests edit the settings, key or store first and
 * then call a refresh or rebuild, because the plan is a snapshot that a settings edit alone leaves
 * as it was. Failures are provoked by dropping a table behind the running store's back. They show
 * up as an empty hint list, a returned error that leaves the earlier state in place, or a logged
 * warning.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "nv/app/app.hpp"
#include "nv/app/cloud_service.hpp"
#include "nv/core/log.hpp"
#include "sim_app.hpp"

namespace nv::app {
namespace {

using testing::SimApp;

class CloudServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.setup());
        state = sim.state();
    }

    void change(const std::function<void(core::Settings&)>& edit) { state->settings.with(edit); }

    cloud::Plan plan() const {
        return state->plan->read([](const cloud::Plan& p) { return p; });
    }

    // Works through a second connection to the same database file, so the store under test stays
    // open and meets the missing table on its next access. The owning pointer closes that
    // connection even when the assertion on the statement returns early. Such an assertion leaves
    // only this helper; the calling test runs on.
    void drop_table(const char* table) {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(sim.paths.db_path.c_str(), &raw), SQLITE_OK);
        const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, &sqlite3_close);
        ASSERT_EQ(sqlite3_exec(raw, (std::string("DROP TABLE ") + table).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }

    SimApp sim;
    std::shared_ptr<AppState> state;
};

TEST_F(CloudServiceTest, AClientNeedsANonEmptyKeyAndCopiesTheSettingsInForce) {
    change([](core::Settings& s) {
        s.cloud.base_url = "https://llm.example/v1";
        s.cloud.asr_model = "speech-2";
        s.cloud.llm_model = "chat-3";
        s.processing = core::Processing::Hybrid;
    });
    EXPECT_FALSE(cloud_service::client(*state));
    state->api_key.set(std::string());
    EXPECT_FALSE(cloud_service::client(*state));

    state->api_key.set(std::string("sk-1"));
    const auto client = cloud_service::client(*state);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->base_url(), "https://llm.example/v1");
    EXPECT_EQ(client->asr_model(), "speech-2");
    EXPECT_EQ(client->llm_model(), "chat-3");
    // Its receipts go into the application's store.
    ASSERT_TRUE(client->receipts());
    // Recorded through the client but counted through the state's store, which shows that both
    // reach the same database.
    client->receipts()->record({"llm.example", {"connection test: no audio and no text"}, 0, core::ReceiptKind::Text, true});
    EXPECT_EQ(state->store->receipt_count().value_or(0), 1u);
}

TEST_F(CloudServiceTest, ThePlanTakesTheWrittenWordsOnlyWhenHintsAreOn) {
    ASSERT_TRUE(state->store->upsert_dictionary({"jason", "JSON"}));
    ASSERT_TRUE(state->store->upsert_dictionary({"cube ernetes", "Kubernetes"}));

    change([](core::Settings& s) { s.cloud.send_dictionary_hints = true; });
    state->refresh_cloud_plan();
    // Only the second member of each entry, the written form, becomes a hint: "cube ernetes" stays
    // out and "Kubernetes" goes in.
    EXPECT_EQ(plan().hints, (std::vector<std::string>{"JSON", "Kubernetes"}));
    EXPECT_EQ(plan().processing, core::Processing::Local);  // hints do not depend on the mode or a key
    EXPECT_FALSE(plan().client);

    change([](core::Settings& s) {
        s.cloud.send_dictionary_hints = false;
        s.processing = core::Processing::Hybrid;
    });
    state->refresh_cloud_plan();
    EXPECT_TRUE(plan().hints.empty());
    EXPECT_EQ(plan().processing, core::Processing::Hybrid);
    EXPECT_FALSE(plan().client);  // hybrid without a key has no client

    state->api_key.set(std::string("sk-1"));
    state->refresh_cloud_plan();
    EXPECT_TRUE(plan().client);
}

TEST_F(CloudServiceTest, ADictionaryThatCannotBeReadLeavesThePlanWithoutHints) {
    change([](core::Settings& s) { s.cloud.send_dictionary_hints = true; });
    drop_table("dictionary");
    // Capturing starts after the drop, so the records checked below are those of the refresh
    // alone.
    core::LogCapture logs;
    state->refresh_cloud_plan();
    EXPECT_TRUE(plan().hints.empty());
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(CloudServiceTest, ARebuiltPipelineCleansTheNextTextAndRefreshesTheHints) {
    change([](core::Settings& s) { s.cloud.send_dictionary_hints = true; });
    const core::CleanupContext context{std::string("en"), {}};
    EXPECT_EQ(state->text->run("ship it with kube control", context), "Ship it with kube control");

    ASSERT_TRUE(state->store->upsert_dictionary({"kube control", "kubectl"}));
    ASSERT_TRUE(state->store->upsert_snippet({"my sign off", "Best, Ana"}));
    // The rebuild brings both new entries into the running pipeline and also refreshes the plan:
    // no separate refresh is called before the hints are read below.
    ASSERT_TRUE(state->rebuild_text_pipeline());
    EXPECT_EQ(state->text->run("ship it with kube control my sign off", context), "Ship it with kubectl Best, Ana");
    EXPECT_EQ(plan().hints, std::vector<std::string>{"kubectl"});
}

TEST_F(CloudServiceTest, AFailedRebuildKeepsTheOldPipelineAndPlan) {
    ASSERT_TRUE(state->store->upsert_dictionary({"kube control", "kubectl"}));
    ASSERT_TRUE(state->rebuild_text_pipeline());
    // Switched on after the successful rebuild, so a plan refreshed by the failing one would hold
    // "kubectl"; empty hints prove that it was left alone.
    change([](core::Settings& s) { s.cloud.send_dictionary_hints = true; });
    drop_table("snippets");

    const auto failed = state->rebuild_text_pipeline();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), core::ErrorKind::Store);
    const core::CleanupContext context{std::string("en"), {}};
    // The replacement learned by the first rebuild still applies, with its first letter raised at
    // the start of the text.
    EXPECT_EQ(state->text->run("kube control", context), "Kubectl");
    EXPECT_TRUE(plan().hints.empty());  // not refreshed since the flag went on
}

TEST_F(CloudServiceTest, AReceiptThatCannotBeStoredIsOnlyAWarning) {
    StoreReceipts receipts(state->store);
    drop_table("receipts");
    core::LogCapture logs;
    receipts.record({"llm.example", {"audio"}, 10, core::ReceiptKind::Speech, true});
    const auto warned = logs.find("could not store a privacy receipt");
    // Must stop the test on a mismatch, since the lines below index the first record.
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].target, "nolvane_lib::cloud_service");
    EXPECT_TRUE(warned[0].field("error")->starts_with("storage problem: ")) << *warned[0].field("error");
}

}  // namespace
}  // namespace nv::app
