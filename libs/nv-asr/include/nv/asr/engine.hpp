#pragma once

// The on-device speech engine: turns a catalogue model id into a ready recogniser (sherpa-onnx
// offline or streaming, or whisper.cpp), keeps at most one loaded, and recognises clips with it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "nv/asr/manifest.hpp"
#include "nv/asr/store.hpp"
#include "nv/core/clock.hpp"
#include "nv/core/ports.hpp"

namespace nv::asr {

// Recognition threads for a number of processors online (0 or less: unknown).
std::int32_t recognition_threads(long processors_online) noexcept;

// The language a model is loaded for. Multilingual whisper, whisper-ggml and nemotron models
// take the request trimmed and in lower case, where "auto" in any case means detection (the
// empty text); English-only ones always "en"; every other kind the empty text.
std::string effective_language(const ModelEntry& entry, const std::optional<std::string>& requested);

class SherpaEngine final : public core::SpeechEngine {
public:
    SherpaEngine(ModelStore models, Catalog catalog, core::Clock& clock = core::Clock::system());
    ~SherpaEngine() override;
    SherpaEngine(const SherpaEngine&) = delete;
    SherpaEngine& operator=(const SherpaEngine&) = delete;

    // Makes sure the options' model is loaded for their language.
    core::CoreResult<void> load(const core::TranscribeOptions& options);

    core::CoreResult<core::Transcript> transcribe(std::span<const float> samples,
                                                  const core::TranscribeOptions& options) override;
    core::CoreResult<void> prepare(const core::TranscribeOptions& options) override;
    void maintain(std::uint64_t idle_unload_secs) override;

    std::int32_t threads() const noexcept { return threads_; }
    // The loaded model's id and effective language, when one is loaded.
    std::optional<std::string> loaded_model() const;
    std::optional<std::string> loaded_language() const;

    struct LoadedModel;

private:
    ModelStore models_;
    Catalog catalog_;
    std::unique_ptr<LoadedModel> loaded_;
    std::int32_t threads_;
    core::Clock& clock_;
};

}  // namespace nv::asr
