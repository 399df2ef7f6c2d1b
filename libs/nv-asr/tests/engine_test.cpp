// The speech engine's rules that need no working model: thread count, effective language,
// lookup and installation errors, kinds that are not recognisers, broken ggml files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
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
using nv::asr::testing::installed_entry;
using nv::core::TranscribeOptions;

// Checks the speech engine where no recognition can take place: tables test the thread count and
// the language, and model folders that are absent, incomplete, of the wrong kind or unreadable
// test the engine. Files are put on the disk before installed_entry is called, since it takes the
// sizes from there. An engine over the same root is then asked to prepare or transcribe. The error
// text, the loaded model and the "loading speech model" log line show how far the request got.
void put(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    nv::testing::write_file(path, content);
}

TEST(RecognitionThreads, AreTheProcessorsUpToFour) {
    // Counts from 1 to 4 pass unchanged, and 5 and 10 are cut to 4. Zero and -1 are no usable
    // counts and give 2.
    const std::vector<std::pair<long, int>> cases{{2, 2}, {10, 4}, {1, 1}, {4, 4}, {5, 4}, {0, 2}, {-1, 2}};
    for (const auto& [processors, threads] : cases) {
        EXPECT_EQ(nv::asr::recognition_threads(processors), threads) << processors;
    }
}

TEST(EffectiveLanguage, FollowsTheKindAndTheRequest) {
    // Sets only the two fields that differ between the cases; the others keep their defaults.
    const auto entry = [](ModelKind kind, bool multilingual) {
        ModelEntry e;
        e.kind = kind;
        e.multilingual = multilingual;
        return e;
    };
    struct Case {
        ModelKind kind;
        bool multilingual;
        std::optional<std::string> requested;
        std::string expected;
    };
    // Whisper, WhisperGgml and Nemotron use a language. If multilingual, they take the request
    // trimmed and in lower case, so " De\t" gives "de", and a missing, empty or "auto" request
    // gives an empty string. If not, they give "en" whatever is asked. The other kinds listed give
    // an empty string even when "de" is requested.
    const std::vector<Case> cases{
        {ModelKind::Whisper, true, std::nullopt, ""},
        {ModelKind::Whisper, true, "", ""},
        {ModelKind::Whisper, true, "auto", ""},
        // Any spelling of "auto" means detection: the libraries know no language called so.
        {ModelKind::WhisperGgml, true, " Auto ", ""},
        {ModelKind::Nemotron, true, "AUTO", ""},
        {ModelKind::WhisperGgml, true, " De\t", "de"},
        {ModelKind::Nemotron, true, "fr", "fr"},
        {ModelKind::Whisper, false, "de", "en"},
        {ModelKind::WhisperGgml, false, std::nullopt, "en"},
        {ModelKind::Nemotron, false, "auto", "en"},
        {ModelKind::Moonshine, false, "de", ""},
        {ModelKind::Transducer, true, "de", ""},
        {ModelKind::Qwen3, true, "de", ""},
        {ModelKind::Llm, true, "de", ""},
    };
    for (const auto& c : cases) {
        // The message shows "(none)" for an absent request, which tells it apart from an empty
        // one.
        EXPECT_EQ(nv::asr::effective_language(entry(c.kind, c.multilingual), c.requested), c.expected)
            << nv::asr::kind_spelling(c.kind) << " " << c.requested.value_or("(none)");
    }
}

// The root is empty when a test begins, so a model counts as installed only after the test has put
// its files there.
class EngineErrors : public ::testing::Test {
protected:
    // The engine is built directly in the caller's variable, so it does not have to be movable.
    SherpaEngine engine_with(std::vector<ModelEntry> entries) {
        return SherpaEngine(ModelStore(root_.path()), Catalog(std::move(entries)));
    }

    nv::testing::TempDir root_;
    nv::core::LogCapture logs_;
};

