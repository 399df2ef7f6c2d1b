#include <gtest/gtest.h>

#include <string>

#include "desktop_testing.hpp"
#include "nv/os/process_linux.hpp"

namespace nv::os {
namespace {

TEST(LinuxProcessRunner, RunsProgramsFromArgumentListsWithoutAShell) {
    auto processes = linux_process_runner();
    // printf repeats its format for each argument left over, so every argument returns closed by a
    // bar. A shell would have expanded $HOME and run id.
    EXPECT_EQ(processes->output("printf", {"%s|", "a b", "$HOME", "*;true", "`id`"}).value_or("?"),
              "a b|$HOME|*;true|`id`|");
    EXPECT_EQ(processes->output("sh", {"-c", "echo out; echo err >&2"}).value_or("?"), "out\n");
    // A program's own failure is a result, not an error: the code 3 comes back as the value.
    EXPECT_EQ(processes->run("sh", {"-c", "exit 3"}).value_or(-1), 3);
    EXPECT_EQ(processes->output("nv-no-such-program", {}).error(),
              "cannot run nv-no-such-program: No such file or directory");
    EXPECT_EQ(processes->run("nv-no-such-program", {}).error(),
              "cannot run nv-no-such-program: No such file or directory");
    EXPECT_EQ(processes->spawn("nv-no-such-program", {}).error(),
              "cannot run nv-no-such-program: No such file or directory");
    // Programs are what they are named: no name is translated.
    EXPECT_EQ(processes->output("sw_vers", {"-productVersion"}).error(),
              "cannot run sw_vers: No such file or directory");
}

TEST(LinuxProcessRunner, SpawnedProgramsRunOnWithoutBeingWaitedFor) {
    testing::StandInPrograms programs({"open", "tccutil"});
    auto processes = linux_process_runner();
    ASSERT_TRUE(processes->spawn("open", {"https://example.org/?q=a b;c"}));
    EXPECT_EQ(programs.next_started(), "open https://example.org/?q=a b;c");
    EXPECT_EQ(processes->run("tccutil", {"reset", "ListenEvent"}).value_or(-1), 0);
    EXPECT_EQ(programs.next_started(), "tccutil reset ListenEvent");
}

}  // namespace
}  // namespace nv::os
