/*
 * Builds a meeting summary from word counts and patterns alone. The transcript is split once into
 * cleaned sentences, and the title, the key points and the action items are each worked out from
 * that same list. Words are lower-cased before they are counted or looked up, while the sentences
 * returned as key points keep their spelling. The two compiled patterns are the only objects kept
 * between calls; counts and scores live inside one call.
 */
#include "nv/brief/extractive.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "nv/core/text.hpp"
#include "nv/core/utf8.hpp"
#include "regex.hpp"
#include "unicode_case.hpp"

namespace nv::brief::extractive {
namespace {

// Looked up with lower-cased words, so entries must be lower case. The array size must follow the
// list, since a size too large would add empty entries.
constexpr std::array<std::string_view, 102> kStopWords = {
    "a",     "about", "after",  "again", "all",   "also",  "am",     "an",    "and",
    "any",   "are",   "as",     "at",    "be",    "because", "been", "before", "being",
    "but",   "by",    "can",    "could", "did",   "do",    "does",   "doing", "don't",
    "down",  "for",   "from",   "had",   "has",   "have",  "he",     "her",   "here",
    "him",   "his",   "how",    "i",     "i'm",   "if",    "in",     "into",  "is",
    "it",    "it's",  "its",    "just",  "like",  "me",    "more",   "most",  "my",
    "no",    "not",   "now",    "of",    "on",    "one",   "only",   "or",    "other",
    "our",   "out",   "over",   "she",   "should", "so",   "some",   "than",  "that",
    "that's", "the",  "their",  "them",  "then",  "there", "these",  "they",  "this",
    "those", "to",    "too",    "up",    "us",    "very",  "was",    "we",    "we're",
    "were",  "what",  "when",   "which", "who",   "will",  "with",   "would", "yeah",
    "yes",   "you",   "your",
};

// Searched as plain substrings of a lower-cased sentence, so "release" also finds "released". The
// space in "key " keeps "keyboard" from matching.
constexpr std::array<std::string_view, 16> kCuePhrases = {
    "decided", "agreed", "the plan", "next step", "deadline", "important", "key ", "priority",
    "conclusion", "in summary", "main ", "problem", "issue", "launch", "release", "budget",
};

// A mark splits only with whitespace after it, so "3.5" stays whole, while a line feed splits by
// itself.
constexpr std::string_view kSentenceSplit = "[.!?…。！？]+\\s+|\\n+";

// Verbose and caseless, as its first line says; the layout of the lines is part of the text.
constexpr std::string_view kActionPattern =
    "(?ix)\n"
    "            \\b(action\\ item|to-?do|follow\\ up|follow-up|next\\ step|take\\ care\\ of|make\\ sure|\n"
    "               remind\\ me|don't\\ forget|let's|let\\ us)\\b\n"
    "            | \\b(i|we|you|he|she|they|someone|everyone|team|[A-Z][a-z]+)\\s+\n"
    "              (will|'ll|need\\ to|needs\\ to|have\\ to|has\\ to|must|should|shall|am\\ going\\ to|are\\ going\\ to|is\\ going\\ to|gonna)\\b\n"
    "            | \\b(please|kindly)\\s+(send|share|prepare|review|check|update|schedule|book|call|email|write|finish|fix|add|remove|create|confirm)\\b\n"
    "            | \\bby\\s+(monday|tuesday|wednesday|thursday|friday|saturday|sunday|tomorrow|tonight|\n"
    "                     end\\ of\\ (the\\ )?(day|week|month)|next\\ week)\\b";

constexpr std::size_t kMaxActionItems = 10;
constexpr std::size_t kMinSentenceWords = 5;

// The function-local static is built on first use, and the language makes that initialisation
// happen once even with several threads.
const detail::Regex& sentence_split() {
    static const detail::Regex regex(kSentenceSplit);
    return regex;
}

const detail::Regex& action_pattern() {
    static const detail::Regex regex(kActionPattern);
    return regex;
}

using StopWords = std::unordered_set<std::string_view>;

// The set holds views into kStopWords, which has static storage, so the returned set can outlive
// this call.
StopWords stop_words() { return StopWords(kStopWords.begin(), kStopWords.end()); }

// Calls visit(lower-case word) for every run of alphanumerics and ASCII apostrophes.
template <class Visit>
void for_each_word(std::string_view text, Visit&& visit) {
    std::size_t start = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t length = core::utf8::decode(text, i, cp);
        const bool word_char = cp == U'\'' || detail::is_alphanumeric(cp);
        if (word_char && !in_word) {
            start = i;
            in_word = true;
        } else if (!word_char && in_word) {
            visit(detail::to_lower(text.substr(start, i - start)));
            in_word = false;
        }
        // Advancing by the decoded length keeps `start` and `i` on character boundaries, so the
        // slices handed to visit do not cut a character.
        i += length;
    }
    // A word that runs to the end of the text has no following character to close it.
    if (in_word) visit(detail::to_lower(text.substr(start)));
}

std::size_t count_whitespace_words(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        i += core::utf8::decode(text, i, cp);
        const bool space = core::is_whitespace(cp);
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

bool ends_with_sentence_mark(std::string_view text) {
    for (std::string_view mark : {".", "!", "?", "。", "！", "？"}) {
        if (text.ends_with(mark)) return true;
    }
    return false;
}

bool has_cue_phrase(std::string_view lower) {
    return std::any_of(kCuePhrases.begin(), kCuePhrases.end(),
                       [&](std::string_view cue) { return lower.find(cue) != std::string_view::npos; });
}

}  // namespace

Brief summarize(std::string_view transcript) {
    std::vector<std::string> all = sentences(transcript);
    Brief brief;
    brief.title = title(all);
    // One key point for every eight sentences, held between 3 and 8: 16 sentences give 3, 40 give
    // 5 and 100 give 8.
    const std::size_t count = std::clamp<std::size_t>(all.size() / 8, 3, 8);
    brief.key_points = key_points(all, count);
    brief.action_items = action_items(all);
    return brief;
}

std::vector<std::string> sentences(std::string_view transcript) {
    const std::string_view text = core::trim(transcript);
    std::vector<std::string> out;
    const auto take = [&out](std::string_view piece, std::string_view delimiter) {
        piece = core::trim(piece);
        if (count_whitespace_words(piece) < kMinSentenceWords) return;
        std::string sentence(piece);
        if (!ends_with_sentence_mark(sentence)) {
            const std::string_view mark = core::trim(delimiter);
            // The split took the mark away with the delimiter, so its first mark is put back if it
            // is "!" or "?": "?! " gives "?". Other delimiters give a full stop, because front()
            // is a single byte and could not hold a multi-byte mark.
            sentence += (mark.starts_with('!') || mark.starts_with('?')) ? mark.front() : '.';
        }
        out.push_back(std::move(sentence));
    };
    std::size_t from = 0;
    for (const auto& [start, end] : sentence_split().find_all(text)) {
        take(text.substr(from, start - from), text.substr(start, end - start));
        from = end;
    }
    // The trimmed text has no whitespace after its last mark, so that mark is still part of this
    // piece and no delimiter is needed.
    take(text.substr(from), {});
    return out;
}

std::vector<std::string> key_points(const std::vector<std::string>& sentences, std::size_t count) {
    // With nothing to choose between, scoring is skipped. This also means that the resize below
    // can only shrink `order`.
    if (sentences.size() <= count) return sentences;

    const StopWords stop = stop_words();
    std::unordered_map<std::string, float> frequency;
    std::vector<std::vector<std::string>> counted(sentences.size());
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        for_each_word(sentences[i], [&](std::string word) {
            if (word.size() < 3 || stop.contains(word)) return;
            // Must come before the move on the next line, which empties `word`.
            frequency[word] += 1.0F;
            counted[i].push_back(std::move(word));
        });
    }

