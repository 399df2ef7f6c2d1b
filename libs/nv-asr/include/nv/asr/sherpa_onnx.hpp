/*
 * Lets C++ code call a prebuilt C library by restating its structs and functions by hand. A caller
 * fills a config, creates a recogniser or extractor from it, opens a stream on that, feeds samples
 * and then decodes or computes. Results come back as library-owned memory that is handed to the
 * matching destroy function, as are the stream and the object behind it. Speaker embeddings share
 * the online stream type and its feeding functions with the streaming recogniser. The assertions
 * at the end pin sizes and member offsets, so a member that is added, dropped or resized stops the
 * build instead of shifting what the library reads.
 */
#pragma once

// Our declarations of the sherpa-onnx C functions and structs we call. The prebuilt library
// ships no header; these follow its 1.13.4 interface. Layouts are checked with static_assert
// here and against the library itself by a test.
//
// Zero-fill every config and set only what is needed: the library turns 0 and NULL into its
// own defaults. Every string in a config is copied during the call that receives it.

#include <cstddef>
#include <cstdint>

extern "C" {

// These five types are declared but not defined here. They can be held only by pointer, and only
// the library can create or free them.
struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;
struct SherpaOnnxOnlineRecognizer;
struct SherpaOnnxOnlineStream;
struct SherpaOnnxSpeakerEmbeddingExtractor;

// Describes the input the model's features are computed from. The functions that accept audio take
// a sample rate of their own, which states the rate of the samples being passed.
struct SherpaOnnxFeatureConfig {
    int32_t sample_rate;
    int32_t feature_dim;
};

// Last member of both recogniser configs, so a change here alters the size of both.
struct SherpaOnnxHomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};

// ---- offline recogniser ----------------------------------------------------------------

struct SherpaOnnxOfflineTransducerModelConfig {
    // These paths have the same type, so the assertions cannot notice two of them changing places.
    // Their order has to be kept by hand, here and in the other structs with runs of similar
    // pointers.
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

struct SherpaOnnxOfflineParaformerModelConfig {
    // A struct with one pointer has no size assertion of its own; the offset of the member that
    // follows it in the model config covers it.
    const char* model;
};

struct SherpaOnnxOfflineNemoEncDecCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineWhisperModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    // Whisper itself knows two tasks, "transcribe" and "translate"; the latter gives English text.
    const char* task;
    // Four pointers take 32 bytes and these three integers 12, so the compiler adds 4 bytes of
    // padding to reach 48.
    int32_t tail_paddings;
    int32_t enable_token_timestamps;
    int32_t enable_segment_timestamps;
};

struct SherpaOnnxOfflineTdnnModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineSenseVoiceModelConfig {
    const char* model;
    const char* language;
    // A flag held as int32_t, as flags are throughout this interface; C++ bool would have another
    // size and move what follows.
    int32_t use_itn;
};

struct SherpaOnnxOfflineMoonshineModelConfig {
    const char* preprocessor;
    const char* encoder;
    const char* uncached_decoder;
    const char* cached_decoder;
    const char* merged_decoder;
};

struct SherpaOnnxOfflineFireRedAsrModelConfig {
    const char* encoder;
    const char* decoder;
};

struct SherpaOnnxOfflineDolphinModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineZipformerCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineCanaryModelConfig {
    const char* encoder;
    const char* decoder;
    const char* src_lang;
    const char* tgt_lang;
    int32_t use_pnc;
};

struct SherpaOnnxOfflineWenetCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineOmnilingualAsrCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineMedAsrCtcModelConfig {
    const char* model;
};

// The two integers and two floats in the middle fill 16 bytes without a gap, but itn stands alone
// between pointers and is followed by 4 bytes of padding, which gives 88 in all.
struct SherpaOnnxOfflineFunASRNanoModelConfig {
    const char* encoder_adaptor;
    const char* llm;
    const char* embedding;
    const char* tokenizer;
    const char* system_prompt;
    const char* user_prompt;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    const char* language;
    int32_t itn;
    const char* hotwords;
};

struct SherpaOnnxOfflineFireRedAsrCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineQwen3ASRModelConfig {
    const char* conv_frontend;
    const char* encoder;
    const char* decoder;
    // Unlike the file paths around it, this must name a directory, so a check that only accepts
    // regular files would reject a good model.
    const char* tokenizer;  // a folder
    // The five 4-byte members from here to seed cover bytes 32 to 51; 4 bytes of padding then
    // align hotwords at 56.
    int32_t max_total_len;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    const char* hotwords;
};

