#pragma once

// The speech engine the dictation worker holds: clips go to the online service when the plan
// allows it and the service is reachable, and to the on-device engine otherwise or whenever the
// online attempt fails.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nv/cloud/client.hpp"
#include "nv/core/clock.hpp"
#include "nv/core/ports.hpp"
#include "nv/core/settings.hpp"

namespace nv::cloud {

// What the engine may use; rebuilt by the application whenever the settings, the API key or the
// dictionary change.
struct Plan {
    std::vector<std::string> hints;     // spelling hints for the service, in dictionary order
    std::optional<CloudClient> client;  // absent without an API key
    core::Processing processing = core::Processing::Local;
};

// The plan behind its reader-writer lock, shared by the application (which replaces it) and the
// engine (which reads it for every clip).
class SharedPlan {
public:
    SharedPlan() = default;
    explicit SharedPlan(Plan plan) : plan_(std::move(plan)) {}
    SharedPlan(const SharedPlan&) = delete;
    SharedPlan& operator=(const SharedPlan&) = delete;

    void replace(Plan plan) {
        std::unique_lock lock(mutex_);
        plan_ = std::move(plan);
    }

    // Runs `reader` on the plan under the read lock; it should copy what it needs and return.
    template <class Reader>
    auto read(Reader&& reader) const {
        std::shared_lock lock(mutex_);
        return std::forward<Reader>(reader)(std::as_const(plan_));
    }

private:
    mutable std::shared_mutex mutex_;
    Plan plan_;
};

// Clips shorter than this (0.3 s) never go online. While the service recognises the rest, one
// that the device cannot recognise for want of a model counts as no speech.
inline constexpr std::size_t kMinOnlineSamples = 4800;

// While the on-device engine loads a model (prepare, on a thread of its own), clips that go
// online are recognised all the same; a clip that needs the device waits for the load, at most
// core::kModelLoadWait.
class HybridEngine final : public core::SpeechEngine {
public:
    // `clock` times the reachability probe and the wait for a load; it must outlive the engine.
    HybridEngine(std::unique_ptr<core::SpeechEngine> local, std::shared_ptr<const SharedPlan> plan,
                 core::Clock& clock = core::Clock::system());

    core::CoreResult<core::Transcript> transcribe(std::span<const float> samples,
                                                  const core::TranscribeOptions& options) override;
    core::CoreResult<void> prepare(const core::TranscribeOptions& options) override;
    void maintain(std::uint64_t idle_unload_secs) override;
    // False while clips go online: the plan allows it and the service was not found unreachable
    // within the last probe interval.
    bool needs_model(const core::TranscribeOptions& options) const override;

private:
    struct Probe {
        core::Clock::time_point at;
        bool reachable = false;
    };

    // The on-device engine for one call, which its load and the recognitions take in turn.
    class DeviceTurn;

    core::CoreResult<core::Transcript> short_clip(std::span<const float> samples,
                                                  const core::TranscribeOptions& options);
    core::CoreResult<core::Transcript> on_device(std::span<const float> samples,
                                                 const core::TranscribeOptions& options);
    bool goes_online();
    bool service_reachable(const CloudClient& client);
    bool probe_is_fresh() const;

    std::unique_ptr<core::SpeechEngine> local_;
    std::shared_ptr<const SharedPlan> plan_;
    core::Clock& clock_;
    // Only the dictation worker's thread recognises, so this needs no lock.
    std::optional<Probe> last_probe_;

    std::mutex device_mutex_;
    std::condition_variable device_free_;
    bool device_busy_ = false;  // a load or a recognition uses `local_`
};

}  // namespace nv::cloud
