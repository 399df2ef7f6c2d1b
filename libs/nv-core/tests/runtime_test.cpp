#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "nv/core/log.hpp"
#include "nv/core/runtime.hpp"
#include "nv/core/thread.hpp"
#include "../src/runtime_worker.hpp"

namespace nv::core {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

// A clock that moves only when the test says so, and that knows when the worker has gone back
// to waiting for commands: tests step the worker deterministically instead of sleeping.
class StepClock final : public Clock {
public:
    time_point now() const override {
        std::lock_guard guard(mutex_);
        return now_;
    }

    void sleep_for(duration d) override { advance(d); }

    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline) override {
        const bool worker = current_thread_name() == "nv-dictation";
        {
            std::lock_guard guard(mutex_);
            if (now_ >= deadline) return;
            waiters_.push_back({lock.mutex(), &cv});
            ++(worker ? worker_blocks_ : other_blocks_);
            changed_.notify_all();
        }
        // Woken by a value arriving on the channel or by advance().
        cv.wait(lock);
        std::lock_guard guard(mutex_);
        std::erase_if(waiters_, [&](const Waiter& w) { return w.cv == &cv; });
    }

    void advance(duration d) {
        std::vector<Waiter> waiters;
        {
            std::lock_guard guard(mutex_);
            now_ += d;
            waiters = waiters_;
        }
        for (const Waiter& w : waiters) {
            std::lock_guard guard(*w.mutex);  // the waiter is inside cv.wait or has not checked the time yet
            w.cv->notify_all();
        }
    }

    std::uint64_t worker_blocks() const {
        std::lock_guard guard(mutex_);
        return worker_blocks_;
    }
    std::uint64_t other_blocks() const {
        std::lock_guard guard(mutex_);
        return other_blocks_;
    }

    // Waits until the worker has gone to sleep more often than `seen` times. The real-time
    // limit only keeps a broken worker from hanging the test run.
    bool await_worker(std::uint64_t seen) { return await(worker_blocks_, seen); }
    bool await_other(std::uint64_t seen) { return await(other_blocks_, seen); }

private:
    struct Waiter {
        std::mutex* mutex;
        std::condition_variable* cv;
    };

    bool await(const std::uint64_t& counter, std::uint64_t seen) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return counter > seen; });
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    time_point now_ = time_point{} + 1h;
    std::vector<Waiter> waiters_;
    std::uint64_t worker_blocks_ = 0;
    std::uint64_t other_blocks_ = 0;
};

// What the port doubles do and what they saw. The worker uses it only while the test waits for
// it, so it needs no lock of its own.
struct Script {
    int ports_alive = 0;

    // capture
    Samples recorded;
    float level = 0.25f;
    std::optional<CoreError> start_error, stop_error, snapshot_error;
    std::vector<std::optional<std::string>> starts;
    int stops = 0;
    std::vector<std::size_t> snapshots;

    // engine: answers by clip length, "word" for any other length
    std::map<std::size_t, CoreResult<Transcript>> answers;
    std::vector<Samples> clips;
    std::vector<TranscribeOptions> options;
    std::function<void()> on_transcribe;
    std::optional<CoreError> prepare_error;
    std::vector<TranscribeOptions> prepared;
    std::vector<std::uint64_t> maintained;

    // processor
    std::function<std::string(std::string_view)> process = [](std::string_view text) { return std::string(text); };
    std::vector<std::pair<std::string, CleanupContext>> processed;

    // inserter
    CoreResult<InsertOutcome> outcome = InsertOutcome::pasted();
    std::function<void()> on_insert;
    std::vector<std::string> inserted;

    std::vector<HistoryEntry> history;
    int meetings_begun = 0;
};

struct Double {
    explicit Double(Script& s) : script(s) { ++script.ports_alive; }
    ~Double() { --script.ports_alive; }
    Double(const Double&) = delete;
    Double& operator=(const Double&) = delete;
    Script& script;
};

struct FakeCapture final : AudioCapture, Double {
    using Double::Double;
    CoreResult<void> start(const std::optional<std::string>& device) override {
        script.starts.push_back(device);
        if (script.start_error) return fail(*script.start_error);
        return {};
    }
    CoreResult<Samples> stop() override {
        ++script.stops;
        if (script.stop_error) return fail(*script.stop_error);
        return script.recorded;
    }
    float level() const override { return script.level; }
    CoreResult<Samples> snapshot(std::size_t from) override {
        script.snapshots.push_back(from);
        if (script.snapshot_error) return fail(*script.snapshot_error);
        if (from >= script.recorded.size()) return Samples{};
        return Samples(script.recorded.begin() + static_cast<std::ptrdiff_t>(from), script.recorded.end());
    }
    CoreResult<Samples> drain() override { return Samples{}; }
};