struct SherpaOnnxOfflineCohereTranscribeModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    int32_t use_punct;
    int32_t use_itn;
};

// Note: offline puts debug before provider; the online model config has them the other way round.
struct SherpaOnnxOfflineModelConfig {
    // The config has room for every offline model family at once. A caller fills the member for
    // its own model and leaves the others zero, which marks them as not given.
    SherpaOnnxOfflineTransducerModelConfig transducer;
    SherpaOnnxOfflineParaformerModelConfig paraformer;
    SherpaOnnxOfflineNemoEncDecCtcModelConfig nemo_ctc;
    SherpaOnnxOfflineWhisperModelConfig whisper;
    SherpaOnnxOfflineTdnnModelConfig tdnn;
    // The token table is shared by the model families, so it sits here rather than in their own
    // structs.
    const char* tokens;
    int32_t num_threads;
    int32_t debug;
    const char* provider;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* telespeech_ctc;
    SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
    SherpaOnnxOfflineMoonshineModelConfig moonshine;
    SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
    SherpaOnnxOfflineDolphinModelConfig dolphin;
    SherpaOnnxOfflineZipformerCtcModelConfig zipformer_ctc;
    SherpaOnnxOfflineCanaryModelConfig canary;
    SherpaOnnxOfflineWenetCtcModelConfig wenet_ctc;
    SherpaOnnxOfflineOmnilingualAsrCtcModelConfig omnilingual;
    SherpaOnnxOfflineMedAsrCtcModelConfig medasr;
    SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
    SherpaOnnxOfflineFireRedAsrCtcModelConfig fire_red_asr_ctc;
    SherpaOnnxOfflineQwen3ASRModelConfig qwen3_asr;
    // The last member, ending the struct at 504 bytes. The recogniser config embeds this struct by
    // value, so any growth here moves everything after model_config there.
    SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};

struct SherpaOnnxOfflineLMConfig {
    const char* model;
    float scale;
};

// The nested configs are stored by value, not by pointer, so one zero-fill of this struct clears
// them all.
struct SherpaOnnxOfflineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOfflineModelConfig model_config;
    SherpaOnnxOfflineLMConfig lm_config;
    const char* decoding_method;
    int32_t max_active_paths;
    const char* hotwords_file;
    float hotwords_score;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    SherpaOnnxHomophoneReplacerConfig hr;
};

// Allocated by the library together with the arrays it points to. Copy out whatever is needed
// before destroying the result, since every pointer in it dies at that moment.
struct SherpaOnnxOfflineRecognizerResult {
    const char* text;
    float* timestamps;
    // Number of entries in tokens_arr, and in timestamps where the model provides them.
    int32_t count;
    const char* tokens;
    const char* const* tokens_arr;
    const char* json;
    const char* lang;
    const char* emotion;
    const char* event;
    float* durations;
    float* ys_log_probs;
    const float* segment_timestamps;
    const float* segment_durations;
    const char* segment_texts;
    const char* const* segment_texts_arr;
    // Length of the segment arrays above, separate from the token count.
    int32_t segment_count;
};

// ---- online (streaming) recogniser -----------------------------------------------------

struct SherpaOnnxOnlineTransducerModelConfig {
    // Same shape as the offline transducer config but a type of its own, so the two cannot be
    // mixed up by accident.
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

struct SherpaOnnxOnlineParaformerModelConfig {
    const char* encoder;
    const char* decoder;
};

struct SherpaOnnxOnlineZipformer2CtcModelConfig {
    const char* model;
};

struct SherpaOnnxOnlineNemoCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOnlineToneCtcModelConfig {
    const char* model;
};

// Not interchangeable with the offline model config: members differ in number and order, and only
// the leading transducer and paraformer members play the same part in both.
struct SherpaOnnxOnlineModelConfig {
    SherpaOnnxOnlineTransducerModelConfig transducer;
    SherpaOnnxOnlineParaformerModelConfig paraformer;
    SherpaOnnxOnlineZipformer2CtcModelConfig zipformer2_ctc;
    const char* tokens;
    int32_t num_threads;
    const char* provider;
    int32_t debug;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    // Token table held in memory instead of in a file; its length is passed explicitly in
    // tokens_buf_size.
    const char* tokens_buf;
    int32_t tokens_buf_size;
    SherpaOnnxOnlineNemoCtcModelConfig nemo_ctc;
    SherpaOnnxOnlineToneCtcModelConfig t_one_ctc;
};

struct SherpaOnnxOnlineCtcFstDecoderConfig {
    const char* graph;
    int32_t max_active;
};

struct SherpaOnnxOnlineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOnlineModelConfig model_config;
    const char* decoding_method;
    int32_t max_active_paths;
    // Switches endpoint detection on; the three rule values below matter only then. Zero leaves it
    // off.
    int32_t enable_endpoint;
    // A zero here selects the library's default and does not mean a threshold of zero seconds. The
    // same goes for the next two rules.
    float rule1_min_trailing_silence;
    float rule2_min_trailing_silence;
    float rule3_min_utterance_length;
    const char* hotwords_file;
    float hotwords_score;
    SherpaOnnxOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    const char* hotwords_buf;
    int32_t hotwords_buf_size;
    SherpaOnnxHomophoneReplacerConfig hr;
};

