#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "nv/core/log.hpp"
#include "nv/os/accessibility_linux.hpp"
#include "nv/os/process_linux.hpp"
#include "nv/platform/macos.hpp"
#include "nv/testing/testing.hpp"

namespace nv::os {
namespace {

TEST(LinuxProcessRunner, RunsProgramsFromArgumentListsWithoutAShell) {
    auto processes = linux_process_runner();
    EXPECT_EQ(processes->output("printf", {"%s|", "a b", "$HOME", "*;true", "`id`"}).value_or("?"),
              "a b|$HOME|*;true|`id`|");
    EXPECT_EQ(processes->output("sh", {"-c", "echo out; echo err >&2"}).value_or("?"), "out\n");
    EXPECT_EQ(processes->run("sh", {"-c", "exit 3"}).value_or(-1), 3);
    EXPECT_EQ(processes->output("nv-no-such-program", {}).error(),
              "cannot run nv-no-such-program: No such file or directory");
    EXPECT_EQ(processes->run("nv-no-such-program", {}).error(),
              "cannot run nv-no-such-program: No such file or directory");
    EXPECT_EQ(processes->spawn("nv-no-such-program", {}).error(),
              "cannot run nv-no-such-program: No such file or directory");
    EXPECT_EQ(processes->output("sw_vers", {"-productVersion"}).error(),
              "cannot run sw_vers: it does not exist on Linux");
}

// Stand-ins for the desktop's programs on PATH; each reports how it was started through a pipe
// that the test reads, so that programs nobody waits for can be seen too.
class DesktopPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        pipe_ = folder_ / "started";
        ASSERT_EQ(mkfifo(pipe_.c_str(), 0600), 0);
        reader_ = open(pipe_.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader_, 0);
        // Keeps the pipe open for writing, so that a read finds it empty rather than closed.
        keeper_ = open(pipe_.c_str(), O_WRONLY);
        for (const char* name : {"xdg-open", "gnome-control-center", "systemsettings", "tccutil"}) {
            const auto script = folder_ / name;
            nv::testing::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$(basename \"$0\") $*\" > '" +
                                                pipe_.string() + "'\n");
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        }
        const char* path = std::getenv("PATH");
        old_path_ = path ? path : "";
        setenv("PATH", (folder_.path().string() + ":" + old_path_).c_str(), 1);
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        if (desktop) old_desktop_ = desktop;
    }

    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        if (old_desktop_) {
            setenv("XDG_CURRENT_DESKTOP", old_desktop_->c_str(), 1);
        } else {
            unsetenv("XDG_CURRENT_DESKTOP");
        }
        if (reader_ >= 0) close(reader_);
        if (keeper_ >= 0) close(keeper_);
    }

    // The next line a stand-in wrote, waiting a few seconds at most; empty when none came.
    std::string next_started(int timeout_ms = 5000) {
        std::string line;
        while (line.empty() || line.back() != '\n') {
            pollfd fd{reader_, POLLIN, 0};
            if (poll(&fd, 1, timeout_ms) <= 0) return line;
            char c = 0;
            if (read(reader_, &c, 1) == 1) line += c;
        }
        line.pop_back();
        return line;
    }

    nv::testing::TempDir folder_;
    std::filesystem::path pipe_;
    int reader_ = -1;
    int keeper_ = -1;
    std::string old_path_;
    std::optional<std::string> old_desktop_;
};

TEST_F(DesktopPrograms, OpenIsXdgOpen) {
    auto processes = linux_process_runner();
    ASSERT_TRUE(processes->spawn("open", {"https://example.org/?q=a b;c"}));
    EXPECT_EQ(next_started(), "xdg-open https://example.org/?q=a b;c");
}

TEST_F(DesktopPrograms, PrivacyPanesOpenTheDesktopsSettingsWhereItHasThem) {
    auto processes = linux_process_runner();
    core::LogCapture logs;
    setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
    platform::macos::open_settings(platform::macos::PrivacyPane::Microphone, *processes);
    EXPECT_EQ(next_started(), "gnome-control-center sound");
    setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    platform::macos::open_settings(platform::macos::PrivacyPane::Microphone, *processes);
    EXPECT_EQ(next_started(), "systemsettings kcm_pulseaudio");

    platform::macos::open_settings(platform::macos::PrivacyPane::InputMonitoring, *processes);
    platform::macos::open_settings(platform::macos::PrivacyPane::Accessibility, *processes);
    const auto nothing = logs.find("nothing to allow on Linux");
    ASSERT_EQ(nothing.size(), 2u);
    EXPECT_EQ(*nothing[0].field("pane"), "Privacy_ListenEvent");
    EXPECT_EQ(*nothing[1].field("pane"), "Privacy_Accessibility");

    setenv("XDG_CURRENT_DESKTOP", "XFCE", 1);
    platform::macos::open_settings(platform::macos::PrivacyPane::Microphone, *processes);
    ASSERT_EQ(logs.count("no sound settings to open on this desktop"), 1u);
    EXPECT_EQ(next_started(200), "");
}

TEST_F(DesktopPrograms, GrantResetsDoNothingAndSaySo) {
    auto processes = linux_process_runner();
    core::LogCapture logs;
    EXPECT_EQ(processes->run("tccutil", {"reset", "ListenEvent", "com.brellwick.nolvane"}).value_or(-1), 0);
    const auto said = logs.find("no privacy grants to reset on Linux");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(*said[0].field("args"), "reset ListenEvent com.brellwick.nolvane");

    // Everything is in force on Linux: the start-up check resets nothing.
    platform::macos::discard_stale_grants("com.brellwick.nolvane", *linux_accessibility(), *processes);
    EXPECT_EQ(logs.count("no privacy grants to reset on Linux"), 1u);
    EXPECT_EQ(next_started(200), "");
}

}  // namespace
}  // namespace nv::os
