// Dictations and meetings while a model warms up: the rig holds every model load until the test
// lets it end, as a real model takes seconds to load.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime_rig.hpp"

namespace nv::core {
namespace {

using namespace worker_rig;

// Builds the expected done event with the same to_json that turns received events into text, for
// an insertion by pasting.
std::string done(std::uint64_t chars, std::uint64_t latency_ms) {
    return to_json(event::Done{chars, InsertOutcome::pasted(), latency_ms});
}

// Reduces the options of the recorded engine calls to their model ids, in call order, so that a
// test can compare which model each call asked for.
std::vector<std::string> model_ids(const std::vector<TranscribeOptions>& options) {
    std::vector<std::string> ids;
    for (const TranscribeOptions& o : options) ids.push_back(o.model_id);
    return ids;
}

// A recording made during the load is kept whole and recognised afterwards. Its options are fixed
// at the release: the model id and the trailing space changed while it waits must not show in the
// result, hence "word word" with 9 characters and the default model.
TEST(DictationDuringAWarmUp, RecordsFromThePressAndIsRecognisedOnceTheModelIsReady) {
    Rig rig;
    rig.start_warm_up();
    rig.script.capture.recorded = speech(8000) + silence(8000);

    // The pill shows the recording at once and its level meanwhile; live passes wait.
    rig.hotkey(HotkeyEvent::Pressed);
    EXPECT_EQ(rig.take(), (Events{kRecording}));
    // Live passes would be due at 250 and 500 ms within these ten steps; the empty snapshot list
    // shows that neither was made.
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
    // The wait counts towards the latency, which runs from the release and is therefore 5000 ms in
    // the done event.
    rig.advance(5s);
    EXPECT_EQ(rig.take(), Events{});
    EXPECT_TRUE(rig.script.clips.empty());
    EXPECT_TRUE(rig.script.inserted.empty());

    // One dictation of the whole recording, each span once, with the settings in force at its
    // release.
    rig.end_load();
    EXPECT_EQ(rig.take(), (Events{kInserting, done(9, 5000), kIdle}));
    EXPECT_EQ(rig.script.inserted, (std::vector<std::string>{"word word"}));
    ASSERT_EQ(rig.script.clips.size(), 2u);
    EXPECT_EQ(rig.script.clips[0].size(), 8000u);
    EXPECT_EQ(rig.script.clips[1].size(), 4800u);
    EXPECT_EQ(model_ids(rig.script.options), (std::vector<std::string>{Settings{}.model_id, Settings{}.model_id}));
    EXPECT_EQ(rig.script.history, (std::vector<HistoryEntry>{{"word word", 800, Settings{}.model_id}}));
    EXPECT_EQ(rig.engine.overlaps(), 0);

    // With the model ready, live passes run again.
    rig.script.capture.drained = 0;
    rig.hotkey(HotkeyEvent::Pressed);
    rig.advance(250ms);
    EXPECT_EQ(rig.script.capture.snapshots.size(), 1u);
}

// When the engine can do without the model, a load in progress holds nothing up. The clips must be
// 8000 and 4800 samples in all four cases, whether the first was recognised in a live pass or both
// after the release, so the point at which live recognition stops neither repeats nor loses a
// phrase.
TEST(DictationDuringAWarmUp, OnlyRecognitionsThatNeedTheModelWaitForItAndAllTheSamplesAreRecognisedOnce) {
    struct Case {
        const char* name;
        bool needs_model;
        bool live;
    };
    const Case cases[] = {
        {"on this computer, live passes on", true, true},
        {"on this computer, live passes off", true, false},
        {"online, live passes on", false, true},
        {"online, live passes off", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(with([&](Settings& s) { s.live_transcribe = c.live; }));
        rig.script.needs_model = c.needs_model;
        rig.script.answers.emplace(8000, said("first"));
        rig.script.answers.emplace(4800, said("second"));
        rig.start_warm_up();

        rig.hotkey(HotkeyEvent::Pressed);
        rig.script.capture.recorded = speech(8000) + silence(8000);
        rig.advance(250ms);
        // A live pass runs now unless it needs the model.
        EXPECT_EQ(rig.script.clips.size(), c.live && !c.needs_model ? 1u : 0u);
        rig.script.capture.recorded = rig.script.capture.recorded + speech(4800) + silence(800);
        rig.hotkey(HotkeyEvent::Released);

        const std::vector<std::string> text{"first second"};
        if (c.needs_model) {
            EXPECT_TRUE(rig.script.inserted.empty());
            rig.end_load();
            EXPECT_EQ(rig.script.inserted, text);
        } else {
            EXPECT_EQ(rig.script.inserted, text);  // while the model is still loading
            rig.end_load();
        }
        std::vector<std::size_t> clips;
        for (const Samples& clip : rig.script.clips) clips.push_back(clip.size());
        EXPECT_EQ(clips, (std::vector<std::size_t>{8000, 4800}));
        EXPECT_EQ(rig.script.history.at(0).speech_ms, 800u);
    }
}

// Whether a waiting dictation still has to wait is asked again when new settings arrive, not only
// when the load ends. The text is in place while the load is still held.
TEST(DictationDuringAWarmUp, AWaitingDictationGoesOnceTheSettingsLetTheEngineDoWithoutTheModel) {
    Rig rig;
    rig.start_warm_up();
    rig.script.capture.recorded = speech(8000);
    rig.hotkey(HotkeyEvent::Pressed);
    rig.hotkey(HotkeyEvent::Released);
    EXPECT_TRUE(rig.script.inserted.empty());

    rig.script.needs_model = false;  // as Online mode does
    rig.settings(with([](Settings& s) { s.processing = Processing::Hybrid; }));
    EXPECT_EQ(rig.script.inserted, (std::vector<std::string>{"word"}));
    rig.end_load();
}

// Released recordings form a queue in the order of their release, and each press starts a new
// recording whatever is waiting. The answers differ by length, 8000 for "one" and 24000 for "two",
// so the order can be read from the inserted texts.
TEST(DictationDuringAWarmUp, PressesWhileADictationWaitsRecordAtOnceAndAreRecognisedInOrder) {
    Rig rig(with([](Settings& s) { s.live_transcribe = false; }));
    rig.script.answers.emplace(8000, said("one"));
    rig.script.answers.emplace(24000, said("two"));
    rig.start_warm_up();
    rig.script.capture.recorded = speech(8000);
    rig.hotkey(HotkeyEvent::Pressed);
    rig.hotkey(HotkeyEvent::Released);
    EXPECT_EQ(rig.take(), (Events{kRecording, kTranscribing}));

    // Pressed again while the first waits: the pill listens again, the microphone records.
    rig.hotkey(HotkeyEvent::Pressed);
    EXPECT_EQ(rig.take(), (Events{kRecording}));
    EXPECT_EQ(rig.script.capture.starts.size(), 2u);
    rig.script.capture.recorded = rig.script.capture.recorded + speech(24000);  // held 1.5 s, speaking
    for (int i = 0; i < 30; ++i) rig.advance(50ms);
    EXPECT_EQ(rig.take(), Events(30, kLevel));
    rig.hotkey(HotkeyEvent::Released);
    EXPECT_EQ(rig.take(), (Events{kTranscribing}));

    // A burst of presses: each records from its press to its release.
    for (std::size_t i = 0; i < 20; ++i) {
        rig.hotkey(HotkeyEvent::Pressed);
        // The lengths run from 4800 to 4819 samples. The shortest is exactly the minimum, so
        // losing a single sample at the press or the release would make it too short and show up
        // in the log count at the end.
        rig.script.capture.recorded = rig.script.capture.recorded + speech(4800 + i);
        rig.hotkey(HotkeyEvent::Released);
    }
    // Two recordings before the burst and 20 in it.
    EXPECT_EQ(rig.script.capture.starts.size(), 22u);
    EXPECT_EQ(rig.script.capture.stops, 22);
    EXPECT_TRUE(rig.script.clips.empty());

    rig.end_load();
    std::vector<std::string> expected{"one", "two"};
    expected.insert(expected.end(), 20, "word");
    EXPECT_EQ(rig.script.inserted, expected);
    EXPECT_EQ(rig.take().back(), kIdle);
    EXPECT_EQ(rig.logs.count("recording too short, ignored"), 0u);
}

// Cancel works on both sides of the release. The microphone is stopped once in either case, by the
// cancel itself or by the release before it, and the end of the load must not bring the dropped
// recording back.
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

// One cancel drops one recording, the one in progress. The event after it is transcribing and not
// idle, because the first recording still waits for the model.
TEST(DictationDuringAWarmUp, EscapeDropsTheRecordingInProgressBeforeTheOnesThatWait) {
    Rig rig;
    rig.start_warm_up();
    rig.script.capture.recorded = speech(8000);
    rig.hotkey(HotkeyEvent::Pressed);
    rig.hotkey(HotkeyEvent::Released);
    rig.hotkey(HotkeyEvent::Pressed);
    rig.hotkey(HotkeyEvent::Cancel);
    EXPECT_EQ(rig.take(), (Events{kRecording, kTranscribing, kRecording, kTranscribing}));

    // The first still waits, and goes in once the model is ready.
    rig.end_load();
    EXPECT_EQ(rig.script.inserted, (std::vector<std::string>{"word"}));
}

// A failed load ends the wait just as a successful one does. The dictation then asks the engine
// and reports what that call returns. The script needs the error twice, once for the load and once
// for the clip, since without an entry the clip would be answered with "word".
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

// A meeting goes on taking audio from the microphone while the model loads; only the recognition
// is put off, so no phrase is lost.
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
    // The stop cannot finish before the load does, so it is sent through the handle, the load is
    // released, and only then does the test wait for the worker, measured from the count taken
    // here.
    const auto seen = rig.clock.worker_blocks();
    ASSERT_TRUE(rig.handle->stop_meeting());
    rig.engine.release();
    rig.settle(seen);
    // The second phrase begins after 8000 samples of speech and 8000 of silence: 16000 / 16 = 1000
    // ms into the meeting.
    EXPECT_EQ(rig.script.segments, (std::vector<StoredSegment>{{1, 0, "You", "Good morning."},
                                                               {1, 1000, "You", "Next point."}}));
    EXPECT_EQ(rig.script.ended.size(), 1u);
    EXPECT_EQ(rig.engine.overlaps(), 0);
}

// Between two loads the waiting dictation gets its turn; if the second load began first, the
// dictation would have to wait again. It asks for "second", the model set at its release, although
// only "first" has been loaded by then.
TEST(DictationDuringAWarmUp, WarmUpsRunInTurnAndTheWaitingDictationGoesBeforeTheNextLoad) {
    Rig rig;
    rig.script.capture.recorded = speech(8000);
    rig.settings(with([](Settings& s) { s.model_id = "first"; }));
    rig.start_warm_up();
    rig.settings(with([](Settings& s) { s.model_id = "second"; }));
    rig.start_warm_up();  // waits for the first
    rig.hotkey(HotkeyEvent::Pressed);
    rig.hotkey(HotkeyEvent::Released);

    rig.end_load();
    EXPECT_EQ(rig.script.inserted, (std::vector<std::string>{"word"}));
    EXPECT_EQ(model_ids(rig.script.options), (std::vector<std::string>{"second"}));
    rig.end_load();
    EXPECT_EQ(model_ids(rig.script.prepared), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(rig.engine.overlaps(), 0);
}

// The wait for a load is limited to 30 s after the release: at 29 s nothing has happened, and one
// second later the dictation fails without the engine having been asked.
TEST(DictationDuringAWarmUp, ALoadThatDoesNotEndFailsTheWaitingDictationAndTheWorkerEndsWithoutIt) {
    Rig rig;
    rig.start_warm_up();
    rig.script.capture.recorded = speech(8000);
    rig.hotkey(HotkeyEvent::Pressed);
    rig.hotkey(HotkeyEvent::Released);
    EXPECT_EQ(rig.take(), (Events{kRecording, kTranscribing}));

    const std::string still_loading = R"({"type":"error","message":"transcription failed: the speech model is still loading"})";
    rig.advance(29s);
    EXPECT_EQ(rig.take(), Events{});
    rig.advance(1s);
    EXPECT_EQ(rig.take(), (Events{still_loading, kIdle}));
    EXPECT_TRUE(rig.script.clips.empty());

    // Shut down while the load goes on, with another dictation waiting for it and a model asked
    // for: the worker ends at once, the waiting dictation fails, the next model is not loaded.
    rig.script.capture.drained = 0;
    rig.hotkey(HotkeyEvent::Pressed);
    rig.hotkey(HotkeyEvent::Released);
    rig.settings(with([](Settings& s) { s.model_id = "next"; }));
    rig.start_warm_up();
    (void)rig.take();
    // The copy reads from the same queue and still gives what the worker sent last, after the
    // handle is gone.
    auto events = *rig.events;
    rig.handle.reset();
    EXPECT_TRUE(rig.engine.loading()) << "the worker waited for the load";
    Events told;
    while (auto e = events.try_recv()) told.push_back(to_json(*e));
    EXPECT_EQ(told, (Events{still_loading, kIdle}));
    EXPECT_EQ(rig.script.ports_alive, 1) << "only the engine, which the load still uses, is left";

    rig.engine.release();
    // The load goes on outside the worker and lets go of the engine when it ends. The test has to
    // wait for that before it reads what was loaded.
    ASSERT_TRUE(rig.engine.await_engine_gone());
    // Only the first model appears: the warm-up for "next" was still waiting when the worker ended
    // and was dropped with it.
    EXPECT_EQ(model_ids(rig.script.prepared), (std::vector<std::string>{Settings{}.model_id}));
    EXPECT_TRUE(rig.script.inserted.empty());
    EXPECT_EQ(rig.logs.count("dictation worker panicked"), 0u);
}

}  // namespace
}  // namespace nv::core
