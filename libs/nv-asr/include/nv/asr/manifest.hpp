#pragma once

// The catalogue of models the application knows, read from the manifest built into the program.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nv/core/error.hpp"

namespace nv::asr {

enum class ModelKind : std::uint8_t {
    Whisper,      // "whisper": sherpa-onnx whisper (encoder, decoder, tokens)
    Moonshine,    // "moonshine": sherpa-onnx moonshine
    Transducer,   // "transducer": sherpa-onnx offline NeMo transducer
    WhisperGgml,  // "whisper-ggml": one ggml file for whisper.cpp
    Nemotron,     // "nemotron": sherpa-onnx streaming transducer
    Qwen3,        // "qwen3": sherpa-onnx Qwen3-ASR
    Llm,          // "llm": a writing model, never loaded by the speech engine
    Speaker,      // "speaker": the speaker-embedding model
};

// The variant name used in log lines ("WhisperGgml").
std::string_view kind_name(ModelKind kind) noexcept;
// The manifest spelling ("whisper-ggml").
std::string_view kind_spelling(ModelKind kind) noexcept;

struct ModelFile {
    std::string name;    // relative to the model's folder; "/" separates sub-folders
    std::string url;     // HTTPS address fetched with GET
    std::string sha256;  // lower-case hex digest; empty where none is known
    std::uint64_t size = 0;

    friend bool operator==(const ModelFile&, const ModelFile&) = default;
};

struct ModelEntry {
    std::string id;  // also the folder name and the value stored in the settings
    std::string name;
    ModelKind kind = ModelKind::Whisper;
    bool multilingual = false;
    std::vector<std::string> languages;
    std::uint32_t size_mb = 0;
    std::string speed;
    std::string quality;
    std::string license;
    std::string note;
    std::vector<ModelFile> files;  // in download order

    // An independent deep copy, for handing an entry to another thread.
    ModelEntry clone() const { return *this; }

    friend bool operator==(const ModelEntry&, const ModelEntry&) = default;
};

class Catalog {
public:
    explicit Catalog(std::vector<ModelEntry> models) : models_(std::move(models)) {}

    // The catalogue built into the program (always readable).
    static Catalog bundled();
    // Reads a manifest document; errors are Model errors.
    static core::CoreResult<Catalog> parse(std::string_view text);

    // The first entry with exactly this id, or nothing.
    const ModelEntry* get(std::string_view id) const;
    const std::vector<ModelEntry>& models() const noexcept { return models_; }

private:
    std::vector<ModelEntry> models_;
};

}  // namespace nv::asr
