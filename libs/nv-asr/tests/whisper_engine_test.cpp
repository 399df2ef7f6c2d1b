// The engine with whisper.cpp and the format test models beside the project: loading through
// a model folder, detection, reuse, language changes and idle unloading. The test models
// recognise nothing useful, so the flow is checked, not the words.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "asr_fixtures.hpp"
#include "nv/asr/engine.hpp"
#include "nv/asr/postprocess.hpp"
#include "nv/core/clock.hpp"
#include "nv/core/log.hpp"
#include "nv/testing/wav.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nv::asr::Catalog;
using nv::asr::ModelKind;
using nv::asr::ModelStore;
using nv::asr::SherpaEngine;
using nv::asr::testing::installed_entry;
using nv::core::TranscribeOptions;

// Every test gets its own models folder, clock and log, so load counts start from zero and idle
// time passes only when a test advances the clock.
class WhisperEngine : public ::testing::Test {
protected:
    void SetUp() override {
        const auto multi = nv::testing::shared_file("models/for-tests-ggml-tiny.bin");
        const auto english = nv::testing::shared_file("models/for-tests-ggml-tiny.en.bin");
        const auto speech = nv::testing::shared_file("models/jfk.wav");
        // A skip in SetUp also keeps the test body from running, so the tests may use engine_
        // without checking it.
        if (!multi || !english || !speech) GTEST_SKIP() << "shared test data not found: ../shared/models";
        fs::create_directories(root_ / "ggml-multi");
        fs::create_directories(root_ / "ggml-en");
        // The link names must be the file names that the catalogue entries below list, since the
        // engine finds the models through those entries.
        fs::create_symlink(*multi, root_ / "ggml-multi/ggml-tiny.bin");
        fs::create_symlink(*english, root_ / "ggml-en/ggml-tiny.en.bin");
        auto wav = nv::testing::read_wav(*speech);
        ASSERT_TRUE(wav) << wav.error();
        speech_ = std::move(wav->samples);
        // The test weights decode slowly; most checks need only the first words.
        opening_.assign(speech_.begin(), speech_.begin() + 2 * 16000);
        // Three models cover the cases: one that takes a language, one that is English only, and
        // "absent", for which no folder is made above.
        engine_ = std::make_unique<SherpaEngine>(
            ModelStore(root_.path()),
            Catalog({installed_entry(root_.path(), "ggml-multi", "Tiny Multi", ModelKind::WhisperGgml, true, {"ggml-tiny.bin"}),
                     installed_entry(root_.path(), "ggml-en", "Tiny English", ModelKind::WhisperGgml, false, {"ggml-tiny.en.bin"}),
                     installed_entry(root_.path(), "absent", "Absent", ModelKind::WhisperGgml, true, {"x.bin"})}),
            clock_);
    }

    nv::testing::TempDir root_;
    nv::core::ManualClock clock_;
    nv::core::LogCapture logs_;
    std::vector<float> speech_;
    std::vector<float> opening_;
    // Declared last and so destroyed first, while the clock, the log capture and the models folder
    // still exist.
    std::unique_ptr<SherpaEngine> engine_;
};

TEST_F(WhisperEngine, DetectsTheLanguageAndReusesTheLoadedModel) {
    // The full clip goes first and its two-second opening (32000 samples) second. Neither call
    // names a language, so each has to detect one.
    for (const auto* clip : {&speech_, &opening_}) {
        auto transcript = engine_->transcribe(*clip, TranscribeOptions{"ggml-multi", std::nullopt});
        ASSERT_TRUE(transcript) << transcript.error().display();
        // Detection ran: whisper.cpp reports the code it chose.
        ASSERT_TRUE(transcript->language.has_value());
        EXPECT_FALSE(transcript->language->empty());
        // Cleaning the text again changes nothing, which shows that the engine hands out text
        // already cleaned.
        EXPECT_EQ(transcript->text, nv::asr::clean_transcript(transcript->text));
    }
    EXPECT_EQ(logs_.count("loading speech model"), 1u);
    EXPECT_EQ(logs_.count("speech model ready"), 1u);
    const auto chunks = logs_.find("transcribed chunk");
    // Must stop the test on failure, because the next line indexes the first record. Two records
    // for two clips mean that neither was cut into several chunks.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(*chunks[0].field("samples"), std::to_string(speech_.size()));
    // whisper.cpp's own lines arrive in our log.
    const auto records = logs_.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) { return r.target == "whisper_cpp"; }));
}

