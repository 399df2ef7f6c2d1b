#pragma once

// How a request that got an error status is described, for every HTTP client of the program.

#include <string>

namespace nv::core {

inline std::string http_status_text(long status) { return "http status: " + std::to_string(status); }

}  // namespace nv::core