TEST_F(EngineErrors, UnknownAndMissingModels) {
    ModelEntry missing;
    missing.id = "away";
    missing.name = "Away Model";
    missing.kind = ModelKind::Moonshine;
    missing.files = {{"tokens.txt", "https://x", "", 3}};
    SherpaEngine engine(ModelStore(root_.path()), Catalog({missing}));

    // The audio can be empty, because the lookup of the id fails before any samples are needed.
    auto unknown = engine.transcribe({}, TranscribeOptions{"nope", std::nullopt});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().display(), "speech model unavailable: unknown model 'nope'");

    auto absent = engine.prepare(TranscribeOptions{"away", std::nullopt});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind(), nv::core::ErrorKind::Model);
    EXPECT_EQ(absent.error().message(), "Away Model is not installed yet");

    // The file exists now, but 2 bytes against the recorded 3 still count as not installed, so
    // half a file is never given to a loader.
    put(root_ / "away/tokens.txt", "ab");  // one byte short
    EXPECT_EQ(engine.prepare(TranscribeOptions{"away", std::nullopt}).error().message(),
              "Away Model is not installed yet");
    EXPECT_FALSE(engine.loaded_model());
    // The installed check comes before the loading line, so none of these requests reached it.
    EXPECT_EQ(logs_.count("loading speech model"), 0u);
}

TEST_F(EngineErrors, WritingAndSpeakerModelsAreNotRecognisers) {
    put(root_ / "writer/model.gguf", "gguf");
    put(root_ / "voices/model.onnx", "onnx");
    // Both files exist with their recorded sizes, so the models count as installed and only their
    // kind can be the reason for the refusal.
    SherpaEngine engine = engine_with({installed_entry(root_.path(), "writer", "Writer", ModelKind::Llm, true, {"model.gguf"}),
                                       installed_entry(root_.path(), "voices", "Voices", ModelKind::Speaker, true, {"model.onnx"})});
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{{"writer", "Writer"}, {"voices", "Voices"}}) {
        auto loaded = engine.transcribe(nv::asr::testing::tone(1600), TranscribeOptions{id, "en"});
        ASSERT_FALSE(loaded) << id;
        EXPECT_EQ(loaded.error().message(), "cannot load " + name + ": this is not a speech recognition model");
        EXPECT_FALSE(engine.loaded_model());
    }
    // The line is logged before the kind is refused, so each model leaves one, in the order of the
    // requests.
    const auto lines = logs_.find("loading speech model");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(*lines[0].field("kind"), "Llm");
    EXPECT_EQ(*lines[1].field("kind"), "Speaker");
    EXPECT_EQ(lines[0].target, "nv_asr::engine");
}

TEST_F(EngineErrors, GgmlFilesThatCannotBeLoaded) {
    // No file with the extension "bin".
    put(root_ / "nobin/model.gguf", "x");
    // The weights file is a folder: present with the right length, but not a file.
    fs::create_directories(root_ / "folder/weights.BIN");
    // The weights file holds no ggml model.
    put(root_ / "broken/ggml-broken.bin", std::string(4096, 'x'));
    // Built by hand because installed_entry uses file_size, whose result for a folder depends on
    // the implementation.
    ModelEntry folder;
    folder.id = "folder";
    folder.name = "Folder";
    folder.kind = ModelKind::WhisperGgml;
    struct stat info {};
    ASSERT_EQ(::stat((root_ / "folder/weights.BIN").c_str(), &info), 0);
    // Recording the length that stat gives for the folder makes the sizes agree. The request then
    // passes the installed check and fails only where a regular file is needed.
    folder.files = {{"weights.BIN", "https://x", "", static_cast<std::uint64_t>(info.st_size)}};

    SherpaEngine engine = engine_with(
        {installed_entry(root_.path(), "nobin", "No Bin", ModelKind::WhisperGgml, true, {"model.gguf"}), folder,
         installed_entry(root_.path(), "broken", "Broken", ModelKind::WhisperGgml, false, {"ggml-broken.bin"})});
    EXPECT_EQ(engine.prepare({"nobin", std::nullopt}).error().message(), "cannot load No Bin: missing ggml file");
    // The text names the path instead of saying "missing ggml file", so the upper-case "BIN" was
    // accepted as the extension.
    EXPECT_EQ(engine.prepare({"folder", std::nullopt}).error().message(),
              "cannot load Folder: missing " + (root_ / "folder/weights.BIN").string());
    auto broken = engine.prepare({"broken", std::nullopt});
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.error().message(), ::testing::StartsWith("cannot load Broken: "));
    // The reason comes from the library, so the test asks only that there is one and not how it is
    // worded.
    EXPECT_GT(broken.error().message().size(), std::string("cannot load Broken: ").size());
    EXPECT_FALSE(engine.loaded_model());
}

}  // namespace