TEST_F(WhisperEngine, EnglishOnlyModelsIgnoreTheRequestedLanguage) {
    // The request says "de", but the result and the loaded state both report "en".
    auto transcript = engine_->transcribe(opening_, TranscribeOptions{"ggml-en", "de"});
    ASSERT_TRUE(transcript) << transcript.error().display();
    EXPECT_EQ(transcript->language, "en");
    EXPECT_EQ(engine_->loaded_language(), "en");
    // A second foreign language is ignored as well, so this finds the model already loaded and the
    // load count stays at 1.
    ASSERT_TRUE(engine_->prepare(TranscribeOptions{"ggml-en", "fr"}));
    EXPECT_EQ(logs_.count("loading speech model"), 1u);
    EXPECT_EQ(*logs_.find("loading speech model")[0].field("kind"), "WhisperGgml");
}

TEST_F(WhisperEngine, ChangesTheLanguageWithoutReloading) {
    ASSERT_TRUE(engine_->prepare(TranscribeOptions{"ggml-multi", "de"}));
    // Spaces and capitals are normalised: " FR " is taken as "fr".
    ASSERT_TRUE(engine_->prepare(TranscribeOptions{"ggml-multi", " FR "}));
    EXPECT_EQ(engine_->loaded_language(), "fr");
    auto transcript = engine_->transcribe(opening_, TranscribeOptions{"ggml-multi", "fr"});
    ASSERT_TRUE(transcript) << transcript.error().display();
    EXPECT_EQ(transcript->language, "fr");
    EXPECT_EQ(logs_.count("loading speech model"), 1u);

    // A language whisper.cpp does not know is refused before it reaches the model.
    auto unknown = engine_->prepare(TranscribeOptions{"ggml-multi", "xx"});
    // The refusal costs the loaded model: it was ready with "fr", and afterwards nothing is
    // loaded.
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "cannot load Tiny Multi: unsupported language 'xx'");
    EXPECT_FALSE(engine_->loaded_model());
}

TEST_F(WhisperEngine, AMissingModelUnloadsTheLoadedOne) {
    ASSERT_TRUE(engine_->prepare(TranscribeOptions{"ggml-en", std::nullopt}));
    EXPECT_EQ(engine_->loaded_model(), "ggml-en");
    // Asking for a model that is not installed fails, and the one loaded before is gone as well,
    // so a later request has to load again.
    auto absent = engine_->transcribe(opening_, TranscribeOptions{"absent", std::nullopt});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message(), "Absent is not installed yet");
    EXPECT_FALSE(engine_->loaded_model());
}

TEST_F(WhisperEngine, UnloadsWhenIdleLongEnough) {
    engine_->maintain(1800);  // nothing loaded: nothing happens, nothing is logged
    EXPECT_EQ(logs_.count("unloading idle speech model"), 0u);

    ASSERT_TRUE(engine_->prepare(TranscribeOptions{"ggml-en", std::nullopt}));
    clock_.advance(1000s);
    // A prepare that finds the model loaded does not count as use ...
    ASSERT_TRUE(engine_->prepare(TranscribeOptions{"ggml-en", std::nullopt}));
    // Now 1799 s since the load and 799 s since the second prepare. One more second makes 1800 and
    // the model goes. Had the second prepare counted as use, the idle time would be only 800 s
    // then and the model would stay.
    clock_.advance(799s);
    engine_->maintain(1800);
    EXPECT_EQ(engine_->loaded_model(), "ggml-en");
    engine_->maintain(0);  // never unload
    clock_.advance(1s);
    engine_->maintain(0);
    EXPECT_TRUE(engine_->loaded_model());
    engine_->maintain(1800);
    EXPECT_FALSE(engine_->loaded_model());
    EXPECT_EQ(logs_.count("unloading idle speech model"), 1u);

    // ... but a recognition does, even of an empty clip, which calls no recogniser.
    ASSERT_TRUE(engine_->prepare(TranscribeOptions{"ggml-en", std::nullopt}));
    // The idle unload was real: the same prepare has to load a second time.
    EXPECT_EQ(logs_.count("loading speech model"), 2u);
    clock_.advance(1000s);
    // An empty clip succeeds with empty text and no language, although this model otherwise
    // reports "en".
    auto empty = engine_->transcribe({}, TranscribeOptions{"ggml-en", std::nullopt});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "");
    EXPECT_FALSE(empty->language);
    // 2799 s since the load but 1799 s since the empty clip, so the model stays. The next second
    // reaches the limit of 1800 counted from that clip.
    clock_.advance(1799s);
    engine_->maintain(1800);
    EXPECT_TRUE(engine_->loaded_model());
    clock_.advance(1s);
    engine_->maintain(1800);
    EXPECT_FALSE(engine_->loaded_model());
}

}  // namespace
