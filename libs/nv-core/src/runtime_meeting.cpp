// Meeting recording inside the dictation worker: a meeting is one long recording that is turned
// into labelled, stored phrases while it runs.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "nv/core/log.hpp"
#include "nv/core/text.hpp"
#include "runtime_worker.hpp"

namespace nv::core::detail {

namespace {

using namespace std::chrono_literals;

// A meeting device beginning with this records the computer's audio; the bare text names the
// default output, which is what the second capture records beside a microphone.
constexpr std::string_view kLoopback = "loopback:";

constexpr Clock::duration kStepInterval = 250ms;
constexpr Clock::duration kProgressInterval = 1s;
constexpr std::size_t kKeptTail = kSampleRate;  // one second, kept when a buffer has no speech

// A microphone phrase waits this long so that the other side's phrase of the same moment is in
// before the echo check.
constexpr Clock::duration kEchoWait = 1500ms;
constexpr std::size_t kEchoMinWords = 3;
constexpr std::uint64_t kEchoDistanceMs = 4000;
constexpr float kEchoSimilarity = 0.6f;
constexpr std::uint64_t kRecentWindowMs = 30000;

std::uint64_t samples_to_ms(std::uint64_t samples) { return samples * 1000 / kSampleRate; }

std::uint64_t whole_ms(Clock::duration elapsed) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::string_view side_name(MeetingSide side) {
    return side == MeetingSide::Microphone ? "microphone" : "other";
}

// A microphone phrase is an echo when most of its words were just said by the other side.
bool is_echo(const TimedText& phrase, const std::vector<MeetingRun::Recent>& recent) {
    const std::vector<std::string> words = streaming::meeting_words(phrase.text);
    if (words.size() < kEchoMinWords) return false;
    for (const MeetingRun::Recent& theirs : recent) {
        const std::uint64_t distance = phrase.start_ms > theirs.start_ms ? phrase.start_ms - theirs.start_ms
                                                                         : theirs.start_ms - phrase.start_ms;
        if (distance > kEchoDistanceMs) continue;
        const auto shared = std::count_if(words.begin(), words.end(), [&](const std::string& word) {
            return std::find(theirs.words.begin(), theirs.words.end(), word) != theirs.words.end();
        });
        const std::size_t base = std::min(words.size(), std::max<std::size_t>(theirs.words.size(), 1));
        if (static_cast<float>(shared) / static_cast<float>(base) >= kEchoSimilarity) return true;
    }
    return false;
}

}  // namespace

// ---- one side ----

CoreResult<std::vector<TimedText>> MeetingTranscriber::push(std::span<const float> chunk,
                                                            SpeechSegmenter& segmenter, SpeechEngine& engine,
                                                            const TranscribeOptions& options, bool boost,
                                                            bool flush) {
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    const std::span<const float> audio(buffer_);
    const std::vector<SpeechSpan> spans = segmenter.segments(audio);

    std::vector<TimedText> phrases;
    std::optional<std::size_t> last_end;
    for (const SpeechSpan& span : spans) {
        if (!flush && span.end + streaming::kFinishedSpanMargin > audio.size()) break;
        const std::span<const float> clip = audio.subspan(span.start, span.size());
        CoreResult<Transcript> transcript = [&] {
            if (!boost) return engine.transcribe(clip, options);
            const Samples louder = streaming::boosted(clip);
            return engine.transcribe(louder, options);
        }();
        if (!transcript) {
            // Nothing consumed: the same audio is tried again at the next step.
            cap_retry();
            return fail(std::move(transcript).error());
        }
        last_end = span.end;
        const std::string_view text = trim(transcript->text);
        if (streaming::has_words(text)) {
            phrases.push_back(TimedText{std::string(text), Samples(clip.begin(), clip.end()),
                                        samples_to_ms(total_ + span.start)});
        }
    }

    if (flush) {
        consume(buffer_.size());
    } else if (!spans.empty()) {
        if (last_end) consume(*last_end);  // an unfinished phrase stays whole
    } else if (buffer_.size() > kKeptTail) {
        consume(buffer_.size() - kKeptTail);  // silence: memory stays bounded
    }
    return phrases;
}

void MeetingTranscriber::consume(std::size_t samples) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(samples));
    total_ += samples;
}

