#include "nv/cloud/hybrid.hpp"

#include <chrono>
#include <mutex>

#include "nv/core/log.hpp"

namespace nv::cloud {

namespace {

constexpr std::string_view kTarget = "nv_cloud::hybrid";
// A service that is down costs at most one probe in this time.
constexpr std::chrono::seconds kProbeInterval{20};

struct OnlineRoute {
    CloudClient client;
    std::vector<std::string> hints;
};

// Copied under the read lock, which is never held across the probe or the request.
std::optional<OnlineRoute> online_route(const SharedPlan& shared) {
    return shared.read([](const Plan& plan) -> std::optional<OnlineRoute> {
        if (plan.processing != core::Processing::Hybrid || !plan.client) return std::nullopt;
        return OnlineRoute{*plan.client, plan.hints};
    });
}

}  // namespace

// Holds the on-device engine for one call. A recognition waits at most kModelLoadWait for a
// load to end; a load waits for the recognition in progress.
class HybridEngine::DeviceTurn {
public:
    // A turn with no deadline.
    explicit DeviceTurn(HybridEngine& engine) : engine_(engine) {
        std::unique_lock lock(engine_.device_mutex_);
        engine_.device_free_.wait(lock, [&] { return !engine_.device_busy_; });
        take();
    }
    // A turn if the device is free by `deadline`.
    DeviceTurn(HybridEngine& engine, core::Clock::time_point deadline) : engine_(engine) {
        std::unique_lock lock(engine_.device_mutex_);
        while (engine_.device_busy_ && engine_.clock_.now() < deadline) {
            engine_.clock_.wait_until(lock, engine_.device_free_, deadline);
        }
        if (!engine_.device_busy_) take();
    }
    ~DeviceTurn() {
        if (!held_) return;
        {
            const std::lock_guard lock(engine_.device_mutex_);
            engine_.device_busy_ = false;
        }
        engine_.device_free_.notify_all();
    }
    DeviceTurn(const DeviceTurn&) = delete;
    DeviceTurn& operator=(const DeviceTurn&) = delete;

    explicit operator bool() const noexcept { return held_; }

    // Whether a load or a recognition has the device now.
    static bool busy(HybridEngine& engine) {
        const std::lock_guard lock(engine.device_mutex_);
        return engine.device_busy_;
    }

private:
    void take() {
        engine_.device_busy_ = true;
        held_ = true;
    }

    HybridEngine& engine_;
    bool held_ = false;
};

HybridEngine::HybridEngine(std::unique_ptr<core::SpeechEngine> local, std::shared_ptr<const SharedPlan> plan,
                           core::Clock& clock)
    : local_(std::move(local)), plan_(std::move(plan)), clock_(clock) {}

core::CoreResult<core::Transcript> HybridEngine::transcribe(std::span<const float> samples,
                                                           const core::TranscribeOptions& options) {
    if (samples.size() < kMinOnlineSamples) return short_clip(samples, options);

    std::optional<OnlineRoute> route = online_route(*plan_);
    if (!route || !service_reachable(route->client)) return on_device(samples, options);

    auto text = route->client.transcribe(samples, options.language, route->hints);
    if (text) return core::Transcript{std::move(*text), options.language};

    core::log(core::Level::Warn, kTarget, "online recognition failed, using the on-device engine",
              {{"error", text.error().display()}});
    last_probe_.reset();
    return on_device(samples, options);
}

// A dictation's last words often leave a clip too short to send online, so only the device can
// recognise it. When the device has no usable model, or is still loading one, while the service
// recognises the rest, such a clip is no speech: failing it would throw away the whole
// dictation, and waiting for the load would hold up the text the service has already given.
core::CoreResult<core::Transcript> HybridEngine::short_clip(std::span<const float> samples,
                                                           const core::TranscribeOptions& options) {
    if (DeviceTurn::busy(*this)) {
        if (!goes_online()) return on_device(samples, options);
        core::log(core::Level::Debug, kTarget, "short clip taken as no speech, the on-device model is loading");
        return core::Transcript{};
    }
    core::CoreResult<core::Transcript> transcript = on_device(samples, options);
    if (transcript || transcript.error().kind() != core::ErrorKind::Model) return transcript;
    if (!goes_online()) return transcript;
    core::log(core::Level::Debug, kTarget, "short clip taken as no speech, no on-device model",
              {{"error", transcript.error().display()}});
    return core::Transcript{};
}

core::CoreResult<core::Transcript> HybridEngine::on_device(std::span<const float> samples,
                                                          const core::TranscribeOptions& options) {
    const DeviceTurn turn(*this, clock_.now() + core::kModelLoadWait);
    if (!turn) return core::fail(core::model_still_loading());
    return local_->transcribe(samples, options);
}

bool HybridEngine::goes_online() {
    const std::optional<OnlineRoute> route = online_route(*plan_);
    return route && service_reachable(route->client);
}

bool HybridEngine::probe_is_fresh() const {
    return last_probe_ &&
           std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - last_probe_->at) < kProbeInterval;
}

bool HybridEngine::service_reachable(const CloudClient& client) {
    if (probe_is_fresh()) return last_probe_->reachable;
    const bool reachable = client.is_reachable();
    last_probe_ = Probe{clock_.now(), reachable};
    if (!reachable) {
        core::log(core::Level::Info, kTarget, "online service not reachable, using the on-device engine");
    }
    return reachable;
}

core::CoreResult<void> HybridEngine::prepare(const core::TranscribeOptions& options) {
    const DeviceTurn turn(*this);
    return local_->prepare(options);
}

void HybridEngine::maintain(std::uint64_t idle_unload_secs) {
    // Housekeeping never waits: a model being loaded or used is not idle anyway.
    const DeviceTurn turn(*this, clock_.now());
    if (turn) local_->maintain(idle_unload_secs);
}

bool HybridEngine::needs_model(const core::TranscribeOptions&) const {
    const bool online = plan_->read(
        [](const Plan& plan) { return plan.processing == core::Processing::Hybrid && plan.client.has_value(); });
    if (!online) return true;
    return probe_is_fresh() && !last_probe_->reachable;
}

}  // namespace nv::cloud
