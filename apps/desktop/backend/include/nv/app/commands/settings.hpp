#pragma once

// get_settings and save_settings: the pages read and replace the whole settings record.

namespace nv::app::commands {

class Table;

void add_settings_commands(Table& table);

}  // namespace nv::app::commands
