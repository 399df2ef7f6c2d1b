#include "nv/app/cloud_service.hpp"

#include "nv/app/state.hpp"
#include "nv/core/log.hpp"

namespace nv::app {

namespace {
constexpr std::string_view kTarget = "nolvane_lib::cloud_service";
}

void StoreReceipts::record(const core::Receipt& receipt) {
    if (auto stored = store_->add_receipt(receipt); !stored) {
        core::log(core::Level::Warn, kTarget, "could not store a privacy receipt", {{"error", stored.error().display()}});
    }
}

namespace cloud_service {

std::optional<cloud::CloudClient> client(AppState& state) {
    const auto key = state.api_key.get();
    if (!key || key->empty()) return std::nullopt;
    const core::CloudSettings cloud = state.settings.with([](const core::Settings& s) { return s.cloud; });
    return cloud::CloudClient(cloud.base_url, *key, cloud.asr_model, cloud.llm_model,
                              std::make_shared<StoreReceipts>(state.store));
}

}  // namespace cloud_service

void refresh_cloud_plan(AppState& state) {
    const core::Settings settings = state.settings.get();
    cloud::Plan plan;
    if (settings.cloud.send_dictionary_hints) {
        // A dictionary that cannot be read gives no hints.
        if (auto entries = state.store->dictionary()) {
            for (auto& entry : *entries) plan.hints.push_back(std::move(entry.written));
        }
    }
    plan.processing = settings.processing;
    plan.client = cloud_service::client(state);
    state.plan->replace(std::move(plan));
}

}  // namespace nv::app
