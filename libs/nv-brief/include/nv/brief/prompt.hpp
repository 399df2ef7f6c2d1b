#pragma once

// A meeting summary written by a language model: the transcript goes out in pieces that fit
// the generator's input, each comes back as notes in a fixed line format, and the notes of
// several pieces are merged by one more request.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "nv/brief/brief.hpp"
#include "nv/cloud/text_generator.hpp"
#include "nv/core/error.hpp"

namespace nv::brief::prompt {

// Requests run one after the other on the calling thread; the first error ends the whole
// summary, so a partly summarised transcript never gives a result.
core::CoreResult<Brief> summarize_with(cloud::TextGenerator& generator, std::string_view transcript);

// Pieces of at most max(limit, 200) bytes, cut after sentence marks and line feeds where
// possible and at character boundaries otherwise. Pieces are not trimmed.
std::vector<std::string> split_for_model(std::string_view transcript, std::size_t limit);

// Reads an answer in the notes format, and any other text as best it can; never fails.
Brief parse_response(std::string_view answer);

}  // namespace nv::brief::prompt
