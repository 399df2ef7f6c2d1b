#pragma once

// The abstract ports the dictation worker calls; the other libraries implement them. Audio is
// mono 32-bit float at 16 000 samples per second everywhere behind these ports. No port throws:
// every failure is a CoreError value.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nv/core/error.hpp"
#include "nv/core/events.hpp"
#include "nv/core/keys.hpp"
#include "nv/core/settings.hpp"

namespace nv::core {

inline constexpr std::uint32_t kSampleRate = 16000;

using Samples = std::vector<float>;

// A half-open range [start, end) of sample indices into the audio it was found in. Lists of
// spans are ascending and do not overlap.
struct SpeechSpan {
    std::size_t start = 0;
    std::size_t end = 0;

    std::size_t size() const noexcept { return end - start; }
    friend bool operator==(const SpeechSpan&, const SpeechSpan&) = default;
};

// Input of one recognition call, built afresh from the settings for every call.
struct TranscribeOptions {
    std::string model_id;
    std::optional<std::string> language;  // absent: the engine chooses or detects
};

struct Transcript {
    std::string text;                      // as recognised, untrimmed
    std::optional<std::string> language;  // what the engine detected, when it reports one
};

// One finished dictation for the history.
struct HistoryEntry {
    std::string text;        // the inserted text without trailing white space
    std::uint64_t speech_ms = 0;
    std::string model_id;

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// What the text processor needs besides the text, owned by the caller.
struct CleanupContext {
    std::optional<std::string> language;  // lower-case code such as "en"
    CleanupOptions options;
};

// How long a recognition waits for a model that is still loading; after that it fails with
// model_still_loading().
inline constexpr std::chrono::seconds kModelLoadWait{30};

inline CoreError model_still_loading() { return CoreError::transcription("the speech model is still loading"); }

class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;
    // Recognises one clip.
    virtual CoreResult<Transcript> transcribe(std::span<const float> samples, const TranscribeOptions& options) = 0;
    // Loads the model named in the options ahead of use.
    virtual CoreResult<void> prepare(const TranscribeOptions& options) = 0;
    // Idle housekeeping, about once a second: unloads a model unused for that many seconds.
    virtual void maintain(std::uint64_t idle_unload_secs) = 0;
    // Whether recognising with these options needs the model that prepare() loads. An engine
    // that answers false also takes transcribe() while its prepare() runs on another thread.
    virtual bool needs_model(const TranscribeOptions&) const { return true; }
};

class SpeakerIdentifier {
public:
    virtual ~SpeakerIdentifier() = default;
    // Forgets every voice (a meeting starts).
    virtual void reset() = 0;
    // The voice a phrase belongs to, counted from 0; nothing when no voice print could be taken.
    virtual std::optional<std::uint32_t> identify(std::span<const float> samples) = 0;
};

// What a stopped recording holds. When the input failed before the stop (the sound server went
// away, the device was unplugged), the samples are those recorded before the failure and
// `failure` tells why it ended early.
struct StoppedRecording {
    Samples samples;
    std::optional<CoreError> failure;
};

class AudioCapture {
public:
    virtual ~AudioCapture() = default;
    // Starts recording the named input (absent: the default microphone; "loopback:…" the
    // computer's own audio output).
    virtual CoreResult<void> start(const std::optional<std::string>& device) = 0;
    // Ends the recording and returns what it still holds (all of it, or what came after the
    // last drain).
    virtual CoreResult<StoppedRecording> stop() = 0;
    // The current input level in [0, 1], read without waiting; for display only.
    virtual float level() const = 0;
    // A copy of the recording from `start` to now; the recording goes on.
    virtual CoreResult<Samples> snapshot(std::size_t start) = 0;
    // Takes out every sample recorded since the start or the previous drain.
    virtual CoreResult<Samples> drain() = 0;
};

class SpeechSegmenter {
public:
    virtual ~SpeechSegmenter() = default;
    // The speech spans in the given samples, relative to the first of them.
    virtual std::vector<SpeechSpan> segments(std::span<const float> samples) = 0;
};

class TextProcessor {
public:
    virtual ~TextProcessor() = default;
    // Tidies a transcript; never fails.
    virtual std::string process(std::string_view text, const CleanupContext& context) = 0;
};

class TextInserter {
public:
    virtual ~TextInserter() = default;
    // Puts the text into the focused application.
    virtual CoreResult<InsertOutcome> insert(std::string_view text) = 0;
};

class HistorySink {
public:
    virtual ~HistorySink() = default;
    // Stores one dictation; a storage failure is logged by the sink, not reported.
    virtual void record(const HistoryEntry& entry) = 0;
};

class MeetingSink {
public:
    virtual ~MeetingSink() = default;
    // Creates the meeting in the recording state; returns its id.
    virtual CoreResult<std::int64_t> begin(std::string_view title) = 0;
    // Stores one phrase; failures are logged by the sink.
    virtual void segment(std::int64_t meeting_id, std::uint64_t start_ms, const std::optional<std::string>& speaker,
                         std::string_view text) = 0;
    // Closes the meeting with its length; failures are logged by the sink.
    virtual void end(std::int64_t meeting_id, std::uint64_t duration_ms) = 0;
};

// Held and called by the application shell; the worker does not use it.
class HotkeySource {
public:
    virtual ~HotkeySource() = default;
    // Replaces the dictation chord from now on.
    virtual CoreResult<void> set_chord(const Chord& chord) = 0;
};

}  // namespace nv::core
