#pragma once

// The dictation worker: one thread ("nv-dictation") that owns every port and runs dictations
// from a hotkey event to the inserted text. Callers talk to it only through a DictationHandle.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "nv/core/channel.hpp"
#include "nv/core/clock.hpp"
#include "nv/core/error.hpp"
#include "nv/core/events.hpp"
#include "nv/core/ports.hpp"
#include "nv/core/settings.hpp"

namespace nv::core {

// The port objects handed to the worker, which owns them from then on. The last four may be
// null: without a history sink nothing is recorded, without a meeting sink meetings are refused.
struct DictationPorts {
    std::unique_ptr<AudioCapture> capture;  // the microphone (also a meeting's computer audio)
    std::unique_ptr<SpeechSegmenter> segmenter;
    std::unique_ptr<SpeechEngine> engine;
    std::unique_ptr<TextProcessor> processor;
    std::unique_ptr<TextInserter> inserter;
    std::unique_ptr<HistorySink> history;
    std::unique_ptr<MeetingSink> meetings;
    std::unique_ptr<AudioCapture> computer_audio;  // the computer's audio beside the microphone
    std::unique_ptr<SpeakerIdentifier> speakers;
};

// The worker's answer to a meeting start: the new meeting's id or why it was refused.
using MeetingReply = CoreResult<std::int64_t>;

namespace command {

struct Hotkey {
    HotkeyEvent event;
};
struct UpdateSettings {
    std::unique_ptr<Settings> settings;  // large: travels as one heap object
};
struct WarmUp {};
struct StartMeeting {
    Sender<MeetingReply> reply;  // a channel of one slot
    std::string title;
};
struct StopMeeting {};
struct Shutdown {};
// Sent by the worker's own model warm-up when it is over, to wake the worker.
struct WarmUpEnded {};

}  // namespace command

using DictationCommand = std::variant<command::Hotkey, command::UpdateSettings, command::WarmUp,
                                      command::StartMeeting, command::StopMeeting, command::Shutdown,
                                      command::WarmUpEnded>;

// The only way to talk to the worker. Every operation may be called from any thread; only
// start_meeting and shut_down wait for the worker. Destroying the handle shuts the worker down
// and waits for it, so a running meeting is closed and stored first. A model still loading is
// not waited for (it goes on on its own thread), so dictations released meanwhile that need it
// fail with "the speech model is still loading".
class DictationHandle {
public:
    DictationHandle(DictationHandle&& other) noexcept = default;
    DictationHandle& operator=(DictationHandle&&) = delete;
    DictationHandle(const DictationHandle&) = delete;
    DictationHandle& operator=(const DictationHandle&) = delete;
    ~DictationHandle();

    // These fail with Stopped once the worker has ended; none of them waits. A warm-up loads
    // the model of the settings in force on a thread of its own, so that dictations started
    // meanwhile record at once and are recognised in order when the model is ready (or at once,
    // when the engine needs no model for them); one that waits longer than kModelLoadWait fails.
    CoreResult<void> send_hotkey(HotkeyEvent event);
    CoreResult<void> update_settings(const Settings& settings);
    CoreResult<void> warm_up();
    CoreResult<void> stop_meeting();

    // The new meeting's id, or the worker's refusal. Stopped when the worker has ended, dropped
    // the request, or did not answer within 15 s (the request then stays queued).
    CoreResult<std::int64_t> start_meeting(std::string_view title);

    // Shuts the worker down as destroying the handle does (a running meeting is ended as a stop
    // ends it), waiting at most `limit` on the handle's clock. False when the worker is still
    // busy then (a recogniser that does not return): it is left running, and destroying the
    // handle would wait for it.
    bool shut_down(Clock::duration limit);

    // One more receiver of the worker's events; receivers share one queue.
    Receiver<CoreEvent> events() const { return events_; }

private:
    friend class Dictation;

    DictationHandle(Sender<DictationCommand> commands, Receiver<CoreEvent> events, std::thread worker,
                    Receiver<std::monostate> finished, std::shared_ptr<std::atomic<bool>> returned, Clock& clock);

    CoreResult<void> send(DictationCommand command);
    void join();

    Sender<DictationCommand> commands_;
    Receiver<CoreEvent> events_;
    std::thread worker_;
    // Nothing is ever sent: it closes when the worker's thread ends.
    Receiver<std::monostate> finished_;
    // Set by the worker when its loop returns; false after the thread ends means it broke down.
    std::shared_ptr<std::atomic<bool>> returned_;
    Clock* clock_;
};

class Dictation {
public:
    // Starts the worker with its own copy of the settings. `clock` drives every interval of the
    // worker and the handle's wait for meeting answers; it must outlive the handle.
    static CoreResult<DictationHandle> spawn(DictationPorts ports, Settings settings,
                                             Clock& clock = Clock::system());
};

}  // namespace nv::core
