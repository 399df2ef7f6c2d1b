// The application installed as a Linux desktop expects it: this build installed with
// `cmake --install` into a staging folder (DESTDIR), the files that desktops read checked with
// the desktop's own validators, and the installed program started from there.

#include <gtest/gtest.h>

// After gtest, whose names the X headers' macros (None, Bool) would break.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_process.hpp"
#include "desktop_testing.hpp"
#include "nv/app/app_context.hpp"

namespace nv::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nv::os::testing::exec_words;
using nv::testing::has_service;
using nv::testing::read_file;
using nv::testing::run_program;

// The prefix the staged tree is installed for: Debian's own, chosen at installation time.
constexpr std::string_view kPrefix = "/usr";

bool have(const std::string& program) { return run_program({"sh", "-c", "command -v " + program + " >/dev/null"}) == 0; }

// Runs the program; its exit status and everything it wrote.
std::pair<int, std::string> run(const std::vector<std::string>& argv, const fs::path& folder) {
    const fs::path output = folder / "output";
    std::vector<std::string> shell{"sh", "-c", "out=$1; shift; \"$@\" >\"$out\" 2>&1", "sh", output.string()};
    shell.insert(shell.end(), argv.begin(), argv.end());
    const int status = run_program(shell);
    return {status, read_file(output)};
}

// The keys of a desktop entry's main group.
std::map<std::string, std::string> entry_keys(const fs::path& file) {
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

// A PNG's width and height, from its header.
std::pair<int, int> png_size(const fs::path& file) {
    const std::string bytes = read_file(file);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    const auto number = [&](std::size_t at) {
        int value = 0;
        for (std::size_t i = at; i < at + 4; ++i) value = value * 256 + static_cast<unsigned char>(bytes[i]);
        return value;
    };
    return {number(16), number(20)};
}

// One installation into a staging folder, shared by the tests.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stage_ = std::make_unique<nv::testing::TempDir>();
        const auto [status, output] = run({"env", "DESTDIR=" + (stage_->path() / "root").string(), NV_CMAKE_COMMAND,
                                           "--install", NV_BUILD_DIR, "--prefix", std::string(kPrefix)},
                                          stage_->path());
        install_status_ = status;
        install_output_ = output;
    }

    static void TearDownTestSuite() { stage_.reset(); }

    void SetUp() override { ASSERT_EQ(install_status_, 0) << install_output_; }

    // A path of the installed tree as it would be on the system.
    static fs::path at(const std::string& path) { return stage_->path() / "root" / fs::path(kPrefix).relative_path() / path; }
    static fs::path folder() { return stage_->path(); }

    static std::string entry_name() { return std::string(kIdentifier) + ".desktop"; }

private:
    static inline std::unique_ptr<nv::testing::TempDir> stage_;
    static inline int install_status_ = -1;
    static inline std::string install_output_;
};

