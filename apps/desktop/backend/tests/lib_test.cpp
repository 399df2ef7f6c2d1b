/*
 * Checks how the application settles on its data folder: files moved over from an earlier folder,
 * the data, models and logs folders made, and the user's data home read from the environment. The
 * migration and folder tests each pass a temporary directory as the data home, so they leave real
 * user data alone. The last test changes the process environment instead and puts it back at the
 * end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "nv/app/lib.hpp"
#include "nv/testing/testing.hpp"

namespace nv::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

TEST(Migration, MovesTheEarlierProductsDataOnce) {
    struct Case {
        const char* name;
        std::vector<const char*> legacy;     // files in the earlier folder ("models" is a folder)
        bool data_exists;
        std::vector<const char*> moved;      // names that arrive in the data folder
    };
    // SQLite finds its side files by the database's name plus a suffix, so -wal and -shm must take
    // the new name along with the database.
    const Case cases[] = {
        {"everything", {"models", "talvoren.db", "talvoren.db-wal", "talvoren.db-shm"}, false,
         {"models", "nolvane.db", "nolvane.db-wal", "nolvane.db-shm"}},
        {"database only", {"talvoren.db"}, false, {"nolvane.db"}},
        {"both folders exist", {"talvoren.db"}, true, {}},
        {"nothing to move", {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const fs::path legacy = home / "Talvoren";
        const fs::path data = home / "Nolvane";
        fs::create_directories(legacy);
        for (const char* name : c.legacy) {
            // The nested file shows that a whole folder tree arrives, not just its top level.
            if (std::string_view(name) == "models") {
                fs::create_directories(legacy / "models" / "whisper-tiny");
                write_file(legacy / "models" / "whisper-tiny" / "model.bin", "weights");
            } else {
                write_file(legacy / name, name);
            }
        }
        // An existing data folder stops the migration: nothing is merged, and the earlier files
        // stay where they were.
        if (c.data_exists) fs::create_directories(data);

        migrate_legacy_data(home.path());

        for (const char* name : c.moved) EXPECT_TRUE(fs::exists(data / name)) << name;
        if (!c.moved.empty()) {
            if (fs::exists(data / "models")) {
                EXPECT_EQ(read_file(data / "models" / "whisper-tiny" / "model.bin"), "weights");
            }
            EXPECT_TRUE(fs::is_directory(legacy)) << "the earlier folder stays";
            EXPECT_TRUE(fs::is_empty(legacy));
        } else {
            for (const char* name : c.legacy) EXPECT_TRUE(fs::exists(legacy / name)) << name;
        }
        if (!c.data_exists && c.legacy.empty()) {
            EXPECT_TRUE(fs::is_directory(data)) << "the data folder is made while migrating";
        }
    }
}

TEST(Migration, IgnoresAnEarlierPathThatIsNoFolder) {
    TempDir home;
    write_file(home / "Talvoren", "not a folder");
    migrate_legacy_data(home.path());
    EXPECT_FALSE(fs::exists(home / "Nolvane"));
    EXPECT_EQ(read_file(home / "Talvoren"), "not a folder");
}

TEST(DataFolder, CreatesTheModelsAndLogsFoldersAndAcceptsExistingOnes) {
    TempDir home;
    // The second round meets the folders the first one made and must succeed with the same paths.
    for (int round = 0; round < 2; ++round) {
        const auto paths = prepare_data_folder(home.path());
        ASSERT_TRUE(paths) << paths.error();
        EXPECT_EQ(paths->data_dir, home / "Nolvane");
        EXPECT_EQ(paths->db_path, home / "Nolvane" / "nolvane.db");
        EXPECT_TRUE(fs::is_directory(paths->models_dir));
        EXPECT_TRUE(fs::is_directory(paths->logs_dir));
        EXPECT_EQ(paths->logs_dir, home / "Nolvane" / "logs");
    }
}

TEST(DataFolder, AFolderThatCannotBeMadeIsNamedWithItsPath) {
    for (const std::string name : {"data", "models", "logs"}) {
        SCOPED_TRACE(name);
        TempDir home;
        // A plain file sits where the folder should go, so creating the folder fails. For "data"
        // that is the data folder itself; for the other two, a child of it.
        const fs::path blocked = name == "data" ? home / "Nolvane" : home / "Nolvane" / name;
        fs::create_directories(blocked.parent_path());
        write_file(blocked, "a file where the folder belongs");
        const auto failed = prepare_data_folder(home.path());
        ASSERT_FALSE(failed);
        // For "logs" the error starts with "logs folder", the full path and a colon.
        const std::string named = name + " folder " + blocked.string() + ": ";
        EXPECT_TRUE(failed.error().starts_with(named)) << failed.error();
        EXPECT_GT(failed.error().size(), named.size()) << "the system's reason follows";
    }
}

TEST(DataFolder, FollowsTheXdgDataHomeElseTheHomeFolder) {
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* saved_xdg = std::getenv("XDG_DATA_HOME");
    // Copied now because setenv may invalidate what getenv returned; afterwards the pointer only
    // tells whether the variable was set.
    const std::string saved_xdg_text = saved_xdg ? saved_xdg : "";

    setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(*user_data_home(), fs::path("/data/home"));
    // A relative value is ignored, so the answer falls back to .local/share under HOME.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    setenv("HOME", "/home/ada", 1);
    EXPECT_EQ(*user_data_home(), fs::path("/home/ada/.local/share"));

    setenv("HOME", saved_home.c_str(), 1);
    if (saved_xdg) {
        setenv("XDG_DATA_HOME", saved_xdg_text.c_str(), 1);
    } else {
        // A variable that was unset is removed again, not left empty.
        unsetenv("XDG_DATA_HOME");
    }
}

}  // namespace
}  // namespace nv::app
