#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <stdexcept>
#include <thread>

#include "capture_fixture.hpp"
#include "nv/core/thread.hpp"

namespace nv::audio::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(CaptureTest, OperationsNeedARecording) {
    EXPECT_EQ(capture->stop().error(), audio_error("microphone was not recording"));
    EXPECT_EQ(capture->snapshot(0).error(), audio_error("microphone was not recording"));
    EXPECT_EQ(capture->drain().error(), audio_error("microphone was not recording"));
    EXPECT_EQ(capture->level(), 0.0f);
}

TEST_F(CaptureTest, RecordsSnapshotsDrainsAndStops) {
    ASSERT_TRUE(capture->start(std::nullopt));
    deliver(*mic, {0.1f, 0.2f, 0.3f});
    EXPECT_EQ(snapshot_all(), (core::Samples{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(*capture->snapshot(2), (core::Samples{0.3f}));
    EXPECT_TRUE(capture->snapshot(3)->empty());
    EXPECT_TRUE(capture->snapshot(100)->empty());

    // What was drained is gone; later indices count from the emptied list.
    EXPECT_EQ(*capture->drain(), (core::Samples{0.1f, 0.2f, 0.3f}));
    deliver(*mic, {0.4f, 0.5f});
    EXPECT_EQ(*capture->snapshot(1), (core::Samples{0.5f}));
    EXPECT_EQ(capture->stop()->samples, (core::Samples{0.4f, 0.5f}));
    EXPECT_EQ(mic->streams_playing(), 0u);
    EXPECT_EQ(capture->stop().error(), audio_error("microphone was not recording"));
}

TEST_F(CaptureTest, StartingAgainDropsTheEarlierRecording) {
    ASSERT_TRUE(capture->start(std::nullopt));
    deliver(*mic, {0.1f, 0.2f});
    ASSERT_TRUE(capture->start(std::nullopt));
    deliver(*mic, {0.7f});
    EXPECT_EQ(capture->stop()->samples, (core::Samples{0.7f}));
}

TEST_F(CaptureTest, ASilentMicrophoneFailsOnlyAfterHalfASecond) {
    ASSERT_TRUE(capture->start(std::nullopt));
    clock.advance(400ms);
    auto short_stop = capture->stop();
    ASSERT_TRUE(short_stop) << short_stop.error().diagnostic();
    EXPECT_TRUE(short_stop->samples.empty());

    ASSERT_TRUE(capture->start(std::nullopt));
    clock.advance(600ms);
    EXPECT_EQ(capture->stop().error(),
              audio_error("the microphone sent no audio; pick another microphone in settings"));
    // The recording is gone either way.
    EXPECT_EQ(capture->snapshot(0).error(), audio_error("microphone was not recording"));
}

TEST_F(CaptureTest, ComputerAudioPadsSilenceToTheWallClock) {
    auto output = audio->add_device(speakers("speakers", 48000, 2));
    audio->set_default_output("speakers");
    ASSERT_TRUE(capture->start("loopback:"));
    EXPECT_EQ(output->streams_playing(), 1u);

    clock.advance(600ms);
    EXPECT_EQ(snapshot_all(), core::Samples(9600, 0.0f));
    // The deficit must exceed 8 000 samples again before more silence goes in; a drain does not
    // reset the count of what was produced.
    EXPECT_EQ(capture->drain()->size(), 9600u);
    clock.advance(400ms);
    EXPECT_TRUE(snapshot_all().empty());
    clock.advance(200ms);
    EXPECT_EQ(snapshot_all().size(), 9600u);
    clock.advance(600ms);
    auto stopped = capture->stop();
    ASSERT_TRUE(stopped) << stopped.error().diagnostic();
    EXPECT_EQ(stopped->samples.size(), 9600u + 9600u);
    EXPECT_EQ(capture->level(), 0.0f);
}

TEST_F(CaptureTest, ResamplesA48kDevice) {
    auto fast = audio->add_device(microphone("fast", 48000));
    ASSERT_TRUE(capture->start("coreaudio:fast"));
    deliver(*fast, core::Samples(4800, 0.25f));
    // The resampler holds back its look-ahead until the stop.
    EXPECT_EQ(snapshot_all().size(), 1588u);
    auto stopped = capture->stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->samples.size(), 1600u);
}

TEST_F(CaptureTest, LevelRisesAtOnceAndFallsSmoothly) {
    ASSERT_TRUE(capture->start(std::nullopt));
    EXPECT_EQ(capture->level(), 0.0f);
    deliver(*mic, core::Samples(320, 0.5f));
    snapshot_all();
    const float loud = (20.0f * std::log10(0.5f) + 60.0f) / 60.0f;
    EXPECT_NEAR(capture->level(), loud, 1e-5);

    deliver(*mic, core::Samples(320, 0.0f));
    snapshot_all();
    EXPECT_NEAR(capture->level(), 0.85f * loud, 1e-5);
    deliver(*mic, core::Samples(320, 0.01f));  // -40 dBFS reads 1/3
    snapshot_all();
    EXPECT_NEAR(capture->level(), 0.15f / 3 + 0.85f * 0.85f * loud, 1e-5);
    deliver(*mic, core::Samples(320, 1.0f));
    snapshot_all();
    EXPECT_NEAR(capture->level(), 1.0f, 1e-6);

    // A pump with nothing new keeps the level; a drain too.
    ASSERT_TRUE(capture->drain());
    EXPECT_NEAR(capture->level(), 1.0f, 1e-6);
    ASSERT_TRUE(capture->stop());
    EXPECT_EQ(capture->level(), 0.0f);
}

TEST_F(CaptureTest, DroppingTheAdapterEndsTheRecording) {
    ASSERT_TRUE(capture->start(std::nullopt));
    ASSERT_EQ(mic->streams_playing(), 1u);
    capture.reset();
    EXPECT_EQ(mic->streams_playing(), 0u);
}

// A caller that waited 10 s gets an error; a start that then completes must not leave the
// microphone recording behind the caller's back.
TEST_F(CaptureTest, AStartAnsweredTooLateIsUndone) {
    mic->hold_play();
    auto started = std::async(std::launch::async, [&] { return capture->start(std::nullopt); });
    ASSERT_TRUE(mic->wait_play_held());
    // The caller computes its deadline on its own time: move the clock until it gives up.
    while (started.wait_for(5ms) != std::future_status::ready) clock.advance(10s);
    EXPECT_EQ(started.get().error(), audio_error("audio thread did not answer"));

    mic->release_play();
    EXPECT_EQ(capture->snapshot(0).error(), audio_error("microphone was not recording"));
    EXPECT_EQ(mic->streams_playing(), 0u);
    EXPECT_EQ(logs.count("start answered after the caller gave up, recording stopped"), 1u);

    ASSERT_TRUE(capture->start(std::nullopt));
    deliver(*mic, {0.5f});
    EXPECT_EQ(capture->stop()->samples, (core::Samples{0.5f}));
}

// Fails once, on the audio thread, when armed: stands for any fault that ends that thread.
class FailingClock final : public core::Clock {
public:
    time_point now() const override {
        if (armed && core::current_thread_name() == "nv-audio" && !fired.exchange(true)) {
            thrown.set_value();
            throw std::runtime_error("clock failed");
        }
        return real.now();
    }
    void sleep_for(duration d) override { real.sleep_for(d); }
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline) override {
        real.wait_until(lock, cv, deadline);
    }

    std::atomic<bool> armed{false};
    mutable std::atomic<bool> fired{false};
    mutable std::promise<void> thrown;

private:
    core::SystemClock real;
};

TEST_F(CaptureTest, RequestsAfterTheAudioThreadEndedFail) {
    FailingClock failing;
    auto created = DeviceCapture::create(audio, failing);
    ASSERT_TRUE(created);
    auto& doomed = **created;
    ASSERT_TRUE(doomed.start(std::nullopt));
    ASSERT_EQ(mic->streams_playing(), 1u);

    auto thrown = failing.thrown.get_future();
    failing.armed = true;
    thrown.wait();
    // The first request may still have been queued while the thread was ending.
    const auto first = doomed.stop();
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error() == audio_error("audio thread stopped") ||
                first.error() == audio_error("audio thread did not answer"))
        << first.error().diagnostic();
    EXPECT_EQ(doomed.start(std::nullopt).error(), audio_error("audio thread stopped"));
    EXPECT_EQ(doomed.snapshot(0).error(), audio_error("audio thread stopped"));
    // The recording ended with the thread; nothing is left running.
    EXPECT_EQ(mic->streams_playing(), 0u);
    created->reset();
    EXPECT_EQ(logs.count("thread ended by an exception"), 1u);
}

}  // namespace
}  // namespace nv::audio::testing
