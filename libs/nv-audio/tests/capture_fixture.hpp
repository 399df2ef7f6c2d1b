#pragma once

// A capture adapter on the simulated sound system, timed by a manual clock: the audio thread
// pumps after every request, and on its own only when the test moves the clock.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "nv/audio/capture.hpp"
#include "nv/core/clock.hpp"
#include "nv/core/log.hpp"
#include "nv/os/audio_sim.hpp"

namespace nv::audio::testing {

// A device whose default input (or output) configuration is given; the rest as defaulted.
inline os::SimDeviceConfig device(std::string uid, std::optional<os::StreamConfig> input,
                                  std::optional<os::StreamConfig> output = std::nullopt) {
    os::SimDeviceConfig config;
    config.uid = std::move(uid);
    config.name = "Device " + config.uid;
    config.input_config = input;
    config.output_config = output;
    return config;
}

inline os::SimDeviceConfig microphone(std::string uid, std::uint32_t rate = 16000, std::uint16_t channels = 1,
                                      os::SampleFormat format = os::SampleFormat::F32) {
    return device(std::move(uid), os::StreamConfig{channels, rate, format});
}

// An output device: recorded through its loopback.
inline os::SimDeviceConfig speakers(std::string uid, std::uint32_t rate, std::uint16_t channels) {
    auto config = device(std::move(uid), std::nullopt, os::StreamConfig{channels, rate, os::SampleFormat::F32});
    config.has_input = false;
    return config;
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        mic = audio->add_device(microphone("mic"));
        audio->set_default_input("mic");
        auto created = DeviceCapture::create(audio, clock);
        ASSERT_TRUE(created) << created.error().diagnostic();
        capture = std::move(*created);
    }

    // Pushes samples into the device and waits until its callback has taken them.
    static void deliver(os::SimDevice& device, const std::vector<float>& samples) {
        device.push(samples);
        ASSERT_TRUE(device.wait_delivered());
    }

    core::Samples snapshot_all() {
        auto got = capture->snapshot(0);
        EXPECT_TRUE(got) << got.error().diagnostic();
        return got ? *got : core::Samples{};
    }

    core::LogCapture logs;
    std::shared_ptr<os::SimAudioSystem> audio = std::make_shared<os::SimAudioSystem>();
    core::ManualClock clock;
    std::shared_ptr<os::SimDevice> mic;
    std::unique_ptr<DeviceCapture> capture;
};

inline core::CoreError audio_error(std::string message) { return core::CoreError::audio(std::move(message)); }

}  // namespace nv::audio::testing
