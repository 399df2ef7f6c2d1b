#pragma once

// The clean-up every transcript gets before it leaves the engine: bracketed non-speech tags
// ("[BLANK_AUDIO]", "(music)") are dropped and white space is made single.

#include <string>
#include <string_view>

namespace nv::asr {

std::string clean_transcript(std::string_view text);

}  // namespace nv::asr
