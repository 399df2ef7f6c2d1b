#pragma once

// The compact JSON text that replies, events and the settings document are compared by.

#include <string>
#include <string_view>

namespace nv::core::json_text {

// Appends `text` as a JSON string: the quotation mark and the backslash escaped, control
// characters as \b \t \n \f \r or \u00xx, everything else copied as UTF-8. Ill-formed UTF-8
// bytes become U+FFFD so that the output stays readable by any JSON reader.
void append_string(std::string& out, std::string_view text);

// The shortest decimal text that reads back as the same 32-bit float (finite values only).
std::string shortest_float(float value);

}  // namespace nv::core::json_text
