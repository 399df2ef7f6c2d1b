#pragma once

// The models folder: one sub-folder per catalogue entry, named after its id, holding the
// entry's files under their catalogue names. Every question is answered from the disk.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "nv/asr/manifest.hpp"
#include "nv/core/error.hpp"

namespace nv::asr {

enum class ModelStatus : std::uint8_t {
    Missing = 0,    // no file of the entry is present (or it lists none)
    Partial = 1,    // something is present, but not every file with its exact size
    Installed = 2,  // every file present with exactly its catalogue size
};

class ModelStore {
public:
    explicit ModelStore(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const noexcept { return root_; }
    // The folder of a model: root/id.
    std::filesystem::path model_dir(std::string_view id) const { return root_ / std::string(id); }

    // Looks only at presence and length; whatever cannot be examined counts as absent.
    ModelStatus status(const ModelEntry& entry) const;
    // Deletes the model's folder with everything in it; a missing folder counts as removed.
    core::CoreResult<void> remove(std::string_view id) const;

private:
    std::filesystem::path root_;
};

// The folder joined with a file name, as text for the native libraries; bytes that are not
// valid UTF-8 become U+FFFD.
std::string model_file_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace nv::asr
