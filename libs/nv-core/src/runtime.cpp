/*
 * Runs dictation on one worker thread that a DictationHandle drives through a command queue. Each
 * command, or a timeout without one, is followed by a tick that advances recordings, live
 * recognition, model loads and waiting dictations. A finished recording joins a queue, and each
 * entry is recognised, cleaned up and inserted in order once no model load stands in its way.
 * Progress goes back through a bounded event queue that drops events rather than block the worker.
 * Shutdown ends the loop, after which the worker discards a running recording, settles what still
 * waits and releases its ports.
 */
#include "nv/core/runtime.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "nv/core/log.hpp"
#include "nv/core/text.hpp"
#include "nv/core/thread.hpp"
#include "nv/core/utf8.hpp"
#include "runtime_worker.hpp"

namespace nv::core {

namespace {

using namespace std::chrono_literals;
using detail::kLevelInterval;
using detail::kRuntimeTarget;

constexpr std::size_t kEventSlots = 256;
constexpr Clock::duration kMeetingAnswerWait = 15s;
// The longest the loop sleeps between ticks, and so also the limit on how promptly level events,
// live passes and the recording limit are noticed.
constexpr Clock::duration kBusyWait = 50ms;  // recording or in a meeting
constexpr Clock::duration kIdleWait = 1s;
constexpr Clock::duration kLivePassInterval = 250ms;
// Whole-number division, so it is exact only for sample rates that are multiples of 1000.
constexpr std::uint64_t kSamplesPerMs = kSampleRate / 1000;

// Merges several lambdas into one callable, so that std::visit picks the branch by the command's
// type.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string join(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        if (!joined.empty()) joined += ' ';
        joined += text;
    }
    return joined;
}

}  // namespace

// ---- handle ----

DictationHandle::DictationHandle(Sender<DictationCommand> commands, Receiver<CoreEvent> events, std::thread worker,
                                 Receiver<std::monostate> finished, std::shared_ptr<std::atomic<bool>> returned,
                                 Clock& clock)
    : commands_(std::move(commands)),
      events_(std::move(events)),
      worker_(std::move(worker)),
      finished_(std::move(finished)),
      returned_(std::move(returned)),
      clock_(&clock) {}

// Blocks until the worker has ended, however long that takes; call shut_down first for a bounded
// wait. The thread must be joined here, since destroying a joinable std::thread terminates the
// process.
DictationHandle::~DictationHandle() {
    if (!worker_.joinable()) return;  // moved from, or shut down
    (void)commands_.try_send(command::Shutdown{});
    join();
}

// Returns false when the limit passes first. The handle then still owns the running thread, so the
// call can be repeated, and the destructor would wait without a limit.
bool DictationHandle::shut_down(Clock::duration limit) {
    if (!worker_.joinable()) return true;
    (void)commands_.try_send(command::Shutdown{});
    const Clock::time_point asked = clock_->now();
    // A huge limit would overflow the deadline, so it becomes a wait without one. Asked at 10 s
    // with a limit of 2 s, the deadline is 12 s.
    const bool representable = asked <= Clock::time_point::max() - limit;
    const RecvResult<std::monostate> ended =
        representable ? finished_.recv_deadline(asked + limit, *clock_) : finished_.recv();
    // Nothing is ever sent on this channel: the end of the thread shows as a closed channel, so
    // any result except Timeout means that it can be joined.
    if (!ended && ended.error() == RecvError::Timeout) return false;
    join();
    return true;
}

void DictationHandle::join() {
    worker_.join();
    // The flag is set only after run() returns, so false here means that the worker left by an
    // exception.
    if (!returned_->load()) log(Level::Error, kRuntimeTarget, "dictation worker panicked");
}

// Success means that the command was queued, not that it was carried out; later failures arrive as
// events.
CoreResult<void> DictationHandle::send(DictationCommand command) {
    if (!commands_.try_send(std::move(command))) return fail(CoreError::stopped());
    return {};
}

