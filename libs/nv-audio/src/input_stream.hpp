#pragma once

// Opening a recording on the audio thread: the device chosen from the requested id, its default
// configuration, the sample ring, and the input stream whose callback mixes to mono.

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/lockfree/spsc_queue.hpp>

#include "nv/audio/capture.hpp"
#include "nv/audio/resample.hpp"
#include "nv/core/clock.hpp"
#include "nv/core/error.hpp"
#include "nv/os/audio.hpp"

namespace nv::audio {

inline constexpr const char* kCaptureLog = "nv_audio::capture";

// Mono samples at the device rate, from the stream's callback (producer) to the audio thread
// (consumer).
using SampleRing = boost::lockfree::spsc_queue<float>;

// The input level as the bits of an f32, written by the audio thread only.
using LevelCell = std::atomic<std::uint32_t>;

inline void store_level(LevelCell& cell, float level) {
    cell.store(std::bit_cast<std::uint32_t>(level), std::memory_order_relaxed);
}
inline float load_level(const LevelCell& cell) {
    return std::bit_cast<float>(cell.load(std::memory_order_relaxed));
}

// A stream's failure, from its error callback (the sound system's thread) to the audio thread. A
// stream whose error callback ran is dead: the sound server went away, the device was unplugged,
// or the stream was ended from outside.
class StreamFailure {
public:
    // `what` names what stopped, in the words the user is told ("the microphone stopped").
    explicit StreamFailure(std::string what) : what_(std::move(what)) {}

    // Keeps the first reason only.
    void set(const std::string& reason) {
        std::lock_guard guard(mutex_);
        if (reason_) return;
        reason_ = reason;
        failed_.store(true, std::memory_order_release);
    }

    // The error to tell, once the stream has failed.
    std::optional<core::CoreError> error() const {
        if (!failed_.load(std::memory_order_acquire)) return std::nullopt;
        std::lock_guard guard(mutex_);
        return core::CoreError::audio(what_ + ": " + *reason_);
    }

private:
    const std::string what_;
    std::atomic<bool> failed_{false};
    mutable std::mutex mutex_;
    std::optional<std::string> reason_;
};

// The audio thread's state while a recording runs.
struct ActiveRecording {
    Resampler resampler;
    std::vector<float> scratch;  // reused by every pump
    std::vector<float> samples;  // mono at 16 kHz since the start or the last drain
    core::Clock::time_point started;
    std::shared_ptr<SampleRing> consumer;
    std::unique_ptr<os::AudioStream> stream;  // dropping it ends capture
    std::uint64_t produced = 0;  // 16 kHz samples appended since `started`, drains included
    bool got_audio = false;
    bool pad_to_clock = false;  // computer audio: silence is padded up to the wall clock
    std::shared_ptr<StreamFailure> failure;
    bool failure_told = false;  // a drain has told it; what came before it is still handed out
};

// Drops any running recording, then opens a new one on the requested device (absent: the
// default microphone; "loopback:…": computer audio, or what `missing` says when it is not
// there). On failure the state stays empty.
core::CoreResult<void> open_recording(std::optional<ActiveRecording>& state, LevelCell& level,
                                      os::AudioSystem& audio, core::Clock& clock,
                                      const std::optional<std::string>& device, MissingComputerAudio missing);

}  // namespace nv::audio
