#pragma once

// Damage to the stored data that the setup finds, which the main window tells the user about.

#include <filesystem>
#include <optional>
#include <string>

namespace nv::app {

// The stored settings could not be read, so the defaults are in force.
struct SettingsReset {
    std::string error;                          // the settings reader's message
    std::optional<std::filesystem::path> copy;  // where the stored text is kept
    std::optional<std::string> copy_error;      // why it could not be kept

    friend bool operator==(const SettingsReset&, const SettingsReset&) = default;
};

// The database check found damage that opening it does not notice.
struct DatabaseDamage {
    std::filesystem::path file;
    std::string problems;  // what the check found

    friend bool operator==(const DatabaseDamage&, const DatabaseDamage&) = default;
};

}  // namespace nv::app
