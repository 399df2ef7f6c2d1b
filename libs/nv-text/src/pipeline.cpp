/*
 * Compiles the user's entries into rules once, then passes each dictation through the steps as one
 * string that every step rewrites. The cleanup options switch single steps on or off, but spacing,
 * dictionary and snippets run each time. "Scratch that" goes before spoken punctuation, so it sees
 * only the marks that were already in the text.
 */
#include "nv/text/pipeline.hpp"

#include "backtrack.hpp"
#include "casing.hpp"
#include "chars.hpp"
#include "fillers.hpp"
#include "rules.hpp"
#include "spacing.hpp"
#include "spoken.hpp"
#include "nv/core/utf8.hpp"

namespace nv::text {

TextPipeline::TextPipeline(std::span<const core::DictionaryEntry> dictionary, std::span<const core::Snippet> snippets) {
    dictionary_.reserve(dictionary.size());
    for (const core::DictionaryEntry& entry : dictionary) {
        if (std::optional<Rule> rule = Rule::build(entry.heard, entry.written)) dictionary_.push_back(*std::move(rule));
    }
    snippets_.reserve(snippets.size());
    for (const core::Snippet& snippet : snippets) {
        if (std::optional<Rule> rule = Rule::build(snippet.trigger, snippet.body)) snippets_.push_back(*std::move(rule));
    }
}

// The special members are defined here because the header only declares Rule, and the vectors need
// the complete type to destroy or copy their elements.
TextPipeline::~TextPipeline() = default;
TextPipeline::TextPipeline(TextPipeline&&) noexcept = default;
TextPipeline& TextPipeline::operator=(TextPipeline&&) noexcept = default;
TextPipeline::TextPipeline(const TextPipeline&) = default;
TextPipeline& TextPipeline::operator=(const TextPipeline&) = default;

std::string TextPipeline::run(std::string_view input, const core::CleanupContext& context) const {
    // Every later search skips its own UTF-8 check, so the text is made valid once, here.
    std::string text = core::utf8::repaired(input);
    const core::CleanupOptions& options = context.options;
    if (options.spoken_punctuation) {
        text = carry_out_scratch_that(std::move(text));
        text = replace_spoken_punctuation(text);
    }
    if (options.remove_fillers) text = remove_fillers(text);
    text = fix_spacing(text);
    text = std::string(trim_edges(text));
    // Each rule works on the output of the one before, so a later key can match words that an
    // earlier entry put in. The capitals follow, so a written form at the start of a sentence can
    // still have its first letter raised.
    for (const Rule& rule : dictionary_) rule.apply(text, false);
    if (options.auto_capitalize) {
        if (capitalizes_lone_i(context.language)) text = capitalize_lone_i(text);
        text = capitalize_sentences(text);
    }
    // Snippet bodies come after the capitals, so they go in exactly as the user wrote them.
    for (const Rule& rule : snippets_) rule.apply(text, true);
    return text;
}

}  // namespace nv::text
