#include "regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "nv/core/log.hpp"

namespace nv::text {
namespace {

constexpr std::uint32_t kCompileOptions =
    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;

// Every pattern here runs in linear time on real dictations; the limit only stops a search
// that some unforeseen text would otherwise keep busy for seconds.
constexpr std::uint32_t kMatchLimit = 1'000'000;

// Room for the whole match and one capture group.
constexpr std::uint32_t kOvectorPairs = 2;

struct MatchContextDeleter {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

// Only read by searches, so one serves every thread.
pcre2_match_context* match_context() {
    static const std::unique_ptr<pcre2_match_context, MatchContextDeleter> context = [] {
        std::unique_ptr<pcre2_match_context, MatchContextDeleter> made(pcre2_match_context_create(nullptr));
        if (made) pcre2_set_match_limit(made.get(), kMatchLimit);
        return made;
    }();
    return context.get();
}

// Scratch space of a search, one per thread, so that the compiled patterns stay shared.
pcre2_match_data* thread_match_data() {
    struct Owner {
        pcre2_match_data* data = pcre2_match_data_create(kOvectorPairs, nullptr);
        ~Owner() { pcre2_match_data_free(data); }
    };
    thread_local Owner owner;
    return owner.data;
}

std::string error_text(int code) {
    std::array<PCRE2_UCHAR, 256> buffer{};
    const int length = pcre2_get_error_message(code, buffer.data(), buffer.size());
    if (length < 0) return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
}

}  // namespace

std::optional<Regex> Regex::compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     kCompileOptions, &error, &offset, nullptr);
    if (code == nullptr) return std::nullopt;
    // Without the JIT (no executable memory, say) the interpreter runs the same pattern.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return Regex(std::shared_ptr<const pcre2_code>(code, [](const pcre2_code* c) {
        pcre2_code_free(const_cast<pcre2_code*>(c));
    }));
}

std::optional<Match> Regex::find(std::string_view subject, std::size_t from) const {
    pcre2_match_data* data = thread_match_data();
    if (data == nullptr || from > subject.size()) return std::nullopt;
    const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                               PCRE2_NO_UTF_CHECK, data, match_context());
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) {
        core::log(core::Level::Warn, "nv_text", "text search gave up",
                  {{"error", error_text(rc)}, {"length", subject.size()}});
        return std::nullopt;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    Match match{{ovector[0], ovector[1]}, std::nullopt};
    if (rc > 1 && ovector[2] != PCRE2_UNSET) match.group = Span{ovector[2], ovector[3]};
    return match;
}

Regex builtin_regex(std::string_view pattern) {
    std::optional<Regex> regex = Regex::compile(pattern);
    if (!regex) {
        core::log(core::Level::Error, "nv_text", "built-in pattern does not compile", {{"pattern", pattern}});
        std::abort();
    }
    return *std::move(regex);
}

}  // namespace nv::text
