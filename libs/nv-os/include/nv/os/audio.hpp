#pragma once

// Audio input service: the devices of the sound system, their default stream configuration,
// and input streams that deliver interleaved samples of one format on the sound system's own
// thread. Recording an output device records what it plays (its loopback).
//
// Nothing here throws; failures are the sound system's own error text.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nv/core/result.hpp"

namespace nv::os {

template <class T>
using AudioResult = core::Result<T, std::string>;

enum class SampleFormat : std::uint8_t {
    I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16,
};

// "i24": the form used in messages.
std::string_view message_name(SampleFormat format) noexcept;
// "I24": the form used in log fields.
std::string_view log_name(SampleFormat format) noexcept;
// Bytes per sample; 3 for the packed 24-bit formats.
std::size_t sample_size(SampleFormat format) noexcept;

struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat format = SampleFormat::F32;

    friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// One buffer handed to a data callback: interleaved samples in the stream's format, valid only
// during the call.
struct AudioData {
    SampleFormat format = SampleFormat::F32;
    std::span<const std::byte> bytes;

    std::size_t sample_count() const noexcept { return bytes.size() / sample_size(format); }

    // Sample i read as T (T must match the format's width).
    template <class T>
    T sample(std::size_t i) const noexcept {
        T value;
        std::memcpy(&value, bytes.data() + i * sizeof(T), sizeof(T));
        return value;
    }
};

// Both run on the sound system's thread; the data callback must not block.
using DataCallback = std::function<void(const AudioData&)>;
using ErrorCallback = std::function<void(const std::string&)>;

// A built input stream. Dropping it stops the callbacks: once the destructor returns, neither
// callback runs again.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    virtual AudioResult<void> play() = 0;
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;

    // The stable identifier the sound system gives the device.
    virtual AudioResult<std::string> uid() const = 0;
    virtual AudioResult<std::string> name() const = 0;
    // Whether the device records (has input streams); output devices do not.
    virtual bool has_input() const = 0;
    virtual AudioResult<StreamConfig> default_input_config() const = 0;
    virtual AudioResult<StreamConfig> default_output_config() const = 0;
    // Records the device's input, or, for an output device, what it plays. The stream starts
    // paused.
    virtual AudioResult<std::unique_ptr<AudioStream>> build_input_stream(
        const StreamConfig& config, DataCallback on_data, ErrorCallback on_error) = 0;
};

using AudioDevicePtr = std::shared_ptr<AudioDevice>;

// The sound system. Every query asks it afresh.
class AudioSystem {
public:
    virtual ~AudioSystem() = default;

    virtual AudioResult<AudioDevicePtr> default_input_device() = 0;
    virtual AudioResult<AudioDevicePtr> default_output_device() = 0;
    // Every device, inputs and outputs, in the sound system's order.
    virtual AudioResult<std::vector<AudioDevicePtr>> devices() = 0;
};

}  // namespace nv::os
