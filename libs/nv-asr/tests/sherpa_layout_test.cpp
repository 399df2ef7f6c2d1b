// Our sherpa-onnx declarations against the real library. With debug on, the library prints the
// config it read before validating it; with one path missing it then names that path and
// returns nothing. So distinct values in every field show where each one landed, and the
// engine's own configs show which file went where.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "asr_fixtures.hpp"
#include "nv/asr/sherpa_onnx.hpp"
#include "nv/asr/speaker.hpp"
#include "sherpa_config.hpp"

namespace {

namespace fs = std::filesystem;
using nv::asr::ModelKind;
using nv::asr::OfflineSetup;
using nv::asr::OnlineSetup;
using nv::asr::testing::StderrCapture;
using ::testing::HasSubstr;

// Creates a recogniser that should be refused and returns what the library wrote to stderr
// meanwhile: the config dump if debug is on, and the validation errors. If creation succeeds after
// all, the test fails here, but the recogniser is still destroyed and the text returned, so the
// caller's checks run too.
std::string create_offline(const SherpaOnnxOfflineRecognizerConfig& config) {
    StderrCapture capture;
    const auto* recognizer = SherpaOnnxCreateOfflineRecognizer(&config);
    std::string text = capture.text();
    EXPECT_EQ(recognizer, nullptr);
    SherpaOnnxDestroyOfflineRecognizer(recognizer);
    return text;
}

// Same steps as create_offline, kept apart because the streaming API has its own config type and
// its own create and destroy functions.
std::string create_online(const SherpaOnnxOnlineRecognizerConfig& config) {
    StderrCapture capture;
    const auto* recognizer = SherpaOnnxCreateOnlineRecognizer(&config);
    std::string text = capture.text();
    EXPECT_EQ(recognizer, nullptr);
    SherpaOnnxDestroyOnlineRecognizer(recognizer);
    return text;
}

// The refusal has to come from the model path here, so callers must name a file that does not
// exist.
std::string create_speaker(const SherpaOnnxSpeakerEmbeddingExtractorConfig& config) {
    StderrCapture capture;
    const auto* extractor = SherpaOnnxCreateSpeakerEmbeddingExtractor(&config);
    std::string text = capture.text();
    EXPECT_EQ(extractor, nullptr);
    SherpaOnnxDestroySpeakerEmbeddingExtractor(extractor);
    return text;
}

// Each part is looked up by itself with a non-fatal check, so one run lists all the fields that
// went astray. The order of the parts is not checked; fields that must be adjacent belong in one
// part.
void expect_all(const std::string& dump, const std::vector<std::string>& parts) {
    for (const auto& part : parts) EXPECT_THAT(dump, HasSubstr(part));
}

TEST(SherpaLayout, EveryOfflineFieldLandsInItsPlace) {
    nv::testing::TempDir dir;
    const std::string tokens = (dir / "tokens.txt").string();
    // The one real file in this config; the paths under /x/ are made up. It can be empty, as
    // creation is meant to stop at validation.
    nv::testing::write_file(tokens, "");
    // The braces zero the whole struct, so a field that is not set below is null or 0 rather than
    // stray memory.
    SherpaOnnxOfflineRecognizerConfig c{};
    // Other values than the 16000 and 80 of the engine's own configs, so the usual settings cannot
    // pass for these in the dump.
    c.feat_config = {22050, 81};
    auto& m = c.model_config;
    // A brace list fills the fields in the order our header declares them, while the library reads
    // them by its own layout. If the two disagreed on encoder and decoder, the dump would show
    // encoder_filename="/x/t.dec".
    m.transducer = {"/x/t.enc", "/x/t.dec", "/x/t.join"};
    m.paraformer.model = "/x/para";
    m.nemo_ctc.model = "/x/nctc";
    // The last two flags differ so that a swap is visible: 1, 0 must print as True for token
    // timestamps and False for segment timestamps.
    m.whisper = {"/x/w.enc", "/x/w.dec", "xx", "transcribe", 7, 1, 0};
    m.tdnn.model = "/x/tdnn";
    // The struct holds only the pointer, so tokens must stay alive and unchanged until
    // create_offline has returned.
    m.tokens = tokens.c_str();
    m.num_threads = 3;
    m.debug = 1;
    m.provider = "cpu";
    m.model_type = "mt";
    m.modeling_unit = "mu";
    m.bpe_vocab = "/x/bpe";
    m.telespeech_ctc = "/x/tele";
    m.sense_voice = {"/x/sv", "svl", 1};
    m.moonshine = {"/x/mp", "/x/me", "/x/mu", "/x/mc", "/x/mm"};
    m.fire_red_asr = {"/x/fe", "/x/fd"};
    m.dolphin.model = "/x/dol";
    m.zipformer_ctc.model = "/x/zc";
    m.canary = {"/x/ce", "/x/cd", "cs", "ct", 1};
    m.wenet_ctc.model = "/x/wc";
    m.omnilingual.model = "/x/om";
    m.medasr.model = "/x/med";
    // The fractions in these configs are exact in binary, such as 0.625 = 1/2 + 1/8, so the dump
    // shows them without rounding digits that would break the text comparison.
    m.funasr_nano = {"/x/fa", "/x/fl", "/x/fem", "/x/ft", "sp", "up", 77, 0.5f, 0.625f, 43, "fl", 1, "fh"};
    m.fire_red_asr_ctc.model = "/x/frc";
    // 511 and 127 are one less than the 512 and 128 in the engine's own config below. "qh" is the
    // last field of the struct, but the dump prints hotwords right after the tokenizer, so match
    // values by label, not by position.
    m.qwen3_asr = {"/x/qc", "/x/qe", "/x/qd", "/x/qt", 511, 127, 0.25f, 0.375f, 999, "qh"};
    m.cohere_transcribe = {"/x/coe", "/x/cod", "col", 1, 0};
    c.lm_config = {"/x/lm", 0.75f};
    c.decoding_method = "modified_beam_search";
    c.max_active_paths = 9;
    c.hotwords_file = "/x/hw";
    c.hotwords_score = 2.5f;
    c.rule_fsts = "/x/rf";
    c.rule_fars = "/x/rfa";
    c.blank_penalty = 0.25f;
    // The dump shows only the lexicon and the rule files. "/x/dd" fills the first place: without
    // that field in the library's struct, the other two values would show up shifted.
    c.hr = {"/x/dd", "/x/lex", "/x/hrf"};

    // The texts follow the library's dump format, so a change of format needs new texts even if
    // the layout still fits. A part that ends in a comma leaves open what follows it. The tokens
    // path is spliced in because its folder is temporary.
    expect_all(create_offline(c), {
        "feat_config=FeatureExtractorConfig(sampling_rate=22050, feature_dim=81,",
        R"(transducer=OfflineTransducerModelConfig(encoder_filename="/x/t.enc", decoder_filename="/x/t.dec", joiner_filename="/x/t.join"))",
        R"(paraformer=OfflineParaformerModelConfig(model="/x/para"))",
        R"(nemo_ctc=OfflineNemoEncDecCtcModelConfig(model="/x/nctc"))",
        R"(whisper=OfflineWhisperModelConfig(encoder="/x/w.enc", decoder="/x/w.dec", language="xx", task="transcribe", tail_paddings=7, enable_token_timestamps=True, enable_segment_timestamps=False)",
        R"(fire_red_asr=OfflineFireRedAsrModelConfig(encoder="/x/fe", decoder="/x/fd"))",
        R"(tdnn=OfflineTdnnModelConfig(model="/x/tdnn"))",
        R"(zipformer_ctc=OfflineZipformerCtcModelConfig(model="/x/zc"))",
        R"(wenet_ctc=OfflineWenetCtcModelConfig(model="/x/wc"))",
        R"(sense_voice=OfflineSenseVoiceModelConfig(model="/x/sv", language="svl", use_itn=True))",
        R"(moonshine=OfflineMoonshineModelConfig(preprocessor="/x/mp", encoder="/x/me", uncached_decoder="/x/mu", cached_decoder="/x/mc", merged_decoder="/x/mm"))",
        R"(dolphin=OfflineDolphinModelConfig(model="/x/dol"))",
        R"(canary=OfflineCanaryModelConfig(encoder="/x/ce", decoder="/x/cd", src_lang="cs", tgt_lang="ct", use_pnc=True))",
        R"(cohere_transcribe=OfflineCohereTranscribeModelConfig(encoder="/x/coe", decoder="/x/cod", language="col", use_punct=True, use_itn=False))",
        R"(omnilingual=OfflineOmnilingualAsrCtcModelConfig(model="/x/om"))",
        R"(funasr_nano=OfflineFunASRNanoModelConfig(encoder_adaptor="/x/fa", llm="/x/fl", embedding="/x/fem", tokenizer="/x/ft", system_prompt="sp", user_prompt="up", max_new_tokens=77, temperature=0.5, top_p=0.625, seed=43, language="fl", itn=True, hotwords="fh"))",
        R"(medasr=OfflineMedAsrCtcModelConfig(model="/x/med"))",
        R"(fire_red_asr_ctc=OfflineFireRedAsrCtcModelConfig(model="/x/frc"))",
        R"(qwen3_asr=OfflineQwen3ASRModelConfig(conv_frontend="/x/qc", encoder="/x/qe", decoder="/x/qd", tokenizer="/x/qt", hotwords="qh", max_total_len=511, max_new_tokens=127, temperature=0.25, top_p=0.375, seed=999))",
        R"(telespeech_ctc="/x/tele", tokens=")" + tokens + R"(", num_threads=3, debug=True, provider="cpu", model_type="mt", modeling_unit="mu", bpe_vocab="/x/bpe"))",
        R"(lm_config=OfflineLMConfig(model="/x/lm", scale=0.75,)",
        R"(decoding_method="modified_beam_search", max_active_paths=9, hotwords_file="/x/hw", hotwords_score=2.5, blank_penalty=0.25, rule_fsts="/x/rf", rule_fars="/x/rfa", hr=HomophoneReplacerConfig(lexicon="/x/lex", rule_fsts="/x/hrf"))",
        "'/x/lm' does not exist",
        "Errors in config",
    });
}

TEST(SherpaLayout, EveryOnlineFieldLandsInItsPlace) {
    nv::testing::TempDir dir;
    const std::string tokens = (dir / "tokens.txt").string();
    nv::testing::write_file(tokens, "");
    SherpaOnnxOnlineRecognizerConfig o{};
    o.feat_config = {22050, 81};
    auto& m = o.model_config;
    m.transducer = {"/y/te", "/y/td", "/y/tj"};
    m.paraformer = {"/y/pe", "/y/pd"};
    m.zipformer2_ctc.model = "/y/z2";
    m.tokens = tokens.c_str();
    m.num_threads = 3;
    m.provider = "cpu";
    m.debug = 1;
    m.model_type = "omt";
    m.modeling_unit = "omu";
    m.bpe_vocab = "/y/bpe";
    m.nemo_ctc.model = "/y/nc";
    m.t_one_ctc.model = "/y/t1";
    o.decoding_method = "greedy_search";
    o.max_active_paths = 5;
    o.enable_endpoint = 1;
    // These three numbers land in three different rules: 1.25 and 0.75 as the trailing silence of
    // rule1 and rule2, 11.5 as the utterance length of rule3. The other number of each rule must
    // print as 0, so a shift by one field shows.
    o.rule1_min_trailing_silence = 1.25f;
    o.rule2_min_trailing_silence = 0.75f;
    o.rule3_min_utterance_length = 11.5f;
    o.hotwords_file = "/y/hw";
    o.hotwords_score = 3.5f;
    // 2999 must stay with the graph in the nested struct, apart from max_active_paths, which is 5.
    o.ctc_fst_decoder_config = {"/y/g", 2999};
    o.rule_fsts = "/y/rf";
    o.rule_fars = "/y/rfa";
    o.blank_penalty = 0.125f;
    // As in the offline test, the first value is not looked for in the dump and only keeps the
    // other two in place.
    o.hr = {"/y/dd", "/y/lex", "/y/hrf"};

    expect_all(create_online(o), {
        "feat_config=FeatureExtractorConfig(sampling_rate=22050, feature_dim=81,",
        R"(transducer=OnlineTransducerModelConfig(encoder="/y/te", decoder="/y/td", joiner="/y/tj"))",
        R"(paraformer=OnlineParaformerModelConfig(encoder="/y/pe", decoder="/y/pd"))",
        R"(zipformer2_ctc=OnlineZipformer2CtcModelConfig(model="/y/z2"))",
        R"(nemo_ctc=OnlineNeMoCtcModelConfig(model="/y/nc"))",
        R"(t_one_ctc=OnlineToneCtcModelConfig(model="/y/t1"))",
        R"(provider="cpu")",
        R"(tokens=")" + tokens + R"(", num_threads=3, warm_up=0, debug=True, model_type="omt", modeling_unit="omu", bpe_vocab="/y/bpe"))",
        "rule1=EndpointRule(must_contain_nonsilence=False, min_trailing_silence=1.25, min_utterance_length=0)",
        "rule2=EndpointRule(must_contain_nonsilence=True, min_trailing_silence=0.75, min_utterance_length=0)",
        "rule3=EndpointRule(must_contain_nonsilence=False, min_trailing_silence=0, min_utterance_length=11.5)",
        R"(ctc_fst_decoder_config=OnlineCtcFstDecoderConfig(graph="/y/g", max_active=2999), enable_endpoint=True, max_active_paths=5, hotwords_score=3.5, hotwords_file="/y/hw", decoding_method="greedy_search", blank_penalty=0.125,)",
        R"(rule_fsts="/y/rf", rule_fars="/y/rfa",)",
        R"(hr=HomophoneReplacerConfig(lexicon="/y/lex", rule_fsts="/y/hrf"))",
        "Errors in config!",
    });
}

// The engine's config of each kind: with debug switched on by the test, the dump shows every
// file in its field; then each path in check order is probed with the ones before it present.
struct KindCase {
    ModelKind kind;
    std::string language;
    std::vector<std::string> dump;                                   // with <d> for the folder
    // The order is the library's check order, not the field order: for Moonshine the encoder comes
    // before the preprocessor. An empty list skips the probing.
    std::vector<std::pair<std::string, std::string>> probes;         // file, message with <p>
};

// Puts folder in place of every "<d>": "<d>/tokens.txt" with "/tmp/m" gives "/tmp/m/tokens.txt".
// The search resumes at the start of the inserted text, so folder itself must not contain "<d>".
std::string fill(std::string text, const std::string& folder) {
    for (std::size_t at = text.find("<d>"); at != std::string::npos; at = text.find("<d>", at)) {
        text.replace(at, 3, folder);
    }
    return text;
}

TEST(SherpaLayout, TheEngineConfigsPutEachFileInItsField) {
    // Qwen3 has no tokens file. Its config names the tokenizer folder, and the library looks for
    // three files inside it, each with a probe of its own.
    const std::vector<KindCase> cases{
        {ModelKind::Whisper, "de",
         {R"(whisper=OfflineWhisperModelConfig(encoder="<d>/encoder.onnx", decoder="<d>/decoder.onnx", language="de", task="transcribe", tail_paddings=-1, enable_token_timestamps=False, enable_segment_timestamps=False)",
          R"(tokens="<d>/tokens.txt", num_threads=3, debug=True, provider="cpu", model_type="")",
          R"(moonshine=OfflineMoonshineModelConfig(preprocessor="", encoder="", uncached_decoder="", cached_decoder="", merged_decoder=""))"},
         {{"tokens.txt", "tokens: '<p>' does not exist"},
          {"encoder.onnx", "whisper encoder: '<p>' does not exist"},
          {"decoder.onnx", "whisper decoder: '<p>' does not exist"}}},
        {ModelKind::Whisper, "",
         {R"(whisper=OfflineWhisperModelConfig(encoder="<d>/encoder.onnx", decoder="<d>/decoder.onnx", language="", task="transcribe")"},
         {}},
        {ModelKind::Moonshine, "",
         {R"(moonshine=OfflineMoonshineModelConfig(preprocessor="<d>/preprocess.onnx", encoder="<d>/encode.int8.onnx", uncached_decoder="<d>/uncached_decode.int8.onnx", cached_decoder="<d>/cached_decode.int8.onnx", merged_decoder=""))",
          R"(tokens="<d>/tokens.txt", num_threads=3, debug=True, provider="cpu")"},
         {{"tokens.txt", "tokens: '<p>' does not exist"},
          {"encode.int8.onnx", "moonshine encoder file '<p>' does not exist"},
          {"preprocess.onnx", "moonshine preprocessor file '<p>' does not exist"},
          {"uncached_decode.int8.onnx", "moonshine uncached decoder file '<p>' does not exist"},
          {"cached_decode.int8.onnx", "moonshine cached decoder file '<p>' does not exist"}}},
        {ModelKind::Transducer, "",
         {R"(transducer=OfflineTransducerModelConfig(encoder_filename="<d>/encoder.int8.onnx", decoder_filename="<d>/decoder.int8.onnx", joiner_filename="<d>/joiner.int8.onnx"))",
          R"(tokens="<d>/tokens.txt", num_threads=3, debug=True, provider="cpu", model_type="nemo_transducer")",
          R"(decoding_method="greedy_search")"},
         {{"tokens.txt", "tokens: '<p>' does not exist"},
          {"encoder.int8.onnx", "transducer encoder: '<p>' does not exist"},
          {"decoder.int8.onnx", "transducer decoder: '<p>' does not exist"},
          {"joiner.int8.onnx", "transducer joiner: '<p>' does not exist"}}},
        {ModelKind::Qwen3, "",
         {R"(qwen3_asr=OfflineQwen3ASRModelConfig(conv_frontend="<d>/conv_frontend.onnx", encoder="<d>/encoder.int8.onnx", decoder="<d>/decoder.int8.onnx", tokenizer="<d>/tokenizer", hotwords="", max_total_len=512, max_new_tokens=128)",
          R"(tokens="", num_threads=3, debug=True, provider="cpu")"},
         {{"conv_frontend.onnx", "--qwen3-asr-conv-frontend: '<p>' does not exist"},
          {"encoder.int8.onnx", "--qwen3-asr-encoder: '<p>' does not exist"},
          {"decoder.int8.onnx", "--qwen3-asr-decoder: '<p>' does not exist"},
          {"tokenizer/vocab.json", "'<p>' does not exist. Please check --qwen3-asr-tokenizer"},
          {"tokenizer/merges.txt", "'<p>' does not exist. Please check --qwen3-asr-tokenizer"},
          {"tokenizer/tokenizer_config.json", "'<p>' does not exist. Please check --qwen3-asr-tokenizer"}}},
    };
    for (const auto& c : cases) {
        // The language is part of the trace because Whisper appears twice.
        SCOPED_TRACE(std::string(nv::asr::kind_spelling(c.kind)) + " " + c.language);
        // A new folder for each case, because the probes depend on missing files: a tokens.txt
        // left over from the case before would spoil the first probe.
        nv::testing::TempDir dir;
        const std::string folder = (dir / "model").string();
        fs::create_directories(folder);
        {
            OfflineSetup setup(c.kind, folder, c.language, 3);
            setup.config().model_config.debug = 1;
            const std::string dump = create_offline(setup.config());
            EXPECT_THAT(dump, HasSubstr("feat_config=FeatureExtractorConfig(sampling_rate=16000, feature_dim=80,"));
            for (const auto& part : c.dump) EXPECT_THAT(dump, HasSubstr(fill(part, folder)));
        }
        // For Whisper, the empty folder gives an error about tokens.txt; once that exists the
        // error names encoder.onnx, then decoder.onnx. Each file is written only after its own
        // probe and nothing is created after the last one, so the library is never asked to load a
        // complete set of empty files.
        for (const auto& [file, message] : c.probes) {
            const std::string path = folder + "/" + file;
            OfflineSetup setup(c.kind, folder, c.language, 3);
            std::string text = create_offline(setup.config());
            std::string expected = message;
            // Every message must contain "<p>"; otherwise find returns npos and replace throws
            // std::out_of_range.
            expected.replace(expected.find("<p>"), 3, path);
            EXPECT_THAT(text, HasSubstr(expected));
            // Makes the tokenizer folder when its first file is due; for the other files the
            // folder already exists.
            fs::create_directories(fs::path(path).parent_path());
            nv::testing::write_file(path, "");
        }
    }
}

TEST(SherpaLayout, TheStreamingConfigPutsEachFileInItsField) {
    nv::testing::TempDir dir;
    const std::string folder = (dir / "model").string();
    fs::create_directories(folder);
    {
        // Takes no language, unlike OfflineSetup: in streaming it goes with each stream, as
        // StreamingTakesTheLanguagePerStream shows.
        OnlineSetup setup(folder, 3);
        setup.config().model_config.debug = 1;
        expect_all(create_online(setup.config()),
                   {fill(R"(transducer=OnlineTransducerModelConfig(encoder="<d>/encoder.int8.onnx", decoder="<d>/decoder.int8.onnx", joiner="<d>/joiner.int8.onnx"))", folder),
                    fill(R"(tokens="<d>/tokens.txt", num_threads=3, warm_up=0, debug=True, model_type="")", folder),
                    R"(provider="cpu")", R"(decoding_method="greedy_search")",
                    "feat_config=FeatureExtractorConfig(sampling_rate=16000, feature_dim=80,"});
    }
    const std::vector<std::pair<std::string, std::string>> probes{
        {"tokens.txt", "tokens: '<p>' does not exist, you should provide either a tokens buffer or a tokens file"},
        {"encoder.int8.onnx", "transducer encoder: '<p>' does not exist"},
        {"decoder.int8.onnx", "transducer decoder: '<p>' does not exist"},
        {"joiner.int8.onnx", "joiner: '<p>' does not exist"},
    };
    for (const auto& [file, message] : probes) {
        const std::string path = folder + "/" + file;
        OnlineSetup setup(folder, 3);
        std::string expected = message;
        expected.replace(expected.find("<p>"), 3, path);
        EXPECT_THAT(create_online(setup.config()), HasSubstr(expected));
        // Written after the check, so that the next round gets one file further. None of these
        // names has a subfolder, so the folder made above is enough.
        nv::testing::write_file(path, "");
    }
}

TEST(SherpaLayout, EverySpeakerFieldLandsInItsPlace) {
    // Filled by position. 3 and 1 are neighbouring integers, so swapped fields would print
    // num_threads=1, and "xpu" cannot be mistaken for the engine's "cpu".
    const SherpaOnnxSpeakerEmbeddingExtractorConfig config{"/z/spk", 3, 1, "xpu"};
    expect_all(create_speaker(config), {
        R"(SpeakerEmbeddingExtractorConfig(model="/z/spk", num_threads=3, debug=True, provider="xpu"))",
        "speaker embedding extractor model: '/z/spk' does not exist",
        "Errors in config!",
    });
}

TEST(SherpaLayout, TheSpeakerConfigNamesTheModelFile) {
    SherpaOnnxSpeakerEmbeddingExtractorConfig config = nv::asr::speaker_extractor_config("/z/model.onnx");
    config.debug = 1;
    expect_all(create_speaker(config),
               {R"(SpeakerEmbeddingExtractorConfig(model="/z/model.onnx", num_threads=2, debug=True, provider="cpu"))"});
    // Asks for a fresh config, because debug was switched on in the one above: the engine's own
    // config must leave the dump off.
    EXPECT_EQ(nv::asr::speaker_extractor_config("/z/model.onnx").debug, 0);
}

}  // namespace
