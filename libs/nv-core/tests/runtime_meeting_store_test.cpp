/*
 * Runs meetings through the worker into a store database in a temporary directory and reads them
 * back through the store. The first test follows two overlapping recordings through labelling,
 * echo removal and time order; the second shows that a failed start leaves no meeting behind. The
 * store is shared with the worker's sink, so the test can read what the worker wrote.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "nv/store/store.hpp"
#include "nv/testing/testing.hpp"
#include "runtime_rig.hpp"

namespace nv::core {
namespace {

using namespace worker_rig;

TEST(MeetingRuntimeWithStore, AMeetingIsStoredWithLabelledPhrasesInTimeOrder) {
    const ::nv::testing::TempDir dir;
    auto opened = store::Store::open(dir / "nolvane.db");
    ASSERT_TRUE(opened) << opened.error().display();
    const std::shared_ptr<store::Store> db = *opened;

    Rig rig(with([](Settings& s) { s.boost_quiet_speech = false; }),
            Options{.computer_audio = true, .speakers = true,
                    .meeting_sink = std::make_unique<store::StoreMeetings>(db)});
    // Answers are keyed by clip length in samples, so each phrase has a length of its own that
    // picks its text.
    rig.script.answers.emplace(4000, said("Hello everyone."));
    rig.script.answers.emplace(16000, said("We ship on Friday."));
    rig.script.answers.emplace(6400, said("Morning."));
    rig.script.answers.emplace(12000, said("we ship Friday"));  // the loudspeaker, heard again
    rig.script.answers.emplace(8000, said("Sounds good to me."));
    // Clips of 16000 samples belong to voice 0, shown as Speaker 1; the other lengths give no
    // voice, so the first phrase is labelled Others.
    rig.script.voices = {{16000, 0}};

    const auto id = rig.start_meeting("  Weekly sync ");
    ASSERT_TRUE(id) << id.error().display();
    // At 16 samples a millisecond the other side speaks at 0 and 1000 ms, and the microphone hears
    // speech at 500, 1500 and 2500 ms. The phrase at 1500 repeats the one from 1000 and is
    // dropped.
    rig.script.computer.recorded = speech(4000) + silence(12000) + speech(16000) + silence(8000);
    rig.script.capture.recorded =
        silence(8000) + speech(6400) + silence(9600) + speech(12000) + silence(4000) + speech(8000) + silence(8000);
    // The first step recognises the phrases, the second lets the microphone's 1.5 s echo wait run
    // out.
    rig.advance(250ms);
    rig.advance(1500ms);
    rig.stop_meeting();

    // The other side is stored first, the microphone after its echo check; reading sorts by time.
    const auto segments = db->meeting_segments(*id);
    ASSERT_TRUE(segments);
    EXPECT_EQ(*segments, (std::vector<store::MeetingSegment>{{0, "Others", "Hello everyone."},
                                                             {500, "You", "Morning."},
                                                             {1000, "Speaker 1", "We ship on Friday."},
                                                             {2500, "You", "Sounds good to me."}}));
    const auto meeting = db->meeting(*id);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->title, "Weekly sync");
    EXPECT_EQ(meeting->status, store::MeetingStatus::Done);
    // 250 + 1500 ms on the clock; the 3500 ms of scripted microphone audio do not count.
    EXPECT_EQ(meeting->duration_ms, 1750u);
    EXPECT_EQ(meeting->segments, 4u);
    EXPECT_EQ(rig.take().back(), to_json(event::State{DictationState::Idle}));
}

// Each start that fails for want of a microphone used to leave one empty meeting in the list.
TEST(MeetingRuntimeWithStore, AStartWithoutAMicrophoneStoresNoMeeting) {
    const ::nv::testing::TempDir dir;
    auto opened = store::Store::open(dir / "nolvane.db");
    ASSERT_TRUE(opened) << opened.error().display();
    const std::shared_ptr<store::Store> db = *opened;

    Rig rig({}, Options{.meeting_sink = std::make_unique<store::StoreMeetings>(db)});
    rig.script.capture.start_error = CoreError::audio("no microphone found");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto id = rig.start_meeting("Call");
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().display(), "microphone problem: no microphone found");
    }
    const auto meetings = db->meetings();
    ASSERT_TRUE(meetings) << meetings.error().display();
    EXPECT_TRUE(meetings->empty()) << meetings->size() << " empty meetings were stored";
}

}  // namespace
}  // namespace nv::core
