/*
 * Exercises the simulated keyboard: events are injected or posted through taps, and the tests
 * check who saw them, in what order, and what was finally delivered. RunningTap supplies taps that
 * live on their own threads; other tests attach a tap to the test thread or leave it unattached to
 * check its bookkeeping.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "nv/os/sim/keyboard.hpp"

namespace nv::os::sim {
namespace {

KeyEvent event_of(EventType type, std::int64_t keycode = 0) {
    KeyEvent event;
    event.type = type;
    event.keycode = keycode;
    return event;
}

// A tap running on a thread of its own, as a hotkey runs it.
class RunningTap {
public:
    RunningTap(SimKeyboard& keyboard, std::uint64_t mask, TapCallback callback) {
        // The promise carries the run loop from the new thread back to this one. It is fulfilled
        // only after the tap is enabled, so once the constructor returns, a test can inject
        // without racing the setup.
        std::promise<std::shared_ptr<RunLoop>> attached;
        auto loop_future = attached.get_future();
        thread_ = std::thread([&keyboard, mask, callback = std::move(callback), attached = std::move(attached)]() mutable {
            auto tap = keyboard.create_tap(mask, std::move(callback));
            auto loop = tap->attach_to_current_thread();
            tap->enable(true);
            attached.set_value(loop);
            loop->run();
        });
        loop_ = loop_future.get();
    }
    ~RunningTap() {
        // The loop has to be stopped before the join, or run would keep the thread alive and the
        // join would wait forever. The thread uses keyboard by reference, so the keyboard must
        // outlive this object.
        loop_->stop();
        thread_.join();
    }

private:
    std::thread thread_;
    std::shared_ptr<RunLoop> loop_;
};

TEST(SimKeyboard, TapsSeeTheirTypesOnTheirOwnThreadNewestFirst) {
    SimKeyboard keyboard;
    std::vector<std::string> seen;  // written only on the tap threads, one event at a time
    const auto test_thread = std::this_thread::get_id();
    RunningTap keys(keyboard, event_mask_bit(EventType::KeyDown) | event_mask_bit(EventType::KeyUp),
                    [&](const KeyEvent& event) {
                        EXPECT_NE(std::this_thread::get_id(), test_thread);
                        seen.push_back("keys " + std::to_string(static_cast<std::uint32_t>(event.type)));
                        return event.keycode == 49 ? TapAction::Drop : TapAction::Pass;
                    });
    RunningTap flags(keyboard, event_mask_bit(EventType::FlagsChanged), [&](const KeyEvent& event) {
        seen.push_back("flags " + std::to_string(static_cast<std::uint32_t>(event.type)));
        return TapAction::Pass;
    });

    EXPECT_TRUE(keyboard.inject(event_of(EventType::KeyDown, 0)));
    EXPECT_FALSE(keyboard.inject(event_of(EventType::KeyDown, 49)));
    EXPECT_TRUE(keyboard.inject(event_of(EventType::FlagsChanged)));
    EXPECT_TRUE(keyboard.inject(event_of(EventType::TapDisabledByTimeout)));
    // The first two events are key downs that only keys asked for; the second, keycode 49, is seen
    // but dropped. FlagsChanged reaches only flags. The timeout event is in neither mask yet
    // reaches both, with flags first because it was created later.
    EXPECT_EQ(seen, (std::vector<std::string>{"keys 10", "keys 10", "flags 12", "flags 4294967294",
                                              "keys 4294967294"}));
    EXPECT_EQ(keyboard.delivered(), (std::vector{event_of(EventType::KeyDown, 0), event_of(EventType::FlagsChanged),
                                                 event_of(EventType::TapDisabledByTimeout)}));
}

TEST(SimKeyboard, ADisabledOrStoppedTapSeesNothing) {
    SimKeyboard keyboard;
    int calls = 0;
    // The mask has all bits set and the callback drops, so an inject that returns true already
    // shows the tap was passed by.
    auto tap = keyboard.create_tap(~std::uint64_t{0}, [&](const KeyEvent&) {
        ++calls;
        return TapAction::Drop;
    });
    auto loop = tap->attach_to_current_thread();
    ASSERT_TRUE(loop);
    EXPECT_TRUE(keyboard.inject(event_of(EventType::KeyDown)));  // not enabled yet
    tap->enable(true);
    loop->stop();
    loop->run();  // stopped before it ran: returns at once
    EXPECT_TRUE(keyboard.inject(event_of(EventType::KeyDown)));
    EXPECT_EQ(calls, 0);
    // Releasing the last handle takes the tap off the keyboard's list.
    tap.reset();
    EXPECT_TRUE(keyboard.taps().empty());
}

TEST(SimKeyboard, SourcesPostThroughTheTapsAndCanBeRefused) {
    SimKeyboard keyboard;
    keyboard.refuse_sources(1);
    EXPECT_EQ(keyboard.create_source(), nullptr);
    auto source = keyboard.create_source();
    ASSERT_TRUE(source);

    RunningTap dropper(keyboard, event_mask_bit(EventType::KeyUp), [](const KeyEvent&) { return TapAction::Drop; });
    // Allows two more key events, so the third creation below yields nullopt.
    keyboard.limit_key_events(2);
    auto down = source->create_key_event(9, true);
    auto up = source->create_key_event(9, false);
    ASSERT_TRUE(down && up);
    EXPECT_EQ(source->create_key_event(9, true), std::nullopt);
    down->user_data = 7;
    source->post(*down);
    source->post(*up);
    // posted() holds both events, as it records what sources sent; delivered() lacks the key up,
    // which the tap dropped.
    EXPECT_EQ(keyboard.posted(), (std::vector{*down, *up}));
    EXPECT_EQ(keyboard.delivered(), std::vector{*down});
}

TEST(SimKeyboard, TapsKeepTheirDroppableKeysUnlessAnotherProgramHoldsThem) {
    SimKeyboard keyboard;
    auto tap = keyboard.create_tap(event_mask_bit(EventType::KeyDown), [](const KeyEvent&) { return TapAction::Pass; });
    const std::vector<KeyCombination> space{{49, 0xC0000}};
    EXPECT_EQ(tap->set_droppable_keys(space), std::nullopt);
    EXPECT_EQ(keyboard.taps()[0].droppable, space);

    keyboard.hold_keys_elsewhere("taken");
    EXPECT_EQ(tap->set_droppable_keys({{0, 0}}), "taken");
    // A refused request leaves the tap with no droppable keys, not with the set accepted earlier.
    EXPECT_TRUE(keyboard.taps()[0].droppable.empty());
}

}  // namespace
}  // namespace nv::os::sim
