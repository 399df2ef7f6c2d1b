#pragma once

// The pages' commands: a name and one JSON object of named arguments in, a JSON reply or an
// error text out.

#include "nv/os/shell.hpp"

namespace nv::app {
class App;
}

namespace nv::app::commands {

os::CommandReply dispatch(App& app, const os::CommandCall& call);

}  // namespace nv::app::commands
