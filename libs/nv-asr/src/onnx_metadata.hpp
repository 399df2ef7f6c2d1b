#pragma once

// Reads the key/value metadata of an ONNX model file without loading the model: sherpa-onnx
// ends the process when metadata it needs is missing, so the engine looks first.

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nv/core/result.hpp"

namespace nv::asr {

using OnnxMetadata = std::map<std::string, std::string, std::less<>>;

// The model's metadata_props, or a description of why the file could not be read as ONNX.
core::Result<OnnxMetadata, std::string> read_onnx_metadata(const std::filesystem::path& path);

// The first of the keys that is absent or empty ("missing model metadata '{}' in {}"); each of
// `numbers` must also not be negative.
std::optional<std::string> missing_metadata(const OnnxMetadata& metadata, const std::string& path,
                                            std::span<const std::string_view> numbers,
                                            std::span<const std::string_view> texts = {});

// Reads the metadata and checks it as missing_metadata does.
core::Result<OnnxMetadata, std::string> checked_metadata(const std::string& path,
                                                         std::span<const std::string_view> numbers,
                                                         std::span<const std::string_view> texts = {});

}  // namespace nv::asr
