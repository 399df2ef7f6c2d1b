/*
 * Launches several SingleInstances within one test process, meeting in a temporary folder.
 * SingleInstance::acquire has three outcomes that the tests keep apart: an error, an instance that
 * holds the lock, or an empty pointer once the launch has been handed over to the holder. So the
 * result is checked first and the pointer inside it second.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "nv/os/single_instance.hpp"
#include "nv/testing/testing.hpp"

namespace nv::os {
namespace {

using namespace std::chrono_literals;

// acquire refuses a folder that others may write in, so the mode is set before the first launch;
// later launches in the same test pass dir.path() and rely on it.
std::filesystem::path private_folder(const testing::TempDir& dir) {
    ::chmod(dir.path().c_str(), 0700);
    return dir.path();
}

TEST(SingleInstance, ALaterLaunchHandsOverAndTheFirstHearsOfIt) {
    testing::TempDir dir;
    auto first = SingleInstance::acquire(private_folder(dir), "app");
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(*first);

    // A launch before anyone listens is remembered.
    auto early = SingleInstance::acquire(dir.path(), "app");
    ASSERT_TRUE(early) << early.error().message;
    EXPECT_FALSE(*early) << "handed over";
    std::atomic<int> launches{0};
    (*first)->on_launch([&] { ++launches; });
    EXPECT_EQ(launches, 1);

    auto later = SingleInstance::acquire(dir.path(), "app");
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_FALSE(*later);
    // The callback may run after acquire has returned, so the count is polled, for at most 5 s.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (launches < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(launches, 2);
}

TEST(SingleInstance, TheNextLaunchRunsOnceTheFirstHasEnded) {
    testing::TempDir dir;
    {
        auto first = SingleInstance::acquire(private_folder(dir), "app");
        ASSERT_TRUE(first && *first);
    }
    auto next = SingleInstance::acquire(dir.path(), "app");
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_TRUE(*next) << "the lock was released with the first instance";
}

TEST(SingleInstance, RefusesAFolderOthersMayWriteIn) {
    testing::TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    const auto shared = SingleInstance::acquire(dir.path(), "app");
    ASSERT_FALSE(shared);
    EXPECT_NE(shared.error().message.find("not a private folder"), std::string::npos) << shared.error().message;
    EXPECT_FALSE(shared.error().unanswered);
}

// An instance that holds the lock but does not answer (hung, or stopped in a debugger) is named
// by the process id it wrote, and the later launch is told not to run beside it.
TEST(SingleInstance, AnInstanceThatDoesNotAnswerIsNamedByItsProcessId) {
    testing::TempDir dir;
    auto first = SingleInstance::acquire(private_folder(dir), "app");
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(testing::read_file(dir / "app.lock"), std::to_string(::getpid()) + "\n");

    // A holder of the lock that never listens.
    first->reset();
    // Opened without O_CREAT: the file has to outlive the instance that was just reset.
    const int held = ::open((dir / "app.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // flock binds the lock to this open file description, so another open of the file finds it
    // taken even within the same process.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::pwrite(held, "4242\n", 5, 0), 5);
    // The short timeout bounds the wait for an answer that never comes. The descriptor is closed
    // before the assertions, which may return early.
    const auto later = SingleInstance::acquire(dir.path(), "app", 100ms);
    ::close(held);
    ASSERT_FALSE(later);
    EXPECT_TRUE(later.error().unanswered);
    EXPECT_EQ(later.error().pid, 4242);
    EXPECT_EQ(later.error().message, "another instance is running but does not answer");
}

}  // namespace
}  // namespace nv::os
