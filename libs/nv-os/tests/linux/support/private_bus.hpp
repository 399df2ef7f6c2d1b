#pragma once

// A session bus of the test's own: a dbus-daemon that knows no services to start, made the
// process's session bus while it lives. A desktop service installed on the machine (a portal, a
// tray) can then neither be woken by an earlier test nor hold a name the test serves itself.
// Made before anything in the process connects to the session bus: GIO keeps its first one.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "nv/testing/testing.hpp"

namespace nv::os::testing {

class PrivateBus {
public:
    // Nothing when dbus-daemon cannot start.
    static std::unique_ptr<PrivateBus> start();
    // Stops the daemon and gives the process its earlier session bus back.
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

private:
    PrivateBus() = default;

    nv::testing::TempDir folder_;
    pid_t pid_ = -1;
    std::string address_;
    std::optional<std::string> earlier_;
};

}  // namespace nv::os::testing
