/*
 * Checks logging, its filter, named threads and the manual clock. A LogCapture collects records
 * from other threads as well as its own and can run a callback during delivery, which lets a test
 * stop a logging thread at a chosen point. The filter is tested as a plain decision from
 * directives, level and target, without logging anything.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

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
    // field returns a pointer, null when the record has no such field, so test it before
    // dereferencing where absence is possible.
    EXPECT_EQ(records[0].field("missing"), nullptr);
    EXPECT_EQ(capture.count("tick"), 1u);  // captures see every level
}

TEST(Log, ARecordInFlightNeverReachesACaptureDestroyedMeanwhile) {
    // The first capture holds the logging thread in the middle of its delivery, after the log
    // took its list of captures; the second capture is destroyed in that window.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    LogCapture holder([&](const LogRecord& record) {
        if (record.message != "in flight") return;
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    std::atomic<bool> destroyed{false};
    std::atomic<int> late{0};
    // Kept in an optional, whose storage outlives the capture, so that a delivery to the
    // destroyed capture shows as a late record instead of a write to freed memory.
    std::optional<LogCapture> doomed(std::in_place, [&](const LogRecord&) {
        if (destroyed) ++late;
    });
    std::thread writer([] { log(Level::Info, "nv_core::runtime", "in flight"); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    // This must return while the writer is still held in the first capture. If destroying a
    // capture waited for that delivery, the release below would never be reached.
    doomed.reset();
    // Set after reset returns, so a delivery counted as late is one made to a capture already
    // gone.
    destroyed = true;
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    writer.join();
    EXPECT_EQ(late, 0);
    EXPECT_EQ(holder.count("in flight"), 1u);
}

TEST(LogFilter, DirectivesDecideByTheMostSpecificTarget) {
    struct Case {
        const char* directives;
        Level level;
        const char* target;
        bool enabled;
    };
    // The longest matching target decides, and a target matches whole path parts: nolvane_lib
    // covers nolvane_lib::bootstrap but not nolvane_libx. A target without a level lets even trace
    // through, and with no general level other targets stay off.
    const Case cases[] = {
        {"info", Level::Info, "nolvane_lib", true},
        {"info", Level::Debug, "nolvane_lib", false},
        {"DEBUG", Level::Debug, "nv_core::runtime", true},
        {"warn,nolvane_lib=debug", Level::Debug, "nolvane_lib::bootstrap", true},
        {"warn,nolvane_lib=debug", Level::Info, "nv_core::runtime", false},
        {"warn,nolvane_lib=debug", Level::Debug, "nolvane_libx", false},
        {"nolvane_lib::bootstrap", Level::Trace, "nolvane_lib::bootstrap", true},
        {"nolvane_lib::bootstrap", Level::Error, "nolvane_lib::logging", false},
        {"trace,nolvane_lib=off", Level::Error, "nolvane_lib::bridge", false},
        {"nolvane_lib=error,nolvane_lib::bridge=trace", Level::Trace, "nolvane_lib::bridge", true},
        {"off", Level::Error, "nolvane_lib", false},
    };
    for (const Case& c : cases) {
        const auto filter = LogFilter::parse(c.directives);
        ASSERT_TRUE(filter) << c.directives;
        EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.directives << " " << c.target;
    }
    for (const char* bad : {"debug=", "nolvane_lib=loud", "a b", "=info", "nolvane_lib=debug,?"}) {
        EXPECT_FALSE(LogFilter::parse(bad)) << bad;
    }
    // The most detailed level among the directives, here debug over warn; off leaves none, so the
    // result is empty.
    EXPECT_EQ(LogFilter::parse("warn,nolvane_lib=debug")->max_level(), Level::Debug);
    EXPECT_FALSE(LogFilter::parse("off")->max_level());
}

TEST(Thread, NamedThreadsKeepTheirFullNameAndLogWhatEscapes) {
    LogCapture capture;
    std::string seen;
    // The name has 26 characters, beyond the 15 that Linux keeps for a thread, so there
    // current_thread_name cannot rely on the system's copy.
    auto worker = spawn_thread("nv-a-very-long-thread-name", [&] {
        seen = current_thread_name();
        // An exception leaving a std::thread's function ends the process, so it has to be caught
        // and logged inside the thread.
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
    // 250 + 1000 + 2 = 1252 ms: sleeping moves the clock as advance does, but only the two sleeps
    // are recorded.
    EXPECT_EQ(clock.now() - start, 1252ms);
    EXPECT_EQ(clock.sleeps(), (std::vector<Clock::duration>{250ms, 2ms}));
}

}  // namespace
}  // namespace nv::core
