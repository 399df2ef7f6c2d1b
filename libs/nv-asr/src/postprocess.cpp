/*
 * Turns a recogniser's raw text into a clean transcript. clean_transcript walks the trimmed text
 * bracket by bracket, copies what lies between brackets, and asks is_non_speech_tag whether a
 * bracketed piece is a listed sound; other brackets stay, marks included. The gaps left by dropped
 * tags are closed at the end by single_spaced.
 */
#include "nv/asr/postprocess.hpp"

#include <algorithm>
#include <array>

#include "nv/core/text.hpp"
#include "nv/core/utf8.hpp"

namespace nv::asr {

namespace {

// What recognisers write for sounds that are not speech, compared trimmed and in lower case.
constexpr std::array<std::string_view, 19> kNonSpeechTags{
    "sigh",     "music",    "noise",     "sound",     "cough",      "static",      "sounds",
    "typing",   "silence",  "applause",  "laughter",  "coughing",   "clicking",    "inaudible",
    "no speech", "breathing", "blank_audio", "blank audio", "background noise",
};

bool is_non_speech_tag(std::string_view inside) {
    std::string word(core::trim(inside));
    std::transform(word.begin(), word.end(), word.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return std::find(kNonSpeechTags.begin(), kNonSpeechTags.end(), word) != kNonSpeechTags.end();
}

// Splits at white space and joins the pieces with single blanks.
std::string single_spaced(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_blank = false;
    for (std::size_t at = 0; at < text.size();) {
        char32_t code_point = 0;
        const std::size_t length = core::utf8::decode(text, at, code_point);
        if (core::is_whitespace(code_point)) {
            // A blank is only owed once there is output, and it is written when the next visible
            // character comes. White space at either end therefore leaves nothing.
            pending_blank = !out.empty();
        } else {
            if (pending_blank) out += ' ';
            pending_blank = false;
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

}  // namespace

// For "(Music)  hello [John]" the first bracket is dropped, "  hello " and "[John]" are kept, and
// the result is "hello [John]".
std::string clean_transcript(std::string_view text) {
    const std::string_view trimmed = core::trim(text);
    std::string kept;
    kept.reserve(trimmed.size());
    std::size_t at = 0;
    while (at < trimmed.size()) {
        const std::size_t open = trimmed.find_first_of("[(", at);
        if (open == std::string_view::npos) break;
        // Brackets do not nest: the first closing mark of the same kind ends the bracket.
        const char closing = trimmed[open] == '[' ? ']' : ')';
        const std::size_t close = trimmed.find(closing, open + 1);
        // An opening mark without its closing one stops the search; `at` still stands before it,
        // so the rest is kept as written.
        if (close == std::string_view::npos) break;
        kept.append(trimmed.substr(at, open - at));
        if (!is_non_speech_tag(trimmed.substr(open + 1, close - open - 1))) {
            kept.append(trimmed.substr(open, close - open + 1));
        }
        at = close + 1;
    }
    if (at < trimmed.size()) kept.append(trimmed.substr(at));
    return single_spaced(kept);
}

}  // namespace nv::asr
