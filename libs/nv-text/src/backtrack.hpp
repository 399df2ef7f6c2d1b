#pragma once

// The spoken "scratch that" command: drops the sentence being spoken together with the command.

#include <string>

namespace nv::text {

// Carries out at most 32 commands, first to last. `text` must be valid UTF-8.
std::string carry_out_scratch_that(std::string text);

}  // namespace nv::text
