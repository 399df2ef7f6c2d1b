#pragma once

// whisper.cpp behind owning handles, with its log lines routed into ours.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <whisper.h>

#include "nv/core/result.hpp"

namespace nv::asr {

struct WhisperStateFree {
    void operator()(whisper_state* state) const;
};

// A loaded ggml model: the context (shared) and the one state every transcription uses.
struct WhisperModel {
    std::shared_ptr<whisper_context> context;
    std::unique_ptr<whisper_state, WhisperStateFree> state;  // declared last: freed first
    std::string language;  // empty: detect
    std::int32_t threads = 1;
};

struct WhisperText {
    std::string text;
    std::optional<std::string> language;
};

// Sends whisper.cpp's and ggml's log output to our log (once per process).
void route_whisper_log();

// Whether whisper.cpp's language table has this code.
bool whisper_knows_language(const std::string& code);

// Loads a ggml file, first with the graphics processor, then without. The error is the
// reason of the first attempt, in whisper.cpp's words.
core::Result<WhisperModel, std::string> load_whisper(const std::string& path, std::int32_t threads,
                                                     std::string language);

// The parameters of every transcription: greedy, no context or timestamps, nothing printed;
// an empty language makes whisper.cpp detect it. `language` must outlive the parameters.
whisper_full_params whisper_params(std::int32_t threads, const std::string& language);

// One full transcription of the clip on the model's state; the error is whisper.cpp's text.
core::Result<WhisperText, std::string> run_whisper(WhisperModel& model, std::span<const float> samples);

}  // namespace nv::asr