// Without a limit, a recogniser that fails at every step would keep the whole meeting in memory
// and try ever more of it again each time.
void MeetingTranscriber::cap_retry() {
    if (buffer_.size() <= kRetryLimit) return;
    const std::size_t dropped = buffer_.size() - kRetryLimit;
    log(Level::Warn, kMeetingTarget, "meeting recognition keeps failing; dropping its oldest audio",
        {{"side", side_name(side_)}, {"from_ms", samples_to_ms(total_)}, {"dropped_ms", samples_to_ms(dropped)}});
    consume(dropped);
}

// ---- the worker's meeting ----

CoreResult<std::int64_t> Worker::start_meeting(const std::string& title) {
    if (state_ != DictationState::Idle) {
        return core::fail(CoreError::config("finish the current dictation before starting a meeting"));
    }
    if (!ports_.meetings) return core::fail(CoreError::store("meeting storage is not available"));

    // The capture starts before the meeting is stored, so that a start that fails (no
    // microphone) leaves no empty meeting behind.
    const std::optional<std::string>& device = settings_.meeting_device;
    const bool computer_device = device && device->starts_with(kLoopback);
    if (auto started = ports_.capture->start(device); !started) return core::fail(std::move(started).error());
    CoreResult<std::int64_t> begun = ports_.meetings->begin(title);
    if (!begun) {
        (void)ports_.capture->stop();
        return begun;
    }
    const std::int64_t meeting_id = *begun;

    MeetingRun run;
    run.meeting_id = meeting_id;
    run.started = run.last_step = run.last_progress = clock_.now();
    if (computer_device) {
        run.other.emplace(MeetingSide::Other);  // the first capture hears the other side
    } else {
        run.mic.emplace(MeetingSide::Microphone);
        if (settings_.meeting_computer_audio && ports_.computer_audio) {
            if (auto started = ports_.computer_audio->start(std::string(kLoopback)); started) {
                run.other.emplace(MeetingSide::Other);
            } else {
                // The capture's kind says "microphone problem", which this is not.
                run.computer_audio_missing = started.error().message();
                log(Level::Warn, kMeetingTarget, "computer audio is not available; recording the microphone only",
                    {{"error", *run.computer_audio_missing}});
            }
        }
    }
    if (ports_.speakers) ports_.speakers->reset();
    log(Level::Info, kMeetingTarget, "meeting recording started",
        {{"meeting", meeting_id}, {"computer_audio", run.other.has_value()}});

    meeting_ = std::move(run);
    set_state(DictationState::Meeting);
    return meeting_id;
}

void Worker::meeting_tick() {
    if (since(last_level_) >= kLevelInterval) {
        last_level_ = clock_.now();
        float level = ports_.capture->level();
        // fmax passes over a level that is not a number.
        if (ports_.computer_audio) level = std::fmax(level, ports_.computer_audio->level());
        emit(event::Level{level});
    }
    if (!meeting_ || since(meeting_->last_step) < kStepInterval) return;

    CoreResult<Samples> first = ports_.capture->drain();
    if (!first) {
        log(Level::Warn, kMeetingTarget, "meeting audio failed; ending the meeting",
            {{"error", first.error().display()}});
        emit(error_event(first.error()));
        end_meeting();
        return;
    }
    Samples second;
    if (meeting_->mic && meeting_->other && ports_.computer_audio) {
        // A lost chunk of the computer's audio is not worth ending the meeting for.
        if (auto drained = ports_.computer_audio->drain()) second = std::move(drained).value();
    }
    meeting_step(std::move(first).value(), std::move(second), false);
}

