// Records through the PulseAudio server that scripts/with-services starts: a tone is played into
// the virtual microphone's sink (or the default output) while the capture adapter records the
// microphone (or the computer's audio).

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
#include <span>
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