    const std::size_t n = sentences.size();
    std::vector<float> score(n);
    for (std::size_t i = 0; i < n; ++i) {
        float sum = 0.0F;
        for (const std::string& word : counted[i]) sum += frequency[word];
        // At least 1, so a sentence without counted words scores 0 instead of dividing by zero.
        const float m = static_cast<float>(std::max<std::size_t>(counted[i].size(), 1));
        // The square root lets longer sentences gain, but less than in proportion: 4 words of
        // frequency 3 score 12 / 2 = 6, and 16 such words score 48 / 4 = 12.
        score[i] = sum / std::sqrt(m);
        // Integer division: of 25 sentences, numbers 0 to 2 are raised, and sentence 0 is raised
        // at every size. With a cue phrase as well, the factors multiply to 1.5.
        if (i <= n / 10) score[i] *= 1.2F;  // the opening usually states the topic
        if (has_cue_phrase(detail::to_lower(sentences[i]))) score[i] *= 1.25F;
    }

    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Scores are finite and never negative, so the plain order is their total order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return score[a] > score[b]; });
    // The stable sort put the earlier of two equal sentences first, so it wins the last place.
    // Sorting the kept indices then restores transcript order.
    order.resize(count);
    std::sort(order.begin(), order.end());

    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i : order) out.push_back(sentences[i]);
    return out;
}

std::vector<std::string> action_items(const std::vector<std::string>& sentences) {
    std::vector<std::string> out;
    std::unordered_set<std::string> emitted;
    for (const std::string& sentence : sentences) {
        if (out.size() == kMaxActionItems) break;
        if (!action_pattern().is_match(sentence)) continue;
        std::string_view item = core::trim(sentence);
        while (item.ends_with('.') || item.ends_with('!')) item.remove_suffix(1);
        // Trailing full stops and exclamation marks are gone by now, but a question mark stays:
        // "we will ship it today." becomes "We will ship it today".
        std::string tidy = detail::upper_first(core::trim(item));
        // The lower-cased key makes items that differ only in case count as one, and the first
        // spelling is kept. Duplicates do not use up a place in the list.
        if (emitted.insert(detail::to_lower(tidy)).second) out.push_back(std::move(tidy));
    }
    return out;
}

std::optional<std::string> title(const std::vector<std::string>& sentences) {
    const StopWords stop = stop_words();
    std::unordered_map<std::string, std::uint32_t> counts;
    for (const std::string& sentence : sentences) {
        for_each_word(sentence, [&](std::string word) {
            if (word.size() >= 4 && !stop.contains(word)) ++counts[std::move(word)];
        });
    }

    // The views point at the keys of `counts`, so `counts` must not change or go away while they
    // are in use.
    std::vector<std::pair<std::string_view, std::uint32_t>> repeated;
    for (const auto& [word, count] : counts) {
        if (count >= 2) repeated.emplace_back(word, count);
    }
    if (repeated.empty()) return std::nullopt;
    // Equal counts are ordered by word, so the result does not depend on the hash map's iteration
    // order. With budget 4, launch 3 and design 3 the title is "Budget, design, launch".
    std::sort(repeated.begin(), repeated.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });

    std::string out = detail::upper_first(repeated[0].first);
    for (std::size_t i = 1; i < std::min<std::size_t>(repeated.size(), 3); ++i) {
        out += ", ";
        out += repeated[i].first;
    }
    return out;
}

}  // namespace nv::brief::extractive
