#pragma once

// One dictionary or snippet rule: a user's key matched as literal words, and the text that
// replaces it.

#include <optional>
#include <string>
#include <string_view>

#include "regex.hpp"

namespace nv::text {

class Rule {
public:
    // Nothing when the key has no word or its pattern does not compile (too large).
    static std::optional<Rule> build(std::string_view key, std::string_view replacement);

    // Replaces every match that touches no word character on either side. With
    // `drop_trailing_marks`, a run of "!,.:;?" right after a match is removed with it when
    // nothing but white space follows that run. `text` must be valid UTF-8.
    void apply(std::string& text, bool drop_trailing_marks) const;

private:
    Rule(Regex matcher, std::string replacement) : matcher_(std::move(matcher)), replacement_(std::move(replacement)) {}

    Regex matcher_;
    std::string replacement_;
};

// The pattern of a key: its words, each escaped so that it matches only itself, joined by
// "\s+", case-insensitive. Empty when the key has no word.
std::string key_pattern(std::string_view key);

}  // namespace nv::text
