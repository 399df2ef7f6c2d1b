// Speaker labels: the voice book's rules on hand-made prints, and the identifier on the real
// sherpa-onnx extractor with a tiny generated model whose print is the spectral shape of the
// phrase, so that a low and a high tone are two different voices.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "asr_fixtures.hpp"
#include "nv/asr/speaker.hpp"
#include "nv/core/log.hpp"

namespace {

namespace fs = std::filesystem;
using nv::asr::ModelEntry;
using nv::asr::ModelKind;
using nv::asr::ModelStore;
using nv::asr::SherpaSpeakers;
using nv::asr::VoiceBook;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---- the voice book ------------------------------------------------------------------------

struct Step {
    std::vector<float> print;
    std::uint32_t voice;
};

TEST(VoiceBook, AssignsPrintsByTheirSimilarity) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::size_t voices;
    };
    const std::vector<Case> cases{
        {"the first print is voice 0", {{{0.2f, -3.0f}, 0}}, 1},
        {"a dissimilar print is a new voice", {{{1, 0}, 0}, {{0, 1}, 1}}, 2},
        {"the length of a print does not matter", {{{3, 4}, 0}, {{30, 40}, 0}}, 1},
        {"a similarity of exactly 0.5 matches", {{{1, 0, 0, 0}, 0}, {{1, 1, 1, 1}, 0}}, 1},
        {"just under 0.5 is a new voice", {{{1, 0, 0, 0}, 0}, {{1, 1, 1, 1.01f}, 1}}, 2},
        {"a tie goes to the later voice", {{{1, 0}, 0}, {{0, 1}, 1}, {{1, 1}, 1}}, 2},
        {"the most similar voice wins", {{{1, 0}, 0}, {{0, 1}, 1}, {{1, 0.4f}, 0}, {{0.4f, 1}, 1}}, 2},
        // [1,0] and [0.6,0.8] make one voice; [0,1] is like its last print (0.8) but not like
        // its mean (0.45), so it starts a voice of its own.
        {"a voice is compared by its mean print", {{{1, 0}, 0}, {{0.6f, 0.8f}, 0}, {{0, 1}, 1}}, 2},
        {"prints of other lengths are compared over the shorter one",
         {{{1, 0, 0}, 0}, {{2, 0}, 0}, {{0, 1, 5}, 1}}, 2},
        {"a zero print is like nothing", {{{0, 0}, 0}, {{0, 0}, 1}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceBook book;
        for (const auto& step : c.steps) EXPECT_EQ(book.assign(step.print), step.voice);
        EXPECT_EQ(book.voices().size(), c.voices);
    }
}

TEST(VoiceBook, AVoiceSumsItsNormalisedPrints) {
    VoiceBook book;
    book.assign(std::vector<float>{3, 4});
    book.assign(std::vector<float>{0.0f, 0.5f});
    book.assign(std::vector<float>{-1, 7});
    ASSERT_EQ(book.voices().size(), 1u);
    const auto& voice = book.voices()[0];
    EXPECT_EQ(voice.count, 3u);
    const float n = std::sqrt(50.0f);
    EXPECT_THAT(voice.sum, ElementsAre(::testing::FloatNear(0.6f - 1.0f / n, 1e-6f),
                                       ::testing::FloatNear(0.8f + 1.0f + 7.0f / n, 1e-6f)));
}

TEST(VoiceBook, AFullBookSendsEveryPrintToItsNearestVoice) {
    VoiceBook book;
    const auto axis = [](std::size_t i, float extra_on_3 = 0.0f) {
        std::vector<float> v(12, 0.0f);
        v[i] = 1.0f;
        v[3] += extra_on_3;
        return v;
    };
    for (std::uint32_t i = 0; i < VoiceBook::kMaxVoices; ++i) EXPECT_EQ(book.assign(axis(i)), i);
    // Unlike every voice (similarity 0 to all ten): the tie goes to the last one.
    EXPECT_EQ(book.assign(axis(10)), 9u);
    // Far from voice 3 (similarity 0.29), but nearer to it than to any other.
    EXPECT_EQ(book.assign(axis(11, 0.3f)), 3u);
    EXPECT_EQ(book.voices().size(), VoiceBook::kMaxVoices);
    EXPECT_EQ(book.voices()[9].count, 2u);
    EXPECT_EQ(book.voices()[3].count, 2u);
    book.clear();
    EXPECT_EQ(book.assign(axis(10)), 0u);
}

// ---- the identifier on the real extractor ---------------------------------------------------

constexpr std::size_t kRate = 16000;
constexpr const char* kModelId = "speaker-test";

std::vector<float> sine(double hz, std::size_t samples) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        out[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    }
    return out;
}

std::vector<float> low(std::size_t samples) { return sine(300, samples); }
std::vector<float> high(std::size_t samples) { return sine(3100, samples); }

