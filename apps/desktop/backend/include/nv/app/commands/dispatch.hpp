#pragma once

// The pages' commands: a name and one JSON object of named arguments in, a JSON reply or an
// error text out. Called on the shell's dispatch threads, never on the main thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nv/os/shell.hpp"

namespace nv::app {
class App;
}

namespace nv::app::commands {

class Table;

// Runs the command of that exact name; "Command {} not found" for any other name.
os::CommandReply dispatch(App& app, const os::CommandCall& call);

// For a command that may wait for minutes, which the shell runs on threads of its own, what the
// call asks for: equal for two calls whose arguments decode to the same values, however they are
// spelled, so that the shell can answer both with one run. Nothing for any other command.
std::optional<std::string> long_call_asks(App& app, const os::CommandCall& call);

// The table every call goes through, built on first use from each group's rows.
const Table& table();

// The names of all the pages' commands. A name without a row in the table (its group is not
// part of the application yet) is answered as unknown.
std::span<const std::string_view> command_names();

}  // namespace nv::app::commands
