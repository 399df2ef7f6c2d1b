/*
 * Drives the dictation worker through meetings on a hand-moved clock and checks the events, stored
 * segments and log lines that come out. A test scripts recordings and recogniser answers in the
 * rig, starts a meeting, moves the clock so the worker takes a step, then calls take, which
 * returns the events so far and empties the list. Audio runs at 16 samples a millisecond, and
 * answers are keyed by clip length, so a phrase's length picks its text. The last tests leave out
 * worker and clock and push audio straight into one MeetingTranscriber.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../src/runtime_worker.hpp"
#include "runtime_rig.hpp"

namespace nv::core {
namespace {

using namespace worker_rig;
using detail::MeetingSide;
using detail::MeetingTranscriber;
using detail::TimedText;
using Devices = std::vector<std::optional<std::string>>;

const char* const kMeeting = R"({"type":"state","state":"meeting"})";

// Builds the expected event through to_json, so tests compare whole strings. The default meeting
// id is 1, the first meeting of a rig, and there is no computer audio note; tests of that note
// build the event themselves.
std::string progress(std::uint64_t segments, std::uint64_t elapsed_ms, std::int64_t meeting_id = 1) {
    return to_json(event::MeetingProgress{meeting_id, segments, elapsed_ms});
}
std::string ended(std::uint64_t segments, std::uint64_t duration_ms, std::int64_t meeting_id = 1) {
    return to_json(event::MeetingEnded{meeting_id, segments, duration_ms});
}

// Both segment helpers fix the meeting id at 1, so a segment of a later meeting has to be written
// out in full.
StoredSegment you(std::uint64_t start_ms, std::string text) { return {1, start_ms, "You", std::move(text)}; }
StoredSegment them(std::string label, std::uint64_t start_ms, std::string text) {
    return {1, start_ms, std::move(label), std::move(text)};
}

// Puts a phrase at a time in the recording: 500 ms becomes 8000 samples of silence in front of it.
Samples at_ms(std::uint64_t ms, const Samples& phrase) { return silence(ms * 16) + phrase; }

// Turns off the boost of quiet speech, which would otherwise change the samples the recogniser
// gets.
Settings no_boost() {
    return with([](Settings& s) { s.boost_quiet_speech = false; });
}

TEST(MeetingRuntime, AMicrophoneMeetingStoresEveryPhraseAsYouWithProgressAtLeastEverySecond) {
    Rig rig(no_boost(), Options{.meetings = true, .speakers = true});
    rig.script.answers.emplace(8000, said(" Good morning. "));
    rig.script.answers.emplace(4800, said("Second point"));
    rig.script.answers.emplace(3200, said("And done."));

    const auto id = rig.start_meeting("Standup");
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 1);
    EXPECT_EQ(rig.take(), (Events{kMeeting}));
    EXPECT_EQ(rig.script.titles, (std::vector<std::string>{"Standup"}));
    EXPECT_EQ(rig.script.capture.starts, (Devices{std::nullopt}));
    EXPECT_EQ(rig.script.speaker_resets, 1);
    const auto started = rig.logs.find("meeting recording started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].target, "nv_core::runtime::meeting");
    EXPECT_EQ(*started[0].field("meeting"), "1");
    EXPECT_EQ(*started[0].field("computer_audio"), "false");

    // A finished phrase is recognised at once but waits 1.5 s for the echo check; progress comes
    // once a second without phrases and at once with them.
    rig.script.capture.recorded = speech(8000) + silence(8000);
    rig.advance(250ms);
    // The clip has gone to the recogniser at 250 ms, but the phrase is held back until 250 + 1500
    // = 1750 ms.
    EXPECT_EQ(rig.script.clips.size(), 1u);
    EXPECT_EQ(rig.take(), (Events{kLevel}));
    // One entry per 250 ms step, from 500 to 1750 ms. Progress comes at 1000 ms because a second
    // has passed, and at 1750 ms because a phrase was stored.
    const Events expected[] = {{kLevel}, {kLevel}, {kLevel, progress(0, 1000)}, {kLevel}, {kLevel},
                               {kLevel, progress(1, 1750)}};
    for (const Events& events : expected) {
        // Checked before each step, so the phrase is known to be stored in the sixth step and not
        // earlier.
        EXPECT_TRUE(rig.script.segments.empty());
        rig.advance(250ms);
        EXPECT_EQ(rig.take(), events);
    }
    EXPECT_EQ(rig.script.segments, (std::vector<StoredSegment>{you(0, "Good morning.")}));

    // Hotkeys do nothing during a meeting.
    for (const auto event : {HotkeyEvent::Pressed, HotkeyEvent::Released, HotkeyEvent::Cancel}) rig.hotkey(event);
    EXPECT_EQ(rig.take(), Events{});
    EXPECT_EQ(rig.script.capture.starts.size(), 1u);

    // Silence is cut to its last second, and later phrases keep their place in the meeting.
    rig.script.capture.recorded = rig.script.capture.recorded + silence(32000);
    rig.advance(250ms);
    // 48000 samples lie before this phrase, so it starts at 3000 ms although much of that silence
    // has been thrown away.
    rig.script.capture.recorded = rig.script.capture.recorded + speech(4800) + silence(8000);
    rig.advance(250ms);
    rig.advance(250ms);
    rig.advance(250ms);
    // Four steps lead to 2750 ms, one second after the last progress. The second phrase was
    // recognised at 2250 ms and is not due until 3750 ms.
    EXPECT_EQ(rig.take(), (Events{kLevel, kLevel, kLevel, kLevel, progress(1, 2750)}));
    EXPECT_EQ(rig.script.segments.size(), 1u);

    // Stopping recognises the rest without the margin and stores the waiting phrase at once.
    rig.script.capture.recorded = rig.script.capture.recorded + speech(3200);
    // The last phrase has no silence behind it, so it would not count as finished while the
    // meeting runs. It starts at sample 60800, which is 3800 ms.
    rig.stop_meeting();
    EXPECT_EQ(rig.take(), (Events{progress(3, 2750), ended(3, 2750), kIdle}));
    EXPECT_EQ(rig.script.segments, (std::vector<StoredSegment>{you(0, "Good morning."), you(3000, "Second point"),
                                                              you(3800, "And done.")}));
    EXPECT_EQ(rig.script.ended, (std::vector<std::pair<std::int64_t, std::uint64_t>>{{1, 2750}}));
    EXPECT_EQ(rig.script.capture.stops, 1);
    // Microphone phrases are labelled You without taking a voice print, even with speaker
    // labelling available.
    EXPECT_TRUE(rig.script.identified.empty());
    const auto finished = rig.logs.find("meeting recording ended");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(*finished[0].field("meeting"), "1");
    EXPECT_EQ(*finished[0].field("segments"), "3");

    // Nothing runs any more: a second stop changes nothing, and the worker dictates again.
    rig.stop_meeting();
    rig.advance(1s);
    EXPECT_EQ(rig.take(), Events{});
    EXPECT_EQ(rig.script.ended.size(), 1u);
    rig.hotkey(HotkeyEvent::Pressed);
    EXPECT_EQ(rig.take(), (Events{kRecording, kLevel}));
}

TEST(MeetingRuntime, AComputerAudioMeetingLabelsPhrasesByVoice) {
    // With loopback: as the meeting device the main capture already records the computer, so the
    // separate computer capture is not started and the phrases count as the other side's.
    Rig rig(with([](Settings& s) { s.meeting_device = "loopback:"; }),
            Options{.meetings = true, .computer_audio = true, .speakers = true});
    rig.script.computer.level = 0.5f;
    rig.script.answers.emplace(4000, said("Hi all."));
    rig.script.answers.emplace(16000, said("Let us start with the numbers."));
    rig.script.answers.emplace(4800, said("Right."));
    rig.script.answers.emplace(12000, said("I have a question."));
    rig.script.voices = {{16000, 0}, {12000, 1}};  // the short phrases give no voice print

    ASSERT_TRUE(rig.start_meeting("Call"));
    EXPECT_EQ(rig.script.capture.starts, (Devices{"loopback:"}));
    EXPECT_TRUE(rig.script.computer.starts.empty());
    EXPECT_EQ(*rig.logs.find("meeting recording started").at(0).field("computer_audio"), "true");

    // The phrases start at samples 0, 6000, 24000 and 30800, which gives 0, 375, 1500 and 1925 ms.
    rig.script.capture.recorded = speech(4000) + silence(2000) + speech(16000) + silence(2000) + speech(4800) +
                                  silence(2000) + speech(12000) + silence(8000);
    rig.advance(250ms);
    // The other side is stored without waiting; the level is the louder of the two captures.
    EXPECT_EQ(rig.take(), (Events{kMeeting, R"({"type":"level","level":0.5})", progress(4, 250)}));
    // A phrase without a voice print takes the last known voice, as "Right." does, or Others when
    // no voice is known yet.
    EXPECT_EQ(rig.script.segments,
              (std::vector<StoredSegment>{them("Others", 0, "Hi all."),
                                          them("Speaker 1", 375, "Let us start with the numbers."),
                                          them("Speaker 1", 1500, "Right."),
                                          them("Speaker 2", 1925, "I have a question.")}));
    // Voice prints are taken from the audio as recorded, recognition gets it boosted.
    ASSERT_EQ(rig.script.identified.size(), 4u);
    EXPECT_EQ(rig.script.identified[1].size(), 16000u);
    EXPECT_FLOAT_EQ(rig.script.identified[1][0], 0.1f);
    EXPECT_FLOAT_EQ(rig.script.clips[1][0], 0.5f);

    rig.stop_meeting();
    EXPECT_EQ(rig.script.computer.drains + rig.script.computer.stops, 0);

    // The next meeting starts without a known voice.
    ASSERT_TRUE(rig.start_meeting("Call 2"));
    EXPECT_EQ(rig.script.speaker_resets, 2);
    // The recording grows across meetings, but the new meeting counts from its own start, so this
    // phrase is at 0 ms.
    rig.script.capture.recorded = rig.script.capture.recorded + speech(4000) + silence(8000);
    rig.advance(250ms);
    // This clip gives no voice print, so a voice carried over from the first meeting would show up
    // here as Speaker 2.
    EXPECT_EQ(rig.script.segments.back(), (StoredSegment{2, 0, "Others", "Hi all."}));
}

TEST(MeetingRuntime, AMicrophonePhraseThatRepeatsTheOtherSideIsDroppedAsAnEcho) {
    struct Case {
        const char* name;
        const char* theirs;  // said on the other side at `their_ms`
        std::uint64_t their_ms;
        const char* ours;  // heard by the microphone at `our_ms`
        std::uint64_t our_ms;
        bool echo;
        std::optional<std::uint64_t> later_ms = std::nullopt;  // the other side speaks again
    };
    // Words are compared without case or punctuation, and times by when the phrases were said.
    // Phrases 3 and 3.5 s apart match in either order; 5 s is too far. Three shared words of five
    // are enough, two of five are not, and a phrase of two words is kept even when both were said.
    // Each repeated yes counts, giving three of four. In the last case the other side speaks again
    // at 31 s, by which time its first phrase is forgotten, so a phrase that would otherwise match
    // is kept.
    const Case cases[] = {
        {"all words, 3 s earlier", "We ship on Friday.", 0, "we ship Friday", 3000, true},
        {"all words, 3.5 s later", "We ship on Friday.", 3500, "We ship, Friday!", 0, true},
        {"all words, 5 s apart", "We ship on Friday.", 0, "we ship Friday", 5000, false},
        {"only two words", "We ship on Friday.", 0, "ship Friday", 3000, false},
        {"repeats count", "Yes, maybe.", 0, "Yes yes yes, no", 0, true},
        {"similarity 0.6", "a b c d e", 0, "a b c x y", 1000, true},
        {"similarity 0.4", "a b c d e", 0, "a b x y z", 1000, false},
        {"forgotten after 30 s", "We ship on Friday.", 0, "we ship Friday", 1000, false, 31000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig({}, Options{.meetings = true, .computer_audio = true});
        rig.script.answers.emplace(16000, said(c.theirs));
        rig.script.answers.emplace(12000, said(c.ours));
        ASSERT_TRUE(rig.start_meeting("Call"));
        EXPECT_EQ(rig.script.computer.starts, (Devices{"loopback:"}));

        Samples theirs = at_ms(c.their_ms, speech(16000));
        // The first phrase itself lasts 1000 ms, so for 31000 the gap is 31000 - 0 - 1000 = 30000
        // ms of silence.
        if (c.later_ms) theirs = theirs + at_ms(*c.later_ms - c.their_ms - 1000, speech(16000));
        rig.script.computer.recorded = theirs + silence(8000);
        rig.script.capture.recorded = at_ms(c.our_ms, speech(12000)) + silence(8000);
        // Both recordings arrive whole in this step, so a phrase the other side says 3.5 s later
        // is already known when the microphone's phrase is checked.
        rig.advance(250ms);
        rig.advance(1500ms);  // the microphone phrase's check is due
        // The other side's segments come first, as they are stored without the echo wait.
        std::vector<StoredSegment> expected{them("Others", c.their_ms, c.theirs)};
        if (c.later_ms) expected.push_back(them("Others", *c.later_ms, c.theirs));
        if (!c.echo) expected.push_back(you(c.our_ms, c.ours));
        EXPECT_EQ(rig.script.segments, expected);

        rig.stop_meeting();
        // Stopping must not bring a dropped echo back or store a phrase twice.
        EXPECT_EQ(rig.script.segments.size(), expected.size());
        EXPECT_EQ(rig.script.computer.stops, 1);
        EXPECT_EQ(rig.take().back(), kIdle);
    }
}

TEST(MeetingRuntime, RefusedAndFailedStartsLeaveTheWorkerIdle) {
    Rig rig({}, Options{.meetings = true, .computer_audio = true});

    // A meeting that cannot be stored stops the capture it started.
    rig.script.begin_error = CoreError::store("disk I/O error");
    auto answer = rig.start_meeting("Call");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), CoreError::store("disk I/O error"));
    EXPECT_EQ(rig.script.capture.starts.size(), 1u);
    EXPECT_EQ(rig.script.capture.stops, 1);
    rig.script.begin_error.reset();

    // A capture that cannot start stores no meeting at all.
    rig.script.capture.start_error = CoreError::audio("no microphone found");
    answer = rig.start_meeting("Call");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), CoreError::audio("no microphone found"));
    EXPECT_EQ(rig.script.titles.size(), 1u) << "only the start refused by the store tried to store one";
    EXPECT_TRUE(rig.script.ended.empty());
    // Neither failure got as far as the computer's audio, which is opened after the microphone has
    // started and the meeting is stored.
    EXPECT_TRUE(rig.script.computer.starts.empty());
    EXPECT_EQ(rig.take(), Events{});
    rig.script.capture.start_error.reset();

    // Without the computer's audio the meeting records the microphone alone.
    rig.script.computer.start_error = CoreError::audio("no monitor source");
    answer = rig.start_meeting("Call");
    ASSERT_TRUE(answer);
    // The start refused by the store has used up 1.
    EXPECT_EQ(*answer, 2);
    const auto warned = rig.logs.find("computer audio is not available; recording the microphone only");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, Level::Warn);
    EXPECT_EQ(*warned[0].field("error"), "no monitor source") << "it is no microphone problem";
    EXPECT_EQ(*rig.logs.find("meeting recording started").at(0).field("computer_audio"), "false");

    // A second meeting is refused while one runs.
    answer = rig.start_meeting("Another");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), CoreError::config("finish the current dictation before starting a meeting"));
    // Still the refused start and the running one: the second meeting was turned away before it
    // reached the store.
    EXPECT_EQ(rig.script.titles.size(), 2u);

    // The stored meeting and every progress say that the other people are missing from the
    // start, and why.
    EXPECT_EQ(rig.script.computer_audio_missing, (std::vector<std::pair<std::int64_t, std::uint64_t>>{{2, 0}}));
    rig.advance(1s);
    rig.stop_meeting();
    // A capture that failed to start is neither drained nor stopped.
    EXPECT_EQ(rig.script.computer.drains + rig.script.computer.stops, 0);
    EXPECT_EQ(rig.take(),
              (Events{kMeeting, kLevel,
                      R"({"type":"meeting_progress","meeting_id":2,"segments":0,"elapsed_ms":1000,)"
                      R"("computer_audio_missing":"no monitor source","computer_audio_missing_from_ms":0})",
                      ended(0, 1000, 2), kIdle}));

    // With the switch off the computer's audio is not even tried.
    rig.settings(with([](Settings& s) { s.meeting_computer_audio = false; }));
    ASSERT_TRUE(rig.start_meeting("Call"));
    // The one start is the failed try from before. Its error is still set, so another try would
    // also add a second warning.
    EXPECT_EQ(rig.script.computer.starts.size(), 1u);
    EXPECT_EQ(rig.logs.count("computer audio is not available; recording the microphone only"), 1u);
}

// The computer's audio can stop in the middle of a meeting (its output removed): the meeting goes
// on with the microphone and says so from then on, as a meeting that started without it does from
// its start.
TEST(MeetingRuntime, ComputerAudioThatStopsIsToldFromThenOnAndTheMicrophoneGoesOn) {
    Rig rig(no_boost(), Options{.meetings = true, .computer_audio = true});
    rig.script.answers.emplace(16000, said("Can you hear me?"));
    rig.script.answers.emplace(4800, said("Bye for now."));
    rig.script.answers.emplace(12000, said("Let us begin."));
    ASSERT_TRUE(rig.start_meeting("Call"));
    rig.script.computer.recorded = speech(16000) + silence(8000);
    rig.advance(250ms);
    EXPECT_EQ(rig.take(), (Events{kMeeting, kLevel, progress(1, 250)}));

    // What it recorded before it stopped is still recognised.
    const std::string reason = "the computer's audio stopped: Entity killed";
    rig.script.computer.recorded = rig.script.computer.recorded + speech(4800) + silence(8000);
    // The failing drain still hands over the new audio, whose phrase starts at sample 24000, which
    // is 1500 ms.
    rig.script.computer.drain_error = CoreError::audio(reason);
    rig.script.capture.recorded = speech(12000) + silence(8000);
    rig.advance(250ms);
    const auto warned = rig.logs.find("computer audio stopped; recording the microphone only");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, Level::Warn);
    EXPECT_EQ(*warned[0].field("error"), reason) << "it is no microphone problem";
    // Missing from 500 ms, the meeting time of the step whose drain failed, not from the end of
    // the audio received, which reaches 2300 ms.
    EXPECT_EQ(rig.script.computer_audio_missing, (std::vector<std::pair<std::int64_t, std::uint64_t>>{{1, 500}}));
    EXPECT_EQ(rig.script.computer.stops, 1);
    // Once the loss is known, progress repeats the same reason and start time while the segment
    // count and elapsed time move on.
    const auto missing = [&](std::uint64_t segments, std::uint64_t elapsed_ms) {
        return to_json(event::MeetingProgress{1, segments, elapsed_ms, event::ComputerAudioMissing{reason, 500}});
    };
    EXPECT_EQ(rig.take(), (Events{kLevel, missing(2, 500)}));

    // The microphone goes on alone; the stopped capture is neither drained nor stopped again.
    for (int step = 0; step < 6; ++step) rig.advance(250ms);
    rig.stop_meeting();
    // Segments are listed as they were stored, not by time, which is why the phrase at 0 ms comes
    // last.
    EXPECT_EQ(rig.script.segments, (std::vector<StoredSegment>{them("Others", 0, "Can you hear me?"),
                                                              them("Others", 1500, "Bye for now."),
                                                              you(0, "Let us begin.")}));
    // One drain that worked and the one that failed.
    EXPECT_EQ(rig.script.computer.drains, 2);
    EXPECT_EQ(rig.script.computer.stops, 1);
    EXPECT_EQ(rig.take(), (Events{kLevel, kLevel, kLevel, kLevel, missing(2, 1500), kLevel, kLevel, missing(3, 2000),
                                  ended(3, 2000), kIdle}));
    EXPECT_EQ(rig.logs.count("computer audio stopped; recording the microphone only"), 1u);
}

TEST(MeetingRuntime, ARecognitionFailureIsRetriedAndAFailedDrainEndsTheMeeting) {
    Rig rig(with([](Settings& s) { s.meeting_device = "loopback:"; }), Options{.meetings = true});
    rig.script.answers.emplace(8000, fail(CoreError::model("model busy")));
    ASSERT_TRUE(rig.start_meeting("Call"));

    rig.script.capture.recorded = at_ms(500, speech(8000)) + silence(8000);
    rig.advance(250ms);
    const auto warned = rig.logs.find("could not recognise a meeting phrase");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].target, "nv_core::runtime::meeting");
    EXPECT_EQ(*warned[0].field("error"), "speech model unavailable: model busy");
    EXPECT_TRUE(rig.script.segments.empty());

    // A failed try leaves the audio in place, so the next step sends the same clip again and now
    // gets an answer.
    rig.script.answers.insert_or_assign(8000, said("Now it works."));
    rig.script.capture.recorded = rig.script.capture.recorded + speech(4000) + silence(8000);
    rig.advance(250ms);
    // No answer is set for 4000 samples, so the recogniser gives its default text, "word".
    EXPECT_EQ(rig.script.segments,
              (std::vector<StoredSegment>{them("Others", 500, "Now it works."), them("Others", 1500, "word")}));
    // The failed try, its repeat and the new phrase.
    EXPECT_EQ(rig.script.clips.size(), 3u);

    // The audio not yet taken out is still recognised and stored when the drain fails.
    rig.script.capture.recorded = rig.script.capture.recorded + speech(2000);
    rig.script.capture.drain_error = CoreError::audio("device unplugged");
    rig.advance(250ms);
    const auto failed = rig.logs.find("meeting audio failed; ending the meeting");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(*failed[0].field("error"), "microphone problem: device unplugged");
    // The first step brings no progress, as its phrase failed. In the last one the error comes
    // before the closing events, and the phrase at sample 36000 (2250 ms) is still counted.
    EXPECT_EQ(rig.take(), (Events{kMeeting, kLevel, kLevel, progress(2, 500), kLevel,
                                  R"({"type":"error","message":"microphone problem: device unplugged"})",
                                  progress(3, 750), ended(3, 750), kIdle}));
    EXPECT_EQ(rig.script.segments.back(), them("Others", 2250, "word"));
}

// A recogniser that fails at every step (no usable model) is worth one line, not four a second:
// the first failure, and how often it came again once the meeting ends.
TEST(MeetingRuntime, ARecognitionFailureThatKeepsComingIsLoggedOnceAndCountedAtTheEnd) {
    Rig rig(with([](Settings& s) { s.meeting_device = "loopback:"; }), Options{.meetings = true});
    rig.script.answers.emplace(8000, fail(CoreError::model("no model installed")));
    ASSERT_TRUE(rig.start_meeting("Call"));
    rig.script.capture.recorded = at_ms(500, speech(8000)) + silence(8000);
    // Twelve steps make 3 s, and each tries the kept clip again.
    for (int step = 0; step < 12; ++step) rig.advance(250ms);
    const std::size_t tries = rig.script.clips.size();
    ASSERT_GE(tries, 12u);
    EXPECT_EQ(rig.logs.count("could not recognise a meeting phrase"), 1u);

    rig.stop_meeting();
    const auto warned = rig.logs.find("could not recognise a meeting phrase");
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_EQ(*warned[0].field("error"), "speech model unavailable: no model installed");
    // The field is absent on the first line, which tells a first failure from the final count.
    EXPECT_EQ(warned[0].field("repeats"), nullptr);
    EXPECT_EQ(warned[1].level, Level::Warn);
    EXPECT_EQ(warned[1].target, "nv_core::runtime::meeting");
    EXPECT_EQ(*warned[1].field("error"), "speech model unavailable: no model installed");
    // The last try is the one that ends the meeting.
    EXPECT_EQ(*warned[1].field("repeats"), std::to_string(rig.script.clips.size() - 1));
    // Stopping tried the clip once more, and that try is part of the count. The first failure is
    // not, as it has its own line.
    EXPECT_GT(rig.script.clips.size(), tries);
    const auto records = rig.logs.records();
    // The records keep the order of logging, so comparing positions compares times. If the count
    // line were not found, its iterator would be the end and the comparison below would fail.
    const auto ended = std::find_if(records.begin(), records.end(),
                                    [](const LogRecord& r) { return r.message == "meeting recording ended"; });
    const auto counted = std::find_if(records.begin(), records.end(), [](const LogRecord& r) {
        return r.message == "could not recognise a meeting phrase" && r.field("repeats");
    });
    EXPECT_LT(counted, ended) << "counted before the meeting's last line";

    // A meeting in which recognition failed only once says so only once.
    rig.script.answers.clear();
    rig.script.answers.emplace(8000, fail(CoreError::model("busy")));
    ASSERT_TRUE(rig.start_meeting("Call"));
    rig.script.capture.recorded = rig.script.capture.recorded + at_ms(500, speech(8000)) + silence(8000);
    rig.advance(250ms);
    rig.script.answers.insert_or_assign(8000, said("Fine now."));
    rig.advance(250ms);
    rig.stop_meeting();
    // Two lines from the first meeting and one from this one: a single failure adds no closing
    // count.
    EXPECT_EQ(rig.logs.count("could not recognise a meeting phrase"), 3u);
    EXPECT_EQ(rig.script.segments.back().text, "Fine now.");
}

TEST(MeetingRuntime, AStopWhileRecognisingEndsTheMeetingAfterTheStep) {
    Rig rig(with([](Settings& s) { s.meeting_device = "loopback:"; }), Options{.meetings = true});
    bool stopped = false;
    rig.script.on_transcribe = [&] {
        rig.clock.advance(100ms);  // recognition takes time
        // This runs inside recognition, so stop_meeting may only hand in its request: waiting here
        // for the meeting to end would be waiting for the very step that is running. The flag
        // keeps the second phrase from asking again.
        if (!stopped) stopped = rig.handle->stop_meeting().has_value();
    };
    ASSERT_TRUE(rig.start_meeting("Call"));
    rig.script.capture.recorded = speech(8000) + silence(8000) + speech(4000);
    // Recognition adds 100 ms to each phrase: 250 + 100 = 350 and 350 + 100 = 450. The second
    // phrase has no silence behind it, so the running step leaves it to the stop.
    rig.advance(250ms);
    // The step finishes its phrase, then the stop recognises the unfinished one.
    EXPECT_EQ(rig.take(), (Events{kMeeting, kLevel, progress(1, 350), progress(2, 450), ended(2, 450), kIdle}));
    EXPECT_EQ(rig.script.segments,
              (std::vector<StoredSegment>{them("Others", 0, "word"), them("Others", 1000, "word")}));
    EXPECT_EQ(rig.script.ended, (std::vector<std::pair<std::int64_t, std::uint64_t>>{{1, 450}}));
}

TEST(MeetingRuntime, ShuttingDownDuringAMeetingClosesAndStoresIt) {
    // Both ways must close the meeting in full. shut_down answers true when the worker has ended
    // within the limit; the handle is then destroyed as well, which must not end the meeting or
    // stop the worker a second time.
    const std::pair<const char*, std::function<void(Rig&)>> ways[] = {
        {"destroying the handle", [](Rig& rig) { rig.handle.reset(); }},
        {"shut_down", [](Rig& rig) {
             EXPECT_TRUE(rig.handle->shut_down(5s));
             EXPECT_EQ(rig.script.ports_alive, 0) << "the worker has ended when it returns";
             rig.handle.reset();
         }},
    };
    for (const auto& [way, shut] : ways) {
        SCOPED_TRACE(way);
        Rig rig(no_boost(), Options{.meetings = true, .computer_audio = true});
        ASSERT_TRUE(rig.start_meeting("Call"));
        rig.script.capture.recorded = speech(8000) + silence(8000);
        rig.advance(250ms);
        // Neither this speech nor the computer's has silence behind it, so the closing pass has to
        // take both.
        rig.script.capture.recorded = rig.script.capture.recorded + speech(4000);
        rig.script.computer.recorded = speech(6000);
        shut(rig);

        // The phrase recognised at 250 ms was still waiting for its echo check and is stored by
        // the shutdown. Its text equals the other side's, but a single shared word does not make
        // it an echo.
        EXPECT_EQ(rig.script.segments, (std::vector<StoredSegment>{them("Others", 0, "word"), you(0, "word"),
                                                                  you(1000, "word")}));
        EXPECT_EQ(rig.script.ended, (std::vector<std::pair<std::int64_t, std::uint64_t>>{{1, 250}}));
        EXPECT_EQ(rig.script.capture.stops, 1);
        EXPECT_EQ(rig.script.computer.stops, 1);
        EXPECT_EQ(rig.take(), (Events{kMeeting, kLevel, progress(3, 250), ended(3, 250), kIdle}));
        EXPECT_EQ(rig.script.ports_alive, 0);
        EXPECT_EQ(rig.logs.count("dictation worker stopped"), 1u);
        EXPECT_EQ(rig.logs.count("dictation worker panicked"), 0u);
    }
}

// A recogniser that does not return must not keep the program from ending: the wait gives up
// after its limit, and the worker ends the meeting on its own once the recogniser returns.
TEST(MeetingRuntime, AShutDownGivesUpWaitingForAStuckRecogniserAfterItsLimit) {
    Rig rig(no_boost(), Options{.meetings = true});
    ASSERT_TRUE(rig.start_meeting("Call"));
    std::mutex mutex;
    std::condition_variable changed;
    bool stuck = false;
    bool released = false;
    rig.script.on_transcribe = [&] {
        std::unique_lock lock(mutex);
        stuck = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };
    // Without silence behind it the phrase stays unfinished, so the recogniser is first called
    // when the shutdown closes the meeting.
    rig.script.capture.recorded = speech(8000);

    // Taken before the thread starts, so the wait added by shut_down cannot be missed.
    const auto waits = rig.clock.other_blocks();
    std::optional<bool> ended;
    // shut_down blocks until the clock moves, and the test's own thread is the one that moves it.
    std::thread quitting([&] { ended = rig.handle->shut_down(5s); });
    {
        std::unique_lock lock(mutex);
        // This limit is real time, so a recogniser that is not called fails the test instead of
        // hanging it.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return stuck; })) << "the last phrase was not recognised";
    }
    // The wait must have begun before the clock moves; otherwise its 5 s would count from the
    // moved clock and not run out.
    ASSERT_TRUE(rig.clock.await_other(waits)) << "shut_down did not wait";
    rig.clock.advance(5s);
    quitting.join();
    // false means the limit ran out with the worker still busy, so the meeting has not been closed
    // yet.
    EXPECT_EQ(ended, std::optional<bool>(false));
    EXPECT_TRUE(rig.script.ended.empty());

    {
        std::lock_guard lock(mutex);
        // Changed under the mutex, so the recogniser cannot check the flag and then miss the
        // wake-up.
        released = true;
    }
    changed.notify_all();
    // Destroying the handle waits for the worker to end, so the script can be read below without a
    // lock.
    rig.handle.reset();
    EXPECT_EQ(rig.script.segments, (std::vector<StoredSegment>{you(0, "word")}));
    EXPECT_EQ(rig.script.ended.size(), 1u);
}

// ---- one side's phrase finder ----

struct Side {
    // Order matters: members are built from top to bottom, and the segmenter and engine take the
    // script and calls declared above them.
    Script script;
    EngineCalls calls;
    FakeSegmenter segmenter{script};
    FakeEngine engine{script, calls};
    MeetingTranscriber transcriber{MeetingSide::Other};

    // Pushes one chunk as a meeting step does; flush is for the end of the audio, when unfinished
    // phrases are taken too.
    CoreResult<std::vector<TimedText>> push(const Samples& chunk, bool flush = false) {
        return transcriber.push(chunk, segmenter, engine, TranscribeOptions{"m", std::nullopt}, false, flush);
    }
};

std::vector<std::uint64_t> starts(const std::vector<TimedText>& phrases) {
    std::vector<std::uint64_t> out;
    for (const TimedText& p : phrases) out.push_back(p.start_ms);
    return out;
}

TEST(MeetingTranscriber, FindsFinishedPhrasesAndKeepsTheRest) {
    struct Case {
        const char* name;
        Samples audio;
        bool flush;
        std::vector<std::uint64_t> phrases;  // start_ms
        std::size_t buffered;
    };
    // A phrase counts as finished with 7200 samples (450 ms) behind it, unless flushed. Taking it
    // also drops what lies before it: in the fourth case the phrase ends at sample 4800 of 13800,
    // so 9000 stay.
    const Case cases[] = {
        {"silence keeps its last second", silence(32000), false, {}, 16000},
        {"a phrase 7199 samples from the end waits", speech(8000) + silence(7199), false, {}, 15199},
        {"a phrase 7200 samples from the end is taken", speech(8000) + silence(7200), false, {0}, 7200},
        {"only finished phrases", at_ms(100, speech(3200)) + silence(8000) + speech(1000), false, {100}, 9000},
        {"flush takes everything", at_ms(100, speech(3200)) + silence(800) + speech(1000), true, {100, 350}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Side side;
        const auto phrases = side.push(c.audio, c.flush);
        ASSERT_TRUE(phrases);
        EXPECT_EQ(starts(*phrases), c.phrases);
        EXPECT_EQ(side.transcriber.buffered(), c.buffered);
        // total counts the samples that have left the buffer, so total and buffered add up to what
        // was pushed. Later phrases get their place in the meeting from it.
        EXPECT_EQ(side.transcriber.total(), c.audio.size() - c.buffered);
    }
}

TEST(MeetingTranscriber, PhrasesAreTrimmedAndWordlessOnesSkipped) {
    Side side;
    side.script.answers.emplace(1600, said("  Hello there \n"));
    side.script.answers.emplace(3200, said(" ... "));
    const auto phrases = side.push(speech(1600) + silence(800) + speech(3200) + silence(8000));
    ASSERT_TRUE(phrases);
    ASSERT_EQ(phrases->size(), 1u);
    EXPECT_EQ((*phrases)[0].text, "Hello there");
    EXPECT_EQ((*phrases)[0].samples, speech(1600));
    // 1600 + 800 + 3200 = 5600; the 8000 samples of silence stay buffered.
    EXPECT_EQ(side.transcriber.total(), 5600u);  // the wordless phrase is consumed all the same
}

TEST(MeetingTranscriber, AFailureKeepsTheAudioForTheNextTryButNoMoreThanAMinute) {
    LogCapture logs;
    Side side;
    side.script.answers.emplace(1600, said("first"));
    side.script.answers.emplace(8000, fail(CoreError::model("model busy")));
    // The phrase found before the failure is dropped with it and found again next time.
    auto failed = side.push(speech(1600) + silence(800) + speech(8000) + silence(8000));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), CoreError::model("model busy"));
    // A failure consumes nothing: 1600 + 800 + 8000 + 8000 = 18400 samples are kept, the first
    // phrase among them.
    EXPECT_EQ(side.transcriber.buffered(), 18400u);
    EXPECT_EQ(side.transcriber.total(), 0u);
    EXPECT_EQ(logs.count("meeting recognition keeps failing; dropping its oldest audio"), 0u);

    // Past a minute of kept audio the oldest goes, and the log says which part.
    failed = side.push(silence(MeetingTranscriber::kRetryLimit));
    ASSERT_FALSE(failed);
    EXPECT_EQ(side.transcriber.buffered(), MeetingTranscriber::kRetryLimit);
    EXPECT_EQ(side.transcriber.total(), 18400u);
    const auto dropped = logs.find("meeting recognition keeps failing; dropping its oldest audio");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].level, Level::Warn);
    EXPECT_EQ(dropped[0].target, "nv_core::runtime::meeting");
    EXPECT_EQ(*dropped[0].field("side"), "other");
    EXPECT_EQ(*dropped[0].field("from_ms"), "0");
    EXPECT_EQ(*dropped[0].field("dropped_ms"), "1150");

    // Once recognition works again, phrases keep their place in the meeting.
    const auto phrases = side.push(speech(1600) + silence(7200));
    ASSERT_TRUE(phrases);
    // Dropped audio still counts towards the position: the phrase begins after the 18400 dropped
    // samples and the silence that was kept.
    EXPECT_EQ(starts(*phrases), (std::vector<std::uint64_t>{(18400 + MeetingTranscriber::kRetryLimit) / 16}));
}

}  // namespace
}  // namespace nv::core
