// The model catalogue: the built-in entries and the manifest reader's rules and messages.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "nv/asr/manifest.hpp"

namespace {

using nv::asr::Catalog;
using nv::asr::ModelKind;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks the model catalogue from two sides: the built-in one is compared with literal tables of
// entries, files and sizes, and the parser is fed small JSON texts to pin what it accepts and how
// it words its refusals. The texts come from builders that nest: a file object goes into an entry,
// entries go into a manifest, and a helper turns the parse result into a message to compare.
// Strings are spliced in raw, so a case can also inject wrong or repeated keys. The tables repeat
// the catalogue's data, so a changed size or a moved entry needs its row changed too.
constexpr const char* kFile = R"({"name": "a.bin", "url": "https://x/a.bin", "sha256": "", "size": 1})";

// One entry with the required keys; `extra` is spliced in before the files.
std::string entry(const std::string& id, const std::string& extra = "", const std::string& file = kFile) {
    // Nothing is escaped, and `extra` must bring its own trailing comma, as `"note": "hi", ` does.
    // `kind` and `note` are left out here, so an entry without `extra` exercises their defaults,
    // while `"id": "b", ` gives the entry a second id.
    return R"({"id": ")" + id + R"(", "name": "N", "multilingual": false, "languages": ["en"], "size_mb": 1, )"
           R"("speed": "fast", "quality": "good", "license": "L", )" +
           extra + R"("files": [)" + file + "]}";
}

// `version` is bare JSON text, so "2" becomes the number 2 and not a string. It is written ahead
// of the models, which the test of the version check depends on.
std::string manifest(const std::vector<std::string>& entries, const std::string& version = "1") {
    std::string text = R"({"version": )" + version + R"(, "models": [)";
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? ", " : "") + entries[i];
    return text + "]}";
}

// Gives the message of a refused text, or "(parsed)" when it was accepted, so a missing refusal
// shows up as a readable mismatch in the caller. The kind check is an EXPECT: it fails the test
// but still lets the message be returned. Bad JSON and an unsupported version are both expected to
// carry the Model kind.
std::string error_of(const std::string& text) {
    auto parsed = Catalog::parse(text);
    if (parsed) return "(parsed)";
    EXPECT_EQ(parsed.error().kind(), nv::core::ErrorKind::Model);
    return parsed.error().message();
}

