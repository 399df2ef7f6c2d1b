/*
 * Drives HybridEngine through its choice, clip by clip, between an online service and an on-device
 * engine, and pins when it probes, falls back, waits or gives up. The fixture joins the engine to
 * a recording device, a fake service, a log capture and a manual clock, so a clip's route shows in
 * the returned text, the device's call list and the service's counts. A test sets a plan, sends
 * clips of a chosen length and moves the clock by hand. Probe answers are stored between clips, so
 * the order of clips and clock steps matters.
 */
#include "nv/cloud/hybrid.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "fake_service.hpp"
#include "nv/core/log.hpp"

namespace nv::cloud {
namespace {

using namespace std::chrono_literals;
using core::Processing;
using testing::closed_port;
using testing::FakeService;
using testing::Route;

// Both texts must match the engine's log lines exactly, as the tests look lines up by them.
constexpr std::string_view kOffline = "online service not reachable, using the on-device engine";
constexpr std::string_view kFailed = "online recognition failed, using the on-device engine";

// Keeps the sample count and not the samples: the span is a view of the caller's buffer, which is
// gone once clip() returns.
struct DeviceCall {
    std::size_t samples;
    core::TranscribeOptions options;
};

// The on-device engine: records what it was asked and answers "device text".
class DeviceEngine final : public core::SpeechEngine {
public:
    core::CoreResult<core::Transcript> transcribe(std::span<const float> samples,
                                                  const core::TranscribeOptions& options) override {
        // Recorded before the failure check, so a call that fails still counts as a call.
        calls.push_back({samples.size(), options});
        if (failure) return core::fail(*failure);
        // "de" differs from the "en" that clips ask for by default, so a test can tell that the
        // language came from the device too.
        return core::Transcript{"device text", std::string("de")};
    }
    core::CoreResult<void> prepare(const core::TranscribeOptions& options) override {
        prepared.push_back(options.model_id);
        // Runs after the model id is recorded; a hook that blocks here keeps the engine's
        // prepare() call open.
        if (on_prepare) on_prepare();
        return {};
    }
    void maintain(std::uint64_t idle_unload_secs) override { maintained.push_back(idle_unload_secs); }

    // No lock guards these records. A test that uses a second thread reads them while that thread
    // is held or after its future has been collected.
    std::vector<DeviceCall> calls;
    std::vector<std::string> prepared;
    std::vector<std::uint64_t> maintained;
    std::optional<core::CoreError> failure;
    std::function<void()> on_prepare;  // runs inside the load, on its thread
};

// A load of the device's model on a thread of its own that lasts until the test ends it.
class HeldLoad {
public:
    // Returns once the load is inside the device's prepare(), so the next clip is sure to meet a
    // busy device. One object covers one load: a promise can be set only once, and a second pass
    // through the hook would throw.
    HeldLoad(HybridEngine& engine, DeviceEngine& device) {
        // Set before the thread starts, so the load is sure to see the hook.
        device.on_prepare = [this] {
            entered_.set_value();
            end_.get_future().wait();
        };
        loading_ = std::async(std::launch::async, [&engine] { return engine.prepare({"small-en", "en"}); });
        entered_.get_future().wait();
    }
    // Also releases the load when a failed ASSERT leaves the test early. Without it, destroying
    // the std::async future would block for ever on a thread that still waits for end_.
    ~HeldLoad() { end(); }
    HeldLoad(const HeldLoad&) = delete;
    HeldLoad& operator=(const HeldLoad&) = delete;

