#pragma once

// A meeting summary made on the device without a language model: representative sentences as
// key points, sentences that sound like tasks as action items, frequent topic words as title.
// Deterministic and pure; safe to call from several threads.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nv/brief/brief.hpp"

namespace nv::brief::extractive {

Brief summarize(std::string_view transcript);

// The transcript's sentences of five words or more, each ending in a sentence mark.
std::vector<std::string> sentences(std::string_view transcript);

// The `count` best-scored sentences, in transcript order.
std::vector<std::string> key_points(const std::vector<std::string>& sentences, std::size_t count);

// At most ten distinct sentences that read like tasks, tidied for a list.
std::vector<std::string> action_items(const std::vector<std::string>& sentences);

// Up to three of the most frequent topic words, or nothing when no word repeats.
std::optional<std::string> title(const std::vector<std::string>& sentences);

}  // namespace nv::brief::extractive
