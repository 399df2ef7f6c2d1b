#pragma once

// Accessibility on a Linux X11 desktop (in nv::os-linux). X11 lets every client post input to,
// and watch the keyboard of, every other client, and has no secure keyboard input that a
// program could ask about: the process is trusted, keyboard monitoring is allowed, and secure
// input is never reported on.

#include <memory>

#include "nv/os/accessibility.hpp"

namespace nv::os {

std::shared_ptr<Accessibility> linux_accessibility();

}  // namespace nv::os