// The order differs from the offline result: timestamps and count come after the tokens here,
// before them there. Code that reads one layout cannot be reused for the other by casting.
struct SherpaOnnxOnlineRecognizerResult {
    const char* text;
    const char* tokens;
    const char* const* tokens_arr;
    float* timestamps;
    int32_t count;
    const char* json;
};

// ---- speaker-embedding extractor -------------------------------------------------------

struct SherpaOnnxSpeakerEmbeddingExtractorConfig {
    const char* model;
    int32_t num_threads;
    int32_t debug;
    const char* provider;
};

// ---- functions ---------------------------------------------------------------------------

const char* SherpaOnnxGetVersionStr();
// The string belongs to the library; there is no function here to free it.
const char* SherpaOnnxGetGitSha1();

// NULL when the config does not validate. May throw a std::exception (a file that is not a
// loadable model) and ends the process on missing model metadata: callers check first.
const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(const SherpaOnnxOfflineRecognizerConfig* config);
// The create functions return pointers to const, yet the caller owns the object and must hand it
// back here once. Free its streams first.
void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* recognizer);
// A stream carries one clip and its result, so each clip gets a new stream while the recogniser is
// reused.
const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer);
void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* stream);
// n counts samples, not bytes: one second at 16 kHz is 16,000. The samples are mono floats between
// -1 and 1. Pass the whole clip in one call, before decoding.
void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* stream, int32_t sample_rate,
                                     const float* samples, int32_t n);
// Does the recognition and returns when it is finished; nothing is returned, the outcome stays in
// the stream until it is fetched with the next function.
void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer,
                                   const SherpaOnnxOfflineStream* stream);
// Each call hands out a new result that the caller must destroy, separately from the stream.
const SherpaOnnxOfflineRecognizerResult* SherpaOnnxGetOfflineStreamResult(const SherpaOnnxOfflineStream* stream);
void SherpaOnnxDestroyOfflineRecognizerResult(const SherpaOnnxOfflineRecognizerResult* result);

// Needs the same care as the offline version: a null result, an exception and a process exit are
// all possible with a bad model.
const SherpaOnnxOnlineRecognizer* SherpaOnnxCreateOnlineRecognizer(const SherpaOnnxOnlineRecognizerConfig* config);
void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer* recognizer);
const SherpaOnnxOnlineStream* SherpaOnnxCreateOnlineStream(const SherpaOnnxOnlineRecognizer* recognizer);
// Also the way to free streams made by the speaker-embedding extractor, which have this same type.
void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* stream);
// Sets an option on a single stream; both key and value are text, so numbers have to be written
// out as strings.
void SherpaOnnxOnlineStreamSetOption(const SherpaOnnxOnlineStream* stream, const char* key, const char* value);
// May be called again and again as audio arrives. It only queues samples; recognition happens in
// the decode calls.
void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream* stream, int32_t sample_rate,
                                          const float* samples, int32_t n);
// Tells the stream that no more audio will come, so what is still buffered can be processed.
// Without it the last part of a clip can stay undecoded. No samples may be added afterwards.
void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream* stream);
// Nonzero while the stream holds enough audio for another decode step. The usual loop decodes for
// as long as this holds, and is run again after InputFinished.
int32_t SherpaOnnxIsOnlineStreamReady(const SherpaOnnxOnlineRecognizer* recognizer,
                                      const SherpaOnnxOnlineStream* stream);
// Processes one step's worth of buffered audio, not all of it, and must only be called when the
// ready check above has just said yes.
void SherpaOnnxDecodeOnlineStream(const SherpaOnnxOnlineRecognizer* recognizer,
                                  const SherpaOnnxOnlineStream* stream);