// Rows and entries are matched by index, so the order is part of what is tested: an entry inserted
// in the middle shifts all the rows after it.
TEST(BundledCatalog, HoldsTheSeventeenEntriesInOrder) {
    struct Row {
        const char* id;
        const char* name;
        ModelKind kind;
        bool multilingual;
        std::uint32_t size_mb;
        const char* speed;
        const char* quality;
    };
    const std::vector<Row> rows{
        {"whisper-large-v3-q5_0", "Whisper Large v3 (recommended for Apple)", ModelKind::WhisperGgml, true, 1031, "slower", "best"},
        {"whisper-large-v3-turbo-q5_0", "Whisper Large v3 Turbo (recommended for Windows)", ModelKind::WhisperGgml, true, 547, "fast", "best"},
        {"moonshine-base-en-int8", "Moonshine Base (English)", ModelKind::Moonshine, false, 274, "very fast", "better"},
        {"moonshine-tiny-en-int8", "Moonshine Tiny (English)", ModelKind::Moonshine, false, 118, "fastest", "good"},
        {"parakeet-v2-en-int8", "Parakeet (English, most accurate)", ModelKind::Transducer, false, 631, "fast", "best"},
        {"parakeet-v3-eu-int8", "Parakeet (25 European languages)", ModelKind::Transducer, true, 639, "fast", "best"},
        {"nemotron-3.5-streaming-0.6b-int8", "Nemotron 3.5 (many languages)", ModelKind::Nemotron, true, 651, "fast", "best"},
        {"qwen3-asr-1.7b-int8", "Qwen3-ASR 1.7B", ModelKind::Qwen3, true, 2292, "slower", "best"},
        {"whisper-tiny-en-int8", "Whisper Tiny (English)", ModelKind::Whisper, false, 103, "fastest", "basic"},
        {"whisper-base-en-int8", "Whisper Base (English)", ModelKind::Whisper, false, 160, "fast", "good"},
        {"whisper-small-en-int8", "Whisper Small (English)", ModelKind::Whisper, false, 375, "medium", "high"},
        {"whisper-tiny-multi-int8", "Whisper Tiny (Multilingual)", ModelKind::Whisper, true, 103, "fastest", "basic"},
        {"whisper-base-multi-int8", "Whisper Base (Multilingual)", ModelKind::Whisper, true, 160, "fast", "good"},
        {"whisper-small-multi-int8", "Whisper Small (Multilingual)", ModelKind::Whisper, true, 375, "medium", "high"},
        {"qwen2.5-1.5b-instruct-q4", "Writing assistant (recommended)", ModelKind::Llm, true, 1066, "medium", "better"},
        {"qwen2.5-0.5b-instruct-q4", "Writing assistant (light)", ModelKind::Llm, true, 469, "fast", "basic"},
        {"speaker-wespeaker-en", "Speaker labels", ModelKind::Speaker, true, 26, "fast", "good"},
    };
    const Catalog catalog = Catalog::bundled();
    // Fatal, because the loop indexes the catalogue by the number of rows and would read past its
    // end if entries were missing.
    ASSERT_EQ(catalog.models().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& e = catalog.models()[i];
        // Adds the expected id to failures inside the loop, since the single checks do not say
        // which row they belong to.
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(e.id, rows[i].id);
        EXPECT_EQ(e.name, rows[i].name);
        EXPECT_EQ(e.kind, rows[i].kind);
        EXPECT_EQ(e.multilingual, rows[i].multilingual);
        EXPECT_EQ(e.size_mb, rows[i].size_mb);
        EXPECT_EQ(e.speed, rows[i].speed);
        EXPECT_EQ(e.quality, rows[i].quality);
    }
}

TEST(BundledCatalog, LanguagesLicencesAndNotes) {
    // Kept in a local for the whole test, because the references taken below point into it.
    const Catalog catalog = Catalog::bundled();
    const auto& whisper_large = *catalog.get("whisper-large-v3-q5_0");
    // This entry is multilingual yet lists only "auto"; the next two spell out their languages
    // after it.
    EXPECT_EQ(whisper_large.languages, std::vector<std::string>{"auto"});
    EXPECT_EQ(whisper_large.license, "MIT (OpenAI Whisper large-v3, GGML Q5_0 by whisper.cpp)");
    EXPECT_EQ(whisper_large.note, "Uses the graphics chip.");

    const auto& parakeet = *catalog.get("parakeet-v3-eu-int8");
    // Vectors compare element by element, so order counts: "auto" first, then 25 codes in
    // alphabetical order. The extra parentheses keep the preprocessor from taking the commas
    // inside the braces as separators between macro arguments.
    EXPECT_EQ(parakeet.languages,
              (std::vector<std::string>{"auto", "bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "hr", "hu",
                                        "it", "lt", "lv", "mt", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "uk"}));
    // An entry with nothing to note has an empty string here, not a separate missing state.
    EXPECT_EQ(parakeet.note, "");

    const auto& nemotron = *catalog.get("nemotron-3.5-streaming-0.6b-int8");
    EXPECT_EQ(nemotron.languages,
              (std::vector<std::string>{"auto", "ar", "bg", "cs", "da", "de", "en", "es", "et", "fi", "fr", "hi", "hr", "hu",
                                        "it", "ja", "ko", "nl", "pl", "pt", "ro", "ru", "sk", "sv", "tr", "uk", "vi", "zh"}));
    EXPECT_EQ(nemotron.license, "OpenMDW-1.1 (NVIDIA Nemotron 3.5 ASR streaming 0.6B, ONNX int8 by k2-fsa)");
    EXPECT_EQ(nemotron.note, "Runs on the processor. Not the 30B model.");

    EXPECT_EQ(catalog.get("qwen3-asr-1.7b-int8")->note, "For a phrase. About 3.5 GB of memory.");
    EXPECT_EQ(catalog.get("moonshine-base-en-int8")->languages, std::vector<std::string>{"en"});
    EXPECT_EQ(catalog.get("whisper-small-multi-int8")->license, "MIT (OpenAI Whisper weights, ONNX int8 by k2-fsa)");
    EXPECT_EQ(catalog.get("speaker-wespeaker-en")->license, "Apache-2.0 (WeSpeaker ResNet34, ONNX by k2-fsa)");
}

