#pragma once

// Reads the key/value metadata of an ONNX model file without loading the model: sherpa-onnx
// ends the process when metadata it needs is missing, so the engine looks first.

#include <filesystem>
#include <map>
#include <string>

#include "nv/core/result.hpp"

namespace nv::asr {

using OnnxMetadata = std::map<std::string, std::string, std::less<>>;

// The model's metadata_props, or a description of why the file could not be read as ONNX.
core::Result<OnnxMetadata, std::string> read_onnx_metadata(const std::filesystem::path& path);

}  // namespace nv::asr