    void end() {
        // get() below leaves the future invalid, so a second call, such as the destructor's after
        // an explicit end(), stops here instead of setting end_ twice.
        if (!loading_.valid()) return;
        end_.set_value();
        EXPECT_TRUE(loading_.get().has_value());
    }

private:
    std::promise<void> entered_;
    std::promise<void> end_;
    std::future<core::CoreResult<void>> loading_;
};

// Waits until a waiter of the clock is waiting (more waits than `seen`); the real-time limit only
// keeps a broken engine from hanging the test run.
bool clock_waited(const core::ManualClock& clock, std::size_t seen) {
    // Real time, because the manual clock stands still while this loop runs.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    // `seen` has to be read before the waiting thread starts; read later, it could already include
    // the awaited wait, and the loop would run to its limit.
    while (clock.waits() <= seen) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

class HybridEngineTest : public ::testing::Test {
protected:
    HybridEngineTest() {
        auto owned = std::make_unique<DeviceEngine>();
        // The raw pointer is taken before the move hands ownership to the engine, and is valid for
        // as long as the engine lives.
        device = owned.get();
        engine = std::make_unique<HybridEngine>(std::move(owned), plan, clock);
    }

    CloudClient client(std::string base_url) const {
        return CloudClient(std::move(base_url), "sk-hybrid", "whisper-test", "gpt-test");
    }
    void use_plan(Processing processing, std::optional<CloudClient> with_client,
                  std::vector<std::string> hints = {}) {
        // Replaces the plan as a whole: hints or a client left out of the call are dropped, not
        // kept from the plan before.
        plan->replace(Plan{std::move(hints), std::move(with_client), processing});
    }
    void go_online(std::vector<std::string> hints = {}) {
        use_plan(Processing::Hybrid, client(fake.url()), std::move(hints));
    }

    // Length decides the route in hybrid mode: 4800 samples are enough for the service, 4799 are
    // not. The model id is fixed, so the tests can check that the device receives it and the
    // service does not.
    core::CoreResult<core::Transcript> clip(std::size_t samples, std::optional<std::string> language = "en") {
        const std::vector<float> audio(samples, 0.1F);
        return engine->transcribe(audio, {"small-en", std::move(language)});
    }

    core::LogCapture logs;
    FakeService fake;
    core::ManualClock clock;
    std::shared_ptr<SharedPlan> plan = std::make_shared<SharedPlan>();
    DeviceEngine* device = nullptr;
    // Declared last and so destroyed first, while the clock it refers to still exists.
    std::unique_ptr<HybridEngine> engine;
};

TEST_F(HybridEngineTest, ReachableServiceRecognisesEligibleClips) {
    go_online({"Kubrix", "Zoltana"});

    // The shortest clip that may go online; the next test sends one sample less.
    const auto with_language = clip(4800, "en");
    const auto without_language = clip(16000, std::nullopt);

    ASSERT_TRUE(with_language.has_value()) << with_language.error().display();
    EXPECT_EQ(with_language->text, "hello from the service");
    EXPECT_EQ(with_language->language, std::optional<std::string>("en"));
    ASSERT_TRUE(without_language.has_value());
    EXPECT_EQ(without_language->language, std::nullopt);
    EXPECT_TRUE(device->calls.empty());

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2U);
    // The service model is the client's, whatever model the options name.
    EXPECT_EQ(requests[0].parts[0].content, "whisper-test");
    // The language part is sent only when the options name one. It takes index 3 and moves the
    // prompt to 4; without it the prompt is at 3.
    EXPECT_EQ(requests[0].parts[3].name, "language");
    EXPECT_EQ(requests[0].parts[4].content, "Names and terms: Kubrix, Zoltana");
    EXPECT_EQ(requests[1].parts[3].name, "prompt");
}

TEST_F(HybridEngineTest, ClipsGoToTheDeviceWithoutAnyNetworkUse) {
    struct Case {
        const char* name;
        Processing processing;
        bool with_client;
        std::size_t samples;
    };
    // Each row takes away one condition for going online and keeps the other two, so 160000
    // samples rule out length as the cause in the last two.
    const Case cases[] = {
        {"short clip", Processing::Hybrid, true, 4799},
        {"local mode", Processing::Local, true, 160000},
        {"no client", Processing::Hybrid, false, 160000},
    };
    for (const auto& c : cases) {
        use_plan(c.processing, c.with_client ? std::optional(client(fake.url())) : std::nullopt);
        // Cleared for each row, so that calls[0] below belongs to this clip.
        device->calls.clear();
        const auto transcript = clip(c.samples);
        ASSERT_TRUE(transcript.has_value()) << c.name;
        EXPECT_EQ(transcript->text, "device text") << c.name;
        EXPECT_EQ(transcript->language, std::optional<std::string>("de")) << c.name;
        ASSERT_EQ(device->calls.size(), 1U) << c.name;
        EXPECT_EQ(device->calls[0].samples, c.samples) << c.name;
        EXPECT_EQ(device->calls[0].options.model_id, "small-en") << c.name;
    }
    // A probe reaches the fake service as a connection without a request. Zero here means that
    // none of the three rows even probed.
    EXPECT_EQ(fake.bare_connections(), 0U);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HybridEngineTest, ReachabilityIsProbedAtMostEveryTwentySeconds) {
    go_online();
    // Each advance adds to the one before, and the second number is the running total of probes.
    // The clips fall at 0, 5, 19.999, 20 and 41 s; the last is 21 s after the second probe and
    // costs one more, not two.
    const std::pair<std::chrono::milliseconds, std::size_t> steps[] = {
        {0ms, 1},      // first clip probes
        {5000ms, 1},   // 5 s later: the stored answer holds
        {14999ms, 1},  // 19.999 s after the probe: still under 20 whole seconds
        {1ms, 2},      // 20 s: probe again
        {21000ms, 3},
    };
    std::size_t clips = 0;
    for (const auto& [advance, probes] : steps) {
        clock.advance(advance);
        const auto transcript = clip(8000);
        ++clips;
        ASSERT_TRUE(transcript.has_value());
        EXPECT_EQ(transcript->text, "hello from the service");
        EXPECT_EQ(fake.bare_connections(), probes) << "after clip " << clips;
    }
    EXPECT_EQ(fake.requests().size(), clips);
}

TEST_F(HybridEngineTest, UnreachableServiceSendsClipsToTheDeviceAndIsProbedAgainLater) {
    // Nothing listens on this port, so the fake service can't count these probes; the log lines
    // stand for them instead.
    use_plan(Processing::Hybrid, client("http://127.0.0.1:" + std::to_string(closed_port()) + "/v1"));

    EXPECT_EQ(clip(8000)->text, "device text");
    EXPECT_EQ(logs.count(kOffline), 1U);
    EXPECT_EQ(logs.find(kOffline)[0].level, core::Level::Info);
    EXPECT_EQ(logs.find(kOffline)[0].target, "nv_cloud::hybrid");

    clock.advance(10s);
    EXPECT_EQ(clip(8000)->text, "device text");
    // 10 s and 9 s make 19 s since the probe, still inside the 20 s for which a negative answer
    // holds, just like a positive one.
    clock.advance(9s);
    EXPECT_EQ(clip(8000)->text, "device text");
    EXPECT_EQ(logs.count(kOffline), 1U);  // stored answer: no probe, no line

    clock.advance(1s);
    EXPECT_EQ(clip(8000)->text, "device text");
    EXPECT_EQ(logs.count(kOffline), 2U);
    EXPECT_EQ(device->calls.size(), 4U);
}

TEST_F(HybridEngineTest, OnlineFailureFallsBackForTheSameClipAndProbesAgainNextTime) {
    go_online();
    fake.answer(Route::Transcriptions, FakeService::status(401));

    // "fr" is not the default of clip(), so finding it at the device proves that the fallback
    // passes on the caller's own options.
    const auto transcript = clip(8000, "fr");

    ASSERT_TRUE(transcript.has_value());
    EXPECT_EQ(transcript->text, "device text");
    ASSERT_EQ(device->calls.size(), 1U);
    EXPECT_EQ(device->calls[0].samples, 8000U);
    EXPECT_EQ(device->calls[0].options.language, std::optional<std::string>("fr"));
    const auto warnings = logs.find(kFailed);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].level, core::Level::Warn);
    ASSERT_NE(warnings[0].field("error"), nullptr);
    EXPECT_EQ(*warnings[0].field("error"), "transcription failed: online service: http status: 401");
    // The probe succeeded and the request after it failed: being reachable does not mean that
    // recognition works.
    EXPECT_EQ(fake.bare_connections(), 1U);