// The table is one flat list over all models, so it fixes the order of the models and of the files
// within each. Nemotron lists its encoder before its decoder, so sorting the files by name would
// fail here.
TEST(BundledCatalog, FilesInDownloadOrderWithExactSizes) {
    struct File {
        const char* id;
        const char* name;
        std::uint64_t size;
    };
    const std::vector<File> files{
        {"whisper-large-v3-q5_0", "ggml-large-v3-q5_0.bin", 1081140203},
        {"whisper-large-v3-turbo-q5_0", "ggml-large-v3-turbo-q5_0.bin", 574041195},
        {"moonshine-base-en-int8", "cached_decode.int8.onnx", 99983837},
        {"moonshine-base-en-int8", "encode.int8.onnx", 50311494},
        {"moonshine-base-en-int8", "preprocess.onnx", 14077290},
        {"moonshine-base-en-int8", "tokens.txt", 436688},
        {"moonshine-base-en-int8", "uncached_decode.int8.onnx", 122120451},
        {"moonshine-tiny-en-int8", "cached_decode.int8.onnx", 45264830},
        {"moonshine-tiny-en-int8", "encode.int8.onnx", 18249187},
        {"moonshine-tiny-en-int8", "preprocess.onnx", 6800738},
        {"moonshine-tiny-en-int8", "tokens.txt", 436688},
        {"moonshine-tiny-en-int8", "uncached_decode.int8.onnx", 53216096},
        {"parakeet-v2-en-int8", "decoder.int8.onnx", 7257753},
        {"parakeet-v2-en-int8", "encoder.int8.onnx", 652184296},
        {"parakeet-v2-en-int8", "joiner.int8.onnx", 1739080},
        {"parakeet-v2-en-int8", "tokens.txt", 9384},
        {"parakeet-v3-eu-int8", "decoder.int8.onnx", 11845275},
        {"parakeet-v3-eu-int8", "encoder.int8.onnx", 652184281},
        {"parakeet-v3-eu-int8", "joiner.int8.onnx", 6355277},
        {"parakeet-v3-eu-int8", "tokens.txt", 93939},
        {"nemotron-3.5-streaming-0.6b-int8", "encoder.int8.onnx", 657601403},
        {"nemotron-3.5-streaming-0.6b-int8", "decoder.int8.onnx", 14978075},
        {"nemotron-3.5-streaming-0.6b-int8", "joiner.int8.onnx", 9504438},
        {"nemotron-3.5-streaming-0.6b-int8", "tokens.txt", 131440},
        {"qwen3-asr-1.7b-int8", "conv_frontend.onnx", 48080441},
        {"qwen3-asr-1.7b-int8", "encoder.int8.onnx", 314222162},
        {"qwen3-asr-1.7b-int8", "decoder.int8.onnx", 2037458645},
        {"qwen3-asr-1.7b-int8", "tokenizer/vocab.json", 2776833},
        {"qwen3-asr-1.7b-int8", "tokenizer/merges.txt", 1671853},
        {"qwen3-asr-1.7b-int8", "tokenizer/tokenizer_config.json", 12487},
        {"whisper-tiny-en-int8", "encoder.onnx", 12937772},
        {"whisper-tiny-en-int8", "decoder.onnx", 89853865},
        {"whisper-tiny-en-int8", "tokens.txt", 835554},
        {"whisper-base-en-int8", "encoder.onnx", 29120534},
        {"whisper-base-en-int8", "decoder.onnx", 130669978},
        {"whisper-base-en-int8", "tokens.txt", 835554},
        {"whisper-small-en-int8", "encoder.onnx", 112442483},
        {"whisper-small-en-int8", "decoder.onnx", 262223042},
        {"whisper-small-en-int8", "tokens.txt", 835554},
        {"whisper-tiny-multi-int8", "encoder.onnx", 12937772},
        {"whisper-tiny-multi-int8", "decoder.onnx", 89855401},
        {"whisper-tiny-multi-int8", "tokens.txt", 816730},
        {"whisper-base-multi-int8", "encoder.onnx", 29120534},
        {"whisper-base-multi-int8", "decoder.onnx", 130672026},
        {"whisper-base-multi-int8", "tokens.txt", 816730},
        {"whisper-small-multi-int8", "encoder.onnx", 112442483},
        {"whisper-small-multi-int8", "decoder.onnx", 262226114},
        {"whisper-small-multi-int8", "tokens.txt", 816730},
        {"qwen2.5-1.5b-instruct-q4", "model.gguf", 1117320736},
        {"qwen2.5-0.5b-instruct-q4", "model.gguf", 491400032},
        {"speaker-wespeaker-en", "model.onnx", 26530550},
    };
    const Catalog catalog = Catalog::bundled();
    // Holds bare pointers into the strings of `catalog`, which has to stay alive and unchanged
    // until the comparison below is done.
    std::vector<File> actual;
    std::size_t digests = 0;
    for (const auto& e : catalog.models()) {
        for (const auto& f : e.files) {
            actual.push_back({e.id.c_str(), f.name.c_str(), f.size});
            EXPECT_THAT(f.url, StartsWith("https://")) << f.name;
            if (!f.sha256.empty()) ++digests;
        }
    }
    ASSERT_EQ(actual.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // STREQ compares characters. EXPECT_EQ on two `const char*` values would compare addresses
        // and fail even for equal names.
        EXPECT_STREQ(actual[i].id, files[i].id) << i;
        EXPECT_STREQ(actual[i].name, files[i].name) << i;
        EXPECT_EQ(actual[i].size, files[i].size) << files[i].id << " " << files[i].name;
    }
    // Of the 51 files, 13 carry a digest and 38 leave it empty. Giving another file a digest
    // raises the count, so this number has to follow.
    EXPECT_EQ(digests, 13u);
    EXPECT_EQ(catalog.get("whisper-large-v3-q5_0")->files[0].sha256,
              "d75795ecff3f83b5faa89d1900604ad8c780abd5739fae406de19f23ecd98ad1");
}

