#pragma once

// The pages' commands: a name and one JSON object of named arguments in, a JSON reply or an
// error text out. Called on the shell's dispatch threads, never on the main thread.

#include <span>
#include <string_view>

#include "nv/os/shell.hpp"

namespace nv::app {
class App;
}

namespace nv::app::commands {

class Table;

// Runs the command of that exact name; "Command {} not found" for any other name.
os::CommandReply dispatch(App& app, const os::CommandCall& call);

// Whether the command of that name may wait for minutes, so that the shell gives it a thread of
// its own.
bool runs_long(std::string_view name);

// The table every call goes through, built on first use from each group's rows.
const Table& table();

// The names of all the pages' commands. A name without a row in the table (its group is not
// part of the application yet) is answered as unknown.
std::span<const std::string_view> command_names();

}  // namespace nv::app::commands
