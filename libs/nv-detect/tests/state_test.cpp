/*
 * Plays timelines of polls through a fresh watcher and compares each answer with the expected
 * text. Helpers build a timeline from regular polls, join pieces and mark the polls that must
 * report a change; the others must report nothing. The watcher keeps its state from one poll to
 * the next, so the order of the polls matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "nv/detect/state.hpp"

namespace nv::detect {
namespace {

using namespace std::chrono_literals;

// One poll at a time in milliseconds: the application seen ("" for none) and what the
// watcher must report: "" nothing, "Started X" or "Ended".
struct Poll {
    int at_ms;
    std::string app;
    std::string expected;
};

std::string describe(const std::optional<CallChange>& change) {
    if (!change) return "";
    if (const auto* started = std::get_if<Started>(&*change)) return "Started " + started->app;
    return "Ended";
}

// Polls every 2 s from `from` to `to` seconds inclusive, all with the same app.
std::vector<Poll> every_two_seconds(int from, int to, const std::string& app) {
    std::vector<Poll> polls;
    for (int s = from; s <= to; s += 2) polls.push_back({s * 1000, app, ""});
    return polls;
}

void run_timeline(const char* name, std::vector<Poll> polls) {
    SCOPED_TRACE(name);
    Watcher watcher;
    const core::Clock::time_point origin = core::Clock::time_point{} + 1h;
    for (const auto& poll : polls) {
        const auto change = watcher.observe(origin + std::chrono::milliseconds(poll.at_ms),
                                            poll.app.empty() ? std::nullopt : std::optional(poll.app));
        EXPECT_EQ(describe(change), poll.expected) << "at " << poll.at_ms << " ms";
    }
}

// Sets the expectation of the poll at `at_ms`.
std::vector<Poll> expect(std::vector<Poll> polls, int at_ms, const std::string& expected) {
    for (auto& poll : polls) {
        if (poll.at_ms == at_ms) poll.expected = expected;
    }
    return polls;
}

std::vector<Poll> join(std::vector<Poll> a, const std::vector<Poll>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Watcher, FollowsTheTimelines) {
    // Polls fall on even seconds: 4 s is too early, so 6 s is the first at or past 5 s.
    run_timeline("present from 0 s starts at 6 s", expect(every_two_seconds(0, 10, "Zoom"), 6000, "Started Zoom"));
    run_timeline("polled at 0 and 5 s it starts at 5 s", {{0, "Zoom", ""}, {5000, "Zoom", "Started Zoom"}});
    run_timeline("4.9 s is 4 s", {{0, "Zoom", ""}, {4900, "Zoom", ""}, {5000, "Zoom", "Started Zoom"}});
    // The empty poll at 4 s clears the count; it runs again from 6 s, has 4 s at 10 s and 6 s at
    // 12 s.
    run_timeline("a gap restarts the start count",
                 expect(join({{0, "Zoom", ""}, {2000, "Zoom", ""}, {4000, "", ""}}, every_two_seconds(6, 14, "Zoom")),
                        12000, "Started Zoom"));
    // The change from A to B does not restart the count, which still runs from 0 s.
    run_timeline("the name seen when the threshold is reached",
                 {{0, "A", ""}, {2000, "B", ""}, {4000, "B", ""}, {6000, "B", "Started B"}});
    run_timeline("absent from 10 s ends at 30 s",
                 expect(expect(join(every_two_seconds(0, 8, "Zoom"), every_two_seconds(10, 40, "")), 6000,
                               "Started Zoom"),
                        30000, "Ended"));
    // The polls from 10 to 26 s make only 16 s of absence. After the sighting the count runs from
    // 30 s and reaches 20 s at 50 s.
    run_timeline("one sighting at 28 s restarts the end count",
                 expect(expect(join(join(every_two_seconds(0, 8, "Zoom"), every_two_seconds(10, 26, "")),
                                    join({{28000, "Zoom", ""}}, every_two_seconds(30, 50, ""))),
                               6000, "Started Zoom"),
                        50000, "Ended"));
    run_timeline("a change of application during a call is taken over silently",
                 {{0, "A", ""}, {5000, "A", "Started A"}, {7000, "B", ""}, {9000, "", ""}, {29000, "", "Ended"},
                  {30000, "B", ""}, {35000, "B", "Started B"}});
    run_timeline("nothing forever reports nothing", every_two_seconds(0, 600, ""));
    // The poll at 2 s neither reports nor moves the start of the count, which stays at 10 s: 14 s
    // gives 4 s, 15 s gives 5 s.
    run_timeline("a time before the first sighting counts as too early",
                 {{10000, "Zoom", ""}, {2000, "Zoom", ""}, {14000, "Zoom", ""}, {15000, "Zoom", "Started Zoom"}});
}

}  // namespace
}  // namespace nv::detect
