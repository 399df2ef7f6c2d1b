#pragma once

// The speech engine the dictation worker holds: clips go to the online service when the plan
// allows it and the service is reachable, and to the on-device engine otherwise or whenever the
// online attempt fails.

#include <cstdint>
#include <memory>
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

class HybridEngine final : public core::SpeechEngine {
public:
    // `clock` is the monotonic clock the reachability probe is timed on; it must outlive the engine.
    HybridEngine(std::unique_ptr<core::SpeechEngine> local, std::shared_ptr<const SharedPlan> plan,
                 core::Clock& clock = core::Clock::system());

    core::CoreResult<core::Transcript> transcribe(std::span<const float> samples,
                                                  const core::TranscribeOptions& options) override;
    core::CoreResult<void> prepare(const core::TranscribeOptions& options) override;
    void maintain(std::uint64_t idle_unload_secs) override;

private:
    struct Probe {
        core::Clock::time_point at;
        bool reachable = false;
    };

    core::CoreResult<core::Transcript> short_clip(std::span<const float> samples,
                                                  const core::TranscribeOptions& options);
    bool service_reachable(const CloudClient& client);

    std::unique_ptr<core::SpeechEngine> local_;
    std::shared_ptr<const SharedPlan> plan_;
    core::Clock& clock_;
    // Only the dictation worker's thread calls the engine, so this needs no lock.
    std::optional<Probe> last_probe_;
};

}  // namespace nv::cloud