// Gives the text recognised so far, so it can be read between decode steps as well as at the end.
// Every result fetched needs its own destroy call.
const SherpaOnnxOnlineRecognizerResult* SherpaOnnxGetOnlineStreamResult(const SherpaOnnxOnlineRecognizer* recognizer,
                                                                        const SherpaOnnxOnlineStream* stream);
void SherpaOnnxDestroyOnlineRecognizerResult(const SherpaOnnxOnlineRecognizerResult* result);

// NULL when the config does not validate; throws like the recognisers on a file that is no
// model. A model without the metadata the library needs ends the process or crashes later.
const SherpaOnnxSpeakerEmbeddingExtractor* SherpaOnnxCreateSpeakerEmbeddingExtractor(
    const SherpaOnnxSpeakerEmbeddingExtractorConfig* config);
// Streams made from the extractor are freed before it.
void SherpaOnnxDestroySpeakerEmbeddingExtractor(const SherpaOnnxSpeakerEmbeddingExtractor* extractor);
// Not NULL-safe, like the three below.
int32_t SherpaOnnxSpeakerEmbeddingExtractorDim(const SherpaOnnxSpeakerEmbeddingExtractor* extractor);
// An online stream: freed with SherpaOnnxDestroyOnlineStream.
const SherpaOnnxOnlineStream* SherpaOnnxSpeakerEmbeddingExtractorCreateStream(
    const SherpaOnnxSpeakerEmbeddingExtractor* extractor);
// Checked after the samples have been accepted and the input marked finished; too little audio
// leaves it at zero, and the embedding must not be computed then.
int32_t SherpaOnnxSpeakerEmbeddingExtractorIsReady(const SherpaOnnxSpeakerEmbeddingExtractor* extractor,
                                                   const SherpaOnnxOnlineStream* stream);
// Dim() floats, freed with SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding.
const float* SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(const SherpaOnnxSpeakerEmbeddingExtractor* extractor,
                                                                 const SherpaOnnxOnlineStream* stream);
// The array comes from the library's own allocator, so free or delete[] must not be used on it.
// Copy the floats out first if they are to be kept.
void SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(const float* embedding);

}  // extern "C"

// The library reads these structs by its own definitions: any drift here corrupts its input.
static_assert(sizeof(void*) == 8, "the declarations assume an LP64 platform");
// Two 4-byte integers. The model config that follows in both recogniser configs therefore starts
// at offset 8, already aligned for its pointers.
static_assert(sizeof(SherpaOnnxFeatureConfig) == 8);
static_assert(sizeof(SherpaOnnxHomophoneReplacerConfig) == 24);
static_assert(sizeof(SherpaOnnxOfflineTransducerModelConfig) == 24);
static_assert(sizeof(SherpaOnnxOfflineWhisperModelConfig) == 48);
static_assert(sizeof(SherpaOnnxOfflineSenseVoiceModelConfig) == 24);
static_assert(sizeof(SherpaOnnxOfflineMoonshineModelConfig) == 40);
static_assert(sizeof(SherpaOnnxOfflineFireRedAsrModelConfig) == 16);
static_assert(sizeof(SherpaOnnxOfflineCanaryModelConfig) == 40);
// Six pointers (48), four 4-byte values (16), language (8), itn with padding (8) and hotwords (8)
// add up to 88.
static_assert(sizeof(SherpaOnnxOfflineFunASRNanoModelConfig) == 88);
static_assert(sizeof(SherpaOnnxOfflineQwen3ASRModelConfig) == 64);
static_assert(offsetof(SherpaOnnxOfflineQwen3ASRModelConfig, max_total_len) == 32);
static_assert(offsetof(SherpaOnnxOfflineQwen3ASRModelConfig, seed) == 48);
static_assert(offsetof(SherpaOnnxOfflineQwen3ASRModelConfig, hotwords) == 56);
static_assert(sizeof(SherpaOnnxOfflineCohereTranscribeModelConfig) == 32);

