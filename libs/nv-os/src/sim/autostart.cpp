/*
 * Keeps the autostart setting as a flag in memory, guarded by a mutex, with a failure that can be
 * switched on for the three fallible calls.
 */
#include "nv/os/sim/autostart.hpp"

namespace nv::os::sim {

core::Result<void, std::string> SimAutostart::enable() {
    std::lock_guard guard(mutex_);
    // A failing call leaves the flag as it was.
    if (error_) return core::fail(*error_);
    enabled_ = true;
    return {};
}

core::Result<void, std::string> SimAutostart::disable() {
    std::lock_guard guard(mutex_);
    if (error_) return core::fail(*error_);
    enabled_ = false;
    return {};
}

core::Result<bool, std::string> SimAutostart::is_enabled() {
    std::lock_guard guard(mutex_);
    if (error_) return core::fail(*error_);
    return enabled_;
}

// The error stays in force for later calls until it is replaced or cleared with no value.
void SimAutostart::fail_with(std::optional<std::string> error) {
    std::lock_guard guard(mutex_);
    error_ = std::move(error);
}

// Reads the flag even while is_enabled is made to fail.
bool SimAutostart::enabled() const {
    std::lock_guard guard(mutex_);
    return enabled_;
}

}  // namespace nv::os::sim