void Worker::meeting_step(Samples first, Samples second, bool flush) {
    // The meeting's last phrases need the model: its end waits for a warm-up still running.
    if (flush) finish_warm_up();
    MeetingRun& run = *meeting_;
    const TranscribeOptions options = recognition_options();
    run.last_step = clock_.now();

    Samples mic_audio = std::move(first);
    Samples other_audio = std::move(second);
    if (!run.mic) other_audio = std::exchange(mic_audio, Samples{});  // the first capture hears the other side

    const auto recognise = [&](std::optional<MeetingTranscriber>& side, const Samples& audio) {
        std::vector<TimedText> phrases;
        if (!side) return phrases;
        if (warming_up()) {
            side->hold(audio);  // recognised at the first step after the model is ready
            return phrases;
        }
        auto found = side->push(audio, *ports_.segmenter, *ports_.engine, options, settings_.boost_quiet_speech, flush);
        if (found) {
            phrases = std::move(found).value();
        } else {
            run.last_recognition_error = found.error().display();
            if (run.failed_recognitions++ == 0) {
                log(Level::Warn, kMeetingTarget, "could not recognise a meeting phrase",
                    {{"error", run.last_recognition_error}});
            }
        }
        return phrases;
    };
    const std::vector<TimedText> theirs = recognise(run.other, other_audio);
    std::vector<TimedText> ours = recognise(run.mic, mic_audio);

    std::uint64_t counted = 0;
    const auto store = [&](const TimedText& phrase, std::string label) {
        ports_.meetings->segment(run.meeting_id, phrase.start_ms, std::move(label), phrase.text);
        ++counted;
    };

    for (const TimedText& phrase : theirs) {
        run.recent.push_back({phrase.start_ms, streaming::meeting_words(phrase.text)});
        if (ports_.speakers) {
            // A phrase too short for a voice print keeps the previous phrase's speaker.
            if (auto voice = ports_.speakers->identify(phrase.samples)) run.last_speaker = voice;
        }
        store(phrase, run.last_speaker ? fmt::format("Speaker {}", *run.last_speaker + 1) : std::string("Others"));
    }

    const Clock::time_point now = clock_.now();
    for (TimedText& phrase : ours) run.pending.push_back({now, std::move(phrase)});
    std::vector<MeetingRun::Pending> waiting;
    for (MeetingRun::Pending& entry : std::exchange(run.pending, {})) {
        const Clock::duration waited = now > entry.queued ? now - entry.queued : Clock::duration::zero();
        if (!flush && waited < kEchoWait) {
            waiting.push_back(std::move(entry));
        } else if (!is_echo(entry.phrase, run.recent)) {
            store(entry.phrase, "You");
        }
    }
    run.pending = std::move(waiting);

    if (!run.recent.empty()) {
        const std::uint64_t newest = run.recent.back().start_ms;
        std::erase_if(run.recent, [&](const MeetingRun::Recent& r) { return r.start_ms + kRecentWindowMs < newest; });
    }

    run.segments += counted;
    if (counted > 0 || since(run.last_progress) >= kProgressInterval) {
        run.last_progress = clock_.now();
        emit(event::MeetingProgress{run.meeting_id, run.segments, whole_ms(since(run.started)),
                                    run.computer_audio_missing});
    }
}

void Worker::end_meeting() {
    if (!meeting_) return;
    // A capture that cannot stop still leaves what was buffered to be recognised.
    Samples first;
    if (auto stopped = ports_.capture->stop()) first = std::move(stopped->samples);
    Samples second;
    if (meeting_->mic && meeting_->other && ports_.computer_audio) {
        if (auto stopped = ports_.computer_audio->stop()) second = std::move(stopped->samples);
    }
    meeting_step(std::move(first), std::move(second), true);

    const MeetingRun run = std::move(*meeting_);
    meeting_.reset();
    const std::uint64_t duration_ms = whole_ms(since(run.started));
    if (run.failed_recognitions > 1) {
        log(Level::Warn, kMeetingTarget, "could not recognise a meeting phrase",
            {{"error", run.last_recognition_error}, {"repeats", run.failed_recognitions - 1}});
    }
    ports_.meetings->end(run.meeting_id, duration_ms);
    log(Level::Info, kMeetingTarget, "meeting recording ended",
        {{"meeting", run.meeting_id}, {"segments", run.segments}});
    emit(event::MeetingEnded{run.meeting_id, run.segments, duration_ms});
    set_state(DictationState::Idle);
}

}  // namespace nv::core::detail
