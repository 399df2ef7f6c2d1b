#include "nv/asr/manifest.hpp"

#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "nv/core/json_tree.hpp"

namespace nv::asr {

// The manifest text built into the program (generated from src/manifest.json).
extern const std::string_view kBundledManifest;

namespace {

using core::CoreError;
using core::CoreResult;
using core::fail;
using core::json_tree::Failure;
using core::json_tree::Node;

template <class T>
using Read = core::Result<T, Failure>;

struct KindSpelling {
    ModelKind kind;
    std::string_view spelling;
    std::string_view name;
};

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

// A number as a reader's message shows it: always with a decimal point.
std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

std::string describe(const Node& node) {
    switch (node.type) {
        case Node::Type::Null: return "null";
        case Node::Type::Bool: return fmt::format("boolean `{}`", node.boolean);
        case Node::Type::Integer: return fmt::format("integer `{}`", node.integer);
        case Node::Type::Unsigned: return fmt::format("integer `{}`", node.unsigned_value);
        case Node::Type::Float: return fmt::format("floating point `{}`", float_text(node.floating));
        case Node::Type::String: return "string " + core::quote(node.string);
        case Node::Type::Object: return "map";
        case Node::Type::Array: return "sequence";
    }
    return "null";
}

// A bad scalar is pointed at by its last character, a bad container by its opening.
std::size_t error_offset(const Node& node) { return node.is_container() ? node.begin : node.end; }

Failure invalid_type(const Node& node, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe(node), expected), error_offset(node)};
}

Read<std::string> read_string(const Node& node) {
    if (node.type != Node::Type::String) return fail(invalid_type(node, "a string"));
    return node.string;
}

Read<bool> read_bool(const Node& node) {
    if (node.type != Node::Type::Bool) return fail(invalid_type(node, "a boolean"));
    return node.boolean;
}

Read<std::uint64_t> read_unsigned(const Node& node, std::uint64_t max, std::string_view expected) {
    if (node.type == Node::Type::Unsigned) {
        if (node.unsigned_value <= max) return node.unsigned_value;
        return fail(Failure{fmt::format("invalid value: {}, expected {}", describe(node), expected), node.end});
    }
    if (node.type == Node::Type::Integer) {
        return fail(Failure{fmt::format("invalid value: {}, expected {}", describe(node), expected), node.end});
    }
    return fail(invalid_type(node, expected));
}

Read<std::uint32_t> read_u32(const Node& node) {
    auto value = read_unsigned(node, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!value) return fail(std::move(value).error());
    return static_cast<std::uint32_t>(*value);
}

Read<std::uint64_t> read_u64(const Node& node) {
    return read_unsigned(node, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Read<ModelKind> read_kind(const Node& node) {
    if (node.type != Node::Type::String) return fail(invalid_type(node, "a string"));
    for (const auto& kind : kKinds) {
        if (kind.spelling == node.string) return kind.kind;
    }
    std::string expected;
    for (const auto& kind : kKinds) {
        if (!expected.empty()) expected += ", ";
        expected += fmt::format("`{}`", kind.spelling);
    }
    return fail(Failure{fmt::format("unknown variant `{}`, expected one of {}", node.string, expected), node.end});
}

template <class T, class F>
Read<std::vector<T>> read_list(const Node& node, F read_item) {
    if (node.type != Node::Type::Array) return fail(invalid_type(node, "a sequence"));
    std::vector<T> items;
    items.reserve(node.items.size());
    for (const Node& item : node.items) {
        auto value = read_item(item);
        if (!value) return fail(std::move(value).error());
        items.push_back(std::move(*value));
    }
    return items;
}

// One key of an object: how to read its value, and whether the object must have it.
struct Member {
    std::string_view key;
    std::function<Read<void>(const Node&)> read;
    bool required = true;
};

template <class T, class F>
Member member(std::string_view key, T& target, F read_value, bool required = true) {
    return {key,
            [&target, read_value](const Node& node) -> Read<void> {
                auto value = read_value(node);
                if (!value) return fail(std::move(value).error());
                target = std::move(*value);
                return {};
            },
            required};
}

// Reads an object's known keys in any order; unknown keys are skipped with their values.
// Duplicate keys are refused by the tree reader already.
Read<void> read_object(const Node& node, std::string_view name, const std::vector<Member>& members) {
    if (node.type != Node::Type::Object) return fail(invalid_type(node, fmt::format("struct {}", name)));
    std::vector<bool> seen(members.size(), false);
    for (std::size_t i = 0; i < node.items.size(); ++i) {
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (members[m].key != node.keys[i]) continue;
            if (auto r = members[m].read(node.items[i]); !r) return r;
            seen[m] = true;
            break;
        }
    }
    // An object cut short by a syntax error lacks keys because of that error, which speaks.
    if (node.complete) {
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (members[m].required && !seen[m]) {
                return fail(Failure{fmt::format("missing field `{}`", members[m].key), node.end});
            }
        }
    }
    return {};
}

