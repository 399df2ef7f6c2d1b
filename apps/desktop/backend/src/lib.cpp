#include "nv/app/lib.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace nv::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDataFolder = "Nolvane";
constexpr const char* kLegacyFolder = "Talvoren";

// Entries of the earlier product's folder, in the order they move, with their new names.
constexpr std::pair<const char*, const char*> kMigrations[] = {
    {"models", "models"},
    {"talvoren.db", "nolvane.db"},
    {"talvoren.db-wal", "nolvane.db-wal"},
    {"talvoren.db-shm", "nolvane.db-shm"},
};

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

}  // namespace

core::Result<fs::path, std::string> user_data_home() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute()) {
        return fs::path(xdg);
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* entry = getpwuid(getuid());
        home = entry && entry->pw_dir && *entry->pw_dir ? entry->pw_dir : nullptr;
    }
    if (!home) return core::fail(std::string("no local data directory"));
    return fs::path(home) / ".local" / "share";
}

void migrate_legacy_data(const fs::path& data_home) {
    const fs::path legacy = data_home / kLegacyFolder;
    const fs::path data = data_home / kDataFolder;
    std::error_code ec;
    if (!fs::is_directory(legacy, ec)) return;  // follows links, as a look at the folder does
    if (present(data)) return;
    fs::create_directories(data, ec);
    if (ec) return;
    for (const auto& [from, to] : kMigrations) {
        if (!present(legacy / from)) continue;
        // One rename each: nothing is copied, and an entry that cannot move stays where it is.
        fs::rename(legacy / from, data / to, ec);
    }
}

core::Result<Paths, std::string> prepare_data_folder(const fs::path& data_home) {
    const fs::path data = data_home / kDataFolder;
    Paths paths{data, data / "nolvane.db", data / "models", data / "logs"};
    for (const fs::path& folder : {paths.models_dir, paths.logs_dir}) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return core::fail(ec.message());
    }
    return paths;
}

}  // namespace nv::app
