#pragma once

// Spoken punctuation: "new line", "new paragraph", "question mark", "exclamation mark" and
// "exclamation point", "full stop".

#include <string>
#include <string_view>

namespace nv::text {

// Replaces each phrase, with the blanks and the one mark the recogniser put around it, by its
// mark. `text` must be valid UTF-8.
std::string replace_spoken_punctuation(std::string_view text);

}  // namespace nv::text