Read<ModelFile> read_file(const Node& node) {
    ModelFile file;
    auto r = read_object(node, "ModelFile",
                         {member("name", file.name, read_string), member("url", file.url, read_string),
                          member("sha256", file.sha256, read_string), member("size", file.size, read_u64)});
    if (!r) return fail(std::move(r).error());
    return file;
}

Read<ModelEntry> read_entry(const Node& node) {
    ModelEntry entry;
    const auto read_languages = [](const Node& n) { return read_list<std::string>(n, read_string); };
    const auto read_files = [](const Node& n) { return read_list<ModelFile>(n, read_file); };
    auto r = read_object(node, "ModelEntry",
                         {member("id", entry.id, read_string),
                          member("name", entry.name, read_string),
                          member("kind", entry.kind, read_kind, false),
                          member("multilingual", entry.multilingual, read_bool),
                          member("languages", entry.languages, read_languages),
                          member("size_mb", entry.size_mb, read_u32),
                          member("speed", entry.speed, read_string),
                          member("quality", entry.quality, read_string),
                          member("license", entry.license, read_string),
                          member("note", entry.note, read_string, false),
                          member("files", entry.files, read_files)});
    if (!r) return fail(std::move(r).error());
    return entry;
}

struct Manifest {
    std::uint32_t version = 0;
    std::vector<ModelEntry> models;
};

Read<Manifest> read_manifest(const Node& node) {
    Manifest manifest;
    const auto read_models = [](const Node& n) { return read_list<ModelEntry>(n, read_entry); };
    auto r = read_object(node, "Manifest",
                         {member("version", manifest.version, read_u32),
                          member("models", manifest.models, read_models)});
    if (!r) return fail(std::move(r).error());
    return manifest;
}

}  // namespace

std::string_view kind_name(ModelKind kind) noexcept {
    for (const auto& k : kKinds) {
        if (k.kind == kind) return k.name;
    }
    return "Unknown";
}

std::string_view kind_spelling(ModelKind kind) noexcept {
    for (const auto& k : kKinds) {
        if (k.kind == kind) return k.spelling;
    }
    return "unknown";
}

CoreResult<Catalog> Catalog::parse(std::string_view text) {
    core::json_tree::Parsed parsed = core::json_tree::parse(text);
    std::optional<Failure> failure = std::move(parsed.failure);
    std::optional<Manifest> manifest;
    if (parsed.root) {
        Read<Manifest> read = read_manifest(*parsed.root);
        if (read && !failure) {
            manifest = std::move(*read);
        } else if (!read && (!failure || read.error().offset < failure->offset)) {
            // Of a syntax error and a structural one, the one earlier in the text is reported.
            failure = std::move(read).error();
        }
    }
    if (!manifest) {
        if (!failure) failure = Failure{"EOF while parsing a value", text.empty() ? 0 : text.size() - 1};
        return fail(CoreError::model(fmt::format("invalid model manifest: {}{}", failure->message,
                                                 core::json_tree::position(text, failure->offset))));
    }
    // The version is judged only once the whole document has been read.
    if (manifest->version != 1) {
        return fail(CoreError::model(fmt::format("unsupported manifest version {}", manifest->version)));
    }
    return Catalog(std::move(manifest->models));
}

Catalog Catalog::bundled() {
    auto catalog = parse(kBundledManifest);
    // The built-in text is part of the program and is tested to read; an empty catalogue
    // would only show that the build is broken.
    if (!catalog) return Catalog({});
    return std::move(*catalog);
}

const ModelEntry* Catalog::get(std::string_view id) const {
    for (const ModelEntry& entry : models_) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

}  // namespace nv::asr
