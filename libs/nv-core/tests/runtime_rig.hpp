#pragma once

// The dictation worker over scripted port doubles, stepped by a clock that the test moves.
// Shared by the worker's test binaries.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nv/core/log.hpp"
#include "nv/core/runtime.hpp"
#include "nv/core/thread.hpp"

namespace nv::core::worker_rig {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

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
        if (worker) ++worker_wakes_;
        changed_.notify_all();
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
    // Waits until the worker has woken from its sleep more often than `seen` times.
    bool await_worker_wake(std::uint64_t seen) { return await(worker_wakes_, seen); }
    std::uint64_t worker_wakes() const {
        std::lock_guard guard(mutex_);
        return worker_wakes_;
    }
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
    std::uint64_t worker_wakes_ = 0;
    std::uint64_t other_blocks_ = 0;
};

// One capture: `recorded` is everything recorded so far; a drain takes what came after the
// previous drain, and so does stop. `input_failure` is told by the stop beside those samples.
struct CaptureScript {
    Samples recorded;
    std::size_t drained = 0;
    float level = 0.25f;
    std::optional<CoreError> start_error, stop_error, snapshot_error, drain_error, input_failure;
    std::vector<std::optional<std::string>> starts;
    int stops = 0;
    int drains = 0;
    std::vector<std::size_t> snapshots;
};

// One phrase as the meeting sink got it.
struct StoredSegment {
    std::int64_t meeting_id;
    std::uint64_t start_ms;
    std::optional<std::string> speaker;
    std::string text;
    friend bool operator==(const StoredSegment&, const StoredSegment&) = default;
};

// What the port doubles do and what they saw. The worker uses it only while the test waits for
// it, so it needs no lock of its own.
struct Script {
    // The engine of a load left running goes on the load's thread; it is counted there before
    // EngineCalls hears that it is gone.
    int ports_alive = 0;

    CaptureScript capture;   // the microphone
    CaptureScript computer;  // the second capture, when the rig has one

    // engine: answers by clip length, "word" for any other length
    std::map<std::size_t, CoreResult<Transcript>> answers;
    std::vector<Samples> clips;
    std::vector<TranscribeOptions> options;
    std::function<void()> on_transcribe;
    bool needs_model = true;  // false: recognitions go on while a model loads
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

    // meeting sink
    std::optional<CoreError> begin_error;
    std::vector<std::string> titles;
    std::vector<StoredSegment> segments;
    std::vector<std::pair<std::int64_t, std::uint64_t>> ended;  // id, duration_ms

    // speaker identifier: answers by phrase length, no voice for any other length
    std::map<std::size_t, std::uint32_t> voices;
    std::vector<Samples> identified;
    int speaker_resets = 0;
};

// Holds every model load until the test lets it end, as a real model takes seconds to load, and
// counts engine calls that overlapped: the engine must only ever be used by one thread at a time.
class EngineCalls {
public:
    // Wraps each engine call.
    void enter() {
        if (inside_.fetch_add(1) > 0) overlaps_.fetch_add(1);
    }
    void leave() { inside_.fetch_sub(1); }

    // Called by each load: waits until the test has let this many loads end. The real-time limit
    // only keeps a broken worker from hanging the test run.
    void hold_load() {
        std::unique_lock lock(mutex_);
        const int mine = ++loads_;
        ++loading_;
        changed_.wait_for(lock, 10s, [&] { return released_ >= mine; });
        --loading_;
    }
    // Whether a load is being held now.
    bool loading() {
        std::lock_guard guard(mutex_);
        return loading_ > 0;
    }
    // Called as the engine is destroyed, on whichever thread that happens.
    void engine_gone() {
        std::lock_guard guard(mutex_);
        engine_gone_ = true;
        changed_.notify_all();
    }
    bool await_engine_gone() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return engine_gone_; });
    }
    // Lets the next held load end.
    void release() {
        std::lock_guard guard(mutex_);
        ++released_;
        changed_.notify_all();
    }

    int overlaps() const { return overlaps_.load(); }

private:
    std::atomic<int> inside_{0};
    std::atomic<int> overlaps_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    int loads_ = 0;
    int released_ = 0;
    int loading_ = 0;
    bool engine_gone_ = false;
};

struct Double {
    explicit Double(Script& s) : script(s) { ++script.ports_alive; }
    ~Double() { --script.ports_alive; }
    Double(const Double&) = delete;
    Double& operator=(const Double&) = delete;
    Script& script;
};

struct FakeCapture final : AudioCapture, Double {
    FakeCapture(Script& s, CaptureScript& c) : Double(s), capture(c) {}
    CoreResult<void> start(const std::optional<std::string>& device) override {
        capture.starts.push_back(device);
        if (capture.start_error) return fail(*capture.start_error);
        return {};
    }
    CoreResult<StoppedRecording> stop() override {
        ++capture.stops;
        if (capture.stop_error) return fail(*capture.stop_error);
        return StoppedRecording{take(), capture.input_failure};
    }
    float level() const override { return capture.level; }
    CoreResult<Samples> snapshot(std::size_t from) override {
        capture.snapshots.push_back(from);
        if (capture.snapshot_error) return fail(*capture.snapshot_error);
        if (from >= capture.recorded.size()) return Samples{};
        return Samples(capture.recorded.begin() + static_cast<std::ptrdiff_t>(from), capture.recorded.end());
    }
    CoreResult<Samples> drain() override {
        ++capture.drains;
        if (capture.drain_error) return fail(*capture.drain_error);
        return take();
    }

