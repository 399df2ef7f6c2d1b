// Records through the PulseAudio server that scripts/with-services starts: a tone is played into
// the virtual microphone's sink (or the default output) while the capture adapter records the
// microphone (or the computer's audio). Servers of the test's own go away, or stop answering,
// under the capture and the device list.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nv/audio/capture.hpp"
#include "nv/audio/devices.hpp"
#include "nv/os/audio_pulse.hpp"
#include "nv/testing/testing.hpp"
#include "nv/testing/wav.hpp"
#include "sound_server.hpp"

namespace nv::audio {
namespace {

bool service_started(const std::string& name) {
    const char* services = std::getenv("NOLVANE_TEST_SERVICES");
    std::istringstream words(services ? services : "");
    for (std::string word; words >> word;) {
        if (word == name) return true;
    }
    return false;
}

#define REQUIRE_PULSE()                                                                           \
    if (!service_started("pulse"))                                                                \
    GTEST_SKIP() << "no PulseAudio server for this test (\"pulse\" is not in NOLVANE_TEST_SERVICES;" \
                    " run it under scripts/with-services)"

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

constexpr double kTonePitch = 440.0;

struct Tone {
    std::filesystem::path file;  // what is played: a tone between two stretches of silence
    double seconds = 0.0;        // length of the whole file
};

// A tone at a rate that is neither the server's nor the recording's, so that the sound is
// converted on the way out and on the way in.
Tone make_tone(const testing::TempDir& dir) {
    constexpr std::uint32_t kRate = 22050;
    // Silence around the tone: the start reaches a stream that is already open, and the player
    // exits only after the tone has passed through the server.
    testing::Wav wav{kRate, 1, std::vector<float>(kRate * 3 / 10, 0.0f)};
    for (std::uint32_t i = 0; i < kRate * 3 / 2; ++i) {
        wav.samples.push_back(0.5f * static_cast<float>(std::sin(2.0 * M_PI * kTonePitch * i / kRate)));
    }
    wav.samples.resize(wav.samples.size() + kRate / 2, 0.0f);
    Tone tone{dir / "tone.wav", static_cast<double>(wav.samples.size()) / kRate};
    testing::write_wav(tone.file, wav);
    return tone;
}

// The pitch of the recording in Hz: the median, over its tenths of a second that hold the tone,
// of the rising zero crossings in each. A gap in the playback (the player left waiting on a busy machine)
// only spoils the tenths it falls in.
double pitch(const std::vector<float>& samples) {
    constexpr std::size_t kTenth = 1600;
    std::vector<double> found;
    for (std::size_t at = 0; at + kTenth <= samples.size(); at += kTenth) {
        const auto tenth = std::span(samples).subspan(at, kTenth);
        // A tone at half scale is above 0.2 for three quarters of the time.
        const auto loud = std::count_if(tenth.begin(), tenth.end(), [](float x) { return std::abs(x) > 0.2f; });
        if (loud < static_cast<std::ptrdiff_t>(kTenth * 6 / 10)) continue;
        std::size_t rising = 0;
        for (std::size_t i = 1; i < tenth.size(); ++i) rising += tenth[i - 1] < 0.0f && tenth[i] >= 0.0f;
        found.push_back(static_cast<double>(rising) * 10.0);
    }
    if (found.empty()) return 0.0;
    std::nth_element(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(found.size() / 2), found.end());
    return found[found.size() / 2];
}

void record_while_playing(const std::optional<std::string>& source, const std::string& sink) {
    testing::TempDir dir;
    const Tone tone = make_tone(dir);

    auto created = DeviceCapture::create(os::pulse_audio_system());
    ASSERT_TRUE(created) << created.error().diagnostic();
    auto& capture = **created;
    const auto begun = std::chrono::steady_clock::now();
    auto started = capture.start(source);
    ASSERT_TRUE(started) << started.error().diagnostic();
    ASSERT_EQ(testing::run_program({"paplay", "--device=" + sink, tone.file.string()}), 0);
    auto stopped = capture.stop();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begun;
    ASSERT_TRUE(stopped) << stopped.error().diagnostic();
    EXPECT_FALSE(stopped->failure);
    const core::Samples& recorded = stopped->samples;

    const double seconds = static_cast<double>(recorded.size()) / 16000;
    // The recording spans the whole playback, and no more sound than the time it took (the
    // player's start-up included, slow on a busy machine) and the second that a null output
    // may render ahead: audio left unconverted would be three times as long.
    EXPECT_GT(seconds, tone.seconds - 0.2);
    EXPECT_LT(seconds, elapsed.count() + 1.0);
    const float peak = std::abs(*std::max_element(recorded.begin(), recorded.end(),
                                                  [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_GT(peak, 0.2f) << "the recording is silent";
    // Converted to the right rate: the tone keeps its pitch.
    EXPECT_NEAR(pitch(recorded), kTonePitch, 15.0);
}

TEST(PulseCapture, RecordsTheVirtualMicrophone) {
    REQUIRE_PULSE();
    record_while_playing("coreaudio:" + env_or("NOLVANE_TEST_MIC_SOURCE", "vmic"),
                         env_or("NOLVANE_TEST_MIC_SINK", "vmic_sink"));
}

TEST(PulseCapture, RecordsTheComputersAudio) {
    REQUIRE_PULSE();
    // "loopback:" records the default output, which the test server calls "speakers".
    record_while_playing("loopback:", "speakers");
}

using os::testing::OwnSoundServer;
using os::testing::ServerAddress;

// The sound server going away mid-recording (killed, or restarted by the desktop), or the device
// being removed, ends the stream: a meeting's next drain says so instead of handing out empty
// audio for ever, a dictation's stop says so beside what came before, which is still handed out.
TEST(PulseCapture, AStreamTheSoundServerEndsFailsTheNextDrainOrIsToldByTheStop) {
    REQUIRE_PULSE();
    struct Case {
        const char* name;
        void (*end)(OwnSoundServer& server);
        const char* error;
    };
    const Case cases[] = {
        {"the server dies", [](OwnSoundServer& server) { server.end(); },
         "microphone problem: the microphone stopped: Connection terminated"},
        {"the device is removed",
         [](OwnSoundServer& server) {
             EXPECT_EQ(testing::run_program({"pactl", "--server=" + server.address(), "unload-module",
                                             "module-null-sink"}),
                       0);
         },
         "microphone problem: the microphone stopped: Entity killed"},
    };
    for (const auto& [c, meeting] : {std::pair{cases[0], true}, std::pair{cases[0], false},
                                     std::pair{cases[1], true}, std::pair{cases[1], false}}) {
        SCOPED_TRACE(std::string(c.name) + (meeting ? ", a meeting" : ", a dictation"));
        testing::TempDir dir;
        OwnSoundServer server(dir.path());
        ASSERT_TRUE(server.wait_listening()) << "the test's own sound server did not start; see " << server.log();
        const ServerAddress address(server.address());

        auto created = DeviceCapture::create(os::pulse_audio_system());
        ASSERT_TRUE(created) << created.error().diagnostic();
        auto& capture = **created;
        auto started = capture.start(std::nullopt);
        ASSERT_TRUE(started) << started.error().diagnostic();
        // The null output's monitor sends silence as a real microphone sends sound.
        ASSERT_TRUE(OwnSoundServer::eventually([&] {
            auto recorded = capture.snapshot(0);
            return recorded && !recorded->empty();
        }));

        c.end(server);
        if (meeting) {
            core::CoreResult<core::Samples> drained = core::Samples{};
            ASSERT_TRUE(OwnSoundServer::eventually([&] {
                drained = capture.drain();
                return !drained;
            })) << "the capture went on as if the stream were there";
            EXPECT_EQ(drained.error().display(), c.error);
            EXPECT_TRUE(capture.stop());
        } else {
            // Live recognition's snapshots stop at the failure, which the stop then tells.
            ASSERT_TRUE(OwnSoundServer::eventually([&] { return !capture.snapshot(0); }))
                << "the capture went on as if the stream were there";
            const auto stopped = capture.stop();
            ASSERT_TRUE(stopped) << stopped.error().diagnostic();
            EXPECT_FALSE(stopped->samples.empty());
            ASSERT_TRUE(stopped->failure);
            EXPECT_EQ(stopped->failure->display(), c.error);
        }
    }
}

TEST(PulseCapture, ListsMicrophonesButNotOutputs) {
    REQUIRE_PULSE();
    auto audio = os::pulse_audio_system();
    auto listed = list_input_devices(*audio);
    ASSERT_TRUE(listed) << listed.error().diagnostic();
    const std::string mic = "coreaudio:" + env_or("NOLVANE_TEST_MIC_SOURCE", "vmic");
    const auto found = std::find_if(listed->begin(), listed->end(), [&](const InputDevice& d) { return d.id == mic; });
    ASSERT_NE(found, listed->end());
    EXPECT_TRUE(found->is_default);
    EXPECT_EQ(found->name, "VirtualMic");
    for (const auto& device : *listed) {
        EXPECT_NE(device.id, "coreaudio:speakers");
        EXPECT_EQ(device.id.find(".monitor"), std::string::npos) << device.id;
    }
}

// A sound server that stops answering (as one does when a device driver hangs) fails the
// listing within seconds and says so, on a connection made before as on one made while it hangs;
// a call behind the unanswered request fails at once; and once the server answers again, so do
// the listings.
TEST(PulseCapture, AServerThatDoesNotAnswerFailsTheListingWithinSeconds) {
    REQUIRE_PULSE();
    testing::TempDir dir;
    OwnSoundServer server(dir.path());
    ASSERT_TRUE(server.wait_listening()) << "the test's own sound server did not start; see " << server.log();
    const ServerAddress address(server.address());
    const auto connected = os::pulse_audio_system();
    ASSERT_TRUE(list_input_devices(*connected));

    server.stop();
    const auto fresh = os::pulse_audio_system();
    for (const auto& [name, audio] : {std::pair{"connected", connected}, std::pair{"connecting", fresh}}) {
        SCOPED_TRACE(name);
        const auto started = std::chrono::steady_clock::now();
        const auto listed = list_input_devices(*audio);
        const auto first = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error().display(), "microphone problem: the sound server does not answer");
        // libpulse alone waits half a minute for each request.
        EXPECT_LT(first, std::chrono::seconds(10));
        const auto again = list_input_devices(*audio);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().display(), "microphone problem: the sound server does not answer");
        EXPECT_LT(std::chrono::steady_clock::now() - started - first, first / 2) << "a call behind waited again";
    }

    server.resume();
    for (const auto& audio : {connected, fresh}) {
        EXPECT_TRUE(OwnSoundServer::eventually([&] { return list_input_devices(*audio).has_value(); }));
    }
}

// Calls made side by side, each timed: how long the longest took and whether any failed without
// saying why.
class Calls {
public:
    template <class Call>
    auto operator()(Call call) {
        ++in_flight_;
        const auto begun = std::chrono::steady_clock::now();
        auto result = call();
        const auto took = std::chrono::steady_clock::now() - begun;
        --in_flight_;
        ++ended_;
        const std::lock_guard guard(mutex_);
        longest_ = std::max(longest_, took);
        if (!result && result.error().empty()) ++unexplained_;
        return result;
    }

    int in_flight() const { return in_flight_; }
    long ended() const { return ended_; }
    std::chrono::steady_clock::duration longest() {
        const std::lock_guard guard(mutex_);
        return longest_;
    }
    int unexplained() {
        const std::lock_guard guard(mutex_);
        return unexplained_;
    }

private:
    std::atomic<int> in_flight_{0};
    std::atomic<long> ended_{0};
    std::mutex mutex_;
    std::chrono::steady_clock::duration longest_{};
    int unexplained_ = 0;
};

// Pages list the microphones while a recording starts, and the sound server hangs, is killed and
// comes back under them: the caller that finds the connection failed replaces it while others
// still wait on it. Every call ends within seconds, failed ones saying why, and once the server
// is back the calls work again.
TEST(PulseCapture, CallersSideBySideOutliveAServerThatHangsDiesAndComesBack) {
    REQUIRE_PULSE();
    testing::TempDir dir;
    std::optional<OwnSoundServer> server(std::in_place, dir.path());
    ASSERT_TRUE(server->wait_listening()) << "the test's own sound server did not start; see " << server->log();
    // The same address every round, as a restarted server has: set once, before any caller reads it.
    const ServerAddress address(server->address());
    const auto audio = os::pulse_audio_system();
    const auto records = [&] {
        auto device = audio->default_input_device();
        if (!device) return false;
        auto stream = (*device)->build_input_stream(*(*device)->default_input_config(), [](const os::AudioData&) {},
                                                    [](const std::string&) {});
        return stream && (*stream)->play();
    };

    Calls calls;
    constexpr int kCallers = 4;
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                (void)calls([&] { return audio->devices(); });
                auto device = calls([&] { return audio->default_input_device(); });
                if (!device) continue;
                auto stream = calls([&] {
                    return (*device)->build_input_stream(*(*device)->default_input_config(),
                                                         [](const os::AudioData&) {}, [](const std::string&) {});
                });
                if (stream) (void)calls([&] { return (*stream)->play(); });
            }
        });
    }

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_TRUE(OwnSoundServer::eventually([&] { return audio->devices().has_value(); }));
        EXPECT_TRUE(OwnSoundServer::eventually(records));
        // Killed while the callers wait for its answers, and restarted once they have found it
        // gone. Both only make the race likely: what the calls end with is checked below.
        server->stop();
        (void)OwnSoundServer::eventually([&] { return calls.in_flight() == kCallers; });
        server->end();
        const long ended = calls.ended();
        (void)OwnSoundServer::eventually([&] { return calls.ended() > ended + 2 * kCallers; });
        server.reset();
        server.emplace(dir.path());
        ASSERT_TRUE(server->wait_listening()) << "the sound server did not start again; see " << server->log();
    }
    EXPECT_TRUE(OwnSoundServer::eventually([&] { return audio->devices().has_value(); }));
    EXPECT_TRUE(OwnSoundServer::eventually(records));
    callers.clear();
    EXPECT_LT(calls.longest(), std::chrono::seconds(10));
    EXPECT_EQ(calls.unexplained(), 0);
}

}  // namespace
}  // namespace nv::audio
