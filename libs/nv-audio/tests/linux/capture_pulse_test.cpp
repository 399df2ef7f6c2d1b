// Records through the PulseAudio server that scripts/with-services starts: speech made with
// espeak-ng is played into the virtual microphone's sink (or the default output) while the
// capture adapter records the microphone (or the computer's audio). Servers of the test's own go
// away, or stop answering, under the capture and the device list.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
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

// Seconds from the first to the last sample louder than -34 dBFS.
double audible_seconds(const std::vector<float>& samples, double rate) {
    auto loud = [](float x) { return std::abs(x) > 0.02f; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end()) return 0.0;
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    return static_cast<double>(samples.rend() - last - (first - samples.begin())) / rate;
}

struct Speech {
    std::filesystem::path file;  // what is played: speech between two stretches of silence
    double seconds = 0.0;        // length of the whole file
    double audible = 0.0;        // length of its audible part
};

Speech make_speech(const testing::TempDir& dir) {
    Speech speech;
    const auto spoken = dir / "spoken.wav";
    EXPECT_EQ(testing::run_program({"espeak-ng", "-w", spoken.string(), "ask not what your country can do for you"}), 0);
    auto wav = testing::read_wav(spoken);
    EXPECT_TRUE(wav) << wav.error();
    if (!wav) return speech;
    EXPECT_EQ(wav->channels, 1);
    // Silence around the speech: the start reaches a stream that is already open, and the
    // player exits only after the speech has passed through the server.
    testing::Wav padded{wav->sample_rate, 1, std::vector<float>(wav->sample_rate * 3 / 10, 0.0f)};
    padded.samples.insert(padded.samples.end(), wav->samples.begin(), wav->samples.end());
    padded.samples.resize(padded.samples.size() + wav->sample_rate / 2, 0.0f);
    speech.file = dir / "played.wav";
    testing::write_wav(speech.file, padded);
    speech.seconds = static_cast<double>(padded.samples.size()) / wav->sample_rate;
    speech.audible = audible_seconds(wav->samples, wav->sample_rate);
    return speech;
}

void record_while_playing(const std::optional<std::string>& source, const std::string& sink) {
    testing::TempDir dir;
    const Speech speech = make_speech(dir);
    ASSERT_GT(speech.audible, 1.0);

    auto created = DeviceCapture::create(os::pulse_audio_system());
    ASSERT_TRUE(created) << created.error().diagnostic();
    auto& capture = **created;
    auto started = capture.start(source);
    ASSERT_TRUE(started) << started.error().diagnostic();
    ASSERT_EQ(testing::run_program({"paplay", "--latency-msec=20", "--device=" + sink, speech.file.string()}), 0);
    auto recorded = capture.stop();
    ASSERT_TRUE(recorded) << recorded.error().diagnostic();

    const double seconds = static_cast<double>(recorded->size()) / 16000;
    // The recording spans the whole playback, plus the player's own start-up (slow on a busy
    // machine); audio left unconverted would be three times as long.
    EXPECT_GT(seconds, speech.seconds - 0.2);
    EXPECT_LT(seconds, speech.seconds + 2.0);
    const float peak = std::abs(*std::max_element(recorded->begin(), recorded->end(),
                                                  [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_GT(peak, 0.1f) << "the recording is silent";
    // Played at the right speed: the speech lasts as long as it did in the file (give or take
    // an underrun of the player on a busy machine).
    EXPECT_NEAR(audible_seconds(*recorded, 16000), speech.audible, 0.25);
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
// being removed, ends the stream: the next drain says so instead of handing out empty audio for
// ever, and what came before is still handed out.
TEST(PulseCapture, AStreamTheSoundServerEndsFailsTheNextDrain) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        OwnSoundServer server(dir);
        ASSERT_TRUE(server.wait_listening()) << "the test's own sound server did not start; see " << server.log();
        const ServerAddress address(server.address());

        auto created = DeviceCapture::create(os::pulse_audio_system());
        ASSERT_TRUE(created) << created.error().diagnostic();
        auto& capture = **created;
        auto started = capture.start(std::nullopt);
        ASSERT_TRUE(started) << started.error().diagnostic();
        // The null output's monitor sends silence as a real microphone sends sound.
        std::size_t recorded = 0;
        ASSERT_TRUE(OwnSoundServer::eventually([&] {
            auto drained = capture.drain();
            if (drained) recorded += drained->size();
            return recorded > 0;
        }));

        c.end(server);
        core::CoreResult<core::Samples> drained = core::Samples{};
        ASSERT_TRUE(OwnSoundServer::eventually([&] {
            drained = capture.drain();
            return !drained;
        })) << "the capture went on as if the stream were there";
        EXPECT_EQ(drained.error().display(), c.error);
        EXPECT_TRUE(capture.stop());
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
    OwnSoundServer server(dir);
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

}  // namespace
}  // namespace nv::audio