CoreResult<void> DictationHandle::send_hotkey(HotkeyEvent event) { return send(command::Hotkey{event}); }

CoreResult<void> DictationHandle::update_settings(const Settings& settings) {
    return send(command::UpdateSettings{std::make_unique<Settings>(settings)});
}

CoreResult<void> DictationHandle::warm_up() { return send(command::WarmUp{}); }

CoreResult<void> DictationHandle::stop_meeting() { return send(command::StopMeeting{}); }

// Blocks the caller until the worker answers or 15 s have passed. The request stays in the queue
// after a timeout, so a stopped error does not prove that no meeting was started.
CoreResult<std::int64_t> DictationHandle::start_meeting(std::string_view title) {
    auto [reply, answer] = bounded<MeetingReply>(1);
    if (!send(command::StartMeeting{std::move(reply), std::string(title)})) return fail(CoreError::stopped());
    const Clock::time_point sent = clock_->now();
    const bool representable = sent <= Clock::time_point::max() - kMeetingAnswerWait;
    RecvResult<MeetingReply> got = representable ? answer.recv_deadline(sent + kMeetingAnswerWait, *clock_)
                                                 : answer.recv();
    // A late answer, a closed channel and a request dropped unanswered all look the same here.
    if (!got) return fail(CoreError::stopped());
    return std::move(got).value();
}

CoreResult<DictationHandle> Dictation::spawn(DictationPorts ports, Settings settings, Clock& clock) {
    auto [command_tx, command_rx] = unbounded<DictationCommand>();
    auto [event_tx, event_rx] = bounded<CoreEvent>(kEventSlots);
    // std::function needs a copyable body, so the worker travels behind a shared pointer.
    auto worker = std::make_shared<detail::Worker>(std::move(ports), std::move(settings), std::move(command_rx),
                                                   command_tx, std::move(event_tx), clock);
    auto returned = std::make_shared<std::atomic<bool>>(false);
    // The body holds the only sender, which goes when the thread ends, however it ends.
    auto [finished_tx, finished_rx] = bounded<std::monostate>(1);
    // The order in the body matters: the flag is stored before the captured sender goes, so
    // whoever sees the channel close after a normal end also finds the flag set.
    auto thread = spawn_thread("nv-dictation", [worker, returned, finished = std::move(finished_tx)] {
        worker->run();
        returned->store(true);
    });
    if (!thread) return fail(CoreError::config("cannot start worker: " + thread.error()));
    return DictationHandle(std::move(command_tx), std::move(event_rx), std::move(thread).value(),
                           std::move(finished_rx), std::move(returned), clock);
}

// ---- worker ----

