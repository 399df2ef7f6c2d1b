// Dictations and meetings while a model warms up: the rig holds every model load until the test
// lets it end, as a real model takes seconds to load.

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "runtime_rig.hpp"

namespace nv::core {
namespace {

using namespace worker_rig;

std::string done(std::uint64_t chars, std::uint64_t latency_ms) {
    return to_json(event::Done{chars, InsertOutcome::pasted(), latency_ms});
}

std::vector<std::string> model_ids(const std::vector<TranscribeOptions>& options) {
    std::vector<std::string> ids;
    for (const TranscribeOptions& o : options) ids.push_back(o.model_id);
    return ids;
}

TEST(DictationDuringAWarmUp, RecordsFromThePressAndIsRecognisedOnceTheModelIsReady) {
    Rig rig;
    rig.start_warm_up();
    rig.script.capture.recorded = speech(8000) + silence(8000);

    // The pill shows the recording at once and its level meanwhile; live passes wait.
    rig.hotkey(HotkeyEvent::Pressed);
    EXPECT_EQ(rig.take(), (Events{kRecording}));
    for (int i = 0; i < 10; ++i) rig.advance(50ms);
    EXPECT_EQ(rig.take(), Events(10, kLevel));
    EXPECT_TRUE(rig.script.capture.snapshots.empty());

    // Released while the model loads: the recording waits, whatever comes meanwhile.
    rig.script.capture.recorded = rig.script.capture.recorded + speech(4800) + silence(800);
    rig.hotkey(HotkeyEvent::Released);
    EXPECT_EQ(rig.take(), (Events{kTranscribing}));
    rig.settings(with([](Settings& s) {
        s.model_id = "tiny-en";
        s.cleanup.trailing_space = true;
    }));
    rig.hotkey(HotkeyEvent::Pressed);  // the next dictation: started once this one is done
    rig.advance(5s);
    EXPECT_EQ(rig.take(), Events{});
    EXPECT_TRUE(rig.script.clips.empty());
    EXPECT_TRUE(rig.script.inserted.empty());
    EXPECT_EQ(rig.script.capture.starts.size(), 1u);

    // One dictation of the whole recording, with the settings in force at its release.
    rig.end_load();
    EXPECT_EQ(rig.take(), (Events{kInserting, done(9, 5000), kIdle, kRecording, kLevel}));
    EXPECT_EQ(rig.script.inserted, (std::vector<std::string>{"word word"}));
    EXPECT_EQ(model_ids(rig.script.options), (std::vector<std::string>{Settings{}.model_id, Settings{}.model_id}));
    EXPECT_EQ(rig.script.history, (std::vector<HistoryEntry>{{"word word", 800, Settings{}.model_id}}));
    EXPECT_EQ(rig.script.capture.starts.size(), 2u);
    EXPECT_EQ(rig.engine.overlaps(), 0);

    // With the model ready, live passes run again.
    rig.advance(250ms);
    EXPECT_EQ(rig.script.capture.snapshots.size(), 1u);
}

TEST(DictationDuringAWarmUp, EscapeCancelsWhileRecordingAndWhileTheRecordingWaits) {
    struct Case {
        const char* name;
        bool released;
        Events events;
    };
    const Case cases[] = {
        {"while recording", false, {kRecording, kIdle}},
        {"while the released recording waits for the model", true, {kRecording, kTranscribing, kIdle}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.start_warm_up();
        rig.script.capture.recorded = speech(8000);
        rig.hotkey(HotkeyEvent::Pressed);
        if (c.released) rig.hotkey(HotkeyEvent::Released);
        rig.hotkey(HotkeyEvent::Cancel);
        EXPECT_EQ(rig.take(), c.events);
        EXPECT_EQ(rig.script.capture.stops, 1);

        rig.end_load();
        EXPECT_EQ(rig.take(), Events{});
        EXPECT_TRUE(rig.script.clips.empty());
        EXPECT_TRUE(rig.script.inserted.empty());

        // The next dictation works as usual.
        rig.script.capture.drained = 0;
        rig.hotkey(HotkeyEvent::Pressed);
        rig.hotkey(HotkeyEvent::Released);
        EXPECT_EQ(rig.script.inserted, (std::vector<std::string>{"word"}));
    }
}

TEST(DictationDuringAWarmUp, AFailedLoadIsOnlyLoggedAndTheDictationReportsTheEnginesOwnError) {
    Rig rig;
    rig.script.prepare_error = CoreError::model("corrupt file");
    rig.script.answers.emplace(8000, fail(CoreError::model("corrupt file")));
    rig.start_warm_up();
    rig.script.capture.recorded = speech(8000);
    rig.hotkey(HotkeyEvent::Pressed);
    rig.hotkey(HotkeyEvent::Released);
    EXPECT_EQ(rig.take(), (Events{kRecording, kTranscribing}));

    rig.end_load();
    EXPECT_EQ(rig.take(), (Events{R"({"type":"error","message":"speech model unavailable: corrupt file"})", kIdle}));
    const auto failed = rig.logs.find("model warm-up failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, Level::Warn);
    EXPECT_EQ(*failed[0].field("error"), "speech model unavailable: corrupt file");
    EXPECT_EQ(rig.logs.count("dictation failed"), 1u);
}

TEST(DictationDuringAWarmUp, AMeetingKeepsRecordingAndItsPhrasesAreRecognisedOnceTheModelIsReady) {
    Rig rig(with([](Settings& s) { s.boost_quiet_speech = false; }), Options{.meetings = true});
    rig.script.answers.emplace(8000, said("Good morning."));
    rig.script.answers.emplace(4800, said("Next point."));
    ASSERT_TRUE(rig.start_meeting("Standup"));
    rig.start_warm_up();

    // The audio is taken at every step but waits for the model.
    rig.script.capture.recorded = speech(8000) + silence(8000);
    rig.advance(250ms);
    rig.advance(250ms);
    EXPECT_EQ(rig.script.capture.drains, 2);
    EXPECT_TRUE(rig.script.clips.empty());

    rig.end_load();
    rig.advance(250ms);
    EXPECT_EQ(rig.script.clips.size(), 1u);

    // Stopped while another model loads: the end waits for it and keeps the last phrase.
    rig.start_warm_up();
    rig.script.capture.recorded = rig.script.capture.recorded + speech(4800);
    const auto seen = rig.clock.worker_blocks();
    ASSERT_TRUE(rig.handle->stop_meeting());
    rig.engine.release();
    rig.settle(seen);
    EXPECT_EQ(rig.script.segments, (std::vector<StoredSegment>{{1, 0, "You", "Good morning."},
                                                               {1, 1000, "You", "Next point."}}));
    EXPECT_EQ(rig.script.ended.size(), 1u);
    EXPECT_EQ(rig.engine.overlaps(), 0);
}

TEST(DictationDuringAWarmUp, WarmUpsRunInTurnAndShuttingDownCompletesTheWaitingDictation) {
    Rig rig;
    rig.script.capture.recorded = speech(8000);
    rig.settings(with([](Settings& s) { s.model_id = "first"; }));
    rig.start_warm_up();
    rig.settings(with([](Settings& s) { s.model_id = "second"; }));
    rig.start_warm_up();  // waits for the first
    rig.hotkey(HotkeyEvent::Pressed);
    rig.hotkey(HotkeyEvent::Released);

    // The waiting dictation goes before the next load.
    rig.end_load();
    EXPECT_EQ(rig.script.inserted, (std::vector<std::string>{"word"}));
    EXPECT_EQ(model_ids(rig.script.options), (std::vector<std::string>{"second"}));

    // Shut down while the second model loads, with a released dictation waiting for it and a
    // third model asked for: the dictation is completed, the third model is not loaded.
    rig.script.capture.drained = 0;
    rig.hotkey(HotkeyEvent::Pressed);
    rig.hotkey(HotkeyEvent::Released);
    rig.settings(with([](Settings& s) { s.model_id = "third"; }));
    rig.start_warm_up();
    const auto woken = rig.clock.worker_wakes();
    auto closing = std::async(std::launch::async, [&] { rig.handle.reset(); });
    ASSERT_TRUE(rig.clock.await_worker_wake(woken));  // by the shutdown: the load is still held
    rig.engine.release();
    closing.get();
    EXPECT_EQ(rig.script.inserted, (std::vector<std::string>{"word", "word"}));
    EXPECT_EQ(model_ids(rig.script.prepared), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(rig.script.ports_alive, 0);
    EXPECT_EQ(rig.engine.overlaps(), 0);
    EXPECT_EQ(rig.logs.count("dictation worker panicked"), 0u);
}

}  // namespace
}  // namespace nv::core
