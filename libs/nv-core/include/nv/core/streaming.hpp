#pragma once

// Recognition while the user is still speaking: finished speech spans are recognised during the
// recording, so that only the tail is left when it ends. Also the small text and audio helpers
// that dictation and meetings share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nv/core/error.hpp"
#include "nv/core/ports.hpp"

namespace nv::core::streaming {

// A span counts as finished during a recording only when it ends this many samples (450 ms)
// before the end of the audio taken, so a phrase still being spoken is not cut.
inline constexpr std::size_t kFinishedSpanMargin = 7200;

// The live recognizer of one recording.
class Incremental {
public:
    // One live pass: recognises the finished spans of the audio after `consumed()`. On failure
    // `consumed()` keeps its value.
    CoreResult<void> poll(AudioCapture& capture, SpeechSegmenter& segmenter, SpeechEngine& engine,
                          const TranscribeOptions& options, bool boost);

    // Recognises every span of `recording` after `consumed()`, with no margin: the recording has
    // ended. Returns the recognizer covering the whole recording.
    CoreResult<Incremental> finish(std::span<const float> recording, SpeechSegmenter& segmenter,
                                   SpeechEngine& engine, const TranscribeOptions& options, bool boost) &&;

    // Trimmed transcripts that had words, in span order.
    const std::vector<std::string>& texts() const noexcept { return texts_; }
    // The first language the engine reported for a span of this recording.
    const std::optional<std::string>& language() const noexcept { return language_; }
    // Samples of every span sent to the engine, whether its transcript had words or not.
    std::uint64_t speech_samples() const noexcept { return speech_samples_; }
    // Everything before this sample index has been recognised or passed over as silence.
    std::size_t consumed() const noexcept { return consumed_; }

private:
    CoreResult<void> recognise(std::span<const float> samples, SpeechEngine& engine,
                               const TranscribeOptions& options, bool boost);

    std::vector<std::string> texts_;
    std::optional<std::string> language_;
    std::uint64_t speech_samples_ = 0;
    std::size_t consumed_ = 0;
};

// Quiet speech brought up to a peak of 0.5 (gain at most 8); silence and louder clips come back
// unchanged. Same length as the input.
Samples boosted(std::span<const float> samples);

// Whether the text has at least one letter or digit (Unicode alphabetic, or Nd, Nl, No).
bool has_words(std::string_view text);

// The lower-cased words of a text with their outer punctuation removed, repeats kept; what the
// meeting echo check compares.
std::vector<std::string> meeting_words(std::string_view text);

}  // namespace nv::core::streaming
