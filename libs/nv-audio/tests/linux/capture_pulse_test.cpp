// Records through the PulseAudio server that scripts/with-services starts: speech made with
// espeak-ng is played into the virtual microphone's sink (or the default output) while the
// capture adapter records the microphone (or the computer's audio).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "nv/audio/capture.hpp"
#include "nv/audio/devices.hpp"
#include "nv/os/audio_pulse.hpp"
#include "nv/testing/testing.hpp"
#include "nv/testing/wav.hpp"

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

}  // namespace
}  // namespace nv::audio
