/*
 * Turns each blocking call on the capture object into a message for the audio thread, which
 * handles messages one at a time and, between them, moves audio from the ring through the
 * resampler into the recording. A call builds its own reply channel, sends the message and waits
 * up to ten seconds. The thread and the caller share a small handoff lock, so both agree on
 * whether an answer arrived in time. Apart from that lock and the channels, the only state both
 * sides touch is the level cell. Stopping has a fixed order: read the ring, end the stream, read
 * the rest, then flush the resampler.
 */
#include "nv/audio/capture.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <span>
#include <limits>
#include <mutex>
#include <utility>
#include <variant>

#include "input_stream.hpp"
#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"

namespace nv::audio {

using core::CoreError;
using core::CoreResult;
using core::Samples;

namespace detail {

// Tells the audio thread whether the caller still waits for its answer.
struct Handoff {
    // Guards gave_up together with the act of sending, not the flag alone.
    std::mutex mutex;
    bool gave_up = false;
};

template <class T>
struct ReplyTo {
    core::Sender<CoreResult<T>> sender;
    std::shared_ptr<Handoff> handoff;

    // False when the caller has given up; the value is dropped then.
    bool send(CoreResult<T> value) const {
        // Held across the check and the send, so the caller cannot give up in between. Either the
        // answer is in the channel before gave_up is set, and the caller's last look finds it, or
        // this returns false.
        std::lock_guard guard(handoff->mutex);
        if (handoff->gave_up) return false;
        return sender.try_send(std::move(value)).has_value();
    }
};

struct CaptureRequest {
    struct Start {
        std::optional<std::string> device;
        ReplyTo<void> reply;
    };
    struct Stop {
        ReplyTo<core::StoppedRecording> reply;
    };
    struct Snapshot {
        // An index into the samples held now, not since the start: a drain empties them and
        // counting begins again at 0.
        std::size_t from;
        ReplyTo<Samples> reply;
    };
    struct Drain {
        ReplyTo<Samples> reply;
    };
    // Carries no reply, because the destructor waits by joining the thread instead.
    struct Shutdown {};

    std::variant<Start, Stop, Snapshot, Drain, Shutdown> message;
};

}  // namespace detail

namespace {

using namespace std::chrono_literals;
using detail::CaptureRequest;

constexpr auto kPumpInterval = 10ms;
// Requests are handled in turn, so this wait also covers whatever the thread is still doing for an
// earlier one, such as opening a stream.
constexpr auto kAnswerTimeout = 10s;
constexpr auto kSilentStartLimit = 500ms;
// Computer audio lags the wall clock by more than this before silence is padded in.
constexpr std::uint64_t kPadSlack = 8000;

CoreError not_recording() { return CoreError::audio("microphone was not recording"); }

// Lives entirely on the audio thread, so the recording needs no lock. Only level_ is read from
// other threads.
class AudioThread {
public:
    AudioThread(core::Receiver<CaptureRequest> requests, std::shared_ptr<LevelCell> level,
                std::shared_ptr<os::AudioSystem> audio, core::Clock& clock, MissingComputerAudio missing)
        : requests_(std::move(requests)),
          level_(std::move(level)),
          audio_(std::move(audio)),
          clock_(clock),
          missing_(missing) {}

    void run() {
        for (;;) {
            // Without a recording there is nothing to drain: wait for the next request only.
            auto request = recording_ ? requests_.recv_deadline(clock_.now() + kPumpInterval, clock_)
                                      : requests_.recv();
            // A timeout is neither a request nor a disconnect. It falls through to the pump, which
            // is how the ring gets emptied while nobody asks for anything.
            if (request) {
                if (std::holds_alternative<CaptureRequest::Shutdown>(request->message)) return;
                handle(*request);
            } else if (request.error() == core::RecvError::Disconnected) {
                return;
            }
            pump();
        }
    }

private:
    void handle(CaptureRequest& request) {
        if (auto* start = std::get_if<CaptureRequest::Start>(&request.message)) {
            auto opened = open_recording(recording_, *level_, *audio_, clock_, start->device, missing_);
            // Read before opened is moved into the reply. A start that failed has nothing to undo,
            // even when its caller has given up.
            const bool recording = opened.has_value();
            if (!start->reply.send(std::move(opened)) && recording) {
                // Nobody learns that this recording runs, so nobody would stop it.
                recording_.reset();
                store_level(*level_, 0.0f);
                core::log(core::Level::Warn, kCaptureLog, "start answered after the caller gave up, recording stopped");
            }
        } else if (auto* stop = std::get_if<CaptureRequest::Stop>(&request.message)) {
            stop->reply.send(finish());
        } else if (auto* snapshot = std::get_if<CaptureRequest::Snapshot>(&request.message)) {
            // Brings in what the ring holds now, so the answer is not up to one wake-up old.
            pump();
            if (!recording_) {
                snapshot->reply.send(core::fail(not_recording()));
                return;
            }
            // Live recognition ends at a failed stream; the stop then tells the failure.
            if (auto failed = recording_->failure->error()) {
                // Does not mark the failure as told, so a later drain or stop still reports it.
                snapshot->reply.send(core::fail(std::move(*failed)));
                return;
            }
            const auto& samples = recording_->samples;
            // A position past the end gives an empty result: from 5000 with 3000 samples held
            // becomes 3000. The samples are copied and stay for the stop.
            const std::size_t from = std::min(snapshot->from, samples.size());
            snapshot->reply.send(Samples(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end()));
        } else if (auto* drain = std::get_if<CaptureRequest::Drain>(&request.message)) {
            pump();
            if (!recording_) {
                drain->reply.send(core::fail(not_recording()));
                return;
            }
            if (auto failed = untold_failure()) {
                drain->reply.send(core::fail(std::move(*failed)));
                return;
            }
            // Leaves an empty vector behind. The count in produced is untouched, so silence
            // padding still measures from the start of the recording.
            drain->reply.send(std::exchange(recording_->samples, {}));
        }
    }