    // No time has passed, yet the failure cleared the stored answer.
    fake.answer(Route::Transcriptions, FakeService::transcription("back online"));
    EXPECT_EQ(clip(8000)->text, "back online");
    EXPECT_EQ(fake.bare_connections(), 2U);
}

TEST_F(HybridEngineTest, DeviceErrorsReachTheCaller) {
    go_online();
    fake.answer(Route::Transcriptions, FakeService::status(500));
    // With both engines failing, the caller gets the device's error; the service's 500 is not what
    // is returned.
    device->failure = core::CoreError::model("model file is missing");

    const auto transcript = clip(8000);

    ASSERT_FALSE(transcript.has_value());
    EXPECT_EQ(transcript.error(), core::CoreError::model("model file is missing"));
}

TEST_F(HybridEngineTest, AShortClipWithoutADeviceModelIsNoSpeechWhileTheServiceAnswers) {
    go_online();
    device->failure = core::CoreError::model("Base is not installed yet");

    // The device is tried first and its missing model becomes an empty transcript, since longer
    // clips would still be recognised online.
    const auto first = clip(4799);
    ASSERT_TRUE(first.has_value()) << first.error().display();
    EXPECT_EQ(first->text, "");
    EXPECT_EQ(first->language, std::nullopt);
    EXPECT_EQ(fake.bare_connections(), 1U);  // probed, as no answer was stored yet

    clock.advance(5s);
    EXPECT_EQ(clip(8000)->text, "hello from the service");
    const auto last = clip(4799);
    ASSERT_TRUE(last.has_value()) << last.error().display();
    EXPECT_EQ(last->text, "");

    // The two short clips; the long one between them went to the service and never touched the
    // device.
    EXPECT_EQ(device->calls.size(), 2U);
    EXPECT_EQ(fake.bare_connections(), 1U);
    EXPECT_EQ(fake.requests().size(), 1U);  // short clips never go online
}

