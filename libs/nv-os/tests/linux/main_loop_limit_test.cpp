#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>

#include "desktop_testing.hpp"

namespace nv::os::testing {
namespace {

using namespace std::chrono_literals;

// Runs the default main context until `done` holds or two seconds pass.
template <typename Done>
void iterate_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
}

TEST(MainLoopLimit, RunsOnceWhenTheTimePasses) {
    int runs = 0;
    MainLoopLimit limit(10ms, [&] { ++runs; });
    EXPECT_FALSE(limit.expired());
    iterate_until([&] { return runs > 0; });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(limit.expired());
}

// A limit that goes before its time leaves nothing behind that could run later, on what the test
// has destroyed since.
TEST(MainLoopLimit, GoneBeforeItsTimeNeverRuns) {
    int runs = 0;
    { MainLoopLimit limit(10ms, [&] { ++runs; }); }
    bool later = false;
    MainLoopLimit witness(50ms, [&] { later = true; });
    iterate_until([&] { return later; });
    EXPECT_TRUE(later);
    EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace nv::os::testing
