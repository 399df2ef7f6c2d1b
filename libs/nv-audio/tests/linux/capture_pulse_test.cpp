// Records through the PulseAudio server that scripts/with-services starts: speech made with
// espeak-ng is played into the virtual microphone's sink (or the default output) while the
// capture adapter records the microphone (or the computer's audio).

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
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
    auto stopped = capture.stop();
    ASSERT_TRUE(stopped) << stopped.error().diagnostic();
    EXPECT_FALSE(stopped->failure);
    const core::Samples& recorded = stopped->samples;

    const double seconds = static_cast<double>(recorded.size()) / 16000;
    // The recording spans the whole playback, plus the player's own start-up (slow on a busy
    // machine); audio left unconverted would be three times as long.
    EXPECT_GT(seconds, speech.seconds - 0.2);
    EXPECT_LT(seconds, speech.seconds + 2.0);
    const float peak = std::abs(*std::max_element(recorded.begin(), recorded.end(),
                                                  [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_GT(peak, 0.1f) << "the recording is silent";
    // Played at the right speed: the speech lasts as long as it did in the file (give or take
    // an underrun of the player on a busy machine).
    EXPECT_NEAR(audible_seconds(recorded, 16000), speech.audible, 0.25);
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

// A sound server of the test's own, beside the shared one, with one null output whose monitor is
// the default input. It is ended by its pid, as a crashed or restarted server ends.
class OwnSoundServer {
public:
    explicit OwnSoundServer(const testing::TempDir& dir) : socket_(dir / "native") {
        const auto runtime = dir / "runtime";
        std::filesystem::create_directories(runtime);
        const auto script = dir / "server.pa";
        testing::write_file(script, "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                                        socket_.string() +
                                        "\nload-module module-null-sink sink_name=lone_output\n"
                                        "set-default-source lone_output.monitor\n");
        // Its own runtime folder and no session bus: the shared server holds the pid file and
        // the bus name that a second server would otherwise stop at.
        std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime.string(), "HOME=" + dir.path().string()};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            if (!text.starts_with("XDG_RUNTIME_DIR=") && !text.starts_with("HOME=") &&
                !text.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
                env.emplace_back(text);
            }
        }
        const std::vector<std::string> args{"pulseaudio", "--daemonize=no", "-n", "-F", script.string(),
                                            "--exit-idle-time=-1", "--use-pid-file=no",
                                            "--log-target=file:" + (dir / "server.log").string()};
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }
    ~OwnSoundServer() { end(); }
    OwnSoundServer(const OwnSoundServer&) = delete;
    OwnSoundServer& operator=(const OwnSoundServer&) = delete;

    // Waits until the server takes connections; false when it did not within the limit. The
    // socket file appears before the server listens on it.
    bool wait_listening() const {
        return pid_ > 0 && eventually([&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            socket_.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
            const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
            ::close(fd);
            return accepted;
        });
    }
    std::string address() const { return "unix:" + socket_.string(); }

    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Polls `done` until it holds or ten seconds have passed.
    template <class Done>
    static bool eventually(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

// Points this process's sound clients at another server while it lives.
class ServerAddress {
public:
    explicit ServerAddress(const std::string& address) {
        if (const char* value = std::getenv("PULSE_SERVER")) saved_ = value;
        ::setenv("PULSE_SERVER", address.c_str(), 1);
    }
    ~ServerAddress() {
        if (saved_) {
            ::setenv("PULSE_SERVER", saved_->c_str(), 1);
        } else {
            ::unsetenv("PULSE_SERVER");
        }
    }
    ServerAddress(const ServerAddress&) = delete;
    ServerAddress& operator=(const ServerAddress&) = delete;

private:
    std::optional<std::string> saved_;
};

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
        OwnSoundServer server(dir);
        ASSERT_TRUE(server.wait_listening()) << "the test's own sound server did not start; see "
                                             << (dir / "server.log");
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

}  // namespace
}  // namespace nv::audio