    Samples take() {
        const std::size_t from = std::min(capture.drained, capture.recorded.size());
        capture.drained = capture.recorded.size();
        return Samples(capture.recorded.begin() + static_cast<std::ptrdiff_t>(from), capture.recorded.end());
    }

    CaptureScript& capture;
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

// Tells EngineCalls that the engine is gone, as the very last step of its destruction.
struct GoneNotice {
    explicit GoneNotice(EngineCalls& c) : calls(c) {}
    ~GoneNotice() { calls.engine_gone(); }
    GoneNotice(const GoneNotice&) = delete;
    GoneNotice& operator=(const GoneNotice&) = delete;
    EngineCalls& calls;
};

struct FakeEngine final : GoneNotice, SpeechEngine, Double {
    FakeEngine(Script& s, EngineCalls& c) : GoneNotice(c), Double(s), calls(c) {}
    CoreResult<Transcript> transcribe(std::span<const float> samples, const TranscribeOptions& options) override {
        const Call call(calls);
        script.clips.emplace_back(samples.begin(), samples.end());
        script.options.push_back(options);
        if (script.on_transcribe) script.on_transcribe();
        const auto found = script.answers.find(samples.size());
        if (found == script.answers.end()) return Transcript{"word", std::nullopt};
        return found->second;
    }
    CoreResult<void> prepare(const TranscribeOptions& options) override {
        const Call call(calls);
        script.prepared.push_back(options);
        calls.hold_load();
        if (script.prepare_error) return fail(*script.prepare_error);
        return {};
    }
    void maintain(std::uint64_t idle_unload_secs) override {
        const Call call(calls);
        script.maintained.push_back(idle_unload_secs);
    }
    bool needs_model(const TranscribeOptions&) const override { return script.needs_model; }

    struct Call {
        explicit Call(EngineCalls& c) : calls(c) { calls.enter(); }
        ~Call() { calls.leave(); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        EngineCalls& calls;
    };
    EngineCalls& calls;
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
    CoreResult<std::int64_t> begin(std::string_view title) override {
        script.titles.emplace_back(title);
        if (script.begin_error) return fail(*script.begin_error);
        return static_cast<std::int64_t>(script.titles.size());
    }
    void segment(std::int64_t meeting_id, std::uint64_t start_ms, const std::optional<std::string>& speaker,
                 std::string_view text) override {
        script.segments.push_back({meeting_id, start_ms, speaker, std::string(text)});
    }
    void end(std::int64_t meeting_id, std::uint64_t duration_ms) override {
        script.ended.emplace_back(meeting_id, duration_ms);
    }
};

struct FakeSpeakers final : SpeakerIdentifier, Double {
    using Double::Double;
    void reset() override { ++script.speaker_resets; }
    std::optional<std::uint32_t> identify(std::span<const float> samples) override {
        script.identified.emplace_back(samples.begin(), samples.end());
        const auto found = script.voices.find(samples.size());
        if (found == script.voices.end()) return std::nullopt;
        return found->second;
    }
};

inline Samples silence(std::size_t n) { return Samples(n, 0.0f); }
inline Samples speech(std::size_t n) { return Samples(n, 0.1f); }
inline Samples operator+(Samples a, const Samples& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Transcript said(std::string text, std::optional<std::string> language = std::nullopt) {
    return Transcript{std::move(text), std::move(language)};
}

inline constexpr const char* kRecording = R"({"type":"state","state":"recording"})";
inline constexpr const char* kTranscribing = R"({"type":"state","state":"transcribing"})";
inline constexpr const char* kInserting = R"({"type":"state","state":"inserting"})";
inline constexpr const char* kIdle = R"({"type":"state","state":"idle"})";
inline constexpr const char* kLevel = R"({"type":"level","level":0.25})";
inline constexpr const char* kNoSpeech = R"({"type":"no_speech"})";

struct Options {
    bool history = true;
    bool meetings = false;
    bool computer_audio = false;
    bool speakers = false;
    std::unique_ptr<MeetingSink> meeting_sink = nullptr;  // a real sink instead of the double
};

// A running worker over the doubles, stepped through its handle.
class Rig {
public:
    explicit Rig(Settings settings = {}, Options options = {}) {
        DictationPorts ports;
        ports.capture = std::make_unique<FakeCapture>(script, script.capture);
        ports.segmenter = std::make_unique<FakeSegmenter>(script);
        ports.engine = std::make_unique<FakeEngine>(script, engine);
        ports.processor = std::make_unique<FakeProcessor>(script);
        ports.inserter = std::make_unique<FakeInserter>(script);
        if (options.history) ports.history = std::make_unique<FakeHistory>(script);
        if (options.meetings) ports.meetings = std::make_unique<FakeMeetings>(script);
        if (options.meeting_sink) ports.meetings = std::move(options.meeting_sink);
        if (options.computer_audio) ports.computer_audio = std::make_unique<FakeCapture>(script, script.computer);
        if (options.speakers) ports.speakers = std::make_unique<FakeSpeakers>(script);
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
    // A warm-up whose load goes on until end_load().
    void start_warm_up() {
        const auto seen = clock.worker_blocks();
        ASSERT_TRUE(handle->warm_up());
        settle(seen);
    }
    // Lets the oldest running load end; returns once the worker has taken its end.
    void end_load() {
        const auto seen = clock.worker_blocks();
        engine.release();
        settle(seen);
    }
    void warm_up() {
        start_warm_up();
        end_load();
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
    EngineCalls engine;
    std::optional<DictationHandle> handle;
    std::optional<Receiver<CoreEvent>> events;
};

inline Settings with(std::function<void(Settings&)> change) {
    Settings settings;
    change(settings);
    return settings;
}

}  // namespace nv::core::worker_rig
