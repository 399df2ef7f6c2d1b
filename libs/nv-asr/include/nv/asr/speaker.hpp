#pragma once

// Speaker labels for meetings: a voice print per phrase from the catalogue's speaker model,
// matched against the voices heard so far in the meeting. The model is loaded on the first
// phrase long enough for a print; without it, phrases simply get no voice.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "nv/asr/manifest.hpp"
#include "nv/asr/sherpa_onnx.hpp"
#include "nv/asr/store.hpp"
#include "nv/core/ports.hpp"

namespace nv::asr {

// The voices of one meeting, numbered from 0 in the order they first appear. Each voice is
// compared by the direction of the sum of its unit-length prints, that is by its mean print.
class VoiceBook {
public:
    static constexpr std::size_t kMaxVoices = 10;
    static constexpr float kMatchSimilarity = 0.5f;

    struct Voice {
        std::vector<float> sum;  // element-wise sum of the normalised prints assigned to it
        std::uint64_t count = 0;
    };

    // The voice the print joins: the most similar one when it is similar enough or the book
    // is full (ties go to the later voice), otherwise a new one.
    std::uint32_t assign(std::span<const float> voice_print);

    const std::vector<Voice>& voices() const noexcept { return voices_; }
    void clear() noexcept { voices_.clear(); }

private:
    std::vector<Voice> voices_;
};

// The extractor settings for a model file (2 threads on the CPU, quiet); `model` is read by
// the library during creation only.
SherpaOnnxSpeakerEmbeddingExtractorConfig speaker_extractor_config(const char* model) noexcept;

class SherpaSpeakers final : public core::SpeakerIdentifier {
public:
    // Phrases shorter than this get no print; longer ones are analysed up to kMaxSamples.
    static constexpr std::size_t kMinSamples = 12'800;   // 0.8 s at 16 kHz
    static constexpr std::size_t kMaxSamples = 192'000;  // 12 s

    SherpaSpeakers(ModelStore models, std::vector<ModelEntry> entries);
    ~SherpaSpeakers() override;
    SherpaSpeakers(const SherpaSpeakers&) = delete;
    SherpaSpeakers& operator=(const SherpaSpeakers&) = delete;

    // Forgets the voices and allows a failed model another try; a loaded model stays loaded.
    void reset() override;
    std::optional<std::uint32_t> identify(std::span<const float> samples) override;

    const VoiceBook& voices() const noexcept { return voices_; }

    struct Extractor;

private:
    // Loads the extractor when the model is installed; false while there is none.
    bool ensure_extractor();

    std::unique_ptr<Extractor> extractor_;
    ModelStore models_;
    std::vector<ModelEntry> entries_;
    VoiceBook voices_;
    bool load_failed_ = false;
};

}  // namespace nv::asr