// Speech is every run of nonzero samples.
struct FakeSegmenter final : SpeechSegmenter, Double {
    using Double::Double;
    std::vector<SpeechSpan> segments(std::span<const float> samples) override {
        std::vector<SpeechSpan> spans;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (samples[i] == 0.0f) continue;
            if (!spans.empty() && spans.back().end == i) {
                spans.back().end = i + 1;
            } else {
                spans.push_back({i, i + 1});
            }
        }
        return spans;
    }
};

struct FakeEngine final : SpeechEngine, Double {
    using Double::Double;
    CoreResult<Transcript> transcribe(std::span<const float> samples, const TranscribeOptions& options) override {
        script.clips.emplace_back(samples.begin(), samples.end());
        script.options.push_back(options);
        if (script.on_transcribe) script.on_transcribe();
        const auto found = script.answers.find(samples.size());
        if (found == script.answers.end()) return Transcript{"word", std::nullopt};
        return found->second;
    }
    CoreResult<void> prepare(const TranscribeOptions& options) override {
        script.prepared.push_back(options);
        if (script.prepare_error) return fail(*script.prepare_error);
        return {};
    }
    void maintain(std::uint64_t idle_unload_secs) override { script.maintained.push_back(idle_unload_secs); }
};

struct FakeProcessor final : TextProcessor, Double {
    using Double::Double;
    std::string process(std::string_view text, const CleanupContext& context) override {
        script.processed.emplace_back(std::string(text), context);
        return script.process(text);
    }
};

struct FakeInserter final : TextInserter, Double {
    using Double::Double;
    CoreResult<InsertOutcome> insert(std::string_view text) override {
        script.inserted.emplace_back(text);
        if (script.on_insert) script.on_insert();
        return script.outcome;
    }
};

struct FakeHistory final : HistorySink, Double {
    using Double::Double;
    void record(const HistoryEntry& entry) override { script.history.push_back(entry); }
};

struct FakeMeetings final : MeetingSink, Double {
    using Double::Double;
    CoreResult<std::int64_t> begin(std::string_view) override { return ++script.meetings_begun; }
    void segment(std::int64_t, std::uint64_t, const std::optional<std::string>&, std::string_view) override {}
    void end(std::int64_t, std::uint64_t) override {}
};

