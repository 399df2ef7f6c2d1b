/*
 * Drives a capture over simulated devices, from choosing the device to reading back mono samples.
 * A test adds devices, starts the capture with a requested id, delivers buffers and then reads
 * through drain, snapshot or stop. Buffers have to be delivered before a read, or their samples
 * could be missing from it. The fixture's audio system, default microphone, log and clock are
 * shared with the capture, so tests can change devices, advance time and check warnings as well as
 * audio.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture_fixture.hpp"

namespace nv::audio::testing {
namespace {

// Copies the values in the machine's own byte order, as a device buffer holds them, so T must be
// trivially copyable. Three floats give 12 bytes.
template <class T>
std::vector<std::byte> bytes_of(std::initializer_list<T> values) {
    std::vector<std::byte> out(values.size() * sizeof(T));
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

TEST_F(CaptureTest, MixesEveryWholeFrameToMono) {
    struct Case {
        const char* name;
        os::SampleFormat format;
        std::uint16_t channels;
        std::vector<std::byte> bytes;
        core::Samples expected;
    };
    // Integer samples are scaled to -1..1 and then the channels of a frame are averaged. For i16,
    // 16384 / 32768 is 0.5, so the frame (16384, 0) gives 0.25. u16 is centred on 32768, which
    // makes 0 become -1 and 65535 become 32767 / 32768. The i32 value 1 << 30 is half of full
    // scale, 0.5.
    const Case cases[] = {
        {"f32 stereo", os::SampleFormat::F32, 2, bytes_of<float>({0.5f, 0.25f, -1.0f, 1.0f}), {0.375f, 0.0f}},
        {"i16 stereo", os::SampleFormat::I16, 2, bytes_of<std::int16_t>({16384, -16384, 16384, 0}), {0.0f, 0.25f}},
        {"u16 mono", os::SampleFormat::U16, 1, bytes_of<std::uint16_t>({32768, 0, 65535}), {0.0f, -1.0f, 32767.0f / 32768}},
        {"i32 mono", os::SampleFormat::I32, 1, bytes_of<std::int32_t>({1 << 30, -2147483647 - 1}), {0.5f, -1.0f}},
        // The fifth sample is half a frame: ignored.
        {"odd buffer", os::SampleFormat::F32, 2, bytes_of<float>({0.1f, 0.3f, 0.2f, 0.4f, 0.9f}), {0.2f, 0.3f}},
        {"three channels", os::SampleFormat::F32, 3, bytes_of<float>({0.3f, 0.3f, 0.3f}), {0.3f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The device runs at 16000 Hz, the rate of the recording, so each whole frame gives
        // exactly one output sample and values can be compared one by one.
        auto device = audio->add_device(microphone(c.name, 16000, c.channels, c.format));
        ASSERT_TRUE(capture->start("coreaudio:" + std::string(c.name)));
        device->push_raw(c.bytes);
        ASSERT_TRUE(device->wait_delivered());
        auto got = capture->stop();
        ASSERT_TRUE(got) << got.error().diagnostic();
        // The sizes must agree before the loop, which indexes the expected samples by the length
        // of the recording.
        ASSERT_EQ(got->samples.size(), c.expected.size());
        for (std::size_t i = 0; i < got->samples.size(); ++i) EXPECT_FLOAT_EQ(got->samples[i], c.expected[i]) << i;
    }
}

TEST_F(CaptureTest, RingHoldsTwoSecondsPerChannelAndDropsTheNewest) {
    auto stereo = audio->add_device(microphone("stereo", 48000, 2));
    ASSERT_TRUE(capture->start("coreaudio:stereo"));
    auto records = logs.find("opening input stream");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(*records[0].field("rate"), "48000");
    EXPECT_EQ(*records[0].field("channels"), "2");
    EXPECT_EQ(*records[0].field("format"), "F32");
    EXPECT_EQ(records[0].target, "nv_audio::capture");

    // 200 000 frames with no pump in between: the ring keeps 192 000 (2 s x 48 kHz x 2), the
    // first ones; the last 8 000 (0.9) are lost.
    deliver(*stereo, core::Samples(2 * 100000, 0.5f));
    core::Samples second(2 * 100000, -0.5f);
    // Frames 92000 to 99999 of this buffer are the ones that do not fit: 100000 from the first
    // buffer and 92000 from this one fill the ring.
    std::fill(second.begin() + 2 * 92000, second.end(), 0.9f);
    deliver(*stereo, second);
    auto got = capture->stop();
    ASSERT_TRUE(got);
    // 48 kHz to 16 kHz is three frames to one sample, so 192000 frames become 64000 samples.
    ASSERT_EQ(got->samples.size(), 192000u / 3);
    // Sample 63900 comes from about frame 191700, still in the -0.5 stretch. Had the oldest frames
    // been dropped instead, it would come from about frame 199700 and read 0.9.
    EXPECT_NEAR(got->samples[63900], -0.5f, 1e-3);
}

TEST_F(CaptureTest, ChoosesTheRequestedDeviceOrFallsBack) {
    auto usb = audio->add_device(microphone("usb"));
    auto output = audio->add_device(speakers("speakers", 16000, 1));
    struct Case {
        std::optional<std::string> requested;
        os::SimDevice* expected;
        const char* warning;  // nullptr: none
    };
    // An id has to carry its prefix: plain "usb" matches nothing although a device has that UID.
    // "loopback" without the colon counts as a microphone id, so it gets the microphone warning.
    // After "loopback:" an input device is accepted too, and an empty rest means the default
    // output.
    const Case cases[] = {
        {std::nullopt, mic.get(), nullptr},
        {"coreaudio:usb", usb.get(), nullptr},
        {"coreaudio:unplugged", mic.get(), "selected microphone not found, using the default"},
        {"usb", mic.get(), "selected microphone not found, using the default"},
        {"loopback", mic.get(), "selected microphone not found, using the default"},
        {"loopback:coreaudio:speakers", output.get(), nullptr},
        {"loopback:coreaudio:usb", usb.get(), nullptr},
        {"loopback:coreaudio:gone", mic.get(), "selected computer-audio device not found, using the default microphone"},
        {"loopback:speakers", mic.get(), "selected computer-audio device not found, using the default microphone"},
        // No default output device.
        {"loopback:", mic.get(), "selected computer-audio device not found, using the default microphone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested.value_or("(default)"));
        // Cleared for each case, so that a warning from an earlier fallback is not counted again.
        logs.clear();
        ASSERT_TRUE(capture->start(c.requested));
        // Only the expected device gets sound, so the sample coming back shows that this device
        // was the one opened.
        deliver(*c.expected, {0.5f});
        auto got = capture->stop();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->samples, core::Samples{0.5f});
        if (c.warning) {
            auto warnings = logs.find(c.warning);
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].level, core::Level::Warn);
        } else {
            for (const auto& record : logs.records()) EXPECT_NE(record.level, core::Level::Warn) << record.message;
        }
    }
}

TEST_F(CaptureTest, ComputerAudioFallingBackToTheMicrophoneStillPads) {
    ASSERT_TRUE(capture->start("loopback:"));  // no default output device
    EXPECT_EQ(mic->streams_playing(), 1u);
    // No buffer is delivered, so the whole recording is padding: 0.6 s at 16000 Hz is 9600 zeros.
    // The padding follows from the request for computer audio, even though the microphone is the
    // device that was opened.
    clock.advance(std::chrono::milliseconds(600));
    auto got = capture->stop();
    ASSERT_TRUE(got) << got.error().diagnostic();
    EXPECT_EQ(got->samples, core::Samples(9600, 0.0f));
}

TEST_F(CaptureTest, ACaptureOfComputerAudioOnlyNeverFallsBackToTheMicrophone) {
    auto output = audio->add_device(speakers("speakers", 16000, 1));
    // A second capture on the same audio system and clock, differing from the fixture's in that
    // missing computer audio is an error.
    auto created = DeviceCapture::create(audio, clock, MissingComputerAudio::Fail);
    ASSERT_TRUE(created) << created.error().diagnostic();
    auto& other = **created;
    // The message names the device id without "loopback:". An empty id means the default output,
    // which gets wording of its own.
    const std::pair<const char*, const char*> missing[] = {
        {"loopback:", "computer audio not found: no default output device"},
        {"loopback:coreaudio:gone", "computer audio not found: coreaudio:gone"},
    };
    for (const auto& [requested, message] : missing) {
        SCOPED_TRACE(requested);
        EXPECT_EQ(other.start(std::string(requested)).error(), audio_error(message));
        // Checked after the failed start, since the default microphone is present and could have
        // been opened.
        EXPECT_EQ(mic->streams_playing(), 0u);
        EXPECT_EQ(other.stop().error(), audio_error("microphone was not recording"));
    }
    EXPECT_EQ(logs.count("selected computer-audio device not found, using the default microphone"), 0u);

    // The same capture object works again once a default output exists; a failed start does not
    // spoil it.
    audio->set_default_output("speakers");
    ASSERT_TRUE(other.start("loopback:"));
    deliver(*output, {0.5f});
    EXPECT_EQ(other.stop()->samples, core::Samples{0.5f});
}

TEST_F(CaptureTest, OpeningFailuresLeaveNothingRunning) {
    audio->add_device(microphone("pro", 96000, 2, os::SampleFormat::I24));
    audio->add_device(device("formatless", std::nullopt));
    audio->add_device(device("output-only", std::nullopt, os::StreamConfig{1, 16000, os::SampleFormat::I16}));
    audio->add_device(microphone("mono0", 16000, 0));
    auto busy = microphone("busy");
    busy.build_error = "device is busy";
    audio->add_device(busy);
    auto stuck_config = microphone("stuck");
    stuck_config.play_error = "device will not start";
    auto stuck = audio->add_device(stuck_config);
    // Each device fails at a different point: an unsupported format, no configuration at all, a
    // configuration without channels, building the stream, and playing it. Building and playing
    // errors are told apart by "cannot open" and "cannot start".
    const std::pair<const char*, const char*> cases[] = {
        {"coreaudio:pro", "unsupported sample format i24"},
        {"coreaudio:formatless", "no usable input format: the device has no output configuration"},
        {"coreaudio:mono0", "cannot open microphone: invalid stream configuration: no channels"},
        {"coreaudio:busy", "cannot open microphone: device is busy"},
        {"coreaudio:stuck", "cannot start microphone: device will not start"},
    };
    for (const auto& [requested, message] : cases) {
        SCOPED_TRACE(requested);
        // A working recording is started first, so that the failing start has something to drop.
        ASSERT_TRUE(capture->start(std::nullopt));
        EXPECT_EQ(capture->start(std::string(requested)).error(), audio_error(message));
        // The earlier recording was dropped first, and nothing new runs.
        EXPECT_EQ(capture->stop().error(), audio_error("microphone was not recording"));
        EXPECT_EQ(mic->streams_playing(), 0u);
    }
    // This stream was built before play failed, so it must not be left playing.
    EXPECT_EQ(stuck->streams_playing(), 0u);

    // A device without an input configuration is opened with its output configuration.
    ASSERT_TRUE(capture->start("coreaudio:output-only"));
    ASSERT_TRUE(capture->stop());

    audio->set_default_input(std::nullopt);
    EXPECT_EQ(capture->start(std::nullopt).error(), audio_error("no microphone found"));
    // display() puts "microphone problem: " in front of the text that the error was made with.
    EXPECT_EQ(capture->start(std::nullopt).error().display(), "microphone problem: no microphone found");
}

// A stream whose error callback ran is dead (the sound server went away, the device was
// unplugged): the next drain says so once, and the audio from before it is still handed out.
TEST_F(CaptureTest, ADeadStreamFailsTheNextDrainOnceAndKeepsWhatCameBefore) {
    auto output = audio->add_device(speakers("speakers", 16000, 1));
    audio->set_default_output("speakers");
    struct Case {
        const char* requested;
        os::SimDevice* device;
        const char* message;
    };
    // The wording follows what was requested: a microphone id or computer audio.
    const Case cases[] = {
        {"coreaudio:mic", mic.get(), "the microphone stopped: Connection terminated"},
        {"loopback:", output.get(), "the computer's audio stopped: Connection terminated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        logs.clear();
        ASSERT_TRUE(capture->start(std::string(c.requested)));
        deliver(*c.device, {0.1f});
        // A drain takes the samples out, so 0.1 does not appear in later reads.
        EXPECT_EQ(*capture->drain(), core::Samples{0.1f});
        deliver(*c.device, {0.2f});
        c.device->raise_error("Connection terminated");
        ASSERT_TRUE(c.device->wait_delivered());
        // The warning is logged when the error callback runs, before any read asks for audio.
        const auto warned = logs.find("audio stream error");
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(*warned[0].field("error"), "Connection terminated");

        const auto failed = capture->drain();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), audio_error(c.message));
        EXPECT_EQ(failed.error().display(), std::string("microphone problem: ") + c.message);
        // The failed drain left 0.2 in place, and the failure is not repeated, so this one
        // succeeds.
        EXPECT_EQ(*capture->drain(), core::Samples{0.2f});
        const auto stopped = capture->stop();
        ASSERT_TRUE(stopped);
        // Both samples were already handed out by drains, so nothing remains for the stop.
        EXPECT_EQ(stopped->samples, core::Samples{});
        EXPECT_FALSE(stopped->failure);  // told by the drain already
        EXPECT_EQ(c.device->streams_playing(), 0u);
    }
}

TEST_F(CaptureTest, ADeadStreamIsToldByWhicheverReadComesFirst) {
    // Each read after the failure answers the samples it got, the failure told beside them, or
    // the error's text.
    const auto read = [&](std::string_view what) -> std::string {
        if (what == "stop") {
            auto stopped = capture->stop();
            if (!stopped) return stopped.error().message();
            const std::string got = std::to_string(stopped->samples.size()) + " samples";
            return stopped->failure ? got + " and " + stopped->failure->message() : got;
        }
        core::CoreResult<core::Samples> got = what == "drain" ? capture->drain() : capture->snapshot(0);
        if (!got) return got.error().message();
        return std::to_string(got->size()) + " samples";
    };
    // Drain and stop tell the failure once, while snapshot repeats it and leaves it for the stop.
    // In the last case two snapshots fail with the same text, and the stop still returns both
    // samples with the failure beside them.
    const std::pair<std::vector<std::string_view>, std::vector<std::string>> cases[] = {
        // A meeting: the failing drain ends it, and its stop still gets the audio.
        {{"drain", "stop"}, {"the microphone stopped: Connection terminated", "2 samples"}},
        // A dictation: its stop keeps what was recorded and tells the failure beside it.
        {{"stop", "stop"},
         {"2 samples and the microphone stopped: Connection terminated", "microphone was not recording"}},
        // Live recognition stops at the failure; the stop then tells it.
        {{"snapshot", "snapshot", "stop"},
         {"the microphone stopped: Connection terminated", "the microphone stopped: Connection terminated",
          "2 samples and the microphone stopped: Connection terminated"}},
    };
    for (const auto& [reads, expected] : cases) {
        SCOPED_TRACE(std::string(reads.front()));
        // Each case begins a fresh recording, which must not inherit the failure of the case
        // before it.
        ASSERT_TRUE(capture->start(std::nullopt));
        deliver(*mic, {0.1f, 0.2f});
        mic->raise_error("Connection terminated");
        ASSERT_TRUE(mic->wait_delivered());
        std::vector<std::string> got;
        for (const std::string_view what : reads) got.push_back(read(what));
        EXPECT_EQ(got, expected);
        EXPECT_EQ(mic->streams_playing(), 0u);
    }
}

TEST_F(CaptureTest, AVanishedDeviceIsAFailedStream) {
    auto usb = audio->add_device(microphone("usb"));
    ASSERT_TRUE(capture->start("coreaudio:usb"));
    deliver(*usb, {0.1f, 0.2f});
    // Removal takes the same path as a stream error: it is logged, the audio before it is kept,
    // and the stop carries the failure beside the samples.
    usb->vanish();
    ASSERT_TRUE(usb->wait_delivered());
    EXPECT_EQ(*logs.find("audio stream error").at(0).field("error"), "device vanished");
    const auto stopped = capture->stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->samples, (core::Samples{0.1f, 0.2f}));
    EXPECT_EQ(stopped->failure, audio_error("the microphone stopped: device vanished"));
    EXPECT_EQ(usb->streams_playing(), 0u);

    // Asked for again, it is no longer there: the default microphone records instead.
    ASSERT_TRUE(capture->start("coreaudio:usb"));
    EXPECT_EQ(logs.count("selected microphone not found, using the default"), 1u);
    deliver(*mic, {0.3f});
    EXPECT_EQ(capture->stop()->samples, (core::Samples{0.3f}));
}

}  // namespace
}  // namespace nv::audio::testing
