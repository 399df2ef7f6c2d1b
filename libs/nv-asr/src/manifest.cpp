/*
 * Turns the JSON model manifest into a Catalog and maps each ModelKind to its texts.
 * Catalog::parse hands the text to read_manifest, which reads every model through read_entry,
 * which in turn reads every file through read_file. Each reader fills a local struct and returns
 * it whole or returns an error string, which parse wraps in a CoreError. One table of kinds serves
 * both the reading and the naming, and the bundled manifest takes the same path as any other text.
 */
#include "nv/asr/manifest.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "nv/core/json_reader.hpp"

namespace nv::asr {

// The manifest text built into the program (generated from src/manifest.json).
extern const std::string_view kBundledManifest;

namespace {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::json_tree::Node;

// spelling is the form used in manifests; name is the form kind_name returns, for instance for the
// engine's log.
struct KindSpelling {
    ModelKind kind;
    std::string_view spelling;
    std::string_view name;
};

// A new ModelKind needs a row here and a larger array size. Without one, read_kind does not accept
// it and the lookups below return their fallback text.
constexpr std::array<KindSpelling, 8> kKinds{{
    {ModelKind::Whisper, "whisper", "Whisper"},
    {ModelKind::Moonshine, "moonshine", "Moonshine"},
    {ModelKind::Transducer, "transducer", "Transducer"},
    {ModelKind::WhisperGgml, "whisper-ggml", "WhisperGgml"},
    {ModelKind::Nemotron, "nemotron", "Nemotron"},
    {ModelKind::Qwen3, "qwen3", "Qwen3"},
    {ModelKind::Llm, "llm", "Llm"},
    {ModelKind::Speaker, "speaker", "Speaker"},
}};

using core::json_reader::member;
using core::json_reader::Read;
using core::json_reader::Source;

constexpr bool kRequired = true;

// Both the accepted spellings and the list of them are derived from kKinds, so they cannot drift
// apart. They are static and are built once, on the first call.
Read<ModelKind> read_kind(const Node& node) {
    static const std::array<core::json_reader::Variant<ModelKind>, kKinds.size()> variants = [] {
        std::array<core::json_reader::Variant<ModelKind>, kKinds.size()> all{};
        for (std::size_t i = 0; i < kKinds.size(); ++i) all[i] = {kKinds[i].spelling, kKinds[i].kind};
        return all;
    }();
    // Gives "one of `whisper`, `moonshine`, ..." in table order; the separator is left out before
    // the first item.
    static const std::string expected = [] {
        std::string list = "one of ";
        for (std::size_t i = 0; i < kKinds.size(); ++i) {
            list += fmt::format("{}`{}`", i == 0 ? "" : ", ", kKinds[i].spelling);
        }
        return list;
    }();
    return core::json_reader::variant(node, variants, expected, Source::Text);
}

// The members are tied to the fields of a local object, so a failure part of the way through
// discards it and no half-filled file reaches the caller.
Read<ModelFile> read_file(const Node& node) {
    namespace jr = core::json_reader;
    ModelFile file;
    auto r = jr::object(node, "ModelFile",
                        {member("name", file.name, jr::string, kRequired), member("url", file.url, jr::string, kRequired),
                         member("sha256", file.sha256, jr::string, kRequired),
                         member("size", file.size, jr::u64, kRequired)});
    if (!r) return fail(std::move(r).error());
    return file;
}

Read<ModelEntry> read_entry(const Node& node) {
    namespace jr = core::json_reader;
    ModelEntry entry;
    // These two lambdas bind the element reader, giving the list reader the one-argument shape
    // that member() is passed for the other fields.
    const auto read_languages = [](const Node& n) { return jr::list<std::string>(n, jr::string); };
    const auto read_files = [](const Node& n) { return jr::list<ModelFile>(n, read_file); };
    // kind and note are the two members passed without kRequired.
    auto r = jr::object(node, "ModelEntry",
                        {member("id", entry.id, jr::string, kRequired),
                         member("name", entry.name, jr::string, kRequired),
                         member("kind", entry.kind, read_kind),
                         member("multilingual", entry.multilingual, jr::boolean, kRequired),
                         member("languages", entry.languages, read_languages, kRequired),
                         member("size_mb", entry.size_mb, jr::u32, kRequired),
                         member("speed", entry.speed, jr::string, kRequired),
                         member("quality", entry.quality, jr::string, kRequired),
                         member("license", entry.license, jr::string, kRequired),
                         member("note", entry.note, jr::string),
                         member("files", entry.files, read_files, kRequired)});
    if (!r) return fail(std::move(r).error());
    return entry;
}

// Lives only while parsing: parse checks the version, then moves the models into the Catalog.
struct Manifest {
    std::uint32_t version = 0;
    std::vector<ModelEntry> models;
};

Read<Manifest> read_manifest(const Node& node) {
    namespace jr = core::json_reader;
    Manifest manifest;
    const auto read_models = [](const Node& n) { return jr::list<ModelEntry>(n, read_entry); };
    auto r = jr::object(node, "Manifest",
                        {member("version", manifest.version, jr::u32, kRequired),
                         member("models", manifest.models, read_models, kRequired)});
    if (!r) return fail(std::move(r).error());
    return manifest;
}

}  // namespace

// A value without a row in kKinds gets the fallback text, so the result is never empty.
std::string_view kind_name(ModelKind kind) noexcept {
    for (const auto& k : kKinds) {
        if (k.kind == kind) return k.name;
    }
    return "Unknown";
}

// For a kind in the table this is the same text that read_kind accepts, so it can be written back
// into a manifest.
std::string_view kind_spelling(ModelKind kind) noexcept {
    for (const auto& k : kKinds) {
        if (k.kind == kind) return k.spelling;
    }
    return "unknown";
}

// Either the whole text is accepted or no Catalog is returned; one bad entry fails the entire
// manifest.
CoreResult<Catalog> Catalog::parse(std::string_view text) {
    auto manifest = core::json_reader::read_text<Manifest>(text, read_manifest);
    if (!manifest) return fail(CoreError::model("invalid model manifest: " + manifest.error()));
    // The version is judged only once the whole document has been read.
    if (manifest->version != 1) {
        return fail(CoreError::model(fmt::format("unsupported manifest version {}", manifest->version)));
    }
    return Catalog(std::move(manifest->models));
}

// Parses the text again on each call, so a caller should keep the result and not ask repeatedly.
Catalog Catalog::bundled() {
    auto catalog = parse(kBundledManifest);
    // The built-in text is part of the program and is tested to read; an empty catalogue
    // would only show that the build is broken.
    if (!catalog) return Catalog({});
    return std::move(*catalog);
}

// The match is exact, including case, and the first entry wins if an id occurs twice. The pointer
// refers to an entry inside this Catalog, so it must not be used after the Catalog is gone; an
// unknown id gives null.
const ModelEntry* Catalog::get(std::string_view id) const {
    for (const ModelEntry& entry : models_) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

}  // namespace nv::asr