Samples silence(std::size_t n) { return Samples(n, 0.0f); }
Samples speech(std::size_t n) { return Samples(n, 0.1f); }
Samples operator+(Samples a, const Samples& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Transcript said(std::string text, std::optional<std::string> language = std::nullopt) {
    return Transcript{std::move(text), std::move(language)};
}

const char* const kRecording = R"({"type":"state","state":"recording"})";
const char* const kTranscribing = R"({"type":"state","state":"transcribing"})";
const char* const kInserting = R"({"type":"state","state":"inserting"})";
const char* const kIdle = R"({"type":"state","state":"idle"})";
const char* const kLevel = R"({"type":"level","level":0.25})";
const char* const kNoSpeech = R"({"type":"no_speech"})";

struct Options {
    bool history = true;
    bool meetings = false;
};

// A running worker over the doubles, stepped through its handle.
class Rig {
public:
    explicit Rig(Settings settings = {}, Options options = {}) {
        DictationPorts ports;
        ports.capture = std::make_unique<FakeCapture>(script);
        ports.segmenter = std::make_unique<FakeSegmenter>(script);
        ports.engine = std::make_unique<FakeEngine>(script);
        ports.processor = std::make_unique<FakeProcessor>(script);
        ports.inserter = std::make_unique<FakeInserter>(script);
        if (options.history) ports.history = std::make_unique<FakeHistory>(script);
        if (options.meetings) ports.meetings = std::make_unique<FakeMeetings>(script);
        auto spawned = Dictation::spawn(std::move(ports), std::move(settings), clock);
        if (!spawned) throw std::runtime_error(spawned.error().display());
        handle.emplace(std::move(spawned).value());
        events.emplace(handle->events());
        settle(0);
    }

    // Each step starts with the worker asleep and returns when it is asleep again.
    void settle(std::uint64_t seen) { ASSERT_TRUE(clock.await_worker(seen)) << "the worker did not go back to waiting"; }
    void hotkey(HotkeyEvent event) {
        const auto seen = clock.worker_blocks();
        ASSERT_TRUE(handle->send_hotkey(event));
        settle(seen);
    }
    void settings(const Settings& settings) {
        const auto seen = clock.worker_blocks();
        ASSERT_TRUE(handle->update_settings(settings));
        settle(seen);
    }
    void advance(Clock::duration d) {
        const auto seen = clock.worker_blocks();
        clock.advance(d);
        settle(seen);
    }
    void stop_meeting() {
        const auto seen = clock.worker_blocks();
        ASSERT_TRUE(handle->stop_meeting());
        settle(seen);
    }
    CoreResult<std::int64_t> start_meeting(std::string_view title) {
        const auto seen = clock.worker_blocks();
        auto answer = handle->start_meeting(title);
        settle(seen);
        return answer;
    }

    // The events queued so far, as the pages receive them.
    Events take() {
        Events out;
        while (auto e = events->try_recv()) out.push_back(to_json(*e));
        return out;
    }

    LogCapture logs;  // outlives the worker, so its last lines are seen
    StepClock clock;
    Script script;
    std::optional<DictationHandle> handle;
    std::optional<Receiver<CoreEvent>> events;
};

Settings with(std::function<void(Settings&)> change) {
    Settings settings;
    change(settings);
    return settings;
}

TEST(DictationWorker, HoldDictationFromPressToDone) {
    Rig rig(with([](Settings& s) {
        s.input_device = "coreaudio:desk-mic";
        s.language = "de";
    }));
    rig.script.answers.emplace(8000, said(" hello ", "en"));
    rig.script.answers.emplace(4800, said("world", "fr"));
    rig.script.process = [](std::string_view text) { return "H" + std::string(text.substr(1)) + "."; };
    rig.script.on_insert = [&] { rig.clock.advance(840ms); };

    rig.hotkey(HotkeyEvent::Pressed);
    EXPECT_EQ(rig.take(), (Events{kRecording}));
    EXPECT_EQ(rig.script.starts, (std::vector<std::optional<std::string>>{"coreaudio:desk-mic"}));

    // Levels every 50 ms; the live pass at 250 ms recognises the finished first phrase.
    rig.script.recorded = silence(1600) + speech(8000) + silence(7200);
    rig.advance(30ms);
    EXPECT_EQ(rig.take(), Events{});
    rig.advance(20ms);
    EXPECT_EQ(rig.take(), (Events{kLevel}));
    rig.advance(200ms);
    EXPECT_EQ(rig.take(), (Events{kLevel}));
    ASSERT_EQ(rig.script.clips.size(), 1u);
    EXPECT_FLOAT_EQ(rig.script.clips[0][0], 0.5f);  // quiet speech is boosted

    // After the release only the tail is left to recognise.
    rig.script.recorded = rig.script.recorded + speech(4800) + silence(800);
    rig.hotkey(HotkeyEvent::Released);
    EXPECT_EQ(rig.take(), (Events{kTranscribing, kInserting,
                                  R"({"type":"done","chars":12,"outcome":{"kind":"pasted"},"latency_ms":840})",
                                  kIdle}));
    ASSERT_EQ(rig.script.clips.size(), 2u);
    EXPECT_EQ(rig.script.clips[1].size(), 4800u);
    EXPECT_EQ(rig.script.options[1].model_id, Settings{}.model_id);
    EXPECT_EQ(rig.script.options[1].language, "de");

    // Clean-up gets the joined texts and the language the engine heard first.
    ASSERT_EQ(rig.script.processed.size(), 1u);
    EXPECT_EQ(rig.script.processed[0].first, "hello world");
    EXPECT_EQ(rig.script.processed[0].second.language, "en");
    EXPECT_EQ(rig.script.processed[0].second.options, CleanupOptions{});
    EXPECT_EQ(rig.script.inserted, (std::vector<std::string>{"Hello world."}));
    EXPECT_EQ(rig.script.history, (std::vector<HistoryEntry>{{"Hello world.", 800, Settings{}.model_id}}));

    const auto finished = rig.logs.find("dictation finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].target, "nv_core::runtime");
    EXPECT_EQ(*finished[0].field("chars"), "12");
    EXPECT_EQ(*finished[0].field("latency_ms"), "840");
    EXPECT_EQ(*finished[0].field("outcome"), "Pasted");
}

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
        rig.script.recorded = c.recorded;
        if (c.heard) rig.script.answers.emplace(8000, *c.heard);
        if (!c.cleaned.empty()) rig.script.process = [&](std::string_view) { return c.cleaned; };
        rig.hotkey(HotkeyEvent::Pressed);
        rig.hotkey(HotkeyEvent::Released);
        const Events events = rig.take();
        if (c.inserted) {
            EXPECT_EQ(events.size(), 5u);
            EXPECT_EQ(rig.script.inserted.size(), 1u);
            continue;
        }
        EXPECT_EQ(events, (Events{kRecording, kTranscribing, kNoSpeech, kIdle}));
        EXPECT_TRUE(rig.script.inserted.empty());
        EXPECT_TRUE(rig.script.history.empty());
        EXPECT_EQ(rig.logs.count("dictation produced no speech"), 1u);
        EXPECT_EQ(rig.logs.count("recording too short, ignored"), c.recorded.size() < 4800 ? 1u : 0u);
        if (c.recorded.size() < 4800) {
            EXPECT_TRUE(rig.script.clips.empty());
        }
    }
}