namespace detail {

// A pure table of state, mode and event. In Hold mode a recording ends on Released; otherwise it
// ends on the next Pressed, and the release between is ignored.
HotkeyAction hotkey_action(DictationState state, HotkeyMode mode, HotkeyEvent event) noexcept {
    switch (state) {
        case DictationState::Idle:
            return event == HotkeyEvent::Pressed ? HotkeyAction::Start : HotkeyAction::Ignore;
        case DictationState::Recording: {
            if (event == HotkeyEvent::Cancel) return HotkeyAction::Cancel;
            const HotkeyEvent ends = mode == HotkeyMode::Hold ? HotkeyEvent::Released : HotkeyEvent::Pressed;
            return event == ends ? HotkeyAction::Finish : HotkeyAction::Ignore;
        }
        case DictationState::Transcribing:
            switch (event) {
                // A new recording may start while earlier dictations still wait for the model;
                // they stay in the queue.
                case HotkeyEvent::Pressed: return HotkeyAction::Start;
                case HotkeyEvent::Cancel: return HotkeyAction::Cancel;
                case HotkeyEvent::Released: return HotkeyAction::Ignore;
            }
            return HotkeyAction::Ignore;
        case DictationState::Inserting:
        case DictationState::Meeting: return HotkeyAction::Ignore;
    }
    return HotkeyAction::Ignore;
}

Worker::Worker(DictationPorts ports, Settings settings, Receiver<DictationCommand> commands,
               Sender<DictationCommand> wake, Sender<CoreEvent> events, Clock& clock)
    : ports_(std::move(ports)),
      settings_(std::move(settings)),
      wake_(std::move(wake)),
      events_(std::move(events)),
      commands_(std::move(commands)),
      clock_(clock) {}

void Worker::run() {
    log(Level::Info, kRuntimeTarget, "dictation worker started");
    last_level_ = last_live_poll_ = clock_.now();
    while (true) {
        const bool busy = state_ == DictationState::Recording || state_ == DictationState::Meeting;
        // The worker holds a sender of its own queue, so the queue never closes: the handle ends
        // the loop with Shutdown.
        RecvResult<DictationCommand> command = commands_.recv_timeout(busy ? kBusyWait : kIdleWait, clock_);
        // Shutdown leaves before the tick. Any other command, and a timeout as well, gets exactly
        // one tick.
        if (command && !handle(std::move(command).value())) break;
        tick();
    }
    // A model chosen meanwhile is not loaded on the way out.
    warm_ups_.clear();
    // The meeting and the recording end before leave_warm_up, because complete_waiting does
    // nothing while recording() holds.
    if (state_ == DictationState::Meeting) end_meeting();
    if (recording()) {
        live_.reset();
        recording_started_.reset();
        (void)ports_.capture->stop();  // the recording is discarded
    }
    leave_warm_up();
    log(Level::Info, kRuntimeTarget, "dictation worker stopped");
    // Releases the ports on this thread instead of whenever the last shared pointer to the worker
    // goes.
    ports_ = DictationPorts{};
}

// Returns false only for Shutdown, which ends the loop in run().
bool Worker::handle(DictationCommand command) {
    return std::visit(
        Overloaded{
            [&](command::Hotkey& c) {
                on_hotkey(c.event);
                return true;
            },
            [&](command::UpdateSettings& c) {
                // Also affects a recording in progress: the hotkey mode, the limits and the live
                // recognition options are read from settings_ at each use.
                settings_ = std::move(*c.settings);
                return true;
            },
            [&](command::WarmUp&) {
                // Taken with the settings in force now; started by the tick that follows.
                warm_ups_.push_back(recognition_options());
                return true;
            },
            [&](command::StartMeeting& c) {
                // Nobody may be waiting any more (the caller gives up after 15 s).
                (void)c.reply.try_send(start_meeting(c.title));
                return true;
            },
            [&](command::StopMeeting&) {
                end_meeting();
                return true;
            },
            [&](command::Shutdown&) { return false; },
            [&](command::WarmUpEnded&) { return true; },  // the tick that follows takes its end
        },
        command);
}

void Worker::on_hotkey(HotkeyEvent event) {
    switch (hotkey_action(state_, settings_.hotkey_mode, event)) {
        case HotkeyAction::Start: start_recording(); break;
        case HotkeyAction::Finish: finish(); break;
        case HotkeyAction::Cancel: cancel(); break;
        case HotkeyAction::Ignore: break;
    }
}

void Worker::tick() {
    // Comes first, so that dictations held back by a load that has just ended can complete in this
    // same tick.
    if (warm_up_ && warm_up_->ended()) finish_warm_up();
    // Also after a settings change that lets the online service take what waits. The waiting
    // dictations go before the next load.
    complete_waiting();
    if (!warm_up_) start_warm_up();
    expire_waiting();
    switch (state_) {
        case DictationState::Idle:
            // The engine's upkeep is left alone while a load is using the engine.
            if (!warming_up()) ports_.engine->maintain(settings_.model_idle_unload_secs);
            break;
        case DictationState::Recording: recording_tick(); break;
        case DictationState::Meeting: meeting_tick(); break;
        case DictationState::Transcribing:
        case DictationState::Inserting: break;
    }
}

void Worker::recording_tick() {
    if (recording_started_) {
        // Truncated to whole seconds: with a limit of 60, a recording of 59.9 s goes on and one of
        // 60 s is finished. The text is kept, as after a normal release.
        const auto recorded = std::chrono::duration_cast<std::chrono::seconds>(since(*recording_started_));
        if (static_cast<std::uint64_t>(recorded.count()) >= settings_.max_recording_secs) {
            log(Level::Warn, kRuntimeTarget, "recording limit reached");
            finish();
            return;
        }
    }
    if (since(last_level_) >= kLevelInterval) {
        last_level_ = clock_.now();
        emit(event::Level{ports_.capture->level()});
    }
    // While a model that they need loads, live passes wait; the audio stays in the recording.
    if (live_ && since(last_live_poll_) >= kLivePassInterval && !must_wait(settings_)) {
        auto pass = live_->poll(*ports_.capture, *ports_.segmenter, *ports_.engine, recognition_options(),
                                settings_.boost_quiet_speech);
        if (!pass) {
            log(Level::Warn, kRuntimeTarget, "live recognition stopped; finishing after release instead",
                {{"error", pass.error().display()}});
            live_.reset();  // the end of the recording then recognises all of it
        }
        // Measured from the end of the pass, so a slow pass delays the next instead of piling up.
        last_live_poll_ = clock_.now();
    }
}

// If the input cannot start, nothing has changed except the reported error. Dictations that
// already wait are left untouched either way.
void Worker::start_recording() {
    if (auto started = ports_.capture->start(settings_.input_device); !started) {
        fail(started.error());
        return;
    }
    live_.reset();
    if (settings_.live_transcribe) live_.emplace();
    // Counts the start as the last pass, so the first live pass comes no sooner than 250 ms into
    // the recording.
    last_live_poll_ = clock_.now();
    recording_started_ = last_live_poll_;
    set_state(DictationState::Recording);
}

// During a recording this discards only that recording, and earlier dictations keep waiting. A
// second cancel then finds no recording and drops all that wait.
void Worker::cancel() {
    if (!recording()) {
        log(Level::Debug, kRuntimeTarget, "dictation cancelled while the speech model loads",
            {{"dictations", waiting_.size()}});
        waiting_.clear();
        set_state(DictationState::Idle);
        return;
    }
    live_.reset();
    (void)ports_.capture->stop();  // nothing of a cancelled recording is kept, errors included
    recording_started_.reset();
    set_state(resting_state());
}

void Worker::finish() {
    // Taken before the input stops, so the reported latency includes stopping it and any wait for
    // the model.
    const Clock::time_point ended = clock_.now();
    recording_started_.reset();
    set_state(DictationState::Transcribing);

    CoreResult<StoppedRecording> stopped = ports_.capture->stop();
    // Empties live_ on every path out of here, so no live state leaks into the next recording.
    std::optional<streaming::Incremental> live = std::exchange(live_, std::nullopt);
    if (!stopped) {
        fail(stopped.error());
        return;
    }
    // Compared in whole milliseconds of audio so that a huge minimum cannot overflow.
    if (stopped->samples.size() / kSamplesPerMs < settings_.min_recording_ms) {
        log(Level::Debug, kRuntimeTarget, "recording too short, ignored");
        end_without_text(stopped->failure);
        return;
    }

    waiting_.push_back(WaitingDictation{std::move(stopped->samples), std::move(live), ended, settings_,
                                        std::move(stopped->failure)});
    complete_waiting();
    if (!waiting_.empty()) log(Level::Debug, kRuntimeTarget, "dictation waits for the speech model");
}

// Strictly first in, first out: a dictation at the front that must wait also holds back later ones
// that need no model, which keeps texts in spoken order.
void Worker::complete_waiting() {
    while (!waiting_.empty() && !recording() && !must_wait(waiting_.front().settings)) {
        WaitingDictation dictation = std::move(waiting_.front());
        // Removed before complete() runs, because resting_state() looks at whether waiting_ is
        // empty to choose the next state.
        waiting_.pop_front();
        complete(std::move(dictation));
    }
}

// The front entry ended first, so the loop can stop at the first one that is still within its
// time. Each expired dictation reports its own error.
void Worker::expire_waiting() {
    while (!waiting_.empty() && must_wait(waiting_.front().settings) &&
           since(waiting_.front().ended) >= kModelLoadWait) {
        waiting_.pop_front();
        fail(model_still_loading());
    }
}

// Waiting is needed only while a load is under way; otherwise the engine may be used at once.
bool Worker::must_wait(const Settings& settings) const {
    return warming_up() && ports_.engine->needs_model(TranscribeOptions{settings.model_id, settings.language});
}

// Works from the settings stored with the dictation, not from settings_. Each early return goes
// through fail() or end_without_text(), which also bring the state back to rest.
void Worker::complete(WaitingDictation dictation) {
    const Settings& settings = dictation.settings;
    // Only what the live passes have not consumed is recognised now.
    streaming::Incremental recognizer = dictation.live ? std::move(*dictation.live) : streaming::Incremental{};
    CoreResult<streaming::Incremental> recognised =
        std::move(recognizer).finish(dictation.recording, *ports_.segmenter, *ports_.engine,
                                     TranscribeOptions{settings.model_id, settings.language},
                                     settings.boost_quiet_speech);
    if (!recognised) {
        fail(recognised.error());
        return;
    }
    if (recognised->texts().empty()) {
        end_without_text(dictation.input_failure);
        return;
    }

    // The recognised language takes precedence; the configured one only fills in when none was
    // reported.
    CleanupContext context{recognised->language() ? recognised->language() : settings.language,
                           settings.cleanup};
    std::string text = ports_.processor->process(join(recognised->texts()), context);
    // Checked again after cleanup, which may leave nothing worth inserting from a text that was
    // recognised.
    if (!streaming::has_words(text)) {
        end_without_text(dictation.input_failure);
        return;
    }
    // Added after the check for words. "Hello." is inserted as "Hello. " and counts 7 characters,
    // while the history entry is trimmed back to "Hello.".
    if (settings.cleanup.trailing_space) text += ' ';

    set_state(DictationState::Inserting);
    CoreResult<InsertOutcome> outcome = ports_.inserter->insert(text);
    if (!outcome) {
        fail(outcome.error());
        return;
    }
    // Reached only after a successful insertion, so failed ones leave no history entry.
    if (settings.history_enabled && ports_.history) {
        ports_.history->record(HistoryEntry{std::string(trim_end(text)),
                                            recognised->speech_samples() * 1000 / kSampleRate, settings.model_id});
    }

    const std::uint64_t chars = utf8::count_scalars(text);
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(since(dictation.ended));
    const auto latency_ms = static_cast<std::uint64_t>(latency.count());
    log(Level::Info, kRuntimeTarget, "dictation finished",
        {{"chars", chars}, {"latency_ms", latency_ms}, {"outcome", outcome->diagnostic()}});
    // Moves the outcome away, so the log line that reads its diagnostic has to come before.
    emit(event::Done{chars, std::move(outcome).value(), latency_ms});
    if (dictation.input_failure) {
        // The text of what came before went in; the failure, which the next dictation would
        // meet too, is told after it.
        log(Level::Warn, kRuntimeTarget, "recording cut short by the input; its text went in",
            {{"error", dictation.input_failure->display()}});
        emit(error_event(*dictation.input_failure));
    }
    set_state(resting_state());
}

// An input failure takes precedence, so a broken input is not reported as mere silence.
void Worker::end_without_text(const std::optional<CoreError>& input_failure) {
    if (input_failure) {
        fail(*input_failure);
    } else {
        no_speech();
    }
}

void Worker::no_speech() {
    log(Level::Info, kRuntimeTarget, "dictation produced no speech");
    emit(event::NoSpeech{});
    set_state(resting_state());
}

// Hides the free fail() inside Worker: this one reports and returns to rest but does not leave the
// calling method, so callers must return themselves. The error event precedes the state event.
void Worker::fail(const CoreError& error) {
    log(Level::Error, kRuntimeTarget, "dictation failed", {{"error", error.display()}});
    emit(error_event(error));
    set_state(resting_state());
}

// What remains once a step is over. If one dictation fails while another waits, the state is
// Transcribing and not Idle.
DictationState Worker::resting_state() const {
    if (recording()) return DictationState::Recording;
    return waiting_.empty() ? DictationState::Idle : DictationState::Transcribing;
}

// Repeating the current state sends no event, so callers may set it without checking first.
void Worker::set_state(DictationState state) {
    if (state == state_) return;
    log(Level::Debug, kRuntimeTarget, "session state", {{"state", state_name(state)}});
    state_ = state;
    emit(event::State{state});
}

void Worker::emit(CoreEvent event) {
    // Never waits: a slow or absent reader must not stall recording or insertion.
    auto sent = events_.try_send(std::move(event));
    // A closed queue is ignored silently; only a full one is logged. Readers can therefore miss
    // state events.
    if (!sent && sent.error() == SendError::Full) {
        log(Level::Debug, kRuntimeTarget, "event queue full, dropping event");
    }
}

// Runs one load at a time; further requests stay queued. If a thread cannot start, the loop goes
// on to the next request.
void Worker::start_warm_up() {
    while (!warm_up_ && !warm_ups_.empty()) {
        TranscribeOptions options = std::move(warm_ups_.front());
        warm_ups_.pop_front();
        // The callback queues a command from the load's side, which wakes the loop at once instead
        // of after up to 1 s of idle waiting.
        auto started = ModelLoad::start(*ports_.engine, std::move(options),
                                        [wake = wake_] { (void)wake.try_send(command::WarmUpEnded{}); });
        if (started) {
            warm_up_ = std::move(started).value();
        } else {
            // The model then loads when it is first used.
            log(Level::Warn, kRuntimeTarget, "model warm-up failed",
                {{"error", "cannot start a thread: " + started.error()}});
        }
    }
}

void Worker::finish_warm_up() {
    if (!warm_up_) return;
    // Taken out of the member first, so that the next queued load can start in the same tick.
    const std::unique_ptr<ModelLoad> load = std::move(warm_up_);
    // The dictation or meeting that waited for it then reports the engine's own error.
    if (auto ready = load->finish(); !ready) {
        log(Level::Warn, kRuntimeTarget, "model warm-up failed", {{"error", ready.error().display()}});
    }
}

// Last chance for waiting dictations: those that need no unfinished load are still inserted, and
// the rest fail below.
void Worker::leave_warm_up() {
    if (warm_up_ && warm_up_->ended()) finish_warm_up();
    complete_waiting();
    if (!warm_up_) return;
    // Quitting does not wait for a model that may take long to load, or never end loading.
    while (!waiting_.empty()) {
        waiting_.pop_front();
        fail(model_still_loading());
    }
    // The unfinished load takes the engine along, because it still uses it. Nothing may touch
    // ports_.engine after this.
    ModelLoad::leave(std::move(warm_up_), std::move(ports_.engine));
}

TranscribeOptions Worker::recognition_options() const { return {settings_.model_id, settings_.language}; }

// Never negative: if the clock reads 4 s and then is 5 s, the result is zero. The cast to unsigned
// in recording_tick relies on this.
Clock::duration Worker::since(Clock::time_point then) const {
    const Clock::time_point now = clock_.now();
    return now > then ? now - then : Clock::duration::zero();
}

}  // namespace detail

}  // namespace nv::core
