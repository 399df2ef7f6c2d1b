#pragma once

// Trimming and white space by the Unicode White_Space property, as user-facing names need.

#include <string>
#include <string_view>

namespace nv::core {

bool is_whitespace(char32_t code_point) noexcept;

// Removes white space at both ends.
std::string_view trim(std::string_view text) noexcept;
// Removes trailing white space only.
std::string_view trim_end(std::string_view text) noexcept;
// Removes every white-space character wherever it stands.
std::string remove_whitespace(std::string_view text);

}  // namespace nv::core