// What the download and the folder rely on: unique ids, safe relative names, lower-case
// digests, and no two partial-file names that collide.
TEST(BundledCatalog, KeepsItsInvariants) {
    const Catalog catalog = Catalog::bundled();
    std::set<std::string> ids;
    for (const auto& e : catalog.models()) {
        // `second` is false when the id is already in the set. Lookup returns the first match, so
        // a repeated id would leave the later entry out of its reach.
        EXPECT_TRUE(ids.insert(e.id).second) << e.id;
        // Starts afresh for each entry, because names such as tokens.txt recur across models and
        // only have to differ within one.
        std::set<std::string> stems;
        for (const auto& f : e.files) {
            // The empty test comes first, since front() on an empty string is undefined. A slash
            // further in is allowed, as in "tokenizer/vocab.json".
            EXPECT_FALSE(f.name.empty() || f.name.front() == '/') << f.name;
            // Looks for two dots anywhere, so a name like "a..b" fails too, not just a step to the
            // parent folder.
            EXPECT_EQ(f.name.find(".."), std::string::npos) << f.name;
            EXPECT_TRUE(f.sha256.empty() || (f.sha256.size() == 64 &&
                                             f.sha256.find_first_not_of("0123456789abcdef") == std::string::npos))
                << f.sha256;
            // Drops the last extension: "encoder.int8.onnx" gives "encoder.int8", and a name
            // without a dot stays whole because rfind returns npos. "model.onnx" and "model.txt"
            // in one entry would both give "model" and fail.
            EXPECT_TRUE(stems.insert(f.name.substr(0, f.name.rfind('.'))).second) << e.id << " " << f.name;
        }
    }
}

