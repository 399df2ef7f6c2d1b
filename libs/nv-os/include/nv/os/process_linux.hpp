#pragma once

// Running programs on Linux (in nv::os-linux): each is started from its argument list with
// posix_spawn or fork and exec, never through a shell; a started program that is not waited
// for is detached, so that it leaves no zombie behind.

#include <memory>

#include "nv/os/process.hpp"

namespace nv::os {

std::shared_ptr<ProcessRunner> linux_process_runner();

}  // namespace nv::os
