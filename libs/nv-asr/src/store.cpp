#include "nv/asr/store.hpp"

#include <sys/stat.h>

#include <system_error>

#include "nv/core/utf8.hpp"

namespace nv::asr {

namespace {

// An id names one folder directly inside the root. Ids reach `remove` from the pages, so
// anything that could point elsewhere is refused before the disk is touched.
bool is_plain_folder_name(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

}  // namespace

ModelStatus ModelStore::status(const ModelEntry& entry) const {
    if (entry.files.empty()) return ModelStatus::Missing;
    const std::filesystem::path folder = model_dir(entry.id);
    bool any_present = false;
    bool all_match = true;
    for (const ModelFile& file : entry.files) {
        struct stat info {};
        // stat follows symbolic links: a link to a file of the right length counts as that file.
        if (::stat((folder / file.name).c_str(), &info) != 0) {
            all_match = false;
            continue;
        }
        any_present = true;
        if (static_cast<std::uint64_t>(info.st_size) != file.size) all_match = false;
    }
    if (!any_present) return ModelStatus::Missing;
    return all_match ? ModelStatus::Installed : ModelStatus::Partial;
}

core::CoreResult<void> ModelStore::remove(std::string_view id) const {
    if (!is_plain_folder_name(id)) {
        return core::fail(core::CoreError::model("cannot remove model: not a model id " + core::quote(id)));
    }
    std::error_code error;
    // remove_all deletes a symbolic link itself, never what it points to, and treats a
    // missing folder as nothing to do.
    std::filesystem::remove_all(model_dir(id), error);
    if (error) return core::fail(core::CoreError::model("cannot remove model: " + error.message()));
    return {};
}

std::string model_file_path(const std::filesystem::path& folder, std::string_view name) {
    return core::utf8::repaired((folder / std::string(name)).string());
}

}  // namespace nv::asr
