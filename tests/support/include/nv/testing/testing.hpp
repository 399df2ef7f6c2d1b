#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A file from the shared test data beside the project (../shared/<relative>), or nothing when
// that folder is absent (a bare clone of the project).
std::optional<std::filesystem::path> shared_file(std::string_view relative);

// Whether scripts/with-services started the service ("x11", "dbus", "pulse", ...): a name of
// the blank-separated list in NOLVANE_TEST_SERVICES.
bool has_service(std::string_view name);

std::string read_file(const std::filesystem::path& path);

// Runs a program (found on PATH unless the name is a path) with its arguments, without a shell,
// and waits for it: its exit status, or -1 when it could not run or did not exit normally.
int run_program(const std::vector<std::string>& argv);

// A port on 127.0.0.1 that nothing listens on: connections to it are refused at once. The port
// is held (bound, not listening) until the process ends, so nothing else can take it.
int closed_port();
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace nv::testing

// Skips the current test, naming the missing shared file, when it is not there.
#define NV_REQUIRE_SHARED(var, relative)                                                   \
    const auto var##_found = ::nv::testing::shared_file(relative);                         \
    if (!var##_found) GTEST_SKIP() << "shared test data not found: ../shared/" << relative; \
    const std::filesystem::path var = *var##_found
