#pragma once

// A file written only where nothing was before: what the user keeps (an exported meeting, a
// copy of settings that could not be read) never replaces a file of theirs.

#include <filesystem>
#include <string>
#include <string_view>

#include "nv/core/result.hpp"

namespace nv::app::new_file {

// Writes the text into a file of the folder that did not exist before: "{base}.{extension}",
// else "{base} (2).{extension}" up to "{base} (999).{extension}". An existing file is never
// touched, even one that appears while the names are tried, and a failed write leaves nothing
// behind. The file's path, or the error text.
core::Result<std::filesystem::path, std::string> write(const std::filesystem::path& folder, std::string_view base,
                                                       std::string_view extension, std::string_view text);

}  // namespace nv::app::new_file
