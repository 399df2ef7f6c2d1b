/*
 * Gives phrases speaker numbers by comparing voice prints. SherpaSpeakers::identify cuts the
 * phrase to length, loads the model on first use through ensure_extractor, has the Extractor
 * compute a print, and lets VoiceBook::assign match it to a known voice or open a new one. The
 * number returned is the index in the book, so it holds until reset empties it. A failed load or
 * print is logged and yields no number instead of an error.
 */
#include "nv/asr/speaker.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "nv/core/log.hpp"
#include "nv/core/result.hpp"
#include "onnx_metadata.hpp"

namespace nv::asr {

namespace {

using core::fail;

constexpr std::string_view kLogTarget = "nv_asr::speaker";
constexpr std::int32_t kSampleRate = 16000;
constexpr std::int32_t kExtractorThreads = 2;
// The two limits are on different scales: this one is compared with a length, the next with a
// squared length, where 1e-9 stands for a length of about 3.2e-5.
constexpr float kMinNorm = 1e-6f;
constexpr float kMinSquaredNorm = 1e-9f;

// One deleter for the three kinds of handle; the overload is chosen by the pointer type, so each
// goes back to its own sherpa-onnx destroy function.
struct ExtractorFree {
    void operator()(const SherpaOnnxSpeakerEmbeddingExtractor* handle) const {
        SherpaOnnxDestroySpeakerEmbeddingExtractor(handle);
    }
    void operator()(const SherpaOnnxOnlineStream* handle) const { SherpaOnnxDestroyOnlineStream(handle); }
    void operator()(const float* embedding) const { SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(embedding); }
};

// Why a phrase got no print.
struct NoPrint {
    bool too_short = false;
    std::string error;
};

// sherpa-onnx ends the process on a speaker model without these entries, crashes on an unknown
// framework and ends it at the first print on an unknown feature normalisation: a model is
// only handed over once its metadata has been read and found complete.
core::Result<void, std::string> check_metadata(const std::string& path) {
    constexpr std::array<std::string_view, 3> kNumbers{"output_dim", "sample_rate", "normalize_samples"};
    constexpr std::array<std::string_view, 1> kTexts{"language"};
    auto metadata = checked_metadata(path, kNumbers, kTexts);
    if (!metadata) return fail(std::move(metadata).error());
    const auto value = [&](std::string_view key) -> const std::string* {
        const auto found = metadata->find(key);
        return found == metadata->end() ? nullptr : &found->second;
    };
    const std::string* framework = value("framework");
    if (framework == nullptr || (*framework != "wespeaker" && *framework != "3d-speaker")) {
        return fail(fmt::format("unknown speaker model framework '{}' in {}", framework ? *framework : "", path));
    }
    // Absent or empty is accepted here; only a value other than "global-mean" is refused.
    if (const std::string* normalize = value("feature_normalize_type");
        normalize != nullptr && !normalize->empty() && *normalize != "global-mean") {
        return fail(fmt::format("unknown feature normalisation '{}' in {}", *normalize, path));
    }
    return {};
}

// Scales to length 1 in place: (3, 4) has norm 5 and becomes (0.6, 0.8). A vector of almost no
// length is left as it is, since dividing by it would blow up noise or give NaN.
void normalise(std::vector<float>& v) {
    float squares = 0.0f;
    for (const float x : v) squares += x * x;
    const float norm = std::sqrt(squares);
    if (norm > kMinNorm) {
        for (float& x : v) x /= norm;
    }
}

// Runs from -1 to 1 and ignores the lengths of both vectors, so a voice's running sum can be
// compared directly without dividing by its count. If the sizes differ, only the common front part
// counts; a near-zero vector gives 0.
float cosine_similarity(std::span<const float> a, std::span<const float> b) {
    const std::size_t n = std::min(a.size(), b.size());
    float dot = 0.0f;
    float aa = 0.0f;
    float bb = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    if (aa <= kMinSquaredNorm || bb <= kMinSquaredNorm) return 0.0f;
    return dot / (std::sqrt(aa) * std::sqrt(bb));
}

}  // namespace

// Prints are scaled to length 1 before they are added, so each weighs the same in its voice's sum.
// In an empty book `best` stays 0, which equals the size, so nothing matches and the first voice
// gets number 0.
std::uint32_t VoiceBook::assign(std::span<const float> voice_print) {
    std::vector<float> v(voice_print.begin(), voice_print.end());
    normalise(v);

    std::size_t best = voices_.size();
    float best_similarity = 0.0f;
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        const float similarity = cosine_similarity(v, voices_[i].sum);
        // A total order, so that ties (and even NaN) have one answer: the later voice.
        if (best == voices_.size() || std::strong_order(similarity, best_similarity) >= 0) {
            best = i;
            best_similarity = similarity;
        }
    }
    std::size_t chosen = best;
    // A NaN similarity fails this comparison and so counts as no match.
    const bool matched = best < voices_.size() && best_similarity >= kMatchSimilarity;
    // A full book never grows: the print joins its nearest voice however far that is.
    if (!matched && voices_.size() < kMaxVoices) {
        // Starts from zeros of the print's length, so that the shared addition below makes the
        // print itself the first sum and the count 1.
        voices_.push_back(Voice{std::vector<float>(v.size(), 0.0f), 0});
        chosen = voices_.size() - 1;
    }
    Voice& voice = voices_[chosen];
    const std::size_t n = std::min(v.size(), voice.sum.size());
    for (std::size_t i = 0; i < n; ++i) voice.sum[i] += v[i];
    ++voice.count;
    return static_cast<std::uint32_t>(chosen);
}