// The reverse of the test above: an empty transcript needs hybrid mode, a client, a reachable
// service and a model error. Each row breaks one of these, and the device's error must then come
// back unchanged.
TEST_F(HybridEngineTest, AShortClipKeepsTheDevicesErrorWhenTheServiceDoesNotRecogniseTheRest) {
    struct Case {
        const char* name;
        Processing processing;
        std::optional<std::string> url;  // absent: no client
        core::CoreError failure;
    };
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1";
    const Case cases[] = {
        {"local mode", Processing::Local, fake.url(), core::CoreError::model("Base is not installed yet")},
        {"no client", Processing::Hybrid, std::nullopt, core::CoreError::model("Base is not installed yet")},
        {"unreachable", Processing::Hybrid, closed, core::CoreError::model("Base is not installed yet")},
        {"not a model problem", Processing::Hybrid, fake.url(), core::CoreError::transcription("decoder crashed")},
    };
    for (const auto& c : cases) {
        use_plan(c.processing, c.url ? std::optional(client(*c.url)) : std::nullopt);
        device->failure = c.failure;
        clock.advance(20s);  // a stored answer of an earlier case does not count

        const auto transcript = clip(4799);

        ASSERT_FALSE(transcript.has_value()) << c.name;
        EXPECT_EQ(transcript.error(), c.failure) << c.name;
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HybridEngineTest, PlanReplacedDuringARequestAppliesFromTheNextClip) {
    go_online();
    // Replacing the plan needs the write lock: this would wait out the request if the engine
    // held the read lock across it.
    fake.respond(Route::Transcriptions, [&](const testing::ServiceRequest&) {
        // Runs while the first clip's request is open. That clip still returns the online text,
        // and the second one follows the new local plan.
        use_plan(Processing::Local, std::nullopt);
        return FakeService::transcription("online text");
    });

    EXPECT_EQ(clip(8000)->text, "online text");
    EXPECT_EQ(clip(8000)->text, "device text");
    EXPECT_EQ(fake.requests().size(), 1U);
}

TEST_F(HybridEngineTest, WhatNeedsTheDeviceModelFollowsThePlanAndTheLastProbe) {
    const core::TranscribeOptions options{"small-en", "en"};
    EXPECT_TRUE(engine->needs_model(options));  // the local plan
    use_plan(Processing::Hybrid, std::nullopt);
    EXPECT_TRUE(engine->needs_model(options));
    go_online();
    // No clip has run yet, so no probe answer is stored; an unknown service counts as one that
    // will do the work.
    EXPECT_FALSE(engine->needs_model(options));

    use_plan(Processing::Hybrid, client("http://127.0.0.1:" + std::to_string(closed_port()) + "/v1"));
    EXPECT_EQ(clip(8000)->text, "device text");  // found unreachable
    EXPECT_TRUE(engine->needs_model(options));
    clock.advance(20s);  // the next clip probes again
    // The negative answer has lapsed at 20 s, so the result is false again although the port is
    // still closed: asking does not probe.
    EXPECT_FALSE(engine->needs_model(options));
}

TEST_F(HybridEngineTest, WhileTheDeviceLoadsOnlyClipsThatNeedItWaitForIt) {
    go_online();
    {
        HeldLoad load(*engine, *device);
        EXPECT_EQ(clip(4800)->text, "hello from the service");
        const auto short_clip = clip(4799);  // the device is busy: no speech rather than a wait
        ASSERT_TRUE(short_clip.has_value()) << short_clip.error().display();
        EXPECT_EQ(short_clip->text, "");
        EXPECT_TRUE(device->calls.empty());

        // A clip the service fails needs the device: it waits for the load to end.
        fake.answer(Route::Transcriptions, FakeService::status(500));
        // Read before the thread starts, as clock_waited() needs a count from before the wait.
        const std::size_t seen = clock.waits();
        auto waiting = std::async(std::launch::async, [&] { return clip(8000); });
        ASSERT_TRUE(clock_waited(clock, seen));
        EXPECT_TRUE(device->calls.empty());
        // Must come before get(): the clip can't finish until the load ends, and the manual clock
        // never reaches its deadline by itself.
        load.end();
        EXPECT_EQ(waiting.get()->text, "device text");
    }

    // A load that outlasts the wait: the clip fails rather than wait for ever.
    HeldLoad stuck(*engine, *device);
    // The service still answers 500 from the block above, so this long clip needs the device as
    // well.
    const std::size_t seen = clock.waits();
    auto waiting = std::async(std::launch::async, [&] { return clip(8000); });
    // The clock may move only after the clip has set its deadline. Moved earlier, it would push
    // the deadline ahead too, and the clip would never time out.
    ASSERT_TRUE(clock_waited(clock, seen));
    clock.advance(core::kModelLoadWait);
    const auto given_up = waiting.get();
    ASSERT_FALSE(given_up.has_value());
    EXPECT_EQ(given_up.error().display(), "transcription failed: the speech model is still loading");
    // The one call is from the clip that waited out the first load; the clip that gave up never
    // reached the device.
    EXPECT_EQ(device->calls.size(), 1U);
}

TEST_F(HybridEngineTest, PrepareAndMaintainGoToTheDevice) {
    go_online();
    ASSERT_TRUE(engine->prepare({"base-en", std::nullopt}).has_value());
    engine->maintain(300);
    EXPECT_EQ(device->prepared, std::vector<std::string>{"base-en"});
    EXPECT_EQ(device->maintained, std::vector<std::uint64_t>{300});
    // Loading and upkeep use no network, even with a client in a hybrid plan.
    EXPECT_EQ(fake.bare_connections(), 0U);
}

}  // namespace
}  // namespace nv::cloud
