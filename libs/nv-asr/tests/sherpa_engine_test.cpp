// The engine on real sherpa-onnx recognisers, with tiny models generated for the test that
// always say a chosen text. Inputs that would end the process inside the library are tried in
// a child process, so that a regression fails the test instead of ending the test run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "asr_fixtures.hpp"
#include "nv/asr/engine.hpp"
#include "nv/core/log.hpp"

namespace {

namespace fs = std::filesystem;
using nv::asr::Catalog;
using nv::asr::ModelEntry;
using nv::asr::ModelKind;
using nv::asr::ModelStore;
using nv::asr::SherpaEngine;
using nv::asr::testing::tone;
using nv::core::TranscribeOptions;

// The generated text carries a non-speech tag, which the engine's cleaning removes.
constexpr const char* kSaid = "hello [noise] world";
// Cutting only the tag out of the spoken text would leave two spaces, so the comparisons also
// require the gap to be closed to one.
constexpr const char* kHeard = "hello world";

// File names are relative to the model folder. The map is built on the first call and then shared.
// Callers use at(), which throws for a kind without a row, so a new kind needs its row first.
const std::map<ModelKind, std::vector<std::string>>& files_of() {
    static const std::map<ModelKind, std::vector<std::string>> files{
        {ModelKind::Whisper, {"encoder.onnx", "decoder.onnx", "tokens.txt"}},
        {ModelKind::Moonshine,
         {"cached_decode.int8.onnx", "encode.int8.onnx", "preprocess.onnx", "tokens.txt", "uncached_decode.int8.onnx"}},
        {ModelKind::Transducer, {"decoder.int8.onnx", "encoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}},
        {ModelKind::Nemotron, {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}},
        {ModelKind::Qwen3,
         {"conv_frontend.onnx", "encoder.int8.onnx", "decoder.int8.onnx", "tokenizer/vocab.json",
          "tokenizer/merges.txt", "tokenizer/tokenizer_config.json"}},
    };
    return files;
}

// Gives each test a temporary model folder and a log capture of its own. Tests put the model files
// in place, build an engine over them, and count log lines to see how often a model was loaded.
class SherpaModels : public ::testing::Test {
protected:
    // Generates a model into root/id and returns its installed catalogue entry.
    ModelEntry add(const std::string& id, ModelKind kind, bool multilingual, const std::string& text = kSaid) {
        // Kinds without a branch end up as "nemotron", so call add only for Whisper, Moonshine,
        // Transducer or Nemotron. The Qwen3 test writes its files by hand and calls entry instead.
        const std::string generator = kind == ModelKind::Whisper      ? "whisper"
                                      : kind == ModelKind::Moonshine  ? "moonshine"
                                      : kind == ModelKind::Transducer ? "transducer"
                                                                      : "nemotron";
        // Non-fatal, because gtest's ASSERT macros only work in functions that return void. After
        // a generator failure the test runs on and reports later errors too.
        EXPECT_TRUE(nv::asr::testing::generate_model(root_ / id, generator, text, multilingual))
            << "the model generator failed (python3-onnx and python3-numpy come with scripts/setup)";
        return entry(id, kind, multilingual);
    }

    // Separate from add, so that a test which changes or hand-writes files can make the entry
    // afterwards without running the generator again.
    ModelEntry entry(const std::string& id, ModelKind kind, bool multilingual) {
        return nv::asr::testing::installed_entry(root_.path(), id, "Model " + id, kind, multilingual, files_of().at(kind));
    }

    std::string path(const std::string& id, const std::string& file) const { return (root_ / id / file).string(); }

    std::unique_ptr<SherpaEngine> engine(std::vector<ModelEntry> entries) {
        return std::make_unique<SherpaEngine>(ModelStore(root_.path()), Catalog(std::move(entries)));
    }

    nv::testing::TempDir root_;
    nv::core::LogCapture logs_;
};

TEST_F(SherpaModels, EveryKindSaysItsTextThroughTheEngine) {
    struct Case {
        std::string id;
        ModelKind kind;
        bool multilingual;
        std::optional<std::string> language;
        // The language the transcript must carry. nullopt means that none may be reported, even if
        // one was asked for, as with "de" for the transducer.
        std::optional<std::string> reported;
    };
    const std::vector<Case> cases{
        {"whisper-en", ModelKind::Whisper, false, "de", std::nullopt},  // English-only: no language reported
        {"whisper-multi", ModelKind::Whisper, true, std::nullopt, "fr"},  // detection: the model picks "fr"
        {"whisper-multi-de", ModelKind::Whisper, true, "de", "de"},
        {"moonshine", ModelKind::Moonshine, false, std::nullopt, std::nullopt},
        {"transducer", ModelKind::Transducer, false, "de", std::nullopt},
        {"nemotron", ModelKind::Nemotron, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto speech = engine({add(c.id, c.kind, c.multilingual)});
        // Drops the lines of earlier cases; otherwise the second case would count two loads
        // instead of one.
        logs_.clear();
        // The second run must reuse the recogniser of the first: two chunk lines, but a single
        // load line.
        for (int run = 0; run < 2; ++run) {
            auto transcript = speech->transcribe(tone(16000), TranscribeOptions{c.id, c.language});
            ASSERT_TRUE(transcript) << transcript.error().display();
            EXPECT_EQ(transcript->text, kHeard);
            EXPECT_EQ(transcript->language, c.reported);
        }
        EXPECT_EQ(logs_.count("loading speech model"), 1u);
        EXPECT_EQ(logs_.count("transcribed chunk"), 2u);
    }
}

// For offline Whisper the language is part of the recogniser's config, so going from "de" to "fr"
// costs a second load of the same files. In the streaming language test below, five requests share
// one load.
TEST_F(SherpaModels, OfflineWhisperIsRebuiltForAnotherLanguage) {
    auto speech = engine({add("w", ModelKind::Whisper, true)});
    auto german = speech->transcribe(tone(16000), TranscribeOptions{"w", "de"});
    ASSERT_TRUE(german);
    EXPECT_EQ(german->language, "de");
    auto french = speech->transcribe(tone(16000), TranscribeOptions{"w", "fr"});
    ASSERT_TRUE(french);
    EXPECT_EQ(french->language, "fr");
    EXPECT_EQ(french->text, kHeard);
    EXPECT_EQ(logs_.count("loading speech model"), 2u);
}

TEST_F(SherpaModels, StreamingDecodesTheEndOfTheClip) {
    // A tenth of a second is less than one window: without silence after it, nothing is decoded.
    auto speech = engine({add("n", ModelKind::Nemotron, false)});
    auto transcript = speech->transcribe(tone(1600), TranscribeOptions{"n", std::nullopt});
    ASSERT_TRUE(transcript) << transcript.error().display();
    EXPECT_EQ(transcript->text, kHeard);
}

TEST_F(SherpaModels, StreamingTakesTheLanguagePerStream) {
    auto speech = engine({add("n", ModelKind::Nemotron, true, "hello world")});
    // The order matters. No language right after "de" must give the English text again, so nothing
    // may carry over from the stream before. " DE " must act like "de" and "Auto" like no
    // language. "en" comes last for the loaded_language check.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {"de", "hallo welt"}, {std::nullopt, "hello world"}, {" DE ", "hallo welt"}, {"Auto", "hello world"},
        {"en", "hello world"}};
    for (const auto& [language, text] : cases) {
        auto transcript = speech->transcribe(tone(16000), TranscribeOptions{"n", language});
        ASSERT_TRUE(transcript) << transcript.error().display();
        EXPECT_EQ(transcript->text, text) << language.value_or("(none)");
        EXPECT_FALSE(transcript->language);
    }
    EXPECT_EQ(logs_.count("loading speech model"), 1u);
    // Follows the last request, although the only load happened when "de" was asked for.
    EXPECT_EQ(speech->loaded_language(), "en");
}

TEST_F(SherpaModels, DamagedFilesAreModelErrors) {
    struct Case {
        std::string id;
        ModelKind kind;
        std::string damaged;
        std::string reason;  // the start of what follows "cannot load Model <id>: "
    };
    // The first reason is worded differently because the encoder is the file checked for metadata,
    // as ModelsWithoutTheirMetadataAreRefused shows. The other cases damage files that give the
    // load error instead.
    const std::vector<Case> cases{
        {"w1", ModelKind::Whisper, "encoder.onnx", path("w1", "encoder.onnx") + " is not an ONNX model"},
        {"w2", ModelKind::Whisper, "decoder.onnx", "Load model from " + path("w2", "decoder.onnx") + " failed"},
        {"m", ModelKind::Moonshine, "encode.int8.onnx", "Load model from " + path("m", "encode.int8.onnx") + " failed"},
        {"t", ModelKind::Transducer, "joiner.int8.onnx", "Load model from " + path("t", "joiner.int8.onnx") + " failed"},
        {"n", ModelKind::Nemotron, "decoder.int8.onnx", "Load model from " + path("n", "decoder.int8.onnx") + " failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        add(c.id, c.kind, false);
        // Replaces one generated file and leaves the others valid, so the error has to name this
        // one.
        nv::testing::write_file(root_ / c.id / c.damaged, std::string(300, '\x7f'));
        auto speech = engine({entry(c.id, c.kind, false)});
        auto loaded = speech->transcribe(tone(16000), TranscribeOptions{c.id, std::nullopt});
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind(), nv::core::ErrorKind::Model);
        EXPECT_THAT(loaded.error().message(), ::testing::StartsWith("cannot load Model " + c.id + ": " + c.reason));
        EXPECT_FALSE(speech->loaded_model());
    }
}

TEST_F(SherpaModels, Qwen3FilesThatAreNoModelsAreModelErrors) {
    for (const auto& file : files_of().at(ModelKind::Qwen3)) {
        fs::create_directories((root_ / "q" / file).parent_path());
        nv::testing::write_file(root_ / "q" / file, "not a model");
    }
    auto speech = engine({entry("q", ModelKind::Qwen3, true)});
    // prepare loads the model without any audio. All the files are bad, and the error must name
    // conv_frontend.onnx.
    auto loaded = speech->prepare(TranscribeOptions{"q", "de"});
    ASSERT_FALSE(loaded);
    EXPECT_THAT(loaded.error().message(),
                ::testing::StartsWith("cannot load Model q: Load model from " + path("q", "conv_frontend.onnx")));
}

// These inputs end the process inside sherpa-onnx unless the engine keeps them away; each runs
// in a child that must finish normally with the expected outcome.
class SherpaModelsDeathTest : public SherpaModels {
protected:
    // The threadsafe style starts the test program again and runs this test from its beginning in
    // the child, instead of forking midway, which would not copy threads a library has started.
    // The child therefore generates its own models.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The child exits with 0 if the expression is true and with 1 if not; a crash or abort ends it by
// a signal, which ExitedWithCode(0) rejects as well. _Exit skips destructors and need not flush
// streams, hence the explicit fflush. The variadic parameter keeps an expression with commas in
// one piece.
#define EXPECT_CHILD_SUCCEEDS(...)        \
    EXPECT_EXIT(                          \
        {                                 \
            const bool ok = (__VA_ARGS__); \
            std::fflush(stderr);          \
            std::_Exit(ok ? 0 : 1);       \
        },                                \
        ::testing::ExitedWithCode(0), "")

template <class T>
bool fails_with(const nv::core::CoreResult<T>& result, const std::string& message) {
    // gtest shows the child's stderr when the expectation fails, so the actual outcome can be read
    // there.
    std::fprintf(stderr, "outcome: %s\n", result ? "success" : result.error().message().c_str());
    return !result && result.error().message() == message;
}

TEST_F(SherpaModelsDeathTest, ALanguageTheWhisperModelLacksIsRefused) {
    auto speech = engine({add("w", ModelKind::Whisper, true)});
    EXPECT_CHILD_SUCCEEDS(fails_with(speech->transcribe(tone(16000), TranscribeOptions{"w", "es"}),
                                     "cannot load Model w: unsupported language 'es'"));
}

TEST_F(SherpaModelsDeathTest, AutoInAnySpellingDetectsTheLanguage) {
    auto speech = engine({add("w", ModelKind::Whisper, true)});
    // The lambda is called on the spot to turn several checks into one bool. "fr" is what the
    // model picks by itself, so " Auto " must have led to detection.
    EXPECT_CHILD_SUCCEEDS([&] {
        auto transcript = speech->transcribe(tone(16000), TranscribeOptions{"w", " Auto "});
        return transcript && transcript->text == kHeard && transcript->language == "fr";
    }());
}

TEST_F(SherpaModelsDeathTest, WhisperClipsWithoutAFeatureFrameAreSilence) {
    auto speech = engine({add("w", ModelKind::Whisper, false)});
    EXPECT_CHILD_SUCCEEDS([&] {
        // 79 samples are just under 5 ms at 16 kHz. The expected result is a successful transcript
        // with empty text and no language, not an error.
        auto transcript = speech->transcribe(tone(79), TranscribeOptions{"w", std::nullopt});
        return transcript && transcript->text.empty() && !transcript->language;
    }());
}

TEST_F(SherpaModelsDeathTest, ModelsWithoutTheirMetadataAreRefused) {
    struct Case {
        std::string id;
        ModelKind kind;
        std::string encoder;
        std::string plain;  // a valid ONNX file of the same model without metadata
        std::string key;
    };
    const std::vector<Case> cases{
        {"w", ModelKind::Whisper, "encoder.onnx", "decoder.onnx", "n_mels"},
        {"t", ModelKind::Transducer, "encoder.int8.onnx", "decoder.int8.onnx", "vocab_size"},
        {"n", ModelKind::Nemotron, "encoder.int8.onnx", "decoder.int8.onnx", "vocab_size"},
    };
    std::vector<ModelEntry> entries;
    for (const auto& c : cases) {
        add(c.id, c.kind, false);
        // The encoder is then still readable ONNX but lacks the metadata, a different failure from
        // damaged bytes. Without overwrite_existing, copy_file would fail on the existing target.
        fs::copy_file(root_ / c.id / c.plain, root_ / c.id / c.encoder, fs::copy_options::overwrite_existing);
        entries.push_back(entry(c.id, c.kind, false));
    }
    auto speech = engine(entries);
    for (const auto& c : cases) {
        // The expected message is built inside the child, whose own root_ may have another path
        // than the parent's.
        EXPECT_CHILD_SUCCEEDS(fails_with(speech->prepare(TranscribeOptions{c.id, std::nullopt}),
                                         "cannot load Model " + c.id + ": missing model metadata '" + c.key + "' in " +
                                             path(c.id, c.encoder)));
    }
}

}  // namespace
