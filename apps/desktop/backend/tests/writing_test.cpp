/*
 * Checks which writer produces a transcript's summary, the online service or the quick extractive
 * one, and what note goes with it. The fixture starts a simulated application, points its settings
 * at a fake local service and saves a key, so that by default the online path is open. Each test
 * closes that path in one way or scripts the service's answer, calls summarize, and compares the
 * source, brief and note. Requests, receipts and captured logs show what happened on the way.
 */
#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "nv/app/writing.hpp"
#include "nv/brief/extractive.hpp"
#include "nv/brief/prompt.hpp"
#include "nv/core/log.hpp"
#include "sim_app.hpp"

namespace nv::app {
namespace {

using cloud::testing::FakeService;
using cloud::testing::Route;
using testing::SimApp;

constexpr std::string_view kTranscript =
    "We agreed to ship the release on Friday after the review. Ana will send the final notes to the "
    "whole team tomorrow. The budget for the launch stays as it was planned in March.";

class SummaryWriter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.setup());
        state = sim.state();
        use(core::Processing::Hybrid, true, service.url());
        state->api_key.set(std::string("sk-test"));
    }

    // The callback captures base_url by reference and moves it into the settings, so it must run
    // once, before use returns.
    void use(core::Processing processing, bool summaries, std::string base_url) {
        state->settings.with([&](core::Settings& s) {
            s.processing = processing;
            s.cloud.summaries = summaries;
            s.cloud.base_url = std::move(base_url);
        });
    }

    // The expected brief is computed afresh from the same transcript, so this holds only for
    // results made from kTranscript. An empty note means that the result must carry none.
    void expect_quick(const SummaryResult& result, std::optional<std::string> note) {
        EXPECT_EQ(result.source, SummarySource::Quick);
        EXPECT_EQ(result.brief, brief::extractive::summarize(kTranscript));
        EXPECT_EQ(result.note, note);
    }

    FakeService service;
    SimApp sim;
    // Declared last, so this reference to the state is dropped before sim and service are
    // destroyed.
    std::shared_ptr<AppState> state;
};

TEST_F(SummaryWriter, WritesOnTheDeviceWithoutANoteWhenTheServiceIsNotWanted) {
    // Each pair has one setting against the service and the other in favour, so either alone must
    // be enough to stay on the device.
    for (const auto& [processing, summaries] : {std::pair(core::Processing::Local, true),
                                                std::pair(core::Processing::Hybrid, false)}) {
        use(processing, summaries, service.url());
        expect_quick(writing::summarize(*state, kTranscript), std::nullopt);
    }
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(service.bare_connections(), 0u);
    // A failed count reads as 9, which cannot pass for the expected 0.
    EXPECT_EQ(state->store->receipt_count().value_or(9), 0u);
}

TEST_F(SummaryWriter, SaysWhyTheServiceWasNotUsed) {
    state->api_key.set(std::nullopt);
    expect_quick(writing::summarize(*state, kTranscript), "No API key is saved for the online service.");

    // The key is put back so that the closed port is the only obstacle left; otherwise the missing
    // key could explain the result again.
    state->api_key.set(std::string("sk-test"));
    use(core::Processing::Hybrid, true, "http://127.0.0.1:" + std::to_string(nv::testing::closed_port()) + "/v1");
    expect_quick(writing::summarize(*state, kTranscript), "The online service is not reachable.");
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(SummaryWriter, AFailedOnlineSummaryIsAWarningAndANoteWithTheError) {
    service.answer(Route::Chat, FakeService::status(500));
    // Must exist before summarize runs, or the warning would be logged with nothing capturing it.
    core::LogCapture logs;
    const auto result = writing::summarize(*state, kTranscript);
    const auto warned = logs.find("online summary failed");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].target, "nolvane_lib::writing");
    const std::string error = *warned[0].field("error");
    EXPECT_TRUE(error.starts_with("transcription failed: online service: ")) << error;
    // The error text goes to the log and, as checked below, into the note, so the key must not
    // appear in it.
    EXPECT_EQ(error.find("sk-test"), std::string::npos);
    expect_quick(result, "The online service failed (" + error + ").");
}

TEST_F(SummaryWriter, TakesTheServiceAnswerOnlyWithKeyPointsOrATitle) {
    struct Case {
        const char* answer;
        bool online;
    };
    // A title or a key point alone is enough, as the second and third answers show. Action items
    // alone are not: the fourth answer has one and still gives the quick summary, just like the
    // empty answer.
    const Case cases[] = {
        {"TITLE: Release plan\nSUMMARY:\n- Ship on Friday\nACTION ITEMS:\n- Ana sends the notes", true},
        {"TITLE: Release plan\nSUMMARY:\nACTION ITEMS:\n- none", true},
        {"TITLE:\nSUMMARY:\n- Ship on Friday\nACTION ITEMS:\n- none", true},
        {"TITLE:\nSUMMARY:\nACTION ITEMS:\n- Ana sends the notes", false},
        {"", false},
    };
    for (const Case& c : cases) {
        service.answer(Route::Chat, FakeService::completion(c.answer));
        const auto result = writing::summarize(*state, kTranscript);
        if (c.online) {
            EXPECT_EQ(result.source, SummarySource::Online) << c.answer;
            EXPECT_EQ(result.brief, brief::prompt::parse_response(c.answer));
            EXPECT_FALSE(result.note);
        } else {
            expect_quick(result, "The online service gave an empty answer.");
        }
    }
    // Each request left its receipt in the store.
    EXPECT_EQ(state->store->receipt_count().value_or(0), std::size(cases));
}

TEST(SummarySource, HasTheTextsThePagesKnow) {
    // The texts are compared literally, so renaming an enumerator must not change them.
    EXPECT_EQ(summary_source_text(SummarySource::Online), "online");
    EXPECT_EQ(summary_source_text(SummarySource::Device), "device");
    EXPECT_EQ(summary_source_text(SummarySource::Quick), "quick");
}

}  // namespace
}  // namespace nv::app