// Stores the pointer as given: `model` must stay valid for as long as the config is used.
SherpaOnnxSpeakerEmbeddingExtractorConfig speaker_extractor_config(const char* model) noexcept {
    SherpaOnnxSpeakerEmbeddingExtractorConfig config{};
    config.model = model;
    config.num_threads = kExtractorThreads;
    config.debug = 0;
    config.provider = "cpu";
    return config;
}

struct SherpaSpeakers::Extractor {
    std::unique_ptr<const SherpaOnnxSpeakerEmbeddingExtractor, ExtractorFree> handle;
    std::int32_t dim = 0;

    static core::Result<std::unique_ptr<Extractor>, std::string> load(const std::string& path) {
        // Must come before the create call, which could end the process where no catch block
        // helps.
        if (auto checked = check_metadata(path); !checked) return fail(std::move(checked).error());
        const SherpaOnnxSpeakerEmbeddingExtractorConfig config = speaker_extractor_config(path.c_str());
        auto extractor = std::make_unique<Extractor>();
        // A file that is not a loadable model makes the library throw through its C interface.
        try {
            extractor->handle.reset(SherpaOnnxCreateSpeakerEmbeddingExtractor(&config));
        } catch (const std::exception& error) {
            return fail(std::string(error.what()));
        } catch (...) {
            return fail(std::string("sherpa-onnx failed without a message"));
        }
        if (!extractor->handle) return fail(fmt::format("sherpa-onnx refused the speaker model {}", path));
        extractor->dim = SherpaOnnxSpeakerEmbeddingExtractorDim(extractor->handle.get());
        // The print is copied by this length: a model claiming none is of no use.
        if (extractor->dim <= 0) {
            return fail(fmt::format("the speaker model gives prints of {} values", extractor->dim));
        }
        return extractor;
    }

    // The stream lives for one phrase and is freed on each way out. An unready stream is reported
    // as too short, apart from real errors.
    core::Result<std::vector<float>, NoPrint> voice_print(std::span<const float> phrase) const {
        try {
            std::unique_ptr<const SherpaOnnxOnlineStream, ExtractorFree> stream(
                SherpaOnnxSpeakerEmbeddingExtractorCreateStream(handle.get()));
            if (!stream) return fail(NoPrint{false, "no stream"});
            SherpaOnnxOnlineStreamAcceptWaveform(stream.get(), kSampleRate, phrase.data(),
                                                 static_cast<std::int32_t>(phrase.size()));
            SherpaOnnxOnlineStreamInputFinished(stream.get());
            if (SherpaOnnxSpeakerEmbeddingExtractorIsReady(handle.get(), stream.get()) == 0) {
                return fail(NoPrint{true, {}});
            }
            std::unique_ptr<const float, ExtractorFree> embedding(
                SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(handle.get(), stream.get()));
            if (!embedding) return fail(NoPrint{false, "no embedding"});
            // Copies the values out before `embedding` frees the library's buffer on return.
            return std::vector<float>(embedding.get(), embedding.get() + dim);
        } catch (const std::exception& error) {
            return fail(NoPrint{false, error.what()});
        }
    }
};

SherpaSpeakers::SherpaSpeakers(ModelStore models, std::vector<ModelEntry> entries)
    : models_(std::move(models)), entries_(std::move(entries)) {}

SherpaSpeakers::~SherpaSpeakers() = default;

// Numbering starts again at 0, and a model that failed to load gets another try. A loaded
// extractor is kept.
void SherpaSpeakers::reset() {
    voices_.clear();
    load_failed_ = false;
}

bool SherpaSpeakers::ensure_extractor() {
    if (extractor_) return true;
    // A failed load is remembered until reset, so it is neither repeated nor logged for each
    // phrase. A model that is merely not installed does not set the flag.
    if (load_failed_) return false;
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [](const ModelEntry& e) { return e.kind == ModelKind::Speaker; });
    if (entry == entries_.end()) return false;
    // Asked again at every phrase, so that a model downloaded during a meeting is picked up.
    if (models_.status(*entry) != ModelStatus::Installed) return false;
    auto loaded = Extractor::load(model_file_path(models_.model_dir(entry->id), "model.onnx"));
    if (!loaded) {
        core::log(core::Level::Warn, kLogTarget, "cannot load the speaker model; no speaker labels",
                  {{"error", loaded.error()}});
        load_failed_ = true;
        return false;
    }
    extractor_ = std::move(*loaded);
    return true;
}

std::optional<std::uint32_t> SherpaSpeakers::identify(std::span<const float> samples) {
    if (samples.size() < kMinSamples) return std::nullopt;
    // Only the front of a long phrase is used, which bounds the work per print.
    const std::span<const float> phrase = samples.first(std::min(samples.size(), kMaxSamples));
    if (!ensure_extractor()) return std::nullopt;
    auto print = extractor_->voice_print(phrase);
    if (!print) {
        if (print.error().too_short) {
            core::log(core::Level::Debug, kLogTarget, "phrase was too short for a voice print");
        } else {
            core::log(core::Level::Debug, kLogTarget, "no voice print for this phrase", {{"error", print.error().error}});
        }
        return std::nullopt;
    }
    return voices_.assign(*print);
}

}  // namespace nv::asr
