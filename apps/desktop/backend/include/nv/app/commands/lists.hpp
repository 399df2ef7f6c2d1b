#pragma once

// The user's dictionary and snippets, which dictation applies from the next phrase on, and the
// dictation history.

namespace nv::app::commands {

class Table;

// The most history rows one call returns, and how many when the page names no number.
inline constexpr unsigned kHistoryDefaultLimit = 200;
inline constexpr unsigned kHistoryMaxLimit = 1000;

void add_lists_commands(Table& table);

}  // namespace nv::app::commands
