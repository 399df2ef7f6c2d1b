#pragma once

// Unicode case mapping and word characters for the summaries (ICU, root locale).

#include <string>
#include <string_view>

namespace nv::brief::detail {

// The full Unicode lower-case form (a character may map to several).
std::string to_lower(std::string_view text);

// The text with its first character replaced by its full Unicode upper case.
std::string upper_first(std::string_view text);

// Alphabetic or numeric, as words are made of.
bool is_alphanumeric(char32_t code_point) noexcept;

}  // namespace nv::brief::detail
