#pragma once

// A PCRE2 pattern compiled once (UTF, Unicode properties) and shared read-only.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

struct pcre2_real_code_8;

namespace nv::brief::detail {

class Regex {
public:
    // Patterns are constants of this library: one that does not compile is a programming
    // error and ends the process.
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Byte ranges [start, end) of the matches, left to right and without overlap.
    std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view subject) const;
    bool is_match(std::string_view subject) const;

private:
    pcre2_real_code_8* code_;
};

}  // namespace nv::brief::detail
