#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "nv/os/single_instance.hpp"
#include "nv/testing/testing.hpp"

namespace nv::os {
namespace {

using namespace std::chrono_literals;

std::filesystem::path private_folder(const testing::TempDir& dir) {
    ::chmod(dir.path().c_str(), 0700);
    return dir.path();
}

TEST(SingleInstance, ALaterLaunchHandsOverAndTheFirstHearsOfIt) {
    testing::TempDir dir;
    auto first = SingleInstance::acquire(private_folder(dir), "app");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);

    // A launch before anyone listens is remembered.
    auto early = SingleInstance::acquire(dir.path(), "app");
    ASSERT_TRUE(early) << early.error();
    EXPECT_FALSE(*early) << "handed over";
    std::atomic<int> launches{0};
    (*first)->on_launch([&] { ++launches; });
    EXPECT_EQ(launches, 1);

    auto later = SingleInstance::acquire(dir.path(), "app");
    ASSERT_TRUE(later) << later.error();
    EXPECT_FALSE(*later);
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
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(*next) << "the lock was released with the first instance";
}

TEST(SingleInstance, RefusesAFolderOthersMayWriteIn) {
    testing::TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    const auto shared = SingleInstance::acquire(dir.path(), "app");
    ASSERT_FALSE(shared);
    EXPECT_NE(shared.error().find("not a private folder"), std::string::npos) << shared.error();
}

}  // namespace
}  // namespace nv::os