TEST(DictationWorker, EveryPortFailureEndsInOneErrorEventAndTheWorkerStaysReady) {
    struct Case {
        const char* display;
        std::function<void(Script&)> break_it;
        Events events;
    };
    const Case cases[] = {
        {"microphone problem: no such device",
         [](Script& s) { s.start_error = CoreError::audio("no such device"); },
         {R"({"type":"error","message":"microphone problem: no such device"})"}},
        {"microphone problem: stream lost", [](Script& s) { s.stop_error = CoreError::audio("stream lost"); },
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
        rig.script.recorded = speech(8000) + silence(800);
        c.break_it(rig.script);
        rig.hotkey(HotkeyEvent::Pressed);
        rig.hotkey(HotkeyEvent::Released);
        EXPECT_EQ(rig.take(), c.events);
        EXPECT_TRUE(rig.script.history.empty());
        const auto failed = rig.logs.find("dictation failed");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].level, Level::Error);
        EXPECT_EQ(*failed[0].field("error"), c.display);

        // Nothing is retried, and the next dictation works.
        const int alive = rig.script.ports_alive;
        rig.script = Script{};
        rig.script.ports_alive = alive;
        rig.script.recorded = speech(8000);
        rig.hotkey(HotkeyEvent::Pressed);
        rig.hotkey(HotkeyEvent::Released);
        EXPECT_EQ(rig.script.inserted, (std::vector<std::string>{"word"}));
    }
}

TEST(DictationWorker, ToggleModeFinishesOnTheSecondPressEvenWhenSwitchedMidRecording) {
    Rig rig;
    rig.script.recorded = speech(8000);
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
    rig.script.recorded = speech(8000);
    rig.hotkey(HotkeyEvent::Pressed);
    rig.script.stop_error = CoreError::audio("ignored");
    rig.hotkey(HotkeyEvent::Cancel);
    EXPECT_EQ(rig.take(), (Events{kRecording, kIdle}));
    EXPECT_EQ(rig.script.stops, 1);
    EXPECT_TRUE(rig.script.clips.empty());
    EXPECT_TRUE(rig.script.inserted.empty());

    // Cancel and release in Idle change nothing.
    rig.hotkey(HotkeyEvent::Cancel);
    rig.hotkey(HotkeyEvent::Released);
    EXPECT_EQ(rig.take(), Events{});
    EXPECT_EQ(rig.script.stops, 1);
}