TEST(ManifestReader, DefaultsForKindAndNoteAndSkipsUnknownKeys) {
    // The size is above 4294967295, so it only survives if it is read as 64 bits. The unknown key
    // holds an object inside an array, so skipping has to follow nested values. The short digest
    // and the URL "u" show that the reader does not check their form.
    const std::string file = R"({"name": "a.bin", "extra": [1, {"x": null}], "url": "u", "sha256": "ab", "size": 5000000000})";
    // Written out by hand instead of through manifest(), to put an unknown key at the top level
    // ahead of the version.
    const std::string text = R"({"comment": {"any": "thing"}, "version": 1, "models": [)" +
                             entry("a", R"("unknown": 3, )", file) + ", " +
                             entry("b", R"("kind": "nemotron", "note": "hi", )") + "]}";
    auto catalog = Catalog::parse(text);
    ASSERT_TRUE(catalog) << catalog.error().message();
    ASSERT_EQ(catalog->models().size(), 2u);
    const auto& a = catalog->models()[0];
    EXPECT_EQ(a.kind, ModelKind::Whisper);
    EXPECT_EQ(a.note, "");
    ASSERT_EQ(a.files.size(), 1u);
    EXPECT_EQ(a.files[0], (nv::asr::ModelFile{"a.bin", "u", "ab", 5000000000ull}));
    EXPECT_EQ(catalog->models()[1].kind, ModelKind::Nemotron);
    EXPECT_EQ(catalog->models()[1].note, "hi");

    // White space around the document is accepted, carriage return and tab included, and the
    // version may come after the models.
    auto empty = Catalog::parse(" \r\n\t{\"models\": [], \"version\": 1}\n ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->models().empty());
    EXPECT_EQ(empty->get("a"), nullptr);
}

TEST(ManifestReader, RefusesBrokenDocumentsWithThePosition) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Columns count from 1 and mark the last character read. The second `version` key spans
    // columns 30 to 38, so its closing quote gives 38; `-1` fills columns 13 and 14, so it gives
    // 14. An object in place of the array is refused at its opening brace, and a text that breaks
    // off gives its last column, here 27. Empty text still reports column 1.
    const std::vector<Case> cases{
        {R"({"version": 1, "models": [], "version": 1})", "duplicate field `version` at line 1 column 38"},
        {R"({"version": 1})", "missing field `models` at line 1 column 14"},
        {R"({"version": -1, "models": []})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
        {R"({"version": 1.5, "models": []})", "invalid type: floating point `1.5`, expected u32 at line 1 column 15"},
        {R"({"version": "1", "models": []})", "invalid type: string \"1\", expected u32 at line 1 column 15"},
        {R"({"version": 1, "models": {}})", "invalid type: map, expected a sequence at line 1 column 26"},
        {R"({"version": 1, "models": []} x)", "trailing characters at line 1 column 30"},
        {R"({"version": 1, "models": [])", "EOF while parsing an object at line 1 column 27"},
        {"", "EOF while parsing a value at line 1 column 1"},
        // A number ends where its grammar ends, whatever character follows it.
        {R"({"version": -1-, "models": []})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
        {R"({"version": 15e-1E, "models": []})", "invalid type: floating point `1.5`, expected u32 at line 1 column 17"},
        {R"({"version": 1.5., "models": []})", "invalid type: floating point `1.5`, expected u32 at line 1 column 15"},
    };
    for (const auto& c : cases) {
        // Compares the whole message, so the wording and the position are both fixed.
        EXPECT_EQ(error_of(c.text), "invalid model manifest: " + c.message) << c.text;
    }
}

TEST(ManifestReader, RefusesBadEntries) {
    struct Case {
        std::string entry;
        std::string part;
    };
    // A null note is refused although a missing one is fine, and kinds are matched by exact case.
    // 5000000000 is too large for `size_mb`, which is 32 bits wide, while the same number is
    // accepted as a file size.
    const std::vector<Case> cases{
        {entry("a", R"("note": null, )"), "invalid type: null, expected a string"},
        {entry("a", R"("kind": "Whisper", )"),
         "unknown variant `Whisper`, expected one of `whisper`, `moonshine`, `transducer`, `whisper-ggml`, "
         "`nemotron`, `qwen3`, `llm`, `speaker`"},
        {entry("a", R"("id": "b", )"), "duplicate field `id`"},
        {entry("a", "", R"({"name": "a", "url": "u", "sha256": "", "size": -1})"),
         "invalid value: integer `-1`, expected u64"},
        {entry("a", "", R"({"name": "a", "url": "u", "size": 1})"), "missing field `sha256`"},
        {R"({"id": "a", "name": "N", "multilingual": false, "languages": [], "size_mb": 5000000000, "speed": "",
             "quality": "", "license": "", "files": []})",
         "invalid value: integer `5000000000`, expected u32"},
        {R"({"id": "a", "name": "N", "languages": [], "size_mb": 1, "speed": "", "quality": "", "license": "",
             "files": []})",
         "missing field `multilingual`"},
        {R"(["a"])", "invalid type: sequence, expected struct ModelEntry"},
    };
    for (const auto& c : cases) {
        const std::string message = error_of(manifest({c.entry}));
        // Only the start is compared, because the position depends on the text of the entry.
        // Ending the prefix with " at line " makes sure that nothing more follows the expected
        // part.
        EXPECT_THAT(message, StartsWith("invalid model manifest: " + c.part + " at line ")) << c.entry;
    }
}

