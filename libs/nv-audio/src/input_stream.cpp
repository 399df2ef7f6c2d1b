/*
 * Opens a recording: picks a device from the requested id, reads its format, and connects a mixing
 * callback to a ring that the recording state then consumes. The stream's callbacks share just the
 * ring and a failure record with that state, each held by shared pointer so either side may go
 * first. The state is filled last, after the stream plays, so every early return leaves it empty.
 */
#include "input_stream.hpp"

#include <new>
#include <string_view>
#include <utility>

#include "nv/audio/devices.hpp"
#include "nv/core/log.hpp"
#include "nv/core/ports.hpp"

namespace nv::audio {

namespace {

using core::CoreError;
using core::Level;

constexpr std::string_view kLoopback = "loopback:";

float to_f32(float x) { return x; }
// Full scale maps to -1.0 up to just below 1.0: -32768 gives -1.0 and 16384 gives 0.5.
float to_f32(std::int16_t x) { return static_cast<float>(x) * 0x1p-15f; }
float to_f32(std::int32_t x) { return static_cast<float>(x) * 0x1p-31f; }
// Unsigned samples are centred on 32768, so that value is silence and 0 becomes -1.0.
float to_f32(std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) * 0x1p-15f; }

// Runs on the sound system's thread: mixes each whole frame to mono and pushes it. No lock, no
// allocation, no wait; a full ring drops the sample.
template <class T>
os::DataCallback mono_mixer(std::shared_ptr<SampleRing> ring, std::uint16_t channels) {
    return [ring = std::move(ring), channels](const os::AudioData& data) {
        // The division drops a trailing partial frame: 5 samples in 2 channels make 2 frames. Zero
        // channels give no frames, so the zero divisor is never used.
        const std::size_t frames = channels == 0 ? 0 : data.sample_count() / channels;
        const auto divisor = static_cast<float>(channels);
        for (std::size_t frame = 0; frame < frames; ++frame) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) sum += to_f32(data.sample<T>(frame * channels + c));
            ring->push(sum / divisor);
        }
    };
}

// Picks the sample type once, at opening, so the callback need not test the format for each
// buffer. Other formats give nothing, which open_recording reports as an error.
std::optional<os::DataCallback> mixer_for(os::SampleFormat format, std::shared_ptr<SampleRing> ring,
                                          std::uint16_t channels) {
    switch (format) {
        case os::SampleFormat::I16: return mono_mixer<std::int16_t>(std::move(ring), channels);
        case os::SampleFormat::I32: return mono_mixer<std::int32_t>(std::move(ring), channels);
        case os::SampleFormat::U16: return mono_mixer<std::uint16_t>(std::move(ring), channels);
        case os::SampleFormat::F32: return mono_mixer<float>(std::move(ring), channels);
        default: return std::nullopt;
    }
}

// The device whose UID the id names, first in the system's list; nothing when the text is not
// an id or no device matches.
os::AudioDevicePtr find_device(os::AudioSystem& audio, std::string_view id) {
    const auto uid = parse_device_id(id);
    if (!uid) return nullptr;
    auto devices = audio.devices();
    if (!devices) return nullptr;
    for (auto& device : *devices) {
        auto device_uid = device->uid();
        if (device_uid && *device_uid == *uid) return device;
    }
    return nullptr;
}

