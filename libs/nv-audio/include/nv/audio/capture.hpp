#pragma once

// The microphone (or computer-audio) capture behind the AudioCapture port. One long-lived
// thread, "nv-audio", owns the stream, the sample ring, the resampler and the recording; the
// port's operations are requests to it, answered on one-slot reply channels. The input level
// is an atomic cell that any thread reads without waiting.
//
// A stream that fails (the sound server went away, the device was removed) records nothing more:
// the next drain fails with the reason, once, or else the stop hands the reason out beside the
// samples; snapshots fail from then on. A failing drain takes nothing, so what came before stays
// for the next drain or the stop.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "nv/core/channel.hpp"
#include "nv/core/clock.hpp"
#include "nv/core/ports.hpp"
#include "nv/os/audio.hpp"

namespace nv::audio {

namespace detail {
struct CaptureRequest;
}

// What a start records when the computer's audio it asks for ("loopback:…") is not there.
enum class MissingComputerAudio {
    UseMicrophone,  // the default microphone: a meeting whose source is the computer's audio goes on
    Fail,           // nothing: a capture beside the microphone must not record it a second time
};

class DeviceCapture final : public core::AudioCapture {
public:
    // Spawns the audio thread. The clock times the thread's 10 ms wake-ups, the callers' wait
    // for an answer and the recording's age.
    static core::CoreResult<std::unique_ptr<DeviceCapture>> create(
        std::shared_ptr<os::AudioSystem> audio, core::Clock& clock = core::Clock::system(),
        MissingComputerAudio missing = MissingComputerAudio::UseMicrophone);
    // Stops the audio thread (a running recording ends unreturned) and joins it.
    ~DeviceCapture() override;

    DeviceCapture(const DeviceCapture&) = delete;
    DeviceCapture& operator=(const DeviceCapture&) = delete;

    core::CoreResult<void> start(const std::optional<std::string>& device) override;
    core::CoreResult<core::StoppedRecording> stop() override;
    float level() const override;
    core::CoreResult<core::Samples> snapshot(std::size_t from) override;
    core::CoreResult<core::Samples> drain() override;

private:
    DeviceCapture(core::Sender<detail::CaptureRequest> requests, std::shared_ptr<std::atomic<std::uint32_t>> level,
                  core::Clock& clock);

    core::Sender<detail::CaptureRequest> requests_;
    std::shared_ptr<std::atomic<std::uint32_t>> level_;
    core::Clock& clock_;
    std::thread thread_;
};

}  // namespace nv::audio
