#include "nv/app/commands/dispatch.hpp"

#include <fmt/format.h>

namespace nv::app::commands {

os::CommandReply dispatch(App&, const os::CommandCall& call) {
    return core::fail(fmt::format("Command {} not found", call.name));
}

}  // namespace nv::app::commands