// A plain id that matches nothing falls back to the default microphone whatever `missing` says;
// `missing` decides only for loopback requests.
core::CoreResult<os::AudioDevicePtr> choose_device(os::AudioSystem& audio, const std::optional<std::string>& requested,
                                                   MissingComputerAudio missing) {
    if (requested) {
        const std::string_view text = *requested;
        if (!text.starts_with(kLoopback)) {
            if (auto device = find_device(audio, text)) return device;
            core::log(Level::Warn, kCaptureLog, "selected microphone not found, using the default");
        } else {
            const std::string_view rest = text.substr(kLoopback.size());
            std::string why(rest);
            if (rest.empty()) {
                // A bare "loopback:" means the default output. If that lookup fails, its error
                // replaces the empty text in the failure message.
                auto output = audio.default_output_device();
                if (output) return std::move(*output);
                why = std::move(output).error();
            } else if (auto device = find_device(audio, rest)) {
                return device;
            }
            if (missing == MissingComputerAudio::Fail) {
                return core::fail(CoreError::audio("computer audio not found: " + why));
            }
            core::log(Level::Warn, kCaptureLog, "selected computer-audio device not found, using the default microphone");
        }
    }
    auto input = audio.default_input_device();
    if (!input) return core::fail(CoreError::audio("no microphone found"));
    return std::move(*input);
}

}  // namespace

core::CoreResult<void> open_recording(std::optional<ActiveRecording>& state, LevelCell& level,
                                      os::AudioSystem& audio, core::Clock& clock,
                                      const std::optional<std::string>& device, MissingComputerAudio missing) {
    // The old stream is dropped before anything can fail, so a failed start also ends the earlier
    // recording.
    state.reset();
    store_level(level, 0.0f);

    auto chosen = choose_device(audio, device, missing);
    if (!chosen) return core::fail(std::move(chosen).error());
    os::AudioDevice& input = **chosen;

    auto config = input.default_input_config();
    // A device with no input format is opened with its output format, which is how an output
    // device is recorded.
    if (!config) {
        config = input.default_output_config();
        if (!config) return core::fail(CoreError::audio("no usable input format: " + config.error()));
    }
    core::log(Level::Debug, kCaptureLog, "opening input stream",
              {{"rate", config->sample_rate}, {"channels", config->channels}, {"format", os::log_name(config->format)}});

    const std::size_t channels = config->channels == 0 ? 1 : config->channels;
    std::shared_ptr<SampleRing> ring;
    try {
        // The ring holds mono samples but is sized by channels too: 48000 Hz stereo gives 192000
        // slots, four seconds of audio.
        ring = std::make_shared<SampleRing>(2 * std::size_t{config->sample_rate} * channels);
    } catch (const std::bad_alloc& e) {
        return core::fail(CoreError::audio("cannot open microphone: " + std::string(e.what())));
    }

    auto on_data = mixer_for(config->format, ring, config->channels);
    if (!on_data) {
        return core::fail(CoreError::audio("unsupported sample format " + std::string(os::message_name(config->format))));
    }
    // Recording what an output plays is recording the computer's audio.
    auto failure = std::make_shared<StreamFailure>(input.has_input() ? "the microphone stopped"
                                                                     : "the computer's audio stopped");
    // The callback holds its own share of the failure record, so a late call still has a valid
    // object to write to.
    auto on_error = [failure](const std::string& error) {
        core::log(Level::Warn, kCaptureLog, "audio stream error", {{"error", error}});
        failure->set(error);
    };
    auto stream = input.build_input_stream(*config, std::move(*on_data), on_error);
    if (!stream) return core::fail(CoreError::audio("cannot open microphone: " + stream.error()));
    // Once playing, the callback may push before the state exists; those samples wait in the ring
    // until the state takes it over.
    if (auto played = (*stream)->play(); !played) {
        return core::fail(CoreError::audio("cannot start microphone: " + played.error()));
    }

    // The start time is read after play has returned, so time spent opening the device is not
    // counted.
    state.emplace(ActiveRecording{
        .resampler = Resampler(config->sample_rate, core::kSampleRate),
        .scratch = {},
        .samples = {},
        .started = clock.now(),
        .consumer = std::move(ring),
        .stream = std::move(*stream),
        .produced = 0,
        .got_audio = false,
        .pad_to_clock = device && device->starts_with(kLoopback),
        .failure = std::move(failure),
        .failure_told = false,
    });
    return {};
}

}  // namespace nv::audio
