#pragma once

// Capitals: a lone "i" in English text, and the first letter of every sentence.

#include <optional>
#include <string>
#include <string_view>

namespace nv::text {

// Whether the lone-"i" rule applies: the language is absent or begins with "en".
bool capitalizes_lone_i(const std::optional<std::string>& language) noexcept;

// "i" standing alone as a word becomes "I"; "i.e" and "i.e." stay. `text` must be valid UTF-8.
std::string capitalize_lone_i(std::string_view text);

// Capitalises the first letter of the text, after each line break and after each "." "!" or
// "?" followed by white space, except after "e.g." and "i.e.".
std::string capitalize_sentences(std::string_view text);

}  // namespace nv::text
