#pragma once

// In-process sound system for tests. Devices are configured by the test; what a test pushes
// into a device is delivered to its playing stream on the stream's own callback thread, in
// order, as a real sound system would. Waits on delivery are bounded (a few seconds of real
// time) so that a broken test fails instead of hanging.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nv/os/audio.hpp"

namespace nv::os {

struct SimDeviceConfig {
    std::string uid;
    bool uid_readable = true;
    std::optional<std::string> name;  // absent: the name cannot be read
    bool has_input = true;            // false: an output device, recorded as loopback
    std::optional<StreamConfig> input_config;
    std::optional<StreamConfig> output_config;
    std::optional<std::string> build_error;  // build_input_stream fails with this text
    std::optional<std::string> play_error;   // play fails with this text
};

class SimAudioSystem;

class SimDevice final : public AudioDevice {
public:
    explicit SimDevice(SimDeviceConfig config);
    ~SimDevice() override;

    // Queues interleaved samples in [-1, 1]; they reach the callback converted to the playing
    // stream's format. Nothing is queued once the device has vanished.
    void push(std::span<const float> interleaved);
    // Queues bytes delivered to the callback exactly as given.
    void push_raw(std::vector<std::byte> bytes);
    // Queues a stream error for the error callback, in order with the data.
    void raise_error(std::string text);
    // Unplugs the device: queries no longer find it, a playing stream reports an error and
    // delivers nothing more.
    void vanish();

    // Waits until every queued item has been handed to a callback that has returned. False when
    // that did not happen within a few seconds (for instance because no stream plays).
    bool wait_delivered();
    // Waits until exactly this many of the device's streams play.
    bool wait_playing(std::size_t count);
    std::size_t streams_playing() const;

    // Makes the next play() block until release_play(); wait_play_held() returns once a play()
    // is blocked there.
    void hold_play();
    bool wait_play_held();
    void release_play();

    bool vanished() const;

    AudioResult<std::string> uid() const override;
    AudioResult<std::string> name() const override;
    bool has_input() const override;
    AudioResult<StreamConfig> default_input_config() const override;
    AudioResult<StreamConfig> default_output_config() const override;
    AudioResult<std::unique_ptr<AudioStream>> build_input_stream(
        const StreamConfig& config, DataCallback on_data, ErrorCallback on_error) override;

    struct State;

private:
    friend class SimAudioSystem;

    const SimDeviceConfig config_;
    std::shared_ptr<State> state_;
};

class SimAudioSystem final : public AudioSystem {
public:
    std::shared_ptr<SimDevice> add_device(SimDeviceConfig config);
    // Absent: the query for the default device fails.
    void set_default_input(std::optional<std::string> uid);
    void set_default_output(std::optional<std::string> uid);
    // Present: devices() fails with this text.
    void fail_device_list(std::optional<std::string> error);

    AudioResult<AudioDevicePtr> default_input_device() override;
    AudioResult<AudioDevicePtr> default_output_device() override;
    AudioResult<std::vector<AudioDevicePtr>> devices() override;

private:
    AudioResult<AudioDevicePtr> find(const std::optional<std::string>& uid, std::string_view what);

    std::mutex mutex_;
    std::vector<std::shared_ptr<SimDevice>> devices_;
    std::optional<std::string> default_input_;
    std::optional<std::string> default_output_;
    std::optional<std::string> list_error_;
};

}  // namespace nv::os
