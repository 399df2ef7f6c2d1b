#pragma once

// The compact JSON text that replies, events and the settings document are compared by, and a
// look at a text's nesting before anything reads it.

#include <cstddef>
#include <string>
#include <string_view>

namespace nv::core::json_text {

// Appends `text` as a JSON string: the quotation mark and the backslash escaped, control
// characters as \b \t \n \f \r or \u00xx, everything else copied as UTF-8. Ill-formed UTF-8
// bytes become U+FFFD so that the output stays readable by any JSON reader.
void append_string(std::string& out, std::string_view text);

// The shortest decimal text that reads back as the same 32-bit float (finite values only).
std::string shortest_float(float value);

// How deep the text's arrays and objects nest: 0 for a scalar, 1 for `[]`. Brackets inside
// strings do not count; the text need not be valid JSON (a stray closing bracket counts as
// none). One pass, no allocation, so that a reader whose work grows with the depth can refuse
// a text before it reads it.
std::size_t nesting_depth(std::string_view text);

}  // namespace nv::core::json_text
