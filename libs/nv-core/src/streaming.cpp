/*
 * Transcribes speech piece by piece while a recording runs. Incremental::poll takes the audio
 * after consumed_, recognises the spans that have clearly ended and moves consumed_ past them;
 * finish then handles the remainder of the whole recording. Both go through recognise, which
 * collects texts, the language and the number of speech samples. The free functions raise quiet
 * audio, tell text with words from bare punctuation, and split text into lower-case words.
 */
#include "nv/core/streaming.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "nv/core/text.hpp"
#include "nv/core/utf8.hpp"

namespace nv::core::streaming {

namespace {

constexpr float kBoostFloor = 0.005f;    // below: silence, not worth amplifying
constexpr float kBoostCeiling = 0.25f;   // at or above: loud enough already
constexpr float kBoostTarget = 0.5f;
constexpr float kBoostMaxGain = 8.0f;

bool is_alphanumeric(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    if (u_isUAlphabetic(c)) return true;
    switch (u_charType(c)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER: return true;
        default: return false;
    }
}

std::span<const float> cut(std::span<const float> audio, const SpeechSpan& span) {
    // Segmenters promise spans inside the audio they were given.
    assert(span.start <= span.end && span.end <= audio.size());
    return audio.subspan(span.start, span.size());
}

// Removes leading and trailing characters that are neither letters nor digits.
std::string_view strip_outer_punctuation(std::string_view piece) {
    // Starting begin past the end and end at 0 makes a piece without letters or digits come out
    // empty. Marks between letters stay: "(don't)!" becomes "don't".
    std::size_t begin = piece.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < piece.size();) {
        char32_t cp = 0;
        const std::size_t length = utf8::decode(piece, i, cp);
        if (is_alphanumeric(cp)) {
            begin = std::min(begin, i);
            end = i + length;
        }
        i += length;
    }
    return begin < end ? piece.substr(begin, end - begin) : std::string_view{};
}

std::string lower_case(std::string_view word) {
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<std::int32_t>(word.size())));
    std::string out;
    text.toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

}  // namespace

CoreResult<void> Incremental::recognise(std::span<const float> samples, SpeechEngine& engine,
                                        const TranscribeOptions& options, bool boost) {
    CoreResult<Transcript> transcript = [&] {
        if (!boost) return engine.transcribe(samples, options);
        // The louder copy needs a name here so that it lives until transcribe returns.
        const Samples louder = boosted(samples);
        return engine.transcribe(louder, options);
    }();
    if (!transcript) return fail(std::move(transcript).error());
    // Reached only after the engine succeeded, and counted even if the text turns out to hold no
    // words.
    speech_samples_ += samples.size();
    const std::string_view text = trim(transcript->text);
    if (has_words(text)) texts_.emplace_back(text);
    // The first language found is kept for the rest of the recording.
    if (!language_) language_ = std::move(transcript->language);
    return {};
}

CoreResult<void> Incremental::poll(AudioCapture& capture, SpeechSegmenter& segmenter, SpeechEngine& engine,
                                   const TranscribeOptions& options, bool boost) {
    CoreResult<Samples> snapshot = capture.snapshot(consumed_);
    if (!snapshot) return fail(std::move(snapshot).error());
    const std::span<const float> audio(*snapshot);
    if (audio.empty()) return {};

    // Span positions count from the start of this snapshot, so the last end is added to consumed_
    // and does not replace it.
    std::optional<std::size_t> last_end;
    for (const SpeechSpan& span : segmenter.segments(audio)) {
        // A span this close to the end of the audio may still be growing, so it waits for a later
        // poll or for finish.
        if (span.end + kFinishedSpanMargin > audio.size()) break;
        if (auto done = recognise(cut(audio, span), engine, options, boost); !done) return done;
        last_end = span.end;
    }
    // Silence before a recognised span is skipped for good; the unfinished tail is looked at again.
    if (last_end) consumed_ += *last_end;
    return {};
}

CoreResult<Incremental> Incremental::finish(std::span<const float> recording, SpeechSegmenter& segmenter,
                                            SpeechEngine& engine, const TranscribeOptions& options,
                                            bool boost) && {
    // No margin is needed here, as no more audio will come. With 48000 of 80000 samples consumed,
    // the last 32000 are segmented.
    const std::span<const float> rest =
        consumed_ < recording.size() ? recording.subspan(consumed_) : std::span<const float>{};
    for (const SpeechSpan& span : segmenter.segments(rest)) {
        if (auto done = recognise(cut(rest, span), engine, options, boost); !done) {
            return fail(std::move(done).error());
        }
    }
    return std::move(*this);
}

Samples boosted(std::span<const float> samples) {
    float peak = 0.0f;
    for (const float x : samples) {
        // NaN samples are left out so that they cannot affect the peak.
        if (!std::isnan(x)) peak = std::max(peak, std::fabs(x));
    }
    if (samples.empty() || peak < kBoostFloor || peak >= kBoostCeiling) {
        return Samples(samples.begin(), samples.end());
    }
    const float gain = std::min(kBoostTarget / peak, kBoostMaxGain);
    Samples out;
    out.reserve(samples.size());
    for (const float x : samples) {
        // The gain already holds the peak near 0.5 or below, so the clamp is just an outer bound.
        // NaN passes through unchanged.
        out.push_back(std::isnan(x) ? x : std::clamp(x * gain, -1.0f, 1.0f));
    }
    return out;
}

bool has_words(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        i += utf8::decode(text, i, cp);
        if (is_alphanumeric(cp)) return true;
    }
    return false;
}

// Splits at whitespace only: "Hello, well-known - World!" gives hello, well-known and world, and
// the lone dash gives nothing.
std::vector<std::string> meeting_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t piece_start = 0;
    const auto take = [&](std::size_t piece_end) {
        const std::string_view word = strip_outer_punctuation(text.substr(piece_start, piece_end - piece_start));
        if (!word.empty()) words.push_back(lower_case(word));
    };
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t length = utf8::decode(text, i, cp);
        if (is_whitespace(cp)) {
            take(i);
            piece_start = i + length;
        }
        i += length;
    }
    // The last word has no whitespace after it to trigger take.
    take(text.size());
    return words;
}

}  // namespace nv::core::streaming