TEST(ManifestReader, ChecksTheVersionOnlyAfterReadingEverything) {
    // An unsupported version has its own message, without the "invalid model manifest" prefix or a
    // position.
    EXPECT_EQ(error_of(manifest({entry("a")}, "2")), "unsupported manifest version 2");
    // The bad kind wins over the bad version even though the version stands first in the text.
    EXPECT_THAT(error_of(manifest({entry("a", R"("kind": "x", )")}, "2")), StartsWith("invalid model manifest: "));
}

TEST(CatalogLookup, IsExactAndTakesTheFirstMatch) {
    // The reader accepts a repeated id; uniqueness is a property of the built-in catalogue, not a
    // rule of parsing.
    auto catalog = Catalog::parse(manifest({entry("dup", R"("note": "first", )"), entry("dup", R"("note": "second", )")}));
    ASSERT_TRUE(catalog);
    ASSERT_NE(catalog->get("dup"), nullptr);
    EXPECT_EQ(catalog->get("dup")->note, "first");
    const Catalog bundled = Catalog::bundled();
    EXPECT_EQ(bundled.get("MOONSHINE-BASE-EN-INT8"), nullptr);
    EXPECT_NE(bundled.get("moonshine-base-en-int8"), nullptr);

    // A clone is a deep copy that outlives the catalogue it came from.
    nv::asr::ModelEntry copy = Catalog::bundled().get("qwen3-asr-1.7b-int8")->clone();
    // The temporary catalogue is gone by now, so the copy must own its list of files and their
    // strings.
    EXPECT_EQ(copy.files.size(), 6u);
    EXPECT_EQ(copy.files[3].name, "tokenizer/vocab.json");
}

}  // namespace