    // A failed stream's error, the first time a drain or the stop asks. That read takes
    // nothing: the audio from before the failure stays for the next drain or the stop.
    std::optional<CoreError> untold_failure() {
        if (recording_->failure_told) return std::nullopt;
        auto failed = recording_->failure->error();
        if (failed) recording_->failure_told = true;
        return failed;
    }

    CoreResult<core::StoppedRecording> finish() {
        // Must come before the silence check below, since pumping is what sets got_audio.
        pump();
        if (!recording_) return core::fail(not_recording());
        // Asked while recording_ is still filled, because untold_failure reads it. A failure that
        // a drain has already told is not repeated here.
        std::optional<CoreError> failed = untold_failure();
        // Moved into a local, so the thread counts as idle again whichever way this returns.
        ActiveRecording recording = std::move(*recording_);
        recording_.reset();
        // Ends the stream before the last read of the ring, so that audio delivered since the pump
        // above is collected too.
        recording.stream.reset();

        Samples rest(recording.consumer->read_available());
        // Shrinks to the number of samples actually popped, so no zeros from the allocation enter
        // the recording.
        rest.resize(recording.consumer->pop(rest.data(), rest.size()));
        if (!rest.empty()) recording.resampler.process(rest, recording.samples);
        // Has to follow the last process call, as it releases the tail held for look-ahead and
        // resets the resampler.
        recording.resampler.flush(recording.samples);
        // The level otherwise falls only when new samples arrive, so a meter would stay at its
        // last value.
        store_level(*level_, 0.0f);

        // A stream that failed says why it gave nothing; the silence check is for live ones.
        if (!failed && recording.samples.empty() && !recording.got_audio &&
            clock_.now() - recording.started > kSilentStartLimit) {
            // Stopping after 300 ms without audio returns an empty recording, after 600 ms this
            // error. A recording emptied by drains is not mistaken for a silent one, because
            // got_audio stays set.
            return core::fail(CoreError::audio("the microphone sent no audio; pick another microphone in settings"));
        }
        return core::StoppedRecording{std::move(recording.samples), std::move(failed)};
    }

    void pump() {
        if (!recording_) return;
        ActiveRecording& r = *recording_;
        r.scratch.resize(r.consumer->read_available());
        r.scratch.resize(r.consumer->pop(r.scratch.data(), r.scratch.size()));
        if (!r.scratch.empty()) {
            // Marks where the new samples begin, so that the count and the level cover only this
            // block.
            const std::size_t before = r.samples.size();
            r.resampler.process(r.scratch, r.samples);
            const std::size_t n = r.samples.size() - before;
            r.produced += n;
            // The resampler may hold a short block back entirely. Going on would make update_level
            // divide by zero samples.
            if (n == 0) return;
            r.got_audio = true;
            update_level(std::span<const float>(r.samples).subspan(before));
        } else if (r.pad_to_clock) {
            // An empty ring can mean that the computer plays nothing, so the missing time is
            // filled with zeros to keep positions in the recording in step with the clock.
            const auto elapsed = clock_.now() - r.started;
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
            const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
            const double seconds = static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
            const std::uint64_t expected = saturate(seconds * core::kSampleRate);
            // With 40000 samples expected and 30000 produced, the gap of 10000 exceeds the slack
            // of 8000 and 10000 zeros are added. With 33000 produced, the gap of 7000 is left
            // alone. The whole gap is filled, slack included.
            if (expected > r.produced + kPadSlack) {
                r.samples.resize(r.samples.size() + (expected - r.produced), 0.0f);
                r.produced = expected;
                // Padded silence counts as audio, so the stop does not report a dead microphone.
                r.got_audio = true;
            }
        }
    }

    // Instant rise, smoothed fall; -60 dBFS and below read 0, full scale 1.
    void update_level(std::span<const float> added) {
        float squares = 0.0f;
        for (const float x : added) squares += x * x;
        const float rms = std::sqrt(squares / static_cast<float>(added.size()));
        float value = 0.0f;
        // An rms of 0.1 is -20 dB and gives (-20 + 60) / 60, about 0.67; 0.001 is -60 dB and gives
        // 0. The check keeps zero out of the logarithm.
        if (rms > 1e-6f) value = std::clamp((20.0f * std::log10(rms) + 60.0f) / 60.0f, 0.0f, 1.0f);
        const float previous = load_level(*level_);
        // A louder block takes effect at once. After full scale, silent blocks bring the level to
        // 0.85, then 0.72, and so on.
        store_level(*level_, previous < value ? value : 0.15f * value + 0.85f * previous);
    }

