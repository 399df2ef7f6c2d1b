#include "nv/cloud/hybrid.hpp"

#include <chrono>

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

HybridEngine::HybridEngine(std::unique_ptr<core::SpeechEngine> local, std::shared_ptr<const SharedPlan> plan,
                           core::Clock& clock)
    : local_(std::move(local)), plan_(std::move(plan)), clock_(clock) {}

core::CoreResult<core::Transcript> HybridEngine::transcribe(std::span<const float> samples,
                                                           const core::TranscribeOptions& options) {
    if (samples.size() < kMinOnlineSamples) return short_clip(samples, options);

    std::optional<OnlineRoute> route = online_route(*plan_);
    if (!route || !service_reachable(route->client)) return local_->transcribe(samples, options);

    auto text = route->client.transcribe(samples, options.language, route->hints);
    if (text) return core::Transcript{std::move(*text), options.language};

    core::log(core::Level::Warn, kTarget, "online recognition failed, using the on-device engine",
              {{"error", text.error().display()}});
    last_probe_.reset();
    return local_->transcribe(samples, options);
}

// A dictation's last words often leave a clip too short to send online, so only the device can
// recognise it. When the device has no usable model but the service recognises the rest, such a
// clip is no speech: failing it would throw away the whole dictation.
core::CoreResult<core::Transcript> HybridEngine::short_clip(std::span<const float> samples,
                                                           const core::TranscribeOptions& options) {
    core::CoreResult<core::Transcript> transcript = local_->transcribe(samples, options);
    if (transcript || transcript.error().kind() != core::ErrorKind::Model) return transcript;
    const std::optional<OnlineRoute> route = online_route(*plan_);
    if (!route || !service_reachable(route->client)) return transcript;
    core::log(core::Level::Debug, kTarget, "short clip taken as no speech, no on-device model",
              {{"error", transcript.error().display()}});
    return core::Transcript{};
}

bool HybridEngine::service_reachable(const CloudClient& client) {
    if (last_probe_ && std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - last_probe_->at) < kProbeInterval) {
        return last_probe_->reachable;
    }
    const bool reachable = client.is_reachable();
    last_probe_ = Probe{clock_.now(), reachable};
    if (!reachable) {
        core::log(core::Level::Info, kTarget, "online service not reachable, using the on-device engine");
    }
    return reachable;
}

core::CoreResult<void> HybridEngine::prepare(const core::TranscribeOptions& options) {
    return local_->prepare(options);
}

void HybridEngine::maintain(std::uint64_t idle_unload_secs) { local_->maintain(idle_unload_secs); }

}  // namespace nv::cloud