// The last member starts at 472 and takes 32 bytes: 504. When a member is added, this and the
// offsets behind it have to be worked out again from the library's own definition, not adjusted
// until the build passes.
static_assert(sizeof(SherpaOnnxOfflineModelConfig) == 504);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, paraformer) == 24);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, nemo_ctc) == 32);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, whisper) == 40);
// Whisper starts at 40 and takes 48 bytes including its padding, so tdnn follows at 88.
static_assert(offsetof(SherpaOnnxOfflineModelConfig, tdnn) == 88);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, tokens) == 96);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, num_threads) == 104);
// num_threads and debug share the 8 bytes from 104, which lets provider follow at 112 without
// padding.
static_assert(offsetof(SherpaOnnxOfflineModelConfig, debug) == 108);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, provider) == 112);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, model_type) == 120);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, modeling_unit) == 128);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, bpe_vocab) == 136);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, telespeech_ctc) == 144);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, sense_voice) == 152);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, moonshine) == 176);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, fire_red_asr) == 216);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, dolphin) == 232);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, zipformer_ctc) == 240);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, canary) == 248);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, wenet_ctc) == 288);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, omnilingual) == 296);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, medasr) == 304);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, funasr_nano) == 312);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, fire_red_asr_ctc) == 400);
// This offset also fixes the size of the one-pointer struct before it: 400 + 8 = 408.
static_assert(offsetof(SherpaOnnxOfflineModelConfig, qwen3_asr) == 408);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, cohere_transcribe) == 472);

static_assert(sizeof(SherpaOnnxOfflineLMConfig) == 16);
static_assert(sizeof(SherpaOnnxOfflineRecognizerConfig) == 608);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config) == 8);
// 8 bytes of feature config plus 504 of model config.
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, lm_config) == 512);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, decoding_method) == 528);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, max_active_paths) == 536);
// max_active_paths ends at 540, and 4 bytes of padding bring this pointer to 544.
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, hotwords_file) == 544);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, hotwords_score) == 552);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, rule_fsts) == 560);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, rule_fars) == 568);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, blank_penalty) == 576);
// The three pointers of hr run from 584 to 608, the asserted total size.
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, hr) == 584);

static_assert(sizeof(SherpaOnnxOfflineRecognizerResult) == 128);
static_assert(offsetof(SherpaOnnxOfflineRecognizerResult, json) == 40);
static_assert(offsetof(SherpaOnnxOfflineRecognizerResult, lang) == 48);
// The count takes 4 bytes at 120, and padding rounds the struct up to 128.
static_assert(offsetof(SherpaOnnxOfflineRecognizerResult, segment_count) == 120);

static_assert(sizeof(SherpaOnnxOnlineModelConfig) == 136);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, paraformer) == 24);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, zipformer2_ctc) == 40);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, tokens) == 48);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, num_threads) == 56);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, provider) == 64);
// Here provider comes first, at 64, and debug follows at 72. With the offline order debug would
// have landed at 60, in the gap after num_threads.
static_assert(offsetof(SherpaOnnxOnlineModelConfig, debug) == 72);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, model_type) == 80);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, modeling_unit) == 88);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, bpe_vocab) == 96);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, tokens_buf) == 104);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, tokens_buf_size) == 112);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, nemo_ctc) == 120);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, t_one_ctc) == 128);

static_assert(sizeof(SherpaOnnxOnlineCtcFstDecoderConfig) == 16);
static_assert(sizeof(SherpaOnnxOnlineRecognizerConfig) == 272);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, model_config) == 8);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, decoding_method) == 144);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, max_active_paths) == 152);
// Two integers and three floats lie back to back from 152 to 172; the padding comes only before
// hotwords_file at 176.
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, enable_endpoint) == 156);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, rule1_min_trailing_silence) == 160);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, rule2_min_trailing_silence) == 164);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, rule3_min_utterance_length) == 168);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_file) == 176);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_score) == 184);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, ctc_fst_decoder_config) == 192);
// The decoder config before it is a pointer and an integer padded to 16 bytes, hence 192 + 16 =
// 208.
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, rule_fsts) == 208);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, rule_fars) == 216);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, blank_penalty) == 224);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_buf) == 232);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_buf_size) == 240);
// hotwords_buf_size ends at 244; after padding hr starts at 248 and its 24 bytes give the total of
// 272.
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hr) == 248);

static_assert(sizeof(SherpaOnnxOnlineRecognizerResult) == 48);
// Four pointers come before count, against two in the offline result, where it lies at 16.
static_assert(offsetof(SherpaOnnxOnlineRecognizerResult, count) == 32);
static_assert(offsetof(SherpaOnnxOnlineRecognizerResult, json) == 40);

static_assert(sizeof(SherpaOnnxSpeakerEmbeddingExtractorConfig) == 24);
static_assert(offsetof(SherpaOnnxSpeakerEmbeddingExtractorConfig, num_threads) == 8);
// Directly after num_threads, so the two integers fill one 8-byte slot and provider lands at 16.
static_assert(offsetof(SherpaOnnxSpeakerEmbeddingExtractorConfig, debug) == 12);
static_assert(offsetof(SherpaOnnxSpeakerEmbeddingExtractorConfig, provider) == 16);
