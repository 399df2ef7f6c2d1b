#pragma once

// The Notes page: notes listed and searched, created, saved, deleted, and the earlier bodies a
// note keeps as versions, any of which can be brought back.

namespace nv::app::commands {

class Table;

void add_notes_commands(Table& table);

}  // namespace nv::app::commands