TEST(DictationWorker, TheRecordingLimitFinishesByItselfAndTheLateReleaseIsIgnored) {
    Rig rig(with([](Settings& s) { s.max_recording_secs = 2; }));
    rig.script.recorded = speech(8000);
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

TEST(DictationWorker, LivePassesRecogniseEachSpanOnceAndAFailedPassFallsBackToTheEnd) {
    Rig rig(with([](Settings& s) { s.boost_quiet_speech = false; }));
    rig.script.answers.emplace(8000, said("one"));
    rig.script.answers.emplace(4000, said("two"));
    rig.script.answers.emplace(2000, said("three"));
    rig.hotkey(HotkeyEvent::Pressed);

    rig.script.recorded = speech(8000) + silence(8000);
    rig.advance(250ms);
    EXPECT_EQ(rig.script.snapshots, (std::vector<std::size_t>{0}));
    EXPECT_EQ(rig.script.clips.size(), 1u);

    // Passes are 250 ms apart and start where the previous one stopped.
    rig.script.recorded = rig.script.recorded + speech(4000) + silence(8000);
    rig.advance(200ms);
    EXPECT_EQ(rig.script.snapshots.size(), 1u);
    rig.advance(50ms);
    EXPECT_EQ(rig.script.snapshots, (std::vector<std::size_t>{0, 8000}));
    ASSERT_EQ(rig.script.clips.size(), 2u);
    EXPECT_EQ(rig.script.clips[1].size(), 4000u);
    EXPECT_EQ(rig.script.clips[1][0], 0.1f);  // boosting off

    // A failed pass ends live recognition for this recording.
    rig.script.recorded = rig.script.recorded + speech(2000) + silence(8000);
    rig.script.snapshot_error = CoreError::audio("ring overrun");
    rig.advance(250ms);
    const auto stopped = rig.logs.find("live recognition stopped; finishing after release instead");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(*stopped[0].field("error"), "microphone problem: ring overrun");
    rig.script.snapshot_error.reset();
    rig.advance(250ms);
    EXPECT_EQ(rig.script.snapshots.size(), 3u);

    // The end recognises the whole recording again: nothing twice in the text, nothing lost.
    rig.hotkey(HotkeyEvent::Released);
    EXPECT_EQ(rig.script.clips.size(), 5u);
    EXPECT_EQ(rig.script.inserted, (std::vector<std::string>{"one two three"}));
    EXPECT_EQ(rig.script.history.at(0).speech_ms, (8000u + 4000u + 2000u) / 16u);
}

TEST(DictationWorker, ASlowLivePassDelaysTheNextOneInsteadOfPilingUp) {
    Rig rig;
    rig.script.recorded = speech(8000) + silence(8000);
    rig.hotkey(HotkeyEvent::Pressed);
    rig.script.on_transcribe = [&] { rig.clock.advance(100ms); };
    rig.advance(250ms);  // the pass ends 350 ms into the recording
    rig.script.on_transcribe = nullptr;
    EXPECT_EQ(rig.script.snapshots.size(), 1u);
    rig.advance(200ms);  // 300 ms after the pass began, only 200 ms after it ended
    EXPECT_EQ(rig.script.snapshots.size(), 1u);
    rig.advance(50ms);
    EXPECT_EQ(rig.script.snapshots.size(), 2u);
}

TEST(DictationWorker, AFullEventQueueDropsEventsButNotTheDictation) {
    Rig rig;
    rig.script.recorded = speech(8000);
    rig.hotkey(HotkeyEvent::Pressed);
    for (int i = 0; i < 300; ++i) rig.advance(50ms);  // one level event each
    rig.hotkey(HotkeyEvent::Released);
    EXPECT_EQ(rig.script.inserted.size(), 1u);
    const auto dropped = rig.logs.find("event queue full, dropping event");
    EXPECT_EQ(dropped.size(), 301u + 4u - 256u);
    EXPECT_EQ(dropped.at(0).level, Level::Debug);

    const Events queued = rig.take();
    ASSERT_EQ(queued.size(), 256u);
    EXPECT_EQ(queued.front(), kRecording);
    EXPECT_EQ(queued.back(), kLevel);
    rig.hotkey(HotkeyEvent::Pressed);  // room again
    EXPECT_EQ(rig.take(), (Events{kRecording}));
}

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
    const auto seen = rig.clock.worker_blocks();
    ASSERT_TRUE(rig.handle->warm_up());
    rig.settle(seen);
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

TEST(DictationWorker, TrailingSpaceAndHistory) {
    struct Case {
        bool trailing_space;
        bool history_enabled;
        bool sink;
        const char* done;
        std::vector<HistoryEntry> recorded;
    };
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
        rig.script.recorded = speech(8000);
        rig.script.answers.emplace(8000, said("Café."));
        rig.script.outcome = InsertOutcome::typed();
        rig.hotkey(HotkeyEvent::Pressed);
        rig.hotkey(HotkeyEvent::Released);
        EXPECT_EQ(rig.take(), (Events{kRecording, kTranscribing, kInserting, c.done, kIdle}));
        EXPECT_EQ(rig.script.inserted.at(0), c.trailing_space ? "Café. " : "Café.");
        EXPECT_EQ(rig.script.history, c.recorded);
    }
}

