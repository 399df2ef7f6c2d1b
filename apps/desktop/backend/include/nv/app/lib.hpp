#pragma once

// The process's life: the data folder (moved once from the earlier product's folder), logging,
// the shell with its windows, the setup and the event loop.

#include <filesystem>
#include <optional>
#include <string>

#include "nv/asr/manifest.hpp"
#include "nv/core/result.hpp"
#include "nv/os/shell.hpp"

namespace nv::app {

// The application's folders and files, as the setup receives them.
struct Paths {
    std::filesystem::path data_dir;
    std::filesystem::path db_path;
    std::filesystem::path models_dir;
    std::filesystem::path logs_dir;
};

// The folder that holds the user's application data: $XDG_DATA_HOME, else ~/.local/share; the
// reason when there is no home folder to derive it from.
core::Result<std::filesystem::path, std::string> user_data_home();

// Moves the earlier product's data ("Talvoren") into the data folder when only the former
// exists. Never reports anything: whatever cannot be moved stays where it is.
void migrate_legacy_data(const std::filesystem::path& data_home);

// The paths inside "Nolvane" under the data home, with the models and logs folders created.
core::Result<Paths, std::string> prepare_data_folder(const std::filesystem::path& data_home);

// The whole life of the process; its exit status.
// What a test program changes in the application it runs: its own model catalogue, and pages
// served in place of the embedded ones of the same path. The application's program changes
// nothing.
struct TestSeams {
    std::optional<asr::Catalog> catalog;
    os::AssetResolver pages;
};

int run(int argc, char** argv, TestSeams seams = {});

}  // namespace nv::app
