#pragma once

// The worker behind DictationHandle, private to the library. Dictation lives in runtime.cpp,
// meeting recording in runtime_meeting.cpp.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nv/core/channel.hpp"
#include "nv/core/clock.hpp"
#include "nv/core/events.hpp"
#include "nv/core/runtime.hpp"
#include "nv/core/settings.hpp"
#include "nv/core/streaming.hpp"
#include "runtime_model_load.hpp"

namespace nv::core::detail {

inline constexpr std::string_view kRuntimeTarget = "nv_core::runtime";
inline constexpr std::string_view kMeetingTarget = "nv_core::runtime::meeting";

// Recording and meetings both send a Level event this often.
inline constexpr Clock::duration kLevelInterval = std::chrono::milliseconds(50);

// A recognised phrase of one side of a meeting.
struct TimedText {
    std::string text;        // trimmed; always has words
    Samples samples;         // the phrase as recorded (not boosted), for the voice print
    std::uint64_t start_ms;  // from the start of that side's audio
};

enum class MeetingSide : std::uint8_t { Microphone, Other };

// Finds and recognises the finished phrases of one side of a meeting as its audio arrives.
class MeetingTranscriber {
public:
    // While recognition keeps failing, at most this much audio is kept for the next attempt;
    // well above the longest phrase a segmenter reports.
    static constexpr std::size_t kRetryLimit = 60 * kSampleRate;

    explicit MeetingTranscriber(MeetingSide side) : side_(side) {}

    // Adds `chunk` and recognises the phrases that are finished (with `flush`, every phrase:
    // the meeting is ending). On failure nothing is consumed, so the same audio is tried again
    // next time, up to kRetryLimit of it.
    CoreResult<std::vector<TimedText>> push(std::span<const float> chunk, SpeechSegmenter& segmenter,
                                            SpeechEngine& engine, const TranscribeOptions& options, bool boost,
                                            bool flush);
    // Adds `chunk` without recognising anything (the model is loading); the next push does.
    void hold(std::span<const float> chunk) { buffer_.insert(buffer_.end(), chunk.begin(), chunk.end()); }

    std::size_t buffered() const noexcept { return buffer_.size(); }
    // Samples of this side already removed from the front of the buffer.
    std::uint64_t total() const noexcept { return total_; }

private:
    void consume(std::size_t samples);
    void cap_retry();

    Samples buffer_;
    std::uint64_t total_ = 0;
    MeetingSide side_;
};

// The state of a running meeting; present exactly while the worker is in the Meeting state.
struct MeetingRun {
    struct Recent {
        std::uint64_t start_ms;
        std::vector<std::string> words;
    };
    struct Pending {
        Clock::time_point queued;
        TimedText phrase;
    };

    std::int64_t meeting_id = 0;
    std::optional<MeetingTranscriber> mic;
    std::optional<MeetingTranscriber> other;
    std::optional<std::uint32_t> last_speaker;
    std::vector<Recent> recent;    // the other side's recent phrases, in arrival order
    std::vector<Pending> pending;  // microphone phrases waiting for the echo check
    Clock::time_point started;
    Clock::time_point last_step;
    Clock::time_point last_progress;
    std::uint64_t segments = 0;
    // Why the computer's audio asked for could not be recorded, told with every progress.
    std::optional<std::string> computer_audio_missing;
    // Recognition that fails keeps failing at every step: only the first failure is logged when
    // it happens, the others are counted and told when the meeting ends.
    std::uint64_t failed_recognitions = 0;
    std::string last_recognition_error;
};

// A finished recording waiting to be recognised, kept with the settings in force at its end,
// which it is completed with.
struct WaitingDictation {
    Samples recording;
    std::optional<streaming::Incremental> live;
    Clock::time_point ended;
    Settings settings;
    // Why the input stopped before the recording did; told beside the text of what came before.
    std::optional<CoreError> input_failure;
};

enum class HotkeyAction : std::uint8_t { Ignore, Start, Finish, Cancel };

// What a hotkey event does in a state: hold mode finishes on release, toggle mode on the second
// press. The worker sees Transcribing only while released recordings wait for a model: a press
// then starts the next recording and a cancel drops them. Nothing happens during a meeting.
HotkeyAction hotkey_action(DictationState state, HotkeyMode mode, HotkeyEvent event) noexcept;

class Worker {
public:
    // `wake` feeds the worker's own command queue: a model warm-up says through it that it is over.
    Worker(DictationPorts ports, Settings settings, Receiver<DictationCommand> commands,
           Sender<DictationCommand> wake, Sender<CoreEvent> events, Clock& clock);

    // The thread body: handles commands and ticks until Shutdown.
    void run();

private:
    // False when the loop must end.
    bool handle(DictationCommand command);
    void on_hotkey(HotkeyEvent event);
    void tick();
    void recording_tick();

    void start_recording();
    // Drops the running recording, or else the recordings that wait.
    void cancel();
    void finish();
    // Completes the waiting recordings in order while nothing holds them back: a recording
    // running (text is never inserted meanwhile) or a load that the first one needs.
    void complete_waiting();
    // Fails the waiting recordings that a load has held back for kModelLoadWait.
    void expire_waiting();
    bool must_wait(const Settings& settings) const;
    // Recognises and inserts a finished recording with the settings it carries.
    void complete(WaitingDictation dictation);
    // A dictation without text: no speech, or the input's failure that explains it.
    void end_without_text(const std::optional<CoreError>& input_failure);
    void no_speech();
    void fail(const CoreError& error);
    // The state once the current step is over: recording, waiting or idle.
    DictationState resting_state() const;
    bool recording() const noexcept { return recording_started_.has_value(); }
    void set_state(DictationState state);
    void emit(CoreEvent event);

    CoreResult<std::int64_t> start_meeting(const std::string& title);
    void end_meeting();
    void meeting_tick();
    void meeting_step(Samples first, Samples second, bool flush);

    // Model warm-ups: one at a time on its own thread, the others waiting in order. While one
    // runs, every use of the engine that needs the model waits.
    void start_warm_up();
    // Waits for a running warm-up and logs a failed load.
    void finish_warm_up();
    // At the worker's end: a load still running is not waited for, and what waits for it fails.
    void leave_warm_up();
    bool warming_up() const noexcept { return warm_up_ != nullptr; }

    TranscribeOptions recognition_options() const;
    // Time since `then`; a clock reading earlier than `then` counts as no time.
    Clock::duration since(Clock::time_point then) const;

    DictationPorts ports_;
    Settings settings_;
    Sender<DictationCommand> wake_;
    // Declared after the event sender so that it goes first: once a reader sees the event
    // channel close, commands already fail with Stopped.
    Sender<CoreEvent> events_;
    Receiver<DictationCommand> commands_;
    Clock& clock_;

    DictationState state_ = DictationState::Idle;
    std::optional<Clock::time_point> recording_started_;
    Clock::time_point last_level_;
    Clock::time_point last_live_poll_;
    std::optional<streaming::Incremental> live_;
    std::optional<MeetingRun> meeting_;

    std::deque<TranscribeOptions> warm_ups_;  // waiting to run, in order
    std::deque<WaitingDictation> waiting_;     // released recordings held back, in order
    // Declared last: it goes first, so the engine it uses is still there when it is joined.
    std::unique_ptr<ModelLoad> warm_up_;
};

}  // namespace nv::core::detail
