/*
 * Holds at most one speech model in memory and uses it to turn audio samples into cleaned text.
 * load() looks up the catalogue entry, settles the effective language, and then reuses the held
 * model, changes its language in place, or drops it and builds another. transcribe() goes through
 * load() itself, then visits the recogniser variant to reach the matching run function, whose raw
 * text passes through clean_transcript. The helpers report failure as plain strings, which the
 * engine's methods wrap in CoreError. Idle unloading depends on a caller invoking maintain() from
 * time to time, since no timer is started here.
 */
#include "nv/asr/engine.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "nv/asr/postprocess.hpp"
#include "nv/asr/sherpa_onnx.hpp"
#include "nv/core/log.hpp"
#include "nv/core/text.hpp"
#include "onnx_metadata.hpp"
#include "sherpa_config.hpp"
#include "whisper_cpp.hpp"

namespace nv::asr {

namespace recognisers {

// One overload per handle type lets a single deleter serve the recogniser, stream and result
// pointers. unique_ptr does not call it for a null pointer.
struct OfflineFree {
    void operator()(const SherpaOnnxOfflineRecognizer* handle) const { SherpaOnnxDestroyOfflineRecognizer(handle); }
    void operator()(const SherpaOnnxOfflineStream* handle) const { SherpaOnnxDestroyOfflineStream(handle); }
    void operator()(const SherpaOnnxOfflineRecognizerResult* handle) const {
        SherpaOnnxDestroyOfflineRecognizerResult(handle);
    }
};

struct OnlineFree {
    void operator()(const SherpaOnnxOnlineRecognizer* handle) const { SherpaOnnxDestroyOnlineRecognizer(handle); }
    void operator()(const SherpaOnnxOnlineStream* handle) const { SherpaOnnxDestroyOnlineStream(handle); }
    void operator()(const SherpaOnnxOnlineRecognizerResult* handle) const {
        SherpaOnnxDestroyOnlineRecognizerResult(handle);
    }
};

// The language is fixed when this recogniser is created, so no copy of it is kept here and a
// change of language means building another.
struct Offline {
    std::unique_ptr<const SherpaOnnxOfflineRecognizer, OfflineFree> handle;
    // Makes run_offline turn away clips that are too short; the other offline kinds do not get
    // that check.
    bool whisper = false;
};

struct Online {
    std::unique_ptr<const SherpaOnnxOnlineRecognizer, OnlineFree> handle;
    std::string language;  // handed to each stream; "auto" when none was asked for
    // Silence fed after each clip, worked out once in build_online from the model's window size.
    std::size_t tail_samples = 0;
};

using Recogniser = std::variant<Offline, Online, WhisperModel>;

}  // namespace recognisers

// Exists only after a build has succeeded, so a non-null loaded_ means a usable recogniser. The
// model id and language together are what load() compares to decide whether the held model can
// stay.
struct SherpaEngine::LoadedModel {
    std::string model_id;
    std::string language;  // the effective language; empty: detected
    recognisers::Recogniser recogniser;
    // Starts at the end of loading and moves forward after each successful transcribe();
    // maintain() measures idle time from it. Neither a failed recognition nor a repeated prepare()
    // moves it.
    core::Clock::time_point last_used;
};

namespace {

using core::CoreError;
using core::fail;
using recognisers::Recogniser;

constexpr std::string_view kLogTarget = "nv_asr::engine";
constexpr std::int32_t kSampleRate = 16000;
constexpr std::size_t kSamplesPerFeatureFrame = 160;  // a 10 ms hop at 16 kHz
// sherpa-onnx's whisper crashes on a clip without a single feature frame.
constexpr std::size_t kMinWhisperSamples = 80;
// The library's own streaming example ends every clip with this much silence.
constexpr std::size_t kMinTailSamples = 4800;

// Each of these must be present, non-empty and not negative in the encoder's metadata, or loading
// stops with a message naming the key before the library opens the file.
constexpr std::array<std::string_view, 13> kWhisperNumbers{
    "n_mels", "n_text_layer", "n_text_ctx", "n_text_state", "n_vocab", "eot", "sot",
    "translate", "transcribe", "no_speech", "no_timestamps", "blank_id", "is_multilingual"};
constexpr std::array<std::string_view, 4> kTransducerNumbers{"vocab_size", "subsampling_factor", "pred_rnn_layers",
                                                             "pred_hidden"};
// Only the value of window_size is used in this code; the others are checked for presence and
// sign.
constexpr std::array<std::string_view, 12> kStreamingNumbers{
    "vocab_size",          "window_size",         "chunk_shift",         "subsampling_factor",
    "pred_rnn_layers",     "pred_hidden",         "cache_last_channel_dim1", "cache_last_channel_dim2",
    "cache_last_channel_dim3", "cache_last_time_dim1", "cache_last_time_dim2", "cache_last_time_dim3"};

// Touches A to Z alone, so the bytes of multi-byte UTF-8 characters pass through unchanged and the
// locale plays no part.
std::string ascii_lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

// Empty parts are kept: "en,,de" gives "en", "" and "de", and an empty text gives one empty part.
std::vector<std::string> split_commas(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The comparison includes the end position so that a trailing comma still yields a last, empty
    // part: for "en," the second round starts at 3, equal to the size, and then start becomes 4
    // and the loop ends.
    while (start <= text.size()) {
        // find gives npos when no comma is left; min turns that into the end of the text, which
        // also keeps end + 1 from wrapping round to 0.
        const std::size_t end = std::min(text.find(',', start), text.size());
        parts.emplace_back(core::trim(text.substr(start, end - start)));
        start = end + 1;
    }
    return parts;
}

std::string unsupported_language(std::string_view language) {
    return fmt::format("unsupported language '{}'", language);
}

// A multilingual whisper model ends the process on a language outside its own list, so the
// request is checked against that list before the library sees it.
core::Result<void, std::string> check_whisper_model(const std::string& encoder, const std::string& language) {
    constexpr std::array<std::string_view, 1> kSequence{"sot_sequence"};
    auto metadata = checked_metadata(encoder, kWhisperNumbers, kSequence);
    if (!metadata) return fail(std::move(metadata).error());
    if (std::atoi(metadata->at("is_multilingual").c_str()) == 0) return {};  // the language is ignored
    constexpr std::array<std::string_view, 2> kLanguages{"all_language_tokens", "all_language_codes"};
    // The language tables are asked for only once the model is known to be multilingual, so a
    // model that has no use for them is not refused. The map is already in memory, and the file is
    // not read again.
    if (auto missing = missing_metadata(*metadata, encoder, {}, kLanguages)) return fail(std::move(*missing));
    // An empty language asks for detection, so there is no code to look up, but the tables above
    // must still exist.
    if (language.empty()) return {};
    const std::vector<std::string> codes = split_commas(metadata->at("all_language_codes"));
    if (std::find(codes.begin(), codes.end(), language) == codes.end()) return fail(unsupported_language(language));
    return {};
}

// Turns an exception into an error string but passes a null pointer through as a success, so
// callers have to test both the result and the pointer inside it.
template <class Create, class Config>
auto create_guarded(Create create, const Config& config) -> core::Result<decltype(create(&config)), std::string> {
    // A file that is not a loadable model makes the library throw through its C interface.
    try {
        return create(&config);
    } catch (const std::exception& error) {
        return fail(std::string(error.what()));
    } catch (...) {
        return fail(std::string("the speech library failed"));
    }
}

// Metadata is checked between filling in the configuration and creating the recogniser, so a wrong
// file gives a readable error before the library sees it. Moonshine and Qwen3 have no such check
// and go straight to creation.
core::Result<Recogniser, std::string> build_offline(const ModelEntry& entry, const std::filesystem::path& folder,
                                                    const std::string& language, std::int32_t threads) {
    // The library's C configuration holds plain char pointers and owns no text, so this object
    // stays in scope until the create call has returned.
    OfflineSetup setup(entry.kind, folder, language, threads);
    const SherpaOnnxOfflineModelConfig& model = setup.config().model_config;
    if (entry.kind == ModelKind::Whisper) {
        if (auto checked = check_whisper_model(model.whisper.encoder, language); !checked) {
            return fail(std::move(checked).error());
        }
    } else if (entry.kind == ModelKind::Transducer) {
        if (auto checked = checked_metadata(model.transducer.encoder, kTransducerNumbers); !checked) {
            return fail(std::move(checked).error());
        }
    }
    auto created = create_guarded(SherpaOnnxCreateOfflineRecognizer, setup.config());
    if (!created) return fail(std::move(created).error());
    // The C interface can also fail without throwing, by returning null.
    if (*created == nullptr) return fail(std::string("cannot create the speech recogniser"));
    recognisers::Offline offline;
    // Ownership passes from the raw pointer to the unique_ptr here, and then moves with the
    // variant into LoadedModel.
    offline.handle.reset(*created);
    offline.whisper = entry.kind == ModelKind::Whisper;
    return Recogniser(std::move(offline));
}

// The language is not part of the setup; it is only stored for run_online to put on each stream,
// which is why load() can change it without a rebuild.
core::Result<Recogniser, std::string> build_online(const std::filesystem::path& folder, const std::string& language,
                                                   std::int32_t threads) {
    OnlineSetup setup(folder, threads);
    // The map is kept after the check because window_size is needed again once the recogniser
    // exists.
    auto metadata = checked_metadata(setup.config().model_config.transducer.encoder, kStreamingNumbers);
    if (!metadata) return fail(std::move(metadata).error());
    auto created = create_guarded(SherpaOnnxCreateOnlineRecognizer, setup.config());
    if (!created) return fail(std::move(created).error());
    if (*created == nullptr) return fail(std::string("cannot create the Nemotron recogniser"));
    recognisers::Online online;
    online.handle.reset(*created);
    online.language = language.empty() ? "auto" : language;
    // The recogniser decodes only while a whole window lies ahead of it, so the clip's last
    // words would stay undecoded: a window of silence (and a frame to spare) carries them in.
    const auto window = static_cast<std::size_t>(std::atoi(metadata->at("window_size").c_str()));
    // A window of 65 frames gives (65 + 1) * 160 = 10560 samples, or 0.66 s. At 29 frames the
    // product is exactly 4800, so any smaller window gets the minimum. The cast to an unsigned
    // type cannot wrap, because checked_metadata has refused negative numbers.
    online.tail_samples = std::max(kMinTailSamples, (window + 1) * kSamplesPerFeatureFrame);
    return Recogniser(std::move(online));
}

// Looks at the last path component only, so a dot in a folder name does not count: "v1.bin/model"
// is false, while "a/MODEL.BIN" is true.
bool has_bin_extension(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    return dot != std::string_view::npos && ascii_lower(std::string(last.substr(dot + 1))) == "bin";
}

// Takes the first .bin file in the entry's own order. The language and the file's existence are
// checked before load_whisper, so a request that cannot succeed does not pay for loading a model.
core::Result<Recogniser, std::string> build_whisper_cpp(const ModelEntry& entry, const std::filesystem::path& folder,
                                                        const std::string& language, std::int32_t threads) {
    const auto file = std::find_if(entry.files.begin(), entry.files.end(),
                                   [](const ModelFile& f) { return has_bin_extension(f.name); });
    if (file == entry.files.end()) return fail(std::string("missing ggml file"));
    route_whisper_log();
    if (!language.empty() && !whisper_knows_language(language)) return fail(unsupported_language(language));
    const std::string path = model_file_path(folder, file->name);
    std::error_code error;
    // With an error_code this overload does not throw, so a path that cannot be examined ends in
    // the same message as one that does not exist.
    if (!std::filesystem::is_regular_file(path, error)) return fail(fmt::format("missing {}", path));
    auto model = load_whisper(path, threads, language);
    if (!model) return fail(std::move(model).error());
    return Recogniser(std::move(*model));
}

// What a recogniser returned, before clean_transcript. The language stays unset when none was
// reported, which is always so for the streaming recogniser.
struct RawText {
    std::string text;
    std::optional<std::string> language;
};

// Each clip gets a stream of its own, so nothing carries over from one clip to the next. A null
// stream or result counts as no speech and gives empty text; an exception becomes an error.
core::Result<RawText, std::string> run_offline(const recognisers::Offline& offline, std::span<const float> samples) {
    RawText raw;
    // 80 samples are 5 ms at 16 kHz. A clip of 79 returns here as a success with empty text.
    if (offline.whisper && samples.size() < kMinWhisperSamples) return raw;  // treated as no speech
    try {
        std::unique_ptr<const SherpaOnnxOfflineStream, recognisers::OfflineFree> stream(
            SherpaOnnxCreateOfflineStream(offline.handle.get()));
        if (!stream) return raw;
        SherpaOnnxAcceptWaveformOffline(stream.get(), kSampleRate, samples.data(),
                                        static_cast<std::int32_t>(samples.size()));
        SherpaOnnxDecodeOfflineStream(offline.handle.get(), stream.get());
        // The structure, not the JSON: the JSON may hold raw control bytes and broken UTF-8.
        std::unique_ptr<const SherpaOnnxOfflineRecognizerResult, recognisers::OfflineFree> result(
            SherpaOnnxGetOfflineStreamResult(stream.get()));
        if (!result) return raw;
        // The text is copied because the result that owns it is destroyed on return.
        if (result->text != nullptr) raw.text = result->text;
        if (result->lang != nullptr) {
            const std::string_view language = core::trim(result->lang);
            // A blank language leaves the field unset, so callers see "not reported" and not an
            // empty code. The view still points into the result, hence the copy.
            if (!language.empty()) raw.language = std::string(language);
        }
        return raw;
    } catch (const std::exception& error) {
        return fail(std::string(error.what()));
    }
}

// Feeds the whole clip at once, then silence, then marks the end of input, and reads the text once
// after all decoding is done. No partial results are taken.
core::Result<RawText, std::string> run_online(const recognisers::Online& online, std::span<const float> samples) {
    RawText raw;
    try {
        const SherpaOnnxOnlineRecognizer* recogniser = online.handle.get();
        std::unique_ptr<const SherpaOnnxOnlineStream, recognisers::OnlineFree> stream(
            SherpaOnnxCreateOnlineStream(recogniser));
        if (!stream) return raw;
        // Set on the stream before it receives any audio, so that the whole clip is decoded with
        // this language.
        SherpaOnnxOnlineStreamSetOption(stream.get(), "language", online.language.c_str());
        SherpaOnnxOnlineStreamAcceptWaveform(stream.get(), kSampleRate, samples.data(),
                                             static_cast<std::int32_t>(samples.size()));
        const std::vector<float> tail(online.tail_samples, 0.0f);
        SherpaOnnxOnlineStreamAcceptWaveform(stream.get(), kSampleRate, tail.data(),
                                             static_cast<std::int32_t>(tail.size()));
        // Must follow the silence, as it tells the stream that no more audio will come.
        SherpaOnnxOnlineStreamInputFinished(stream.get());
        // Readiness is asked before every step because the library requires enough frames ahead of
        // each decode call. The loop ends when the remaining frames no longer fill a window.
        while (SherpaOnnxIsOnlineStreamReady(recogniser, stream.get()) != 0) {
            SherpaOnnxDecodeOnlineStream(recogniser, stream.get());
        }
        std::unique_ptr<const SherpaOnnxOnlineRecognizerResult, recognisers::OnlineFree> result(
            SherpaOnnxGetOnlineStreamResult(recogniser, stream.get()));
        if (result && result->text != nullptr) raw.text = result->text;
        return raw;
    } catch (const std::exception& error) {
        return fail(std::string(error.what()));
    }
}

// Fractions are cut off, so 1999 microseconds are logged as 1 ms.
std::int64_t whole_ms(core::Clock::duration elapsed) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

}  // namespace

// An unknown count, zero or negative, gives 2; otherwise the count is capped at 4, so 1 gives 1
// and 16 gives 4. The cap is applied before the cast, so a large long cannot overflow.
std::int32_t recognition_threads(long processors_online) noexcept {
    if (processors_online <= 0) return 2;
    return static_cast<std::int32_t>(std::min(processors_online, 4L));
}

// Brings a request into the one form that load() compares, so that " EN " and "en" do not count as
// a change. An empty result stands for detection, or for a kind whose language cannot be chosen.
std::string effective_language(const ModelEntry& entry, const std::optional<std::string>& requested) {
    switch (entry.kind) {
        case ModelKind::Whisper:
        case ModelKind::WhisperGgml:
        case ModelKind::Nemotron: {
            // The request is ignored for a model with one language, so asking for "de" and then
            // "fr" keeps the same model loaded.
            if (!entry.multilingual) return "en";
            if (!requested) return {};
            std::string language = ascii_lower(std::string(core::trim(*requested)));
            // "auto" means detection however it is written: the libraries know no such language.
            if (language == "auto") return {};
            return language;
        }
        // The remaining kinds drop the request, so a changed language never makes them load again.
        default: return {};
    }
}

// The processor count is read once, at construction; sysconf returns -1 when it cannot tell, which
// recognition_threads accepts.
SherpaEngine::SherpaEngine(ModelStore models, Catalog catalog, core::Clock& clock)
    : models_(std::move(models)),
      catalog_(std::move(catalog)),
      threads_(recognition_threads(::sysconf(_SC_NPROCESSORS_ONLN))),
      clock_(clock) {}

// Defined here because LoadedModel is complete only in this file, and destroying the pointer to it
// needs the full type.
SherpaEngine::~SherpaEngine() = default;

std::optional<std::string> SherpaEngine::loaded_model() const {
    if (!loaded_) return std::nullopt;
    return loaded_->model_id;
}

// No value means that no model is held; an empty string means that one is held without a fixed
// language.
std::optional<std::string> SherpaEngine::loaded_language() const {
    if (!loaded_) return std::nullopt;
    return loaded_->language;
}

// On success loaded_ holds the requested model in the requested language. An unknown model id
// returns before anything is touched, so the held model survives it; the later failures leave
// none.
core::CoreResult<void> SherpaEngine::load(const core::TranscribeOptions& options) {
    const ModelEntry* entry = catalog_.get(options.model_id);
    if (entry == nullptr) return fail(CoreError::model(fmt::format("unknown model '{}'", options.model_id)));
    const std::string language = effective_language(*entry, options.language);
    const auto cannot_load = [&](std::string_view reason) {
        return CoreError::model(fmt::format("cannot load {}: {}", entry->name, reason));
    };

    if (loaded_ && loaded_->model_id == entry->id) {
        // Nothing is rebuilt and last_used is not moved, so repeated calls with the same options
        // cost little.
        if (loaded_->language == language) return {};
        // whisper.cpp and the streaming recogniser take the language per recognition; an
        // offline whisper recogniser has it built in and is rebuilt below.
        if (auto* whisper = std::get_if<WhisperModel>(&loaded_->recogniser)) {
            if (!language.empty() && !whisper_knows_language(language)) {
                // Dropping the model leaves the same state as a failed full load, so callers need
                // not tell the two apart.
                loaded_.reset();
                return fail(cannot_load(unsupported_language(language)));
            }
            // Both copies have to change together: the recogniser's is used by the next
            // recognition, and the one in LoadedModel decides whether the next load() can return
            // early.
            whisper->language = language;
            loaded_->language = language;
            return {};
        }
        if (auto* online = std::get_if<recognisers::Online>(&loaded_->recogniser)) {
            // "auto" goes to the library only. LoadedModel keeps the empty form, which is what
            // effective_language returns and the comparison above expects.
            online->language = language.empty() ? "auto" : language;
            loaded_->language = language;
            return {};
        }
    }

    // Dropped first, so that two models are never held and a failed load leaves none.
    loaded_.reset();
    // The held model is already gone at this point, so asking for one that is not installed also
    // unloads the current one.
    if (models_.status(*entry) != ModelStatus::Installed) {
        return fail(CoreError::model(fmt::format("{} is not installed yet", entry->name)));
    }
    core::log(core::Level::Info, kLogTarget, "loading speech model",
              {{"model", entry->id}, {"kind", kind_name(entry->kind)}, {"language", language}});
    const auto started = clock_.now();
    const std::filesystem::path folder = models_.model_dir(entry->id);

    // Starts out as a failure, which is what the Llm and Speaker cases leave in place; the other
    // cases overwrite it.
    core::Result<Recogniser, std::string> built = fail(std::string("this is not a speech recognition model"));
    switch (entry->kind) {
        case ModelKind::Whisper:
        case ModelKind::Moonshine:
        case ModelKind::Transducer:
        case ModelKind::Qwen3: built = build_offline(*entry, folder, language, threads_); break;
        case ModelKind::Nemotron: built = build_online(folder, language, threads_); break;
        case ModelKind::WhisperGgml: built = build_whisper_cpp(*entry, folder, language, threads_); break;
        case ModelKind::Llm:
        case ModelKind::Speaker: break;
    }
    if (!built) return fail(cannot_load(built.error()));

    core::log(core::Level::Info, kLogTarget, "speech model ready", {{"ms", whole_ms(clock_.now() - started)}});
    // Assigned last, so every earlier return leaves loaded_ empty. The clock is read again here so
    // that a slow load does not count as idle time.
    loaded_ = std::make_unique<LoadedModel>(
        LoadedModel{entry->id, language, std::move(*built), clock_.now()});
    return {};
}

// Does the slow work ahead of time; a later transcribe() with the same options finds the model in
// place and goes straight to recognition.
core::CoreResult<void> SherpaEngine::prepare(const core::TranscribeOptions& options) { return load(options); }

// Loads or switches the model when the options ask for it, so prepare() is optional. Load errors
// are passed on unchanged, while recognition errors are wrapped as model errors and leave the
// model loaded.
core::CoreResult<core::Transcript> SherpaEngine::transcribe(std::span<const float> samples,
                                                           const core::TranscribeOptions& options) {
    if (auto loaded = load(options); !loaded) return fail(std::move(loaded).error());
    if (!loaded_) return fail(CoreError::model("model not loaded"));
    const auto started = clock_.now();

    // An empty clip keeps this value and ends as a successful, empty transcript, although the
    // model has still been loaded.
    core::Result<RawText, std::string> raw = RawText{};
    if (!samples.empty()) {
        // Every branch has to return the same type, so the whisper.cpp result, which has a type of
        // its own, is repacked as RawText.
        raw = std::visit(
            [&](auto& recogniser) -> core::Result<RawText, std::string> {
                using Kind = std::decay_t<decltype(recogniser)>;
                if constexpr (std::is_same_v<Kind, recognisers::Offline>) {
                    return run_offline(recogniser, samples);
                } else if constexpr (std::is_same_v<Kind, recognisers::Online>) {
                    return run_online(recogniser, samples);
                } else {
                    auto text = run_whisper(recogniser, samples);
                    if (!text) return fail(std::move(text).error());
                    return RawText{std::move(text->text), std::move(text->language)};
                }
            },
            loaded_->recogniser);
    }
    if (!raw) return fail(CoreError::model(std::move(raw).error()));

    // Reached on success only. An empty clip counts as use too and puts off the idle unload.
    loaded_->last_used = clock_.now();
    core::log(core::Level::Debug, kLogTarget, "transcribed chunk",
              {{"ms", whole_ms(clock_.now() - started)}, {"samples", samples.size()}});
    return core::Transcript{clean_transcript(raw->text), std::move(raw->language)};
}

// A limit of 0 turns idle unloading off. After an unload, the next transcribe() loads the model
// again.
void SherpaEngine::maintain(std::uint64_t idle_unload_secs) {
    if (idle_unload_secs == 0 || !loaded_) return;
    // Counted in whole seconds, rounded down: with a limit of 60, a model idle for 59.9 s counts
    // as 59 and stays.
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - loaded_->last_used).count();
    // The sign is tested before the cast, because a negative difference would become a huge
    // unsigned number and unload the model at once.
    if (idle >= 0 && static_cast<std::uint64_t>(idle) >= idle_unload_secs) {
        core::log(core::Level::Info, kLogTarget, "unloading idle speech model");
        loaded_.reset();
    }
}

}  // namespace nv::asr
