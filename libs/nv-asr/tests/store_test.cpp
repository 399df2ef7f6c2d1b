// The models folder: status by presence and exact length, removal, file paths.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "nv/asr/store.hpp"
#include "nv/testing/testing.hpp"

namespace {

namespace fs = std::filesystem;
using nv::asr::ModelEntry;
using nv::asr::ModelStatus;
using nv::asr::ModelStore;
using nv::testing::TempDir;

// Writes a file, creating its folders.
void put(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    nv::testing::write_file(path, content);
}

// The lengths 3 and 5 are what the tests vary against, and the second file sits in a subfolder so
// that nested paths are covered too. The id "m" is also the name of the folder the tests fill
// under the root.
ModelEntry two_files() {
    ModelEntry entry;
    entry.id = "m";
    entry.files = {{"a.onnx", "https://x/a", "", 3}, {"tokenizer/vocab.json", "https://x/v", "", 5}};
    return entry;
}

TEST(ModelStoreStatus, CountsPresenceAndExactLength) {
    struct Case {
        const char* what;
        std::string a;          // content of a.onnx; "-" for absent
        std::string vocab;      // content of tokenizer/vocab.json; "-" for absent
        ModelStatus expected;
    };
    // Only 3 bytes for a.onnx and 5 for vocab.json count as installed. "abcd" is present but has 4
    // bytes, so that row is Partial, just like a row with one file absent.
    const Case cases[] = {
        {"nothing", "-", "-", ModelStatus::Missing},
        {"all right", "abc", "12345", ModelStatus::Installed},
        {"one byte short", "abc", "1234", ModelStatus::Partial},
        {"one byte long", "abcd", "12345", ModelStatus::Partial},
        {"one absent", "abc", "-", ModelStatus::Partial},
    };
    for (const auto& c : cases) {
        TempDir root;
        const fs::path folder = root / "m";
        // Made in every row, so "nothing" also shows that a folder tree without the listed files
        // still reads as Missing.
        fs::create_directories(folder / "tokenizer");
        if (c.a != "-") put(folder / "a.onnx", c.a);
        if (c.vocab != "-") put(folder / "tokenizer/vocab.json", c.vocab);
        // Partial downloads lie beside the files and are never counted.
        put(folder / "a.part", "abc");
        // Both .part files have exactly the expected lengths. If status counted them, "nothing"
        // and "one absent" would come out as Installed.
        put(folder / "tokenizer/vocab.part", "12345");
        EXPECT_EQ(ModelStore(root.path()).status(two_files()), c.expected) << c.what;
    }
}

TEST(ModelStoreStatus, EdgeCasesOfTheFolder) {
    TempDir root;
    const ModelStore store(root.path());
    // An entry without files has nothing that could fail to match, yet it must read as Missing and
    // not as Installed.
    EXPECT_EQ(store.status(ModelEntry{}), ModelStatus::Missing);

    // A folder named like a file is present but does not match.
    fs::create_directories(root / "m/a.onnx");
    // This file is right, so the folder at a.onnx alone keeps the result from being Installed.
    put(root / "m/tokenizer/vocab.json", "12345");
    EXPECT_EQ(store.status(two_files()), ModelStatus::Partial);

    // Links to files of the right length count as those files.
    TempDir elsewhere;
    put(elsewhere / "a", "abc");
    put(elsewhere / "v", "12345");
    // Clears the folder named a.onnx first, because create_symlink throws when the name is taken.
    fs::remove_all(root / "m");
    fs::create_directories(root / "m/tokenizer");
    fs::create_symlink(elsewhere / "a", root / "m/a.onnx");
    fs::create_symlink(elsewhere / "v", root / "m/tokenizer/vocab.json");
    EXPECT_EQ(store.status(two_files()), ModelStatus::Installed);
    fs::remove(elsewhere / "v");  // a dangling link is absent
    EXPECT_EQ(store.status(two_files()), ModelStatus::Partial);
}

TEST(ModelStoreRemove, DeletesTheWholeFolderAndOnlyIt) {
    TempDir root;
    const ModelStore store(root.path());
    // Removing what is not there is a success, so callers need no check beforehand.
    EXPECT_TRUE(store.remove("never-downloaded"));

    put(root / "m/a.onnx", "abc");
    put(root / "m/tokenizer/vocab.json", "12345");
    put(root / "other/keep", "x");
    ASSERT_TRUE(store.remove("m"));
    EXPECT_FALSE(fs::exists(root / "m"));
    EXPECT_TRUE(fs::exists(root / "other/keep"));

    // A link in place of the folder goes; what it points to stays.
    fs::create_directory_symlink(root / "other", root / "linked");
    ASSERT_TRUE(store.remove("linked"));
    // symlink_status looks at the link itself, where a plain exists would follow it. A link left
    // dangling would therefore still be noticed here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "linked")));
    EXPECT_TRUE(fs::exists(root / "other/keep"));
}

TEST(ModelStoreRemove, RefusesIdsThatLeaveTheRoot) {
    TempDir base;
    put(base / "outside/keep", "x");
    fs::create_directories(base / "models/m");
    const ModelStore store(base / "models");
    // "." and "" name the root itself, "m/../../outside" climbs out through a folder that exists,
    // and "/tmp" is absolute, so joining it to the root with the path operator would discard the
    // root.
    for (const char* id : {"../outside", "..", ".", "", "m/../../outside", "/tmp"}) {
        auto removed = store.remove(id);
        ASSERT_FALSE(removed) << id;
        EXPECT_EQ(removed.error().kind(), nv::core::ErrorKind::Model);
        EXPECT_THAT(removed.error().message(), ::testing::StartsWith("cannot remove model: ")) << id;
    }
    EXPECT_TRUE(fs::exists(base / "outside/keep"));
    EXPECT_TRUE(fs::exists(base / "models"));
}

TEST(ModelStoreRemove, ReportsWhatTheSystemSays) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the root user";
    TempDir root;
    put(root / "m/locked/file", "x");
    ::chmod((root / "m/locked").c_str(), 0500);
    // Mode 0500 lets the folder be listed but not changed, so deleting the file inside fails. The
    // result is kept and checked only after the mode is restored, because a failing ASSERT returns
    // at once and would leave a folder that TempDir cannot clear.
    auto removed = ModelStore(root.path()).remove("m");
    ::chmod((root / "m/locked").c_str(), 0700);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), "cannot remove model: Permission denied");
}

TEST(ModelFilePath, JoinsAndReplacesInvalidBytes) {
    EXPECT_EQ(nv::asr::model_file_path("/models/m", "tokenizer/vocab.json"), "/models/m/tokenizer/vocab.json");
    // 0xff can never occur in UTF-8, and 0xc3 needs a continuation byte where a dot follows. Each
    // becomes U+FFFD, written EF BF BD. The literals are split before "dels" because "de" would
    // otherwise be read as more hex digits of the escape.
    EXPECT_EQ(nv::asr::model_file_path(fs::path("/mo\xff" "dels/m"), "a\xc3.onnx"),
              "/mo\xEF\xBF\xBD" "dels/m/a\xEF\xBF\xBD.onnx");
    // C3 A9 is a complete two-byte character, so it passes through unchanged.
    EXPECT_EQ(nv::asr::model_file_path("/m", "\xc3\xa9.bin"), "/m/\xc3\xa9.bin");
}

}  // namespace
