/*
 * Exercises bounded and unbounded channels from both ends: filling, draining, closing, timing out
 * and running under contention. A channel closes when its last sender or its receiver is
 * destroyed, so the tests move an end into a short inner scope to close it at a known point.
 * ManualClock replaces real time where a wait must not run out by itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "nv/core/channel.hpp"

namespace nv::core {
namespace {

using namespace std::chrono_literals;

TEST(Channel, BoundedTrySendReportsFullAndClosed) {
    auto [tx, rx] = bounded<int>(2);
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_TRUE(tx.try_send(2));
    const auto full = tx.try_send(3);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), SendError::Full);
    EXPECT_EQ(*rx.recv(), 1);
    EXPECT_TRUE(tx.try_send(3));
    {
        // At this point 2 and 3 fill both slots, yet the next send reports Disconnected: a lost
        // receiver counts before a full queue.
        auto gone = std::move(rx);
    }
    const auto closed = tx.try_send(4);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), SendError::Disconnected);
}

TEST(Channel, ClosesForReceiversWhenTheLastSenderGoesAfterDraining) {
    auto [tx, rx] = unbounded<std::string>();
    {
        Sender<std::string> second = tx;
        EXPECT_TRUE(second.try_send("a"));
    }
    EXPECT_TRUE(tx.try_send("b"));
    { auto last = std::move(tx); }
    EXPECT_EQ(*rx.recv(), "a");
    EXPECT_EQ(*rx.try_recv(), "b");
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
    // An hour's limit would hang the test if a closed channel did not end the wait at once.
    EXPECT_EQ(rx.recv_timeout(1h).error(), RecvError::Disconnected);
}

TEST(Channel, TimeoutsFollowTheInjectedClock) {
    ManualClock clock;
    auto [tx, rx] = unbounded<int>();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);

    std::atomic<bool> returned{false};
    RecvResult<int> result = fail(RecvError::Empty);
    std::thread waiter([&, &rx = rx] {
        result = rx.recv_timeout(50ms, clock);
        returned = true;
    });
    // The waiter waits again and again as real time passes; the manual clock does not move.
    while (clock.waits() < 3) std::this_thread::yield();
    EXPECT_FALSE(returned);
    clock.advance(50ms);
    waiter.join();
    EXPECT_EQ(result.error(), RecvError::Timeout);

    EXPECT_TRUE(tx.try_send(5));
    EXPECT_EQ(*rx.recv_deadline(clock.now(), clock), 5);  // a queued value is taken even past the deadline
}

TEST(Channel, ManyProducersOneConsumerUnderContention) {
    constexpr int kProducers = 8;
    constexpr int kEach = 5000;
    auto [tx, rx] = bounded<int>(16);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, tx = tx] {
            // Values are unique across producers: producer 2 sends 10000 to 14999, and 10005 /
            // 5000 gives 2 again on the receiving side.
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send(p * kEach + i));
        });
    }
    { auto drop = std::move(tx); }
    std::vector<int> last_seen(kProducers, -1);
    std::set<int> seen;
    // recv fails once the queue is empty and the last sender is gone. If the original tx were
    // still alive, this loop would wait forever after the last value.
    while (auto value = rx.recv()) {
        const int producer = *value / kEach;
        EXPECT_GT(*value, last_seen[producer]);  // each producer's values stay in order
        last_seen[producer] = *value;
        seen.insert(*value);
    }
    // Joining before the loop would deadlock, as producers block once 16 values are queued.
    for (auto& t : producers) t.join();
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProducers * kEach));
}

TEST(Channel, BlockedSendWakesWhenTheReceiverGoes) {
    auto [tx, rx] = bounded<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    std::thread sender([tx = tx]() mutable { EXPECT_FALSE(tx.send(2)); });
    // The pause lets the send block on the full slot first; if the send comes later, it still
    // fails, on a closed channel.
    std::this_thread::sleep_for(10ms);
    { auto gone = std::move(rx); }
    sender.join();
}

}  // namespace
}  // namespace nv::core