std::vector<float> joined(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes the tiny speaker model into folder/model.onnx; `extra` are generator options that
// change its metadata.
bool generate_speaker_model(const fs::path& folder, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{"/usr/bin/python3", NV_SOURCE_DIR "/libs/nv-asr/tests/make_test_models.py",
                                  folder.string(), "speaker"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return nv::asr::testing::run_program(argv) == 0;
}

class Speakers : public ::testing::Test {
protected:
    // Generates the model into root/id and returns its installed catalogue entry.
    ModelEntry add(const std::vector<std::string>& metadata = {}) {
        EXPECT_TRUE(generate_speaker_model(root_ / kModelId, metadata))
            << "the model generator failed (python3-onnx and python3-numpy come with scripts/setup)";
        return entry();
    }

    ModelEntry entry() const {
        return nv::asr::testing::installed_entry(root_.path(), kModelId, "Speaker labels", ModelKind::Speaker, true,
                                                 {"model.onnx"});
    }

    fs::path model_file() const { return root_ / kModelId / "model.onnx"; }

    std::unique_ptr<SherpaSpeakers> speakers(std::vector<ModelEntry> entries) const {
        return std::make_unique<SherpaSpeakers>(ModelStore(root_.path()), std::move(entries));
    }

    std::size_t warnings() const { return logs_.count("cannot load the speaker model; no speaker labels"); }

    std::size_t lines_from_speakers() const {
        std::size_t count = 0;
        for (const auto& record : logs_.records()) count += record.target == "nv_asr::speaker" ? 1 : 0;
        return count;
    }

    nv::testing::TempDir root_;
    nv::core::LogCapture logs_;
};

TEST_F(Speakers, VoicesAreNumberedInTheOrderTheyAppear) {
    auto voices = speakers({add()});
    EXPECT_EQ(voices->identify(low(2 * kRate)), 0u);
    EXPECT_EQ(voices->identify(high(2 * kRate)), 1u);
    EXPECT_EQ(voices->identify(low(kRate * 3 / 2)), 0u);
    EXPECT_EQ(voices->identify(high(3 * kRate)), 1u);
    ASSERT_EQ(voices->voices().voices().size(), 2u);
    EXPECT_EQ(voices->voices().voices()[0].sum.size(), 192u);  // the model's print length
    EXPECT_EQ(voices->voices().voices()[1].count, 2u);
    EXPECT_EQ(lines_from_speakers(), 0u);

    // The loaded model is kept for the next meeting, which numbers its voices from 0 again.
    fs::remove(model_file());
    voices->reset();
    EXPECT_TRUE(voices->voices().voices().empty());
    EXPECT_EQ(voices->identify(high(2 * kRate)), 0u);
    EXPECT_EQ(voices->identify(low(2 * kRate)), 1u);
}

TEST_F(Speakers, APrintNeedsPointEightSecondsAndUsesTwelveAtMost) {
    auto voices = speakers({add()});
    EXPECT_EQ(voices->identify(low(SherpaSpeakers::kMinSamples - 1)), std::nullopt);
    EXPECT_EQ(voices->identify(low(SherpaSpeakers::kMinSamples)), 0u);

    // Twelve seconds of one sound, then another: the print is that of the first twelve alone.
    const auto print = [&](const std::vector<float>& phrase) {
        voices->reset();
        EXPECT_EQ(voices->identify(phrase), 0u);
        return voices->voices().voices().at(0).sum;
    };
    const auto close = [](const std::vector<float>& a, const std::vector<float>& b) {
        float worst = 0.0f;
        for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
        return a.size() == b.size() && worst < 1e-5f;
    };
    const auto twelve = print(low(SherpaSpeakers::kMaxSamples));
    EXPECT_TRUE(close(print(joined(low(SherpaSpeakers::kMaxSamples), high(8 * kRate))), twelve));
    // ... and what lies within them counts.
    const std::size_t early = SherpaSpeakers::kMaxSamples - kRate;
    EXPECT_FALSE(close(print(joined(low(early), high(8 * kRate))), print(low(early))));
}

TEST_F(Speakers, WithoutTheModelThereAreNoVoicesAndNoLogLines) {
    // No speaker model in the catalogue.
    const ModelEntry model = add();
    ModelEntry writer = model;
    writer.id = "writer";
    writer.kind = ModelKind::Llm;
    EXPECT_EQ(speakers({writer})->identify(low(2 * kRate)), std::nullopt);

    // In the catalogue but not on disk, until it has been downloaded.
    const fs::path kept = root_ / "kept.onnx";
    fs::rename(model_file(), kept);
    auto voices = speakers({writer, model});
    EXPECT_EQ(voices->identify(low(2 * kRate)), std::nullopt);
    EXPECT_EQ(voices->identify(high(2 * kRate)), std::nullopt);
    EXPECT_EQ(lines_from_speakers(), 0u);
    fs::rename(kept, model_file());
    EXPECT_EQ(voices->identify(high(2 * kRate)), 0u);
}

TEST_F(Speakers, AModelThatCannotBeLoadedWarnsOnceUntilTheNextMeeting) {
    struct Case {
        std::string name;
        std::string content;
        std::string error;  // part of the warning's error field
    };
    // A model file holding only this metadata (ONNX field 14, key 1, value 2) and no graph.
    std::string metadata_only;
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"framework", "wespeaker"}, {"output_dim", "192"}, {"sample_rate", "16000"},
             {"normalize_samples", "0"}, {"language", "English"}}) {
        const std::string entry = '\x0a' + std::string(1, static_cast<char>(key.size())) + key + '\x12' +
                                  std::string(1, static_cast<char>(value.size())) + value;
        metadata_only += '\x72' + std::string(1, static_cast<char>(entry.size())) + entry;
    }
    const std::vector<Case> cases{
        {"not an ONNX file", std::string(300, '\x7f'), "is not an ONNX model"},
        {"an ONNX file without a model", metadata_only, "Load model from " + model_file().string() + " failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs_.clear();
        fs::create_directories(model_file().parent_path());
        nv::testing::write_file(model_file(), c.content);
        auto voices = speakers({entry()});
        // Too short to need the model: nothing is tried.
        EXPECT_EQ(voices->identify(low(SherpaSpeakers::kMinSamples - 1)), std::nullopt);
        EXPECT_EQ(warnings(), 0u);
        EXPECT_EQ(voices->identify(low(SherpaSpeakers::kMinSamples)), std::nullopt);
        EXPECT_EQ(voices->identify(high(2 * kRate)), std::nullopt);
        ASSERT_EQ(warnings(), 1u);
        const auto warning = logs_.find("cannot load the speaker model; no speaker labels").at(0);
        EXPECT_EQ(warning.level, nv::core::Level::Warn);
        EXPECT_EQ(warning.target, "nv_asr::speaker");
        ASSERT_NE(warning.field("error"), nullptr);
        EXPECT_THAT(*warning.field("error"), HasSubstr(c.error));

        // The next meeting tries again: once more in vain, then with a good model.
        voices->reset();
        EXPECT_EQ(voices->identify(low(2 * kRate)), std::nullopt);
        EXPECT_EQ(warnings(), 2u);
        voices->reset();
        const ModelEntry good = add();
        auto repaired = speakers({good});
        EXPECT_EQ(repaired->identify(low(2 * kRate)), 0u);
    }
}

