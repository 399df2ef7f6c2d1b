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

// The lane the shell runs a call in: for a command that may wait for minutes, one of its own,
// where two calls whose arguments decode to the same values, however they are spelled, ask for
// the same and can be answered with one run; for a command whose calls must keep the order the
// pages sent them, an ordered one. Nothing for any other command.
std::optional<os::CommandLane> command_lane(App& app, const os::CommandCall& call);

// The table every call goes through, built on first use from each group's rows.
const Table& table();

// The names of all the pages' commands. A name without a row in the table (its group is not
// part of the application yet) is answered as unknown.
std::span<const std::string_view> command_names();

}  // namespace nv::app::commands
