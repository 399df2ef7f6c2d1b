#include <gtest/gtest.h>

#include <chrono>

#include "nv/core/clock.hpp"
#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"

namespace nv::core {
namespace {

using namespace std::chrono_literals;

TEST(Log, CaptureSeesStructuredRecords) {
    LogCapture capture;
    log(Level::Info, "nv_core::runtime", "dictation finished",
        {{"chars", std::uint64_t{12}}, {"latency_ms", 840}, {"outcome", "Pasted"}, {"ok", true}});
    log(Level::Trace, "nv_core::runtime", "tick");
    const auto records = capture.find("dictation finished");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "nv_core::runtime");
    EXPECT_EQ(records[0].level, Level::Info);
    EXPECT_EQ(*records[0].field("chars"), "12");
    EXPECT_EQ(*records[0].field("ok"), "true");
    EXPECT_EQ(records[0].field("missing"), nullptr);
    EXPECT_EQ(capture.count("tick"), 1u);  // captures see every level
}

TEST(Thread, NamedThreadsKeepTheirFullNameAndLogWhatEscapes) {
    LogCapture capture;
    std::string seen;
    auto worker = spawn_thread("nv-a-very-long-thread-name", [&] {
        seen = current_thread_name();
        throw std::runtime_error("boom");
    });
    ASSERT_TRUE(worker);
    worker->join();
    EXPECT_EQ(seen, "nv-a-very-long-thread-name");
    const auto records = capture.find("thread ended by an exception");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(*records[0].field("thread"), "nv-a-very-long-thread-name");
    EXPECT_EQ(*records[0].field("error"), "boom");
}

TEST(ManualClock, SleepsMoveTimeAndAreRecorded) {
    ManualClock clock;
    const auto start = clock.now();
    clock.sleep_for(250ms);
    clock.advance(1s);
    clock.sleep_for(2ms);
    EXPECT_EQ(clock.now() - start, 1252ms);
    EXPECT_EQ(clock.sleeps(), (std::vector<Clock::duration>{250ms, 2ms}));
}

}  // namespace
}  // namespace nv::core
