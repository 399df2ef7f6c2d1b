#pragma once

// The text pipeline: turns a recogniser's raw words into the text that is inserted. It carries
// out "scratch that", turns spoken punctuation into marks, drops fillers, repairs spacing,
// applies the user's dictionary, capitalises and expands the user's snippets, in that order.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nv/core/ports.hpp"
#include "nv/core/settings.hpp"

namespace nv::text {

class Rule;

// Immutable once built; `run` is a pure function of its arguments and the two rule lists.
class TextPipeline {
public:
    // Builds one rule per entry, each list in the order given. An entry whose key has no word,
    // or whose pattern does not compile, is left out; the others still work.
    TextPipeline(std::span<const core::DictionaryEntry> dictionary, std::span<const core::Snippet> snippets);
    ~TextPipeline();
    TextPipeline(TextPipeline&&) noexcept;
    TextPipeline& operator=(TextPipeline&&) noexcept;
    TextPipeline(const TextPipeline&);
    TextPipeline& operator=(const TextPipeline&);

    // Never fails. Text that is not valid UTF-8 has each ill-formed byte read as U+FFFD.
    std::string run(std::string_view text, const core::CleanupContext& context) const;

private:
    std::vector<Rule> dictionary_;
    std::vector<Rule> snippets_;
};

}  // namespace nv::text
