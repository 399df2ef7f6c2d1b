/*
 * Wraps one PCRE2 pattern, compiled in the constructor and freed in the destructor, and runs it
 * over UTF-8 text. Both search methods leave the compiled code untouched and create their own
 * match data, so the result of one search cannot overwrite that of another. Offsets are in bytes.
 */
#include "regex.hpp"

// Must come before the PCRE2 header: it maps the generic names to the 8-bit functions, whose code
// type is the pcre2_real_code_8 held by the class.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "nv/core/utf8.hpp"

namespace nv::brief::detail {
namespace {

struct MatchDataFree {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

PCRE2_SPTR as_pcre(std::string_view text) noexcept {
    return reinterpret_cast<PCRE2_SPTR>(text.data());
}

}  // namespace

Regex::Regex(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Transcripts may hold stray bytes; those simply never match instead of failing the search.
    code_ = pcre2_compile(as_pcre(pattern), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (code_ == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        std::fprintf(stderr, "valid regex: %s at %zu\n", reinterpret_cast<const char*>(message),
                     static_cast<std::size_t>(offset));
        std::abort();
    }
    // Without the JIT (not built for every CPU) matching falls back to the interpreter.
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
}

Regex::~Regex() { pcre2_code_free(code_); }

std::vector<std::pair<std::size_t, std::size_t>> Regex::find_all(std::string_view subject) const {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    const MatchData data(pcre2_match_data_create_from_pattern(code_, nullptr));
    std::size_t from = 0;
    // The end itself is a valid start, so a pattern that can match nothing still gets its try
    // there, even on an empty subject.
    while (from <= subject.size()) {
        const int rc = pcre2_match(code_, as_pcre(subject), subject.size(), from, 0, data.get(), nullptr);
        // Negative covers both "no match" and a matching error; either way the ranges found so far
        // are returned.
        if (rc < 0) break;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        const std::size_t start = ovector[0];
        const std::size_t end = ovector[1];
        found.emplace_back(start, end);
        if (end > start) {
            from = end;
        } else if (end < subject.size()) {
            // An empty match: step over one character so the search moves on.
            char32_t ignored = 0;
            // The step is a whole character, not one byte, so the next search does not start
            // inside a multi-byte sequence.
            from = end + core::utf8::decode(subject, end, ignored);
        } else {
            break;
        }
    }
    return found;
}

bool Regex::is_match(std::string_view subject) const {
    const MatchData data(pcre2_match_data_create_from_pattern(code_, nullptr));
    return pcre2_match(code_, as_pcre(subject), subject.size(), 0, 0, data.get(), nullptr) >= 0;
}

}  // namespace nv::brief::detail