TEST_F(Installed, PutsTheProgramItsLibrariesEntryIconsAndMetainfoInPlace) {
    EXPECT_TRUE(fs::is_regular_file(at("bin/nolvane")));
    EXPECT_EQ(fs::status(at("bin/nolvane")).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    for (const char* library : {"libsherpa-onnx-c-api.so", "libonnxruntime.so"}) {
        EXPECT_TRUE(fs::is_regular_file(at("lib/nolvane/" + std::string(library)))) << library;
    }
    const std::string icon = std::string(kIdentifier) + ".png";
    const std::pair<std::string, int> icons[] = {{"32x32", 32}, {"128x128", 128}, {"128x128@2", 256}, {"256x256", 256}};
    for (const auto& [size, pixels] : icons) {
        EXPECT_EQ(png_size(at("share/icons/hicolor/" + size + "/apps/" + icon)), std::make_pair(pixels, pixels)) << size;
    }

    // The desktop entry names the program where it is installed, the application's icon and
    // the class of its windows.
    const fs::path entry = at("share/applications/" + entry_name());
    auto keys = entry_keys(entry);
    EXPECT_EQ(keys["Name"], kProductName);
    EXPECT_EQ(keys["Comment"], kSummary);
    EXPECT_EQ(keys["Icon"], kIdentifier);
    EXPECT_EQ(keys["Exec"], std::string(kPrefix) + "/bin/nolvane");
    EXPECT_EQ(keys["StartupWMClass"], "Nolvane");
    EXPECT_EQ(keys["Categories"], "Utility;Accessibility;");

    const std::string metainfo = read_file(at("share/metainfo/" + std::string(kIdentifier) + ".metainfo.xml"));
    for (const std::string& element :
         {"<id>" + std::string(kIdentifier) + "</id>", "<summary>" + std::string(kSummary) + "</summary>",
          "<launchable type=\"desktop-id\">" + entry_name() + "</launchable>",
          "<icon type=\"stock\">" + std::string(kIdentifier) + "</icon>"}) {
        EXPECT_NE(metainfo.find(element), std::string::npos) << element;
    }
}

TEST_F(Installed, TheEntryAndTheMetainfoPassTheDesktopsValidators) {
    if (!have("desktop-file-validate") || !have("appstreamcli")) {
        GTEST_SKIP() << "needs desktop-file-validate and appstreamcli (desktop-file-utils, appstream): run scripts/setup";
    }
    EXPECT_EQ(run({"desktop-file-validate", at("share/applications/" + entry_name()).string()}, folder()),
              std::make_pair(0, std::string()));
    // Strict: a warning fails too; only pedantic hints (no release history) pass.
    const auto [status, report] = run({"appstreamcli", "validate", "--no-net", "--strict",
                                       at("share/metainfo/" + std::string(kIdentifier) + ".metainfo.xml").string()},
                                      folder());
    EXPECT_EQ(status, 0) << report;
}

// A prefix with a space, and with characters that the Exec key reserves, as a home folder or a
// folder of the user's choice may have them: the entry still starts the program.
TEST(Installing, TheEntryStartsTheProgramUnderAPrefixWithReservedCharacters) {
    nv::testing::TempDir stage;
    const std::string prefix = "/opt/my apps/100% \"$HOME\"";
    const auto [status, output] = run({"env", "DESTDIR=" + (stage / "root").string(), NV_CMAKE_COMMAND, "--install",
                                       NV_BUILD_DIR, "--prefix", prefix},
                                      stage.path());
    ASSERT_EQ(status, 0) << output;
    const fs::path entry =
        stage / "root" / fs::path(prefix).relative_path() / "share/applications" / (std::string(kIdentifier) + ".desktop");
    EXPECT_EQ(exec_words(entry), std::vector<std::string>{prefix + "/bin/nolvane"}) << read_file(entry);
    if (have("desktop-file-validate")) {
        EXPECT_EQ(run({"desktop-file-validate", entry.string()}, stage.path()), std::make_pair(0, std::string()));
    }
}

TEST_F(Installed, TheProgramFindsItsSpeechLibrariesBesideIt) {
    // A run path relative to the program, so that the tree works wherever it is put.
    const auto [status, dynamic] = run({"readelf", "-d", at("bin/nolvane").string()}, folder());
    ASSERT_EQ(status, 0) << dynamic;
    EXPECT_NE(dynamic.find("Library runpath: [$ORIGIN/../lib/nolvane]"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find(NV_BUILD_DIR), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("node_modules"), std::string::npos) << dynamic;

    const auto [found, libraries] = run({"ldd", at("bin/nolvane").string()}, folder());
    ASSERT_EQ(found, 0) << libraries;
    for (const char* library : {"libsherpa-onnx-c-api.so", "libonnxruntime.so"}) {
        const std::string expected = std::string(library) + " => " + (at("bin") / "../lib/nolvane" / library).string();
        EXPECT_NE(libraries.find(expected), std::string::npos) << libraries;
    }
}

std::optional<std::string> window_class(WindowId window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    std::optional<std::string> name;
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
        name = hint.res_class ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    XCloseDisplay(display);
    return name;
}

TEST_F(Installed, TheInstalledProgramStartsAndItsWindowHasTheEntrysClass) {
    if (!has_service("x11") || !has_service("dbus")) {
        GTEST_SKIP() << "needs an X display and a session bus: run it under scripts/with-services";
    }
    AppHome home;
    AppProcess app(at("bin/nolvane"), {}, home.environment());
    std::optional<WindowId> main;
    ASSERT_TRUE(eventually([&] { return (main = find_window(app.pid(), "main")) && viewable(*main); }, 30s))
        << app.error_output() << home.log_text();
    // Desktops match the window to its entry, and so to its name and icon, by this class.
    EXPECT_EQ(window_class(*main), entry_keys(at("share/applications/" + entry_name()))["StartupWMClass"]);
}

}  // namespace
}  // namespace nv::app::testing