    static std::uint64_t saturate(double count) {
        // Written as a negation so that NaN ends up here as well.
        if (!(count > 0.0)) return 0;
        // The limit rounds up to 2^64 as a double, and converting that or more to the integer type
        // would be undefined.
        if (count >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        return static_cast<std::uint64_t>(count);
    }

    core::Receiver<CaptureRequest> requests_;
    std::shared_ptr<LevelCell> level_;
    std::shared_ptr<os::AudioSystem> audio_;
    core::Clock& clock_;
    const MissingComputerAudio missing_;
    // Filled exactly while a recording runs. The run loop chooses between timed and unlimited
    // waiting by it.
    std::optional<ActiveRecording> recording_;
};

// Sends one request and waits for its answer. A caller that gives up says so under the
// handoff's lock, so the audio thread knows for certain whether its answer was received.
template <class T, class Make>
CoreResult<T> round_trip(const core::Sender<CaptureRequest>& requests, core::Clock& clock, Make make) {
    // A fresh channel for each call, so a late answer can never reach a later request.
    auto [reply_sender, replies] = core::bounded<CoreResult<T>>(1);
    auto handoff = std::make_shared<detail::Handoff>();
    if (!requests.send(CaptureRequest{make(detail::ReplyTo<T>{std::move(reply_sender), handoff})})) {
        return core::fail(CoreError::audio("audio thread stopped"));
    }
    auto reply = replies.recv_timeout(kAnswerTimeout, clock);
    if (reply) return std::move(*reply);
    {
        std::lock_guard guard(handoff->mutex);
        // From here on the audio thread's send returns false, and a start that comes too late is
        // undone there.
        handoff->gave_up = true;
    }
    // An answer that came in just before giving up still counts.
    if (auto late = replies.try_recv()) return std::move(*late);
    return core::fail(CoreError::audio("audio thread did not answer"));
}

}  // namespace

core::CoreResult<std::unique_ptr<DeviceCapture>> DeviceCapture::create(std::shared_ptr<os::AudioSystem> audio,
                                                                        core::Clock& clock,
                                                                        MissingComputerAudio missing) {
    auto [requests, receiver] = core::bounded<CaptureRequest>(4);
    // The cell stores the bits of a float in an integer, so zero is written in that form too.
    auto level = std::make_shared<LevelCell>(std::bit_cast<std::uint32_t>(0.0f));
    // The thread shares ownership of the level cell but only refers to the clock, which must
    // therefore outlive this object.
    auto thread = core::spawn_thread(
        "nv-audio", [receiver = std::move(receiver), level, audio = std::move(audio), &clock, missing]() mutable {
            // Built inside the thread, so the recording and its stream are also destroyed there.
            AudioThread state(std::move(receiver), std::move(level), std::move(audio), clock, missing);
            state.run();
        });
    if (!thread) return core::fail(CoreError::audio("cannot start audio thread: " + thread.error()));
    // The constructor is private, which make_unique cannot reach.
    std::unique_ptr<DeviceCapture> capture(new DeviceCapture(std::move(requests), std::move(level), clock));
    capture->thread_ = std::move(*thread);
    return capture;
}

DeviceCapture::DeviceCapture(core::Sender<CaptureRequest> requests, std::shared_ptr<LevelCell> level, core::Clock& clock)
    : requests_(std::move(requests)), level_(std::move(level)), clock_(clock) {}

DeviceCapture::~DeviceCapture() {
    (void)requests_.send(CaptureRequest{CaptureRequest::Shutdown{}});
    // Waits until the run loop has returned, so nothing uses the clock after the destructor.
    if (thread_.joinable()) thread_.join();
}

CoreResult<void> DeviceCapture::start(const std::optional<std::string>& device) {
    return round_trip<void>(requests_, clock_, [&](detail::ReplyTo<void> reply) {
        return CaptureRequest::Start{device, std::move(reply)};
    });
}

CoreResult<core::StoppedRecording> DeviceCapture::stop() {
    return round_trip<core::StoppedRecording>(requests_, clock_, [](detail::ReplyTo<core::StoppedRecording> reply) {
        return CaptureRequest::Stop{std::move(reply)};
    });
}

// Bypasses the request queue, so a meter keeps reading while another call waits for its answer.
float DeviceCapture::level() const { return load_level(*level_); }

CoreResult<Samples> DeviceCapture::snapshot(std::size_t from) {
    return round_trip<Samples>(requests_, clock_, [&](detail::ReplyTo<Samples> reply) {
        return CaptureRequest::Snapshot{from, std::move(reply)};
    });
}

CoreResult<Samples> DeviceCapture::drain() {
    return round_trip<Samples>(requests_, clock_, [](detail::ReplyTo<Samples> reply) {
        return CaptureRequest::Drain{std::move(reply)};
    });
}

}  // namespace nv::audio
