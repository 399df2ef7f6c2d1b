/*
 * Exercises the incremental transcription of a growing recording, along with the helpers that
 * boost quiet audio, test a text for words and split it into meeting words. Scripted fakes play
 * the capture, the segmenter and the engine: a test queues their answers, calls poll or finish,
 * then checks the result and what the fakes recorded. Live passes move a consumed mark through the
 * audio; finish takes a whole recording but works only on what lies after that mark. Answers are
 * used up in call order, so they must be queued before the call that needs them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "nv/core/streaming.hpp"

namespace nv::core::streaming {
namespace {

// A recording that grows as the test says; snapshots copy from any index.
class GrowingCapture final : public AudioCapture {
public:
    CoreResult<void> start(const std::optional<std::string>&) override { return {}; }
    CoreResult<StoppedRecording> stop() override { return StoppedRecording{audio, std::nullopt}; }
    float level() const override { return 0.0f; }
    CoreResult<Samples> snapshot(std::size_t from) override {
        snapshot_starts.push_back(from);
        if (snapshot_error) return fail(*snapshot_error);
        // A start at or past the end gives an empty clip; the iterator range below would be
        // invalid for a start beyond it.
        if (from >= audio.size()) return Samples{};
        return Samples(audio.begin() + static_cast<std::ptrdiff_t>(from), audio.end());
    }
    CoreResult<Samples> drain() override { return Samples{}; }

    Samples audio;
    std::optional<CoreError> snapshot_error;
    std::vector<std::size_t> snapshot_starts;
};

// Answers each call with the next scripted list of spans (relative to what it is given).
class ScriptedSegmenter final : public SpeechSegmenter {
public:
    std::vector<SpeechSpan> segments(std::span<const float> samples) override {
        lengths.push_back(samples.size());
        // With the script used up no speech is found; front() on an empty deque would be
        // undefined.
        if (answers.empty()) return {};
        auto spans = answers.front();
        answers.pop_front();
        return spans;
    }

    std::deque<std::vector<SpeechSpan>> answers;
    std::vector<std::size_t> lengths;  // what each call was given
};

// Answers each call with the next scripted transcript or error; remembers the clips it got.
class ScriptedEngine final : public SpeechEngine {
public:
    CoreResult<Transcript> transcribe(std::span<const float> samples, const TranscribeOptions&) override {
        clips.emplace_back(samples.begin(), samples.end());
        // The fallback has a word in it and no language, so tests that care only about positions
        // need no engine script.
        if (answers.empty()) return Transcript{"word", std::nullopt};
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    CoreResult<void> prepare(const TranscribeOptions&) override { return {}; }
    void maintain(std::uint64_t) override {}

    std::deque<CoreResult<Transcript>> answers;
    std::vector<Samples> clips;
};

Transcript said(std::string text, std::optional<std::string> language = std::nullopt) {
    return Transcript{std::move(text), std::move(language)};
}

struct Parts {
    GrowingCapture capture;
    ScriptedSegmenter segmenter;
    ScriptedEngine engine;
    TranscribeOptions options{"model", std::string("en")};

    CoreResult<void> poll(Incremental& live, bool boost = false) {
        return live.poll(capture, segmenter, engine, options, boost);
    }
};

TEST(Incremental, LivePassTakesOnlySpansThatEndAMarginBeforeTheSnapshotEnd) {
    struct Case {
        std::size_t tail_after_span;
        bool recognised;
    };
    // A span ending at 3000 in a snapshot of 3000 + margin - 1 samples is left for later and the
    // mark stays at 0. One more sample of tail is enough: the mark moves to 3000, and 3000 - 1000
    // = 2000 samples count as speech.
    for (const Case c : {Case{kFinishedSpanMargin - 1, false}, Case{kFinishedSpanMargin, true}}) {
        SCOPED_TRACE(c.tail_after_span);
        Parts parts;
        parts.capture.audio.assign(3000 + c.tail_after_span, 0.1f);
        // Braces from the outside in: the queue, one answer, one span as start and end.
        parts.segmenter.answers = {{{1000, 3000}}};
        Incremental live;
        ASSERT_TRUE(parts.poll(live));
        EXPECT_EQ(parts.engine.clips.size(), c.recognised ? 1u : 0u);
        EXPECT_EQ(live.consumed(), c.recognised ? 3000u : 0u);
        EXPECT_EQ(live.speech_samples(), c.recognised ? 2000u : 0u);
    }
}

TEST(Incremental, PassesMoveOnFromTheLastRecognisedSpanAndNeverTakeAudioTwice) {
    Parts parts;
    parts.capture.audio.assign(40000, 0.1f);
    // Two finished spans and one still being spoken.
    parts.segmenter.answers = {{{100, 1100}, {2000, 4000}, {30000, 39000}}};
    parts.engine.answers = {said(" one "), said("two")};
    Incremental live;
    ASSERT_TRUE(parts.poll(live));
    // The third span ends 40000 - 39000 = 1000 samples before the end, too close to count as
    // finished, so the mark stops at the end of the second, 4000.
    EXPECT_EQ(live.consumed(), 4000u);
    ASSERT_EQ(parts.engine.clips.size(), 2u);
    EXPECT_EQ(parts.engine.clips[0].size(), 1000u);
    EXPECT_EQ(parts.engine.clips[1].size(), 2000u);

    // The next pass looks only at the audio after the consumed part; span indices are relative.
    parts.capture.audio.resize(60000, 0.1f);
    parts.segmenter.answers = {{{26000, 35000}}};
    parts.engine.answers = {said("three")};
    ASSERT_TRUE(parts.poll(live));
    EXPECT_EQ(parts.capture.snapshot_starts, (std::vector<std::size_t>{0, 4000}));
    // 60000 - 4000 samples are left to look at. The span ends at 35000 of these, which is 39000 in
    // the whole recording.
    EXPECT_EQ(parts.segmenter.lengths.back(), 56000u);
    EXPECT_EQ(live.consumed(), 4000u + 35000u);

    // Finishing recognises only the rest, with no margin: a span right at the end counts.
    parts.segmenter.answers = {{{10000, 21000}}};
    parts.engine.answers = {said("four")};
    auto done = std::move(live).finish(parts.capture.audio, parts.segmenter, parts.engine, parts.options, false);
    ASSERT_TRUE(done);
    // finish is handed the full recording and itself skips the 39000 samples already consumed.
    EXPECT_EQ(parts.segmenter.lengths.back(), 60000u - 39000u);
    EXPECT_EQ(done->texts(), (std::vector<std::string>{"one", "two", "three", "four"}));
    // Only the spans count, not the pauses between them: 9000 is 35000 - 26000 and 11000 is 21000
    // - 10000.
    EXPECT_EQ(done->speech_samples(), 1000u + 2000u + 9000u + 11000u);
    EXPECT_EQ(parts.engine.clips.size(), 4u);
}

TEST(Incremental, FailuresLeaveTheConsumedMarkWhereItWas) {
    Parts parts;
    parts.capture.audio.assign(20000, 0.1f);
    Incremental live;

    parts.capture.snapshot_error = CoreError::audio("device vanished");
    auto pass = parts.poll(live);
    ASSERT_FALSE(pass);
    EXPECT_EQ(pass.error(), CoreError::audio("device vanished"));

    parts.capture.snapshot_error.reset();
    parts.segmenter.answers = {{{0, 1000}, {2000, 3000}}};
    parts.engine.answers = {said("fine"), fail(CoreError::model("gone"))};
    pass = parts.poll(live);
    ASSERT_FALSE(pass);
    EXPECT_EQ(pass.error(), CoreError::model("gone"));
    // The first span was recognised, yet the mark does not move to 1000: a pass that fails on a
    // later span leaves all of its audio to be taken again.
    EXPECT_EQ(live.consumed(), 0u);

    parts.segmenter.answers = {{{0, 1000}}};
    parts.engine.answers = {fail(CoreError::transcription("bad clip"))};
    auto done = std::move(live).finish(parts.capture.audio, parts.segmenter, parts.engine, parts.options, false);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), CoreError::transcription("bad clip"));
}

TEST(Incremental, EmptySnapshotAndConsumedBeyondTheRecordingAreNothingToDo) {
    Parts parts;
    Incremental live;
    ASSERT_TRUE(parts.poll(live));
    // With no new audio the pass succeeds without asking the segmenter.
    EXPECT_TRUE(parts.segmenter.lengths.empty());

    parts.capture.audio.assign(20000, 0.1f);
    parts.segmenter.answers = {{{0, 10000}}};
    ASSERT_TRUE(parts.poll(live));
    ASSERT_EQ(live.consumed(), 10000u);
    // The recording handed to finish may be shorter than what the passes saw.
    const Samples shorter(5000, 0.1f);
    auto done = std::move(live).finish(shorter, parts.segmenter, parts.engine, parts.options, false);
    ASSERT_TRUE(done);
    // The mark at 10000 lies past the 5000 samples given, so the segmenter gets an empty span
    // instead of an out-of-range one. The one clip is from the earlier pass.
    EXPECT_EQ(parts.segmenter.lengths.back(), 0u);
    EXPECT_EQ(parts.engine.clips.size(), 1u);
}

TEST(Incremental, TranscriptsAreTrimmedWordlessOnesCountOnlyAsSpeechAndTheFirstLanguageWins) {
    Parts parts;
    // The spans touch and cover all 1500 samples, so the speech count below shows that the
    // wordless ones are included.
    parts.segmenter.answers = {{{0, 100}, {100, 300}, {300, 600}, {600, 1000}, {1000, 1500}}};
    parts.engine.answers = {said(" \u00A0uh\t "), said("?", "de"), said("hallo", "fr"), said("..."),
                            said("zwei", "en")};
    const Samples audio(1500, 0.1f);
    auto done = Incremental{}.finish(audio, parts.segmenter, parts.engine, parts.options, false);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->texts(), (std::vector<std::string>{"uh", "hallo", "zwei"}));
    EXPECT_EQ(done->speech_samples(), 1500u);
    // The language comes from the second transcript, although its text "?" is dropped; the later
    // "fr" and "en" do not replace it.
    EXPECT_EQ(done->language(), "de");

    // A first span without a language does not block a later one.
    parts.segmenter.answers = {{{0, 100}, {100, 200}}};
    parts.engine.answers = {said("a"), said("b", "nl")};
    done = Incremental{}.finish(audio, parts.segmenter, parts.engine, parts.options, false);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->language(), "nl");
}

TEST(Incremental, BoostingChangesWhatTheEngineHearsButNotWhatIsCounted) {
    Parts parts;
    parts.segmenter.answers = {{{0, 4}}};
    const Samples audio = {0.1f, -0.05f, 0.0f, 0.02f};
    auto done = Incremental{}.finish(audio, parts.segmenter, parts.engine, parts.options, true);
    ASSERT_TRUE(done);
    ASSERT_EQ(parts.engine.clips.size(), 1u);
    EXPECT_EQ(parts.engine.clips[0], boosted(audio));
    EXPECT_FLOAT_EQ(parts.engine.clips[0][0], 0.5f);
    EXPECT_EQ(done->speech_samples(), 4u);
}

TEST(Boosted, OnlyQuietSpeechIsBroughtUpAndNothingLeavesTheRange) {
    struct Case {
        Samples in;
        float gain;  // 1: returned unchanged
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The gains fit a target peak of 0.5: a peak of 0.1 gets 0.5 / 0.1 = 5, while 0.01 would need
    // 50 and gets 8. A peak of 0.25 is left alone, although 0.5 / 0.25 would be 2.
    const Case cases[] = {
        {{0.1f, -0.05f, 0.0f}, 5.0f},
        {{0.01f, -0.002f}, 8.0f},  // the gain is capped
        {{0.005f}, 8.0f},          // the floor itself is boosted
        {{0.004f, -0.001f}, 1.0f},  // silence is not amplified
        {{0.3f, 0.1f}, 1.0f},
        {{0.25f}, 1.0f},
        {{nan, 0.1f}, 5.0f},  // a sample that is not a number neither sets the peak nor changes
        {{}, 1.0f},
    };
    for (const Case& c : cases) {
        const Samples out = boosted(c.in);
        ASSERT_EQ(out.size(), c.in.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            // NaN compares unequal to itself, so it needs its own check.
            if (std::isnan(c.in[i])) {
                EXPECT_TRUE(std::isnan(out[i]));
            } else {
                EXPECT_FLOAT_EQ(out[i], c.in[i] * c.gain) << "sample " << i << " of a clip with gain " << c.gain;
                EXPECT_LE(std::fabs(out[i]), 1.0f);
            }
        }
    }
    // An infinite sample makes the peak infinite: the clip is loud and stays as it is.
    const Samples loud = {std::numeric_limits<float>::infinity(), 0.1f};
    EXPECT_EQ(boosted(loud), loud);
}

TEST(HasWords, LettersAndDigitsOfAnyScriptCount) {
    // Beyond plain letters and digits these are an accented letter, an Arabic-Indic digit, a Roman
    // numeral sign, a fraction and a Chinese character.
    for (const char* text : {"a", "7", "\u00E9", "\u0665", "\u2167", "\u00BD", "\u4E2D", "...a"}) {
        EXPECT_TRUE(has_words(text)) << text;
    }
    for (const char* text : {"", " ", "...", "?!", "\u00A0\u3000", "\u2014 \u20AC +", "\U0001F600"}) {
        EXPECT_FALSE(has_words(text)) << text;
    }
}

TEST(MeetingWords, SplitStripOuterPunctuationAndLowerCase) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(meeting_words("Hello, world! Hello"), (Words{"hello", "world", "hello"}));
    // A no-break space and a tab separate words like a space, the apostrophe inside a word stays,
    // and a piece made of punctuation alone, like the two dashes, vanishes.
    EXPECT_EQ(meeting_words("  \"Don't\u00A0stop\" -- \u00C9COLE\tYES...  "),
              (Words{"don't", "stop", "\u00E9cole", "yes"}));
    // Full lower-case mapping: capital I with dot becomes i followed by a combining dot.
    EXPECT_EQ(meeting_words("\u0130stanbul"), (Words{"i\u0307stanbul"}));
    EXPECT_TRUE(meeting_words(" ... ? ").empty());
}

}  // namespace
}  // namespace nv::core::streaming
