/*
 * Builds an application state around a dictation worker whose engine does no work, so tests can
 * use one without speech recognition.
 */
#include "test_state.hpp"

#include <gtest/gtest.h>

namespace nv::app::testing {

namespace {

// The idle worker asks its engine to tidy up about once a second; nothing else is ever called.
class IdleEngine final : public core::SpeechEngine {
public:
    core::CoreResult<core::Transcript> transcribe(std::span<const float>, const core::TranscribeOptions&) override {
        return core::Transcript{};
    }
    core::CoreResult<void> prepare(const core::TranscribeOptions&) override { return {}; }
    void maintain(std::uint64_t) override {}
};

}  // namespace

std::shared_ptr<AppState> make_state(core::Settings settings) {
    core::DictationPorts ports;
    ports.engine = std::make_unique<IdleEngine>();
    auto dictation = core::Dictation::spawn(std::move(ports), settings);
    // ADD_FAILURE marks the running test as failed but does not leave it, so callers get null here
    // and must check before they use the state.
    if (!dictation) {
        ADD_FAILURE() << "cannot start the worker: " << dictation.error().display();
        return nullptr;
    }
    // The settings are moved only now, because spawn above still needed them whole.
    return std::make_shared<AppState>(Paths{}, nullptr, std::move(settings), std::move(dictation).value(),
                                      std::nullopt, std::nullopt, nullptr, asr::Catalog({}), nullptr, std::nullopt,
                                      core::Clock::time_point{});
}

}  // namespace nv::app::testing
