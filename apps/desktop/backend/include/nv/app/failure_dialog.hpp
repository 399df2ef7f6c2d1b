#pragma once

// Why the application could not start, told where a person sees it: started from a menu or at
// login, nobody reads the standard error stream or the log.

#include <filesystem>
#include <optional>
#include <string_view>

namespace nv::app::failure_dialog {

inline constexpr std::string_view kTitle = "Nolvane cannot start";

// Shows "Nolvane cannot start" and the reason in a small message dialog, and returns once it is
// closed; does nothing when no display can be opened. `logs_dir`, once the log exists, is named
// as the place of the details.
void show(std::string_view reason, const std::optional<std::filesystem::path>& logs_dir);

}  // namespace nv::app::failure_dialog