TEST(DictationWorker, APressDuringRecognitionStartsTheNextRecordingAfterInsertion) {
    Rig rig;
    rig.script.recorded = speech(8000);
    bool pressed = false;
    rig.script.on_transcribe = [&] {
        if (!pressed) pressed = rig.handle->send_hotkey(HotkeyEvent::Pressed).has_value();
    };
    rig.hotkey(HotkeyEvent::Pressed);
    rig.hotkey(HotkeyEvent::Released);
    const Events events = rig.take();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[3].substr(0, 15), R"({"type":"done",)");
    EXPECT_EQ(events[4], kIdle);
    EXPECT_EQ(events[5], kRecording);
    EXPECT_EQ(rig.script.starts.size(), 2u);
}

TEST(DictationWorker, MeetingRequestsWithoutAMeetingRuntime) {
    {
        Rig rig;
        auto answer = rig.start_meeting("Standup");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), CoreError::store("meeting storage is not available"));
        rig.stop_meeting();
        EXPECT_EQ(rig.take(), Events{});

        // Refused during a dictation, which goes on undisturbed.
        rig.script.recorded = speech(8000);
        rig.hotkey(HotkeyEvent::Pressed);
        answer = rig.start_meeting("Standup");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), CoreError::config("finish the current dictation before starting a meeting"));
        rig.hotkey(HotkeyEvent::Released);
        EXPECT_EQ(rig.take().size(), 5u);
        EXPECT_EQ(rig.script.inserted.size(), 1u);
    }
    {
        // With storage, the request is refused before any meeting record is made.
        Rig rig({}, Options{.meetings = true});
        const auto answer = rig.start_meeting("Standup");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), CoreError::config("meeting recording is not available"));
        EXPECT_EQ(rig.script.meetings_begun, 0);
        EXPECT_EQ(rig.take(), Events{});
    }
}

TEST(DictationWorker, StartMeetingGivesUpAfterFifteenSecondsWhileTheWorkerIsBusy) {
    Rig rig;
    rig.script.recorded = speech(8000);
    std::promise<void> go;
    rig.script.on_insert = [done = go.get_future().share()] { done.wait(); };
    rig.hotkey(HotkeyEvent::Pressed);
    const auto worker_seen = rig.clock.worker_blocks();
    ASSERT_TRUE(rig.handle->send_hotkey(HotkeyEvent::Released));  // the worker now waits inside insert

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

TEST(DictationWorker, DestroyingTheHandleDuringARecordingDiscardsItQuietly) {
    Rig rig;
    rig.script.recorded = speech(8000);
    rig.hotkey(HotkeyEvent::Pressed);
    rig.handle.reset();
    EXPECT_EQ(rig.script.stops, 1);
    EXPECT_TRUE(rig.script.inserted.empty());
    EXPECT_EQ(rig.script.ports_alive, 0);
    EXPECT_EQ(rig.take(), (Events{kRecording}));
    EXPECT_EQ(rig.events->try_recv().error(), RecvError::Disconnected);
    EXPECT_EQ(rig.logs.count("dictation worker started"), 1u);
    EXPECT_EQ(rig.logs.count("dictation worker stopped"), 1u);
    EXPECT_EQ(rig.logs.count("dictation worker panicked"), 0u);
}

TEST(DictationWorker, AWorkerThatBreaksDownAnswersStoppedAndIsReportedOnDestruction) {
    Rig rig;
    rig.script.recorded = speech(8000);
    rig.script.on_insert = [] { throw std::runtime_error("inserter bug"); };
    rig.hotkey(HotkeyEvent::Pressed);
    ASSERT_TRUE(rig.handle->send_hotkey(HotkeyEvent::Released));

    // Queued events are still delivered, then the channel reports the end.
    Events events;
    while (auto e = rig.events->recv_timeout(10s)) events.push_back(to_json(*e));
    EXPECT_EQ(events, (Events{kRecording, kTranscribing, kInserting}));

    const CoreError stopped = CoreError::stopped();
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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::hotkey_action(c.state, c.mode, Pressed), c.pressed);
        EXPECT_EQ(detail::hotkey_action(c.state, c.mode, Released), c.released);
        EXPECT_EQ(detail::hotkey_action(c.state, c.mode, Cancel), c.cancel);
    }
    // Hotkeys are ignored during a meeting and while a dictation is being completed.
    for (const auto state : {DictationState::Meeting, DictationState::Transcribing, DictationState::Inserting}) {
        for (const auto mode : {HotkeyMode::Hold, HotkeyMode::Toggle}) {
            for (const auto event : {Pressed, Released, Cancel}) {
                EXPECT_EQ(detail::hotkey_action(state, mode, event), HotkeyAction::Ignore);
            }
        }
    }
}

}  // namespace
}  // namespace nv::core
