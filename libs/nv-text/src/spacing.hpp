#pragma once

// Spacing repairs after the spoken steps, and the trim of the text's ends.

#include <string>
#include <string_view>

namespace nv::text {

// Runs of blanks become one blank; blanks before closing marks go; repeated commas become one;
// blanks around a line break go. `text` must be valid UTF-8.
std::string fix_spacing(std::string_view text);

// Removes white space, "," and ";" from both ends (a "." "!" or "?" at an end stays).
std::string_view trim_edges(std::string_view text) noexcept;

}  // namespace nv::text
