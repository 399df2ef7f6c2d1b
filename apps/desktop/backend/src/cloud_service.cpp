#include "nv/app/cloud_service.hpp"

#include "nv/app/state.hpp"
#include "nv/core/log.hpp"

namespace nv::app {

namespace {
constexpr std::string_view kTarget = "nolvane_lib::cloud_service";
}  // namespace

void StoreReceipts::record(const core::Receipt& receipt) {
    if (auto stored = store_->add_receipt(receipt); !stored) {
        core::log(core::Level::Warn, kTarget, "could not store a privacy receipt",
                  {{"error", stored.error().display()}});
    }
}

namespace cloud_service {

std::optional<cloud::CloudClient> client(AppState& state) {
    auto key = state.api_key.get();
    if (!key || key->empty()) return std::nullopt;
    // One lock at a time: the key's is released before the settings' is taken.
    auto cloud = state.settings.with([](const core::Settings& s) { return s.cloud; });
    return cloud::CloudClient(std::move(cloud.base_url), std::move(*key), std::move(cloud.asr_model),
                              std::move(cloud.llm_model), std::make_shared<StoreReceipts>(state.store));
}

}  // namespace cloud_service

void AppState::refresh_cloud_plan() {
    const core::Settings copy = settings.get();
    cloud::Plan next;
    if (copy.cloud.send_dictionary_hints) {
        // Without the dictionary the plan simply carries no hints.
        if (auto entries = store->dictionary()) {
            next.hints.reserve(entries->size());
            for (auto& entry : *entries) next.hints.push_back(std::move(entry.written));
        }
    }
    next.processing = copy.processing;
    next.client = cloud_service::client(*this);
    plan->replace(std::move(next));
}

core::CoreResult<void> AppState::rebuild_text_pipeline() {
    auto dictionary = store->dictionary();
    if (!dictionary) return core::fail(std::move(dictionary).error());
    auto snippets = store->snippets();
    if (!snippets) return core::fail(std::move(snippets).error());
    // Built outside the lock, so the worker waits only for the swap.
    text->replace(text::TextPipeline(*dictionary, *snippets));
    refresh_cloud_plan();
    return {};
}

}  // namespace nv::app
