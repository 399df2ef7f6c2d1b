#pragma once

// Filler words: "um", "uh", "uhm", "erm", "er", "hmm", "mmm" and their drawn-out forms.

#include <string>
#include <string_view>

namespace nv::text {

// Replaces each filler, its comma and the white-space character after it by one blank.
// `text` must be valid UTF-8.
std::string remove_fillers(std::string_view text);

}  // namespace nv::text
