/*
 * Fills the sherpa-onnx recogniser configs, which are C structs holding bare `const char*` paths.
 * Both constructors build their paths with model_file_path and pass them through keep, which
 * stores the string in the setup and hands back a pointer into it. The config is thus usable only
 * while its setup object lives. Fields not assigned here keep the zero they got from `config_{}`.
 */
#include "sherpa_config.hpp"

#include "nv/asr/store.hpp"

namespace nv::asr {

namespace {

constexpr std::int32_t kSampleRate = 16000;
constexpr std::int32_t kFeatureBins = 80;

}  // namespace

OfflineSetup::OfflineSetup(ModelKind kind, const std::filesystem::path& folder, std::string_view language,
                           std::int32_t threads) {
    // Joins the folder and a file name and stores the result before its pointer is taken; a
    // temporary string would be gone by the end of the statement.
    const auto file = [&](std::string_view name) { return keep(model_file_path(folder, name)); };
    config_.feat_config.sample_rate = kSampleRate;
    config_.feat_config.feature_dim = kFeatureBins;
    SherpaOnnxOfflineModelConfig& model = config_.model_config;
    model.num_threads = threads;
    model.provider = "cpu";
    model.debug = 0;
    switch (kind) {
        case ModelKind::Whisper:
            model.whisper.encoder = file("encoder.onnx");
            model.whisper.decoder = file("decoder.onnx");
            // Left unset when empty, so that the recogniser detects the language.
            if (!language.empty()) model.whisper.language = keep(std::string(language));
            // "transcribe" keeps the text in the spoken language; whisper's other task translates
            // into English. String literals live as long as the program and need no keep.
            model.whisper.task = "transcribe";
            model.tokens = file("tokens.txt");
            break;
        case ModelKind::Moonshine:
            model.moonshine.preprocessor = file("preprocess.onnx");
            model.moonshine.encoder = file("encode.int8.onnx");
            model.moonshine.uncached_decoder = file("uncached_decode.int8.onnx");
            model.moonshine.cached_decoder = file("cached_decode.int8.onnx");
            model.tokens = file("tokens.txt");
            break;
        case ModelKind::Transducer:
            model.transducer.encoder = file("encoder.int8.onnx");
            model.transducer.decoder = file("decoder.int8.onnx");
            model.transducer.joiner = file("joiner.int8.onnx");
            model.tokens = file("tokens.txt");
            model.model_type = "nemo_transducer";
            config_.decoding_method = "greedy_search";
            break;
        case ModelKind::Qwen3:
            model.qwen3_asr.conv_frontend = file("conv_frontend.onnx");
            model.qwen3_asr.encoder = file("encoder.int8.onnx");
            model.qwen3_asr.decoder = file("decoder.int8.onnx");
            // This kind is given a tokenizer path instead of a token list, so model.tokens stays
            // null.
            model.qwen3_asr.tokenizer = file("tokenizer");
            break;
        case ModelKind::WhisperGgml:
        case ModelKind::Nemotron:
        case ModelKind::Llm:
        case ModelKind::Speaker:
            break;  // not offline sherpa-onnx recognisers; the engine never asks
    }
}

// emplace_back returns the stored string, so the pointer is to the kept copy and not to the
// parameter, which dies on return.
const char* OfflineSetup::keep(std::string text) { return strings_.emplace_back(std::move(text)).c_str(); }

OnlineSetup::OnlineSetup(const std::filesystem::path& folder, std::int32_t threads) {
    const auto file = [&](std::string_view name) { return keep(model_file_path(folder, name)); };
    SherpaOnnxOnlineModelConfig& model = config_.model_config;
    model.transducer.encoder = file("encoder.int8.onnx");
    model.transducer.decoder = file("decoder.int8.onnx");
    model.transducer.joiner = file("joiner.int8.onnx");
    model.tokens = file("tokens.txt");
    model.num_threads = threads;
    model.provider = "cpu";
    model.debug = 0;
    // model_type stays empty: the library recognises the NeMo streaming decoder by itself.
    config_.decoding_method = "greedy_search";
}

// Works like OfflineSetup::keep: stored strings are not changed or removed later, which would
// invalidate pointers already in config_.
const char* OnlineSetup::keep(std::string text) { return strings_.emplace_back(std::move(text)).c_str(); }

}  // namespace nv::asr
