/*
 * Dictations are played through the worker with scripted microphone, engine, inserter and history,
 * and with a clock the tests move by hand. A test fills rig.script, sends hotkeys, settings or
 * meeting requests, and compares what came out: the JSON events, the calls the script recorded,
 * and the log. rig.take() empties the event queue, so a comparison covers just what happened since
 * the previous one, and script fields must be set before the step that reads them. Sound is
 * counted in samples, 16 to the millisecond, and the engine's scripted answers are looked up by
 * clip length. The last test leaves the worker out and checks the hotkey decisions directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../src/runtime_worker.hpp"
#include "runtime_rig.hpp"

namespace nv::core {
namespace {

using namespace worker_rig;

// One phrase is recognised live and the tail after the release; then come clean-up, insertion,
// history and log. A clip of 8000 samples answers " hello " and one of 4800 answers "world".
// Trimmed and joined by one space they are "hello world", which the scripted clean-up turns into
// "Hello world.", the 12 characters of the done event.
TEST(DictationWorker, HoldDictationFromPressToDone) {
    Rig rig(with([](Settings& s) {
        s.input_device = "coreaudio:desk-mic";
        s.language = "de";
    }));
    rig.script.answers.emplace(8000, said(" hello ", "en"));
    rig.script.answers.emplace(4800, said("world", "fr"));
    // Swaps the first letter and adds a full stop. It needs at least one character of text, since
    // substr(1) throws on an empty view.
    rig.script.process = [](std::string_view text) { return "H" + std::string(text.substr(1)) + "."; };
    // Nothing else moves the clock after the release, so the whole latency of 840 ms comes from
    // here. It shows that the time is measured to the end of the insertion, not to its start.
    rig.script.on_insert = [&] { rig.clock.advance(840ms); };

    rig.hotkey(HotkeyEvent::Pressed);
    EXPECT_EQ(rig.take(), (Events{kRecording}));
    EXPECT_EQ(rig.script.capture.starts, (std::vector<std::optional<std::string>>{"coreaudio:desk-mic"}));

    // Levels every 50 ms; the live pass at 250 ms recognises the finished first phrase.
    rig.script.capture.recorded = silence(1600) + speech(8000) + silence(7200);
    rig.advance(30ms);
    EXPECT_EQ(rig.take(), Events{});
    rig.advance(20ms);
    EXPECT_EQ(rig.take(), (Events{kLevel}));
    // This single jump passes four level ticks, at 100, 150, 200 and 250 ms, yet one event
    // follows: ticks that were jumped over are merged, not replayed. A test that wants one event
    // per tick has to move the clock in steps of 50 ms.
    rig.advance(200ms);
    EXPECT_EQ(rig.take(), (Events{kLevel}));
    ASSERT_EQ(rig.script.clips.size(), 1u);
    // With boosting off, a later test sees 0.1 as the first sample of a clip, so the gain here is
    // five.
    EXPECT_FLOAT_EQ(rig.script.clips[0][0], 0.5f);  // quiet speech is boosted

    // After the release only the tail is left to recognise.
    rig.script.capture.recorded = rig.script.capture.recorded + speech(4800) + silence(800);
    rig.hotkey(HotkeyEvent::Released);
    EXPECT_EQ(rig.take(), (Events{kTranscribing, kInserting,
                                  R"({"type":"done","chars":12,"outcome":{"kind":"pasted"},"latency_ms":840})",
                                  kIdle}));
    ASSERT_EQ(rig.script.clips.size(), 2u);
    EXPECT_EQ(rig.script.clips[1].size(), 4800u);
    EXPECT_EQ(rig.script.options[1].model_id, Settings{}.model_id);
    // The "en" heard in the first phrase does not replace the configured language when the engine
    // is asked for the next one.
    EXPECT_EQ(rig.script.options[1].language, "de");

    // Clean-up gets the joined texts and the language the engine heard first.
    ASSERT_EQ(rig.script.processed.size(), 1u);
    EXPECT_EQ(rig.script.processed[0].first, "hello world");
    EXPECT_EQ(rig.script.processed[0].second.language, "en");
    EXPECT_EQ(rig.script.processed[0].second.options, CleanupOptions{});
    EXPECT_EQ(rig.script.inserted, (std::vector<std::string>{"Hello world."}));
    // History gets the time spent speaking, (8000 + 4800) / 16 = 800 ms. The recording as a whole,
    // silences included, is 22400 samples or 1400 ms.
    EXPECT_EQ(rig.script.history, (std::vector<HistoryEntry>{{"Hello world.", 800, Settings{}.model_id}}));

    const auto finished = rig.logs.find("dictation finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].target, "nv_core::runtime");
    EXPECT_EQ(*finished[0].field("chars"), "12");
    EXPECT_EQ(*finished[0].field("latency_ms"), "840");
    EXPECT_EQ(*finished[0].field("outcome"), "Pasted");
}

// A recording below 4800 samples, 300 ms, is dropped before the engine is asked. A longer one can
// still end without speech at three later points: no speech span in the audio, a transcript
// without a word in it, or clean-up that leaves only punctuation. Nothing is inserted or kept in
// history then.
TEST(DictationWorker, ShortOrWordlessDictationsEndInNoSpeech) {
    struct Case {
        const char* name;
        Samples recorded;
        std::optional<Transcript> heard;  // for a clip of 8000 samples
        std::string cleaned;              // what clean-up makes of it; empty: unchanged
        bool inserted;
    };
    const Case cases[] = {
        {"shorter than the minimum", speech(4799), std::nullopt, "", false},
        {"exactly the minimum", speech(4800), std::nullopt, "", true},
        {"no speech spans", silence(16000), std::nullopt, "", false},
        {"transcript without words", speech(8000), said(" ? "), "", false},
        {"cleaned to punctuation", speech(8000), said("um"), ".", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(with([](Settings& s) { s.live_transcribe = false; }));
        rig.script.capture.recorded = c.recorded;
        // Without an entry for the clip's length the scripted engine answers "word"; that is how
        // the recording of exactly 4800 samples gets a text to insert.
        if (c.heard) rig.script.answers.emplace(8000, *c.heard);
        if (!c.cleaned.empty()) rig.script.process = [&](std::string_view) { return c.cleaned; };
        rig.hotkey(HotkeyEvent::Pressed);
        rig.hotkey(HotkeyEvent::Released);
        const Events events = rig.take();
        if (c.inserted) {
            // Five events are a complete dictation: recording, transcribing, inserting, done and
            // idle.
            EXPECT_EQ(events.size(), 5u);
            EXPECT_EQ(rig.script.inserted.size(), 1u);
            continue;
        }
        EXPECT_EQ(events, (Events{kRecording, kTranscribing, kNoSpeech, kIdle}));
        EXPECT_TRUE(rig.script.inserted.empty());
        EXPECT_TRUE(rig.script.history.empty());
        EXPECT_EQ(rig.logs.count("dictation produced no speech"), 1u);
        // A recording that is too short logs two lines, its own reason and the general one. The
        // other cases without speech log the general one alone.
        EXPECT_EQ(rig.logs.count("recording too short, ignored"), c.recorded.size() < 4800 ? 1u : 0u);
        if (c.recorded.size() < 4800) {
            EXPECT_TRUE(rig.script.clips.empty());
        }
    }
}

// The ports are broken one at a time: the microphone at its start and at its stop, the engine, and
// the inserter. The events show how far the dictation got. A failed start gives the error alone,
// without recording or idle, because the worker never left Idle; a later failure is followed by
// idle, so that a listener sees the dictation end.
TEST(DictationWorker, EveryPortFailureEndsInOneErrorEventAndTheWorkerStaysReady) {
    struct Case {
        const char* display;
        std::function<void(Script&)> break_it;
        Events events;
    };
    const Case cases[] = {
        {"microphone problem: no such device",
         [](Script& s) { s.capture.start_error = CoreError::audio("no such device"); },
         {R"({"type":"error","message":"microphone problem: no such device"})"}},
        {"microphone problem: stream lost", [](Script& s) { s.capture.stop_error = CoreError::audio("stream lost"); },
         {kRecording, kTranscribing, R"({"type":"error","message":"microphone problem: stream lost"})", kIdle}},
        {"speech model unavailable: file missing",
         [](Script& s) { s.answers.emplace(8000, fail(CoreError::model("file missing"))); },
         {kRecording, kTranscribing, R"({"type":"error","message":"speech model unavailable: file missing"})",
          kIdle}},
        {"could not insert text: no focused field",
         [](Script& s) { s.outcome = fail(CoreError::insert("no focused field")); },
         {kRecording, kTranscribing, kInserting,
          R"({"type":"error","message":"could not insert text: no focused field"})", kIdle}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        Rig rig;
        rig.script.capture.recorded = speech(8000) + silence(800);
        c.break_it(rig.script);
        rig.hotkey(HotkeyEvent::Pressed);
        rig.hotkey(HotkeyEvent::Released);
        EXPECT_EQ(rig.take(), c.events);
        EXPECT_TRUE(rig.script.history.empty());
        const auto failed = rig.logs.find("dictation failed");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].level, Level::Error);
        // The log carries the same text as the error event, the prefix for the kind of error
        // included.
        EXPECT_EQ(*failed[0].field("error"), c.display);

        // Nothing is retried, and the next dictation works.
        const int alive = rig.script.ports_alive;
        // A new Script removes the scripted error together with the records of the first
        // dictation. The ports themselves live on through this assignment, so their count is
        // carried over; starting again from zero, it would no longer match the objects that exist.
        rig.script = Script{};
        rig.script.ports_alive = alive;
        rig.script.capture.recorded = speech(8000);
        rig.hotkey(HotkeyEvent::Pressed);
        rig.hotkey(HotkeyEvent::Released);
        EXPECT_EQ(rig.script.inserted, (std::vector<std::string>{"word"}));
    }
}

// The hotkey mode is looked up when a key event arrives, not fixed by the press that began the
// recording. A recording begun in hold mode therefore survives its release after the switch and
// needs a second press to finish. The release that belongs to this second press finds the worker
// idle and does nothing.
TEST(DictationWorker, ToggleModeFinishesOnTheSecondPressEvenWhenSwitchedMidRecording) {
    Rig rig;
    rig.script.capture.recorded = speech(8000);
    rig.hotkey(HotkeyEvent::Pressed);
    rig.settings(with([](Settings& s) { s.hotkey_mode = HotkeyMode::Toggle; }));
    rig.hotkey(HotkeyEvent::Released);  // toggle mode: ignored, still recording
    EXPECT_EQ(rig.take(), (Events{kRecording}));
    rig.hotkey(HotkeyEvent::Pressed);
    EXPECT_EQ(rig.take(), (Events{kTranscribing, kInserting,
                                  R"({"type":"done","chars":4,"outcome":{"kind":"pasted"},"latency_ms":0})", kIdle}));
    EXPECT_EQ(rig.script.inserted, (std::vector<std::string>{"word"}));
    rig.hotkey(HotkeyEvent::Released);
    EXPECT_EQ(rig.take(), Events{});
}

TEST(DictationWorker, CancelDropsTheRecordingAndSendsOnlyIdle) {
    Rig rig;
    rig.script.capture.recorded = speech(8000);
    rig.hotkey(HotkeyEvent::Pressed);
    // Set after the press, so that it strikes the stop that the cancel makes. The microphone still
    // has to be stopped, exactly once, but an error from that stop goes the way of the recording
    // and produces no event.
    rig.script.capture.stop_error = CoreError::audio("ignored");
    rig.hotkey(HotkeyEvent::Cancel);
    EXPECT_EQ(rig.take(), (Events{kRecording, kIdle}));
    EXPECT_EQ(rig.script.capture.stops, 1);
    EXPECT_TRUE(rig.script.clips.empty());
    EXPECT_TRUE(rig.script.inserted.empty());

    // Cancel and release in Idle change nothing.
    rig.hotkey(HotkeyEvent::Cancel);
    rig.hotkey(HotkeyEvent::Released);
    EXPECT_EQ(rig.take(), Events{});
    EXPECT_EQ(rig.script.capture.stops, 1);
}

// Unlike stop_error, input_failure leaves the samples recorded so far usable: the stop hands them
// over and the failure comes with them. The text is inserted and reported as done first, then the
// failure is told, and idle closes the sequence.
TEST(DictationWorker, AnInputThatFailedBeforeTheStopStillGivesTheTextOfWhatCameBefore) {
    const std::string failure =
        R"({"type":"error","message":"microphone problem: the microphone stopped: Connection terminated"})";
    const std::string done = R"({"type":"done","chars":4,"outcome":{"kind":"pasted"},"latency_ms":0})";
    struct Case {
        const char* name;
        Samples recorded;
        Events events;
        std::vector<std::string> inserted;
    };
    const Case cases[] = {
        {"speech before the failure", speech(8000), {kRecording, kTranscribing, kInserting, done, failure, kIdle},
         {"word"}},
        // The failure, not "no speech", says why nothing came.
        {"too short to recognise", speech(1600), {kRecording, kTranscribing, failure, kIdle}, {}},
        {"no speech before the failure", silence(8000), {kRecording, kTranscribing, failure, kIdle}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.script.capture.recorded = c.recorded;
        rig.script.capture.input_failure = CoreError::audio("the microphone stopped: Connection terminated");
        rig.hotkey(HotkeyEvent::Pressed);
        rig.hotkey(HotkeyEvent::Released);
        EXPECT_EQ(rig.take(), c.events);
        EXPECT_EQ(rig.script.inserted, c.inserted);
        // A failed input does not keep the text out of history: one entry for each inserted text,
        // and none where nothing was inserted.
        EXPECT_EQ(rig.script.history.size(), c.inserted.size());
    }
}

// With a limit of 2 s, 1950 ms is still below it and the next 50 ms reach it exactly, which is
// enough. The limit then takes the same path as a release, and no further level event comes before
// transcribing. When the key is let go the worker is already idle, so the recording cannot be
// finished twice.
TEST(DictationWorker, TheRecordingLimitFinishesByItselfAndTheLateReleaseIsIgnored) {
    Rig rig(with([](Settings& s) { s.max_recording_secs = 2; }));
    rig.script.capture.recorded = speech(8000);
    rig.hotkey(HotkeyEvent::Pressed);
    rig.advance(1950ms);
    EXPECT_EQ(rig.take(), (Events{kRecording, kLevel}));
    EXPECT_EQ(rig.logs.count("recording limit reached"), 0u);
    rig.advance(50ms);
    EXPECT_EQ(rig.take(), (Events{kTranscribing, kInserting,
                                  R"({"type":"done","chars":4,"outcome":{"kind":"pasted"},"latency_ms":0})", kIdle}));
    EXPECT_EQ(rig.logs.find("recording limit reached").at(0).level, Level::Warn);
    rig.hotkey(HotkeyEvent::Released);
    EXPECT_EQ(rig.take(), Events{});
    EXPECT_EQ(rig.script.inserted.size(), 1u);
}

// The three phrases differ in length and so in their answers, which makes a phrase that is lost or
// recognised twice visible in the final text. The snapshots list holds the sample at which each
// live pass began to read.
TEST(DictationWorker, LivePassesRecogniseEachSpanOnceAndAFailedPassFallsBackToTheEnd) {
    Rig rig(with([](Settings& s) { s.boost_quiet_speech = false; }));
    rig.script.answers.emplace(8000, said("one"));
    rig.script.answers.emplace(4000, said("two"));
    rig.script.answers.emplace(2000, said("three"));
    rig.hotkey(HotkeyEvent::Pressed);

    rig.script.capture.recorded = speech(8000) + silence(8000);
    rig.advance(250ms);
    EXPECT_EQ(rig.script.capture.snapshots, (std::vector<std::size_t>{0}));
    EXPECT_EQ(rig.script.clips.size(), 1u);

    // Passes are 250 ms apart and start where the previous one stopped.
    rig.script.capture.recorded = rig.script.capture.recorded + speech(4000) + silence(8000);
    rig.advance(200ms);
    EXPECT_EQ(rig.script.capture.snapshots.size(), 1u);
    rig.advance(50ms);
    // The second pass begins at 8000, the end of the first phrase, and not at 16000, where the
    // recording had ended at the time of the first pass. The silence after a finished phrase is
    // thus read again, but the phrase is not.
    EXPECT_EQ(rig.script.capture.snapshots, (std::vector<std::size_t>{0, 8000}));
    ASSERT_EQ(rig.script.clips.size(), 2u);
    EXPECT_EQ(rig.script.clips[1].size(), 4000u);
    EXPECT_EQ(rig.script.clips[1][0], 0.1f);  // boosting off

    // A failed pass ends live recognition for this recording.
    rig.script.capture.recorded = rig.script.capture.recorded + speech(2000) + silence(8000);
    rig.script.capture.snapshot_error = CoreError::audio("ring overrun");
    rig.advance(250ms);
    const auto stopped = rig.logs.find("live recognition stopped; finishing after release instead");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(*stopped[0].field("error"), "microphone problem: ring overrun");
    rig.script.capture.snapshot_error.reset();
    rig.advance(250ms);
    // Three and not four: the failed call is counted, and although its error has been removed,
    // another 250 ms bring no new pass.
    EXPECT_EQ(rig.script.capture.snapshots.size(), 3u);

    // The end recognises the whole recording again: nothing twice in the text, nothing lost.
    rig.hotkey(HotkeyEvent::Released);
    // Two clips from the live passes and three from the end make five. The texts of the live
    // passes are given up as a whole, not filled in, so there is no seam at which a phrase could
    // be doubled.
    EXPECT_EQ(rig.script.clips.size(), 5u);
    EXPECT_EQ(rig.script.inserted, (std::vector<std::string>{"one two three"}));
    // This is 875 ms. Each phrase counts once, even though two of them went through the engine
    // twice.
    EXPECT_EQ(rig.script.history.at(0).speech_ms, (8000u + 4000u + 2000u) / 16u);
}

// The 250 ms between passes run from the end of one pass to the start of the next. The first lasts
// from 250 to 350 ms, so the second is due at 600 ms. Counted from the start it would be due at
// 500 ms, and the check at 550 ms would already see it.
TEST(DictationWorker, ASlowLivePassDelaysTheNextOneInsteadOfPilingUp) {
    Rig rig;
    rig.script.capture.recorded = speech(8000) + silence(8000);
    rig.hotkey(HotkeyEvent::Pressed);
    rig.script.on_transcribe = [&] { rig.clock.advance(100ms); };
    rig.advance(250ms);  // the pass ends 350 ms into the recording
    rig.script.on_transcribe = nullptr;
    EXPECT_EQ(rig.script.capture.snapshots.size(), 1u);
    rig.advance(200ms);  // 300 ms after the pass began, only 200 ms after it ended
    EXPECT_EQ(rig.script.capture.snapshots.size(), 1u);
    rig.advance(50ms);
    EXPECT_EQ(rig.script.capture.snapshots.size(), 2u);
}

// The worker does not wait for a reader: when the queue is full it drops the event, logs that and
// goes on, so a stalled listener cannot hold up the recording or the insertion.
TEST(DictationWorker, AFullEventQueueDropsEventsButNotTheDictation) {
    Rig rig;
    rig.script.capture.recorded = speech(8000);
    rig.hotkey(HotkeyEvent::Pressed);
    for (int i = 0; i < 300; ++i) rig.advance(50ms);  // one level event each
    rig.hotkey(HotkeyEvent::Released);
    EXPECT_EQ(rig.script.inserted.size(), 1u);
    const auto dropped = rig.logs.find("event queue full, dropping event");
    // One recording event and 300 levels make 301, and the end of the dictation adds transcribing,
    // inserting, done and idle. Of these 305 the queue holds 256, so 49 are dropped.
    EXPECT_EQ(dropped.size(), 301u + 4u - 256u);
    EXPECT_EQ(dropped.at(0).level, Level::Debug);

    const Events queued = rig.take();
    ASSERT_EQ(queued.size(), 256u);
    // The oldest events stay and the newest are dropped: the queue holds the recording event and
    // 255 levels, while done and idle are among those lost.
    EXPECT_EQ(queued.front(), kRecording);
    EXPECT_EQ(queued.back(), kLevel);
    rig.hotkey(HotkeyEvent::Pressed);  // room again
    EXPECT_EQ(rig.take(), (Events{kRecording}));
}

// The worker works from its own copy of the settings, which an update replaces. The idle tick
// hands the unload time from that copy to the engine, and a warm-up takes its model and language
// from it. A warm-up that fails is logged as a warning and sends no event.
TEST(DictationWorker, SettingsTravelToTheWorkerForWarmUpAndIdleUnloading) {
    Rig rig(with([](Settings& s) { s.model_idle_unload_secs = 42; }));
    rig.advance(999ms);
    EXPECT_TRUE(rig.script.maintained.empty());
    rig.advance(1ms);  // idle: once a second
    EXPECT_EQ(rig.script.maintained, (std::vector<std::uint64_t>{42}));

    rig.settings(with([](Settings& s) {
        s.model_id = "tiny-en";
        s.language.reset();
        s.model_idle_unload_secs = 0;
    }));
    rig.script.prepare_error = CoreError::model("corrupt file");
    rig.warm_up();
    ASSERT_EQ(rig.script.prepared.size(), 1u);
    EXPECT_EQ(rig.script.prepared[0].model_id, "tiny-en");
    EXPECT_EQ(rig.script.prepared[0].language, std::nullopt);
    const auto failed = rig.logs.find("model warm-up failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, Level::Warn);
    EXPECT_EQ(*failed[0].field("error"), "speech model unavailable: corrupt file");
    EXPECT_EQ(rig.script.maintained.back(), 0u);  // the tick after a command uses the new copy
    EXPECT_EQ(rig.take(), Events{});
}

// The done event counts the characters inserted, trailing space included, while history keeps the
// text without that space. "Café." takes 6 bytes in UTF-8 but counts as 5, or 6 with the space, so
// characters are counted and not bytes.
TEST(DictationWorker, TrailingSpaceAndHistory) {
    struct Case {
        bool trailing_space;
        bool history_enabled;
        bool sink;
        const char* done;
        std::vector<HistoryEntry> recorded;
    };
    // An entry needs both the setting and a history sink. The third case turns the setting off,
    // the fourth leaves out the sink; in both the dictation itself runs as usual.
    const Case cases[] = {
        {true, true, true, R"({"type":"done","chars":6,"outcome":{"kind":"typed"},"latency_ms":0})",
         {{"Café.", 500, "moonshine-base-en-int8"}}},
        {false, true, true, R"({"type":"done","chars":5,"outcome":{"kind":"typed"},"latency_ms":0})",
         {{"Café.", 500, "moonshine-base-en-int8"}}},
        {false, false, true, R"({"type":"done","chars":5,"outcome":{"kind":"typed"},"latency_ms":0})", {}},
        {true, true, false, R"({"type":"done","chars":6,"outcome":{"kind":"typed"},"latency_ms":0})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.done);
        Rig rig(with([&](Settings& s) {
                    s.cleanup.trailing_space = c.trailing_space;
                    s.history_enabled = c.history_enabled;
                }),
                Options{.history = c.sink});
        rig.script.capture.recorded = speech(8000);
        rig.script.answers.emplace(8000, said("Café."));
        rig.script.outcome = InsertOutcome::typed();
        rig.hotkey(HotkeyEvent::Pressed);
        rig.hotkey(HotkeyEvent::Released);
        EXPECT_EQ(rig.take(), (Events{kRecording, kTranscribing, kInserting, c.done, kIdle}));
        EXPECT_EQ(rig.script.inserted.at(0), c.trailing_space ? "Café. " : "Café.");
        EXPECT_EQ(rig.script.history, c.recorded);
    }
}

// A hotkey that arrives while the worker is busy stays in its queue and is handled once the
// current dictation has ended, so it is judged in Idle and starts a recording.
TEST(DictationWorker, APressDuringRecognitionStartsTheNextRecordingAfterInsertion) {
    Rig rig;
    rig.script.capture.recorded = speech(8000);
    bool pressed = false;
    rig.script.on_transcribe = [&] {
        // The hook runs in the middle of a recognition, so the press can only be queued here, not
        // awaited. The flag keeps it to one press, however often the hook is called.
        if (!pressed) pressed = rig.handle->send_hotkey(HotkeyEvent::Pressed).has_value();
    };
    rig.hotkey(HotkeyEvent::Pressed);
    rig.hotkey(HotkeyEvent::Released);
    const Events events = rig.take();
    ASSERT_EQ(events.size(), 6u);
    // These 15 characters cover the event's type and leave the rest of its fields open.
    EXPECT_EQ(events[3].substr(0, 15), R"({"type":"done",)");
    EXPECT_EQ(events[4], kIdle);
    EXPECT_EQ(events[5], kRecording);
    EXPECT_EQ(rig.script.capture.starts.size(), 2u);
}

// Without meeting storage a start is answered with a store error, and a stop with no meeting
// running has no effect. Neither sends an event; the refusal reaches the caller as a return value.
TEST(DictationWorker, MeetingsAreRefusedWithoutStorageAndDuringADictation) {
    Rig rig;
    auto answer = rig.start_meeting("Standup");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), CoreError::store("meeting storage is not available"));
    rig.stop_meeting();
    EXPECT_EQ(rig.take(), Events{});

    // Refused during a dictation, which goes on undisturbed.
    rig.script.capture.recorded = speech(8000);
    rig.hotkey(HotkeyEvent::Pressed);
    answer = rig.start_meeting("Standup");
    ASSERT_FALSE(answer);
    // The rig still has no storage, yet the answer names the dictation: that check comes first.
    EXPECT_EQ(answer.error(), CoreError::config("finish the current dictation before starting a meeting"));
    rig.hotkey(HotkeyEvent::Released);
    EXPECT_EQ(rig.take().size(), 5u);
    EXPECT_EQ(rig.script.inserted.size(), 1u);
}

// Two threads besides the test's own are involved: the worker, held inside the insertion until the
// promise is fulfilled, and a caller that waits for its answer against the test clock.
TEST(DictationWorker, StartMeetingGivesUpAfterFifteenSecondsWhileTheWorkerIsBusy) {
    Rig rig;
    rig.script.capture.recorded = speech(8000);
    std::promise<void> go;
    // std::function needs a callable that can be copied and a plain future cannot be, hence
    // share().
    rig.script.on_insert = [done = go.get_future().share()] { done.wait(); };
    rig.hotkey(HotkeyEvent::Pressed);
    const auto worker_seen = rig.clock.worker_blocks();
    ASSERT_TRUE(rig.handle->send_hotkey(HotkeyEvent::Released));  // the worker now waits inside insert

    // Counted before the caller starts, so that its first wait cannot be missed. The clock may
    // move only once the caller is waiting; moved earlier, it could shift the caller's deadline
    // and 15 s would no longer be enough.
    const auto caller_seen = rig.clock.other_blocks();
    auto answer = std::async(std::launch::async, [&] { return rig.handle->start_meeting("Call"); });
    ASSERT_TRUE(rig.clock.await_other(caller_seen));
    rig.clock.advance(14999ms);
    ASSERT_TRUE(rig.clock.await_other(caller_seen + 1));  // woke, still waiting
    rig.clock.advance(1ms);
    const auto got = answer.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), CoreError::stopped());

    // The request stays queued and is answered into the void once the dictation is done.
    go.set_value();
    rig.settle(worker_seen);
    EXPECT_EQ(rig.take().size(), 5u);
    EXPECT_EQ(rig.script.inserted.size(), 1u);
}

// Destroying the handle ends the worker before reset() returns, which is why the microphone, the
// ports and the log can be checked right away. The recording is dropped without text and without
// an idle event. What was queued before can still be read, and after that the channel reports that
// it is disconnected.
TEST(DictationWorker, DestroyingTheHandleDuringARecordingDiscardsItQuietly) {
    Rig rig;
    rig.script.capture.recorded = speech(8000);
    rig.hotkey(HotkeyEvent::Pressed);
    rig.handle.reset();
    EXPECT_EQ(rig.script.capture.stops, 1);
    EXPECT_TRUE(rig.script.inserted.empty());
    EXPECT_EQ(rig.script.ports_alive, 0);
    EXPECT_EQ(rig.take(), (Events{kRecording}));
    EXPECT_EQ(rig.events->try_recv().error(), RecvError::Disconnected);
    EXPECT_EQ(rig.logs.count("dictation worker started"), 1u);
    EXPECT_EQ(rig.logs.count("dictation worker stopped"), 1u);
    EXPECT_EQ(rig.logs.count("dictation worker panicked"), 0u);
}

// An exception that escapes a port ends the worker instead of becoming an error event: after
// inserting comes neither an error nor idle. The handle stays usable, but its calls answer with
// the stopped error.
TEST(DictationWorker, AWorkerThatBreaksDownAnswersStoppedAndIsReportedOnDestruction) {
    Rig rig;
    rig.script.capture.recorded = speech(8000);
    rig.script.on_insert = [] { throw std::runtime_error("inserter bug"); };
    rig.hotkey(HotkeyEvent::Pressed);
    // Sent through the handle itself, because the worker will not come back from this release to
    // wait for another command.
    ASSERT_TRUE(rig.handle->send_hotkey(HotkeyEvent::Released));

    // Queued events are still delivered, then the channel reports the end.
    Events events;
    while (auto e = rig.events->recv_timeout(10s)) events.push_back(to_json(*e));
    EXPECT_EQ(events, (Events{kRecording, kTranscribing, kInserting}));

    const CoreError stopped = CoreError::stopped();
    // The loop above ends when the channel has nothing more to give, so the worker is gone by now
    // and these calls cannot slip in ahead of its end.
    EXPECT_EQ(rig.handle->send_hotkey(HotkeyEvent::Pressed).error(), stopped);
    EXPECT_EQ(rig.handle->update_settings(Settings{}).error(), stopped);
    EXPECT_EQ(rig.handle->warm_up().error(), stopped);
    EXPECT_EQ(rig.handle->stop_meeting().error(), stopped);
    EXPECT_EQ(rig.handle->start_meeting("x").error(), stopped);
    EXPECT_EQ(rig.handle->events().try_recv().error(), RecvError::Disconnected);

    rig.handle.reset();
    const auto panicked = rig.logs.find("dictation worker panicked");
    ASSERT_EQ(panicked.size(), 1u);
    EXPECT_EQ(panicked[0].level, Level::Error);
    EXPECT_EQ(panicked[0].target, "nv_core::runtime");
    EXPECT_EQ(rig.script.ports_alive, 0);
}

// The decision depends on state, mode and event alone, so it is checked without a worker. In hold
// mode the release finishes a recording and a repeated press is ignored; in toggle mode it is the
// other way round. Cancel acts on a recording in both modes. The actions are written with their
// type because Cancel is also the name of an event.
TEST(HotkeyAction, WhatEachEventDoesInEachState) {
    using enum HotkeyEvent;
    using detail::HotkeyAction;
    struct Case {
        DictationState state;
        HotkeyMode mode;
        HotkeyAction pressed, released, cancel;
    };
    const Case cases[] = {
        {DictationState::Idle, HotkeyMode::Hold, HotkeyAction::Start, HotkeyAction::Ignore, HotkeyAction::Ignore},
        {DictationState::Idle, HotkeyMode::Toggle, HotkeyAction::Start, HotkeyAction::Ignore, HotkeyAction::Ignore},
        {DictationState::Recording, HotkeyMode::Hold, HotkeyAction::Ignore, HotkeyAction::Finish, HotkeyAction::Cancel},
        {DictationState::Recording, HotkeyMode::Toggle, HotkeyAction::Finish, HotkeyAction::Ignore,
         HotkeyAction::Cancel},
        // Seen only while released recordings wait for a model.
        {DictationState::Transcribing, HotkeyMode::Hold, HotkeyAction::Start, HotkeyAction::Ignore,
         HotkeyAction::Cancel},
        {DictationState::Transcribing, HotkeyMode::Toggle, HotkeyAction::Start, HotkeyAction::Ignore,
         HotkeyAction::Cancel},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::hotkey_action(c.state, c.mode, Pressed), c.pressed);
        EXPECT_EQ(detail::hotkey_action(c.state, c.mode, Released), c.released);
        EXPECT_EQ(detail::hotkey_action(c.state, c.mode, Cancel), c.cancel);
    }
    // Hotkeys are ignored during a meeting and while a dictation is being inserted.
    for (const auto state : {DictationState::Meeting, DictationState::Inserting}) {
        for (const auto mode : {HotkeyMode::Hold, HotkeyMode::Toggle}) {
            for (const auto event : {Pressed, Released, Cancel}) {
                EXPECT_EQ(detail::hotkey_action(state, mode, event), HotkeyAction::Ignore);
            }
        }
    }
}

}  // namespace
}  // namespace nv::core