// sherpa-onnx ends the process (or crashes) on these models; each is tried in a child that
// must finish normally with no voice and the warning, so a regression fails only this test.
struct MetadataCase {
    std::string name;
    std::vector<std::string> options;
    std::string error;
};

void PrintTo(const MetadataCase& c, std::ostream* out) { *out << c.name; }

class SpeakerMetadataDeathTest : public Speakers, public ::testing::WithParamInterface<MetadataCase> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(SpeakerMetadataDeathTest, IsCheckedBeforeTheLibrarySeesIt) {
    const MetadataCase& c = GetParam();
    auto voices = speakers({add(c.options)});
    EXPECT_EXIT(
        {
            const auto voice = voices->identify(low(2 * kRate));
            const auto found = logs_.find("cannot load the speaker model; no speaker labels");
            const std::string error = found.size() == 1 && found[0].field("error") ? *found[0].field("error") : "";
            std::fprintf(stderr, "voice: %d, warnings: %zu, error: %s\n", voice ? static_cast<int>(*voice) : -1,
                         found.size(), error.c_str());
            std::fflush(stderr);
            std::_Exit(!voice && error.find(c.error) != std::string::npos ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Models, SpeakerMetadataDeathTest,
    ::testing::Values(
        MetadataCase{"NoFramework", {"--drop", "framework"}, "unknown speaker model framework ''"},
        MetadataCase{"OtherFramework", {"--set", "framework=pyannote"}, "unknown speaker model framework 'pyannote'"},
        MetadataCase{"NoOutputDim", {"--drop", "output_dim"}, "missing model metadata 'output_dim'"},
        MetadataCase{"NegativeSampleRate", {"--set", "sample_rate=-1"}, "missing model metadata 'sample_rate'"},
        MetadataCase{"EmptyNormalizeSamples", {"--set", "normalize_samples="},
                     "missing model metadata 'normalize_samples'"},
        MetadataCase{"NoLanguage", {"--set", "language="}, "missing model metadata 'language'"},
        MetadataCase{"OtherFeatureNormalisation", {"--set", "feature_normalize_type=per-utterance"},
                     "unknown feature normalisation 'per-utterance'"},
        MetadataCase{"NoPrintLength", {"--set", "output_dim=0"}, "the speaker model gives prints of 0 values"}),
    [](const ::testing::TestParamInfo<MetadataCase>& param) { return param.param.name; });

}  // namespace
